// If statements in host function bodies through the public parse: the condition forms, init-statements,
// constexpr and consteval, else-parts and their attachment by indentation, chains, and the errors.
#include "kx/DialectTable.h"
#include "kx/FunctionBodyRows.h"
#include "kx/TreeValues.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace vx::test {
namespace {

TEST(IfStatements, ConditionForms) {
    runBodies({
        {" if (a) return 1; ", "If(a Block(Ret(1)))"},
        {" if ( a ) f(); ", "If(a Block(Call(f())))"},
        {" if a > 0 f(); ", "If(a > 0 Block(Call(f())))"},
        {" if (a) ; ", "If(a Block(Pass()))"},
        {" if (a) { f(); g(); } ", "If(a Block(Call(f()) Call(g())))"},
        {" if (a) x: f(); ", "If(a Block(Label(x Call(f()))))"},
        // Init-statements: the none holds the place of the else-part.
        {" if (n = f(); n > 0) g(); ", "If(n = Call(f()) n > 0 Block(Call(g())) none)"},
        {" if (n = f(); n > 0) g(); else h(); ", "If(n = Call(f()) n > 0 Block(Call(g())) Block(Call(h())))"},
        {" if (; x) g(); ", "If(Pass() x Block(Call(g())) none)"},
        {" if (; x) g(); else h(); ", "If(Pass() x Block(Call(g())) Block(Call(h())))"},
        // Words are taken only whole: these are names of the condition or of the next statement.
        {" if constexpr_x f(); ", "If(constexpr_x Block(Call(f())))"},
        {" if (a) f(); elsewhere(); ", "If(a Block(Call(f()))) Call(elsewhere())"},
        // A `!` without `consteval` belongs to the condition.
        {" if ! x f(); ", "If(!x Block(Call(f())))"},
    });
}

TEST(IfStatements, ConstexprAndConsteval) {
    runBodies({
        {" if constexpr (A) a(); ", "IfConstexpr(A Block(Call(a())))"},
        {" if constexpr A a(); ", "IfConstexpr(A Block(Call(a())))"},
        {" if constexpr (n = 1; n) a(); ", "IfConstexpr(n = 1 n Block(Call(a())) none)"},
        {" if constexpr (A) a(); else if (B) b(); else c(); ",
         "IfConstexpr(A Block(Call(a())) If(B Block(Call(b())) Block(Call(c()))))"},
        {" if consteval { } ", "IfConsteval(false Block() none)"},
        {" if !consteval { a(); } ", "IfConsteval(true Block(Call(a())) none)"},
        {" if ! consteval a(); ", "IfConsteval(true Block(Call(a())) none)"},
        {" if consteval { a(); } else { b(); } ", "IfConsteval(false Block(Call(a())) Block(Call(b())))"},
        // No chain after consteval: the else-part is a block holding the if.
        {" if consteval { } else if (x) { } ", "IfConsteval(false Block() Block(If(x Block(StmtBlock()))))"},
    });
}

TEST(IfStatements, ElsePartsInBraces) {
    runBodies({
        {" if (x) a(); else b(); ", "If(x Block(Call(a())) Block(Call(b())))"},
        {" if (x) a(); else if (y) b(); else c(); ",
         "If(x Block(Call(a())) If(y Block(Call(b())) Block(Call(c()))))"},
        {" if (x) a(); else ; ", "If(x Block(Call(a())) Block(Pass()))"},
        {" if (x) {\n a();\n} else {\n b();\n} ", "If(x Block(Call(a())) Block(Call(b())))"},
        // In braces an else is looked for across lines and comments.
        {"\n if (x) a();\n // c1\n /* c2 */\n else b();\n", "If(x Block(Call(a())) Block(Call(b())))"},
        // Without an else the comments stay for the loop.
        {"\n if (x) a();\n // c1\n f();\n", "If(x Block(Call(a()))) LineComment(\" c1\") Call(f())"},
        // `else` and `if` on different lines: an ordinary else-part whose block is on the next line.
        {" if (x) f(); else\n if (y) g(); ", "If(x Block(Call(f())) Block(If(y Block(Call(g())))))"},
        // The else of a one-line then-part binds to the nearest if.
        {" if (a) if (b) f(); else g(); ", "If(a Block(If(b Block(Call(f())) Block(Call(g())))))"},
        {" if (a) while (b) f(); ", "If(a Block(While(b Block(Call(f())))))"},
        {" while (a) if (b) f(); else g(); ", "While(a Block(If(b Block(Call(f())) Block(Call(g())))))"},
    });
}

TEST(IfStatements, BodyForms) {
    runBodies({
        // A `{` on the next line at the head's indentation, and one deeper that opens an indented body.
        {"\n    if (x)\n    {\n        a();\n    }\n", "If(x Block(Call(a())))"},
        {"\n    if (x)\n        {\n            a();\n        }\n        b();\n",
         "If(x Block(StmtBlock(Call(a())) Call(b())))"},
        {"\n    if (x)\n        {\n            a();\n        }\n    else\n        c();\n",
         "If(x Block(Call(a())) Block(Call(c())))"},
        {"\n  if (x)\n    a();\n  else\n    b();\n", "If(x Block(Call(a())) Block(Call(b())))"},
    });
}

TEST(IfStatements, ElsePartsInIndentedBlocks) {
    runIndented({
        {"    if x > 0\n        a()\n    else\n        b()\n", "If(x > 0 Block(Call(a())) Block(Call(b())))"},
        {"    if (x) a()\n    else b()\n", "If(x Block(Call(a())) Block(Call(b())))"},
        {"    if (x) a()\n    else if y\n        b()\n    else\n        c()\n",
         "If(x Block(Call(a())) If(y Block(Call(b())) Block(Call(c()))))"},
        // An else on the line of the then-part attaches, whatever the spaces before it.
        {"    if (x) a(); else b();\n    c()\n", "If(x Block(Call(a())) Block(Call(b()))) Call(c())"},
        {"    if (a) if (b) f(); else g();\n    h()\n",
         "If(a Block(If(b Block(Call(f())) Block(Call(g()))))) Call(h())"},
        // An else less indented than the inner if's block belongs to the outer if, also after a comment.
        {"    if a\n        if (x) f()\n    else\n        g()\n",
         "If(a Block(If(x Block(Call(f())))) Block(Call(g())))"},
        {"    if a\n        if (x) f(); // note\n    else\n        g()\n",
         "If(a Block(If(x Block(Call(f())))) Block(Call(g())))"},
    });
}

TEST(IfStatements, Errors) {
    runErrors({
        {"void g() { if (x", "1: expected: )"},
        {"void g() { if (a; b; c) f(); }", "1: expected: )"},
        {"void g() { if (x) f() }", "1: expected terminator"},
        {"void g() { if (x)", "1: expected one statement"},
        {"void g() { static if (x) f(); }", "1: flags not allowed here"},
        {"if (x) f();", "1: construct not allowed outside of function"},
    });
}

TEST(IfStatements, ConditionAndStatementLines) {
    runStamps({
        // The condition carries the line on which its `)` was read; the if the line of its keyword.
        {"void g() {\n if (a +\n b) f();\n}", {0, 3, 0, 0}, 3, true},
        {"void g() {\n if (a +\n b) f();\n}", {0, 3, 0}, 2, true},
        {"void g() {\n if x\n  f()\n}", {0, 3, 0, 0}, 2, true},
        {"void g() {\n if (a) f();\n else if (b ||\n c) g();\n}", {0, 3, 0, 2, 0}, 4, true},
        // The look for an else gives back the lines it passed.
        {"void g() {\n if (x) a();\n // c\n\n f();\n}", {0, 3, 2}, 5, true},
    });
}

TEST(IfStatements, KeywordTokens) {
    KXParser parser;
    const std::string source = "void g() { if constexpr (a) f(); else if consteval { } else g(); }";
    parser.parse(cstr(source));
    std::string words;
    for (const KXParser::Token& t : parser.tokens())
        if (t.kind() == 8 && t.start() > source.find('{'))
            words += (words.empty() ? "" : " ") + source.substr(t.start(), t.length);
    EXPECT_EQ(words, "if constexpr else if consteval else");
}

// `void g()` whose body holds "if (a) f(); else if (a) f(); ... else f();" with `links` else-ifs, in
// braces or as an indented body.
std::string elseIfChain(size_t links, bool braced) {
    std::string text = braced ? "void g() {\nif (a) f();" : "void g()\n    if (a) f();";
    text.reserve(text.size() + links * 17 + 16);
    for (size_t i = 0; i < links; ++i)
        text += " else if (a) f();";
    return text + (braced ? " else f();\n}\n" : " else f();\n");
}

// A chain far longer than native recursion could follow is read, walked and released in a loop, in
// time that grows with its length.
TEST(IfStatements, LongElseIfChain) {
    constexpr size_t links = 100000;
    for (bool braced : {true, false}) {
        SCOPED_TRACE(braced ? "braced" : "indented");
        const auto start = std::chrono::steady_clock::now();
        KXParser parser;
        cvar tree = parser.parse(cstr(elseIfChain(links, braced)));
        const cvar& body = argsOf(argsOf(tree)[0])[3];
        ASSERT_EQ(argsOf(body).size(), 1u);
        const cvar* node = &argsOf(body)[0];
        size_t ifs = 0;
        while (node->isFunc("If", 3)) {
            ++ifs;
            node = &argsOf(*node)[2];
        }
        EXPECT_EQ(ifs, links + 1);
        EXPECT_TRUE(node->isFunc("Block", 1));
        tree = cvar();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    }
}

} // namespace
} // namespace vx::test
