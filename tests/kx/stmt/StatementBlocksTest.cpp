// The bodies of statements in their written forms (braced on the head's line, braced on a later
// line, indented, one statement on the head's line), the braced block that opens an indented body,
// labels and empty statements, and the one statement of a head.
#include "kx/DialectTable.h"
#include "kx/KXParserTestAccess.h"
#include "kx/TreeValues.h"

#include <gtest/gtest.h>

#include <string>

namespace vx {
namespace {

using test::argsOf;
using test::errorOf;
using test::Lexer;
using test::runErrors;
using test::runTrees;
using test::treeText;

// `guard` reads its body with the block of the scope it stands in.
TEST(StatementBlocksTest, BodyForms) {
    runTrees({
        // Braced on the head's line.
        {"void g() { guard (m) { f(); h(); } }",
         "Block(Func(g() void {|} Block(Guard(m Block(Call(f()) Call(h()))))))"},
        // Braced on a later line at the head's indentation: the braced block alone.
        {"void g()\n{\n  guard (m)\n  {\n    f();\n  }\n  h();\n}",
         "Block(Func(g() void {|} Block(Guard(m Block(Call(f()))) Call(h()))))"},
        // Braced on a later line, deeper than the head: the lines after `}` at the brace's column
        // belong to the same body.
        {"void g()\n{\n  guard (m)\n    {\n      f();\n    }\n    h();\n  k();\n}",
         "Block(Func(g() void {|} Block(Guard(m Block(StmtBlock(Call(f())) Call(h()))) Call(k()))))"},
        // Indented.
        {"void g()\n  guard m\n    f()\n    h()\n  k()\n",
         "Block(Func(g() void {|} Block(Guard(m Block(Call(f()) Call(h()))) Call(k()))))"},
        // One statement on the head's line; what follows it on the line is the next statement.
        {"void g() { guard (m) f(); h(); }",
         "Block(Func(g() void {|} Block(Guard(m Block(Call(f()))) Call(h()))))"},
        {"void g() { guard (m) ; }", "Block(Func(g() void {|} Block(Guard(m Block(Pass())))))"},
        // Nested braced blocks stand as statements.
        {"void g() { { { f(); } h(); } {} }",
         "Block(Func(g() void {|} Block(StmtBlock(StmtBlock(Call(f())) Call(h())) StmtBlock())))"},
    });
    runErrors({
        {"void g() { guard (m) f() }", "1: expected terminator"},
        {"void g() { guard (m)", "1: expected one statement"},
    });
}

// A `{` on a line deeper than the head: what after its `}` continues the body.
TEST(StatementBlocksTest, BracedBlockContinuation) {
    const struct {
        const char* source;
        const char* tree;
        const char* rest;
    } rows[] = {
        {"\n    {\n      f();\n    }\n    h();\n    k();\n",
         "Block(StmtBlock(Call(f())) Call(h()) Call(k()))", ""},
        // A word that continues an enclosing if, try or switch ends the body at the `}`.
        {"\n    {\n    }\n    else x;\n", "Block()", "\n    else x;\n"},
        {"\n    {\n    }\n    catch x;\n", "Block()", "\n    catch x;\n"},
        {"\n    {\n    }\n    case x;\n", "Block()", "\n    case x;\n"},
        {"\n    {\n    }\n    default x;\n", "Block()", "\n    default x;\n"},
        // Only a whole word counts.
        {"\n    {\n    }\n    elsewhere();\n", "Block(StmtBlock() Call(elsewhere()))", ""},
        // Text after the `}` on its line never starts a continuation.
        {"\n    { f(); } h();\n    k();\n", "Block(Call(f()))", " h();\n    k();\n"},
        // A line less indented than the `{` gives an empty continuation.
        {"\n    {\n    }\n  k();\n", "Block()", "  k();\n"},
        {"\n    {\n    }", "Block()", ""},
        // A `{` at the head's indentation, or on the head's line, is a plain braced block.
        {"\n{\n}\nk();\n", "Block()", "\nk();\n"},
        {" { } k();", "Block()", " k();"},
    };
    for (const auto& row : rows) {
        Lexer l(row.source);
        l.p.lineComments = true;
        const cvar::cfunc body = l.p.bracedBlock<KXParser_::HostFunction>(0);
        EXPECT_EQ(treeText(cvar(body)), row.tree) << row.source;
        EXPECT_EQ(l.rest(), row.rest) << row.source;
    }
}

// Labels and empty statements in a one-line body: a label takes the statement after it.
TEST(StatementBlocksTest, LabelsAndEmptyStatements) {
    runTrees({
        {"void g() { guard (m) done: ; }",
         "Block(Func(g() void {|} Block(Guard(m Block(Label(done Pass()))))))"},
        {"void g() { guard (m) a: b: f(); }",
         "Block(Func(g() void {|} Block(Guard(m Block(Label(a Label(b Call(f()))))))))"},
        {"void g() { guard (m) a: { f(); } }",
         "Block(Func(g() void {|} Block(Guard(m Block(Label(a StmtBlock(Call(f()))))))))"},
    });
    const struct {
        const char* source;
        const char* tree;
    } rows[] = {
        {"case 1: case 2: f();", "Block(Case(1 Case(2 Call(f()))))"},
        {"default: ;", "Block(Default(Pass()))"},
        {"case 1: a: ;", "Block(Case(1 Label(a Pass())))"},
    };
    for (const auto& row : rows) {
        Lexer l(row.source);
        l.p.lineComments = true;
        l.p.switchDepth = 1;
        EXPECT_EQ(treeText(cvar(l.p.block<KXParser_::HostFunction>(0))), row.tree) << row.source;
        EXPECT_EQ(l.rest(), "") << row.source;
    }
}

// A chain of labels is read without one native call per label.
TEST(StatementBlocksTest, LongLabelChain) {
    constexpr size_t labels = 100000;
    std::string source = "void g() { guard (m) ";
    for (size_t i = 0; i < labels; ++i)
        source += "l" + std::to_string(i) + ": ";
    source += "f(); }";
    KXParser parser;
    const cvar tree = parser.parse(cstr(source));
    const cvar* node = &argsOf(argsOf(argsOf(argsOf(tree)[0])[3])[0])[1];
    ASSERT_TRUE(node->isFunc("Block", 1));
    node = &argsOf(*node)[0];
    for (size_t i = 0; i < labels; ++i) {
        ASSERT_TRUE(node->isFunc("Label", 2)) << i;
        ASSERT_EQ(argsOf(*node)[0].asText(), "l" + std::to_string(i));
        node = &argsOf(*node)[1];
    }
    EXPECT_TRUE(node->isFunc("Call", 1));
}

// Comments before the one statement of a body are kept in the body before it; a head drops them.
TEST(StatementBlocksTest, CommentsBeforeTheOneStatement) {
    runTrees({
        {"void g() { guard (m) /* c */ f(); }",
         "Block(Func(g() void {|} Block(Guard(m Block(Comment(\" c \") Call(f()))))))"},
        {"void g() { guard (m) /* c */ ; }",
         "Block(Func(g() void {|} Block(Guard(m Block(Comment(\" c \") Pass())))))"},
        {"void g() {\n  guard (m) /* a */\n  // b\n  f();\n  h();\n}",
         "Block(Func(g() void {|} Block(Guard(m Block(Comment(\" a \") LineComment(\" b\") Call(f()))) "
         "Call(h()))))"},
        // A line-number comment is a line marker, not a comment of the body.
        {"void g() {\n  guard (m) /* a */\n  // 7\n  f();\n}",
         "Block(Func(g() void {|} Block(Guard(m Block(Comment(\" a \") Call(f()))))))"},
        // A line comment behind the head is dropped: the body is the statement on the next line.
        {"void g() {\n  guard (m) // note\n  f();\n  h();\n}",
         "Block(Func(g() void {|} Block(Guard(m Block(Call(f()))) Call(h()))))"},
        {"void g() { guard (m) a: /* c */ f(); }",
         "Block(Func(g() void {|} Block(Guard(m Block(Comment(\" c \") Label(a Call(f())))))))"},
    });
    Lexer head("/* c */ x < 3) f();");
    head.p.lineComments = true;
    EXPECT_EQ(treeText(head.p.stmt<KXParser_::HostFunction>()), "x < 3");
    EXPECT_EQ(head.rest(), ") f();");
    for (const char* source : {"/* c */", "/* c */ ", "// c\n"}) {
        Lexer l(source);
        EXPECT_EQ(errorOf([&] { l.p.stmt<KXParser_::HostFunction>(); }).substr(2), " expected one statement")
            << source;
    }
}

// The one statement of a head is read in the nested block and leaves what closes it.
TEST(StatementBlocksTest, HeadStatement) {
    const struct {
        const char* source;
        const char* tree;
        const char* rest;
    } rows[] = {
        {"i < n; ++i)", "i < n", "; ++i)"},
        {"; ; x)", "x", ")"},
        {"int i = 0; i < n;", "VarSet(i int 0)", "; i < n;"},
        // A range-for head: the variable ends before the `:`.
        {"int x : xs)", "Var(x int)", ": xs)"},
        {"static int x : xs)", "Var(x int {|static})", ": xs)"},
        {"const auto& x : xs)", "Var(x Type(auto 1 \"&\"))", ": xs)"},
        {"template<class T> T x : xs)", "Var(x T {|} [TemplateType(T)])", ": xs)"},
        // A name alone before the `:` is a label, which takes the `:`.
        {"x : xs)", "Label(x)", " xs)"},
        {"{ f(); })", "StmtBlock(Call(f()))", ")"},
    };
    for (const auto& row : rows) {
        Lexer l(row.source);
        l.p.lineComments = true;
        EXPECT_EQ(treeText(l.p.stmt<KXParser_::HostFunction>()), row.tree) << row.source;
        EXPECT_EQ(l.rest(), row.rest) << row.source;
    }
    Lexer end("");
    EXPECT_EQ(errorOf([&] { end.p.stmt<KXParser_::HostFunction>(); }), "1: expected one statement");
}

} // namespace
} // namespace vx
