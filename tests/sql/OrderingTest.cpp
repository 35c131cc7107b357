// The ordering rule of SQL values, row limits, and the ORDER BY of set-operation results.
#include <gtest/gtest.h>

#include <algorithm>

#include "sql/SQLSupport.h"

namespace vx::test {
namespace {

TEST(SQLOrderingTest, SortsBefore) {
    cvar nullTarget;
    const cvar nullRef = cvar::reference(nullTarget);
    const struct {
        cvar a, b;
        bool descending, nullsFirst, nullsGiven;
        bool before;
    } cases[] = {
        {cvar(), cvar(), false, false, false, false},
        {cvar(), cvar(), true, true, true, false},
        {cvar(), int64_t(5), false, false, false, false},
        {int64_t(5), cvar(), false, false, false, true},
        {cvar(), int64_t(5), true, false, false, true},
        {cvar(), int64_t(5), false, true, true, true},
        {cvar(), int64_t(5), true, true, true, true},
        {int64_t(5), cvar(), false, false, true, true},
        {int64_t(5), cvar(), true, false, true, true},
        {nullRef, int64_t(5), false, false, false, false},
        {int64_t(5), nullRef, false, false, false, true},
        {1.5, int64_t(2), false, false, false, true},
        {int64_t(2), 1.5, false, false, false, false},
        {int64_t(2), 1.5, true, false, false, true},
        {"a", "b", false, false, false, true},
        {interval(10), interval(20), false, false, false, true},
        {interval(20), interval(10), true, false, false, true},
        {interval(-5), interval(3), false, false, false, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rk::sortsBefore(c.a, c.b, c.descending, c.nullsFirst, c.nullsGiven), c.before)
            << c.a.toString() << " " << c.b.toString() << " " << c.descending << c.nullsFirst << c.nullsGiven;
    // An interval against a string falls under the value model's order of kinds, in one direction only.
    EXPECT_NE(rk::sortsBefore(interval(1), "x", false, false, false),
              rk::sortsBefore("x", interval(1), false, false, false));
    EXPECT_EQ(rk::intervalLength(interval(42)), 42);
    EXPECT_EQ(errorOf([] { rk::intervalLength(int64_t(1)); }), "SQL error: expected interval value");
}

std::vector<CVector<cvar>> numberedRows(int count) {
    std::vector<CVector<cvar>> rows;
    for (int i = 1; i <= count; ++i)
        rows.push_back(CVector<cvar>{int64_t(i)});
    return rows;
}

std::vector<int64_t> firstColumn(const std::vector<CVector<cvar>>& rows) {
    std::vector<int64_t> out;
    for (const auto& r : rows)
        out.push_back(static_cast<long>(r[0]));
    return out;
}

TEST(SQLOrderingTest, ApplyLimit) {
    const struct {
        bool hasLimit;
        int64_t limit, offset;
        std::vector<int64_t> kept;
    } cases[] = {
        {false, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {true, 0, 0, {}},
        {false, 0, 10, {}},
        {false, 0, 20, {}},
        {true, 3, 2, {3, 4, 5}},
        {true, 100, 8, {9, 10}},
        {false, 0, 9, {10}},
    };
    for (const auto& c : cases) {
        auto rows = numberedRows(10);
        SQL::RowLimit limit;
        limit.hasLimit = c.hasLimit;
        limit.limit = c.limit;
        limit.offset = c.offset;
        SQL::applyLimit(rows, limit);
        EXPECT_EQ(firstColumn(rows), c.kept) << c.hasLimit << " " << c.limit << " " << c.offset;
    }
}

TEST(SQLOrderingTest, SetOperationOrderingResolvesColumns) {
    EngineFixture f;
    const std::string three = "SELECT 2 AS a, 'x' AS \"t.a\", null AS \"B\" UNION ALL SELECT 1, 'z', 5 "
                              "UNION ALL SELECT 3, 'y', 4 ";
    const struct {
        const char* tail;
        const char* rows;
    } cases[] = {
        {"ORDER BY 1 DESC", "3|y|4;2|x|null;1|z|5"},
        {"order by 2, 1", "2|x|null;3|y|4;1|z|5"},
        {"order by A asc", "1|z|5;2|x|null;3|y|4"},
        {"order by T.a", "2|x|null;3|y|4;1|z|5"},
        {"order by \"B\"", "3|y|4;1|z|5;2|x|null"},
        {"order by \"B\" nulls first", "2|x|null;3|y|4;1|z|5"},
        {"order by 1 desc nulls last limit 2 offset 1;", "2|x|null;1|z|5"},
        {"LIMIT 1", "2|x|null"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f.rowsOf(three + c.tail), c.rows) << c.tail;

    const std::string two = "SELECT 1 AS a, 2 AS \"t.a\", 3 AS \"B\" UNION SELECT 4, 5, 6 ";
    const std::string dup = "SELECT 1 AS a, 2 AS a UNION SELECT 3, 4 ";
    const struct {
        std::string sql;
        const char* error;
    } failures[] = {
        {two + "order by 0", "SQL error: set operation ORDER BY position is out of range"},
        {two + "order by -1", "SQL error: set operation ORDER BY position is out of range"},
        {two + "order by 4", "SQL error: set operation ORDER BY position is out of range"},
        {dup + "order by a", "SQL error: ambiguous set operation ORDER BY field: a"},
        {two + "order by x", "SQL error: unknown set operation ORDER BY field: x"},
        {two + "order by b", "SQL error: unknown set operation ORDER BY field: b"},
        {two + "limit 1 order by 1", "SQL error: expected end of statement"},
        {two + "order 1", "SQL error: expected by"},
        {two + "order by 1 nulls", "SQL error: expected last"},
        {two + "order by 1 limit 1 limit 2", "SQL error: LIMIT specified more than once"},
    };
    for (const auto& c : failures)
        EXPECT_EQ(errorOf([&] { f.rowsOf(c.sql); }), c.error) << c.sql;
}

TEST(SQLOrderingTest, SetRowsCompareItemByItem) {
    EngineFixture f;
    // Ascending first column with NULL last; ties by the second column descending, NULL first there.
    EXPECT_EQ(f.rowsOf("SELECT 2 AS n, 'b' AS s UNION ALL SELECT null, 'a' UNION ALL SELECT 1, 'c' "
                       "UNION ALL SELECT 2, 'a' UNION ALL SELECT 1, null ORDER BY n, s DESC"),
              "1|null;1|c;2|b;2|a;null|a");
    // Equal rows keep their order and both stay.
    EXPECT_EQ(
        f.rowsOf("SELECT 1 AS n, 'p' AS s UNION ALL SELECT 1, 'p' UNION ALL SELECT 0, 'q' ORDER BY 1, 2"),
        "0|q;1|p;1|p");
}

} // namespace
} // namespace vx::test
