// WITH, cutting out subqueries, column aliases, result types, LIMIT and OFFSET, NULLS, and the
// conversion of values to integers.
#include <gtest/gtest.h>

#include <cmath>

#include "sql/SQLSupport.h"

namespace vx::test {
namespace {

TEST(SQLNestedTest, WithRunsItsEntriesOnceAndDeliversOnlyTheMainRows) {
    EngineFixture f;
    f.engine->executeScript("WITH a AS (SELECT 1 AS x), b (p, q) AS (SELECT 2, 3) SELECT 5 AS y");
    ASSERT_EQ(f.delegate.rows.size(), 1u);
    EXPECT_TRUE(f.delegate.rows[0][0] == cvar(int64_t(5)));
    EXPECT_TRUE(f.engine->plannedCtes.empty());
}

TEST(SQLNestedTest, WithEntriesAreInScopeOnlyInsideTheirWith) {
    EngineFixture f;
    // The main statement reads every entry of its WITH; inner entries are gone by then, and nothing
    // stays in force after the statement, whether it ran or failed.
    struct Probe : CSQLDelegate {
        SQL* engine = nullptr;
        std::vector<size_t> sizes;
        void row(CVector<cvar>&) override { sizes.push_back(engine->plannedCtes.size()); }
        void mappedRow(CHashMap<cstr, cvar>&) override {}
    } probe;
    probe.engine = f.engine.get();
    f.engine->delegate = &probe;
    f.engine->executeScript(
        "with a as (select 1 as x), b as (with c as (select 2) select 3 as y) select x, y "
        "from a, b");
    EXPECT_EQ(probe.sizes, (std::vector<size_t>{0}));
    EXPECT_EQ(f.rowsOrFailure("with a as (select 1), b as (with c as (select 2) select 3) select * from c"),
              "failed: SQL error: unknown table: c");
    EXPECT_EQ(errorOf([&] { f.engine->executeScript("with a as (select 1), b as (select 1 / 0) select 4"); }),
              "SQL error: division by zero");
    EXPECT_TRUE(f.engine->plannedCtes.empty());
}

TEST(SQLNestedTest, WithEntriesPlannedWithTheirQueryAnswerOnlyInsideTheirWith) {
    EngineFixture f;
    const struct {
        const char* statement;
        const char* rows;
    } cases[] = {
        {"with a as (select 1 as x), b as (with c as (select 2 as z) select z + 1 as y from c) "
         "select x, y from a, b",
         "1|3"},
        {"with a as (select 1 as x), b as (with c as (select 2) select 3) select * from c",
         "failed: SQL error: unknown table: c"},
        {"with a as (select 1 as x) select * from (with a as (select 2 as x) select x from a) d, a", "2|1"},
        {"with a as (select 1 as x), b as (select x + 1 as y from a) select y from b", "2"},
        {"with b as (select x from a), a as (select 1 as x) select * from b",
         "failed: SQL error: unknown table: a"},
        {"with a as (select 5 as x) select (select x from a), (select count(*) from (select 1) d, a)", "5|1"},
        {"with a as (select 1 as x) select x from a where x in (select x from a)", "1"},
    };
    for (const auto& c : cases) {
        const std::string outcome = f.rowsOrFailure(c.statement);
        EXPECT_EQ(outcome, c.rows) << c.statement;
        EXPECT_TRUE(f.engine->plannedCtes.empty());
    }
}

TEST(SQLNestedTest, WithRefusals) {
    EngineFixture f;
    const struct {
        const char* statement;
        const char* error;
    } cases[] = {
        {"with recursive a as (select 1) select 1", "SQL error: recursive CTEs are not supported"},
        {"with a as (select 1), a as (select 2) select 1", "SQL error: duplicate CTE name: a"},
        {"with (select 1) select 1", "SQL error: expected identifier"},
        {"with a as (select 1), select 1", "SQL error: expected as"},
        {"with a (select 1) select 1", "SQL error: expected ')'"},
        {"with a select 1", "SQL error: expected as"},
        {"with a as materialized (select 1) select 1", "SQL error: expected '('"},
        {"with a as (select 1 select 1", "SQL error: unterminated derived table subquery"},
        {"with x as (select 1) union select 2",
         "SQL error: WITH currently supports SELECT, INSERT, UPDATE, and DELETE statements"},
        {"with x as (select 1) (select 2)",
         "SQL error: WITH currently supports SELECT, INSERT, UPDATE, and DELETE statements"},
        {"with c (p) as (select 1, 2) select 1",
         "SQL error: derived table column alias count does not match result"},
        {"with c (p, p) as (select 1, 2) select 1", "SQL error: duplicate derived table column alias: p"},
        {"with c () as (select 1) select 1", "SQL error: expected identifier"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf([&] { f.engine->executeScript(c.statement); }), c.error) << c.statement;
        EXPECT_TRUE(f.engine->plannedCtes.empty());
    }
    // An inner WITH may reuse an outer name.
    EXPECT_NO_THROW(f.engine->executeScript("with a as (with a as (select 1) select 2) select 3"));
}

// The text of the parenthesised group at the parser, which is left past it.
cstr subqueryText(Parser& parser) {
    const auto [first, last] = rk::detail::subqueryRange(parser);
    return rk::detail::joinTokens(parser, first, last);
}

TEST(SQLNestedTest, SubqueryTextAndColumnAliases) {
    EngineFixture f;
    Parser p = f.parserOf("( select f(x), \"Q\" from (t) where s = 'a''b' ) AS d (m, n) rest");
    EXPECT_EQ(subqueryText(p), "select f ( x ) , \"Q\" from ( t ) where s = 'a''b'");
    EXPECT_TRUE(p.acceptKeyword(rk::Keyword::As));
    p.advance();
    EXPECT_EQ(rk::detail::columnAliases(p), (std::vector<cstr>{"m", "n"}));
    EXPECT_EQ(p.current().text, "rest");
    EXPECT_TRUE(rk::detail::columnAliases(p).empty());
    EXPECT_EQ(p.current().text, "rest");
    Parser bare = f.parserOf("select 1");
    EXPECT_EQ(errorOf([&] { subqueryText(bare); }), "SQL error: expected '('");
}

TEST(SQLNestedTest, AliasesCountTheResultColumns) {
    SQL::ResultSet named;
    named.names = {"a", "b"};
    SQL::applyColumnAliases(named, {"x", "y"});
    EXPECT_EQ(named.names, (std::vector<cstr>{"x", "y"}));
    SQL::ResultSet unnamed;
    unnamed.rows.push_back(CVector<cvar>{int64_t(1), int64_t(2), int64_t(3)});
    SQL::applyColumnAliases(unnamed, {"x", "y", "z"});
    EXPECT_EQ(unnamed.names.size(), 3u);
    SQL::ResultSet empty;
    EXPECT_EQ(errorOf([&] { SQL::applyColumnAliases(empty, {"x"}); }),
              "SQL error: derived table column alias count does not match result");
    EXPECT_NO_THROW(SQL::applyColumnAliases(empty, {}));
}

TEST(SQLNestedTest, ResultTypesComeFromTheFirstValueThatIsNotNull) {
    SQL::ResultSet r;
    r.names = {"a", "b", "c", "d"};
    r.types = {"var", "str"};
    cvar target(int64_t(4));
    r.rows.push_back(CVector<cvar>{cvar(), cvar(), cvar()});
    r.rows.push_back(CVector<cvar>{cvar::reference(target), int64_t(1)});
    r.rows.push_back(CVector<cvar>{"x", int64_t(1), cvar(), true});
    SQL::completeTypes(r);
    EXPECT_EQ(r.types, (std::vector<cstr>{"i8", "str", "var", "i1"}));
    const struct {
        cvar value;
        const char* type;
    } cases[] = {{true, "i1"}, {int64_t(1), "i8"}, {1.5, "f8"},
                 {"s", "str"}, {cvar(), "var"},    {cvar({int64_t(1)}), "var"}};
    for (const auto& c : cases)
        EXPECT_EQ(rk::valueTypeName(c.value), c.type) << c.value.toString();
    cvar inner(int64_t(1));
    cvar ref = cvar::reference(inner);
    EXPECT_EQ(rk::valueTypeName(cvar::reference(ref)), "var");
}

TEST(SQLNestedTest, LimitAndOffsetClauses) {
    EngineFixture f;
    const struct {
        const char* text;
        bool hasLimit;
        int64_t limit;
        int64_t offset;
        const char* rest;
    } cases[] = {
        {"", false, 0, 0, ""},
        {"LIMIT 0 OFFSET 0", true, 0, 0, ""},
        {"offset 3 limit 2", true, 2, 3, ""},
        {"limit 2.9", true, 2, 0, ""},
        {"limit '3'", true, 3, 0, ""},
        {"limit true", true, 1, 0, ""},
        {"limit 1 + 1", true, 1, 0, "+"},
        {"offset 4 order", false, 0, 4, "order"},
    };
    for (const auto& c : cases) {
        Parser p = f.parserOf(c.text);
        const SQL::RowLimit limit = rk::detail::limitClause(p);
        EXPECT_EQ(limit.hasLimit, c.hasLimit) << c.text;
        EXPECT_EQ(limit.limit, c.limit) << c.text;
        EXPECT_EQ(limit.offset, c.offset) << c.text;
        EXPECT_EQ(p.current().text, c.rest) << c.text;
    }
    const struct {
        const char* text;
        const char* error;
    } failures[] = {
        {"limit -1", "SQL error: LIMIT cannot be negative"},
        {"offset -5", "SQL error: OFFSET cannot be negative"},
        {"limit 1 limit 2", "SQL error: LIMIT specified more than once"},
        {"offset 1 limit 1 offset 2", "SQL error: OFFSET specified more than once"},
        {"limit null", "SQL error: cannot convert value to integer"},
        {"limit 1e30", "SQL error: number is outside the integer range"},
        {"limit x", "SQL error: expected literal value"},
        {"limit 'x'", "SQL error: cannot convert string to integer: x"},
    };
    for (const auto& c : failures) {
        Parser p = f.parserOf(c.text);
        EXPECT_EQ(errorOf([&] { rk::detail::limitClause(p); }), c.error) << c.text;
    }
    f.engine->executeScript("select 1 limit 0; select 2 offset 1; select 3 limit 5 offset 0");
    ASSERT_EQ(f.delegate.rows.size(), 1u);
    EXPECT_TRUE(f.delegate.rows[0][0] == cvar(int64_t(3)));
}

TEST(SQLNestedTest, NullsClause) {
    EngineFixture f;
    const struct {
        const char* text;
        bool first;
        bool given;
    } cases[] = {{"nulls first", true, true}, {"NULLS LAST", false, true}, {"desc", true, false}};
    for (const auto& c : cases) {
        Parser p = f.parserOf(c.text);
        bool first = true, given = false;
        rk::detail::nullsClause(p, first, given);
        EXPECT_EQ(first, c.first) << c.text;
        EXPECT_EQ(given, c.given) << c.text;
    }
    Parser p = f.parserOf("nulls");
    bool first = false, given = false;
    EXPECT_EQ(errorOf([&] { rk::detail::nullsClause(p, first, given); }), "SQL error: expected last");
}

TEST(SQLNestedTest, ConversionToInteger) {
    cvar target(int64_t(9));
    const struct {
        cvar value;
        int64_t n;
    } cases[] = {
        {true, 1},
        {false, 0},
        {int64_t(-4), -4},
        {2.9, 2},
        {-2.9, -2},
        {" 42", 42},
        {"+7", 7},
        {"TRUE", 1},
        {"False", 0},
        {cvar::reference(target), 9},
        {-9223372036854775808.0, INT64_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rk::toInteger(c.value), c.n) << c.value.toString();
    const struct {
        cvar value;
        const char* error;
    } failures[] = {
        {"42 ", "SQL error: cannot convert string to integer: 42 "},
        {"0x10", "SQL error: cannot convert string to integer: 0x10"},
        {"", "SQL error: cannot convert string to integer: "},
        {"1.5", "SQL error: cannot convert string to integer: 1.5"},
        {"99999999999999999999", "SQL error: cannot convert string to integer: 99999999999999999999"},
        {9223372036854775808.0, "SQL error: number is outside the integer range"},
        {std::nan(""), "SQL error: number is outside the integer range"},
        {cvar(), "SQL error: cannot convert value to integer"},
        {cvar({int64_t(1)}), "SQL error: cannot convert value to integer"},
    };
    for (const auto& c : failures)
        EXPECT_EQ(errorOf([&] { rk::toInteger(c.value); }), c.error) << c.value.toString();
    // A long text is cut in the message.
    const std::string longText(500, '7');
    EXPECT_EQ(errorOf([&] { rk::toInteger(cvar(cstr(longText + "x"))); }),
              "SQL error: cannot convert string to integer: " + longText.substr(0, 200) + "...");
}

} // namespace
} // namespace vx::test
