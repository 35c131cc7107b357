// Derived tables, WITH bodies and parenthesised set-operation branches are planned with their statement
// and run by its plan: planning reads no rows, every run of a kept plan reads the rows as they are then,
// and results and failures, in their order, are those of the same statement planned afresh.
#include <gtest/gtest.h>

#include "SQLSupport.h"

namespace vx::test {
namespace {

// The v of group k = 1 adds up to 30 and that of k = 2 to 50, and the filters below cut between
// 10, 20 and 50: v > 15 keeps ids 2 and 3, v < 20 keeps id 1 and v > 40 keeps id 3.
const char* const kTable = "CREATE TABLE t (id int PRIMARY KEY, k int, v int); "
                           "INSERT INTO t VALUES (1, 1, 10), (2, 1, 20), (3, 2, 50)";

// Planning is separated from running by calling planStatement directly and comparing the engine's
// counters around it. The one plan is then run before and after a write, and each result is held
// against the same text executed as a statement.
TEST(SQLSubselectRunsTest, PlanningReadsNoRowsAndTheRunDoes) {
    EngineFixture f;
    f.engine->executeScript(kTable);
    // A query added here must read t, or the check that the run scans rows fails, and its result
    // must change when the row (9, 2, 90) is inserted, or the check that the two runs differ
    // fails.
    const char* const queries[] = {
        "SELECT d.k, d.n FROM (SELECT k, count(*) AS n FROM t GROUP BY k) AS d ORDER BY d.k",
        "WITH big AS (SELECT id, v FROM t WHERE v > 15) SELECT id FROM big ORDER BY id",
        "(SELECT id FROM t WHERE v < 20) UNION (SELECT id FROM t WHERE v > 40) ORDER BY 1",
        "SELECT id FROM t WHERE id IN (SELECT m FROM (SELECT max(id) AS m FROM t) AS w)",
        "SELECT * FROM (VALUES (1), (2)) AS v (x), (SELECT count(*) FROM t) AS c",
        // Sums, windows and row values over expressions, stored columns and derived columns.
        "SELECT sum(x), max(x) FROM (SELECT v * 2 AS x FROM t) AS d",
        "SELECT sum(v + 1), count(o.one), sum(d.k) FROM t, (SELECT 1 AS one) AS o, (SELECT k FROM t) AS d",
        "SELECT k, sum(k) OVER (), (k, 1) IN (SELECT k, 1 FROM t) FROM (SELECT k FROM t) AS d ORDER BY k",
    };
    for (const char* query : queries) {
        Parser parser = f.parserOf(query);
        // The counters keep growing over the life of the engine, so each query is measured against
        // the values read just before its planning.
        const uint64_t scanned = f.engine->rowsScanned;
        const uint64_t nested = f.engine->nestedRuns;
        const SQL::QueryPlan plan = f.engine->planStatement(parser);
        // Planning has to consume the whole text; a plan made from a prefix of the query could
        // otherwise pass the checks on the counters.
        EXPECT_TRUE(parser.atEnd()) << query;
        EXPECT_EQ(f.engine->rowsScanned, scanned) << query;
        EXPECT_EQ(f.engine->nestedRuns, nested) << query;
        const std::string first = rowsText(plan.run(SQL::Row()).rows);
        // Without this check, the equal counters after planning would prove little, since a
        // counter that never moved would satisfy them too.
        EXPECT_GT(f.engine->rowsScanned, scanned) << query;
        // The plan gives what the statement gives, and again after a write.
        EXPECT_EQ(first, f.rowsOrFailure(query)) << query;
        // The row falls into group k = 2, passes both v > 15 and v > 40 and becomes the largest
        // id: the count of its group goes from 1 to 2 and max(id) from 3 to 9.
        f.engine->executeScript("INSERT INTO t VALUES (9, 2, 90)");
        // This is the same plan object as before, not planned again.
        const std::string second = rowsText(plan.run(SQL::Row()).rows);
        // A plan that held on to the rows of its first run would give the first text again.
        EXPECT_NE(second, first) << query;
        EXPECT_EQ(second, f.rowsOrFailure(query)) << query;
        // Restores the three starting rows. Without it the next query's insert would meet the
        // primary key 9 a second time.
        f.engine->executeScript("DELETE FROM t WHERE id = 9");
    }
}

// A failing sub-select fails the statement even if its rows are not needed: LIMIT 0 still divides
// by zero, and a WITH body that nothing refers to still overflows, as 10 * 9223372036854775807
// does not fit in 64 bits. In the correlated case id > 5 leaves no outer row at all.
TEST(SQLSubselectRunsTest, ASubselectThatFailsFailsWhenThePlanRuns) {
    EngineFixture f;
    f.engine->executeScript(kTable);
    const struct {
        const char* query;
        const char* error;
    } cases[] = {
        {"SELECT q FROM (SELECT 100 / (v - 10) AS q FROM t) AS d", "SQL error: division by zero"},
        {"SELECT * FROM (SELECT 1 / 0 AS x) AS d LIMIT 0", "SQL error: division by zero"},
        {"WITH w AS (SELECT v * 9223372036854775807 AS x FROM t) SELECT 1",
         "SQL error: integer out of range"},
        {"(SELECT 1) UNION (SELECT (SELECT id FROM t))",
         "SQL error: scalar subquery returned more than one row"},
        // A sub-select of a correlated subquery runs with the statement even when no outer row asks.
        {"SELECT id FROM t WHERE id > 5 AND EXISTS (SELECT 1 FROM (SELECT 1 / 0 AS x) AS d WHERE x = t.id)",
         "SQL error: division by zero"},
    };
    for (const auto& c : cases) {
        Parser parser = f.parserOf(c.query);
        // Planning stands outside errorOf, so an error thrown here would escape and fail the test.
        // The expected error can therefore only come from the run below.
        const SQL::QueryPlan plan = f.engine->planStatement(parser);
        EXPECT_EQ(errorOf([&] { plan.run(SQL::Row()); }), c.error) << c.query;
        // The ordinary way of executing the text must end in the same error, which rowsOrFailure
        // gives with "failed: " in front.
        EXPECT_EQ(f.rowsOrFailure(c.query), "failed: " + std::string(c.error)) << c.query;
    }
}

// Steps run on an engine that keeps plans and on one that plans every statement afresh; every outcome
// must agree.
struct Compared {
    // Each engine has its own tables, so a write must go through both. One sent to a single engine
    // would make later comparisons fail for reasons unrelated to plans.
    EngineFixture kept, reference;
    Compared() { reference.engine->keepPlans = false; }
    // Shows only that both engines agree. A mistake they share passes, which is why several tests
    // below also compare with a written result.
    void step(const std::string& sql) {
        EXPECT_EQ(kept.rowsOrFailure(sql), reference.rowsOrFailure(sql)) << sql;
    }
};

// Four query texts are repeated between an insert, updates and a delete on t. Each outcome is
// compared with the reference, and the counters then show that the kept plans were really used.
TEST(SQLSubselectRunsTest, KeptPlansReadTheRowsOfEachRun) {
    Compared c;
    // Starts as 1|2|30;2|1|50. After the insert, group 2 becomes 2|2|55 and a group 3|1|70
    // appears; the delete of k = 2 later removes the middle group.
    const char* const derived = "SELECT d.k, d.n, d.s FROM (SELECT k, count(*) AS n, sum(v) AS s FROM t "
                                "GROUP BY k) AS d ORDER BY d.k";
    // Reads t twice, inside the WITH body and again in the join, so both reads must see the
    // current rows.
    const char* const with = "WITH big AS (SELECT id, v FROM t WHERE v > 15) SELECT b.id, t.k FROM big AS b "
                             "JOIN t ON t.id = b.id ORDER BY b.id";
    // There is no ORDER BY, so the two engines must also agree on the order of the rows.
    const char* const branches = "SELECT id FROM t WHERE v < 20 UNION ALL (SELECT id FROM t WHERE v > 40)";
    // Follows the v of id 1: 10 gives 10, 0 divides by zero and 4 gives 25. The plan must thus
    // stay usable after a run that failed.
    const char* const failing = "SELECT q FROM (SELECT 100 / v AS q FROM t WHERE id = 1) AS d";
    // All four queries run twice before the first write, so their plans are already kept when the
    // data changes. The failing query runs twice in a row while v is 0, so the error is also
    // repeated. The counts checked after the loop depend on this list: 18 query runs less the
    // first run of each of the 4 texts makes 14.
    const std::vector<std::string> steps = {
        kTable,   derived,
        with,     branches,
        failing,  derived,
        with,     branches,
        failing,  "INSERT INTO t VALUES (4, 2, 5), (5, 3, 70)",
        derived,  with,
        branches, "UPDATE t SET v = 0 WHERE id = 1",
        failing,  failing,
        derived,  "UPDATE t SET v = 4 WHERE id = 1",
        failing,  "DELETE FROM t WHERE k = 2",
        derived,  with,
        branches,
    };
    // Read before the first step. It also serves as the starting value for the reference engine,
    // which was built the same way and has run nothing yet either.
    const uint64_t nested = c.kept.engine->nestedRuns;
    for (const std::string& sql : steps)
        c.step(sql);
    // Every run after the first of each text goes through its kept plan; no planning ran a query.
    EXPECT_EQ(c.kept.engine->preparedRuns, 14u);
    EXPECT_EQ(c.kept.engine->nestedRuns, nested);
    // Nor did the reference's planning of each of its 18 runs of the four queries.
    EXPECT_EQ(c.reference.engine->nestedRuns, nested);
}

// The placeholder sits in a WITH body, in a derived column and in a parenthesised branch, and each
// text runs again with another value. A plan that kept the first value would repeat the first
// result, for example 11 instead of 17 for v + 7.
TEST(SQLSubselectRunsTest, KeptPlansReadTheBoundValuesOfEachRunInsideSubselects) {
    Compared c;
    c.step(kTable);
    const struct {
        const char* query;
        int64_t value;
        // Worked out by hand from the starting rows: v > 15 leaves 20 and 50, so the count is 2.
        // In the UNION the value 4 adds a row to ids 1 to 3, while 2 is a duplicate and
        // disappears.
        const char* rows;
    } runs[] = {
        {"WITH w AS (SELECT id FROM t WHERE v > ?) SELECT count(*) FROM w", 15, "2"},
        {"WITH w AS (SELECT id FROM t WHERE v > ?) SELECT count(*) FROM w", 5, "3"},
        {"WITH w AS (SELECT id FROM t WHERE v > ?) SELECT count(*) FROM w", 45, "1"},
        {"SELECT d.x FROM (SELECT v + ? AS x FROM t WHERE id = 1) AS d", 1, "11"},
        {"SELECT d.x FROM (SELECT v + ? AS x FROM t WHERE id = 1) AS d", 7, "17"},
        {"SELECT id FROM t WHERE v > 5 UNION (SELECT ? + 0) ORDER BY 1", 4, "1;2;3;4"},
        {"SELECT id FROM t WHERE v > 5 UNION (SELECT ? + 0) ORDER BY 1", 2, "1;2;3"},
    };
    for (const auto& run : runs) {
        const CVector<cvar> params{cvar(run.value)};
        const auto bound = [&](EngineFixture& f) {
            // The delegate gathers rows over several executions, so the rows of the previous run
            // have to go first.
            f.delegate.rows.clear();
            f.engine->executeBound(cstr(run.query), params);
            return rowsText(f.delegate.rows);
        };
        EXPECT_EQ(bound(c.kept), run.rows) << run.query << " " << run.value;
        EXPECT_EQ(bound(c.reference), run.rows) << run.query << " " << run.value;
    }
    // Seven runs of three distinct texts: the first run of each makes the plan and the other four
    // use it.
    EXPECT_EQ(c.kept.engine->preparedRuns, 4u);
}

// The steps build on each other. The first deletes id 2, the second raises the v of id 1 from 10
// to 11, and in the third min(id) is 1, so only id 3 lies above it. The last reads back the two
// remaining rows, which shows that the writes took effect.
TEST(SQLSubselectRunsTest, WithBeforeAWriteRunsItsBodiesFirst) {
    Compared c;
    c.step(kTable);
    const struct {
        const char* statement;
        const char* rows;
    } steps[] = {
        {"WITH a AS (SELECT 2 AS x) DELETE FROM t WHERE id IN (SELECT x FROM a)", ""},
        {"WITH a AS (SELECT 1 AS x) UPDATE t SET v = v + 1 WHERE id IN (SELECT x FROM a) RETURNING id, v",
         "1|11"},
        {"WITH a AS (SELECT min(id) AS x FROM t) SELECT id, v FROM t WHERE id > (SELECT x FROM a)", "3|50"},
        {"SELECT id, v FROM t ORDER BY id", "1|11;3|50"},
    };
    for (const auto& step : steps) {
        // The result is stored because each engine may run the step only once: running the UPDATE
        // again would raise v to 12 and spoil both checks.
        const std::string kept = c.kept.rowsOrFailure(step.statement);
        EXPECT_EQ(kept, c.reference.rowsOrFailure(step.statement)) << step.statement;
        EXPECT_EQ(kept, step.rows) << step.statement;
    }
}

// When a statement has two faults, the one met first in planning order is reported. With 1 / 0 in
// the first derived table and an unknown column in the second the division fails; with the two
// swapped the column does. Likewise a second WITH body named a is a duplicate name error, unless
// the first body already divides by zero.
TEST(SQLSubselectRunsTest, FailuresComeInTheOrderOfRunningSubselectsAsTheyArePlanned) {
    Compared c;
    c.step(kTable);
    // `ahead`: the statement's planning ran no sub-select. Planning that fails runs the sub-selects planned
    // before the failure, from their plans; a type that the rows of a sub-select give is settled by the
    // step of the run that reads them.
    const struct {
        // In many of the sums the filter x > 1.9 removes the 1.5 and leaves only the integer 2.
        // The sum is still 2.0, because the column's type comes from all the rows of the
        // sub-select and not from those that pass the filter. MAX hands back the stored value, so
        // the same column gives 2.
        const char* query;
        // The rows as text or the failure, as rowsOrFailure gives them. Some traced values: the
        // window sum over 1.5 and 2 is 3.5 on both rows, so summing it gives 7.0; t.v + 0.5 over
        // 10, 20 and 50 gives 81.5; and the lateral 1.5 repeated for three rows of t gives 4.5.
        const char* outcome;
        // Compared with whether nestedRuns stood still. Every row expects true, including the
        // statements that fail while being planned.
        bool ahead;
    } cases[] = {
        {"SELECT nothing FROM (SELECT 1 / 0) AS d", "failed: SQL error: division by zero", true},
        {"SELECT x FROM (SELECT 1 AS x) AS d WHERE nothing = 1", "failed: SQL error: unknown column: nothing",
         true},
        {"SELECT * FROM (SELECT 1 / 0 AS x) AS d, (SELECT nothing) AS e",
         "failed: SQL error: division by zero", true},
        {"SELECT * FROM (SELECT nothing) AS e, (SELECT 1 / 0 AS x) AS d",
         "failed: SQL error: unknown column: nothing", true},
        {"SELECT * FROM (SELECT 1 / 0 AS x) AS d", "failed: SQL error: division by zero", true},
        // A syntax error anywhere comes before anything runs.
        {"SELECT * FROM (SELECT 1 / 0 AS x) AS d extra", "failed: SQL error: expected end of statement",
         true},
        {"SELECT * FROM (SELECT 1 / 0 AS x extra) AS d", "failed: SQL error: expected end of statement",
         true},
        {"SELECT * FROM (SELECT 1 AS x) AS d WHERE x / 0 = 1 extra",
         "failed: SQL error: expected end of statement", true},
        {"(SELECT 1 / 0) UNION (SELECT nothing)", "failed: SQL error: division by zero", true},
        {"(SELECT nothing) UNION (SELECT 1 / 0)", "failed: SQL error: unknown column: nothing", true},
        {"(SELECT 1 / 0) UNION (SELECT 2)", "failed: SQL error: division by zero", true},
        {"WITH a AS (SELECT 1 / 0) SELECT nothing FROM a", "failed: SQL error: division by zero", true},
        {"WITH a AS (SELECT 1 / 0) SELECT * FROM a", "failed: SQL error: division by zero", true},
        {"WITH a AS (SELECT 1 AS x), a AS (SELECT 1 / 0) SELECT 1",
         "failed: SQL error: duplicate CTE name: a", true},
        {"WITH a AS (SELECT 1 / 0), a AS (SELECT 1) SELECT 1", "failed: SQL error: division by zero", true},
        {"SELECT * FROM (WITH a AS (SELECT 1) DELETE FROM t) AS d",
         "failed: SQL error: only queries are allowed here", true},
        {"WITH a AS (SELECT 1 / 0 AS x) DELETE FROM t WHERE id IN (SELECT x FROM a)",
         "failed: SQL error: division by zero", true},
        // Aggregate checks and sums over a type that a sub-select's own rows give take it from them when
        // the statement runs, the checks in their place among the sub-selects' runs.
        {"SELECT sum(s) FROM (SELECT 'a' AS s) AS d",
         "failed: SQL error: SUM/AVG require a numeric column: s", true},
        {"SELECT sum(s) FROM (SELECT 'a' AS s) AS d, (SELECT 1 / 0) AS e",
         "failed: SQL error: division by zero", true},
        {"SELECT * FROM (SELECT sum(s) FROM (SELECT 'a' AS s) AS d) AS e, (SELECT 1 / 0) AS f",
         "failed: SQL error: SUM/AVG require a numeric column: s", true},
        {"WITH w AS (SELECT true AS b) SELECT max(b) FROM w",
         "failed: SQL error: MIN/MAX require an orderable column: b", true},
        {"SELECT sum(x) FROM (SELECT 1.5 AS x UNION ALL SELECT 2) AS d", "3.5", true},
        {"SELECT sum(x) FROM (SELECT 1.5 AS x UNION ALL SELECT 2) AS d WHERE x > 1.9", "2.0", true},
        {"SELECT sum(x) FROM (SELECT 1 AS x UNION ALL SELECT 2) AS d WHERE x > 1", "2", true},
        {"SELECT k, sum(x), avg(x) FROM (SELECT k, v * 2 AS x FROM t) AS d GROUP BY k ORDER BY k",
         "1|60|30.0;2|100|100.0", true},
        {"SELECT (SELECT sum(d.x) FROM t WHERE t.id = 1) FROM (SELECT 2.0 AS x UNION ALL SELECT 3) AS d",
         "2.0;3.0", true},
        {"SELECT sum(x) OVER () FROM (SELECT 2 AS x) AS d", "2", true},
        {"SELECT sum(x) OVER () FROM (SELECT k, sum(v) / 2.0 AS x FROM t GROUP BY k) AS d ORDER BY 1",
         "40.0;40.0", true},
        {"SELECT sum(x) OVER () FROM (SELECT 1.5 AS x UNION ALL SELECT 2) AS d WHERE x > 1.9", "2.0", true},
        {"SELECT x, sum(x) OVER () FROM (SELECT 1.5 AS x UNION ALL SELECT 2) AS d WHERE x > 1.9 GROUP BY x",
         "2|2.0", true},
        {"SELECT (x, k) IN (SELECT 1.0, 1) FROM (SELECT 1 AS x, 1 AS k) AS d", "true", true},
        {"SELECT (x, k) IN (SELECT s, 1 FROM (SELECT '7' AS s) AS e) FROM (SELECT 7 AS x, 1 AS k) AS d",
         "true", true},
        {"SELECT (x, k) IN (SELECT s, 1 FROM (SELECT '7x' AS s) AS e) FROM (SELECT 7 AS x, 1 AS k) AS d",
         "failed: SQL error: cannot convert string to integer: 7x", true},
        {"SELECT (x, k) = (SELECT '7', 1) FROM (SELECT 7 AS x, 1 AS k) AS d", "true", true},
        // Through a second derived table or WITH body, the type of the first one's rows.
        {"SELECT sum(x) FROM (SELECT x FROM (SELECT 1.5 AS x UNION ALL SELECT 2) AS a WHERE x > 1.9) AS b",
         "2.0", true},
        {"WITH a AS (SELECT 1.5 AS x UNION ALL SELECT 2), b AS (SELECT x FROM a WHERE x > 1.9) "
         "SELECT sum(x), max(x) FROM b",
         "2.0|2", true},
        {"SELECT sum(x) FROM (SELECT max(x) AS x FROM (SELECT 1.5 AS x UNION ALL SELECT 2) AS a "
         "WHERE x > 1.9) AS b",
         "2.0", true},
        {"SELECT sum(x) FROM (SELECT x FROM (SELECT 1.5 AS x) AS a UNION ALL SELECT 2) AS b WHERE x > 1.9",
         "2.0", true},
        {"WITH b AS ((SELECT 1.5 AS x) UNION ALL (SELECT 2)) SELECT sum(x) FROM b WHERE x > 1.9", "2.0",
         true},
        {"SELECT sum(x) OVER () FROM (SELECT x FROM (SELECT 1.5 AS x UNION ALL SELECT 2) AS a) AS b "
         "WHERE x > 1.9",
         "2.0", true},
        {"SELECT (x, k) = (SELECT '7', 1) FROM (SELECT * FROM (SELECT 7 AS x, 1 AS k) AS a) AS d", "true",
         true},
        // Types that a sum or a window makes from rows are made when the statement runs, in their place
        // among the sub-selects' runs.
        {"SELECT sum(s) FROM (SELECT sum(x) AS s FROM (SELECT 1.5 AS x UNION ALL SELECT 2) AS a "
         "WHERE x > 1.9) AS b",
         "2.0", true},
        {"SELECT sum(x) FROM (SELECT max(x) OVER () AS x FROM (SELECT 2 AS x) AS a) AS b", "2", true},
        {"SELECT sum(s) FROM (SELECT sum(x) AS s FROM (SELECT 1 AS x UNION ALL SELECT 2) AS a) AS b", "3",
         true},
        {"SELECT max(s), sum(s) FROM (SELECT k, sum(x) AS s FROM (SELECT 1 AS k, 1.5 AS x UNION ALL "
         "SELECT 2, 2) AS a GROUP BY k) AS b",
         "2.0|3.5", true},
        {"SELECT sum(w) FROM (SELECT sum(x) OVER () AS w FROM (SELECT 1.5 AS x UNION ALL SELECT 2) AS a) AS "
         "b",
         "7.0", true},
        {"SELECT sum(w) FROM (SELECT lag(s) OVER () AS w FROM (SELECT 'a' AS s) AS a) AS b",
         "failed: SQL error: SUM/AVG require a numeric column: w", true},
        {"SELECT sum(w) OVER () FROM (SELECT sum(x) AS w FROM (SELECT 1.5 AS x) AS a) AS b", "1.5", true},
        // A LATERAL source's column has the type its plan's sub-selects give.
        {"SELECT sum(l.y) FROM t, LATERAL (SELECT d.x AS y FROM (SELECT 1.5 AS x) AS d WHERE t.id > 0) AS l",
         "4.5", true},
        {"SELECT sum(l.y) FROM t, LATERAL (SELECT d.s AS y FROM (SELECT 'a' AS s) AS d) AS l",
         "failed: SQL error: SUM/AVG require a numeric column: y", true},
        {"SELECT sum(l.y) FROM t, LATERAL (SELECT t.v + 0.5 AS y) AS l", "81.5", true},
        {"SELECT max(l.y) FROM t, LATERAL (SELECT (SELECT d.x FROM (SELECT 2.5 AS x) AS d) AS y) AS l", "2.5",
         true},
        {"SELECT count(*) FROM (SELECT v FROM t) AS d, (SELECT 1 AS one) AS o", "3", true},
    };
    for (const auto& one : cases) {
        // Runs the text on both engines first, so the measured run below is the second one on the
        // kept engine.
        c.step(one.query);
        // Read after the step, so the comparison covers just the one run that follows.
        const uint64_t nested = c.kept.engine->nestedRuns;
        EXPECT_EQ(c.kept.rowsOrFailure(one.query), one.outcome) << one.query;
        EXPECT_EQ(c.kept.engine->nestedRuns == nested, one.ahead) << one.query;
    }
    // Two of the cases contain DELETE FROM t and both must fail before removing anything, so the
    // three starting rows are still there.
    EXPECT_EQ(c.kept.rowsOrFailure("SELECT count(*) FROM t"), "3");
}

} // namespace
} // namespace vx::test
