// Index access paths: the same tables in two engines, one reading sources through their indexes and one
// scanning; every query must give the same rows in the same order, and the indexed one must have probed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "SQLSupport.h"

namespace vx::test {
namespace {

const std::vector<std::pair<std::string, std::string>> kIndexedColumns = {
    {"id", "i8"}, {"k", "i4"}, {"s", "str"}, {"u", "u1"}, {"f", "f8"}};
const std::vector<std::pair<std::string, std::string>> kOtherColumns = {
    {"oid", "i8"}, {"tid", "i8"}, {"label", "str"}};

CVector<cvar> row(cvar id, cvar k, cvar s, cvar u, cvar f) {
    return CVector<cvar>{id, k, s, u, f};
}

struct TwoEngines {
    EngineFixture on;
    EngineFixture off;

    TwoEngines() {
        on.engine->indexAccess = true;
        off.engine->indexAccess = false;
        std::vector<CVector<cvar>> rows;
        const char* texts[] = {"a", "b", "c", "b"};
        for (int64_t i = 1; i <= 24; ++i)
            // Numeric indexes hold no nulls, so the indexed integer columns have none.
            rows.push_back(row(cvar(i), i % 6 == 0 ? cvar(int64_t(9)) : cvar(i % 5), cvar(cstr(texts[i % 4])),
                               cvar(int64_t(i * 11 % 256)), cvar(double(i) / 4)));
        rows.push_back(row(cvar(int64_t(-3)), cvar(int64_t(-2)), cvar(), cvar(int64_t(255)), cvar()));
        rows.push_back(row(cvar(int64_t(0)), cvar(int64_t(2)), cvar(cstr("")), cvar(int64_t(0)), cvar(0.5)));
        std::vector<CVector<cvar>> others;
        for (int64_t i = 1; i <= 12; ++i)
            others.push_back(CVector<cvar>{cvar(i * 100), i == 7 ? cvar(int64_t(50)) : cvar(i % 9),
                                           cvar(cstr(i % 2 ? "x" : "y"))});
        for (EngineFixture* f : {&on, &off}) {
            f->addTable("t", kIndexedColumns, rows, false, {"id", "k", "s", "u"});
            f->addTable("o", kOtherColumns, others, false, {"tid"});
            f->addTable("w", kOtherColumns, others, true, {"tid", "label"});
            // Replaced rows move to the end of row-id order, which the index paths must keep.
            f->engine->executeScript(
                "UPDATE t SET s = 'moved' WHERE id IN (2, 9, 13); DELETE FROM t WHERE id = 4; "
                "INSERT INTO t VALUES (30, 2, 'b', 7, 1.0), (31, 3, 'a', 8, NULL)");
        }
    }
};

struct AccessCase {
    const char* query;
    // Whether the query reads a source through an index.
    bool probes;
};

const AccessCase kCases[] = {
    {"SELECT id, s FROM t WHERE id = 5", true},
    {"SELECT id FROM t WHERE 5 = id", true},
    {"SELECT id, k FROM t WHERE k = 2", true},
    {"SELECT id FROM t WHERE s = 'b'", true},
    {"SELECT id FROM t WHERE s = 'moved'", true},
    {"SELECT id FROM t WHERE s = ''", true},
    {"SELECT id FROM t WHERE k IN (3, 1, 3, NULL)", true},
    {"SELECT id FROM t WHERE s IN ('a', 'c', 'a') AND s = 'a'", true},
    {"SELECT id FROM t WHERE k BETWEEN 2 AND 4", true},
    {"SELECT id FROM t WHERE k BETWEEN 4 AND 2", true},
    {"SELECT id FROM t WHERE k BETWEEN NULL AND 4", true},
    {"SELECT id FROM t WHERE k < 2.5", true},
    {"SELECT id FROM t WHERE k <= 2.5", true},
    {"SELECT id FROM t WHERE k > 2.5", true},
    {"SELECT id FROM t WHERE k >= 2.5", true},
    {"SELECT id FROM t WHERE k = 2.0", true},
    {"SELECT id FROM t WHERE k = 2.5", true},
    {"SELECT id FROM t WHERE k > -1 AND k < 3 AND id <> 7", true},
    {"SELECT id FROM t WHERE 3 >= k", true},
    {"SELECT id FROM t WHERE u = 300", true},
    {"SELECT id FROM t WHERE u = -1", true},
    {"SELECT id FROM t WHERE u < 0", true},
    {"SELECT id FROM t WHERE u >= 255", true},
    {"SELECT id FROM t WHERE u > 254.5", true},
    {"SELECT id FROM t WHERE k = NULL", true},
    {"SELECT id FROM t WHERE id = -3", true},
    {"SELECT id FROM t WHERE id = 9223372036854775807", true},
    {"SELECT id FROM t WHERE k < 1e300", false},
    // The key takes the column's type: a text compared with an integer column is its number, a number
    // compared with a text column its text.
    {"SELECT id FROM t WHERE k = '2'", true},
    {"SELECT id FROM t WHERE s = 2", true},
    {"SELECT id FROM t WHERE s < 'b'", false},
    {"SELECT id FROM t WHERE f = 0.5", false},
    {"SELECT id FROM t WHERE k <> 2", false},
    {"SELECT id FROM t WHERE k NOT BETWEEN 1 AND 3", false},
    {"SELECT id FROM t WHERE k NOT IN (1, 2)", false},
    {"SELECT id FROM t WHERE k = 2 OR id = 1", false},
    {"SELECT id FROM t WHERE id = 3 LIMIT 1", true},
    {"SELECT id FROM t WHERE k IN (1, 2) ORDER BY s, id DESC LIMIT 3", true},
    {"SELECT DISTINCT s FROM t WHERE k = 1", true},
    {"SELECT k, count(*), sum(id) FROM t WHERE k IN (1, 2) GROUP BY k", true},
    {"SELECT id, row_number() OVER (ORDER BY s) FROM t WHERE k = 2", true},
    // A source of fewer rows than the rows before it is joined by a hash of its rows, not probed.
    {"SELECT t.id, o.oid FROM t JOIN o ON o.tid = t.id", false},
    {"SELECT t.id, o.oid FROM t LEFT JOIN o ON o.tid = t.k AND o.label = 'x'", false},
    {"SELECT t.id, o.oid FROM t, o WHERE o.tid = t.k AND t.id < 10", true},
    {"SELECT t.id, o.oid FROM t RIGHT JOIN o ON o.tid = t.id", false},
    {"SELECT t.id, o.oid FROM t FULL JOIN o ON o.tid = t.id", false},
    {"SELECT a.id, b.id FROM t AS a JOIN t AS b ON b.k = a.u WHERE a.id < 12", true},
    {"SELECT t.id, w.oid FROM t JOIN w ON w.tid = t.k JOIN o ON o.tid = w.tid AND o.label = w.label", false},
    {"SELECT w.oid FROM w WHERE label = 'y' AND tid > 2", true},
    {"SELECT id, (SELECT count(*) FROM o WHERE o.tid = t.id) FROM t", true},
    {"SELECT id, (SELECT max(oid) FROM o WHERE o.tid = t.k AND o.label = 'y') FROM t ORDER BY id", true},
    {"SELECT id FROM t WHERE EXISTS (SELECT 1 FROM o WHERE o.tid = t.k)", true},
    {"SELECT id FROM t WHERE id IN (SELECT tid FROM o WHERE oid > 300)", false},
    {"SELECT oid FROM o WHERE tid IN (SELECT k FROM t WHERE id = 1)", true},
    {"SELECT id FROM t WHERE k = (SELECT tid FROM o WHERE oid = 300)", false},
    {"WITH c AS (SELECT * FROM t WHERE k = 1) SELECT id FROM c WHERE id > 3", true},
    {"SELECT id FROM t WHERE id = 1 UNION ALL SELECT id FROM t WHERE k = 3", true},
};

TEST(IndexAccessTest, IndexedSourcesGiveTheRowsOfAScanInItsOrder) {
    TwoEngines e;
    for (const AccessCase& c : kCases) {
        const uint64_t before = e.on.engine->indexLookups;
        EXPECT_EQ(e.on.rowsOf(c.query), e.off.rowsOf(c.query)) << c.query;
        EXPECT_EQ(e.on.engine->indexLookups > before, c.probes) << c.query;
    }
    EXPECT_EQ(e.off.engine->indexLookups, 0u);
}

TEST(IndexAccessTest, IndexedSourcesFindTheRowsOfTheirKeys) {
    TwoEngines e;
    // Rows 2, 9 and 13 were replaced and follow the others in row-id order.
    const std::pair<const char*, const char*> expected[] = {
        {"SELECT id FROM t WHERE k = 2", "7;17;22;0;2;30"},
        {"SELECT id FROM t WHERE id BETWEEN 3 AND 6", "3;5;6"},
        {"SELECT id, s FROM t WHERE s = 'moved'", "2|moved;9|moved;13|moved"},
        {"SELECT id FROM t WHERE u > 254.5", "-3"},
        {"SELECT t.id, o.oid FROM t JOIN o ON o.tid = t.id WHERE t.id < 4",
         "1|100;1|1000;3|300;3|1200;0|900;2|200;2|1100"},
        {"SELECT id, (SELECT count(*) FROM o WHERE o.tid = t.id) FROM t WHERE id IN (1, 8, 9)",
         "1|2;8|1;9|0"},
    };
    for (const auto& [query, rows] : expected)
        EXPECT_EQ(e.on.rowsOf(query), rows) << query;
}

TEST(IndexAccessTest, ChangesAreSeenThroughTheIndexes) {
    TwoEngines e;
    for (EngineFixture* f : {&e.on, &e.off})
        f->engine->executeScript("UPDATE t SET k = 40 WHERE id = 5; DELETE FROM t WHERE k = 1; "
                                 "INSERT INTO t VALUES (40, 40, 'n', 1, 2.0)");
    for (const char* query : {"SELECT id, k FROM t WHERE k = 40", "SELECT id FROM t WHERE k = 1",
                              "SELECT id FROM t WHERE id = 5", "SELECT id FROM t WHERE k >= 3"}) {
        EXPECT_EQ(e.on.rowsOf(query), e.off.rowsOf(query)) << query;
    }
    EXPECT_EQ(e.on.rowsOf("SELECT id, k FROM t WHERE k = 40"), "5|40;40|40");
    EXPECT_EQ(e.on.rowsOf("SELECT id FROM t WHERE k = 1"), "");
}

// A kept statement probes its indexes afresh on every run, also through the readers that its last run
// left: the rows changed in between are seen, in both engines alike, and its plan counts the probes.
TEST(IndexAccessTest, KeptStatementsProbeAfreshOnEveryRun) {
    TwoEngines e;
    const char* const queries[] = {
        "SELECT id, (SELECT count(*) FROM o WHERE o.tid = t.k) FROM t",
        "SELECT id FROM t WHERE EXISTS (SELECT 1 FROM o WHERE o.tid = t.k AND o.label = 'x')",
        "SELECT id, (SELECT max(oid) FROM o WHERE o.tid = t.u - 10) FROM t WHERE id > 3",
        "SELECT t.id, o.oid FROM t, o WHERE o.tid = t.k AND t.id < 10",
        "SELECT id FROM t WHERE k BETWEEN 1 AND 3",
    };
    const char* const changes[] = {
        "UPDATE o SET tid = 2 WHERE oid IN (100, 500)",
        "DELETE FROM o WHERE tid = 3; UPDATE t SET k = 1 WHERE id < 6",
        "INSERT INTO o VALUES (1300, 1, 'x'), (1400, 4, 'y'); DELETE FROM t WHERE k = 2",
        "UPDATE o SET label = 'x'",
    };
    const auto compare = [&](const char* after) {
        for (const char* query : queries) {
            const uint64_t before = e.on.engine->indexLookups;
            EXPECT_EQ(e.on.rowsOf(query), e.off.rowsOf(query)) << query << " after " << after;
            EXPECT_GT(e.on.engine->indexLookups, before) << query << " after " << after;
        }
    };
    compare("nothing");
    compare("a run");
    for (const char* change : changes) {
        for (EngineFixture* f : {&e.on, &e.off})
            f->engine->executeScript(change);
        compare(change);
    }
}

// EXISTS over one source whose only conditions are integer equalities on an index is answered by the
// index alone: no row is read, and the answers are those of a scan, NULL keys, keys of other types,
// deleted and replaced rows and non-unique indexes among them. Any other condition, a limit, a grouping
// or an output that computes reads the rows.
TEST(IndexAccessTest, ExistsOnIndexKeysAnswersAsAScanDoes) {
    TwoEngines e;
    const struct {
        const char* query;
        // Answered by the index keys alone: probes, and reads no row through an index.
        bool keyOnly;
    } cases[] = {
        // o.tid is not unique; row 4 of t is deleted, rows 2, 9 and 13 replaced.
        {"SELECT id FROM t WHERE EXISTS (SELECT 1 FROM o WHERE o.tid = t.k)", true},
        {"SELECT id FROM t WHERE NOT EXISTS (SELECT 1 FROM o WHERE o.tid = t.k)", true},
        {"SELECT id FROM t WHERE EXISTS (SELECT * FROM t AS x WHERE x.id = t.k)", true},
        {"SELECT id FROM t WHERE NOT EXISTS (SELECT x.s FROM t AS x WHERE t.u = x.id)", true},
        {"SELECT id, EXISTS (SELECT 1 FROM t AS x WHERE x.id = t.k - 0) FROM t", false},
        // Keys of another integer width, out of the column's range, floats and NULLs.
        {"SELECT id FROM t WHERE EXISTS (SELECT 1 FROM t AS x WHERE x.u = t.id)", true},
        {"SELECT id FROM t WHERE NOT EXISTS (SELECT 1 FROM t AS x WHERE x.id = t.f)", true},
        {"SELECT id FROM t WHERE EXISTS (SELECT 1 FROM t AS x WHERE x.k = t.f * 4)", false},
        {"SELECT id FROM t WHERE EXISTS (SELECT 1 FROM t AS x WHERE x.id IN (t.k, NULL))", true},
        {"SELECT id FROM t WHERE NOT EXISTS (SELECT 1 FROM t AS x WHERE x.id IN (t.k + 20, NULL))", false},
        {"SELECT id FROM t WHERE EXISTS (SELECT 1 FROM t AS x WHERE x.id = t.k AND t.u = x.id)", true},
        {"SELECT id FROM t WHERE EXISTS (SELECT 1 FROM t AS x WHERE x.k = NULL)", true},
        {"SELECT id FROM t WHERE NOT EXISTS (SELECT 1 FROM t AS x WHERE x.k = 2.5)", true},
        {"SELECT id FROM t WHERE EXISTS (SELECT 1 FROM t AS x WHERE x.k = -2)", true},
        // A text key is looked up by the rows' path, which compares it as a scan does.
        {"SELECT id FROM t WHERE EXISTS (SELECT 1 FROM t AS x WHERE x.id = t.s)", false},
        {"SELECT id FROM t WHERE EXISTS (SELECT 1 FROM t AS x WHERE x.s = t.s)", false},
        // Conditions, limits, groupings and outputs beyond the keys.
        {"SELECT id FROM t WHERE EXISTS (SELECT 1 FROM t AS x WHERE x.id = t.k AND x.s = 'b')", false},
        {"SELECT id FROM t WHERE EXISTS (SELECT 1 FROM t AS x WHERE x.id = t.k AND x.k > 1)", false},
        {"SELECT id FROM t WHERE EXISTS (SELECT 1 FROM t AS x WHERE x.id = t.k LIMIT 0)", false},
        {"SELECT id FROM t WHERE EXISTS (SELECT 1 FROM o WHERE o.tid = t.k OFFSET 1)", false},
        {"SELECT id FROM t WHERE EXISTS (SELECT count(*) FROM t AS x WHERE x.id = t.u)", false},
        {"SELECT id FROM t WHERE EXISTS (SELECT max(x.k) FROM t AS x WHERE x.id = t.u HAVING max(x.k) > 2)",
         false},
        {"SELECT id FROM t WHERE EXISTS (SELECT x.k + 1 FROM t AS x WHERE x.id = t.k)", false},
        {"SELECT id FROM t WHERE EXISTS (SELECT 1 FROM t AS x, o WHERE x.id = t.k AND o.tid = x.id)", false},
        {"SELECT id FROM t WHERE EXISTS (SELECT 1 FROM t AS x WHERE x.id = t.k UNION SELECT 2 FROM o "
         "WHERE o.tid = 99)",
         false},
    };
    const auto compare = [&](const char* after) {
        for (const auto& c : cases) {
            const uint64_t lookups = e.on.engine->indexLookups, read = e.on.engine->indexRowsRead;
            EXPECT_EQ(e.on.rowsOrFailure(c.query), e.off.rowsOrFailure(c.query))
                << c.query << " after " << after;
            if (c.keyOnly) {
                EXPECT_GT(e.on.engine->indexLookups, lookups) << c.query << " after " << after;
                EXPECT_EQ(e.on.engine->indexRowsRead, read) << c.query << " after " << after;
            }
        }
    };
    compare("nothing");
    // Deleted, replaced and added rows and keys are seen as the rows' path sees them.
    const char* const changes[] = {
        "DELETE FROM o WHERE tid IN (1, 2); INSERT INTO o VALUES (1300, 9, 'n'), (1400, 40, 'n')",
        "UPDATE t SET id = id + 100 WHERE k = 2; DELETE FROM t WHERE u > 200",
        "UPDATE o SET tid = tid + 1; INSERT INTO t VALUES (2, 2, 'b', 2, 0.5)",
        // A table made again under the same name: its new handle and index answer.
        "DROP TABLE o; CREATE TABLE o (oid bigint, tid bigint PRIMARY KEY, label text);"
        "INSERT INTO o VALUES (1, 3, 'r'), (2, 4, 'r'), (3, 200, 'r')",
    };
    for (const char* change : changes) {
        for (EngineFixture* f : {&e.on, &e.off})
            f->engine->executeScript(change);
        compare(change);
    }
}

// PRIMARY KEY and UNIQUE NOT NULL columns of integer and text types get a unique index; a nullable or
// float key column does not, so NULLs and NaN are stored as before.
TEST(IndexAccessTest, KeyColumnsOfCreatedTablesAreReadThroughTheirIndexes) {
    TempDir dir;
    const std::string path = dir.path().string();
    const char* const setup =
        "CREATE TABLE k (id int PRIMARY KEY, code text NOT NULL UNIQUE, s smallint UNIQUE NOT NULL, "
        "u bigint UNIQUE, f double precision PRIMARY KEY, v text);"
        "INSERT INTO k VALUES (3, 'c', 30, NULL, 0.5, 'x'), (1, 'a', 10, 7, 'NaN', 'y'), "
        "(2, 'b', 20, NULL, 1.5, NULL), (5, 'e', -5, 8, 2.5, 'z');"
        "UPDATE k SET id = id + 100, s = s + 1 WHERE id <> 5;"
        "UPDATE k SET code = 'q' WHERE id = 103;"
        "DELETE FROM k WHERE id = 101;"
        "INSERT INTO k VALUES (1, 'a', 11, NULL, 3.5, 'w')";
    RecordingDelegate onRows, offRows;
    {
        SQL on(&onRows, cstr(path + "/on"), true);
        SQL off(&offRows, cstr(path + "/off"), true);
        off.indexAccess = false;
        on.executeScript(setup);
        off.executeScript(setup);
        const cvar expected(cvar::vector_t{cvar(cstr("id")), cvar(cstr("code")), cvar(cstr("s"))});
        EXPECT_TRUE(on.schema.at(cstr("k")).at(cstr("indices")) == expected)
            << on.schema.at(cstr("k")).at(cstr("indices")).toString();
        for (const char* statement :
             {"INSERT INTO k VALUES (1, 'n', 1, NULL, 9.5, NULL)",
              "INSERT INTO k VALUES (9, 'a', 1, NULL, 9.5, NULL)", "UPDATE k SET s = 21 WHERE id = 5"}) {
            const std::string error = errorOf([&] { on.executeScript(statement); });
            EXPECT_EQ(error, errorOf([&] { off.executeScript(statement); })) << statement;
            EXPECT_NE(error.find("duplicate value violates unique constraint"), std::string::npos) << error;
        }
    }
    // Reopened, the indexes answer for the rows stored before.
    EngineFixture reopened, scanned;
    reopened.engine = std::make_unique<SQL>(&reopened.delegate, cstr(path + "/on"), false);
    scanned.engine = std::make_unique<SQL>(&scanned.delegate, cstr(path + "/off"), false);
    scanned.engine->indexAccess = false;
    const std::pair<const char*, const char*> cases[] = {
        {"SELECT id, v FROM k WHERE id = 103", "103|x"},
        {"SELECT id FROM k WHERE id = 3", ""},
        {"SELECT id FROM k WHERE id IN (1, 5, 102)", "5;102;1"},
        {"SELECT id FROM k WHERE id > 100", "102;103"},
        {"SELECT id, s FROM k WHERE code = 'q'", "103|31"},
        {"SELECT id FROM k WHERE s BETWEEN -5 AND 21", "5;102;1"},
        {"SELECT a.id, b.code FROM k AS a JOIN k AS b ON b.s = a.s + 10 WHERE a.id < 5", "1|b"},
    };
    for (const auto& [query, rows] : cases) {
        const uint64_t before = reopened.engine->indexLookups;
        EXPECT_EQ(reopened.rowsOf(query), rows) << query;
        EXPECT_EQ(scanned.rowsOf(query), rows) << query;
        EXPECT_GT(reopened.engine->indexLookups, before) << query;
    }
    // The columns without an index are still scanned.
    for (const char* query : {"SELECT id FROM k WHERE u = 8", "SELECT id FROM k WHERE f = 1.5"}) {
        const uint64_t before = reopened.engine->indexLookups;
        EXPECT_EQ(reopened.rowsOf(query), scanned.rowsOf(query)) << query;
        EXPECT_EQ(reopened.engine->indexLookups, before) << query;
    }
    // A table made again under the name of a dropped one starts with empty indexes.
    reopened.engine->executeScript("DROP TABLE k; CREATE TABLE k (id int PRIMARY KEY, code text NOT NULL "
                                   "UNIQUE); INSERT INTO k VALUES (1, 'a')");
    EXPECT_EQ(reopened.rowsOf("SELECT code FROM k WHERE id = 1"), "a");
    EXPECT_EQ(reopened.rowsOf("SELECT id FROM k WHERE code = 'c'"), "");
    // A table with 64-bit row ids has its key index too.
    reopened.engine->executeScript("CREATE TABLE kb (id bigint PRIMARY KEY, v text) WITH (big = true); "
                                   "INSERT INTO kb VALUES (2, 'b'), (1, 'a')");
    const uint64_t before = reopened.engine->indexLookups;
    EXPECT_EQ(reopened.rowsOf("SELECT v FROM kb WHERE id = 1"), "a");
    EXPECT_GT(reopened.engine->indexLookups, before);
    EXPECT_EQ(errorOf([&] { reopened.engine->executeScript("INSERT INTO kb VALUES (1, 'c')"); }),
              "SQL error: duplicate value violates unique constraint on column 'id'");
}

// Runs the script on a thread of its own; a script still running after a bound far beyond any run ends
// the test program, so a deadlock fails the test instead of blocking the suite.
void executeOrEnd(EngineFixture& f, const char* script, bool indexed) {
    auto done = std::make_shared<std::promise<std::string>>();
    std::future<std::string> result = done->get_future();
    std::thread([&f, script, done] {
        try {
            f.engine->executeScript(cstr(script));
            done->set_value("");
        } catch (const std::exception& error) {
            done->set_value(error.what());
        }
    }).detach();
    if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        std::fprintf(stderr, "statement hangs%s: %s\n", indexed ? " with index access" : "", script);
        std::_Exit(1);
    }
    EXPECT_EQ(result.get(), "") << script;
}

// A write whose WHERE holds a subquery that scans the table being changed: the subquery opens the
// table while the writer walks it, and it sees the rows as they were before the statement.
TEST(IndexAccessTest, WritesWhoseSubqueryReadsTheChangedTableSeeItAsBefore) {
    const struct {
        const char* statement;
        const char* check;
        const char* rows;
    } cases[] = {
        {"UPDATE o SET tid = tid + 1 WHERE NOT EXISTS (SELECT 1 FROM t WHERE t.id = o.tid)",
         "SELECT oid, tid FROM o ORDER BY oid",
         "100|1;200|2;300|3;400|5;500|5;600|6;700|51;800|8;900|0;1000|1;1100|2;1200|3"},
        {"DELETE FROM t WHERE EXISTS (SELECT 1 FROM t AS x WHERE x.id = t.k)", "SELECT id FROM t ORDER BY id",
         "-3;9;14;19"},
        {"UPDATE t SET id = id + 100 WHERE NOT EXISTS (SELECT 1 FROM t AS x WHERE x.id = t.id + 1)",
         "SELECT id FROM t ORDER BY id",
         "0;1;2;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;30;97;103;124;131"},
        {"DELETE FROM o WHERE EXISTS (SELECT 1 FROM o AS x WHERE x.tid = o.tid AND x.oid <> o.oid)",
         "SELECT oid FROM o ORDER BY oid", "400;500;600;700;800;900"},
    };
    for (const auto& c : cases) {
        TwoEngines e;
        for (EngineFixture* f : {&e.on, &e.off}) {
            executeOrEnd(*f, c.statement, f == &e.on);
            EXPECT_EQ(f->rowsOf(c.check), c.rows)
                << c.statement << (f == &e.on ? " (indexed)" : " (scanned)");
        }
    }
}

} // namespace
} // namespace vx::test
