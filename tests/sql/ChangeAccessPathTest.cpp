// UPDATE and DELETE find the rows of their WHERE as a SELECT over the table does: through the key, a
// UNIQUE column, a secondary index or a range where a conjunct fits one, else by a scan. Each statement
// changes the same rows, returns the same rows in the same order and leaves the same table as in an engine
// that scans, on tables of 32- and 64-bit row ids; a statement that fails leaves the table as it was.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "SQLSupport.h"

namespace vx::test {
namespace {

// t (id PRIMARY KEY, code UNIQUE, grp indexed, v, name) of 12 rows: code a permutation of 1..12, grp
// id % 3, v id * 10, name 'n' id.
void fillChanged(EngineFixture& f, bool big, bool indexed) {
    f.engine->indexAccess = indexed;
    cvar entry;
    cvar::vector_t fields;
    for (const auto& [name, type, unique] :
         {std::tuple("id", "i8", true), std::tuple("code", "i8", true), std::tuple("grp", "i8", false),
          std::tuple("v", "i8", false), std::tuple("name", "str", false)}) {
        cvar field;
        field["#"] = cstr(name);
        field["type"] = cstr(type);
        if (unique) {
            field["unique"] = true;
            field["notNull"] = true;
        }
        fields.push_back(field);
    }
    entry["fields"] = cvar(fields);
    entry["indices"] = cvar(cvar::vector_t{cvar(cstr("id")), cvar(cstr("code")), cvar(cstr("grp"))});
    entry["big"] = big;
    cvar schema = f.engine->schema;
    schema[cstr("t")] = entry;
    f.engine->changeSchema(schema, cstr("t"), big, true);
    std::string rows;
    for (int id = 1; id <= 12; ++id)
        rows += (rows.empty() ? "" : ", ") + ("(" + std::to_string(id) + ", " + std::to_string(id * 5 % 13) +
                                              ", " + std::to_string(id % 3) + ", " + std::to_string(id * 10) +
                                              ", 'n" + std::to_string(id) + "')");
    f.engine->executeScript(cstr("INSERT INTO t VALUES " + rows));
}

const char* const kChangedRowsQuery = "SELECT id, code, grp, v, name FROM t ORDER BY id";

struct ChangeCase {
    const char* statement;
    // The path the indexed engine takes.
    const char* path;
    // The rows RETURNING gives, or "failed: " and the error.
    const char* outcome;
    // The rows the indexed engine reads through the index.
    uint64_t indexRows;
};

const ChangeCase kChangeCases[] = {
    // By the key, the UNIQUE column, the secondary index and ranges of the key.
    {"UPDATE t SET v = v + 1 WHERE id = 4 RETURNING id, v", "t: index probe on id", "4|41", 1},
    {"DELETE FROM t WHERE id = 4 RETURNING id, name", "t: index probe on id", "4|n4", 1},
    {"UPDATE t SET v = -v WHERE code = 9 RETURNING *", "t: index probe on code", "7|9|1|-70|n7", 1},
    {"DELETE FROM t WHERE code IN (2, 12, 40) RETURNING id, code", "t: index probe on code", "3|2;5|12", 2},
    {"UPDATE t SET v = v * 2 WHERE grp = 1 RETURNING id, v", "t: index probe on grp",
     "1|20;4|80;7|140;10|200", 4},
    {"DELETE FROM t WHERE grp = 0 AND v > 60 RETURNING id", "t: index probe on grp", "9;12", 4},
    {"UPDATE t SET v = 0 WHERE id BETWEEN 3 AND 6 RETURNING id", "t: index probe on id", "3;4;5;6", 4},
    {"DELETE FROM t WHERE id > 9 RETURNING id", "t: index probe on id", "10;11;12", 3},
    {"DELETE FROM t WHERE id >= 2 AND id < 5 AND name <> 'n3' RETURNING id", "t: index probe on id", "2;4",
     3},
    // Conditions no index serves.
    {"UPDATE t SET name = concat(name, 'x') WHERE v > 95 RETURNING id, name", "t: scan",
     "10|n10x;11|n11x;12|n12x", 0},
    {"DELETE FROM t WHERE name = 'n7' RETURNING id", "t: scan", "7", 0},
    {"DELETE FROM t WHERE id = 2 OR name = 'n9' RETURNING id", "t: scan", "2;9", 0},
    {"UPDATE t SET v = v + 1 RETURNING id", "t: scan", "1;2;3;4;5;6;7;8;9;10;11;12", 0},
    // A key that finds nothing.
    {"UPDATE t SET v = 0 WHERE id = 99 RETURNING id", "t: index probe on id", "", 0},
    {"DELETE FROM t WHERE code = 0", "t: index probe on code", "", 0},
    {"DELETE FROM t WHERE grp = 1 AND id < 0 RETURNING id", "t: index probe on grp", "", 4},
    // Assignments to the indexed column the condition tests: every row found is changed once.
    {"UPDATE t SET grp = grp + 1 WHERE grp = 1 RETURNING id, grp", "t: index probe on grp",
     "1|2;4|2;7|2;10|2", 4},
    {"UPDATE t SET id = id + 100 WHERE id IN (2, 5, 8) RETURNING id, code", "t: index probe on id",
     "102|10;105|12;108|1", 3},
    {"UPDATE t SET code = code + 1, v = code WHERE code >= 11 RETURNING id, code, v",
     "t: index probe on code", "5|13|12;10|12|11", 2},
    {"UPDATE t SET id = id + 1 WHERE id BETWEEN 1 AND 12 RETURNING id", "t: index probe on id",
     "2;3;4;5;6;7;8;9;10;11;12;13", 12},
    // Failing assignments and constraints leave the table as it was.
    {"UPDATE t SET v = v / (id - 4) WHERE grp = 1 RETURNING id", "t: index probe on grp",
     "failed: SQL error: division by zero", 4},
    {"UPDATE t SET code = 5 WHERE grp = 2", "t: index probe on grp",
     "failed: SQL error: duplicate value violates unique constraint on column 'code'", 4},
    {"UPDATE t SET id = 3 WHERE id = 2", "t: index probe on id",
     "failed: SQL error: duplicate value violates unique constraint on column 'id'", 1},
    {"UPDATE t SET code = NULL WHERE id = 6", "t: index probe on id",
     "failed: SQL error: null value in column 'code' violates not-null constraint", 1},
    {"DELETE FROM t WHERE id = 5 RETURNING id / 0", "t: index probe on id",
     "failed: SQL error: division by zero", 1},
};

TEST(SQLChangeAccessPathTest, ChangesFindTheirRowsAsSelectDoesAndChangeWhatAScanChanges) {
    for (const bool big : {false, true})
        for (const ChangeCase& c : kChangeCases) {
            EngineFixture indexed, scanned;
            fillChanged(indexed, big, true);
            fillChanged(scanned, big, false);
            const std::string before = indexed.rowsOf(kChangedRowsQuery);
            ASSERT_EQ(before, scanned.rowsOf(kChangedRowsQuery));
            const uint64_t readBefore = indexed.engine->indexRowsRead;
            const uint64_t scannedBefore = indexed.engine->rowsScanned;
            std::string returned;
            EXPECT_EQ(indexed.accessPaths(c.statement, returned), c.path) << c.statement;
            EXPECT_EQ(returned, c.outcome) << c.statement;
            EXPECT_EQ(indexed.engine->indexRowsRead - readBefore, c.indexRows) << c.statement;
            // A path through an index reads no row by a scan; a scan reads all 12.
            EXPECT_EQ(indexed.engine->rowsScanned - scannedBefore,
                      std::string(c.path) == "t: scan" ? 12u : 0u)
                << c.statement;
            EXPECT_EQ(scanned.rowsOrFailure(c.statement), c.outcome) << c.statement;
            EXPECT_EQ(scanned.engine->indexRowsRead, 0u) << c.statement;
            const std::string after = indexed.rowsOf(kChangedRowsQuery);
            EXPECT_EQ(after, scanned.rowsOf(kChangedRowsQuery)) << c.statement;
            if (std::string(c.outcome).rfind("failed: ", 0) == 0) {
                EXPECT_EQ(after, before) << c.statement;
            } else {
                // A statement that returns rows changed them; one that finds none changes nothing.
                EXPECT_EQ(after == before, std::string(c.outcome).empty()) << c.statement;
            }
        }
}

} // namespace
} // namespace vx::test
