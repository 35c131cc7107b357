// Function declarations at namespace scope through the public parse: free functions, function
// declarators, members defined through a scope, conversion functions, deduction guides, their
// specifiers and the refusals.
#include "kx/DialectTable.h"
#include "kx/TreeValues.h"

#include <gtest/gtest.h>

namespace vx::test {
namespace {

TEST(FunctionDeclarations, FreeFunctions) {
    runTrees({
        {"int f(int a);", "Block(FuncDecl(f(Var(a int)) int {|}))"},
        {"f();", "Block(FuncDecl(f() void {|}))"},
        {"static int f(int);", "Block(FuncDecl(f(Var(int)) int {|static}))"},
        {"int f()\nint g();", "Block(FuncDecl(f() int {|}) FuncDecl(g() int {|}))"},
        {"int f(), g();", "Block(DeclGroup([FuncDecl(f() int {|}) FuncDecl(g() int {|})]))"},
        // A blank line ends a declaration without a body.
        {"int f()\n\nint g;", "Block(FuncDecl(f() int {|}) Var(g int))"},
        {"extern \"C\" int f(int);", "Block(Linkage(\"C\" Block(FuncDecl(f(Var(int)) int {|})) false))"},
    });
}

// The declarator reads the parameter list; the function layer completes the node.
TEST(FunctionDeclarations, FunctionDeclarators) {
    runTrees({
        {"int *f(int);", "Block(FuncDecl(f(Var(int)) Type(int 0 \"*\") {|}))"},
        {"int (f)(int) const;", "Block(FuncDecl(f(Var(int)) int {|const}))"},
        {"int a, *f(int);", "Block(DeclGroup([Var(a int) FuncDecl(f(Var(int)) Type(int 0 \"*\") {|})]))"},
        {"int &g() = delete;", "Block(FuncDecl(g() Type(int 0 \"&\") {|delete}))"},
        {"int *A::B::f();", "Block(MethodDefDecl(A::B f() Type(int 0 \"*\") {|}))"},
        // A pointer to a function is a variable.
        {"int (*fp)(int);", "Block(Var(fp Type(FunctionType(int [Var(int)] {|}) 0 \"*\")))"},
    });
    runErrors({
        {"int *f() = 1;", "1: invalid function modifier"},
        {"int *f() =\ndefault;", "1: invalid function modifier"},
        {"virtual int *f();", "1: invalid flag: virtual"},
    });
}

TEST(FunctionDeclarations, Specifiers) {
    runTrees({
        {"void f() noexcept;", "Block(FuncDecl(f() void {|noexcept}))"},
        {"void f() noexcept (false);", "Block(FuncDecl(f() void {|noexcept(false)}))"},
        // A decltype type is a parameter's type before its modifier.
        {"void f(decltype(x)* p, decltype(y)& q);",
         "Block(FuncDecl(f(Var(p Type(DeclType(x) 0 \"*\")) Var(q Type(DeclType(y) 0 \"&\"))) void {|}))"},
        {"void f(decltype(g({}))* = 0);",
         "Block(FuncDecl(f(VarSet( Type(DeclType(Call(g(Initializer([])))) 0 \"*\") 0)) void {|}))"},
        // Specifiers may follow the type.
        {"X<T> constexpr f(int t);", "Block(FuncDecl(f(Var(t int)) Templated(X [T]) {|constexpr}))"},
        {"int static inline g();", "Block(FuncDecl(g() int {|inline static}))"},
        // The empty dynamic exception specification means noexcept.
        {"void f() throw();", "Block(FuncDecl(f() void {|noexcept}))"},
        {"void f() throw ( ) {}", "Block(Func(f() void {|noexcept} Block()))"},
        {"using F = void() throw();", "Block(Using(F FunctionType(void [] {|noexcept}) {|}))"},
        {"auto f() -> int;", "Block(FuncDecl(f() auto {|TrailingReturn(int)}))"},
        {"auto f() -> int*;", "Block(FuncDecl(f() auto {|TrailingReturn(Type(int 0 \"*\"))}))"},
        {"void f(int) [[a]];", "Block(FuncDecl(f(Var(int)) void {|TypeAttributes([Attribute(a none)])}))"},
        {"void f() = default;", "Block(FuncDecl(f() void {|default}))"},
        {"void f() = delete;", "Block(FuncDecl(f() void {|delete}))"},
        {"void f() = 0;", "Block(FuncDecl(f() void {|abstract}))"},
        // The head may go on across lines and comments.
        {"void f()\n  noexcept /* c */\n= default;", "Block(FuncDecl(f() void {|default noexcept}))"},
        {"void f() requires C && D;", "Block(FuncDecl(f() void {|RequiresClause(C && D)}))"},
        {"void f() noexcept requires C = delete;",
         "Block(FuncDecl(f() void {|RequiresClause(C) delete noexcept}))"},
    });
    runErrors({
        {"int f() -> int;", "1: a trailing return requires auto"},
        {"const auto f() -> int;", "1: a trailing return requires auto"},
        {"A::f() -> int;", "1: a trailing return requires auto"},
        {"void f() = 1;", "1: invalid modifier"},
        {"void f() = deleted;", "1: invalid modifier"},
        {"void f() =", "1: invalid modifier"},
        {"virtual void f();", "1: invalid flag: virtual"},
    });
    // What the head does not take is read as a body.
    runTrees({
        {"void f() noexceptx;", "Block(Func(f() void {|} Block(noexceptx)))"},
        {"void f() throw(int);", "Block(Func(f() void {|} Block(Throw(Paren(int)))))"},
        {"void f() requires_;", "Block(Func(f() void {|} Block(requires_)))"},
    });
}

TEST(FunctionDeclarations, MembersAndConversions) {
    runTrees({
        {"void A::f() const &&;", "Block(MethodDefDecl(A f() void {|&& const}))"},
        {"void A::f() # volatile &;", "Block(MethodDefDecl(A f() void {|& const volatile}))"},
        {"int N::A::f() final override;", "Block(MethodDefDecl(N::A f() int {|final override}))"},
        {"void ::f();", "Block(MethodDefDecl(:: f() void {|}))"},
        {"int A<int>::f();", "Block(MethodDefDecl(Templated(A [int]) f() int {|}))"},
        {"T A<int>::B<c>::f() const;",
         "Block(MethodDefDecl(Scope(Templated(A [int]) Templated(B [c])) f() T {|const}))"},
        {"A::operator int();", "Block(ConvertDefDecl(A int {|}))"},
        // A trailing return type takes an abstract declarator, in a function head as in a declarator.
        {"template <class T, int N> auto f(const T (&v)[N]) -> const T (&)[N] { return v; }",
         "Block(Func(f(Var(v Type(ArrayType(Type(T 1 \"\") N) 0 \"&\"))) auto "
         "{|TrailingReturn(Type(ArrayType(Type(T 1 "
         "\"\") N) 0 \"&\"))} [TemplateType(T) Var(N int)] null [] Block(Ret(v))))"},
        {"struct A { auto f() const -> int (*)(int); };",
         "Block(Struct(A [] Block(MethodDecl(f() auto {|TrailingReturn(Type(FunctionType(int [Var(int)] {|}) "
         "0 \"*\")) "
         "const}))))"},
        // A trailing decltype with commas ends before the body, which is the function's.
        {"struct A { auto c(const K& x) const -> decltype(f(x), true) { return 1; }\n  int g(); };",
         "Block(Struct(A [] Block(Method(c(Var(x Type(K 1 \"&\"))) auto "
         "{|TrailingReturn(DeclType(Comma(Call(f(x)) "
         "true))) const} Block(Ret(1))) MethodDecl(g() int {|}))))"},
        {"A::operator int() const;", "Block(ConvertDefDecl(A int {|const}))"},
        {"A::B::operator bool() = delete;", "Block(ConvertDefDecl(A::B bool {|delete}))"},
        {"A::operator int*\n();", "Block(ConvertDefDecl(A Type(int 0 \"*\") {|}))"},
    });
    runErrors({
        {"operator int();", "1: operator keyword not allowed here"},
        {"const operator int();", "1: operator keyword not allowed here"},
    });
    // Gpu, hybrid and kernel functions read their parameters in gpu code.
    runTrees({
        {"gpu void k(int a);", "Block(FuncDecl(k(Var(a int)) void {|gpu}))"},
        {"gpu void k(int a) { }", "Block(Func(k(Var(a int)) void {|gpu} Block()))"},
        {"kernel void k();", "Block(FuncDecl(k() void {|kernel}))"},
    });
}

TEST(FunctionDeclarations, TemplatesAndGuides) {
    runTrees({
        // `(T)` also reads as an argument: the function node is the first of both readings.
        {"template <class T, int N = 3> T g(T);",
         "Block(DeclOrInit(FuncDecl(g(Var(T)) T {|} [TemplateType(T) VarSet(N int 3)] null []) "
         "VarArgs(g T {|} [TemplateType(T) VarSet(N int 3)] [T])))"},
        {"template <class T, int N = 3> T g(int);",
         "Block(FuncDecl(g(Var(int)) T {|} [TemplateType(T) VarSet(N int 3)] null []))"},
        {"template<class T> void f() requires C<T>;",
         "Block(FuncDecl(f() void {|RequiresClause(Templated(C [T]))} [TemplateType(T)] null []))"},
        {"template<> void f<int>(int);", "Block(FuncDecl(f(Var(int)) void {|} [] null [int]))"},
        {"Name(T) -> Name<T>;", "Block(DeductionGuide(Name(Var(T)) Templated(Name [T]) {|}))"},
        {"template<class T> Name(T) -> Name<T>;",
         "Block(DeductionGuide(Name(Var(T)) Templated(Name [T]) {|} [TemplateType(T)] null))"},
    });
    runErrors({
        {"template Name(T) -> Name<T>;",
         "1: a deduction guide cannot be explicitly instantiated or specialized"},
    });
}

// `T (x)` reads as a variable x of type T and as a function T; both readings stay.
TEST(FunctionDeclarations, VariableOrFunction) {
    runTrees({
        {"Foo (x);", "Block(DeclOrExpr(Foo Var(x Foo) FuncDecl(Foo(Var(x)) void {|})))"},
        {"print(x);", "Block(DeclOrExpr(print Var(x print) FuncDecl(print(Var(x)) void {|})))"},
        // A specifier only a function takes leaves the function reading.
        {"Foo (x) noexcept;", "Block(FuncDecl(Foo(Var(x)) void {|noexcept}))"},
        {"Foo (x) = 5;", "Block(VarSet(x Foo 5))"},
    });
}

// Keywords of the head are keyword tokens, `->` an operator token.
TEST(FunctionDeclarations, Tokens) {
    KXParser parser;
    parser.parse(cstr("auto f() noexcept -> int;"));
    const std::string tokens = tokensOf(parser.tokens());
    EXPECT_NE(tokens.find("8@9+8"), std::string::npos) << tokens;
    EXPECT_NE(tokens.find("1@18+2"), std::string::npos) << tokens;
}

TEST(FunctionDeclarations, Stamps) {
    runStamps({
        {"int f(int a);", {0}, 1, true},
        // The name node carries the line on which the head ends.
        {"int f(int a);", {0, 0}, 1, true},
        {"\nvoid f()\n  noexcept;", {0, 0}, 3, true},
        {"\nvoid f()\n  noexcept;", {0}, 2, true},
        {"void A::f()\nconst;", {0, 0}, 2, true},
        {"Foo (x);", {0, 1}, 1, true},
        {"int f(), g();", {0}, 0, false},
    });
}

} // namespace
} // namespace vx::test
