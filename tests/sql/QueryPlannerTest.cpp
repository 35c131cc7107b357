// The planner's own state (named windows in force, the WITH names and pending sub-selects of a plan
// made with nothing run) lasts only while a statement is planned: whatever the statement gives, rows
// or a failure in its planning or its run, the next one starts from a clean planner.
#include <gtest/gtest.h>

#include "SQLSupport.h"

namespace vx::test {
namespace {

TEST(SQLQueryPlannerTest, PlanningStateLastsOnlyWhileAStatementIsPlanned) {
    const struct {
        const char* statement;
        const char* outcome;
    } cases[] = {
        {"SELECT id, sum(v) OVER w FROM t WINDOW w AS (ORDER BY id) ORDER BY id", "1|10;2|30;3|80"},
        {"SELECT sum(v) OVER w FROM t WINDOW w AS (PARTITION BY nosuch)",
         "failed: SQL error: unknown column: nosuch"},
        {"SELECT (SELECT sum(v) OVER w FROM t WINDOW w AS (ORDER BY id) LIMIT 1), nosuch FROM t",
         "failed: SQL error: unknown column: nosuch"},
        {"SELECT sum(v) OVER w FROM t", "failed: SQL error: unknown named window: w"},
        {"WITH a AS (SELECT k FROM t) SELECT count(*) FROM a, (SELECT 1 AS one) AS d", "3"},
        {"WITH a AS (SELECT k FROM t) SELECT nosuch FROM a", "failed: SQL error: unknown column: nosuch"},
        {"WITH a AS (SELECT 1 / 0 AS x) SELECT x FROM a", "failed: SQL error: division by zero"},
        {"SELECT d.q FROM (SELECT 100 / (v - 10) AS q FROM t) AS d", "failed: SQL error: division by zero"},
        {"SELECT id FROM t WHERE k IN (SELECT k FROM (SELECT k FROM t WHERE v > 40) AS d) ORDER BY id", "3"},
        {"SELECT * FROM (SELECT k FROM t) AS d WHERE nosuch = 1",
         "failed: SQL error: unknown column: nosuch"},
    };
    for (const bool runWhilePlanned : {false, true}) {
        EngineFixture f;
        f.engine->executeScript("CREATE TABLE t (id int PRIMARY KEY, k int, v int); "
                                "INSERT INTO t VALUES (1, 1, 10), (2, 1, 20), (3, 2, 50)");
        f.engine->runSubselectsWhilePlanning = runWhilePlanned;
        for (const auto& c : cases) {
            std::string outcome;
            try {
                outcome = f.rowsOf(c.statement);
            } catch (const std::exception& error) {
                outcome = "failed: " + std::string(error.what());
            }
            EXPECT_EQ(outcome, c.outcome) << c.statement << (runWhilePlanned ? " (run while planned)" : "");
            const rk::QueryPlanner& planner = f.engine->planner;
            EXPECT_TRUE(planner.windows.empty()) << c.statement;
            EXPECT_TRUE(planner.plannedCtes.empty()) << c.statement;
            EXPECT_EQ(planner.pendingRows, nullptr) << c.statement;
            EXPECT_TRUE(f.engine->ctes.empty()) << c.statement;
            EXPECT_EQ(f.engine->nestedDepth, 0u) << c.statement;
        }
    }
}

} // namespace
} // namespace vx::test
