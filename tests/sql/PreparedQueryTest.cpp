// Kept plans of top-level queries, UPDATE and DELETE: a statement run again by the same text goes through
// its kept plan, with each run's bound values, and gives what an engine that plans every statement gives,
// while rows change under it, the schema changes, and values land where the plan fixes them.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "SQLSupport.h"
#include "sys/cSaveAtomicDetail.h"

namespace vx::test {
namespace {

struct Step {
    const char* sql;
    // Bound values; none runs the text as a script.
    std::optional<CVector<cvar>> params;
};

std::string outcome(EngineFixture& f, const Step& step) {
    f.delegate.rows.clear();
    try {
        if (step.params)
            f.engine->executeBound(cstr(step.sql), *step.params);
        else
            f.engine->executeScript(cstr(step.sql));
    } catch (const std::exception& error) {
        return "failed: " + std::string(error.what());
    }
    std::string out;
    for (const CVector<cvar>& row : f.delegate.rows) {
        out += ";";
        for (const cvar& value : row)
            out +=
                "|" + (value.deref().isNull() ? std::string("null") : std::string(value.deref().toString()));
    }
    return out;
}

// Runs the steps on an engine that keeps plans and on one that does not; every outcome must agree.
// Returns the kept engine's runs through kept plans.
uint64_t compareRuns(const std::vector<Step>& steps) {
    EngineFixture kept, fresh;
    fresh.engine->keepPlans = false;
    for (const Step& step : steps)
        EXPECT_EQ(outcome(kept, step), outcome(fresh, step)) << step.sql;
    EXPECT_EQ(fresh.engine->preparedRuns, 0u);
    return kept.engine->preparedRuns;
}

CVector<cvar> one(cvar value) {
    return CVector<cvar>{value};
}

const char* const kPoint = "SELECT id, v, s FROM t WHERE id = ?";
const char* const kRange = "SELECT id, v FROM t WHERE id BETWEEN $1 AND $2 ORDER BY v DESC";

TEST(SQLPreparedQueryTest, KeptQueriesSeeEveryCommittedChange) {
    const std::vector<Step> steps = {
        {"CREATE TABLE t (id int PRIMARY KEY, v int, s text UNIQUE)", {}},
        {"INSERT INTO t VALUES (1, 10, 'a'), (2, 20, 'b'), (5, 50, 'e')", {}},
        {kPoint, one(cvar(int64_t(1)))},
        {kPoint, one(cvar(int64_t(2)))},
        {kRange, CVector<cvar>{cvar(int64_t(1)), cvar(int64_t(5))}},
        {"INSERT INTO t VALUES (3, 30, 'c')", {}},
        {kPoint, one(cvar(int64_t(3)))},
        {kRange, CVector<cvar>{cvar(int64_t(2)), cvar(int64_t(4))}},
        {"UPDATE t SET v = 11, s = 'z' WHERE id = 1", {}},
        {kPoint, one(cvar(int64_t(1)))},
        {"SELECT id FROM t WHERE s = ?", one(cvar(cstr("z")))},
        {"SELECT id FROM t WHERE s = ?", one(cvar(cstr("a")))},
        {"DELETE FROM t WHERE id = 2", {}},
        {kPoint, one(cvar(int64_t(2)))},
        {kRange, CVector<cvar>{cvar(int64_t(1)), cvar(int64_t(5))}},
        // Another kind of value is planned on its own.
        {kPoint, one(cvar(cstr("1")))},
        {kPoint, one(cvar())},
        {kPoint, one(cvar(1.0))},
        // The table goes and comes back with other columns: the kept plan is not used.
        {"DROP TABLE t", {}},
        {kPoint, one(cvar(int64_t(1)))},
        {"CREATE TABLE t (id int PRIMARY KEY, s text)", {}},
        {"INSERT INTO t VALUES (1, 'new')", {}},
        {kPoint, one(cvar(int64_t(1)))},
        {"SELECT id, s FROM t WHERE id = ?", one(cvar(int64_t(1)))},
        {"SELECT id, s FROM t WHERE id = ?", one(cvar(int64_t(7)))},
        {"SELECT * FROM t", {}},
        {"INSERT INTO t VALUES (7, 'seven')", {}},
        {"SELECT id, s FROM t WHERE id = ?", one(cvar(int64_t(7)))},
        {"SELECT * FROM t", {}},
    };
    // Ten runs find their kept plan: the failures and the first run of each text and kinds do not.
    EXPECT_EQ(compareRuns(steps), 10u);
}

TEST(SQLPreparedQueryTest, APendingSchemaChangeStopsKeptQueriesToo) {
    EngineFixture f;
    f.engine->executeScript(
        "CREATE TABLE t (id int PRIMARY KEY, v int, s text); INSERT INTO t VALUES (1, 10, 'a')");
    const Step point{kPoint, one(cvar(int64_t(1)))};
    EXPECT_EQ(outcome(f, point), ";|1|10|a");
    EXPECT_EQ(outcome(f, point), ";|1|10|a");
    EXPECT_EQ(f.engine->preparedRuns, 1u);
    // A journal that cannot be recovered appears under the open engine.
    cvar journal;
    journal["before"] = f.engine->schema;
    journal["after"] = f.engine->schema;
    journal["table"] = cstr("..");
    journal["big"] = false;
    journal["create"] = true;
    const std::string journalPath = f.dbPath + ".sqlschema.cvar.change";
    vx::detail::saveVarAtomic(journal, cstr(journalPath));
    EXPECT_EQ(outcome(f, point), "failed: SQL error: invalid pending schema change");
    std::filesystem::remove(journalPath);
    EXPECT_EQ(outcome(f, point), ";|1|10|a");
    EXPECT_EQ(f.engine->preparedRuns, 2u);
}

TEST(SQLPreparedQueryTest, KeptCorrelatedSubqueriesStartEachStatementAnew) {
    const char* const counts =
        "SELECT o.id, (SELECT count(*) FROM g AS i WHERE i.k = o.k) FROM g AS o ORDER BY o.id";
    const std::vector<Step> steps = {
        {"CREATE TABLE g (id int PRIMARY KEY, k int)", {}},
        {"INSERT INTO g VALUES (1, 1), (2, 1), (3, 2)", {}},
        {counts, {}},
        {counts, {}},
        {"INSERT INTO g VALUES (4, 2), (5, 2)", {}},
        {counts, {}},
        {"SELECT id FROM g AS o WHERE EXISTS (SELECT 1 FROM g AS i WHERE i.k = o.k AND i.id > o.id)", {}},
        {"DELETE FROM g WHERE id = 2", {}},
        {counts, {}},
        {"SELECT id FROM g AS o WHERE EXISTS (SELECT 1 FROM g AS i WHERE i.k = o.k AND i.id > o.id)", {}},
    };
    EXPECT_EQ(compareRuns(steps), 4u);
}

TEST(SQLPreparedQueryTest, KeptUncorrelatedSubqueriesRunAgainInEachStatement) {
    const char* const top = "SELECT id FROM g WHERE k = (SELECT max(k) FROM g) ORDER BY id";
    const char* const in = "SELECT id FROM g WHERE k IN (SELECT k + 1 FROM g WHERE id < 3) ORDER BY id";
    const std::vector<Step> steps = {
        {"CREATE TABLE g (id int PRIMARY KEY, k int)", {}},
        {"INSERT INTO g VALUES (1, 1), (2, 1), (3, 2)", {}},
        {top, {}},
        {in, {}},
        {top, {}},
        {in, {}},
        {"INSERT INTO g VALUES (4, 3), (5, 3)", {}},
        {"UPDATE g SET k = 2 WHERE id = 2", {}},
        {top, {}},
        {in, {}},
    };
    EXPECT_EQ(compareRuns(steps), 4u);
}

TEST(SQLPreparedQueryTest, ValuesThatShapeThePlanAreReadAgainInEachRun) {
    // Positions, limits and typed literals read the value itself while planning: every run gives the
    // rows of its own values.
    const std::vector<Step> steps = {
        {"CREATE TABLE p (a int, b text)", {}},
        {"INSERT INTO p VALUES (1, 'z'), (2, 'y'), (3, 'x')", {}},
        {"SELECT a, b FROM p ORDER BY ?", one(cvar(int64_t(1)))},
        {"SELECT a, b FROM p ORDER BY ?", one(cvar(int64_t(2)))},
        {"SELECT a, b FROM p ORDER BY ?", one(cvar(int64_t(3)))},
        {"SELECT a FROM p ORDER BY a LIMIT ?", one(cvar(int64_t(1)))},
        {"SELECT a FROM p ORDER BY a LIMIT ?", one(cvar(int64_t(2)))},
        {"SELECT a FROM p ORDER BY a LIMIT 1 OFFSET ?", one(cvar(int64_t(2)))},
        {"SELECT a FROM p ORDER BY a LIMIT 1 OFFSET ?", one(cvar(int64_t(0)))},
        {"SELECT b, count(*) FROM p GROUP BY ?", one(cvar(int64_t(1)))},
        {"SELECT b, count(*) FROM p GROUP BY ?", one(cvar(int64_t(2)))},
        {"SELECT DISTINCT ON (?) a, b FROM p ORDER BY 1", one(cvar(int64_t(1)))},
        {"SELECT DISTINCT ON (?) a, b FROM p ORDER BY 1", one(cvar(int64_t(3)))},
        {"SELECT a + ? FROM p GROUP BY a + ? ORDER BY 1", CVector<cvar>{cvar(int64_t(1)), cvar(int64_t(1))}},
        {"SELECT a + ? FROM p GROUP BY a + ? ORDER BY 1", CVector<cvar>{cvar(int64_t(1)), cvar(int64_t(2))}},
        {"SELECT interval ? FROM p WHERE a = 1", one(cvar(cstr("1 day")))},
        {"SELECT interval ? FROM p WHERE a = 1", one(cvar(cstr("2 hours")))},
        {"SELECT * FROM (VALUES (?)) AS v (x)", one(cvar(int64_t(4)))},
        {"SELECT * FROM (VALUES (?)) AS v (x)", one(cvar(int64_t(5)))},
        {"SELECT a FROM p WHERE a IN (SELECT a FROM p WHERE a > ?) ORDER BY a", one(cvar(int64_t(1)))},
        {"SELECT a FROM p WHERE a IN (SELECT a FROM p WHERE a > ?) ORDER BY a", one(cvar(int64_t(2)))},
        // Plain literals are kept: each run reads its own value.
        {"SELECT a FROM p WHERE b = ? OR a = ? ORDER BY a", CVector<cvar>{cvar(cstr("x")), cvar(int64_t(1))}},
        {"SELECT a FROM p WHERE b = ? OR a = ? ORDER BY a", CVector<cvar>{cvar(cstr("y")), cvar(int64_t(3))}},
        {"SELECT a FROM p WHERE b = $1 OR a = $2 OR a = $2 + 1",
         CVector<cvar>{cvar(cstr("q")), cvar(int64_t(1))}},
        {"SELECT a FROM p WHERE b = $1 OR a = $2 OR a = $2 + 1",
         CVector<cvar>{cvar(cstr("z")), cvar(int64_t(2))}},
        {"SELECT ?, a FROM p WHERE a = 1", one(cvar(true))},
        {"SELECT ?, a FROM p WHERE a = 1", one(cvar(false))},
        {"SELECT a FROM p WHERE (a = 2) IS ?", one(cvar(true))},
        {"SELECT a FROM p WHERE (a = 2) IS ?", one(cvar(false))},
    };
    // Only the plain literals (the two OR queries, the IN subquery's and the VALUES table's) are kept.
    EXPECT_EQ(compareRuns(steps), 4u);
}

TEST(SQLPreparedQueryTest, KeptPlansFailAsPlannedOnes) {
    const std::vector<Step> steps = {
        {"CREATE TABLE d (id int PRIMARY KEY, v int)", {}},
        {"INSERT INTO d VALUES (1, 10)", {}},
        {"SELECT v / ? FROM d WHERE id = 1", one(cvar(int64_t(2)))},
        {"SELECT v / ? FROM d WHERE id = 1", one(cvar(int64_t(0)))},
        {"SELECT v / ? FROM d WHERE id = 1", one(cvar(int64_t(5)))},
        {"SELECT v * ? FROM d WHERE id = 1", one(cvar(int64_t(3)))},
        {"SELECT v * ? FROM d WHERE id = 1", one(cvar(int64_t(INT64_MAX)))},
        {"SELECT v + ? FROM d WHERE id = 1", one(cvar(0.5))},
        {"SELECT v + ? FROM d WHERE id = 1", one(cvar(std::numeric_limits<double>::infinity()))},
        {"SELECT v + ? FROM d WHERE id = 1", CVector<cvar>{}},
        {"SELECT v + ? FROM d WHERE id = 1", CVector<cvar>{cvar(int64_t(1)), cvar(int64_t(2))}},
        {"SELECT v FROM d WHERE id = 1", {}},
        {"SELECT v FROM d WHERE id = 1", {}},
        {"SELECT v FROM d WHERE id = 1 extra", {}},
        {"SELECT v FROM d WHERE id = 1 extra", {}},
        {"SELECT nothing FROM d", {}},
        {"SELECT nothing FROM d", {}},
    };
    // A run that fails keeps nothing; a kept plan that fails in one run stays for the next.
    EXPECT_EQ(compareRuns(steps), 4u);
}

// ---- UPDATE and DELETE ----

// What a step of a change sequence does: run its statement, or change what the kept plans depend on.
enum class Act { Run, IndexAccessOff, IndexAccessOn, CachesOff, CachesOn, InterruptedCreate, Reopen };

struct ChangeStep {
    Act act;
    const char* sql;
    std::optional<CVector<cvar>> params;
    // Whether the engine that keeps plans runs the statement through a kept plan.
    bool kept;
};

// A CREATE TABLE whose journal was written but whose table was never made: the next statement rolls the
// schema back to what it was.
void interruptCreate(EngineFixture& f) {
    cvar after = f.engine->schema;
    after[cstr("w")] = f.engine->schema.deref().at(cstr("t"));
    cvar journal;
    journal["before"] = f.engine->schema;
    journal["after"] = after;
    journal["table"] = cstr("w");
    journal["big"] = false;
    journal["create"] = true;
    vx::detail::saveVarAtomic(journal, cstr(f.dbPath + ".sqlschema.cvar.change"));
}

void act(EngineFixture& f, Act what, bool keepPlans) {
    switch (what) {
    case Act::Run: break;
    case Act::IndexAccessOff: f.engine->indexAccess = false; break;
    case Act::IndexAccessOn: f.engine->indexAccess = true; break;
    case Act::CachesOff: f.engine->cacheSubqueries = false; break;
    case Act::CachesOn: f.engine->cacheSubqueries = true; break;
    case Act::InterruptedCreate: interruptCreate(f); break;
    case Act::Reopen:
        f.engine.reset();
        f.engine = std::make_unique<SQL>(&f.delegate, cstr(f.dbPath), false);
        f.engine->keepPlans = keepPlans;
        break;
    }
}

const char* const kTable = "SELECT id, v, s FROM t ORDER BY id";
const char* const kBump = "UPDATE t SET v = v + ? WHERE id = ? RETURNING id, v, s";
const char* const kErase = "DELETE FROM t WHERE id = ? RETURNING id, v, s";
const char* const kRename = "UPDATE t SET s = ? WHERE v > ? RETURNING id, s";

CVector<cvar> two(cvar a, cvar b) {
    return CVector<cvar>{a, b};
}

cvar n(int64_t value) {
    return cvar(value);
}

TEST(SQLPreparedQueryTest, KeptChangesAnswerAsFreshOnesAcrossWhatDropsTheirPlans) {
    // More rows than a change stages through the kept table handle.
    std::string manyRows = "INSERT INTO t VALUES (100, 0, 's100')";
    for (int i = 101; i < 2300; ++i)
        manyRows +=
            ", (" + std::to_string(i) + ", " + std::to_string(i % 7) + ", 's" + std::to_string(i) + "')";
    const std::vector<ChangeStep> steps = {
        {Act::Run, "CREATE TABLE t (id int PRIMARY KEY, v int, s text UNIQUE)", {}, false},
        {Act::Run,
         "INSERT INTO t VALUES (1, 10, 'a'), (2, 20, 'b'), (3, 30, 'c'), (4, 40, 'd'), (5, 50, 'e')",
         {},
         false},
        {Act::Run, kBump, two(n(1), n(1)), false},
        {Act::Run, kBump, two(n(2), n(2)), true},
        {Act::Run, kBump, two(n(1), n(99)), true},
        {Act::Run, kErase, one(n(3)), false},
        {Act::Run, kErase, one(n(3)), true},
        {Act::Run, kTable, {}, false},
        // Values of other kinds are planned on their own; values that do not convert fail before any row.
        {Act::Run, kBump, two(n(1), cvar(cstr("2"))), false},
        {Act::Run, kBump, two(n(1), cvar(cstr("4"))), true},
        {Act::Run, kBump, two(n(1), cvar(cstr("x"))), true},
        {Act::Run, kBump, two(n(1), cvar(2.0)), false},
        {Act::Run, kBump, two(n(1), cvar(2.5)), true},
        {Act::Run, kBump, two(n(1), cvar()), false},
        {Act::Run, kBump, two(cvar(0.5), n(1)), false},
        {Act::Run, kBump, two(n(INT64_MAX), n(1)), true},
        {Act::Run, kErase, one(cvar(cstr("4"))), false},
        {Act::Run, kErase, one(cvar(cstr("four"))), true},
        {Act::Run, kErase, one(cvar(true)), false},
        {Act::Run, kTable, {}, true},
        // A failed statement in between, and kept runs that fail, leave the plans as they were.
        {Act::Run, kRename, two(cvar(cstr("z")), n(45)), false},
        {Act::Run, kRename, two(cvar(cstr("y")), n(0)), true},
        {Act::Run, "CREATE INDEX ti ON t (v)", {}, false},
        {Act::Run, "UPDATE t SET nothing = 1 WHERE id = ?", one(n(1)), false},
        {Act::Run, kRename, two(cvar(cstr("y")), n(45)), true},
        {Act::Run, kBump, two(n(5), n(5)), true},
        {Act::Run, kErase, one(n(2)), true},
        // Texts without bound values, and a sub-select run again in each run.
        {Act::Run, "UPDATE t SET v = (SELECT max(v) FROM t) + 1 WHERE id = 5 RETURNING v", {}, false},
        {Act::Run, "UPDATE t SET v = (SELECT max(v) FROM t) + 1 WHERE id = 5 RETURNING v", {}, true},
        {Act::Run, "DELETE FROM t WHERE v < (SELECT max(v) FROM t) RETURNING id", {}, false},
        {Act::Run, "INSERT INTO t VALUES (6, 60, 'f'), (7, 70, 'g')", {}, false},
        {Act::Run, "DELETE FROM t WHERE v < (SELECT max(v) FROM t) RETURNING id", {}, true},
        {Act::Run, "INSERT INTO t VALUES (8, 80, 'h'), (9, 90, 'i')", {}, false},
        {Act::Run, kTable, {}, true},
        // The access settings: a plan made under others is not used.
        {Act::IndexAccessOff, kBump, two(n(1), n(7)), false},
        {Act::Run, kBump, two(n(1), n(7)), true},
        {Act::IndexAccessOn, kBump, two(n(1), n(7)), true},
        {Act::CachesOff, kErase, one(n(8)), false},
        {Act::CachesOn, kErase, one(n(9)), true},
        // A schema change rolled back from its journal.
        {Act::InterruptedCreate, kBump, two(n(1), n(7)), false},
        {Act::Run, kBump, two(n(1), n(7)), true},
        // Changes of many rows.
        {Act::Run, manyRows.c_str(), {}, false},
        {Act::Run, "DELETE FROM t WHERE id < ? RETURNING id", one(n(0)), false},
        {Act::Run, "DELETE FROM t WHERE id < ? RETURNING id", one(n(1200)), true},
        {Act::Run, "UPDATE t SET v = v + ? WHERE id >= ? RETURNING id, v", two(n(1), n(0)), false},
        {Act::Run, "UPDATE t SET v = v + ? WHERE id >= ? RETURNING id, v", two(n(2), n(0)), true},
        {Act::Run, "SELECT count(*), sum(v) FROM t", {}, false},
        // The table goes and comes back with other column types and row ids.
        {Act::Run, "DROP TABLE t", {}, false},
        {Act::Run, kBump, two(n(1), n(7)), false},
        {Act::Run, kErase, one(n(7)), false},
        {Act::Run,
         "CREATE TABLE t (id text PRIMARY KEY, v double precision, s int) WITH (big = true)",
         {},
         false},
        {Act::Run, "INSERT INTO t VALUES ('7', 0.5, 1), ('8', 1.5, 2), ('9', 2.5, 3)", {}, false},
        {Act::Run, kBump, two(n(1), n(7)), false},
        {Act::Run, kBump, two(n(1), n(8)), true},
        {Act::Run, kBump, two(cvar(cstr("x")), n(8)), false},
        {Act::Run, kErase, one(n(7)), false},
        {Act::Run, kErase, one(n(9)), true},
        {Act::Run, kRename, two(cvar(cstr("4")), cvar(1.0)), false},
        {Act::Run, kRename, two(cvar(cstr("text")), cvar(1.0)), true},
        {Act::Run, kTable, {}, false},
        // Reopened: nothing is kept.
        {Act::Reopen, kBump, two(n(1), n(8)), false},
        {Act::Run, kBump, two(n(1), n(8)), true},
        {Act::Run, kTable, {}, false},
    };
    EngineFixture kept, fresh;
    fresh.engine->keepPlans = false;
    for (const ChangeStep& step : steps) {
        act(kept, step.act, true);
        act(fresh, step.act, false);
        const uint64_t keptRuns = kept.engine->preparedRuns;
        EXPECT_EQ(outcome(kept, {step.sql, step.params}), outcome(fresh, {step.sql, step.params}))
            << step.sql;
        EXPECT_EQ(kept.engine->preparedRuns - keptRuns, step.kept ? 1u : 0u) << step.sql;
        EXPECT_EQ(fresh.engine->preparedRuns, 0u);
    }
}

} // namespace
} // namespace vx::test
