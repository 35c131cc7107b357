// Rows pulled through the operators of a level: a LIMIT stops the reading of the sources once it has its
// rows, at levels with subqueries, LATERAL sources and index-probed joins too, with the rows the whole
// query gives first; grouping, windows, sorts, DISTINCT [ON] and the set operations under a LIMIT give
// the slice of the whole result; subqueries stop once they are decided; an index lookup reads only the
// rows pulled from it; table scans and index lookups hold no lock between their batches, so a writer
// commits in the middle of one, and a table dropped under a scan fails it with a clear error.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>

#include "SQLSupport.h"
#include "sql/run/IndexedSource.h"
#include "sql/run/RowOperators.h"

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

// Grouping, windows, sorts, DISTINCT [ON] and the set operations under LIMIT and OFFSET give the slice
// of the rows the whole query gives; those that stream read no more than the rows they hand over need.
TEST(SQLPullRowsTest, LimitedOperatorsGiveTheSliceOfTheWholeResult) {
    PullFixture f;
    const uint64_t all = kRows;
    const struct {
        const char* query;
        size_t offset;
        size_t count;
        // The most rows that table scans may read for the limited query.
        uint64_t most;
    } cases[] = {
        {"SELECT id FROM t UNION ALL SELECT id FROM t", 3, 5, 16},
        {"SELECT v FROM t UNION ALL SELECT k FROM u", 3995, 8, all + 10},
        {"SELECT v FROM t UNION SELECT id FROM t", 2, 5, 16},
        {"SELECT k FROM u UNION ALL SELECT k FROM u UNION SELECT n FROM u", 1, 3, 10},
        {"SELECT k FROM u UNION SELECT n FROM u UNION ALL SELECT k FROM u", 8, 6, 30},
        {"SELECT id FROM t INTERSECT SELECT id FROM t WHERE id < 50", 1, 3, all + 16},
        {"SELECT id FROM t EXCEPT SELECT id FROM t WHERE id > 10", 2, 3, all + 16},
        {"SELECT v FROM t EXCEPT ALL SELECT v FROM t WHERE id <= 3000", 1, 4, 2 * all},
        {"SELECT v FROM t INTERSECT ALL SELECT v FROM t WHERE id > 3990", 0, 4, 2 * all},
        {"SELECT k FROM u INTERSECT SELECT v FROM t EXCEPT SELECT n FROM u", 1, 2, all + 20},
        {"(SELECT v FROM t EXCEPT SELECT k FROM u) UNION ALL SELECT n FROM u", 85, 10, all + 20},
        {"SELECT id FROM t WHERE id < 20 UNION SELECT k FROM u ORDER BY 1 DESC", 3, 4, all + 10},
        {"SELECT v / 15, count(*), sum(id) FROM t GROUP BY v / 15", 2, 3, all},
        {"SELECT v / 15, count(*) FROM t GROUP BY v / 15 ORDER BY 2 DESC, 1", 1, 3, all},
        {"SELECT v, count(*) FROM t GROUP BY v HAVING count(*) > 39", 5, 4, all},
        {"SELECT id, sum(v) OVER (ORDER BY id ROWS BETWEEN 2 PRECEDING AND CURRENT ROW) FROM t", 10, 5, all},
        {"SELECT v / 20, count(*), rank() OVER (ORDER BY count(*)) FROM t GROUP BY v / 20", 1, 2, all},
        {"SELECT DISTINCT v / 13 FROM t", 2, 4, 16},
        {"SELECT DISTINCT v / 13 FROM t ORDER BY 1 DESC", 2, 4, all},
        {"SELECT DISTINCT ON (v / 12) v / 12, id FROM t", 1, 3, 16},
        {"SELECT DISTINCT ON (v / 12) v / 12, id FROM t ORDER BY v / 12, id DESC", 2, 3, all},
        {"SELECT id, v FROM t ORDER BY v DESC, id", 7, 4, all},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        std::string whole;
        ASSERT_EQ(errorOf([&] { whole = f.rowsOf(c.query); }), "<no error>");
        const std::string expected = slice(whole, c.offset, c.count);
        ASSERT_FALSE(expected.empty());
        const uint64_t before = f.engine->rowsScanned;
        const std::string limited = f.rowsOf(std::string(c.query) + " LIMIT " + std::to_string(c.count) +
                                             " OFFSET " + std::to_string(c.offset));
        EXPECT_EQ(limited, expected);
        EXPECT_LE(f.engine->rowsScanned - before, c.most);
    }
}

