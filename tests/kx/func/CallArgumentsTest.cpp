// Parenthesised argument lists through the public parse: the list forms, initializers written in
// parentheses at namespace scope and in function bodies, structured bindings, and the choice
// between a parameter list and an argument list.
#include "kx/DialectTable.h"
#include "kx/KXParserTestAccess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vx::test {
namespace {

// Empty parentheses hold no value, so they declare a function, with or without a blank inside. One
// value is enough to turn the declaration into a VarArgs node, whose last child is the list of
// arguments in source order.
TEST(CallArguments, ListForms) {
    // Comments and line breaks between arguments leave no trace in the tree. When declarators
    // share a type, each gets its own node with the type repeated, so `int x(5), y(6)` becomes a
    // DeclGroup of two VarArgs nodes that both name int.
    runTrees({
        {"int x();", "Block(FuncDecl(x() int {|}))"},
        {"int x( );", "Block(FuncDecl(x() int {|}))"},
        // The comma is optional between arguments, and one may stand before the ')'.
        {"int x(a, 5);", "Block(VarArgs(x int [a 5]))"},
        {"int x(1 2);", "Block(VarArgs(x int [1 2]))"},
        {"int x(1, 2,);", "Block(VarArgs(x int [1 2]))"},
        {"int x(a, b,);", "Block(VarArgs(x int [a b]))"},
        {"int x(/* c */ 1 /* d */, 2);", "Block(VarArgs(x int [1 2]))"},
        {"int x(\n  1,\n  2\n);", "Block(VarArgs(x int [1 2]))"},
        {"int x(f(1), g(a, b));", "Block(VarArgs(x int [Call(f(1)) Call(g(a b))]))"},
        {"int x(5), y(6);", "Block(DeclGroup([VarArgs(x int [5]) VarArgs(y int [6])]))"},
    });
    // A comma needs an argument directly before it. That is why `1, 2,` passes in the table above
    // while `5,,6` fails at its second comma. A list that meets the end of the text or a different
    // closing bracket is refused as well.
    runErrors({
        {"int x(5", "1: parse error"},
        {"int x(", "1: parse error"},
        {"int x(5]", "1: parse error"},
        {"int x(5,,6);", "1: parse error"},
    });
}

// A list holding a value where a parameter's type would go reads only as arguments; a list whose
// items may be types or values reads both ways; a definite type makes it parameters only.
TEST(CallArguments, ParametersOrArguments) {
    // DeclOrInit keeps both readings side by side: `T x(a b)` is one parameter b of type a,
    // written Var(b a), and also the two arguments a and b, since the comma is optional. Something
    // outside the list can settle the choice too: `T x(y)` is open, but a `noexcept` after it
    // leaves only the FuncDecl. A qualified name never gives DeclOrInit in these rows:
    // `State::kDefaultPool(a, b)` is a MethodDefDecl alone, and the value in
    // `State::kDefaultPool(a + 1)` makes it a VarArgs.
    runTrees({
        {"int x(5);", "Block(VarArgs(x int [5]))"},
        {"int x(1, 2);", "Block(VarArgs(x int [1 2]))"},
        {"int x(a + 1);", "Block(VarArgs(x int [a + 1]))"},
        {"T x(\"s\");", "Block(VarArgs(x T [\"s\"]))"},
        {"T x(-1);", "Block(VarArgs(x T [-1]))"},
        {"T x(*p);", "Block(VarArgs(x T [Star(p)]))"},
        {"T x(a.b);", "Block(VarArgs(x T [Dot(a b)]))"},
        {"T x(f(1));", "Block(VarArgs(x T [Call(f(1))]))"},
        {"T x(5[3]);", "Block(VarArgs(x T [Idx(5 3)]))"},
        {"static int x(5);", "Block(VarArgs(x int {|static} [5]))"},
        {"template <class T> int v(5);", "Block(VarArgs(v int {|} [TemplateType(T)] [5]))"},
        {"T x(y);", "Block(DeclOrInit(FuncDecl(x(Var(y)) T {|}) VarArgs(x T [y])))"},
        {"T x(a b);", "Block(DeclOrInit(FuncDecl(x(Var(b a)) T {|}) VarArgs(x T [a b])))"},
        {"T x(y[3]);", "Block(DeclOrInit(FuncDecl(x(Var(ArrayType(y 3))) T {|}) VarArgs(x T [Idx(y 3)])))"},
        {"T x(T* p);",
         "Block(DeclOrInit(FuncDecl(x(Var(p Type(T 0 \"*\"))) T {|}) VarArgs(x T [Type(T 0 \"*\") p])))"},
        {"T x(int);", "Block(FuncDecl(x(Var(int)) T {|}))"},
        {"T x(y) noexcept;", "Block(FuncDecl(x(Var(y)) T {|noexcept}))"},
        // Parameter lists of every shape stay parameters.
        {"T x(int a = 5);", "Block(FuncDecl(x(VarSet(a int 5)) T {|}))"},
        {"T x(unsigned);", "Block(FuncDecl(x(Var(Type(int 2 \"\"))) T {|}))"},
        {"T x(int a, ...);", "Block(FuncDecl(x(Var(a int) Ellipsis()) T {|}))"},
        {"T x(int...);", "Block(FuncDecl(x(Var(Expand(int))) T {|}))"},
        {"T x(void);", "Block(FuncDecl(x() T {|}))"},
        {"T x(C auto x);", "Block(FuncDecl(x(AutoVar(x C auto)) T {|}))"},
        {"T x(this S& s);", "Block(FuncDecl(x(ThisParam(Var(s Type(S 0 \"&\")))) T {|}))"},
        {"T x([[a]] int);", "Block(FuncDecl(x(Var( int {|Attributes([Attribute(a none)])})) T {|}))"},
        {"T x(int (*)(int));",
         "Block(FuncDecl(x(Var(Type(FunctionType(int [Var(int)] {|}) 0 \"*\"))) T {|}))"},
        {"T x(int (&a)[3]);", "Block(FuncDecl(x(Var(a Type(ArrayType(int 3) 0 \"&\"))) T {|}))"},
        {"T x(int (A::*m));", "Block(DeclOrInit(FuncDecl(x(Var(m MemberPointer(A int))) T {|}) VarArgs(x T "
                              "[Call(int(A:: Star(m)))])))"},
        {"T x(int f(int g(T)));",
         "Block(FuncDecl(x(Var(f FunctionType(int [Var(g FunctionType(int [Var(T)] {|}))] {|}))) T {|}))"},
        // A value inside a function-typed parameter's own list: no parameter list either.
        {"T x(T (*f)(5));", "Block(VarArgs(x T [ExprCall(Call(T(Star(f))) [5])]))"},
        // After a qualified name a list of values holds constructor arguments; one that may be
        // parameters keeps the member function.
        {"Pool State::kDefaultPool(\"\", 0);", "Block(VarArgs(State::kDefaultPool Pool [\"\" 0]))"},
        {"Pool State::kDefaultPool(a + 1);", "Block(VarArgs(State::kDefaultPool Pool [a + 1]))"},
        {"Pool State::kDefaultPool({1, 2});",
         "Block(VarArgs(State::kDefaultPool Pool [Initializer([1 2])]))"},
        {"int A::B::x(5), y(6);", "Block(DeclGroup([VarArgs(A::B::x int [5]) VarArgs(y int [6])]))"},
        {"Pool S<int>::kDefaultPool(\"\", 0);",
         "Block(VarArgs(Scope(Templated(S [int]) kDefaultPool) Pool [\"\" 0]))"},
        {"template <class T> Pool S<T>::kDefaultPool(1);",
         "Block(VarArgs(Scope(Templated(S [T]) kDefaultPool) Pool {|} [TemplateType(T)] [1]))"},
        {"Pool State::kDefaultPool(a, b);",
         "Block(MethodDefDecl(State kDefaultPool(Var(a) Var(b)) Pool {|}))"},
        {"Pool State::f(int a);", "Block(MethodDefDecl(State f(Var(a int)) Pool {|}))"},
        {"template <class T> Pool S<T>::f(a);",
         "Block(MethodDefDecl(Templated(S [T]) f(Var(a)) Pool {|} [TemplateType(T)] null []))"},
    });
}

// A name followed by another name in parentheses stays undecided in both scopes. The first reading
// is the same, a variable x of type Foo. The second depends on where the statement stands: a
// function Foo returning void at namespace scope, a call of Foo inside a body.
TEST(CallArguments, GroupedNames) {
    runTrees({
        {"Foo (x);", "Block(DeclOrExpr(Foo Var(x Foo) FuncDecl(Foo(Var(x)) void {|})))"},
        {"void g() { Foo (x); }", "Block(Func(g() void {|} Block(DeclOrExpr(Foo Var(x Foo) Call(Foo(x))))))"},
    });
}

// Each declarator is judged by its own list, so one DeclGroup can mix the outcomes: in `int x(5),
// y(a)` the 5 settles x as VarArgs while y remains a DeclOrInit.
TEST(CallArguments, InFunctionBodies) {
    // Empty parentheses after `w<>` give a VarArgs with an empty list, unlike the plain `int x()`
    // at namespace scope, which is a function declaration. The last row has neither braces nor
    // semicolons: indentation forms the body and the line ends separate its statements.
    runTrees({
        {"void g() { int x(5); T y(z); }",
         "Block(Func(g() void {|} Block(VarArgs(x int [5]) DeclOrInit(FuncDecl(y(Var(z)) T {|}) VarArgs(y T "
         "[z])))))"},
        {"void g() { int x(1, 2); int y(a + 1); T z(int); }",
         "Block(Func(g() void {|} Block(VarArgs(x int [1 2]) VarArgs(y int [a + 1]) FuncDecl(z(Var(int)) T "
         "{|}))))"},
        {"void g() { int x(5), y(a); }",
         "Block(Func(g() void {|} Block(DeclGroup([VarArgs(x int [5]) DeclOrInit(FuncDecl(y(Var(a)) int {|}) "
         "VarArgs(y int [a]))]))))"},
        {"void g() { T v<>(1, 2); T w<>(); }",
         "Block(Func(g() void {|} Block(VarArgs(v T [1 2]) VarArgs(w T []))))"},
        {"void g() { { T x(5); T y(a, 1); } }",
         "Block(Func(g() void {|} Block(StmtBlock(VarArgs(x T [5]) VarArgs(y T [a 1])))))"},
        {"void g()\n    int x(5)\n    f(x, 1)\n",
         "Block(Func(g() void {|} Block(VarArgs(x int [5]) Call(f(x 1)))))"},
    });
}

// A binding list cannot name a function, so `(p)` has a single reading here and no DeclOrInit
// appears, although a lone name after an ordinary declarator reads both ways.
TEST(CallArguments, StructuredBindings) {
    runTrees({
        {"auto [a, b](p);", "Block(BindingArgs([a b] auto {|} [p]))"},
        {"auto [a, b](f(x), 2);", "Block(BindingArgs([a b] auto {|} [Call(f(x)) 2]))"},
        {"void g() { auto [a, b](p); }", "Block(Func(g() void {|} Block(BindingArgs([a b] auto {|} [p]))))"},
    });
    runErrors({{"auto [a, b](p;", "1: parse error"}});
}

// The two sub-parse entries that read a parenthesized list: as arguments (flag 32) and as
// parameters (flag 16); what follows the ')' is not examined.
TEST(CallArguments, ListEntries) {
    // Both expectations are plain strings that hold either a tree or an error message, because the
    // reader below returns the two in the same form.
    struct Row {
        std::string text;
        std::string arguments;
        std::string parameters;
    };
    // The mode arrives as an integral_constant object because parseBuffer takes it as a template
    // argument. Its value is part of the type, so decltype can recover it at compile time, which
    // an ordinary uint8_t parameter would not allow.
    const auto read = [](const std::string& text, auto mode) {
        // A new parser for each read keeps a failed parse from influencing the next one.
        KXParser_ parser;
        try {
            return treeText(parser.parseBuffer<decltype(mode)::value>(text.data(), text.size(), cstr()));
        } catch (const CError& e) {
            // Returning the message instead of letting the exception out lets the remaining rows
            // run and lets a row expect failure in one mode and success in the other.
            return std::string(e.message());
        }
    };
    // The rows pair the two modes on the same text. `(a b)` succeeds in both with different
    // results, `(int)` only as parameters, `(x + 1)` only as arguments, and the unclosed `(1` in
    // neither. The word after the `)` in `(a, 5) rest` shows that reading stops at the
    // parenthesis.
    for (const Row& row : std::vector<Row>{
             {"()", "[]", "[]"},
             {"(a, 5) rest", "[a 5]", "1: expected type specifier"},
             {"(a, 5,)", "[a 5]", "1: parse error"},
             {"(a b)", "[a b]", "[Var(b a)]"},
             {"(int)", "1: a type name is not an argument", "[Var(int)]"},
             {"(a, const int&)", "1: a type name is not an argument", "[Var(a) Var(Type(int 1 \"&\"))]"},
             {"(x + 1)", "[x + 1]", "1: expected type specifier"},
             {"(f(2))", "[Call(f(2))]", "1: expected type specifier"},
             {"(this 5)", "[this 5]", "1: expected type specifier"},
             {"(1", "1: parse error", "1: parse error"},
         }) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(read(row.text, std::integral_constant<uint8_t, 32>()), row.arguments);
        EXPECT_EQ(read(row.text, std::integral_constant<uint8_t, 16>()), row.parameters);
    }
}

} // namespace
} // namespace vx::test
