// Function bodies through the public parse: the bodiless declaration, the four written forms of a
// body, the result reading of a one-statement body, and the function try block's start.
#include "kx/DialectTable.h"

#include <gtest/gtest.h>

namespace vx::test {
namespace {

TEST(FunctionBodies, WrittenForms) {
    runTrees({
        // Braced on the declarator's line.
        {"int f(int a) { return 1; }", "Block(Func(f(Var(a int)) int {|} Block(Ret(1))))"},
        {"void f() {} int x;", "Block(Func(f() void {|} Block()) Var(x int))"},
        // The brace on a later line, blank lines between allowed.
        {"int f(int a)\n{\n    return 1;\n}", "Block(Func(f(Var(a int)) int {|} Block(Ret(1))))"},
        {"int f(int a)\n\n{ return 1; }", "Block(Func(f(Var(a int)) int {|} Block(Ret(1))))"},
        // A deeper brace opens an indented body that goes on after the `}`.
        {"int f(int a)\n  {\n    return a;\n  }\n  g()\n",
         "Block(Func(f(Var(a int)) int {|} Block(StmtBlock(Ret(a)) Call(g()))))"},
        // An indented block, ended by the first line at the declaration's indentation.
        {"int f(int a)\n    return 1\nint g;", "Block(Func(f(Var(a int)) int {|} Block(Ret(1))) Var(g int))"},
        {"void f()\n    a(); b();\n    c()\nint h;",
         "Block(Func(f() void {|} Block(Call(a()) Call(b()) Call(c()))) Var(h int))"},
        // One statement on the line.
        {"int f(int a) return 1;", "Block(Func(f(Var(a int)) int {|} Block(Ret(1))))"},
        {"int f(int a) return 1\n", "Block(Func(f(Var(a int)) int {|} Block(Ret(1))))"},
        {"int f() x;  int y;", "Block(Func(f() int {|} Block(Ret(x))) Var(y int))"},
    });
}

TEST(FunctionBodies, Declarations) {
    runTrees({
        {"void f();", "Block(FuncDecl(f() void {|}))"},
        {"int f(), g();", "Block(DeclGroup([FuncDecl(f() int {|}) FuncDecl(g() int {|})]))"},
        {"int f()\nint g;", "Block(FuncDecl(f() int {|}) Var(g int))"},
        {"void A::f() const;", "Block(MethodDefDecl(A f() void {|const}))"},
    });
    // A blank line, or a line indented with a tab, ends the declaration; what follows is read at
    // namespace scope.
    runErrors({
        {"int f(int a)\n\n    return 1", "3: construct not allowed outside of function"},
        {"int f(int a)\n\treturn 1", "2: construct not allowed outside of function"},
        // A declaration that ends the text needs its `;` or a final newline.
        {"int f()", "1: expected one statement"},
    });
}

// A one-statement body is the function's result unless the function returns nothing or the
// statement is a return or a guard; the result type is read by the kind of the node.
TEST(FunctionBodies, OneStatementResult) {
    runTrees({
        {"int f() x + 1\n", "Block(Func(f() int {|} Block(Ret(x + 1))))"},
        {"void f() g()\n", "Block(Func(f() void {|} Block(Call(g()))))"},
        {"int f() return x\n", "Block(Func(f() int {|} Block(Ret(x))))"},
        {"int f() guard (m) g()\n", "Block(Func(f() int {|} Block(Guard(m Block(Call(g()))))))"},
        {"int A::f() x\n", "Block(MethodDef(A f() int {|} Block(Ret(x))))"},
        {"void A::f() g()\n", "Block(MethodDef(A f() void {|} Block(Call(g()))))"},
        {"void f() noexceptx;", "Block(Func(f() void {|} Block(noexceptx)))"},
        // A statement that reads both ways is the result through its expression reading.
        {"int f() T (x)\n", "Block(Func(f() int {|} Block(Ret(Call(T(x))))))"},
        {"void f() T (x)\n", "Block(Func(f() void {|} Block(DeclOrExpr(T Var(x T) Call(T(x))))))"},
        // The braces after a call with an upper-case name are its last argument.
        {"int f() T (x) {}\n", "Block(Func(f() int {|} Block(Ret(Call(T(x Initializer([])))))))"},
    });
    runErrors({
        {"int f() T (x)[] {}\n", "1: expected a function return expression"},
    });
}

// Bodies holding local declarations.
TEST(FunctionBodies, LocalDeclarations) {
    runTrees({
        {"int f(int a) { int b = a; return b; }",
         "Block(Func(f(Var(a int)) int {|} Block(VarSet(b int a) Ret(b))))"},
        {"void g() { T (x); }", "Block(Func(g() void {|} Block(DeclOrExpr(T Var(x T) Call(T(x))))))"},
        {"void g() { int h(int); }", "Block(Func(g() void {|} Block(FuncDecl(h(Var(int)) int {|}))))"},
        {"void g()\n    int a\n    b := 2\n    int c = 3\n",
         "Block(Func(g() void {|} Block(Var(a int) VarSet(b auto Long(2)) VarSet(c int 3))))"},
    });
    // A gpu function's body is read as gpu code.
    runTrees({
        {"gpu void f() {}", "Block(Func(f() void {|gpu} Block()))"},
    });
}

TEST(FunctionBodies, FunctionTryBlocks) {
    runTrees({
        {"int f() try { g(); } catch (...) { h(); }",
         "Block(Func(f() int {|} FunctionTry(Block(Call(g())) [[... Block(Call(h()))]])))"},
        {"int f()\ntry { } catch { }\nint x;", "Block(Func(f() int {|} FunctionTry(Block() [[Var(__e "
                                               "Type(CError 0 \"&\")) Block()]])) Var(x int))"},
        {"void f() try\n{\n}\ncatch (const E& e)\n{\n}\n",
         "Block(Func(f() void {|} FunctionTry(Block() [[Var(e Type(E 1 \"&\")) Block()]])))"},
        // A `try` that begins a deeper line is the first statement of an indented body.
        {"int f()\n  try { } catch { }\n",
         "Block(Func(f() int {|} Block(Try(Block() [[Var(__e Type(CError 0 \"&\")) Block()]]))))"},
        // A word that only begins with `try` is the one-statement body.
        {"void f() tryAgain();", "Block(Func(f() void {|} Block(Call(tryAgain()))))"},
        // A gpu function's try block is gpu code: `thread` is an address space there.
        {"gpu void f() try { thread int t; } catch { }",
         "Block(Func(f() void {|gpu} FunctionTry(Block(Var(t Type(int 32 \"\"))) [[Var(__e Type(CError 0 "
         "\"&\")) "
         "Block()]])))"},
    });
    runErrors({
        {"int f() try { }", "1: invalid try/catch stmt"},
        {"int f()\ntry { }\nint x;", "2: invalid try/catch stmt"},
    });
}

TEST(FunctionBodies, Errors) {
    runErrors({
        {"int f() {", "1: expected closing brace"},
        {"int f() {\n  g();\n", "3: expected closing brace"},
        {"int f() g() }", "1: unexpected text after top-level declarations"},
    });
}

TEST(FunctionBodies, HashesAndStamps) {
    // parsedTree checks every node's stored hash against its head and arity.
    EXPECT_EQ(parsedTree("int f()\n    return 1\n"), "Block(Func(f() int {|} Block(Ret(1))))");
    runStamps({
        {"int f()\n{\n  g();\n}", {0, 3, 0}, 3, true},
        {"int f()\n  g()\n  h()\n", {0, 3, 1}, 3, true},
    });
}

} // namespace
} // namespace vx::test
