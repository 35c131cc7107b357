// Unique keys of rows with a long history (updated once, twice and a thousand times, a key moved away
// and back, a row deleted and its key inserted again, statements refused as duplicates) through the
// indexed and the scan-only engine: every query by key, range and order and every uniqueness check
// answers the same in both, and as the rows say, before and after the database is opened again.
#include <gtest/gtest.h>

#include "SQLSupport.h"

namespace vx::test {
namespace {

struct HistoryEngines {
    EngineFixture on;
    EngineFixture off;

    HistoryEngines() {
        on.engine->indexAccess = true;
        off.engine->indexAccess = false;
        both("CREATE TABLE h (id INTEGER PRIMARY KEY, code TEXT UNIQUE NOT NULL, n INTEGER, "
             "g INTEGER UNIQUE NOT NULL)");
        both("INSERT INTO h VALUES (1, 'c1', 0, 1), (2, 'c2', 0, 2), (3, 'c3', 0, 3), (4, 'c4', 0, 4), "
             "(5, 'c5', 0, 5), (6, 'c6', 0, 6)");
        both("UPDATE h SET n = n + 1 WHERE id = 1");
        for (int i = 0; i < 2; ++i)
            both("UPDATE h SET n = n + 1 WHERE code = 'c2'");
        // A thousand updates, by the integer key and by the text key in turn.
        for (int i = 0; i < 500; ++i) {
            both("UPDATE h SET n = n + 1 WHERE id = 3");
            both("UPDATE h SET n = n + 1 WHERE code = 'c3'");
        }
        both("UPDATE h SET id = 90, code = 'c90' WHERE id = 4");
        both("UPDATE h SET id = 4, code = 'c4' WHERE id = 90");
        both("DELETE FROM h WHERE id = 5");
        both("INSERT INTO h VALUES (5, 'c5', 100, 50)");
        // Refused: the new values of rows 6 and 7 are held by other rows.
        for (const char* refused :
             {"UPDATE h SET g = 1 WHERE id = 6", "UPDATE h SET code = 'c3' WHERE id = 6",
              "INSERT INTO h VALUES (7, 'c7', 0, 2)", "INSERT INTO h VALUES (3, 'c7', 0, 70)"})
            expectRefused(refused);
    }
    void both(const std::string& statement) {
        on.engine->executeScript(cstr(statement));
        off.engine->executeScript(cstr(statement));
    }
    void expectRefused(const std::string& statement) {
        const std::string answer = on.rowsOrFailure(statement);
        EXPECT_EQ(answer.rfind("failed: ", 0), 0u) << statement;
        EXPECT_EQ(off.rowsOrFailure(statement), answer) << statement;
    }
    void reopen() {
        for (EngineFixture* f : {&on, &off}) {
            const bool indexed = f->engine->indexAccess;
            f->engine.reset();
            f->engine = std::make_unique<SQL>(&f->delegate, cstr(f->dbPath), false);
            f->engine->indexAccess = indexed;
        }
    }
};

const char* const kQueries[] = {
    "SELECT * FROM h ORDER BY id",
    "SELECT id, n FROM h WHERE id = 1",
    "SELECT id, n FROM h WHERE id = 2",
    "SELECT id, n FROM h WHERE id = 3",
    "SELECT id, n FROM h WHERE id = 4",
    "SELECT id, n FROM h WHERE id = 5",
    "SELECT id, n FROM h WHERE id = 7",
    "SELECT id, n FROM h WHERE id = 90",
    "SELECT id, n FROM h WHERE code = 'c3'",
    "SELECT id, n FROM h WHERE code = 'c4'",
    "SELECT id, n FROM h WHERE code = 'c90'",
    "SELECT id, n FROM h WHERE code = 'c7'",
    "SELECT id FROM h WHERE g = 5",
    "SELECT id FROM h WHERE g = 50",
    "SELECT id FROM h WHERE g = 2",
    "SELECT id FROM h WHERE id IN (3, 4, 5, 90)",
    "SELECT id FROM h WHERE code IN ('c2', 'c3', 'c90')",
    "SELECT id FROM h WHERE id BETWEEN 2 AND 5",
    "SELECT count(*), sum(n) FROM h",
    "SELECT a.id FROM h AS a JOIN h AS b ON b.id = a.id WHERE a.n > 0",
};

// What the rows hold, however they are read.
const std::pair<const char*, const char*> kAnswers[] = {
    {"SELECT id, n FROM h WHERE id = 3", "3|1000"}, {"SELECT id, n FROM h WHERE code = 'c3'", "3|1000"},
    {"SELECT id, n FROM h WHERE id = 4", "4|0"},    {"SELECT id, n FROM h WHERE id = 90", ""},
    {"SELECT id, n FROM h WHERE id = 5", "5|100"},  {"SELECT id FROM h WHERE g = 5", ""},
    {"SELECT id, n FROM h WHERE code = 'c7'", ""},  {"SELECT count(*), sum(n) FROM h", "6|1103"},
};

void expectSameAnswers(HistoryEngines& e) {
    const uint64_t before = e.on.engine->indexLookups;
    for (const char* query : kQueries)
        EXPECT_EQ(e.on.rowsOf(query), e.off.rowsOf(query)) << query;
    EXPECT_GT(e.on.engine->indexLookups, before);
    for (const auto& [query, rows] : kAnswers)
        EXPECT_EQ(e.on.rowsOf(query), rows) << query;
    // Every present key refuses a second row; keys that rows left or never took are free.
    for (const char* duplicate :
         {"INSERT INTO h VALUES (3, 'x', 0, 100)", "INSERT INTO h VALUES (100, 'c3', 0, 100)",
          "INSERT INTO h VALUES (100, 'x', 0, 3)", "INSERT INTO h VALUES (4, 'x', 0, 100)",
          "INSERT INTO h VALUES (100, 'c5', 0, 100)", "UPDATE h SET id = 3 WHERE id = 2"})
        e.expectRefused(duplicate);
}

TEST(UniqueKeyHistoryTest, KeysOfRowsChangedManyTimesAnswerAsAScan) {
    HistoryEngines e;
    expectSameAnswers(e);
    e.reopen();
    expectSameAnswers(e);
    // The keys that rows left are taken again, and refused once taken.
    e.both("INSERT INTO h VALUES (90, 'c90', 0, 5), (7, 'c7', 0, 70)");
    e.both("UPDATE h SET n = n + 1 WHERE id = 3");
    for (const char* query : kQueries)
        EXPECT_EQ(e.on.rowsOf(query), e.off.rowsOf(query)) << query;
    EXPECT_EQ(e.on.rowsOf("SELECT id, n FROM h WHERE id IN (3, 7, 90) ORDER BY id"), "3|1001;7|0;90|0");
    e.expectRefused("INSERT INTO h VALUES (91, 'c90', 0, 91)");
    e.expectRefused("INSERT INTO h VALUES (7, 'c91', 0, 91)");
}

} // namespace
} // namespace vx::test
