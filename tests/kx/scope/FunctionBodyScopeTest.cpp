// The host function-body scope through the public parse: the statements the loop builds, the
// statement words, the declarations and refusals of its keyword table, and the statement forms
// built from expressions.
#include "kx/DialectTable.h"
#include "kx/FunctionBodyRows.h"
#include "kx/TreeValues.h"

#include <gtest/gtest.h>

#include <string>

namespace vx::test {
namespace {

TEST(FunctionBodyScope, JumpsAndResults) {
    runBodies({
        {" return; return 1; ", "Ret() Ret(1)"},
        {" return a, true; ", "Ret(Comma(a true))"},
        {" co_return; co_return x; ", "CoReturn() CoReturn(x)"},
        {" throw; throw x; ", "Throw() Throw(x)"},
        {" throw ", "Throw()"},
        {" break; continue; ", "Break() Continue()"},
        {" again: f(); goto again; ", "Label(again) Call(f()) Goto(\"again\")"},
        // A label reads no terminator: the next statement may follow on its line.
        {" a: b: c(); ", "Label(a) Label(b) Call(c())"},
        {" % void\n % x\n", "Ret() Ret(x)"},
        {" asm(\"nop\"); ", "Asm(\"nop\")"},
        {" ; ; ", ""},
    });
}

TEST(FunctionBodyScope, StatementWords) {
    runBodies({
        {" print x; log y; output z; assert c; error e; ", "Print(x) NP(y) Output(z) Assert(c) Error(e)"},
        // Followed by an assignment, a call or the end of the line the word is a name.
        {" print = 3; error = 1; ", "print = 3 error = 1"},
        // `name(x)` reads as a declaration too: both readings are kept.
        {" print(x); log(1); ", "DeclOrExpr(print Var(x print) Call(print(x))) Call(log(1))"},
        {"\n print\n", "print"},
        {" forever { } ", "For(Pass() Pass() Pass() Block())"},
        {" forever { f(); } ", "For(Pass() Pass() Pass() Block(Call(f())))"},
        {" task { f(); } ", "Task(Block(Call(f())))"},
        {" task\n{ } ", "Task(Block())"},
        {" task = 1; ", "task = 1"},
        {" task ", "task"},
        {" guard (m) f(); ", "Guard(m Block(Call(f())))"},
        {" guard (m) { f(); g(); } ", "Guard(m Block(Call(f()) Call(g())))"},
        {" guard (m) ; ", "Guard(m Block(Pass()))"},
        {" guard (m) a: b: f(); ", "Guard(m Block(Label(a Label(b Call(f())))))"},
        {" writeGuard (n) x(); ", "WriteGuard(n Block(Call(x())))"},
        {" readGuard m\n  f()\n", "ReadGuard(m Block(Call(f())))"},
        {" { x = 1; } ", "StmtBlock(x = 1)"},
        {" { } { { } } ", "StmtBlock() StmtBlock(StmtBlock())"},
    });
}

TEST(FunctionBodyScope, ExpressionForms) {
    runBodies({
        {" f(x, y); ", "Call(f(x y))"},
        {" ::f(); *p = 1; ", "Call(::f()) Star(p) = 1"},
        {" x := 5; s := \"a\"; r :=> v; ",
         "VarSet(x auto Long(5)) VarSet(s cstr \"a\") VarSet(r Type(auto 0 \"&\") v)"},
        {" o`color = c; p->`color = c; ", "Call(o setColor(c)) PtrCall(p setColor(c))"},
        {" V => int; ", "Using(V int {|})"},
        {" auto [a, b] = f(); ", "BindingSet([a b] auto {|} Call(f()))"},
        // A pipe that ends its line takes the indented block below it as its body.
        {"\n  xs|\n    f(__)\n  g()\n",
         "PipeFor(Var(__ Type(auto 0 \"&\")) xs Block(DeclOrExpr(f Var(__ f) Call(f(__))))) Call(g())"},
    });
}

TEST(FunctionBodyScope, Declarations) {
    runBodies({
        {" using namespace std; using enum E; ", "UsingNamespace(std) UsingEnum(E)"},
        {" typedef int T; ", "Typedef(T int)"},
        {" static_assert(true); ", "StaticAssert(true)"},
    });
}

// A pointer's qualifiers may stand between it and the declared name; a pointer apart from its type
// before a GNU restrict qualifier is the declarator's, not a product.
TEST(FunctionBodyScope, PointerQualifiersBeforeTheName) {
    runBodies({
        {" int *const p = q; ", "VarSet(p Qualified(Type(int 0 \"*\") {|const}) q)"},
        {" const char *volatile s; ", "Var(s Qualified(Type(Type(char 1 \"\") 0 \"*\") {|volatile}))"},
        {" int *const p, *r; ",
         "DeclGroup([Var(p Qualified(Type(int 0 \"*\") {|const})) Var(r Type(int 0 \"*\"))])"},
        {" int *__restrict__ const p = q; ",
         "VarSet(p Type(Qualified(Type(int 0 \"*\") {|__restrict}) 16 \"\") q)"},
        {" int * __restrict__ const p = q; ",
         "VarSet(p Type(Qualified(Type(int 0 \"*\") {|__restrict}) 16 \"\") q)"},
        {" char * __restrict s = t; ", "VarSet(s Qualified(Type(char 0 \"*\") {|__restrict}) t)"},
        // Without a qualifier the operators keep their readings.
        {" n = a * b; *p = c; ", "n = a * b Star(p) = c"},
    });
}

// An indented body ends at the first line with fewer leading spaces; items after the first on a
// line stay in the body.
TEST(FunctionBodyScope, IndentedBodies) {
    runTrees({
        {"void f()\n    a(); b();\nint h;",
         "Block(Func(f() void {|} Block(Call(a()) Call(b()))) Var(h int))"},
        {"void f()\n    a:\n    b: c()\n", "Block(Func(f() void {|} Block(Label(a) Label(b) Call(c()))))"},
        {"void g()\n  forever\n    f()\n  h()\n",
         "Block(Func(g() void {|} Block(For(Pass() Pass() Pass() Block(Call(f()))) Call(h()))))"},
        {"void g()\n  readGuard m\n    f()\n  h()\n",
         "Block(Func(g() void {|} Block(ReadGuard(m Block(Call(f()))) Call(h()))))"},
        // A braced body also ends at an end line, which it consumes.
        {"void g() {\n  f()\nend g\nint x;", "Block(Func(g() void {|} Block(Call(f()))) Var(x int))"},
        {"void f()\n    a()\n    // note\n    b()\n",
         "Block(Func(f() void {|} Block(Call(a()) LineComment(\" note\") Call(b()))))"},
    });
}

TEST(FunctionBodyScope, Refusals) {
    runErrors({
        {"void g() { ~x; }", "1: invalid character: ~"},
        {"void g() { : }", "1: invalid character: :"},
        {"void g() { case 1: }", "1: construct not allowed in this scope"},
        {"void g() { default: }", "1: construct not allowed in this scope"},
        {"void g() { static if (x) f(); }", "1: flags not allowed here"},
        {"void g() { template<class T> if (x) f(); }", "1: template definition not allowed here"},
        {"void g() { static }", "1: flags not allowed here"},
        {"void g() { template class S<int>; }", "1: explicit instantiation requires namespace scope"},
        {"void g() { export int x; }", "1: export requires namespace scope"},
        {"void g() { extern \"C\" int x; }", "1: language linkage requires namespace scope"},
        {"void g() { module m; }", "1: module declarations and imports require namespace scope"},
        {"void g() { import m; }", "1: module declarations and imports require namespace scope"},
        {"void g() { concept C = true; }", "1: concept definition not allowed here"},
        {"void g() { friend f; }", "1: a friend declaration requires class scope"},
        {"void g() { public: }", "1: invalid access specifier"},
        {"void g() { swift x; }", "1: Swift generation is not supported by Dravel"},
        {"void g() { phase x; }", "1: phase declarations are not supported by Dravel"},
        {"void g()\n  throw }\n", "2: expected terminator"},
        // `task` takes a braced body only.
        {"void g()\n  task\n    f()\n", "3: expected: {"},
    });
}

// Local records, with and without declarators.
TEST(FunctionBodyScope, LocalRecords) {
    runTrees({
        {"void g() { struct L { int a; } l; }", "Block(Func(g() void {|} Block(RecordGroup(Struct(L [] "
                                                "Block(Var(a int))) [Var(l RecordType())]))))"},
        {"void g() { enum E { A }; }", "Block(Func(g() void {|} Block(Enum(null E {|} [[A none]]))))"},
    });
}

// `__attribute__((...))` is one attribute of what follows it; with nothing following it stays pending.
TEST(FunctionBodyScope, GnuAttributes) {
    runBodies({
        {" __attribute__((unused)) int x; ", "Var(x int {|Attributes([GnuAttribute(\"unused\")])})"},
        // `__extension__` before a declaration or an operand changes nothing of it.
        {" __extension__ long long x = 1; ", "VarSet(x long long 1)"},
        {" r = __extension__ f<int>(a); ", "r = TemplatedCall(f(a) [int])"},
        {" __extension__ __attribute__((unused)) int x; ",
         "Var(x int {|Attributes([GnuAttribute(\"unused\")])})"},
        {" __attribute((unused)) int x; ", "Var(x int {|Attributes([GnuAttribute(\"unused\")])})"},
        // Between the type and the declarator, as at namespace scope; so are specifiers.
        {" const size_type __attribute__((__unused__)) n = l; int static k = 1; ",
         "VarSet(n Type(size_type 1 \"\") {|Attributes([GnuAttribute(\"__unused__\")])} l) VarSet(k int "
         "{|static} 1)"},
        // After a standard attribute list, as before it.
        {" [[maybe_unused]] __attribute__((unused)) int x = 1; ",
         "VarSet(x int {|Attributes([GnuAttribute(\"unused\") Attribute(maybe_unused none)])} 1)"},
    });
    runErrors({
        {"void g() { __attribute__((unused)) }", "1: flags not allowed here"},
        {"void g() { __attribute__((unused)", "1: unexpected EOF"},
        {"void g() { __attribute__ x; }", "1: expected: ("},
    });
}

// Statement words are keyword tokens, `:=` and `:=>` operator tokens.
TEST(FunctionBodyScope, Tokens) {
    const auto tokens = [](const char* source) {
        KXParser parser;
        parser.parse(cstr(source));
        return tokensOf(parser.tokens());
    };
    const std::string words = tokens("void g() { return 1; print x; guard (m) f(); }");
    for (const char* token : {"8@11+6", "8@21+5", "8@30+5"})
        EXPECT_NE(words.find(token), std::string::npos) << token << " in " << words;
    // An expression that a declarator name follows was a type name.
    const std::string declared = tokens("void g() { Point p = 1; }");
    EXPECT_NE(declared.find("6@11+5"), std::string::npos) << declared;
    const std::string shortDeclarations = tokens("void g() { x := 1; y :=> x; }");
    for (const char* token : {"1@13+2", "1@21+3"})
        EXPECT_NE(shortDeclarations.find(token), std::string::npos) << token << " in " << shortDeclarations;
}

// Items are stamped with their line; the nodes the loop leaves unstamped carry none.
TEST(FunctionBodyScope, Stamps) {
    runStamps({
        {"void g() {\n  print x;\n}", {0, 3, 0}, 2, true},
        {"void g() {\n  return 1;\n}", {0, 3, 0}, 2, true},
        {"void g() {\n  return;\n}", {0, 3, 0}, 0, false},
        {"void g() {\n\n  f();\n}", {0, 3, 0}, 3, true},
        {"void g() {\n  forever { }\n}", {0, 3, 0}, 2, true},
    });
}

} // namespace
} // namespace vx::test
