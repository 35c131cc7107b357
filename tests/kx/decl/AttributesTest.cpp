// Attribute sequences read directly from a text, and attributes filed into the nodes of the
// declarations they stand in front of.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/DialectTable.h"
#include "kx/KXParserTestAccess.h"
#include "support/ErrorOf.h"

namespace vx {
namespace {

cvar kvonValue(const char* kvon) {
    KVONParser parser;
    return parser.parse(cstr(kvon), false);
}

// The sequence at the start of `text` in the writer's text, with what it leaves unread.
struct SequenceCase {
    std::string text;
    std::string attributes;
    std::string rest;
};

TEST(Attributes, Sequences) {
    for (const SequenceCase& c : std::vector<SequenceCase>{
             {"[x]", "[]", "[x]"},
             {"int", "[]", "int"},
             {"[[]] x", "[]", "x"},
             {"[[,]]", "[]", ""},
             {"[[a]] [[b]] x", "[Attribute(a none) Attribute(b none)]", "x"},
             {"[[a]]\n[[b]]", "[Attribute(a none)]", "\n[[b]]"},
             {"[[,a,,b,]]", "[Attribute(a none) Attribute(b none)]", ""},
             {"[[using ns: a, b(1)]]", "[Attribute(ns::a none) Attribute(ns::b \"1\")]", ""},
             {"[[using::x]]", "[Attribute(using::x none)]", ""},
             {"[[foo(a, (b), [c], {d})]]", "[Attribute(foo \"a, (b), [c], {d}\")]", ""},
             {"[[foo(\")\", ')')]]", "[Attribute(foo \"\\\")\\\", ')'\")]", ""},
             {"[[foo(1'000)]]", "[Attribute(foo \"1'000\")]", ""},
             {"[[deprecated(msg)]]", "[Attribute(deprecated [msg])]", ""},
             {"[[nodiscard]]", "[Attribute(nodiscard none)]", ""},
             {"[[assume(x > 0)]]", "[Attribute(assume [x > 0])]", ""},
             {"[[ns::assume(x = 1)]]", "[Attribute(ns::assume \"x = 1\")]", ""},
             {"[[a...]]", "[Expand(Attribute(a none))]", ""},
             {"[[a] ]", "[Attribute(a none)]", ""},
         }) {
        SCOPED_TRACE(c.text);
        test::Lexer lexer(c.text);
        lexer.p.lineComments = true;
        const cvar attributes(lexer.p.attributeSeq());
        EXPECT_EQ(test::treeText(attributes), c.attributes);
        EXPECT_EQ(lexer.rest(), c.rest);
    }
}

TEST(Attributes, Refusals) {
    for (const auto& [text, message] : std::vector<std::pair<std::string, std::string>>{
             {"[[using ns: a::b]]", "1: a using attribute cannot have a second namespace"},
             {"[[foo(a]]", "1: unbalanced attribute arguments"},
             {"[[foo(a", "1: unterminated attribute arguments"},
             {"[[assume(x = 1)]]",
              "1: assume requires a conditional expression; parenthesize assignments and commas"},
             {"[[assume(x += 1)]]",
              "1: assume requires a conditional expression; parenthesize assignments and commas"},
             {"[[assume(a, b)]]", "1: invalid attribute arguments: 1: unexpected text after expression"},
             {"[[1]]", "1: expected an attribute name"},
             {"[[a b]]", "1: expected: ,"},
             {"[[a]", "1: expected: ]"},
         }) {
        test::Lexer lexer(text);
        EXPECT_EQ(test::errorOf([&] { lexer.p.attributeSeq(); }), message) << text;
    }
}

// Nodes of a multi-line argument carry the outer lines; the attribute its name's line.
TEST(Attributes, Lines) {
    test::Lexer lexer("\n[[x,\n deprecated(a +\n b)]]");
    lexer.at(1);
    KXParserTestAccess::setLine(lexer.p, 2);
    lexer.p.fileId = 5;
    const cvar::vector_t attributes = lexer.p.attributeSeq();
    ASSERT_EQ(attributes.size(), 2u);
    EXPECT_EQ(attributes[0].line_, 2u);
    EXPECT_EQ(attributes[1].line_, 3u);
    EXPECT_EQ(attributes[1].fileId_, 5u);
    const cvar& sum = attributes[1].asFunction().args[1].asVector()[0];
    EXPECT_EQ(test::treeText(sum), "a + b");
    EXPECT_EQ(sum.asFunction().args[1].line_, 4u);
}

TEST(Attributes, AttributedDeclarations) {
    KXParser_ p;
    const auto attributed = [&](const char* node) {
        return test::treeText(
            p.attributeDeclaration(kvonValue(node), cvar::vector_t{kvonValue("Attribute(a none)")}));
    };
    EXPECT_EQ(attributed("Var(x T)"), "Var(x T {|Attributes([Attribute(a none)])})");
    EXPECT_EQ(attributed("Var(T)"), "Var( T {|Attributes([Attribute(a none)])})");
    EXPECT_EQ(attributed("Var(x T {|static Attributes([Attribute(b none)])})"),
              "Var(x T {|Attributes([Attribute(b none) Attribute(a none)]) static})");
    EXPECT_EQ(attributed("DeclGroup([Var(a T) Var(b T)])"),
              "DeclGroup([Var(a T {|Attributes([Attribute(a none)])}) Var(b T {|Attributes([Attribute(a "
              "none)])})])");
    EXPECT_EQ(attributed("DeclOrExpr(T Var(x T) none)"),
              "DeclOrExpr(T Var(x T {|Attributes([Attribute(a none)])}) none)");
    EXPECT_EQ(attributed("StaticAssert(c)"), "Attributed(StaticAssert(c) [Attribute(a none)])");
    EXPECT_EQ(attributed("AutoVarSet(x auto 1)"), "AutoVarSet(x auto 1 {|Attributes([Attribute(a none)])})");
    EXPECT_EQ(attributed("Ctor(A {|})"), "Ctor(A {|Attributes([Attribute(a none)])})");
    EXPECT_EQ(attributed("MethodDef(A f() int {|})"),
              "MethodDef(A f() int {|Attributes([Attribute(a none)])})");
    EXPECT_EQ(attributed("FuncDecl(f() int {|})"), "FuncDecl(f() int {|Attributes([Attribute(a none)])})");
    EXPECT_EQ(test::errorOf([&] { attributed("FuncDecl(f() int {|friend})"); }),
              "1: an attributed friend declaration must be a definition");
    EXPECT_EQ(attributed("Func(f() int {|friend})"),
              "Func(f() int {|Attributes([Attribute(a none)]) friend})");
    // A defaulted or deleted function is defined.
    EXPECT_EQ(attributed("FuncDecl(f() int {|default friend})"),
              "FuncDecl(f() int {|Attributes([Attribute(a none)]) default friend})");
    EXPECT_EQ(attributed("FuncDecl(f() int {|delete friend})"),
              "FuncDecl(f() int {|Attributes([Attribute(a none)]) delete friend})");
    EXPECT_TRUE(test::hashesValid(p.attributeDeclaration(kvonValue("Var(T)"), cvar::vector_t{})));
}

// `__attribute__((...))` groups after a declared name or a function's parameter list join the
// declaration's attributes, one "GnuAttribute" each; after a parameter list they may stand on a later
// line, as the other specifiers of a function head.
TEST(Attributes, GnuGroupsAfterTheDeclarator) {
    test::runTrees({
        {"extern int x __attribute__((weak)) __attribute__((d(\"a)\")));",
         "Block(Var(x int {|Attributes([GnuAttribute(\"weak\") GnuAttribute(\"d(\\\"a)\\\")\")]) extern}))"},
        {"int f(int) noexcept(true) __attribute__((pure)) __attribute__((const));",
         "Block(FuncDecl(f(Var(int)) int {|Attributes([GnuAttribute(\"pure\") GnuAttribute(\"const\")]) "
         "noexcept(true)}))"},
        {"int f() __attribute((pure)) __attribute__((cold));",
         "Block(FuncDecl(f() int {|Attributes([GnuAttribute(\"pure\") GnuAttribute(\"cold\")])}))"},
        {"int f()\n    __attribute__((pure));",
         "Block(FuncDecl(f() int {|Attributes([GnuAttribute(\"pure\")])}))"},
        {"int *f() __attribute__((a))\n  __attribute__((b));",
         "Block(FuncDecl(f() Type(int 0 \"*\") {|Attributes([GnuAttribute(\"a\") GnuAttribute(\"b\")])}))"},
        {"void f(int a __attribute__((unused)), int b);",
         "Block(FuncDecl(f(Var(a int {|Attributes([GnuAttribute(\"unused\")])}) Var(b int)) void {|}))"},
        {"struct A { int x __attribute__((aligned(8))), y; };",
         "Block(Struct(A [] Block(DeclGroup([Var(x int {|Attributes([GnuAttribute(\"aligned(8)\")])}) Var(y "
         "int)]))))"},
        {"void f() { int x __attribute__((unused)) = 1; int g(int) __attribute__((pure)); }",
         "Block(Func(f() void {|} Block(VarSet(x int {|Attributes([GnuAttribute(\"unused\")])} 1) "
         "FuncDecl(g(Var("
         "int)) int {|Attributes([GnuAttribute(\"pure\")])}))))"},
        {"namespace std __attribute__((visibility(\"default\"))) { }",
         "Block(Namespace(std {|Attributes([GnuAttribute(\"visibility(\\\"default\\\")\")])} Block()))"},
        // After a pointer modifier a group applies to the pointer, as `[[...]]` there does.
        {"typedef void (*__attribute__((deprecated)) h)();",
         "Block(Typedef(h AttributedType(Type(FunctionType(void [] {|}) 0 \"*\") "
         "[GnuAttribute(\"deprecated\")])))"},
        // An assembler label after the declarator joins the attributes as "GnuAsm", before or after
        // GNU groups, on a later line too; it never opens a body.
        {"void f() __asm(\"memchr\");",
         "Block(FuncDecl(f() void {|Attributes([GnuAsm(\"\\\"memchr\\\"\")])}))"},
        {"extern int x __asm__ (\"y\") __attribute__((weak));",
         "Block(Var(x int {|Attributes([GnuAsm(\"\\\"y\\\"\") GnuAttribute(\"weak\")]) extern}))"},
        {"int f(int) __asm__(\"g\")\n    __attribute__((pure));",
         "Block(FuncDecl(f(Var(int)) int {|Attributes([GnuAsm(\"\\\"g\\\"\") GnuAttribute(\"pure\")])}))"},
        {"void f() { int g(int) __asm(\"h\"); }",
         "Block(Func(f() void {|} Block(FuncDecl(g(Var(int)) int {|Attributes([GnuAsm(\"\\\"h\\\"\")])}))))"},
        {"struct A { void f() __asm(\"g\"); };",
         "Block(Struct(A [] Block(MethodDecl(f() void {|Attributes([GnuAsm(\"\\\"g\\\"\")])}))))"},
        // Between the type and the declarator a group belongs to the declaration.
        {"int __attribute__((noinline)) f();",
         "Block(FuncDecl(f() int {|Attributes([GnuAttribute(\"noinline\")])}))"},
        {"static int __attribute__((a)) __attribute__((b)) *f(int x) { return 0; }",
         "Block(Func(f(Var(x int)) Type(int 0 \"*\") {|Attributes([GnuAttribute(\"a\") GnuAttribute(\"b\")]) "
         "static} "
         "Block(Ret(0))))"},
        {"extern char* __attribute__((a)) x;",
         "Block(Var(x Type(char 0 \"*\") {|Attributes([GnuAttribute(\"a\")]) extern}))"},
        // Without a parameter list the line end still ends the declaration.
        {"int *p\n__attribute__((b)) int q;",
         "Block(Var(p Type(int 0 \"*\")) Var(q int {|Attributes([GnuAttribute(\"b\")])}))"},
    });
    test::runErrors({
        {"extern int x __attribute__((weak);", "1: unexpected EOF"},
        // A name byte right after the group: no group, so no declaration either.
        {"int x __attribute__((weak))y;", "1: invalid definition"},
        // An assembler label cut off by the end of the text, or with a name byte right after it.
        {"void f() __asm(\"g\";", "1: unexpected EOF"},
        {"int x __asm(\"y\")z;", "1: invalid definition"},
    });
}

} // namespace
} // namespace vx
