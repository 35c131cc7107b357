// INSERT, UPDATE and DELETE are planned whole before they run: the WITH bodies before them, the derived
// tables inside their subqueries and nested bodies of several statements become entries that run when
// the statement runs. Rows changed and returned, and failures in their order, are those of the same
// statement planned afresh on a second engine.
#include <gtest/gtest.h>

#include "SQLSupport.h"

namespace vx::test {
namespace {

// The rows one statement delivers, or its failure.
template <class Run> std::string outcomeOf(EngineFixture& f, const Run& run) {
    // The delegate gathers rows across statements, so without this the text would also hold rows
    // of earlier ones.
    f.delegate.rows.clear();
    try {
        run();
        return rowsText(f.delegate.rows);
    } catch (const std::exception& error) {
        // Rows and failures come back as one kind of text, so a single comparison covers either
        // outcome.
        return "failed: " + std::string(error.what());
    }
}

// One statement read as it stands: a ";" inside parentheses stays a token of a nested body.
std::string statementOutcome(EngineFixture& f, const std::string& sql) {
    return outcomeOf(f, [&] { f.engine->executeStatement(cstr(sql)); });
}

// The numbers the cases rely on: v adds up to 80, k = 1 has two rows and k = 2 has one, u lacks id
// 2, and no id is above 3.
const char* const kTables = "CREATE TABLE t (id int PRIMARY KEY, k int, v int); "
                            "INSERT INTO t VALUES (1, 1, 10), (2, 1, 20), (3, 2, 50); "
                            "CREATE TABLE u (id int PRIMARY KEY, w text); "
                            "INSERT INTO u VALUES (1, 'a'), (3, 'c')";

std::string tablesOf(EngineFixture& f) {
    // Both queries are ordered by id, so the text depends on what the tables hold and not on where
    // changed rows are stored.
    return f.rowsOf("SELECT id, k, v FROM t ORDER BY id") + " / " +
           f.rowsOf("SELECT id, w FROM u ORDER BY id");
}

// An engine as it runs by default and one that plans every statement afresh.
struct Compared {
    // Both engines get the same statements in the same order; the reference shows what a statement
    // gives when nothing of an earlier plan can be used.
    EngineFixture plain, reference;
    Compared() {
        // Set before the tables are made, so that the setup too runs without kept plans.
        reference.engine->keepPlans = false;
        plain.engine->executeScript(kTables);
        reference.engine->executeScript(kTables);
    }
};

TEST(SQLChangeStatementPlansTest, PlanningReadsNoRowsAndTheRunChangesThem) {
    // Every statement here must read rows and change t or u once the row (6, 2, 60) is there, as
    // the checks below demand both. In the second one, only k = 1 has two rows at planning, and k
    // > 1 rules it out; with the added row k = 2 has two as well, so rows 3 and 6 are deleted.
    const char* const statements[] = {
        "UPDATE t SET v = v + 1 WHERE id IN (SELECT m FROM (SELECT max(id) AS m FROM t) AS w) RETURNING id, "
        "v",
        "DELETE FROM t WHERE k = (SELECT k FROM (SELECT k, count(*) AS n FROM t GROUP BY k) AS d WHERE n = 2 "
        "AND k > 1) "
        "RETURNING id",
        "UPDATE t SET v = (SELECT s FROM (SELECT sum(v) AS s FROM t) AS d) WHERE id = 1 RETURNING v",
        // A derived table's rows are read when the statement starts, a subquery's own table when it runs.
        "INSERT INTO t VALUES (7, 3, 70) RETURNING id, (SELECT count(*) FROM (SELECT id FROM t) AS d), "
        "(SELECT count(*) FROM t)",
        "UPDATE t SET k = 5 WHERE EXISTS (SELECT 1 FROM (SELECT k FROM t WHERE v > 40) AS d WHERE d.k = t.k) "
        "RETURNING id, k",
        "DELETE FROM u WHERE id IN (SELECT m FROM (WITH w AS (SELECT min(id) AS m FROM t) SELECT m FROM w) "
        "AS d) "
        "RETURNING id, w",
        "UPDATE t SET v = -v WHERE id IN (SELECT 2 UNION (WITH w AS (SELECT max(id) AS x FROM u) SELECT x "
        "FROM w)) "
        "RETURNING id, v",
        "UPDATE u SET w = (SELECT max(x) FROM (VALUES ('y'), ('z')) AS d (x), (SELECT count(*) AS n FROM t) "
        "AS e "
        "WHERE n > 3) WHERE id = 3 RETURNING *",
        "WITH a AS (SELECT max(id) AS x FROM t) UPDATE t SET v = v * 2 WHERE id IN (SELECT x FROM a) "
        "RETURNING id, v",
        "WITH a AS (SELECT id FROM t WHERE v > 15), b AS (SELECT max(id) AS m FROM a) "
        "DELETE FROM t WHERE id IN (SELECT m FROM b) RETURNING id, k",
        "WITH n AS (SELECT count(*) AS c FROM t) INSERT INTO u VALUES (8, 'h') RETURNING id, (SELECT c FROM "
        "n)",
        "WITH a AS (SELECT id FROM u) DELETE FROM t WHERE id NOT IN (SELECT id FROM a)",
        "UPDATE t SET v = 0 WHERE id IN (SELECT x FROM (SELECT 1 AS x; SELECT max(id) FROM u) AS d) "
        "RETURNING id",
        "WITH a AS (SELECT id FROM u; SELECT 2) DELETE FROM t WHERE id IN (SELECT id FROM a) RETURNING id",
    };
    for (const char* sql : statements) {
        // A new pair for each statement, as each of them changes the tables.
        Compared c;
        EngineFixture& f = c.plain;
        const std::string before = tablesOf(f);
        Parser parser = f.parserOf(sql);
        // Both counters are read after tablesOf, whose own queries scan rows, and right before
        // planning, so that a difference can come only from planStatement.
        const uint64_t scanned = f.engine->rowsScanned;
        const uint64_t nested = f.engine->nestedRuns;
        const SQL::QueryPlan plan = f.engine->planStatement(parser);
        // Planning must take in the whole text, including the ";" inside a nested body, and not
        // stop at the first one.
        EXPECT_TRUE(parser.atEnd()) << sql;
        EXPECT_EQ(f.engine->rowsScanned, scanned) << sql;
        EXPECT_EQ(f.engine->nestedRuns, nested) << sql;
        EXPECT_EQ(tablesOf(f), before) << sql;
        // The run reads the rows as they are when it runs.
        const char* const added = "INSERT INTO t VALUES (6, 2, 60)";
        // Added between planning and running to expose a plan that read too early: in the first
        // statement max(id) is 3 while planning and 6 now, so row 6 must change to 61 and row 3
        // must stay.
        f.engine->executeScript(added);
        // The reference needs the row as well before it plans and runs the statement in one go.
        c.reference.engine->executeScript(added);
        // Taken after the added row, so that the later inequality shows the statement's own change
        // and not that insert.
        const std::string changed = tablesOf(f);
        // Read again here because the insert and tablesOf may have moved the counter since
        // planning.
        const uint64_t planned = f.engine->rowsScanned;
        // A statement at the top has no enclosing row, so the plan is given an empty one.
        const std::string returned = outcomeOf(f, [&] { plan.run(SQL::Row()); });
        EXPECT_GT(f.engine->rowsScanned, planned) << sql;
        EXPECT_EQ(f.engine->nestedRuns, nested) << sql;
        EXPECT_EQ(returned, statementOutcome(c.reference, sql)) << sql;
        EXPECT_NE(tablesOf(f), changed) << sql;
        EXPECT_EQ(tablesOf(f), tablesOf(c.reference)) << sql;
        // The reference is new for each statement, so its count can be compared with zero instead
        // of an earlier reading.
        EXPECT_EQ(c.reference.engine->nestedRuns, 0u) << sql;
    }
}

TEST(SQLChangeStatementPlansTest, RowsChangedAndReturnedAreThoseOfRunningSubselectsAsPlanned) {
    // One pair serves all the steps: each step starts from the tables the one before left, so
    // their order is part of the expected rows.
    Compared c;
    // Some results worth tracing: the first step adds the two rows of u to every v, so 10 becomes
    // 12. The same DELETE then runs twice and finds row 2 only once. In the step with the sums, k
    // = 2 has 52 + 40 = 92 for both rows; a sum taken again after row 3 became 92 would give row 4
    // the value 132.
    const struct {
        const char* sql;
        // Parameters are taken in the order of the text, the WITH body first: {1, 5} picks row 1
        // and adds 5, giving 17, while {5, 1} picks row 5 and adds 1, giving 51.
        std::vector<int64_t> params;
        const char* rows;
    } steps[] = {
        {"UPDATE t SET v = v + (SELECT n FROM (SELECT count(*) AS n FROM u) AS d) RETURNING id, v",
         {},
         "1|12;2|22;3|52"},
        {"WITH a AS (SELECT 2 AS x) DELETE FROM t WHERE id IN (SELECT x FROM a) RETURNING id, v", {}, "2|22"},
        {"WITH a AS (SELECT 2 AS x) DELETE FROM t WHERE id IN (SELECT x FROM a) RETURNING id, v", {}, ""},
        {"INSERT INTO t VALUES (4, 2, 40), (5, 3, 50) RETURNING id, (SELECT max(v) FROM (SELECT v FROM t) AS "
         "d)",
         {},
         "4|52;5|52"},
        {"WITH s AS (SELECT k, sum(v) AS total FROM t GROUP BY k) UPDATE t SET v = (SELECT total FROM s "
         "WHERE s.k = t.k) WHERE k > 1 RETURNING id, v",
         {},
         "3|92;4|92;5|50"},
        {"WITH a AS (SELECT ? AS x) UPDATE t SET v = v + ? WHERE id IN (SELECT x FROM a) RETURNING id, v",
         {1, 5},
         "1|17"},
        {"WITH a AS (SELECT ? AS x) UPDATE t SET v = v + ? WHERE id IN (SELECT x FROM a) RETURNING id, v",
         {5, 1},
         "5|51"},
        {"DELETE FROM u WHERE id IN (SELECT id FROM (SELECT id FROM t WHERE v > ?) AS d) RETURNING w",
         {50},
         "c"},
        {"WITH gone AS (SELECT id FROM t WHERE k = 2) DELETE FROM t WHERE id IN (SELECT id FROM gone) "
         "RETURNING id",
         {},
         "3;4"},
        {"SELECT id, k, v FROM t ORDER BY id", {}, "1|1|17;5|3|51"},
    };
    for (const auto& step : steps) {
        const auto run = [&](EngineFixture& f) {
            return outcomeOf(f, [&] {
                // Steps without parameters go through executeScript and the others through
                // executeBound, so both ways of running a change are covered.
                if (step.params.empty()) {
                    f.engine->executeScript(cstr(step.sql));
                    return;
                }
                CVector<cvar> params;
                for (int64_t p : step.params)
                    params.push_back(cvar(p));
                f.engine->executeBound(cstr(step.sql), params);
            });
        };
        // Read for each step, because the engine lives through all of them and the counters keep
        // growing.
        const uint64_t nested = c.plain.engine->nestedRuns;
        const uint64_t kept = c.plain.engine->preparedRuns;
        EXPECT_EQ(run(c.plain), step.rows) << step.sql;
        EXPECT_EQ(c.plain.engine->nestedRuns, nested) << step.sql;
        // Statements that change data are never kept as plans.
        if (std::string(step.sql).find("SELECT id, k, v") != 0) {
            EXPECT_EQ(c.plain.engine->preparedRuns, kept) << step.sql;
        }
        EXPECT_EQ(run(c.reference), step.rows) << step.sql;
        // Checked after every step, so a difference is reported at the statement that caused it
        // and not at a later one.
        EXPECT_EQ(tablesOf(c.plain), tablesOf(c.reference)) << step.sql;
    }
    EXPECT_EQ(c.reference.engine->nestedRuns, 0u);
}

// Several cases are pairs that differ only in order. With the dividing sub-select before "nothing
// = 1", that sub-select is already planned when the unknown column is met, so its division by zero
// is reported. With the two swapped the unknown column comes first, and no sub-select has been
// planned yet.
TEST(SQLChangeStatementPlansTest, FailuresComeInTheOrderOfRunningSubselectsAsTheyArePlanned) {
    // `ahead`: the statement's planning ran no sub-select. A failed planning runs the sub-selects planned
    // before the failure, from their plans, before it fails.
    const struct {
        const char* sql;
        // Given without the "failed: SQL error: " in front, which is added below. Where a
        // statement has two faults, this is the one that must win. For example, v *
        // 9223372036854775807 overflows for v = 10, but a derived table that divides by zero runs
        // before any row is assigned; when the derived table holds a plain 1, the overflow is what
        // remains.
        const char* failure;
        // The inserts of row (1, 1, 1) would also break the primary key, as id 1 exists, yet the
        // division in the WITH body or in RETURNING must be reported instead.
        bool ahead;
    } cases[] = {
        {"UPDATE t SET v = 1 WHERE id IN (SELECT x FROM (SELECT 1 / 0 AS x) AS d)", "division by zero", true},
        {"UPDATE t SET v = 1 WHERE id IN (SELECT x FROM (SELECT 1 / 0 AS x) AS d) AND nothing = 1",
         "division by zero", true},
        {"UPDATE t SET v = 1 WHERE nothing = 1 AND id IN (SELECT x FROM (SELECT 1 / 0 AS x) AS d)",
         "unknown column: nothing", true},
        {"DELETE FROM t WHERE id = (SELECT id FROM (SELECT id FROM t) AS d)",
         "scalar subquery returned more than one row", true},
        {"UPDATE t SET v = v * 9223372036854775807 WHERE id IN (SELECT x FROM (SELECT 1 / 0 AS x) AS d)",
         "division by zero", true},
        {"UPDATE t SET v = v * 9223372036854775807 WHERE id IN (SELECT x FROM (SELECT 1 AS x) AS d)",
         "integer out of range", true},
        // The derived tables of RETURNING run before the change is made.
        {"UPDATE t SET v = v * 9223372036854775807 RETURNING (SELECT x FROM (SELECT 1 / 0 AS x) AS d)",
         "division by zero", true},
        {"INSERT INTO t VALUES (1, 1, 1) RETURNING (SELECT x FROM (SELECT 1 / 0 AS x) AS d)",
         "division by zero", true},
        {"INSERT INTO t VALUES (4, 1, 1) RETURNING (SELECT x FROM (SELECT 1 AS x) AS d), nothing",
         "unknown column: nothing", true},
        {"WITH a AS (SELECT 1 / 0 AS x) INSERT INTO t VALUES (1, 1, 1)", "division by zero", true},
        {"WITH a AS (SELECT 1 / 0 AS x) INSERT INTO t VALUES ('one', 1, 1)", "division by zero", true},
        {"WITH a AS (SELECT 1 / 0 AS x) DELETE FROM nothing", "division by zero", true},
        {"WITH a AS (SELECT 1 AS x) DELETE FROM t WHERE id IN (SELECT x FROM a) RETURNING nothing",
         "unknown column: nothing", true},
        {"WITH a AS (SELECT 1 AS x), b AS (SELECT 1 / 0 AS y) UPDATE t SET v = (SELECT 1 / 0 FROM a)",
         "division by zero", true},
        {"WITH a AS (SELECT 1 AS x) VALUES (1)",
         "WITH currently supports SELECT, INSERT, UPDATE, and DELETE statements", true},
        {"WITH a AS (SELECT 1 AS x) UPDATE t SET v = 1 WHERE id IN (SELECT * FROM (WITH b AS (SELECT 1) "
         "DELETE FROM t) AS d)",
         "only queries are allowed here", true},
        // The statements of a nested body run in order, each after the sub-selects it plans.
        {"DELETE FROM t WHERE id IN (SELECT * FROM (SELECT 9223372036854775807 + 1; "
         "SELECT y FROM (SELECT 1 / 0 AS y) AS e) AS d)",
         "integer out of range", true},
        {"DELETE FROM t WHERE id IN (SELECT * FROM (SELECT y FROM (SELECT 1 / 0 AS y) AS e; "
         "SELECT 9223372036854775807 + 1) AS d)",
         "division by zero", true},
        {"WITH a AS (SELECT 1; SELECT 1 / 0) DELETE FROM t RETURNING (SELECT 9223372036854775807 + 1)",
         "division by zero", true},
    };
    for (const auto& one : cases) {
        // A new pair for each case keeps the counters and any kept plan of one failure out of the
        // next.
        Compared c;
        // One text serves both engines, since the same script filled their tables.
        const std::string before = tablesOf(c.plain);
        const uint64_t nested = c.plain.engine->nestedRuns;
        const std::string failure = "failed: SQL error: " + std::string(one.failure);
        EXPECT_EQ(statementOutcome(c.plain, one.sql), failure) << one.sql;
        // Compared with the flag rather than plainly required, so that a case could also state
        // that planning does run a sub-select.
        EXPECT_EQ(c.plain.engine->nestedRuns == nested, one.ahead) << one.sql;
        EXPECT_EQ(statementOutcome(c.reference, one.sql), failure) << one.sql;
        EXPECT_EQ(tablesOf(c.plain), before) << one.sql;
        // A failure at any stage, planning, sub-select or assignment, must leave both tables
        // untouched in both engines.
        EXPECT_EQ(tablesOf(c.reference), before) << one.sql;
    }
}

TEST(SQLChangeStatementPlansTest, ANestedBodyOfSeveralStatementsIsPlannedAsOneEntry) {
    // The cases only read, so one pair of engines serves them all.
    Compared c;
    const struct {
        const char* sql;
        const char* rows;
        // The column types of the whole result, joined by blanks. They are settled over all the
        // statements of the body: b is null in the first and a text in the second, which gives
        // "str". In the third case the column stays i4, the type of id, although the last
        // statement gives the literal 7. The column's name comes from the first statement, the
        // only one that says "a".
        const char* types;
    } cases[] = {
        {"SELECT * FROM (SELECT 1 AS a, null AS b; SELECT 2, 'x') AS d", "1|null;2|x", "i8 str"},
        {"SELECT sum(x) FROM (SELECT null AS x; SELECT 1.5) AS d", "1.5", "f8"},
        {"SELECT a FROM (SELECT id AS a FROM t WHERE v < 15; SELECT id FROM u; (SELECT 7)) AS d ORDER BY a",
         "1;1;3;7", "i4"},
        {"WITH w AS (SELECT id FROM t WHERE v < 15; SELECT id FROM t WHERE v > 40) SELECT sum(id), max(id) "
         "FROM w",
         "4|3", "i8 i4"},
        {"WITH w AS (WITH v AS (SELECT 5 AS n) SELECT n FROM v; SELECT 6) SELECT n FROM w", "5;6", "i8"},
        {"SELECT id FROM t WHERE id IN (SELECT x FROM (SELECT 1 AS x; SELECT 3) AS d) ORDER BY id", "1;3",
         "i4"},
    };
    for (const auto& one : cases) {
        for (EngineFixture* f : {&c.plain, &c.reference}) {
            const uint64_t nested = f->engine->nestedRuns;
            SQL::ResultSet result;
            // The collector receives the column types together with the rows.
            f->engine->collector = &result;
            f->engine->executeStatement(cstr(one.sql));
            // `result` ends with this round of the loop, so the engine must not keep a pointer to
            // it when the next statement runs.
            f->engine->collector = nullptr;
            // Rows follow the order of the statements and duplicates stay: in the third case id 1
            // comes from t and again from u, giving 1;1;3;7.
            EXPECT_EQ(rowsText(result.rows), one.rows) << one.sql;
            std::string types;
            for (const cstr& type : result.types)
                types += (types.empty() ? "" : " ") + std::string(type);
            EXPECT_EQ(types, one.types) << one.sql;
            EXPECT_EQ(f->engine->nestedRuns, nested) << one.sql;
        }
    }
}

TEST(SQLChangeStatementPlansTest, BatchAndCSVInsertsRunTheirSubselectsWithTheStatement) {
    const struct {
        const char* sql;
        const char* csv;
        // One outcome for both ways in, insertRows and insertCSV. In the failing cases the
        // sub-select wins over faults in the data: "1,1,1" repeats a primary key and "9,x,1" has a
        // text for an int column, but the division by zero in RETURNING is reported for both.
        const char* outcome;
        // The last two cases with an unknown column repeat the ordering rule for RETURNING: the
        // dividing sub-select fails only if it stands before "nothing". The WITH case shows that a
        // batch statement has to begin with INSERT.
        bool ahead;
    } cases[] = {
        {"INSERT INTO t (id, k, v) VALUES (?, ?, ?) RETURNING id, (SELECT n FROM (SELECT count(*) AS n FROM "
         "t) "
         "AS d), (SELECT count(*) FROM t)",
         // RETURNING is computed before the commit: its subqueries read the table without the new rows.
         "7,1,70\n8,2,80\n", "7|3|3;8|3|3", true},
        {"INSERT INTO u (id, w) RETURNING w, (SELECT max(x) FROM (SELECT v AS x FROM t; SELECT 99) AS d)",
         "4,d\n", "d|99", true},
        {"INSERT INTO t (id, k, v) VALUES (?, ?, ?) RETURNING (SELECT x FROM (SELECT 1 / 0 AS x) AS d)",
         "1,1,1\n", "failed: SQL error: division by zero", true},
        {"INSERT INTO t (id, k, v) VALUES (?, ?, ?) RETURNING (SELECT x FROM (SELECT 1 / 0 AS x) AS d)",
         "9,x,1\n", "failed: SQL error: division by zero", true},
        {"INSERT INTO t (id, k, v) VALUES (?, ?, ?) RETURNING (SELECT x FROM (SELECT 1 / 0 AS x) AS d), "
         "nothing",
         "9,1,1\n", "failed: SQL error: division by zero", true},
        {"INSERT INTO t (id, k, v) VALUES (?, ?, ?) RETURNING nothing, (SELECT x FROM (SELECT 1 / 0 AS x) AS "
         "d)",
         "9,1,1\n", "failed: SQL error: unknown column: nothing", true},
        {"WITH a AS (SELECT 1) INSERT INTO t (id, k, v) VALUES (?, ?, ?)", "9,1,1\n",
         "failed: SQL error: expected insert", true},
    };
    // Parses anew on every call, so each engine gets rows of its own and the check after a failure
    // has an untouched copy to compare with.
    const auto batchRows = [](const char* csv) { return SQL::parseCSV(cstr(csv), false); };
    for (const auto& one : cases) {
        Compared c;
        const std::string before = tablesOf(c.plain);
        for (EngineFixture* f : {&c.plain, &c.reference}) {
            const uint64_t nested = f->engine->nestedRuns;
            CVector<cvar> rows = batchRows(one.csv);
            EXPECT_EQ(outcomeOf(*f, [&] { f->engine->insertRows(cstr(one.sql), rows); }), one.outcome)
                << one.sql;
            if (f == &c.plain) {
                // Only the default engine is held to the flag; the reference is there for the
                // outcome and the tables.
                EXPECT_EQ(f->engine->nestedRuns == nested, one.ahead) << one.sql;
            }
            // Kept as the expected state for the CSV run below, whether the batch succeeded or
            // failed.
            const std::string batched = tablesOf(*f);
            if (std::string(one.outcome).find("failed") == 0) {
                EXPECT_EQ(batched, before) << one.sql;
                // A failed batch leaves the caller's values as they were.
                EXPECT_TRUE(cvar(rows) == cvar(batchRows(one.csv))) << one.sql;
            }
            // The same rows again, from CSV text, into a fresh table.
            f->engine->executeScript("DELETE FROM t WHERE id > 3; DELETE FROM u WHERE id > 3");
            // The two deletes bring back the starting tables, since those have no id above 3 and
            // the successful cases add only 4, 7 and 8. The CSV run therefore counts 3 rows in t,
            // as the batch did, and must give the same outcome.
            EXPECT_EQ(outcomeOf(*f, [&] { f->engine->insertCSV(cstr(one.sql), cstr(one.csv), false); }),
                      one.outcome)
                << one.sql;
            // With equal tables at the start, the CSV text and the parsed rows must end in equal
            // tables, also after a failure.
            EXPECT_EQ(tablesOf(*f), batched) << one.sql;
        }
    }
}

} // namespace
} // namespace vx::test
