// The try statement through the public parse, in host function bodies: the clause forms, the
// layouts in which `catch` is found, stamps, tokens and errors.
#include "kx/DialectTable.h"
#include "kx/FunctionBodyRows.h"
#include "kx/TreeValues.h"

#include <gtest/gtest.h>

#include <string>

namespace vx::test {
namespace {

const std::string caughtError = "Var(__e Type(CError 0 \"&\"))";

TEST(TryStatements, Clauses) {
    runFunctions({
        {"void g() { try { } catch { } }", "Try(Block() [[" + caughtError + " Block()]])"},
        {"void g() { try { f(); } catch (...) { g(); } }", "Try(Block(Call(f())) [[... Block(Call(g()))]])"},
        // Clauses in source order, a declaration as the parameter.
        {"void g() { try { f(); } catch (const E& e) { g(); } catch (...) { h(); } }",
         "Try(Block(Call(f())) [[Var(e Type(E 1 \"&\")) Block(Call(g()))] [... Block(Call(h()))]])"},
        {"void g() { try { } catch ( int ) { } }", "Try(Block() [[Var(int) Block()]])"},
        // One-statement bodies and handlers.
        {"void g() { try f(); catch h(); }",
         "Try(Block(Call(f())) [[" + caughtError + " Block(Call(h()))]])"},
        {"void g() { for (;;) try { } catch { } }",
         "For(Pass() Pass() Pass() Block(Try(Block() [[" + caughtError + " Block()]])))"},
    });
}

// `catch` is looked for past blanks, newlines and comments; when none follows, the position goes
// back to the end of the last body.
TEST(TryStatements, CatchLayouts) {
    runFunctions({
        {"void g() {\n  try {\n  }\n  catch (...) {\n  }\n}", "Try(Block() [[... Block()]])"},
        {"void g() {\n  try { } // note\n  /* more */ catch { }\n}",
         "Try(Block() [[" + caughtError + " Block()]])"},
        // In an indented body, on the line after a braced try.
        {"void g()\n  try {\n    f();\n  }\n  catch {\n    h();\n  }\n  k()\n",
         "Try(Block(Call(f())) [[" + caughtError + " Block(Call(h()))]]) Call(k())"},
        {"void g()\n  try\n    f()\n  catch\n    h()\n",
         "Try(Block(Call(f())) [[" + caughtError + " Block(Call(h()))]])"},
        // A deeper brace on the line after `try` opens an indented body that `catch` ends.
        {"void g()\n  try\n    {\n      f();\n    }\n    g()\n  catch { }\n",
         "Try(Block(StmtBlock(Call(f())) Call(g())) [[" + caughtError + " Block()]])"},
        // The comment after the last clause stays for the scope.
        {"void g() {\n  try { } catch { }\n  // c\n  h();\n}",
         "Try(Block() [[" + caughtError + " Block()]]) LineComment(\" c\") Call(h())"},
    });
}

TEST(TryStatements, Stamps) {
    runStamps({
        {"void g() {\n  try { }\n  catch\n  { }\n}", {0, 3, 0}, 2, true},
        {"void g() {\n  try { }\n  catch (\n  int e) { }\n}", {0, 3, 0}, 2, true},
    });
    // Each catch parameter carries the line on which it was read.
    KXParser parser;
    const cvar tree = parser.parse("void g() {\n  try { }\n  catch (\n  int e) { }\n  catch { }\n}");
    const cvar& clauses = argsOf(argsOf(argsOf(argsOf(tree)[0])[3])[0])[1];
    ASSERT_EQ(clauses.asVector().size(), 2u);
    EXPECT_EQ(clauses.asVector()[0].asVector()[0].deref().line_, 4u);
    EXPECT_EQ(clauses.asVector()[1].asVector()[0].deref().line_, 5u);
}

TEST(TryStatements, KeywordTokens) {
    for (const std::string text :
         {"void g() { try { } catch (...) { } }", "void f() try { } catch (...) { }"}) {
        KXParser parser;
        parser.parse(cstr(text));
        const std::string tokens = tokensOf(parser.tokens());
        for (const std::string word : {"try", "catch", "..."})
            EXPECT_NE(tokens.find("8@" + std::to_string(text.find(word)) + "+" + std::to_string(word.size())),
                      std::string::npos)
                << word << " in " << tokens;
    }
}

TEST(TryStatements, Errors) {
    runErrors({
        {"void g() { try { f(); } }", "1: invalid try/catch stmt"},
        {"void g() { try { } catcher(); }", "1: invalid try/catch stmt"},
        {"void g() { try { } catch_all(); }", "1: invalid try/catch stmt"},
        // The position goes back to the end of the body: the error names its line.
        {"void g()\n  try { f(); }\n\n  h()\n", "2: invalid try/catch stmt"},
        {"void g() { try { } catch (int e }", "1: expected: )"},
        {"void g() { try { } catch (int e) }", "1: expected one statement"},
        {"try { } catch { }", "1: construct not allowed outside of function"},
    });
}

} // namespace
} // namespace vx::test
