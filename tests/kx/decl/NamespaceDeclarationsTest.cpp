// Declarations at namespace scope through the public parse: variables and their groups, attributed
// declarations, structured bindings, nested vector types and the refusals of the declaration path.
#include "kx/DialectTable.h"

#include <gtest/gtest.h>

namespace vx::test {
namespace {

// Each row pairs a source text with its expected tree text, in which flags are the words after the
// bar in braces. The initializer picks the node: none gives Var, `=` gives VarSet and braces give
// VarInit. `=>` also gives VarSet, but adds constexpr and static to the flags. Array bounds nest
// from the left, so `a[2][3]` is an array of 2 whose element is an array of 3 int.
TEST(NamespaceDeclarations, Variables) {
    runTrees({
        {"int x;", "Block(Var(x int))"},
        {"static int x;", "Block(Var(x int {|static}))"},
        {"int x = 1;", "Block(VarSet(x int 1))"},
        {"unsigned x;", "Block(Var(x Type(int 2 \"\")))"},
        {"static const char* const s = \"a\";", "Block(VarSet(s Type(char 17 \"*\") {|static} \"a\"))"},
        {"unsigned long long n{1};", "Block(VarInit(n Type(long long 2 \"\") Initializer([1])))"},
        {"std::vector<int> v = {1, 2};", "Block(VarSet(v Templated(std::vector [int]) Initializer([1 2])))"},
        {"int x => 5;", "Block(VarSet(x int {|constexpr static} 5))"},
        {"::T x;", "Block(Var(x ::T))"},
        {"int A::x = 1;", "Block(VarSet(A::x int 1))"},
        {"int a[2][3];", "Block(Var(a ArrayType(ArrayType(int 3) 2)))"},
        {"int C::*pm;", "Block(Var(pm MemberPointer(C int)))"},
        {"int x\nint y\n", "Block(Var(x int) Var(y int))"},
        {"% void;", "Block(Ret())"},
        {"[[deprecated]] int x;", "Block(Var(x int {|Attributes([Attribute(deprecated none)])}))"},
        {"namespace [[x]] A { }", "Block(Namespace(A {|Attributes([Attribute(x none)])} Block()))"},
        {"import a [[x]];", "Block(Import(a {|Attributes([Attribute(x none)])}))"},
        {"generic<int>(x);", "Block(Var(x Templated(generic [int])))"},
    });
}

// Every declarator starts again from the shared base type. In `int *a, b` the star belongs to a
// alone, while in `const int *p, q` the const is part of the base and reaches both. Flags before
// the type, such as static, are repeated on each variable, but attributes after a name stay with
// that name. An empty `[[]]` still leaves an empty Attributes flag instead of vanishing.
TEST(NamespaceDeclarations, Groups) {
    runTrees({
        {"int *a, b;", "Block(DeclGroup([Var(a Type(int 0 \"*\")) Var(b int)]))"},
        {"int *a, b, c[3];",
         "Block(DeclGroup([Var(a Type(int 0 \"*\")) Var(b int) Var(c ArrayType(int 3))]))"},
        {"static int a = 1, *b;",
         "Block(DeclGroup([VarSet(a int {|static} 1) Var(b Type(int 0 \"*\") {|static})]))"},
        {"int a [[x]], b;", "Block(DeclGroup([Var(a int {|Attributes([Attribute(x none)])}) Var(b int)]))"},
        {"int a, b [[y]];", "Block(DeclGroup([Var(a int) Var(b int {|Attributes([Attribute(y none)])})]))"},
        {"int a, b [[]];", "Block(DeclGroup([Var(a int) Var(b int {|Attributes([])})]))"},
        {"const int *p, q;",
         "Block(DeclGroup([Var(p Type(Type(int 1 \"\") 0 \"*\")) Var(q Type(int 1 \"\"))]))"},
    });
    // The number that opens a message is the source line. `int y` fails because the end of input
    // does not count as a terminator; a newline or a semicolon must be there.
    runErrors({
        {"int a, ;", "1: expected declarator name"},
        {"int x : 3;", "1: a bit-field must be a class member"},
        {"int x )", "1: invalid definition"},
        // A newline ends the declaration; the comma is left to the scope.
        {"int a\n, b;", "2: invalid character: ,"},
        {"int y", "1: expected terminator"},
    });
}

// Double brackets at the start have two readings, and what follows decides. In `[[deprecated]]
// extern int y;` a type is still to come, so they hold attributes; in `[[int]] v;` only a
// declarator follows, so they are the type, a CVector of CVector of int. The `__attributes` row
// keeps a variable whose name merely begins like `__attribute__` from being taken for a GNU group.
TEST(NamespaceDeclarations, AttributesBindingsAndNestedVectors) {
    // The order in the Attributes flag is not source order: GNU groups come first even when
    // written after the brackets. A using prefix is spread over the names, so `using ns: a, b`
    // yields ns::a and ns::b, and the argument 1'000 keeps its digit separator.
    runTrees({
        {"[[deprecated]] extern int y;",
         "Block(Var(y int {|Attributes([Attribute(deprecated none)]) extern}))"},
        // The comment stays in the Block before the item and the flag stays with it.
        {"[[deprecated]] /* note */ static int x;",
         "Block(Comment(\" note \") Var(x int {|Attributes([Attribute(deprecated none)]) static}))"},
        {"[[nodiscard(\"why\")]] int z;",
         "Block(Var(z int {|Attributes([Attribute(nodiscard [\"why\"])])}))"},
        {"[[using ns: a, b(1'000)]] int z;",
         "Block(Var(z int {|Attributes([Attribute(ns::a none) Attribute(ns::b \"1'000\")])}))"},
        {"auto [a, b] = p;", "Block(BindingSet([a b] auto {|} p))"},
        {"const auto& [k, v]{e};", "Block(BindingInit([k v] Type(auto 1 \"&\") {|} Initializer([e])))"},
        {"static auto [a] = p;", "Block(BindingSet([a] auto {|static} p))"},
        {"[[int]] v;", "Block(Var(v Templated(CVector [Templated(CVector [int])])))"},
        {"[[int]]& r = w;", "Block(VarSet(r Type(Templated(CVector [Templated(CVector [int])]) 0 \"&\") w))"},
        // A GNU group after the brackets makes them an attribute list, never a vector type.
        {"[[noreturn]] __attribute__((noinline)) void f() {}",
         "Block(Func(f() void {|Attributes([GnuAttribute(\"noinline\") Attribute(noreturn none)])} "
         "Block()))"},
        {"[[nodiscard]] __attribute__((pure)) __attribute__((cold)) static int g(int);",
         "Block(FuncDecl(g(Var(int)) int {|Attributes([GnuAttribute(\"pure\") GnuAttribute(\"cold\") "
         "Attribute(nodiscard none)]) static}))"},
        {"struct A { [[noreturn]] __attribute__((noinline)) void f(); };",
         "Block(Struct(A [] Block(MethodDecl(f() void {|Attributes([GnuAttribute(\"noinline\") "
         "Attribute(noreturn none)])}))))"},
        // So does a `::` after the first word: a qualified type follows the attributes.
        {"struct A { [[no_unique_address]] d::S<e> m; [[x]] ::T n; };",
         "Block(Struct(A [] Block(Var(m Templated(d::S [e]) {|Attributes([Attribute(no_unique_address "
         "none)])}) "
         "Var(n ::T {|Attributes([Attribute(x none)])}))))"},
        {"void f() { [[maybe_unused]] d::S m; }",
         "Block(Func(f() void {|} Block(Var(m d::S {|Attributes([Attribute(maybe_unused none)])}))))"},
        {"struct A { [[int]] v : 3; };", "Block(Struct(A [] Block(BitFieldVar(v Templated(CVector "
                                         "[Templated(CVector [int])]) {|} null 3))))"},
        {"[[int]] __attributes = w;",
         "Block(VarSet(__attributes Templated(CVector [Templated(CVector [int])]) w))"},
    });
    // `[[foo(a]]` closes the brackets before the parenthesis and is unbalanced, whereas `[[foo(a`
    // runs out of input and is unterminated. A structured binding needs an initializer, so `auto
    // [a, b] p;` stops at p.
    runErrors({
        {"[[deprecated(a b)]] int x;", "1: invalid attribute arguments: 1: unexpected text after expression"},
        {"[[assume(x = 1)]] int y;",
         "1: assume requires a conditional expression; parenthesize assignments and commas"},
        {"[[using ns: a::b]] int y;", "1: a using attribute cannot have a second namespace"},
        {"[[foo(a]] int y;", "1: unbalanced attribute arguments"},
        {"[[foo(a", "1: unterminated attribute arguments"},
        {"auto [a, b] p;", "1: expected terminator"},
        {"mutable auto [a] = p;", "1: invalid flag: mutable"},
        {"auto [a, 1] = p;", "1: expected name"},
    });
}

// A parenthesized list after the name: a function, a pointer to one, or both readings of `T (x)`.
TEST(NamespaceDeclarations, FunctionReadings) {
    // `Foo (x);` alone is ambiguous, so the tree keeps both readings under DeclOrExpr. An
    // initializer or an array bound after the parenthesis settles it as a variable.
    runTrees({
        {"int f(int);", "Block(FuncDecl(f(Var(int)) int {|}))"},
        // The base type, the variable reading and the function reading.
        {"Foo (x);", "Block(DeclOrExpr(Foo Var(x Foo) FuncDecl(Foo(Var(x)) void {|})))"},
        {"Foo (x) = 5;", "Block(VarSet(x Foo 5))"},
        {"Foo (x)[3];", "Block(Var(x ArrayType(Foo 3)))"},
        {"int (*fp)(int);", "Block(Var(fp Type(FunctionType(int [Var(int)] {|}) 0 \"*\")))"},
    });
}

// Nesting is bounded, and a parenthesized list is read once per reading however deep it goes.
TEST(NamespaceDeclarations, DeepParentheses) {
    // Wraps inner in depth pairs of parentheses: `nested("x", 2)` gives `((x))`.
    const auto nested = [](const std::string& inner, int depth) {
        return std::string(size_t(depth), '(') + inner + std::string(size_t(depth), ')');
    };
    // 127 levels are the most accepted and 128 the first refused, so the two rows pin the limit
    // from both sides. The parentheses leave no trace in the tree. The temporary string lives
    // until the call ends, which keeps its c_str() pointer valid.
    runTrees({{("int " + nested("x", 127) + ";").c_str(), "Block(Var(x int))"}});
    const std::string tooDeep = "int " + nested("x", 128) + ";";
    // Here the parentheses follow the name, so they open a list and the failure is a plain parse
    // error, not the declarator limit. Trying two readings afresh at each of 400 levels would
    // double the work every time and never finish in practice.
    const std::string list = "int x" + nested("a", 400) + ";";
    runErrors({
        {tooDeep.c_str(), "1: declarator nesting limit exceeded"},
        {list.c_str(), "1: parse error"},
    });
}

TEST(NamespaceDeclarations, Stamps) {
    // The braces hold a path of child indexes from the Block, followed by the expected line: the
    // leading newline in the second row makes it 2. The group row expects 0 and false where the
    // single declarations expect their line and true.
    runStamps({
        {"int x;", {0}, 1, true},
        {"\nint x = 1;", {0, 0}, 2, true},
        {"int *a, b;", {0}, 0, false},
        {"[[a]] int x;", {0}, 1, true},
    });
}

} // namespace
} // namespace vx::test
