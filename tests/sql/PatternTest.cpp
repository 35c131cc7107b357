// LIKE, ILIKE and SIMILAR TO on long texts and bad escapes: answers come without backtracking
// blow-up, and a pattern the regular-expression engine gives up on fails with an error.
#include <gtest/gtest.h>

#include <string>

#include "SQLSupport.h"

namespace vx::test {
namespace {

std::string manyRuns(int runs) {
    std::string pattern;
    for (int i = 0; i < runs; ++i)
        pattern += "%a";
    return pattern + "%b";
}

TEST(PatternTest, ManyPercentRunsOverLongTextsAnswer) {
    EngineFixture f;
    const std::string text(10000, 'a');
    EXPECT_TRUE(f.eval("'" + text + "' LIKE '" + manyRuns(20) + "'") == cvar(false));
    EXPECT_TRUE(f.eval("'" + text + "b' LIKE '" + manyRuns(20) + "'") == cvar(true));
    EXPECT_TRUE(f.eval("'" + text + "' ILIKE '" + manyRuns(20) + "'") == cvar(false));
    EXPECT_TRUE(f.eval("'" + text + "' NOT LIKE '%" + std::string(30, '_') + "%b'") == cvar(true));
}

TEST(PatternTest, PathologicalSimilarToFailsInsteadOfHanging) {
    EngineFixture f;
    const std::string text(40, 'a');
    const std::string query = "'" + text + "' SIMILAR TO '(a|aa)*(a|aa)*(a|aa)*c'";
    const std::string error = errorOf([&] { f.eval(query); });
    if (error == "<no error>")
        EXPECT_TRUE(f.eval(query) == cvar(false));
    else
        EXPECT_EQ(error.rfind("SQL error: invalid SIMILAR TO pattern: ", 0), 0u) << error;
}

TEST(PatternTest, EscapesAreCheckedAndFoldedWithThePattern) {
    EngineFixture f;
    const struct {
        const char* text;
        const char* result;
    } cases[] = {
        {"'a' LIKE 'a' ESCAPE ''", "SQL error: pattern ESCAPE must be exactly one character"},
        {"'a' LIKE 'a' ESCAPE 'ab'", "SQL error: pattern ESCAPE must be exactly one character"},
        {"'ab' LIKE 'ab!' ESCAPE '!'", "SQL error: LIKE pattern cannot end with escape character"},
        {"'A%' ILIKE 'aX%' ESCAPE 'x'", "true"},
        {"'AB' ILIKE 'aX%' ESCAPE 'x'", "false"},
        {"'A%' ILIKE 'aX%' ESCAPE 'X'", "true"},
        {"'a!b' SIMILAR TO 'a!!b' ESCAPE '!'", "true"},
        {"'a.b' SIMILAR TO 'a!.b' ESCAPE '!'", "true"},
        {"'axb' SIMILAR TO 'a!.b' ESCAPE '!'", "false"},
    };
    for (const auto& c : cases) {
        std::string got = errorOf([&] { f.eval(c.text); });
        if (got == "<no error>") got = std::string(f.eval(c.text).toString());
        EXPECT_EQ(got, c.result) << c.text;
    }
}

} // namespace
} // namespace vx::test
