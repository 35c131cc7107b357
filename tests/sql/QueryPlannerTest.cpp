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
    EngineFixture f;
    f.engine->executeScript("CREATE TABLE t (id int PRIMARY KEY, k int, v int); "
                            "INSERT INTO t VALUES (1, 1, 10), (2, 1, 20), (3, 2, 50)");
    for (const auto& c : cases) {
        const std::string outcome = f.rowsOrFailure(c.statement);
        EXPECT_EQ(outcome, c.outcome) << c.statement;
        const rk::QueryPlanner& planner = f.engine->planner;
        EXPECT_TRUE(planner.windows.empty()) << c.statement;
        EXPECT_TRUE(planner.plannedCtes.empty()) << c.statement;
        EXPECT_EQ(planner.pendingRows, nullptr) << c.statement;
        EXPECT_EQ(f.engine->nestedDepth, 0u) << c.statement;
    }
}

// A body read on its own (as a subquery's or a derived table's) is planned from its tree as the bodies
// parsed with their statement are: the same rows, and the nesting bound checked as each statement of it
// is read.
TEST(SQLQueryPlannerTest, BodiesReadOnTheirOwnArePlannedAsParsedBodiesAre) {
    EngineFixture f;
    f.engine->executeScript(
        "CREATE TABLE t (id int PRIMARY KEY, v int); INSERT INTO t VALUES (1, 10), (2, 20)");
    const SQL::SourceList outer;
    const auto tokenForm = [&](const std::string& body, const SQL::SourceList* enclosing, uint32_t depth) {
        rk::QueryPlanner& planner = f.engine->planner;
        rk::StatementRowList pending;
        planner.pendingRows = &pending;
        f.engine->nestedDepth = depth;
        std::string outcome;
        try {
            std::vector<Token> tokens = rk::detail::tokenize(cstr(body));
            tokens.pop_back();
            const auto read = rk::QueryParser(*f.engine).bodyOf(tokens, enclosing != nullptr);
            SQL::QueryPlan plan = planner.planNested(*read, enclosing);
            for (const std::shared_ptr<rk::StatementRows>& rows : pending)
                if (rows->check)
                    rows->check();
                else
                    rows->result = rows->plan.run(SQL::Row());
            outcome = rowsText(plan.run(SQL::Row()).rows);
        } catch (const std::exception& error) {
            outcome = "failed: " + std::string(error.what());
        }
        planner.pendingRows = nullptr;
        f.engine->nestedDepth = 0;
        return outcome;
    };
    const struct {
        const char* body;
        bool correlated;
        uint32_t depth;
        const char* outcome;
    } cases[] = {
        {"select id from t; select v from t", false, 0, "1;2;10;20"},
        {"(select v from t order by v desc limit 1)", false, 0, "20"},
        {"with w as (select 5 as n) select n from w", true, 0, "5"},
        {"select id from t where id = 2", true, 0, "2"},
        {"select 1; delete from t", false, 0, "failed: SQL error: only queries are allowed here"},
        {"select 1; insert into t values (3, 30)", false, 64,
         "failed: SQL error: nested statements exceed 64 levels"},
        {"select 1", false, 64, "failed: SQL error: nested statements exceed 64 levels"},
        {"insert into t values (3, 30)", true, 64, "failed: SQL error: nested statements exceed 64 levels"},
        {"insert into t values (3, 30)", true, 0, "failed: SQL error: only queries are allowed here"},
    };
    // The same body parsed with its statement, as a WITH body, read as one statement.
    const auto parsedForm = [&](const std::string& body) {
        f.delegate.rows.clear();
        try {
            f.engine->executeTokens(rk::detail::tokenize(cstr("WITH d AS (" + body + ") SELECT * FROM d")));
            return rowsText(f.delegate.rows);
        } catch (const std::exception& error) {
            return "failed: " + std::string(error.what());
        }
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tokenForm(c.body, c.correlated ? &outer : nullptr, c.depth), c.outcome) << c.body;
        if (c.depth == 0 && !c.correlated) {
            EXPECT_EQ(parsedForm(c.body), c.outcome) << c.body;
        }
    }
    EXPECT_EQ(f.rowsOf("SELECT id, v FROM t ORDER BY id"), "1|10;2|20");
}

} // namespace
} // namespace vx::test