// Subqueries read their rows only until the answer is known: EXISTS its first row, IN the first equal
// value, a scalar subquery its first two rows; also through a set operation.
TEST(SQLPullRowsTest, SubqueriesStopReadingOnceTheyAreDecided) {
    PullFixture f;
    // Ten rows of u, each with a correlated subquery over t; a full read would be kRows per row.
    const uint64_t outer = 10;
    const struct {
        const char* query;
        const char* rows;
        uint64_t most;
    } cases[] = {
        {"SELECT k FROM u WHERE EXISTS (SELECT 1 FROM t WHERE t.id > u.k)", "0;1;2;3;4;5;6;7;8;9",
         outer + 10 * 16},
        {"SELECT k FROM u WHERE EXISTS (SELECT 1 FROM t WHERE t.id > u.k UNION ALL SELECT 2 FROM t WHERE "
         "t.id < u.k)",
         "0;1;2;3;4;5;6;7;8;9", outer + 10 * 16},
        {"SELECT k FROM u WHERE k IN (SELECT v FROM t WHERE t.id > u.n)", "0;1;2;3;4;5;6;7;8;9",
         outer + 10 * (16 + 32 + 64 + 128)},
        {"SELECT k FROM u WHERE k NOT IN (SELECT v FROM t WHERE t.id > u.n)", "",
         outer + 10 * uint64_t(kRows)},
        {"SELECT k, (SELECT s FROM t WHERE t.id = u.k + 1 LIMIT 1) FROM u WHERE k < 3", "0|s1;1|s2;2|s3",
         outer + 3 * 16},
        {"SELECT k FROM u WHERE (k + 7, 's1') = (SELECT v, s FROM t WHERE t.id = u.k + 1 LIMIT 1)", "0",
         outer + 10 * 16},
        {"SELECT k FROM u WHERE (k, k * 2) IN (SELECT v, v + v FROM t WHERE t.id > u.n)",
         "0;1;2;3;4;5;6;7;8;9", outer + 10 * (16 + 32 + 64 + 128)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const uint64_t before = f.engine->rowsScanned;
        std::string rows;
        EXPECT_EQ(errorOf([&] { rows = f.rowsOf(c.query); }), "<no error>");
        EXPECT_EQ(rows, c.rows);
        EXPECT_LE(f.engine->rowsScanned - before, c.most);
    }
    // A second row fails a scalar subquery at once, however many more there are.
    const struct {
        const char* query;
        const char* error;
    } failing[] = {
        {"SELECT k, (SELECT id FROM t WHERE t.id > u.k) FROM u",
         "SQL error: scalar subquery returned more than one row"},
        {"SELECT k FROM u WHERE (k, n) = (SELECT id, v FROM t WHERE t.id > u.k)",
         "SQL error: row-value subquery returned more than one row"},
    };
    for (const auto& c : failing) {
        SCOPED_TRACE(c.query);
        const uint64_t before = f.engine->rowsScanned;
        EXPECT_EQ(errorOf([&] { f.rowsOf(c.query); }), c.error);
        EXPECT_LE(f.engine->rowsScanned - before, outer + 16);
    }
}

// An index lookup reads its hits' rows in batches of 1, 2, 4 ... rows as they are pulled: a LIMIT
// through an index reads the rows it delivers, rounded up to those batches.
TEST(SQLPullRowsTest, IndexLookupsReadOnlyTheRowsTheLimitTakes) {
    PullFixture f;
    std::vector<CVector<cvar>> rows;
    for (int64_t i = 1; i <= kRows; ++i)
        rows.push_back(CVector<cvar>{cvar(i), cvar(i % 50), cvar(cstr("r" + std::to_string(i)))});
    f.addTable("x", {{"id", "i8"}, {"g", "i8"}, {"s", "str"}}, rows, false, {"id", "g", "s"});
    const struct {
        const char* query;
        size_t offset;
        size_t count;
        // Rows the limited query reads through indexes, and index probes it makes.
        uint64_t read;
        uint64_t probes;
    } cases[] = {
        {"SELECT id, s FROM x WHERE id > 0", 0, 1, 1, 1},
        {"SELECT id FROM x WHERE id BETWEEN 100 AND 3000", 4, 3, 7, 1},
        {"SELECT id FROM x WHERE g = 7", 2, 5, 7, 1},
        {"SELECT id FROM x WHERE g IN (3, 9, 3) AND id < 500", 1, 2, 3, 1},
        {"SELECT id FROM x WHERE s = 'r77'", 0, 1, 1, 1},
        {"SELECT u.k, x.id FROM u JOIN x ON x.g = u.k", 0, 3, 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        std::string whole;
        ASSERT_EQ(errorOf([&] { whole = f.rowsOf(c.query); }), "<no error>");
        const uint64_t read = f.engine->indexRowsRead, probes = f.engine->indexLookups;
        const std::string limited = f.rowsOf(std::string(c.query) + " LIMIT " + std::to_string(c.count) +
                                             " OFFSET " + std::to_string(c.offset));
        EXPECT_EQ(limited, slice(whole, c.offset, c.count));
        EXPECT_EQ(f.engine->indexRowsRead - read, c.read);
        EXPECT_EQ(f.engine->indexLookups - probes, c.probes);
    }
    // Without a limit every hit is read once.
    const uint64_t read = f.engine->indexRowsRead;
    f.rowsOf("SELECT id FROM x WHERE id > 1000");
    EXPECT_EQ(f.engine->indexRowsRead - read, uint64_t(kRows - 1000));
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

// The hits of a probe are fixed when it is made; their rows are read in batches, and a writer commits
// between them: a hit deleted before its batch is not given, a hit replaced by an UPDATE is given once,
// with its new values, and a row added after the probe is not given.
TEST(SQLPullRowsTest, WritersCommitBetweenTheBatchesOfAnIndexLookup) {
    PullFixture f;
    Parser parser = f.parserOf("w");
    SQL::JoinSource source;
    source.table = cstr("w");
    source.alias = cstr("w");
    source.info = f.engine->tableInfo(parser, cstr("w"));
    // id > 0
    ValueExpr above;
    above.kind = ValueExpr::Compare;
    above.op = ValueExpr::Op::Gt;
    above.left = std::make_shared<ValueExpr>();
    above.left->kind = ValueExpr::Column;
    above.left->columnIndex = 0;
    above.right = std::make_shared<ValueExpr>();
    above.right->value = cvar(int64_t(0));
    const std::shared_ptr<const rk::IndexProbe> probe = rk::IndexedSource::plan(*f.engine, source, {&above});
    ASSERT_NE(probe, nullptr);
    std::unique_ptr<rk::IndexedSource> index =
        rk::IndexedSource::open(f.engine->runner, source, *probe, CFields::allFields());
    ASSERT_NE(index, nullptr);
    ASSERT_TRUE(index->find(CVector<cvar>()));
    const auto hits = [&](size_t count) {
        std::vector<std::string> out;
        while (out.size() < count)
            if (CVector<cvar>* hit = index->nextHit())
                out.push_back(std::to_string(int64_t((*hit)[1])) + ":" +
                              std::string(static_cast<const cstr&>((*hit)[2])));
            else
                break;
        return out;
    };
    // The first two batches, 16 and 32 rows, hold w's ids 2 to 96.
    std::vector<std::string> seen = hits(20);
    ASSERT_EQ(seen.size(), 20u);
    runAside(f, "DELETE FROM w WHERE id IN (10, 98); UPDATE w SET label = 'new' WHERE id IN (20, 100);"
                "INSERT INTO w VALUES (102, 'w102')");
    const std::vector<std::string> rest = hits(1000);
    seen.insert(seen.end(), rest.begin(), rest.end());
    std::vector<std::string> expected;
    for (int64_t id = 2; id <= 96; id += 2)
        expected.push_back(std::to_string(id) + ":w" + std::to_string(id));
    // 98 was deleted and 100 replaced before their batch; the rows up to 96 were read before the writer.
    expected.push_back("100:new");
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(index->nextHit(), nullptr);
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

// A scan hands each row's values over in the storage of the row before: over many batches, rows the
// filter rejects, texts longer and shorter than the last, nulls and values of other kinds (lists
// among them) in a "var" column, every row comes out with its own values.
TEST(SQLPullRowsTest, ScannedRowsKeepTheirOwnValuesAcrossBatches) {
    EngineFixture f;
    constexpr int64_t kMixed = 3000;
    const auto text = [](int64_t i) {
        return i % 5 == 0 ? cvar()
                          : cvar(cstr(i % 3 == 0 ? std::string(40, 'a' + char(i % 26)) + std::to_string(i)
                                                 : "s" + std::to_string(i)));
    };
    const auto mixed = [](int64_t i) {
        switch (i % 4) {
        case 0: return cvar(i);
        case 1:
            return cvar(
                cstr(i % 8 == 1 ? std::string(30, 'v') + std::to_string(i) : "v" + std::to_string(i)));
        case 2: return cvar();
        default: return i % 8 == 3 ? cvar(cvar::vector_t{cvar(i), cvar(cstr("w"))}) : cvar(-i);
        }
    };
    std::vector<CVector<cvar>> rows;
    for (int64_t i = 1; i <= kMixed; ++i)
        rows.push_back(CVector<cvar>{cvar(i), text(i), mixed(i)});
    f.addTable("m", {{"id", "i8"}, {"s", "str"}, {"v", "var"}}, rows);
    const auto rowText = [](const std::vector<cvar>& values) {
        return rowsText(std::vector<std::vector<cvar>>{values});
    };
    const struct {
        const char* query;
        std::function<bool(int64_t)> passes;
        // The values of a row that passes, from its id.
        std::function<std::vector<cvar>(int64_t)> values;
    } cases[] = {
        {"SELECT id, s, v FROM m", [](int64_t) { return true; },
         [&](int64_t i) {
             return std::vector<cvar>{cvar(i), text(i), mixed(i)};
         }},
        {"SELECT id, s, v FROM m WHERE mod(id, 7) = 3", [](int64_t i) { return i % 7 == 3; },
         [&](int64_t i) {
             return std::vector<cvar>{cvar(i), text(i), mixed(i)};
         }},
        {"SELECT v, s FROM m WHERE s LIKE '%1%'",
         [&](int64_t i) { return i % 5 != 0 && std::to_string(i).find('1') != std::string::npos; },
         [&](int64_t i) {
             return std::vector<cvar>{mixed(i), text(i)};
         }},
        {"SELECT a.id, a.s, b.v FROM m AS a JOIN m AS b ON b.id = a.id + 1 WHERE mod(a.id, 9) = 4",
         [](int64_t i) { return i % 9 == 4 && i < kMixed; },
         [&](int64_t i) {
             return std::vector<cvar>{cvar(i), text(i), mixed(i + 1)};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        std::string expected;
        for (int64_t i = 1; i <= kMixed; ++i)
            if (c.passes(i)) expected += (expected.empty() ? "" : ";") + rowText(c.values(i));
        EXPECT_EQ(f.rowsOf(c.query), expected);
    }
}

// A stored row with fewer values than its table has columns fails the scan that reaches its batch, with
// the table's name; a scan that stops before that batch never sees it.
TEST(SQLPullRowsTest, AStoredRowShorterThanItsTableFailsTheScanThatReachesIt) {
    EngineFixture f;
    std::vector<CVector<cvar>> rows;
    for (int64_t i = 1; i <= 100; ++i)
        rows.push_back(i == 60 ? CVector<cvar>{cvar(i)} : CVector<cvar>{cvar(i), cvar(i * 2)});
    f.addTable("short", {{"a", "i8"}, {"b", "i8"}}, rows);
    EXPECT_EQ(f.rowsOrFailure("SELECT a, b FROM short LIMIT 3"), "1|2;2|4;3|6");
    EXPECT_EQ(f.rowsOrFailure("SELECT a FROM short WHERE b > 0"),
              "failed: SQL error: stored row is shorter than its table: short");
}

} // namespace
} // namespace vx::test
