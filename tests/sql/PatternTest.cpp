// LIKE, ILIKE and SIMILAR TO on long texts and bad escapes: answers come without backtracking
// blow-up, SIMILAR TO keeps its own syntax, and the regexp functions say when their engine gives up.
#include <gtest/gtest.h>

#include <string>

#include "SQLSupport.h"

namespace vx::test {
namespace {

// Each run asks for one more "a" after the one before, and the final "b" has no "%" behind it, so
// the text must end in "b". manyRuns(2) gives "%a%a%b", and zero runs give "%b".
std::string manyRuns(int runs) {
    std::string pattern;
    for (int i = 0; i < runs; ++i)
        pattern += "%a";
    return pattern + "%b";
}

TEST(PatternTest, ManyPercentRunsOverLongTextsAnswer) {
    EngineFixture f;
    // Without a "b" in the text, a match can fail only after the "a" runs have been placed. A
    // matcher that retried every placement of 20 runs over 10000 characters would not finish.
    const std::string text(10000, 'a');
    EXPECT_TRUE(f.eval("'" + text + "' LIKE '" + manyRuns(20) + "'") == cvar(false));
    // With "b" appended, the same pattern has to succeed, so a matcher that merely gives up early
    // and answers false is caught too.
    EXPECT_TRUE(f.eval("'" + text + "b' LIKE '" + manyRuns(20) + "'") == cvar(true));
    EXPECT_TRUE(f.eval("'" + text + "' ILIKE '" + manyRuns(20) + "'") == cvar(false));
    // The 30 "_" fix a minimum length between two "%". The text is long enough but has no "b", so
    // LIKE is false and NOT LIKE is true.
    EXPECT_TRUE(f.eval("'" + text + "' NOT LIKE '%" + std::string(30, '_') + "%b'") == cvar(true));
}

TEST(PatternTest, PathologicalSimilarToAnswersInLinearTime) {
    EngineFixture f;
    // Forty characters are enough: 40 "a" split into pieces of one or two in 165,580,141 ways, and
    // three such groups in a row multiply the choices before the missing "c" is noticed.
    const std::string text(40, 'a');
    const std::string query = "'" + text + "' SIMILAR TO '(a|aa)*(a|aa)*(a|aa)*c'";
    // Checking the error text first makes a thrown failure show its message here. The next line
    // evaluates the query again for its value.
    EXPECT_EQ(errorOf([&] { f.eval(query); }), "<no error>");
    EXPECT_TRUE(f.eval(query) == cvar(false));
    // Building the texts with repeat() keeps the statements short while the subjects reach about
    // 100000 characters. In the last case "d" fits none of a, b or c, so the negated form is true.
    const struct {
        const char* text;
        bool result;
    } cases[] = {
        {"repeat('a', 15) SIMILAR TO '(a|aa)*b'", false},
        {"repeat('a', 100000) SIMILAR TO '(a|aa)*(a|aa)*c'", false},
        {"concat(repeat('a', 100000), 'b') SIMILAR TO '(a|aa)*b'", true},
        {"repeat('ab', 50000) SIMILAR TO '((a|b)*|(ab)*)*'", true},
        {"repeat('ab', 50000) SIMILAR TO '((a|b)*|(ab)*)*c'", false},
        {"repeat('abc', 33333) SIMILAR TO '(%(a|(b|c)*)*)*%c'", true},
        {"concat(repeat('abc', 33333), 'd') NOT SIMILAR TO '((a|b|c)+)*'", true},
    };
    for (const auto& c : cases) {
        // errorOf gives back only the failure text, not the value, so a query that succeeds is
        // evaluated a second time. A failure stays in "got" and mismatches that one case instead
        // of ending the loop.
        std::string got = errorOf([&] { f.eval(c.text); });
        if (got == "<no error>") got = std::string(f.eval(c.text).toString());
        EXPECT_EQ(got, c.result ? "true" : "false") << c.text;
    }
}

// SQL's pattern syntax reaches the regular-expression engine unchanged only where both agree.
TEST(PatternTest, SimilarToTranslatesItsOwnSyntax) {
    EngineFixture f;
    // The expected text is either the value or the whole error message. The cases fix that "]"
    // placed first in a bracket list is a member, that "%" and "_" inside brackets are plain
    // characters, that "^" and "$" outside them are too, and that both wildcards match a line
    // feed.
    const struct {
        const char* text;
        const char* result;
    } cases[] = {
        {"']' SIMILAR TO '[]]'", "true"},
        {"'a' SIMILAR TO '[^]]'", "true"},
        {"']' SIMILAR TO '[^]]'", "false"},
        {"'5' SIMILAR TO '[[:digit:]]+'", "true"},
        {"'x' SIMILAR TO '[[:digit:]]'", "false"},
        {"'%' SIMILAR TO '[%_]'", "true"},
        {"'x' SIMILAR TO '[%_]'", "false"},
        {"'a^b$' SIMILAR TO 'a^b$'", "true"},
        {"'a]' SIMILAR TO 'a]'", "true"},
        {"concat('a', chr(10), 'b') SIMILAR TO 'a%b'", "true"},
        {"concat('a', chr(10), 'b') SIMILAR TO 'a_b'", "true"},
        {"'aaa' SIMILAR TO 'a{2,3}'", "true"},
        {"'aaaa' SIMILAR TO 'a{2,3}'", "false"},
        {"'abab' SIMILAR TO '(ab)+'", "true"},
        {"'a(b' SIMILAR TO 'a!(b' ESCAPE '!'", "true"},
        // The library's description of the fault, without the pattern.
        {"'a' SIMILAR TO '(a'", "SQL error: invalid SIMILAR TO pattern: missing )"},
        {"'a' SIMILAR TO 'a{2,1}'", "SQL error: invalid SIMILAR TO pattern: invalid repetition size"},
        {"'a' SIMILAR TO '[a'", "SQL error: invalid SIMILAR TO pattern: missing ]"},
        {"'a' SIMILAR TO 'a**'", "SQL error: invalid SIMILAR TO pattern: bad repetition operator"},
    };
    for (const auto& c : cases) {
        std::string got = errorOf([&] { f.eval(c.text); });
        if (got == "<no error>") got = std::string(f.eval(c.text).toString());
        EXPECT_EQ(got, c.result) << c.text;
    }
    // One character of UTF-8 text is one "_".
    const std::string e = "\xc3\xa9";
    EXPECT_TRUE(f.eval("'" + e + "' SIMILAR TO '_'") == cvar(true));
    // The character takes two bytes, so matching by bytes would make this true and the check
    // before it false.
    EXPECT_TRUE(f.eval("'" + e + "' SIMILAR TO '__'") == cvar(false));
    // Inside brackets the two bytes must stay one member. Taken singly, the list would consume one
    // byte and the other would stand where "b" is expected.
    EXPECT_TRUE(f.eval("'a" + e + "b' SIMILAR TO 'a[" + e + "x]b'") == cvar(true));
}

// The regexp functions keep their backtracking engine; when it gives up, the message says why.
TEST(PatternTest, RegexpFunctionsReportAComplexityLimit) {
    EngineFixture f;
    // SIMILAR TO answers false for this same text and pattern in the linear-time test above, while
    // here the error is the expected outcome.
    const std::string error =
        errorOf([&] { f.eval("regexp_match(repeat('a', 40), '(a|aa)*(a|aa)*(a|aa)*c')"); });
    EXPECT_EQ(error, "SQL error: regular expression too complex: (a|aa)*(a|aa)*(a|aa)*c");
    // Only the start of the message is compared, as the rest is the fault's description. rfind
    // with position 0 gives 0 only if the text begins with the prefix.
    EXPECT_EQ(errorOf([&] {
                  f.eval("regexp_match('a', '(a')");
              }).rfind("SQL error: invalid regular expression: ", 0),
              0u);
    // Back-references still work.
    EXPECT_TRUE(f.eval("regexp_replace('abbab', '(a)(b)\\2', 'x')") == cvar("xab"));
}

// One query over rows of texts and patterns: each row's pattern replaces the one kept from the row before,
// whatever its shape (one literal with or without "%" around it, or "_" and "%" inside), over ASCII and
// other texts.
TEST(PatternTest, EachRowMatchesItsOwnPattern) {
    EngineFixture f;
    // Column n holds the case's index, so ORDER BY n returns the answers in the order of the table
    // below.
    f.engine->executeScript("CREATE TABLE cases (n int, t text, p text)");
    const struct {
        const char* text;
        const char* pattern;
        bool like;
        bool ilike;
    } cases[] = {
        {"name 199", "%99%", true, true},
        {"name 199", "%99", true, true},
        {"name 199", "99%", false, false},
        {"name 199", "name 199", true, true},
        {"name 199", "%", true, true},
        {"", "%", true, true},
        {"", "", true, true},
        {"x", "", false, false},
        {"é99", "%99%", true, true},
        {"é99", "é%", true, true},
        {"é99", "_99", true, true},
        {"é99", "__99", false, false},
        {"a%b", "a!%%", true, true},
        {"ab", "a!%%", false, false},
        {"Name", "name%", false, true},
        {"NAME 9", "%e 9", false, true},
        {"ab", "%b%", true, true},
        {"a", "%ab%", false, false},
        {"a", "ab%", false, false},
        {"a", "%ab", false, false},
        {"b", "%b", true, true},
        {"xyz", "%y%z", true, true},
    };
    // Built in the form rowsOf returns: "|" between values and ";" between rows, so the first
    // three cases give "true|true;true|true;false|false".
    std::string expected;
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Text and pattern are pasted between single quotes, so a new case must not contain one.
        f.engine->executeScript(cstr("INSERT INTO cases VALUES (" + std::to_string(i) + ", '" +
                                     cases[i].text + "', '" + cases[i].pattern + "')"));
        expected += std::string(i ? ";" : "") + (cases[i].like ? "true" : "false") + "|" +
                    (cases[i].ilike ? "true" : "false");
    }
    EXPECT_EQ(f.rowsOf("SELECT t LIKE p ESCAPE '!', t ILIKE p ESCAPE '!' FROM cases ORDER BY n"), expected);
    // A pattern ending with its escape fails on the rows whose match arrives there, also after rows that
    // stopped before it, and on no other row.
    for (int run = 0; run < 2; ++run) {
        // The rows before "a%b" differ from the pattern at its first character and stop there.
        // "a%b" matches the "a" and arrives at the lone "!".
        EXPECT_EQ(errorOf([&] { f.rowsOf("SELECT t LIKE 'a!' ESCAPE '!' FROM cases ORDER BY n"); }),
                  "SQL error: LIKE pattern cannot end with escape character");
        // The first condition drops every text starting with "a", so the second sees only rows
        // that stop before the escape. This depends on the conditions being evaluated from left to
        // right.
        EXPECT_EQ(f.rowsOf("SELECT n FROM cases WHERE t NOT LIKE 'a%' AND t LIKE 'a!' ESCAPE '!'"), "");
    }
}

// The trailing escape fails on the evaluation that arrives at it and only there, whether the pattern and
// escape are written, bound or kept with their statement's plan.
TEST(PatternTest, TrailingEscapeFailsOnlyWhereTheMatcherArrivesAtIt) {
    EngineFixture f;
    f.engine->executeScript(
        "CREATE TABLE w (n int, t text); INSERT INTO w VALUES (1, 'xy'), (2, 'ab'), (3, 'zz')");
    const std::string failure = "SQL error: LIKE pattern cannot end with escape character";
    // Returns only the error text. The rows stay in f.delegate.rows for the caller to check, which
    // is why they are cleared before each run.
    const auto bound = [&](const std::string& sql, CVector<cvar> values) {
        return errorOf([&] {
            f.delegate.rows.clear();
            f.engine->executeBound(cstr(sql), values);
        });
    };
    // Both rounds send identical statements, so the second can meet plans kept from the first and
    // must give the same outcomes.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run ? "kept plans" : "first plans");
        // Only row 2, 'ab', could get past "ab" to the escape, and n <> 2 removes it first. The
        // next check drops that filter and fails.
        EXPECT_EQ(f.rowsOf("SELECT n FROM w WHERE n <> 2 AND t LIKE 'ab!' ESCAPE '!'"), "");
        EXPECT_EQ(errorOf([&] { f.rowsOf("SELECT n FROM w WHERE t LIKE 'ab!' ESCAPE '!'"); }), failure);
        // With no ESCAPE clause the backslash is the escape. The doubled one in the source is a
        // single character in the SQL.
        EXPECT_EQ(f.rowsOf("SELECT n FROM w WHERE n <> 2 AND t NOT LIKE 'ab\\' ORDER BY n"), "1;3");
        // No text contains "q", so the matcher never gets past "q%" to the trailing escape.
        EXPECT_EQ(bound("SELECT n FROM w WHERE t LIKE ? ESCAPE ?", {cvar("q%!"), cvar("!")}), "<no error>");
        EXPECT_TRUE(f.delegate.rows.empty());
        EXPECT_EQ(bound("SELECT n FROM w WHERE t NOT LIKE ? ORDER BY n", {cvar("q%\\")}), "<no error>");
        EXPECT_EQ(rowsText(f.delegate.rows), "1;2;3");
        // Here 'xy' matches the "x", and "%" then carries the matcher to the escape.
        EXPECT_EQ(bound("SELECT n FROM w WHERE t LIKE ? ESCAPE ?", {cvar("x%!"), cvar("!")}), failure);
        // ILIKE folds the escape together with the pattern, so "X" at the end counts as the escape
        // "x". 'zz' gets there through "Z%", whereas the "Q%X" below is never reached past its
        // "Q".
        EXPECT_EQ(bound("SELECT n FROM w WHERE t ILIKE ? ESCAPE ?", {cvar("Z%X"), cvar("x")}), failure);
        EXPECT_EQ(bound("SELECT n FROM w WHERE t ILIKE ? ESCAPE ?", {cvar("Q%X"), cvar("x")}), "<no error>");
    }
}

TEST(PatternTest, EscapesAreCheckedAndFoldedWithThePattern) {
    EngineFixture f;
    // For ILIKE 'aX%' with escape 'x', the folded "X" makes "%" a plain character, so 'A%' matches
    // and 'AB' does not. An empty or two-character escape is refused even though the pattern does
    // not use it.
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
