// The ordering rule of SQL values, row limits, and the ORDER BY of set-operation results.
#include <gtest/gtest.h>

#include <algorithm>

#include "sql/SQLSupport.h"

namespace vx::test {
namespace {

TEST(SQLOrderingTest, SortsBefore) {
    cvar nullTarget;
    const cvar nullRef = cvar::reference(nullTarget);
    cvar refToNull = cvar::reference(nullTarget);
    const cvar nullChain = cvar::reference(refToNull);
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
        {nullChain, int64_t(5), false, false, false, false},
        {int64_t(5), nullChain, false, false, false, true},
        {nullChain, nullRef, true, true, true, false},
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

// A set operation over output columns a, "t.a" and "B", then the tail.
std::string overThree(const std::string& tail) {
    return "SELECT 1 AS a, 2 AS \"t.a\", 3 AS \"B\" UNION SELECT 4, 5, 6 " + tail;
}

// The ORDER BY items and the row limit of a whole set operation, read by the statement's parse and
// resolved over the output names of its plan.
struct SetTail {
    std::vector<rk::SetOrderItem> items;
    SQL::RowLimit limit;
};

SetTail setTail(EngineFixture& f, const std::string& statement) {
    Parser parser = f.parserOf(statement);
    const std::shared_ptr<const rk::QueryTree> tree = rk::QueryParser(*f.engine).statement(parser);
    const SQL::QueryPlan plan = f.engine->planner.planQuery(*tree, nullptr);
    return {rk::QueryPlanner::setOrderItems(tree->order, plan.names), tree->limit};
}

TEST(SQLOrderingTest, SetOperationOrderingResolvesColumns) {
    EngineFixture f;
    const struct {
        const char* tail;
        std::vector<uint64_t> columns;
        bool descending;
    } cases[] = {
        {"ORDER BY 1 DESC", {0}, true},
        {"order by 2, 1", {1, 0}, false},
        {"order by A asc", {0}, false},
        {"order by T.a", {1}, false},
        {"order by \"B\" nulls first", {2}, false},
    };
    for (const auto& c : cases) {
        const SetTail o = setTail(f, overThree(c.tail));
        std::vector<uint64_t> columns;
        for (const auto& item : o.items)
            columns.push_back(item.column);
        EXPECT_EQ(columns, c.columns) << c.tail;
        EXPECT_EQ(o.items[0].descending, c.descending) << c.tail;
    }
    const SetTail nulls = setTail(f, overThree("order by 1 desc nulls last limit 2 offset 1;"));
    EXPECT_TRUE(nulls.items[0].nullsGiven);
    EXPECT_FALSE(nulls.items[0].nullsFirst);
    EXPECT_TRUE(nulls.limit.hasLimit);
    EXPECT_EQ(nulls.limit.limit, 2);
    EXPECT_EQ(nulls.limit.offset, 1);
    EXPECT_EQ(f.rowsOf(overThree("order by 1 desc nulls last limit 2 offset 1")), "1|2|3");
    EXPECT_TRUE(setTail(f, overThree("")).items.empty());
    EXPECT_EQ(setTail(f, overThree("LIMIT 1")).limit.limit, 1);
    // Positions count the columns of VALUES, which have no names of their own.
    EXPECT_EQ(setTail(f, "VALUES (1, 2) UNION VALUES (3, 4) order by 2").items[0].column, 1u);

    const std::string dup = "SELECT 1 AS a, 2 AS a UNION SELECT 3, 4 ";
    const struct {
        std::string statement;
        const char* error;
    } failures[] = {
        {overThree("order by 0"), "SQL error: set operation ORDER BY position is out of range"},
        {overThree("order by -1"), "SQL error: set operation ORDER BY position is out of range"},
        {overThree("order by 4"), "SQL error: set operation ORDER BY position is out of range"},
        {dup + "order by a", "SQL error: ambiguous set operation ORDER BY field: a"},
        {overThree("order by x"), "SQL error: unknown set operation ORDER BY field: x"},
        {overThree("order by b"), "SQL error: unknown set operation ORDER BY field: b"},
        {overThree("limit 1 order by 1"), "SQL error: expected end of statement"},
        {overThree("order 1"), "SQL error: expected by"},
        {overThree("order by 1 nulls"), "SQL error: expected last"},
        {overThree("order by 1 limit 1 limit 2"), "SQL error: LIMIT specified more than once"},
    };
    for (const auto& c : failures)
        EXPECT_EQ(errorOf([&] { f.engine->executeScript(cstr(c.statement)); }), c.error) << c.statement;
}

TEST(SQLOrderingTest, SetRowsCompareItemByItem) {
    std::vector<CVector<cvar>> rows = {
        {int64_t(2), "b"}, {cvar(), "a"}, {int64_t(1), "c"}, {int64_t(2), "a"}, {int64_t(1), cvar()},
    };
    std::vector<SQL::SetOrderItem> items(2);
    items[0].column = 0;
    items[1].column = 1;
    items[1].descending = true;
    std::sort(rows.begin(), rows.end(), [&](const CVector<cvar>& a, const CVector<cvar>& b) {
        return rk::compareSetRows(items, a, b);
    });
    // Ascending first column with NULL last; ties by the second column descending, NULL first there.
    const cvar expected({cvar({int64_t(1), cvar()}), cvar({int64_t(1), "c"}), cvar({int64_t(2), "b"}),
                         cvar({int64_t(2), "a"}), cvar({cvar(), "a"})});
    cvar got(cvar::vector_t{});
    for (const auto& r : rows)
        got.push(cvar(r));
    EXPECT_TRUE(got == expected) << got.toString();
    EXPECT_FALSE(rk::compareSetRows(items, rows[0], rows[0]));
    std::vector<SQL::SetOrderItem> far(1);
    far[0].column = 5;
    EXPECT_EQ(errorOf([&] { rk::compareSetRows(far, rows[0], rows[1]); }),
              "SQL error: set operation ORDER BY field is out of range");
}

} // namespace
} // namespace vx::test
