// Grouped and aggregate SELECT: GROUP BY keys, positions and aliases, HAVING, the aggregates with
// DISTINCT and FILTER, grouped ORDER BY, scalar aggregates over no rows, grouped subqueries, and the
// refusals of binding.
#include <gtest/gtest.h>

#include <limits>

#include "SQLSupport.h"

namespace vx::test {
namespace {

// Runs grouped and aggregate SELECT text against small tables and compares the outcome as text:
// rows for accepted queries, the exception message for refused ones. Most cases sit in tables of
// SQL and expected text that one loop walks, while overflow, result metadata and many groups have
// tests of their own. Each test builds its own fixture, so tables added in one test do not reach
// another. The expected strings are worked out by hand from the rows below, so changing one row
// shifts many of them.
struct GroupingFixture : EngineFixture {
    // cvar() is a null cell. For example, s = 'a' is held by rows 1, 3 and 6 with x = 10, null and
    // 40, so that group has count(*) 3 but count(x) 2 and sum(x) 50. Over the whole table x sums
    // to 110, or 100 with DISTINCT because 10 occurs twice, and avg(x) divides by its five
    // non-null values to give 22.0.
    GroupingFixture() {
        // k holds 1 and 1.0, which group together; b is a BOOLEAN column.
        addTable("g", {{"id", "i8"}, {"k", "var"}, {"x", "i8"}, {"f", "f8"}, {"s", "str"}, {"b", "i1"}},
                 {{1, 1, 10, 1.5, "a", 1},
                  {2, 1.0, 20, 2.5, "b", 0},
                  {3, 2, cvar(), cvar(), "a", 1},
                  {4, cvar(), 30, 0.5, cvar(), 0},
                  {5, cvar(), 10, cvar(), "c", 1},
                  {6, 2, 40, 4.0, "a", cvar()}});
        // Stays empty to separate two rules: an aggregate without GROUP BY still gives one row
        // here (count 0, the others null), while GROUP BY x finds no groups and gives no row.
        addTable("e", {{"x", "i8"}, {"s", "str"}}, {});
        // The repeated 'a' multiplies join rows: three rows of g times two of h give a|6. 'z' has
        // no partner in g, so a LEFT JOIN keeps it with a null g.id, which count(g.id) counts as
        // 0.
        addTable("h", {{"id", "i8"}, {"s", "str"}}, {{1, "a"}, {2, "a"}, {3, "z"}});
    }
};

// Row order is part of each comparison, so a query without ORDER BY also pins the order of its
// groups. Sorting puts nulls last ascending and first descending unless NULLS FIRST says
// otherwise. Ordering by max(id) DESC gives a, c, null, b from the maxima 6, 5, 4 and 2.
TEST(GroupingTest, GroupedQueriesGiveTheirRows) {
    GroupingFixture f;
    const struct {
        const char* sql;
        // Columns are joined by '|' and rows by ';', with null spelled out. An empty string means
        // that no row came back, which differs from one row holding 0.
        const char* rows;
    } cases[] = {
        // Groups come in the order of their first row; nulls form one group; 1 and 1.0 are one key.
        {"SELECT k, count(*) FROM g GROUP BY k", "1|2;2|2;null|2"},
        {"SELECT k FROM g GROUP BY k", "1;2;null"},
        {"SELECT s, count(*), count(x), sum(x), min(id), max(f) FROM g GROUP BY s",
         "a|3|2|50|1|4.0;b|1|1|20|2|2.5;null|1|1|30|4|0.5;c|1|1|10|5|null"},
        {"SELECT count(*), count(x), count(DISTINCT x), sum(x), sum(DISTINCT x), min(x), max(x) FROM g",
         "6|5|4|110|100|10|40"},
        {"SELECT sum(f), avg(f), avg(x), min(s), max(s) FROM g", "8.5|2.125|22.0|a|c"},
        {"SELECT count(*) FILTER (WHERE s = 'a'), sum(x) FILTER (WHERE b), count(s) FILTER (WHERE x > 15) "
         "FROM g",
         "3|20|2"},
        {"SELECT count(*) FILTER (WHERE s) FROM g", "0"},
        {"SELECT s, count(*) AS n FROM g GROUP BY s HAVING count(*) > 1", "a|3"},
        {"SELECT s FROM g GROUP BY s HAVING sum(x) > 25 ORDER BY s", "a;null"},
        {"SELECT s, count(*) AS n FROM g GROUP BY s ORDER BY n DESC, s", "a|3;b|1;c|1;null|1"},
        {"SELECT count(*), s FROM g GROUP BY s ORDER BY 2 NULLS FIRST", "1|null;3|a;1|b;1|c"},
        {"SELECT s FROM g GROUP BY s ORDER BY max(id) DESC", "a;c;null;b"},
        {"SELECT s, count(*) FROM g GROUP BY 1 ORDER BY 1 LIMIT 2 OFFSET 1", "b|1;c|1"},
        {"SELECT s AS name, count(*) FROM g GROUP BY name ORDER BY name DESC", "null|1;c|1;b|1;a|3"},
        // The alias wins over the source column of the same name.
        {"SELECT s AS x, count(*) FROM g GROUP BY x ORDER BY 1", "a|3;b|1;c|1;null|1"},
        {"SELECT x + 1, count(*) FROM g GROUP BY x + 1 ORDER BY 1", "11|2;21|1;31|1;41|1;null|1"},
        {"SELECT x * 2, count(*) FROM g GROUP BY x ORDER BY x", "20|2;40|1;60|1;80|1;null|1"},
        {"SELECT sum(x) + count(*), coalesce(max(s), 'none') FROM g WHERE id > 3", "83|c"},
        {"SELECT 'k', count(*) FROM g GROUP BY s HAVING s = 'b'", "k|1"},
        {"SELECT DISTINCT count(*) FROM g GROUP BY k", "2"},
        {"SELECT s, x FROM g GROUP BY s, x HAVING x IS NOT NULL ORDER BY s, x",
         "a|10;a|40;b|20;c|10;null|30"},
        {"SELECT g.s, count(*) FROM g JOIN h ON g.s = h.s GROUP BY g.s", "a|6"},
        {"SELECT h.s, count(g.id) FROM h LEFT JOIN g ON g.s = h.s GROUP BY h.s ORDER BY 1", "a|6;z|0"},
        {"SELECT * FROM h GROUP BY id, s ORDER BY id DESC", "3|z;2|a;1|a"},
        {"SELECT * FROM h GROUP BY 2, 1 ORDER BY 1", "1|a;2|a;3|z"},
        {"SELECT h.*, count(*) FROM h GROUP BY s, id ORDER BY 1 LIMIT 1", "1|a|1"},
        // Aggregates without GROUP BY give one row, also over no rows.
        {"SELECT count(*), max(x), sum(x), avg(x), count(DISTINCT s) FROM e", "0|null|null|null|0"},
        {"SELECT count(*) FROM g WHERE id > 100", "0"},
        {"SELECT count(*) FROM e LIMIT 0", ""},
        {"SELECT count(*) FROM e OFFSET 1", ""},
        {"SELECT count(*), sum(x) AS total FROM g ORDER BY total", "6|110"},
        {"SELECT count(*)", "1"},
        {"SELECT x, count(*) FROM e GROUP BY x", ""},
        {"SELECT count(*) FROM g HAVING count(*) > 10", ""},
        // Grouped and aggregate subqueries.
        {"SELECT id FROM g WHERE x IN (SELECT x FROM g GROUP BY x HAVING count(*) > 1) ORDER BY id", "1;5"},
        {"SELECT id FROM g WHERE x IN (SELECT x FROM g GROUP BY x HAVING count(*) > 0 ORDER BY x LIMIT 1)",
         "1;5"},
        {"SELECT id, (SELECT count(*) FROM g AS o WHERE o.s = g.s) FROM g ORDER BY id",
         "1|3;2|1;3|3;4|0;5|1;6|3"},
        {"SELECT s, (SELECT count(*) FROM h WHERE h.s = g.s) FROM g GROUP BY s ORDER BY s",
         "a|2;b|0;c|0;null|0"},
        {"SELECT id FROM h WHERE EXISTS (SELECT count(*) FROM e) ORDER BY id", "1;2;3"},
        {"SELECT id FROM h WHERE id = (SELECT max(id) FROM g WHERE s = h.s)", ""},
        {"SELECT id FROM h WHERE id < (SELECT count(*) FROM g WHERE g.s = h.s) ORDER BY id", "1;2"},
        {"SELECT s, n FROM (SELECT s, count(*) AS n FROM g GROUP BY s) AS d WHERE n > 1", "a|3"},
        {"WITH c AS (SELECT k, sum(x) AS t FROM g GROUP BY k) SELECT t FROM c ORDER BY t", "30;40;40"},
        {"SELECT (SELECT sum(x) FROM g) + 1", "111"},
    };
    // The cases only read, so one fixture serves them all. EXPECT lets the loop go on after a
    // mismatch, and the streamed SQL tells which case failed.
    for (const auto& c : cases)
        EXPECT_EQ(f.rowsOf(c.sql), c.rows) << c.sql;
}

// Pins the exact message of each refusal. With two selected columns, GROUP BY 0 and 3 are out of
// range while 2 is in range but names an aggregate. After GROUP BY s, HAVING and ORDER BY no
// longer see x or id, so these are reported as unknown columns.
TEST(GroupingTest, BindingRefusals) {
    GroupingFixture f;
    const struct {
        const char* sql;
        // Written without the "SQL error: " prefix, which the loop adds. "<no error>" marks a
        // query that must be accepted: min(b = 1) passes although max(b) on the BOOLEAN column is
        // refused.
        const char* error;
    } cases[] = {
        {"SELECT s, count(*) FROM g", "GROUP BY is required when selecting fields with aggregate"},
        {"SELECT s, count(*) FROM g GROUP BY x", "selected expression must appear in GROUP BY"},
        {"SELECT q.s, count(*) FROM g AS q GROUP BY x", "selected GROUP BY fields must appear in GROUP BY"},
        {"SELECT s FROM g GROUP BY x", "selected expression must appear in GROUP BY"},
        {"SELECT s, count(*) FROM g GROUP BY 2", "GROUP BY position cannot reference aggregate output"},
        {"SELECT s, count(*) FROM g GROUP BY 3", "GROUP BY position is out of range"},
        {"SELECT s, count(*) FROM g GROUP BY 0", "GROUP BY position is out of range"},
        {"SELECT s AS z, id AS z FROM g GROUP BY z", "ambiguous GROUP BY alias: z"},
        {"SELECT s FROM g GROUP BY s ORDER BY 2", "ORDER BY position is out of range"},
        {"SELECT s FROM g GROUP BY s HAVING x > 1", "unknown column: x"},
        {"SELECT s FROM g GROUP BY s ORDER BY id", "unknown column: id"},
        {"SELECT count(*) FROM g ORDER BY 2", "scalar aggregate ORDER BY position is out of range"},
        {"SELECT count(*) FROM g ORDER BY x", "scalar aggregate ORDER BY must reference aggregate output"},
        {"SELECT sum(s) FROM g", "SUM/AVG require a numeric column: s"},
        {"SELECT avg(b) FROM g", "SUM/AVG require a numeric column: b"},
        {"SELECT sum(CAST(s AS TEXT)) AS total FROM g", "SUM/AVG require a numeric column: total"},
        {"SELECT max(CAST(x AS BOOLEAN)) FROM g", "MIN/MAX require an orderable column: max"},
        {"SELECT max(b) FROM g", "MIN/MAX require an orderable column: b"},
        {"SELECT min(b = 1) FROM g", "<no error>"},
        {"SELECT count(DISTINCT *) FROM g", "count(distinct *) is not supported"},
        {"SELECT count(* ORDER BY x) FROM g", "expected ')'"},
        {"SELECT sum(x, f) FROM g", "expected ')'"},
        {"SELECT sum(sum(x)) FROM g", "aggregate function calls cannot be nested"},
        {"SELECT id FROM g WHERE count(*) > 1", "aggregate functions are not allowed in WHERE"},
        {"SELECT count(*) FROM g GROUP BY count(*)", "aggregate functions are not allowed in GROUP BY"},
        {"SELECT s FROM g ORDER BY count(*)", "aggregate functions are not allowed here"},
        {"SELECT sum(CASE WHEN id = 4 THEN 'one' ELSE k END) FROM g",
         "cannot convert string to floating point: one"},
        {"SELECT id FROM g WHERE x IN (SELECT x FROM g GROUP BY x LIMIT 2 HAVING count(*) > 1)",
         "HAVING in subquery must precede ORDER BY/LIMIT/OFFSET"},
        {"SELECT id FROM g WHERE x IN (SELECT x FROM g GROUP BY x LIMIT 1 ORDER BY x)",
         "ORDER BY in subquery must precede LIMIT/OFFSET"},
        {"SELECT id FROM g WHERE x IN (SELECT x FROM g GROUP BY x HAVING x > 1 GROUP BY s)",
         "GROUP BY in subquery specified more than once"},
    };
    for (const auto& c : cases) {
        // The rows are discarded, since only the exception text matters. A query that wrongly
        // succeeds yields "<no error>" and so fails against its expected message.
        const std::string error = errorOf([&] { f.rowsOf(c.sql); });
        const std::string wanted =
            std::string(c.error) == "<no error>" ? c.error : "SQL error: " + std::string(c.error);
        EXPECT_EQ(error, wanted) << c.sql;
    }
}

// The full total, maximum + 1 - 5, would fit in 64 bits, yet the query must fail: adding 1 to the
// maximum already overflows in row order. A sum that checked only its final value would break this
// test.
TEST(GroupingTest, IntegerSumOutOfRangeFails) {
    GroupingFixture f;
    f.addTable("big", {{"v", "i8"}}, {{std::numeric_limits<int64_t>::max()}, {1}, {-5}});
    EXPECT_EQ(errorOf([&] { f.rowsOf("SELECT sum(v) FROM big"); }), "SQL error: integer out of range");
    // Leaves out the maximum, so 1 and -5 add up to -4 without overflow.
    EXPECT_EQ(f.rowsOf("SELECT sum(v) FROM big WHERE v < 2"), "-4");
    // The two values left add up to 2^63, which an i8 sum refuses, but avg must still answer with
    // half of it, 2^62.
    const SQL::ResultSet avg = f.nestedRun("SELECT avg(v) FROM big WHERE v > 0");
    // Stops the test before rows[0] is read from an empty result.
    ASSERT_EQ(avg.rows.size(), 1u);
    // Reads the double member directly, so the cell must hold a floating-point value.
    EXPECT_DOUBLE_EQ(avg.rows[0][0].deref().d_, 4611686018427387904.0);
}

// An alias names its column, and an aggregate without one takes its function's name. sum follows
// its argument's type, f8 for f and i8 for x; avg gives f8 even over integers, and min keeps str.
TEST(GroupingTest, ResultColumnsCarryNamesAndTypes) {
    GroupingFixture f;
    const SQL::ResultSet result =
        f.nestedRun("SELECT s, count(*), sum(f) AS total, avg(x), min(s), sum(x) FROM g GROUP BY s");
    // Guards the fixed loop over six entries below, which would otherwise index past a shorter
    // result.
    ASSERT_EQ(result.names.size(), 6u);
    const char* names[] = {"s", "count", "total", "avg", "min", "sum"};
    const char* types[] = {"str", "i8", "f8", "f8", "str", "i8"};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(result.names[i], cstr(names[i])) << i;
        EXPECT_EQ(result.types[i], cstr(types[i])) << i;
    }
}

TEST(GroupingTest, ManyGroupsKeepFirstRowOrder) {
    GroupingFixture f;
    std::vector<CVector<cvar>> rows;
    // Keys 0..999 descending, then again ascending: the groups come in descending order.
    for (int64_t i = 999; i >= 0; --i)
        rows.push_back({i, i % 7});
    // Every key now has two rows, and this one adds 1 to its sum. The query's sum(v) - 1 therefore
    // gives back i % 7 from the first pass.
    for (int64_t i = 0; i < 1000; ++i)
        rows.push_back({i, 1});
    f.addTable("many", {{"key", "i8"}, {"v", "i8"}}, rows);
    const std::string all = f.rowsOf("SELECT key, count(*), sum(v) - 1 FROM many GROUP BY key");
    // Twenty characters cover two whole groups and the start of a third. Key 999 has 999 % 7 = 5,
    // and 998 has 4.
    EXPECT_EQ(all.substr(0, 20), "999|2|5;998|2|4;997|");
    EXPECT_EQ(f.rowsOf("SELECT count(*) FROM (SELECT key FROM many GROUP BY key) AS d"), "1000");
    // The first pass stores the remainders 0 to 6, which add up to 21; the 1 of the second pass is
    // already among them.
    EXPECT_EQ(f.rowsOf("SELECT count(DISTINCT key), sum(DISTINCT v) FROM many"), "1000|21");
}

} // namespace
} // namespace vx::test
