// Records and enums end to end through the public parse: heads with their modifiers in order,
// constructors inside bodies, braced and indented bodies and what follows them, records local to
// function bodies and inside typedef and alias declarations, and the refusals of a record body.
#include "kx/DialectTable.h"
#include "kx/TreeValues.h"

#include <gtest/gtest.h>

namespace vx::test {
namespace {

// Modifiers print in a fixed order, not as written: "storable packed class D final" gives Final,
// Storable, Packed and then the bases. A base without an access word is Private in a class and
// Public in a struct, and virtual may stand on either side of the access word. Declarators after
// the brace turn the record into a RecordGroup, in which RecordType() stands for the record just
// defined, so *q becomes Type(RecordType() 0 "*").
TEST(RecordsEndToEnd, HeadsAndBodies) {
    runTrees({
        {"struct S : B { int x; } s;",
         "Block(RecordGroup(Struct(S [Public(B)] Block(Var(x int))) [Var(s RecordType())]))"},
        {"class D final : public virtual B1, B2 {};",
         "Block(Class(D [Final() Public(B1 {|virtual}) Private(B2)] Block()))"},
        {"storable packed class D final : protected B1, virtual private B2 {};",
         "Block(Class(D [Final() Storable() Packed() Protected(B1) Private(B2 {|virtual})] Block()))"},
        {"struct [[nodiscard]] alignas(8) S final : B {};",
         "Block(Struct(S [Final() Attributes([Attribute(nodiscard none)]) alignas(8) Public(B)] Block()))"},
        {"struct S { S() : a(1), b{2}, c = 4 {} int a, b, c; };",
         "Block(Struct(S [] Block(Ctor(S() {|} [[a [1]] [b Initializer(2)] [c [4]]] Block()) "
         "DeclGroup([Var(a int) Var(b int) Var(c int)]))))"},
        {"class C { public: C(int v) : x(v) { f(); } ~C() {} private: int x; };",
         "Block(Class(C [] Block(Public() Ctor(C(Var(v int)) {|} [[x [v]]] Block(Call(f()))) "
         "Dtor(C() {|} Block()) Private() Var(x int))))"},
        {"struct S { struct N { enum E { A }; N(); } n; int f() { return 1; } };",
         "Block(Struct(S [] Block(RecordGroup(Struct(N [] Block(Enum(null E {|} [[A none]]) CtorDecl(N() "
         "{|}))) "
         "[Var(n RecordType())]) Method(f() int {|} Block(Ret(1))))))"},
        {"union U { int i; float f; } u;",
         "Block(RecordGroup(Union(U [] Block(Var(i int) Var(f float))) [Var(u RecordType())]))"},
        {"struct P { int x, y; } p, *q;",
         "Block(RecordGroup(Struct(P [] Block(DeclGroup([Var(x int) Var(y int)]))) "
         "[Var(p RecordType()) Var(q Type(RecordType() 0 \"*\"))]))"},
    });
}

// Indentation alone decides where a body ends. In the nested row, "int c" at four spaces closes N,
// whose body sits at eight, but stays in S, and "int d" at column zero closes S. Attributes follow
// the same layout: [[a]] on the line of the method head belongs to the method, while
// [[maybe_unused]] on the first body line belongs to the variable declared there.
TEST(RecordsEndToEnd, IndentedBodies) {
    runTrees({
        {"class C\n    int x\n    C() : x(1)\n        f()\n    void g()\n        h()\nint y;\n",
         "Block(Class(C [] Block(Var(x int) Ctor(C() {|} [[x [1]]] Block(Call(f()))) "
         "Method(g() void {|} Block(Call(h()))))) Var(y int))"},
        {"struct S : B\n    int a\n    struct N\n        int b\n    int c\nint d;\n",
         "Block(Struct(S [Public(B)] Block(Var(a int) Struct(N [] Block(Var(b int))) Var(c int))) Var(d "
         "int))"},
        {"struct S\n    void g()\n        [[maybe_unused]] int x = 1\n        y()\n",
         "Block(Struct(S [] Block(Method(g() void {|} "
         "Block(VarSet(x int {|Attributes([Attribute(maybe_unused none)])} 1) Call(y()))))))"},
        {"struct S\n    void g() [[a]]\n        y()\n",
         "Block(Struct(S [] Block(Method(g() void {|TypeAttributes([Attribute(a none)])} "
         "Block(Call(y()))))))"},
        {"enum E\n    A\n    B = 2\nstruct S\n    E e\n",
         "Block(Enum(null E {|} [[A none] [B 2]]) Struct(S [] Block(Var(e E))))"},
        {"enum class E : int { A = 1, B }; enum F\n{\n    C\n};",
         "Block(EnumClass(int E {|} [[A 1] [B none]]) Enum(null F {|} [[C none]]))"},
    });
}

// Typedefs and aliases use the same RecordGroup form as variables: the definition comes first,
// then one Typedef or Using entry for each declared name, as with T and *PT. An unnamed struct or
// union prints an empty name, where an unnamed enum prints null. Without declarators a local
// record stands alone in the block, with no group around it. A template head adds its parameter
// list and further slots between the modifiers and the body.
TEST(RecordsEndToEnd, LocalAndTypeRecords) {
    runTrees({
        {"void f() { struct P { int x; } p, *q; p.x = 1; }",
         "Block(Func(f() void {|} Block(RecordGroup(Struct(P [] Block(Var(x int))) "
         "[Var(p RecordType()) Var(q Type(RecordType() 0 \"*\"))]) Dot(p x) = 1)))"},
        {"void f()\n    class L : B\n        int v\n    L l\n",
         "Block(Func(f() void {|} Block(Class(L [Private(B)] Block(Var(v int))) Var(l L))))"},
        {"void f() { if (a) { enum E { X, Y } e = X; } }",
         "Block(Func(f() void {|} Block(If(a Block(RecordGroup(Enum(null E {|} [[X none] [Y none]]) "
         "[VarSet(e RecordType() X)]))))))"},
        {"void g() { if (a) { class C final : B { public: C() : B(1) {} }; } }",
         "Block(Func(g() void {|} Block(If(a Block(Class(C [Final() Private(B)] "
         "Block(Public() Ctor(C() {|} [[B [1]]] Block()))))))))"},
        {"template<class T> struct S { T t; S(T v) : t(v) {} };",
         "Block(Struct(S [] [TemplateType(T)] null [] Block(Var(t T) Ctor(S(Var(v T)) {|} [[t [v]]] "
         "Block()))))"},
        {"typedef struct { int a; } T;",
         "Block(RecordGroup(Struct( [] Block(Var(a int))) [Typedef(T RecordType())]))"},
        {"typedef struct X\n{\n    int a;\n} T, *PT;",
         "Block(RecordGroup(Struct(X [] Block(Var(a int))) "
         "[Typedef(T RecordType()) Typedef(PT Type(RecordType() 0 \"*\"))]))"},
        {"using E = enum class Color { red, green };", "Block(RecordGroup(EnumClass(null Color {|} [[red "
                                                       "none] [green none]]) [Using(E RecordType() {|})]))"},
        {"void f() { typedef union { int i; } U; U u; }",
         "Block(Func(f() void {|} Block(RecordGroup(Union( [] Block(Var(i int))) [Typedef(U RecordType())]) "
         "Var(u U))))"},
    });
}

// Member initializers stay expression trees and are not folded: 1 + 2 is printed as written, not
// as 3. A bit-field gets a node of its own that ends with the width, here 4, rather than a Var
// with an initializer. The lambda has no parameter list, so it is given one parameter named __ of
// type auto&. Method bodies inside a record accept loops and returns, which the record body itself
// refuses.
TEST(RecordsEndToEnd, ExpressionsInBodies) {
    runTrees({
        {"struct S { int a = 1 + 2; int b[3] = {1, 2}; int c : 4; static constexpr int d = sizeof(int); };",
         "Block(Struct(S [] Block(VarSet(a int 1 + 2) VarSet(b ArrayType(int 3) Initializer([1 2])) "
         "BitFieldVar(c int {|} null 4) VarSet(d int {|constexpr static} Sizeof(int)))))"},
        {"struct S { void f() { auto l = [this] { return x; }; for (int i : xs) g(i, 1); } };",
         "Block(Struct(S [] Block(Method(f() void {|} Block(VarSet(l auto Lambda(false [this] [Var(__ "
         "Type(auto 0 \"&\"))] "
         "null null Block(Ret(x)))) RangeFor(Var(i int) xs Block(Call(g(i 1)))))))))"},
    });
}

TEST(RecordsEndToEnd, Refusals) {
    runErrors({
        {"class C { if (a) f(); };", "1: construct not allowed outside of function"},
        {"struct S\n    int x\n    while (a) f()\n", "3: construct not allowed outside of function"},
        {"struct S { for (;;) {} };", "1: construct not allowed outside of function"},
        {"class C { return 1; };", "1: construct not allowed outside of function"},
        {"enum : int;", "1: an opaque enum declaration requires a name"},
        {"struct S : virtual public virtual B {};", "1: duplicate virtual base specifier"},
        {"class C : public private B {};", "1: duplicate base access specifier"},
        {"struct S<int> { };", "1: a class specialization requires a template head"},
        {"template<class T> using A = struct { T t; };", "1: a type cannot be defined in an alias template"},
    });
}

} // namespace
} // namespace vx::test
