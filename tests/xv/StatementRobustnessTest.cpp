// Whole modules built from statement fragments give trees or positioned errors; lines and tokens of
// statements.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "XVTrees.h"

namespace vx::test {
namespace {

TEST(StatementRobustnessTest, RandomModulesGiveTreesOrPositionedErrors) {
    const char* fragments[] = {
        "if ",    "else ",    "for ",   "while ", "switch ", "case ",    "default",  "try ",  "catch ",
        "class ", "forever ", "print ", "% ",     "~",       "f(",       ")",        "a",     "b",
        "1",      ", ",       ":= ",    ": ",     "{ ",      "}",        "$0",       "|",     "# c",
        "\n",     "\n  ",     "\n    ", " ",      "=",       "module m", "import x", "break", "`p",
        ".",      "\t",       "\r\n",   "\"s\"",  "(",       "[",        "]"};
    std::mt19937 random(20261218);
    XVParser parser;
    parser.discardComments(false);
    size_t trees = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const size_t length = random() % 16;
        for (size_t i = 0; i < length; ++i)
            text += fragments[random() % std::size(fragments)];
        try {
            const cvar tree = parser.parse(cstr(text));
            EXPECT_TRUE(tree.isFunction() && tree.asFunction().name == "Block") << text;
            ++trees;
        } catch (const CParseError& e) {
            const std::string message = e.message();
            EXPECT_TRUE(message[0] >= '1' && message[0] <= '9') << text << " -> " << message;
        } catch (const CError& e) {
            ADD_FAILURE() << text << " -> " << e.message();
        }
    }
    EXPECT_GT(trees, 0u);
}

TEST(StatementRobustnessTest, StatementsCarryTheirLines) {
    XVParser parser;
    parser.setFileId(3);
    const cvar root = parser.parse(cstr("x := 1\n\nf(a)\n  % a\nclass A\n  n := 1\nif a\n  b\nprint c\n"));
    const cvar::vector_t& statements = root.asFunction().args;
    ASSERT_EQ(statements.size(), 6u);
    const uint32_t lines[] = {1, 3, 5, 7, 9};
    for (size_t i = 0; i < std::size(lines); ++i) {
        EXPECT_EQ(statements[i + 1].line_, lines[i]) << i;
        EXPECT_EQ(statements[i + 1].fileId_, 3) << i;
    }
    const cvar& func = statements[2];
    EXPECT_EQ(func.asFunction().args[0].line_, 3u);
    EXPECT_EQ(func.asFunction().args[2].asFunction().args[0].line_, 4u);
    const cvar& body = statements[3].asFunction().args[1];
    EXPECT_EQ(body.asFunction().args[0].line_, 6u);
}

// Keywords are kind 8, "%" and ":=" kind 1; a comment passed while looking for "else" is recorded
// once, by the statement loop that reads it again.
TEST(StatementRobustnessTest, StatementTokens) {
    const struct {
        const char* source;
        const char* tokens;
    } rows[] = {
        {"print x", "8@0+5 0@6+1"},
        {"% a", "1@0+1 0@2+1"},
        {"x := 1", "0@0+1 1@2+2 9@5+1"},
        {"if a b\n# c\nd", "8@0+2 0@3+1 0@5+1 4@7+3 0@11+1"},
    };
    for (const auto& row : rows) {
        XVParser parser;
        parser.parse(cstr(row.source));
        EXPECT_EQ(tokensOf(parser.tokens()), row.tokens) << row.source;
    }
}

} // namespace
} // namespace vx::test
