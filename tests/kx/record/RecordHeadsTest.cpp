// Struct, class and union heads through the public parse: names, `final`, bases, the record
// specifiers, declarations against definitions, the body kind, trailing attributes and stamps.
#include <gtest/gtest.h>

#include "kx/DialectTable.h"
#include "kx/TreeValues.h"

namespace vx {
namespace {

using test::runErrors;
using test::runTrees;

TEST(RecordHeads, Definitions) {
    runTrees({
        {"struct S : B { } s;", "Block(RecordGroup(Struct(S [Public(B)] Block()) [Var(s RecordType())]))"},
        {"struct S { };", "Block(Struct(S [] Block()))"},
        // Modifiers in order: `final`, then the bases in source order.
        {"class D final : public virtual B1, B2 {};",
         "Block(Class(D [Final() Public(B1 {|virtual}) Private(B2)] Block()))"},
        {"struct S : B1, protected B2 { };", "Block(Struct(S [Public(B1) Protected(B2)] Block()))"},
        {"class C : B1, protected B2 { };", "Block(Class(C [Private(B1) Protected(B2)] Block()))"},
        {"struct S : Bs... {};", "Block(Struct(S [Public(Expand(Bs))] Block()))"},
        {"struct S : [[a]] virtual B {};",
         "Block(Struct(S [Public(B {|Attributes([Attribute(a none)]) virtual})] Block()))"},
        {"struct S :\n  B1,\n  // second\n  B2 {};", "Block(Struct(S [Public(B1) Public(B2)] Block()))"},
        // A qualified name stays whole; the brace may stand on a later line.
        {"struct N::S { };", "Block(Struct(N::S [] Block()))"},
        {"struct S\n{\n};", "Block(Struct(S [] Block()))"},
        {"template<class T> struct S { };", "Block(Struct(S [] [TemplateType(T)] null [] Block()))"},
        // A specialisation's arguments leave the name for their own argument.
        {"template<class T> struct S<T*> { };",
         "Block(Struct(S [] [TemplateType(T)] null [Type(T 0 \"*\")] Block()))"},
        {"storable struct S { };", "Block(Struct(S [Storable()] Block()))"},
        {"packed struct S { };", "Block(Struct(S [Packed()] Block()))"},
        {"struct alignas(16) S { };", "Block(Struct(S [alignas(16)] Block()))"},
        {"struct [[nodiscard]] S { };", "Block(Struct(S [Attributes([Attribute(nodiscard none)])] Block()))"},
        {"namespace N { struct S { } }", "Block(Namespace(N Block(Struct(S [] Block()))))"},
        {"void f() { struct S { } s; }",
         "Block(Func(f() void {|} Block(RecordGroup(Struct(S [] Block()) [Var(s RecordType())]))))"},
    });
}

TEST(RecordHeads, Declarations) {
    runTrees({
        {"struct S;", "Block(StructDecl(S))"},
        {"class C;", "Block(ClassDecl(C))"},
        {"packed struct S;", "Block(StructDecl(S {|packed}))"},
        {"template<class T> struct S;", "Block(StructDecl(S [TemplateType(T)] null))"},
        // A declaration keeps the name as written, template arguments included.
        {"struct S<int>;", "Block(StructDecl(Templated(S [int])))"},
        // A line end ends a declaration unless a deeper line follows.
        {"struct S\nint x;", "Block(StructDecl(S) Var(x int))"},
        {"struct S\n\tint x;", "Block(StructDecl(S) Var(x int))"},
        // A class key followed by a declarator names a type.
        {"struct S *p;", "Block(Var(p Type(ElaboratedType(struct S) 0 \"*\")))"},
        {"const struct S *p;", "Block(Var(p Type(Qualified(ElaboratedType(struct S) {|const}) 0 \"*\")))"},
        {"struct S s;", "Block(Var(s ElaboratedType(struct S)))"},
        {"union U u;", "Block(Var(u ElaboratedType(union U)))"},
        {"enum E e;", "Block(Var(e ElaboratedType(enum E)))"},
    });
}

TEST(RecordHeads, Unions) {
    runTrees({
        {"union U;", "Block(UnionDecl(U))"},
        {"union U { };", "Block(Union(U Block()))"},
        {"union { } u;", "Block(RecordGroup(Union( [] Block()) [Var(u RecordType())]))"},
        {"union { };", "Block(Union(Block()))"},
        {"packed union U { };", "Block(Union(U [Packed()] Block()))"},
        {"union alignas(8) U { };", "Block(Union(U [alignas(8)] Block()))"},
        {"alignas(8) union U { };", "Block(Union(U [alignas(8)] Block()))"},
        {"union U final : B { };", "Block(Union(U [Final() Public(B)] Block()))"},
        // A newline after the key makes an anonymous union; without a deeper line it is a declaration.
        {"union\nint x;", "Block(UnionDecl() Var(x int))"},
        {"static union { };", "Block(Union( [Storage({|static})] Block()))"},
        {"thread_local union { };", "Block(Union( [Storage({|thread_local})] Block()))"},
    });
}

// The record's specifiers choose the body: gpu first, then hybrid, told apart by what a member
// function becomes; a union's body is always the host struct body.
TEST(RecordHeads, BodyKinds) {
    runTrees({
        {"struct S { int x; };", "Block(Struct(S [] Block(Var(x int))))"},
        {"class C { int x; };", "Block(Class(C [] Block(Var(x int))))"},
        {"union U { int x; };", "Block(Union(U Block(Var(x int))))"},
        {"struct S\n  int x\n", "Block(Struct(S [] Block(Var(x int))))"},
        {"gpu struct S { void f(); };", "Block(Struct(S [GPU()] Block(MethodDecl(f() void {|gpu}))))"},
        {"gpu class C { void f(); };", "Block(Class(C [GPU()] Block(MethodDecl(f() void {|gpu}))))"},
        {"hybrid struct S { gpu void f(); void g(); };",
         "Block(Struct(S [Hybrid()] Block(MethodDecl(f() void {|gpu}) MethodDecl(g() void {|}))))"},
        {"hybrid class C { gpu void f(); };",
         "Block(Class(C [Hybrid()] Block(MethodDecl(f() void {|gpu}))))"},
        {"gpu hybrid class C { void f(); };", "Block(Class(C [GPU()] Block(MethodDecl(f() void {|gpu}))))"},
        {"hybrid gpu struct S { void f(); };", "Block(Struct(S [GPU()] Block(MethodDecl(f() void {|gpu}))))"},
    });
    runErrors({
        {"struct S { gpu void f(); };", "1: invalid flag: gpu"},
        {"class C { hybrid void f(); };", "1: invalid flag: hybrid"},
    });
}

// `} __attribute__((...))`: the groups belong to the record, and declarators may follow them.
TEST(RecordHeads, TrailingAttributes) {
    runTrees({
        {"struct S { }__attribute__((packed));", "Block(Struct(S [Packed()] Block()))"},
        {"struct S { } __attribute__((packed));", "Block(Struct(S [Packed()] Block()))"},
        {"packed struct S { } __attribute__(( packed ));", "Block(Struct(S [Packed() Packed()] Block()))"},
        {"struct S { } __attribute__((packed)) __attribute__((aligned(4))) s, *p;",
         "Block(RecordGroup(Struct(S [Packed() GnuAttribute(\"aligned(4)\")] Block()) "
         "[Var(s RecordType()) Var(p Type(RecordType() 0 \"*\"))]))"},
        {"union { } __attribute__((packed)) u;",
         "Block(RecordGroup(Union( [Packed()] Block()) [Var(u RecordType())]))"},
    });
    runErrors({
        // No word boundary after the group: it is not taken.
        {"struct S { }__attribute__((packed))x;", "1: expected terminator"},
        {"struct S { } __attribute__((packed)\n", "1: unexpected EOF"},
    });
}

// `struct __attribute__((...)) S`: groups in the head are the record's too, with its other attributes.
TEST(RecordHeads, GnuAttributesInTheHead) {
    runTrees({
        {"struct __attribute__((x)) T { int b; };",
         "Block(Struct(T [Attributes([GnuAttribute(\"x\")])] Block(Var(b int))))"},
        {"struct __attribute__((packed)) T { };", "Block(Struct(T [Packed()] Block()))"},
        // GNU's other spelling, `__attribute`, is the same group.
        {"struct __attribute((packed)) T { } __attribute((a)) t;",
         "Block(RecordGroup(Struct(T [Packed() GnuAttribute(\"a\")] Block()) [Var(t RecordType())]))"},
        {"union U { struct __attribute__((__aligned__)) { } a; };",
         "Block(Union(U Block(RecordGroup(Struct( [Attributes([GnuAttribute(\"__aligned__\")])] Block()) "
         "[Var(a RecordType())]))))"},
        {"struct [[a]] __attribute__((b)) alignas(4) T;",
         "Block(StructDecl(T {|Attributes([Attribute(a none) GnuAttribute(\"b\")]) alignas(4)}))"},
    });
    runErrors({
        {"struct __attribute__((x) T { };", "1: unexpected EOF"},
    });
}

TEST(RecordHeads, Refusals) {
    runErrors({
        {"struct\nS { };", "1: expected class name"},
        {"class\n", "1: expected class name"},
        {"struct 3 { };", "1: expected class name"},
        {"struct if { };", "1: a C++ keyword cannot be used as a name: if"},
        {"struct N::if { };", "1: a C++ keyword cannot be used as a name: if"},
        {"struct S<T*> { };", "1: a class specialization requires a template head"},
        {"struct S : virtual public virtual B {};", "1: duplicate virtual base specifier"},
        {"struct S : public private B {};", "1: duplicate base access specifier"},
        {"struct alignas 8 S { };", "1: expected: ("},
        {"struct alignas(8 S { };", "1: expected: )"},
        {"struct S { ", "1: expected closing brace"},
        // The record head allows only its own specifiers.
        {"virtual struct S { };", "1: invalid flag: virtual"},
        {"template<class T> gpu enum E { A };", "1: template definition not allowed here"},
        {"gpu union U { };", "1: invalid flag: gpu"},
        {"hybrid union U { };", "1: invalid flag: hybrid"},
        {"storable union U { };", "1: invalid flag: storable"},
        {"extern union { };", "1: invalid flag: extern"},
        {"explicit(true) union { };", "1: invalid attr: explicit"},
        {"static union U { };", "1: declaration specifiers require a declarator"},
    });
}

// The record's name carries the line on which it starts; the group and the record node carry it too.
TEST(RecordHeads, Stamps) {
    test::runStamps({
        {"\nstruct S { } s;", {0}, 2, true},
        {"\nstruct S { } s;", {0, 0}, 2, true},
        {"\nstruct S { } s;", {0, 0, 0}, 2, true},
        {"\n\nunion { };", {0}, 3, true},
        {"\nstruct S;", {0}, 2, true},
    });
}

// The name of the record is a token of its own kind, opened empty before the name; the look-ahead of
// the scope's item reads the name once before.
TEST(RecordHeads, Tokens) {
    KXParser parser;
    parser.parse("struct S final : virtual B {};");
    EXPECT_EQ(test::tokensOf(parser.tokens()), "8@0+6 6@7+1 5@7+0 6@7+1 8@9+5 8@17+7 6@25+1");
}

} // namespace
} // namespace vx
