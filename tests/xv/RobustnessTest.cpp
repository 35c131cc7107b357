// Any text gives a tree or a positioned parse error; the formatter keeps what it re-spaces.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "XVTrees.h"

namespace vx::test {
namespace {

// Texts built from the bytes that steer the expression machine, at every nesting.
TEST(RobustnessTest, RandomTextsGiveTreesOrPositionedErrors) {
    const std::string alphabet = "ab_1.0x9e-+*/%=!<>&|^~?:,;()[]{}\"'`$#\\ \n\t@";
    std::mt19937 random(20261217);
    XVParser parser;
    size_t trees = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const size_t length = random() % 24;
        for (size_t i = 0; i < length; ++i)
            text += alphabet[random() % alphabet.size()];
        try {
            parser.parseExpr(cstr(text));
            ++trees;
        } catch (const CParseError& e) {
            const std::string message = e.message();
            EXPECT_TRUE(message == "expected one expression" || (message[0] >= '1' && message[0] <= '9'))
                << text << " -> " << message;
        } catch (const CError& e) {
            ADD_FAILURE() << text << " -> " << e.message();
        }
    }
    EXPECT_GT(trees, 0u);
}

// A second pass of the formatter changes nothing; where spacing does not choose the operator,
// the re-spaced expression reads as the same tree.
TEST(RobustnessTest, FormatRoundTrips) {
    for (const char* text : {"a+b", "a  -  b", "f(x,y)", "[1,2,3]", "a.b(c)", "x = y+z", "(-a)", "{a:1,b:x}",
                             "\"s\"", "f(k=1)", "np(x)"}) {
        const cstr once = XVParser::format(text);
        EXPECT_EQ(XVParser::format(once), once) << text;
        EXPECT_EQ(exprTree(once, true), exprTree(text, true)) << text << " -> " << once;
        EXPECT_EQ(exprTree(text, true).find("error"), std::string::npos) << text;
    }
    // Spacing-sensitive operators change with the spaces the formatter adds.
    const struct {
        const char* text;
        const char* formatted;
        const char* tree;
    } changed[] = {
        {"a?b", "a? b", "error: 1: invalid usage of ternary operator"},
        {"a.b|d", "a.b| d", "BitOr(Field(a b) d)"},
    };
    for (const auto& row : changed) {
        EXPECT_EQ(XVParser::format(row.text), row.formatted);
        EXPECT_EQ(exprTree(row.formatted, true), row.tree) << row.formatted;
    }
}

TEST(RobustnessTest, ArgumentLookahead) {
    const struct {
        const char* source;
        const char* tree;
    } rows[] = {
        {"f(a=1)", "Call(f({a: 1}))"},   {"f(a = 1)", "Call(f(Set(a 1)))"},
        {"f(a==1)", "Call(f(EQ(a 1)))"}, {"f(x+=1)", "Call(f(AddBy(x 1)))"},
        {"f(a, b)", "Call(f(a b))"},     {"f(\"a\"=1, b=2)", "Call(f({a: 1, b: 2}))"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(exprTree(row.source, true), row.tree) << row.source;
}

} // namespace
} // namespace vx::test
