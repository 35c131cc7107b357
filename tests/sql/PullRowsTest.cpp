// Rows pulled through the operators of a level: a LIMIT stops the reading of the sources once it has its
// rows, at levels with subqueries, LATERAL sources and index-probed joins too, with the rows the whole
// query gives first; a table scan holds no lock between its batches, so a writer commits in the middle
// of a scan, and a table dropped under a scan fails it with a clear error.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "SQLSupport.h"
#include "sql/RowOperators.h"

namespace vx::test {
namespace {

constexpr int64_t kRows = 4000;

struct PullFixture : EngineFixture {
    PullFixture() {
        std::vector<CVector<cvar>> rows;
        for (int64_t i = 1; i <= kRows; ++i)
            rows.push_back(CVector<cvar>{cvar(i), cvar(i * 7 % 101), cvar(cstr("s" + std::to_string(i)))});
        addTable("t", {{"id", "i8"}, {"v", "i8"}, {"s", "str"}}, rows);
        std::vector<CVector<cvar>> small;
        for (int64_t k = 0; k < 10; ++k)
            small.push_back(CVector<cvar>{cvar(k), cvar(k * 3 % 7)});
        addTable("u", {{"k", "i8"}, {"n", "i8"}}, small);
        std::vector<CVector<cvar>> keyed;
        for (int64_t i = 0; i < 101; i += 2)
            keyed.push_back(CVector<cvar>{cvar(i), cvar(cstr("w" + std::to_string(i)))});
        addTable("w", {{"id", "i8"}, {"label", "str"}}, keyed, false, {"id"});
    }
};

// The rows of a "a;b;c" result from `from` on, at most `count`.
std::string slice(const std::string& rows, size_t from, size_t count) {
    std::vector<std::string> parts;
    for (size_t at = 0; at <= rows.size();) {
        const size_t end = std::min(rows.find(';', at), rows.size());
        parts.push_back(rows.substr(at, end - at));
        at = end + 1;
    }
    std::string out;
    for (size_t i = from; i < parts.size() && i < from + count; ++i)
        out += (out.empty() ? "" : ";") + parts[i];
    return out;
}

TEST(SQLPullRowsTest, LimitStopsReadingOnceItHasItsRows) {
    PullFixture f;
    const struct {
        const char* query;
        size_t offset;
        size_t count;
        // The most rows that table scans may read for the limited query: the rows it needs, rounded up to
        // the batches of 16, 32, 64 ... rows that a scan reads, and the inner sources' rows; far fewer
        // than the first table's kRows.
        uint64_t most;
    } cases[] = {
        {"SELECT id, s FROM t", 0, 5, 5},
        {"SELECT id FROM t", 4, 3, 7},
        {"SELECT id FROM t WHERE v > 60", 0, 4, 64},
        {"SELECT t.id, u.n FROM t JOIN u ON u.k = t.v / 10", 0, 6, 10 + 16 + 32 + 64},
        {"SELECT t.id, u.n FROM t LEFT JOIN u ON u.k = t.v AND u.n > 5", 2, 6, 10 + 64},
        // Levels whose subqueries, LATERAL sources or index probes read tables while the rows are formed.
        {"SELECT id, (SELECT max(n) FROM u WHERE u.k = t.v / 10) FROM t", 0, 3, 1000},
        {"SELECT id FROM t WHERE EXISTS (SELECT 1 FROM u WHERE u.k = t.v / 10 AND u.n > 2)", 0, 2, 1000},
        {"SELECT id FROM t WHERE v IN (SELECT k FROM u) AND id > 5", 0, 3, 1000},
        {"SELECT t.id, x.c FROM t, LATERAL (SELECT t.v * 2 AS c) AS x", 0, 4, 64},
        {"SELECT t.id, x.n FROM t, LATERAL (SELECT n FROM u WHERE u.k = t.v / 10) AS x", 1, 4, 1000},
        {"SELECT t.id, w.label FROM t JOIN w ON w.id = t.v", 0, 3, 64},
        {"SELECT t.id, w.label FROM t JOIN w ON w.id = t.v WHERE t.s <> 's3'", 3, 3, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        std::string all;
        ASSERT_EQ(errorOf([&] { all = f.rowsOf(c.query); }), "<no error>");
        const uint64_t before = f.engine->rowsScanned;
        const std::string limited = f.rowsOf(std::string(c.query) + " LIMIT " + std::to_string(c.count) +
                                             " OFFSET " + std::to_string(c.offset));
        const uint64_t read = f.engine->rowsScanned - before;
        EXPECT_EQ(limited, slice(all, c.offset, c.count));
        EXPECT_EQ(std::count(limited.begin(), limited.end(), ';'), ptrdiff_t(c.count) - 1);
        EXPECT_LE(read, c.most);
        EXPECT_GT(read, 0u);
    }
    // Without a limit every row is read once.
    const uint64_t before = f.engine->rowsScanned;
    f.rowsOf("SELECT id FROM t WHERE v < 0");
    EXPECT_EQ(f.engine->rowsScanned - before, uint64_t(kRows));
}

// A scan of table t as a level's first source, column i of t at row element i.
struct Scan {
    SQL::JoinSource source;
    std::unique_ptr<rk::RowOperator> rows;
    CVector<cvar> row;

    Scan(EngineFixture& f) {
        Parser parser = f.parserOf("t");
        source.table = cstr("t");
        source.alias = cstr("t");
        source.info = f.engine->tableInfo(parser, cstr("t"));
        rows = rk::tableScan(*f.engine, source, CFields::allFields());
        row.resize(source.info.fields.size());
    }
    // The ids of the next `count` rows (all when 0).
    std::vector<int64_t> ids(size_t count = 0) {
        std::vector<int64_t> out;
        while ((count == 0 || out.size() < count) && rows->next(row))
            out.push_back(int64_t(row[0]));
        return out;
    }
};

// Runs the script on another thread; it must finish while the scan is paused.
void runAside(EngineFixture& f, const std::string& script) {
    auto done = std::async(std::launch::async, [&] { f.engine->executeScript(cstr(script)); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready) << script;
    done.get();
}

TEST(SQLPullRowsTest, WritersCommitBetweenTheBatchesOfAScan) {
    PullFixture f;
    Scan scan(f);
    std::vector<int64_t> seen = scan.ids(20);
    ASSERT_EQ(seen.size(), 20u);
    runAside(f, "DELETE FROM t WHERE id IN (10, 2000); INSERT INTO t VALUES (9000, 1, 'new')");
    const std::vector<int64_t> rest = scan.ids();
    seen.insert(seen.end(), rest.begin(), rest.end());
    std::vector<int64_t> expected;
    for (int64_t i = 1; i <= kRows; ++i)
        if (i != 2000) expected.push_back(i);
    expected.push_back(9000);
    // Row 10 was read before it was deleted, row 2000 was deleted before it was read.
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(scan.rows->next(scan.row));
}

TEST(SQLPullRowsTest, ATableDroppedUnderAScanFailsIt) {
    PullFixture f;
    Scan scan(f);
    // More than one batch in, so the next row needs a new one.
    const std::vector<int64_t> seen = scan.ids(100);
    ASSERT_EQ(seen.size(), 100u);
    runAside(f, "DROP TABLE t");
    const std::string error = errorOf([&] { scan.ids(); });
    EXPECT_TRUE(error.starts_with("table dropped during a walk: ")) << error;
    EXPECT_NE(error.find("t.table32"), std::string::npos) << error;
}

} // namespace
} // namespace vx::test
