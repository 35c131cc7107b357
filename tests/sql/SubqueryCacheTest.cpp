// Correlated subqueries kept by the outer values they read: the same rows as running them for every row,
// with fewer runs where outer rows repeat those values.
#include <gtest/gtest.h>

#include "SQLSupport.h"

namespace vx::test {
namespace {

struct CachedAndNot {
    EngineFixture cached;
    EngineFixture uncached;

    CachedAndNot() {
        cached.engine->cacheSubqueries = true;
        uncached.engine->cacheSubqueries = false;
        // Each run of a subquery over q probes q's index once.
        cached.engine->indexAccess = true;
        uncached.engine->indexAccess = true;
        std::vector<CVector<cvar>> outer, inner;
        for (int64_t i = 1; i <= 30; ++i)
            outer.push_back(CVector<cvar>{cvar(i), i % 7 == 0 ? cvar() : cvar(i % 4),
                                          i % 2 ? cvar(int64_t(i % 3)) : cvar(double(i % 3)),
                                          cvar(cstr(i % 3 ? "a" : "b"))});
        for (int64_t i = 1; i <= 20; ++i)
            inner.push_back(CVector<cvar>{cvar(i), i % 5 == 0 ? cvar(int64_t(9)) : cvar(i % 4), cvar(i * 10),
                                          cvar(cstr(i % 2 ? "a" : "b"))});
        for (EngineFixture* f : {&cached, &uncached}) {
            f->addTable("p", {{"id", "i8"}, {"g", "i8"}, {"v", "var"}, {"s", "str"}}, outer);
            f->addTable("q", {{"id", "i8"}, {"g", "i8"}, {"w", "i8"}, {"s", "str"}}, inner, false, {"g"});
        }
    }
};

TEST(SubqueryCacheTest, CachedSubqueriesGiveTheRowsOfRunningThemPerRow) {
    CachedAndNot e;
    const char* const queries[] = {
        "SELECT id, (SELECT avg(w) FROM q WHERE q.g = p.g) FROM p",
        "SELECT id, (SELECT max(w) FROM q WHERE q.g = p.g AND q.s = p.s) FROM p ORDER BY id",
        "SELECT id FROM p WHERE EXISTS (SELECT 1 FROM q WHERE q.g = p.g AND q.w > 100)",
        "SELECT id FROM p WHERE NOT EXISTS (SELECT 1 FROM q WHERE q.g = p.g)",
        "SELECT id FROM p WHERE p.id IN (SELECT w / 10 FROM q WHERE q.g = p.g)",
        "SELECT id FROM p WHERE p.g NOT IN (SELECT g FROM q WHERE q.s = p.s)",
        "SELECT id, p.g > ALL (SELECT g FROM q WHERE q.s = p.s) FROM p",
        "SELECT id, (SELECT p.v FROM q WHERE q.id = 1) FROM p",
        "SELECT id, (SELECT count(*) FROM q WHERE q.g = p.g AND EXISTS (SELECT 1 FROM q AS r WHERE r.id = "
        "q.id "
        "AND r.s = p.s)) FROM p",
        "SELECT g, (SELECT count(*) FROM q WHERE q.g = p.g) FROM p GROUP BY g",
        "SELECT id, (SELECT w FROM q WHERE q.g = p.g ORDER BY w DESC LIMIT 1) FROM p",
        "SELECT id, (SELECT sum(w) FROM q WHERE q.g = p.g UNION ALL SELECT 0 FROM q WHERE q.id = 99) FROM p",
        "SELECT id, (p.g, p.s) IN (SELECT g, s FROM q WHERE q.id > p.g) FROM p",
    };
    for (const char* query : queries)
        EXPECT_EQ(e.cached.rowsOf(query), e.uncached.rowsOf(query)) << query;
}

TEST(SubqueryCacheTest, RepeatedOuterValuesRunTheSubqueryOnce) {
    CachedAndNot e;
    // p.g takes five values (0 to 3 and null) over 30 rows; each run probes q's index once.
    const char* query = "SELECT id, (SELECT avg(w) FROM q WHERE q.g = p.g) FROM p";
    const uint64_t before = e.cached.engine->indexLookups;
    const std::string rows = e.cached.rowsOf(query);
    EXPECT_EQ(e.cached.engine->indexLookups - before, 5u);
    EXPECT_EQ(rows, e.uncached.rowsOf(query));
    EXPECT_EQ(e.uncached.engine->indexLookups, 30u);
}

TEST(SubqueryCacheTest, ASubqueryNestedInAKeptOneAddsOnlyTheOuterValuesItReads) {
    CachedAndNot e;
    // The nested subqueries read no column of p, or p.g again: the outer one is kept by p.g alone (five
    // values), each of its runs and of the nested correlated one probing q's index at most once, where a key
    // of every column of p would run them for each of the 30 rows.
    const char* const queries[] = {
        "SELECT id, (SELECT count(*) FROM q WHERE q.g = p.g AND q.w > (SELECT min(w) FROM q)) FROM p",
        "SELECT id FROM p WHERE EXISTS (SELECT 1 FROM q WHERE q.g = p.g AND q.w IN (SELECT w FROM q AS r "
        "WHERE "
        "r.g = p.g AND r.id > 5))",
    };
    for (const char* query : queries) {
        const uint64_t before = e.cached.engine->indexLookups;
        const std::string rows = e.cached.rowsOf(query);
        EXPECT_LE(e.cached.engine->indexLookups - before, 10u) << query;
        EXPECT_EQ(rows, e.uncached.rowsOf(query)) << query;
    }
}

TEST(SubqueryCacheTest, FailuresOfAKeptSubqueryStillFail) {
    CachedAndNot e;
    const char* query = "SELECT id, (SELECT w FROM q WHERE q.g = p.g) FROM p";
    for (EngineFixture* f : {&e.cached, &e.uncached})
        EXPECT_EQ(errorOf([&] { f->rowsOf(query); }),
                  "SQL error: scalar subquery returned more than one row");
}

TEST(SubqueryCacheTest, ASubqueryThatReadsNoOuterColumnRunsOncePerStatement) {
    CachedAndNot e;
    // p (30 rows) is scanned once and q (20 rows) once, where running the subquery per row of p scans q
    // 30 times. p.v holds integers and floats, matched by value across the two kinds.
    const struct {
        const char* query;
        uint64_t scanned;
    } cases[] = {
        {"SELECT id FROM p WHERE g = (SELECT max(g) FROM q)", 50},
        {"SELECT id, g - (SELECT min(w) FROM q) FROM p", 50},
        {"SELECT id FROM p WHERE v IN (SELECT g FROM q)", 50},
        {"SELECT id FROM p WHERE g NOT IN (SELECT g FROM q WHERE w > 50)", 50},
        {"SELECT id, g IN (SELECT CASE WHEN id = 3 THEN NULL ELSE g END FROM q) FROM p", 50},
        {"SELECT id, s NOT IN (SELECT s FROM q WHERE w > 150) FROM p", 50},
        {"SELECT id FROM p WHERE g IN (SELECT g FROM q WHERE w > 1000)", 50},
        // EXISTS reads q once, up to its first row (the 16th).
        {"SELECT id FROM p WHERE EXISTS (SELECT 1 FROM q WHERE w > 150)", 46},
    };
    for (const auto& c : cases) {
        std::string rows, uncachedRows;
        const uint64_t before = e.cached.engine->rowsScanned;
        EXPECT_EQ(e.cached.accessPaths(c.query, rows), "q: scan; subquery: run once; p: scan") << c.query;
        EXPECT_EQ(e.cached.engine->rowsScanned - before, c.scanned) << c.query;
        const uint64_t uncachedBefore = e.uncached.engine->rowsScanned;
        EXPECT_EQ(e.uncached.accessPaths(c.query, uncachedRows), "q: scan; p: scan") << c.query;
        EXPECT_GT(e.uncached.engine->rowsScanned - uncachedBefore, c.scanned) << c.query;
        EXPECT_EQ(rows, uncachedRows) << c.query;
        EXPECT_EQ(rows.rfind("failed", 0), std::string::npos) << c.query << ": " << rows;
    }
    // A subquery that reads the clock runs for every row, as without the cache.
    const char* const clock = "SELECT id FROM p WHERE g < (SELECT count(*) FROM q WHERE now() IS NOT NULL)";
    const uint64_t before = e.cached.engine->rowsScanned;
    const std::string rows = e.cached.rowsOf(clock);
    EXPECT_EQ(e.cached.engine->rowsScanned - before, 30u + 30u * 20u);
    EXPECT_EQ(rows, e.uncached.rowsOf(clock));
}

TEST(SubqueryCacheTest, AnUncorrelatedSubqueryInAChangeReadsTheTablesAsTheStatementFoundThem) {
    CachedAndNot e;
    for (EngineFixture* f : {&e.cached, &e.uncached}) {
        f->rowsOf("DELETE FROM q WHERE w = (SELECT max(w) FROM q)");
        f->rowsOf("UPDATE p SET g = 7 WHERE id IN (SELECT id FROM q WHERE g = 1)");
    }
    const char* const check = "SELECT (SELECT max(w) FROM q), (SELECT count(*) FROM p WHERE g = 7)";
    EXPECT_EQ(e.cached.rowsOf(check), e.uncached.rowsOf(check));
    EXPECT_EQ(e.cached.rowsOf(check), "190|4");
}

TEST(SubqueryCacheTest, ATrueExistsAnswerIsKeptForARepeatedOuterValue) {
    CachedAndNot e;
    // p.g takes five values over 30 rows (0 to 3 and null); the condition on q.w keeps the rows to be
    // read, so each run probes q's index once, and a true answer is kept as a false one is.
    const char* const queries[] = {
        "SELECT id FROM p WHERE EXISTS (SELECT 1 FROM q WHERE q.g = p.g AND q.w > 0)",
        "SELECT id FROM p WHERE NOT EXISTS (SELECT 1 FROM q WHERE q.g = p.g AND q.w > 100)",
        "SELECT id, EXISTS (SELECT 1 FROM q WHERE q.g = p.g AND q.w < 50) FROM p",
    };
    for (const char* query : queries) {
        const uint64_t before = e.cached.engine->indexLookups;
        const uint64_t uncachedBefore = e.uncached.engine->indexLookups;
        const std::string rows = e.cached.rowsOf(query);
        EXPECT_EQ(e.cached.engine->indexLookups - before, 5u) << query;
        EXPECT_EQ(rows, e.uncached.rowsOf(query)) << query;
        EXPECT_EQ(e.uncached.engine->indexLookups - uncachedBefore, 30u) << query;
    }
}

} // namespace
} // namespace vx::test
