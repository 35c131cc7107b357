// The host nested-block scope, which reads the one statement of a one-line body or of a head, and the
// one-declaration forms of the function body after an attribute sequence: what differs from the
// function-body loop, the pending prefix at their end, and their declaration path.
#include "kx/DialectTable.h"
#include "kx/FunctionBodyRows.h"
#include "kx/KXParserTestAccess.h"

#include <gtest/gtest.h>

#include <string>

namespace vx {
namespace {

using test::body;
using test::errorOf;
using test::inBody;
using test::Lexer;
using test::parsedTree;
using test::runErrors;
using test::treeText;

// A one-line body is read in the nested block: the words that read a body of their own read it in the
// nested block too, where a braced body stands as one "StmtBlock" statement.
TEST(NestedBlockScopeTest, StatementWordsReadTheirBodiesInTheNestedBlock) {
    const struct {
        const char* statement;
        // In the function body, and as the one-line body of a guard.
        const char* functionBody;
        const char* nestedBlock;
    } rows[] = {
        {"forever { f(); }", "For(Pass() Pass() Pass() Block(Call(f())))",
         "For(Pass() Pass() Pass() Block(StmtBlock(Call(f()))))"},
        {"task { f(); }", "Task(Block(Call(f())))", "Task(Block(StmtBlock(Call(f()))))"},
        {"guard (n) { f(); }", "Guard(n Block(Call(f())))", "Guard(n Block(StmtBlock(Call(f()))))"},
        {"readGuard n f();", "ReadGuard(n Block(Call(f())))", "ReadGuard(n Block(Call(f())))"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(body(std::string(" ") + row.statement + " "), inBody(row.functionBody)) << row.statement;
        EXPECT_EQ(body(std::string(" guard (m) ") + row.statement + " "),
                  inBody("Guard(m Block(" + std::string(row.nestedBlock) + "))"))
            << row.statement;
    }
}

// The rows that the nested block shares with the function body.
TEST(NestedBlockScopeTest, SharedRows) {
    const struct {
        const char* statement;
        const char* tree;
    } rows[] = {
        {"return 1;", "Ret(1)"},
        {"return;", "Ret()"},
        {"throw;", "Throw()"},
        {"break;", "Break()"},
        {"goto out;", "Goto(\"out\")"},
        {"print x;", "Print(x)"},
        {"x := 5;", "VarSet(x auto Long(5))"},
        {"using namespace std;", "UsingNamespace(std)"},
        {"static int x;", "Var(x int {|static})"},
        {"int x = 1;", "VarSet(x int 1)"},
        {"f(1);", "Call(f(1))"},
        {"% 2;", "Ret(2)"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(body(std::string(" guard (m) ") + row.statement + " "),
                  inBody("Guard(m Block(" + std::string(row.tree) + "))"))
            << row.statement;
}

TEST(NestedBlockScopeTest, Refusals) {
    runErrors({
        {"void g() { guard (m) ~x; }", "1: invalid character: ~"},
        {"void g() { guard (m) : }", "1: invalid character: :"},
        {"void g() { guard (m) case 1: f(); }", "1: construct not allowed in this scope"},
        {"void g() { guard (m) concept C = true; }", "1: concept definition not allowed here"},
        {"void g() { guard (m) static if (x) f(); }", "1: flags not allowed here"},
        {"void g() { guard (m) int x : 3; }", "1: invalid character: :"},
        {"void g() { int x : 3; }", "1: a bit-field must be a class member"},
        {"void g() { [[a]] int x : 3; }", "1: a bit-field must be a class member"},
    });
}

// A prefix still pending where the nested block or a one-declaration form ends is refused.
TEST(NestedBlockScopeTest, PendingPrefixAtTheEnd) {
    runErrors({
        {"void g() { guard (m) static }", "1: flags not allowed here"},
        {"void g()\n  guard (m) static", "2: flags not allowed here"},
        {"void g()\n  guard (m) template<class T>", "2: template definition not allowed here"},
        {"void g()\n  guard (m) template<class T", "2: unexpected EOF"},
        {"void g() { [[a]] static }", "1: flags not allowed here"},
        {"void g()\n  [[a]] inline", "2: flags not allowed here"},
    });
}

// The loop form and the one-declaration form entered directly.
TEST(NestedBlockScopeTest, Frame) {
    const struct {
        bool single;
        const char* source;
        const char* tree;
        const char* rest;
    } rows[] = {
        // The loop form passes empty statements; the one-declaration form returns one.
        {false, "; ; x = 1; y = 2;", "Block(x = 1)", "; y = 2;"},
        {true, "; x = 1;", "Block(Pass())", " x = 1;"},
        // A comment is no statement: the loop goes on to the statement after it.
        {false, "/* c */ x;", "Block(Comment(\" c \") x)", ";"},
        {true, "// c\n x;", "Block(LineComment(\" c\") x)", ";"},
        // `}`, an end line and the end of the text end the scope and are left in place.
        {false, "} x;", "Block()", "} x;"},
        {false, "end while\nx;", "Block()", "end while\nx;"},
        {false, "\n\n", "Block()", ""},
        // A `{` not followed by a name is a braced block read by the function body.
        {false, "{ a = 1; b = 2; } c;", "Block(StmtBlock(a = 1 b = 2))", " c;"},
        // A declaration's name before `:` ends the statement there, in both forms.
        {false, "auto x : xs", "Block(Var(x auto))", ": xs"},
        {true, "int x : xs", "Block(Var(x int))", ": xs"},
        // With the width 0 no terminator is read.
        {false, "x = 1) y", "Block(x = 1)", ") y"},
    };
    for (const auto& row : rows) {
        Lexer l(row.source);
        l.p.lineComments = true;
        const cvar::cfunc one =
            row.single ? l.p.scope<KXParser_::HostBlock, true>(0, 0, cstr(), cvar(), cvar(), {})
                       : l.p.scope<KXParser_::HostBlock, false>(0, 0, cstr(), cvar(), cvar(), {});
        EXPECT_EQ(treeText(cvar(one)), row.tree) << row.source;
        EXPECT_EQ(l.rest(), row.rest) << row.source;
        EXPECT_EQ(l.p.scopeDepth, 0u);
    }
    Lexer unterminated("x = 1) y");
    EXPECT_EQ(
        errorOf([&] { unterminated.p.scope<KXParser_::HostBlock, false>(1, 1, cstr(), cvar(), cvar(), {}); }),
        "1: expected terminator");
}

// The statements of a one-line body carry their own lines; a range variable's name carries the line
// of its declaration.
TEST(NestedBlockScopeTest, Stamps) {
    test::runStamps({
        {"void g() {\n  guard (m)  print x;\n}", {0, 3, 0, 1, 0}, 2, true},
        {"void g() {\n  guard (m) /* c */\n    return 1;\n}", {0, 3, 0, 1, 1}, 3, true},
        {"void g() {\n  guard (m) return;\n}", {0, 3, 0, 1, 0}, 0, false},
    });
    Lexer l("\n\nint x : xs");
    l.p.fileId = 7;
    const cvar::cfunc one = l.p.scope<KXParser_::HostBlock, false>(0, 0, cstr(), cvar(), cvar(), {});
    ASSERT_TRUE(one.args[0].isFunc("Var", 2)) << treeText(cvar(one));
    const cvar& name = one.args[0].asFunction().args[0];
    EXPECT_EQ(name.line_, 3u);
    EXPECT_EQ(name.fileId_, 7u);
}

// The nested block leaves the indented-body flag as its caller set it; the one-declaration form of the
// function body sets it from its width. With the flag clear a member access on the next line continues
// the expression.
TEST(NestedBlockScopeTest, IndentedBodyFlag) {
    Lexer nested("a\n  .b;");
    nested.p.lineComments = true;
    nested.p.lineMode = 0;
    const cvar::cfunc continued =
        nested.p.scope<KXParser_::HostBlock, false>(1, 1, cstr(), cvar(), cvar(), {});
    EXPECT_EQ(treeText(cvar(continued)), "Block(Dot(a b))");
    EXPECT_EQ(nested.rest(), "");
    EXPECT_EQ(nested.p.lineMode, 0);

    Lexer single("a\n  .b;");
    single.p.lineComments = true;
    single.p.lineMode = 0;
    const cvar::cfunc stopped =
        single.p.scope<KXParser_::HostFunction, true>(1, 1, cstr(), cvar(), cvar(), {});
    EXPECT_EQ(treeText(cvar(stopped)), "Block(a)");
    EXPECT_EQ(single.rest(), "  .b;");
    EXPECT_EQ(single.p.lineMode, 0);
}

// One statement after an attribute sequence: comments before it stay in the enclosing Block, and
// the attributes apply to the statement.
TEST(NestedBlockScopeTest, AttributedStatements) {
    const struct {
        const char* statements;
        const char* items;
    } rows[] = {
        {" [[a]] ; ", "Attributed(Pass() [Attribute(a none)])"},
        {" [[a]] return 1; ", "Attributed(Ret(1) [Attribute(a none)])"},
        {" [[a]] { f(); } ", "Attributed(StmtBlock(Call(f())) [Attribute(a none)])"},
        {" [[a]] int x; ", "Var(x int {|Attributes([Attribute(a none)])})"},
        {" [[a]] /* c */ return; ", "Comment(\" c \") Attributed(Ret() [Attribute(a none)])"},
        {" [[a]] [[b]] break; ", "Attributed(Break() [Attribute(a none) Attribute(b none)])"},
        {" guard (m) [[a]] return 1; ", "Guard(m Block(Attributed(Ret(1) [Attribute(a none)])))"},
        {" guard (m) [[a]] ; ", "Guard(m Block(Attributed(Pass() [Attribute(a none)])))"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(body(row.statements), inBody(row.items)) << row.statements;
    runErrors({
        {"void g() { [[a]] template<class T> void h(T); }", "1: attributes must follow a template head"},
        {"void g() { [[a]] }", "1: expected an attributed declaration or statement"},
        {"void g() { [[a]] ~x; }", "1: invalid character: ~"},
        {"void g() { [[a]] : }", "1: invalid character: :"},
    });
}

} // namespace
} // namespace vx
