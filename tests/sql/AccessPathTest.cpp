// The planner's access paths, read from its notes of each planned source: a small dimension under many
// left rows is joined by hash, a source under few left rows (a selective key, a small table before a big
// one) is probed through its index per left row, a correlated subquery probes by its key; the rows are
// those of the same queries read by scans only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SQLSupport.h"

namespace vx::test {
namespace {

// fact: 400 rows over 4 dimension keys and 1000 big keys; dim: 4 rows; big: 1000 rows.
void fill(EngineFixture& f) {
    f.engine->executeScript("CREATE TABLE fact (id int PRIMARY KEY, dim int, bigKey int, v int); "
                            "CREATE TABLE dim (id int PRIMARY KEY, kind int); "
                            "CREATE TABLE big (id int PRIMARY KEY, w int)");
    std::string facts = "INSERT INTO fact VALUES ";
    for (int i = 0; i < 400; ++i)
        facts += (i ? ", (" : "(") + std::to_string(i) + ", " + std::to_string(i % 4) + ", " +
                 std::to_string(i * 7 % 1000) + ", " + std::to_string(i % 13) + ")";
    std::string bigs = "INSERT INTO big VALUES ";
    for (int i = 0; i < 1000; ++i)
        bigs += (i ? ", (" : "(") + std::to_string(i) + ", " + std::to_string(i % 17) + ")";
    f.engine->executeScript(
        cstr(facts + "; " + bigs + "; INSERT INTO dim VALUES (0, 10), (1, 11), (2, 12), (3, 13)"));
}

TEST(SQLAccessPathTest, ThePlannerChoosesEachSourcesPathFromRowCounts) {
    const struct {
        const char* query;
        const char* paths;
    } cases[] = {
        // 400 left rows beside a dimension of 4: one read of its rows into a hash.
        {"SELECT d.kind, count(*) FROM fact AS f JOIN dim AS d ON d.id = f.dim GROUP BY d.kind ORDER BY 1",
         "f: scan; d: hash join on id"},
        // A selective key leaves one left row: the dimension is probed by its key.
        {"SELECT f.id, d.kind FROM fact AS f JOIN dim AS d ON d.id = f.dim WHERE f.id = 7",
         "f: index probe on id; d: index probe on id"},
        // 4 left rows beside 1000: probed per left row.
        {"SELECT d.id, b.w FROM dim AS d JOIN big AS b ON b.id = d.kind * 3 OR b.id = d.id ORDER BY 1, 2",
         "d: scan; b: nested loop"},
        {"SELECT d.id, b.w FROM dim AS d JOIN big AS b ON b.id = d.kind ORDER BY 1",
         "d: scan; b: index probe on id"},
        // Both dimensions after the fact table: the small one by hash, the one of 1000 rows probed beside
        // the 400 left rows.
        {"SELECT count(*), sum(b.w) FROM fact AS f JOIN dim AS d ON d.id = f.dim JOIN big AS b ON b.id = "
         "f.bigKey",
         "f: scan; d: hash join on id; b: index probe on id"},
        // A correlated subquery reads its source through the key the outer row gives (a subquery's level is
        // planned before the level around it).
        {"SELECT f.id, (SELECT b.w FROM big AS b WHERE b.id = f.bigKey) FROM fact AS f WHERE f.id < 3 ORDER "
         "BY 1",
         "b: index probe on id; f: index probe on id"},
        // EXISTS on the key alone is answered by the index; with another condition the rows are read.
        {"SELECT count(*) FROM big AS b WHERE EXISTS (SELECT 1 FROM fact AS f WHERE f.id = b.id)",
         "f: index probe on id; EXISTS: index keys only; b: scan"},
        {"SELECT count(*) FROM big AS b WHERE EXISTS (SELECT 1 FROM fact AS f WHERE f.id = b.id AND f.v = 1)",
         "f: index probe on id; b: scan"},
        // A key computed from the sources before is probed as a column is.
        {"SELECT d.id, b.w FROM dim AS d JOIN big AS b ON b.id = d.kind * 3 + 1 ORDER BY 1",
         "d: scan; b: index probe on id"},
        {"SELECT count(*), sum(b.w) FROM fact AS f JOIN big AS b ON b.id = f.bigKey + 1 AND b.w > 2",
         "f: scan; b: index probe on id"},
        {"SELECT count(*) FROM big AS b WHERE EXISTS (SELECT 1 FROM fact AS f WHERE f.id = b.id - 600)",
         "f: index probe on id; EXISTS: index keys only; b: scan"},
        {"SELECT count(*) FROM big AS b WHERE NOT EXISTS (SELECT 1 FROM fact AS f WHERE f.id = b.w * 20 AND "
         "f.v < 5)",
         "f: index probe on id; b: scan"},
        // ... or hashed as a column is, where the left rows are many.
        {"SELECT d.kind, count(*) FROM fact AS f JOIN dim AS d ON d.id = f.dim + 1 GROUP BY d.kind ORDER BY "
         "1",
         "f: scan; d: hash join on id"},
        {"SELECT d.id, count(f.id) FROM fact AS f RIGHT JOIN dim AS d ON d.id = f.dim * 2 - 1 GROUP BY d.id "
         "ORDER BY 1",
         "f: scan; d: hash join on id"},
        // A computed text key is taken as the integer column's number, probed or hashed.
        {"SELECT d.id, b.w FROM dim AS d JOIN big AS b ON b.id = concat(d.kind, '1') ORDER BY 1",
         "d: scan; b: index probe on id"},
        {"SELECT d.kind, count(*) FROM fact AS f JOIN dim AS d ON d.id = concat(f.dim, '') GROUP BY d.kind "
         "ORDER BY "
         "1",
         "f: scan; d: hash join on id"},
        // A subquery that reads no outer column runs once per statement.
        {"SELECT count(*) FROM fact AS f WHERE f.bigKey < (SELECT max(w) FROM big)",
         "big: scan; subquery: run once; f: scan"},
        {"SELECT count(*) FROM fact AS f WHERE f.bigKey IN (SELECT concat(w, '') FROM big)",
         "big: scan; subquery: run once; f: scan"},
        // A RIGHT join keeps every dimension row: hashed, never probed.
        {"SELECT d.id, count(f.id) FROM fact AS f RIGHT JOIN dim AS d ON d.id = f.dim AND f.id = 1 GROUP BY "
         "d.id "
         "ORDER BY 1",
         "f: scan; d: hash join on id"},
    };
    EngineFixture indexed, scanned;
    fill(indexed);
    fill(scanned);
    scanned.engine->indexAccess = false;
    for (const auto& c : cases) {
        std::vector<std::string> notes;
        indexed.engine->planner.accessNotes = &notes;
        const std::string rows = indexed.rowsOrFailure(c.query);
        indexed.engine->planner.accessNotes = nullptr;
        std::string paths;
        for (const std::string& note : notes)
            paths += (paths.empty() ? "" : "; ") + note;
        EXPECT_EQ(paths, c.paths) << c.query;
        EXPECT_EQ(rows, scanned.rowsOrFailure(c.query)) << c.query;
        EXPECT_EQ(rows.rfind("failed", 0), std::string::npos) << c.query << ": " << rows;
    }
}

// A computed key that fails for a left row reads the source by a scan for it, whose condition fails as
// it would without the index; where the condition never runs, nothing fails.
TEST(SQLAccessPathTest, AFailingComputedKeyFailsAsTheScanWould) {
    EngineFixture indexed, scanned;
    fill(indexed);
    fill(scanned);
    scanned.engine->indexAccess = false;
    const struct {
        const char* query;
        const char* paths;
    } cases[] = {
        {"SELECT d.id, b.w FROM dim AS d JOIN big AS b ON b.id = 10 / (d.id - 1) ORDER BY 1",
         "d: scan; b: index probe on id"},
        {"SELECT d.id, b.w FROM dim AS d JOIN big AS b ON b.id = 10 / (d.id - 1) WHERE d.id > 1 ORDER BY 1",
         "d: index probe on id; b: index probe on id"},
        {"SELECT f.id, d.kind FROM fact AS f JOIN dim AS d ON d.id = 4 / (f.dim - 1) ORDER BY 1",
         "f: scan; d: hash join on id"},
        {"SELECT f.id, d.kind FROM fact AS f JOIN dim AS d ON d.id = 4 / (f.dim - 1) AND d.kind > 20 ORDER "
         "BY 1",
         "f: scan; d: hash join on id"},
        {"SELECT d.id, b.w FROM dim AS d JOIN big AS b ON b.id = concat(d.kind, 'x') ORDER BY 1",
         "d: scan; b: index probe on id"},
        {"SELECT f.id, d.kind FROM fact AS f JOIN dim AS d ON d.id = concat(f.dim, 'x') ORDER BY 1",
         "f: scan; d: hash join on id"},
        {"SELECT count(*) FROM fact AS f WHERE f.bigKey IN (SELECT concat(w, 'x') FROM big)",
         "big: scan; subquery: run once; f: scan"},
        {"SELECT d.id FROM dim AS d WHERE EXISTS (SELECT 1 FROM big AS b WHERE b.id = concat(d.kind, 'x'))",
         "b: index probe on id; EXISTS: index keys only; d: scan"},
        {"SELECT count(*) FROM dim AS d WHERE EXISTS (SELECT 1 FROM big AS b WHERE b.id = 1 / (d.id - 1))",
         "b: index probe on id; EXISTS: index keys only; d: scan"},
    };
    for (const auto& c : cases) {
        std::string rows;
        EXPECT_EQ(indexed.accessPaths(c.query, rows), c.paths) << c.query;
        EXPECT_EQ(rows, scanned.rowsOrFailure(c.query)) << c.query;
    }
    EXPECT_EQ(scanned.rowsOrFailure(cases[0].query).rfind("failed: ", 0), 0u);
}

// WHERE conjuncts over one hashed source filter its rows before the join; a row such a conjunct fails on
// is kept and fails once it is joined, and one never joined fails nothing.
TEST(SQLAccessPathTest, ConjunctsOverAHashedSourceFilterItsRowsAsTheWhereWould) {
    EngineFixture scanned;
    fill(scanned);
    scanned.engine->indexAccess = false;
    const struct {
        const char* query;
        const char* rows;
    } cases[] = {
        {"SELECT count(*), sum(b.w) FROM fact AS f JOIN big AS b ON b.id = f.bigKey WHERE b.w > 10",
         "140|1888"},
        {"SELECT count(*) FROM fact AS f JOIN big AS b ON b.id = f.dim WHERE 10 / (b.w - 5) < 0", "400"},
        {"SELECT count(*) FROM fact AS f JOIN big AS b ON b.id = f.bigKey WHERE 10 / (b.w - 3) > 0",
         "failed: SQL error: division by zero"},
        {"SELECT count(*) FROM fact AS f LEFT JOIN big AS b ON b.id = f.dim + 1 WHERE b.w IS NULL", "0"},
    };
    for (const auto& c : cases) {
        std::string rows;
        EXPECT_EQ(scanned.accessPaths(c.query, rows), "f: scan; b: hash join on id") << c.query;
        EXPECT_EQ(rows, c.rows) << c.query;
    }
}

// A kept plan holds the paths its tables' row counts chose; once a table has grown past them it is planned
// again: the dimension, small beside the fact rows at first, is probed once it holds more rows than they.
TEST(SQLAccessPathTest, AKeptPlanIsPlannedAgainOnceItsTablesHaveGrown) {
    EngineFixture f;
    fill(f);
    const char* const query = "SELECT count(*), sum(d.kind) FROM fact AS f JOIN dim AS d ON d.id = f.dim";
    const auto paths = [&](const std::string& expectedRows) {
        std::vector<std::string> notes;
        f.engine->planner.accessNotes = &notes;
        EXPECT_EQ(f.rowsOrFailure(query), expectedRows);
        f.engine->planner.accessNotes = nullptr;
        std::string text;
        for (const std::string& note : notes)
            text += (text.empty() ? "" : "; ") + note;
        return text;
    };
    EXPECT_EQ(paths("400|4600"), "f: scan; d: hash join on id");
    // Kept: not planned again.
    EXPECT_EQ(paths("400|4600"), "");
    std::string more = "INSERT INTO dim VALUES ";
    for (int i = 4; i < 1000; ++i)
        more += (i > 4 ? ", (" : "(") + std::to_string(i) + ", " + std::to_string(i) + ")";
    f.engine->executeScript(cstr(more));
    EXPECT_EQ(paths("400|4600"), "f: scan; d: index probe on id");
    EXPECT_EQ(paths("400|4600"), "");
}

} // namespace
} // namespace vx::test
