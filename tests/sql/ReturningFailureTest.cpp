// A statement whose RETURNING list fails on one of its rows changes nothing: the values are computed before
// the change commits and delivered after it, so the table and its indexes stay as they were, on disk too.
#include <gtest/gtest.h>

#include <fstream>

#include "SQLSupport.h"

namespace vx::test {
namespace {

// How a case runs its statement: as a script, as a batch insert of the CSV rows, as a CSV import of the
// text, or as a CSV import of a file holding the text.
enum class Run { Script, Batch, CSV, CSVFile };

struct FailingCase {
    Run run;
    const char* sql;
    const char* csv;
    const char* message;
};

// Each RETURNING list fails on a later row than the first, so rows before it have been computed.
const FailingCase kFailing[] = {
    {Run::Script, "INSERT INTO t VALUES (4, 'd', 1) RETURNING 1 / (v - 1)", "", "division by zero"},
    {Run::Script, "INSERT INTO t VALUES (4, 'd', 5), (5, 'e', 6), (6, 'f', 1) RETURNING id, 1 / (v - 1)", "",
     "division by zero"},
    {Run::Script, "INSERT INTO t (id, code) VALUES (4, 'd'), (5, 'e') RETURNING 10 / (id - 5)", "",
     "division by zero"},
    {Run::Script, "INSERT INTO t VALUES (4, 'd', 2), (5, 'e', 9) RETURNING v * 2305843009213693952", "",
     "integer out of range"},
    {Run::Script, "UPDATE t SET v = v + 10, code = upper(code) RETURNING id, 1 / (id - 2)", "",
     "division by zero"},
    {Run::Script, "UPDATE t SET id = id + 10 WHERE v > 1 RETURNING 1 / (id - 13)", "", "division by zero"},
    {Run::Script, "DELETE FROM t WHERE id > 1 RETURNING code, 1 / (id - 3)", "", "division by zero"},
    {Run::Script, "DELETE FROM t RETURNING 1 / (v - 2)", "", "division by zero"},
    // A subquery in the list reads the table while the change is still to be committed.
    {Run::Script, "INSERT INTO t VALUES (4, 'd', 7), (5, 'e', 1) RETURNING (SELECT max(id) FROM t) / (v - 1)",
     "", "division by zero"},
    {Run::Script, "UPDATE t SET v = v * 2 RETURNING (SELECT count(*) FROM t WHERE id < 9) / (v - 4)", "",
     "division by zero"},
    {Run::Script,
     "DELETE FROM t WHERE id >= 2 RETURNING (SELECT 1 / (s.v - 3) FROM t AS s WHERE s.id = t.id)", "",
     "division by zero"},
    {Run::Script,
     "WITH a AS (SELECT 2 AS x) INSERT INTO t VALUES (4, 'd', 3), (5, 'e', 1) RETURNING 1 / (v - 1)", "",
     "division by zero"},
    {Run::Script,
     "WITH a AS (SELECT 2 AS x) UPDATE t SET v = 0 WHERE id >= (SELECT x FROM a) RETURNING 1 / (id - 3)", "",
     "division by zero"},
    {Run::Script,
     "WITH a AS (SELECT 3 AS x) DELETE FROM t WHERE id <> 2 RETURNING 1 / (id - (SELECT x FROM a))", "",
     "division by zero"},
    {Run::Batch, "INSERT INTO t (id, code, v) VALUES (?, ?, ?) RETURNING id, 1 / (v - 1)", "4,d,5\n5,e,1\n",
     "division by zero"},
    {Run::Batch, "INSERT INTO t (id, code, v) VALUES (?, ?, ?) RETURNING (SELECT count(*) FROM t) / (v - 1)",
     "4,d,5\n5,e,6\n6,f,1\n", "division by zero"},
    {Run::CSV, "INSERT INTO t (id, code, v) VALUES (?, ?, ?) RETURNING 1 / (v - 1)", "4,d,5\n5,e,1\n6,f,2\n",
     "division by zero"},
    {Run::CSVFile, "INSERT INTO t (v, id, code) VALUES ($1, $2, $3) RETURNING id, v * 4611686018427387904",
     "1,4,d\n2,5,e\n", "integer out of range"},
};

const char* const kSetup[] = {
    "CREATE TABLE t (id int PRIMARY KEY, code text UNIQUE, v int)",
    "CREATE TABLE t (id bigint PRIMARY KEY, code text UNIQUE, v bigint) WITH (big = true)",
};
const char* const kThreeRows = "INSERT INTO t VALUES (1, 'a', 1), (2, 'b', 2), (3, 'c', 3)";
const char* const kStored = "1|a|1;2|b|2;3|c|3";

// What reads the table, through a scan and through its key and code indexes, and what each gives.
const std::pair<const char*, const char*> kReads[] = {
    {"SELECT id, code, v FROM t ORDER BY id", kStored},
    {"SELECT count(*) FROM t", "3"},
    {"SELECT code FROM t WHERE id = 2", "b"},
    {"SELECT id FROM t WHERE id IN (4, 5, 6, 12, 13)", ""},
    {"SELECT id FROM t WHERE code = 'b'", "2"},
    {"SELECT id FROM t WHERE code IN ('d', 'e', 'f', 'A', 'B')", ""},
};

void expectUnchanged(EngineFixture& f, const std::string& label) {
    const uint64_t lookups = f.engine->indexLookups;
    for (const auto& [query, rows] : kReads)
        EXPECT_EQ(f.rowsOf(query), rows) << label << ": " << query;
    EXPECT_GT(f.engine->indexLookups, lookups) << label;
}

std::string failureOf(EngineFixture& f, const FailingCase& one, CVector<cvar>& batch) {
    return errorOf([&] {
        switch (one.run) {
        case Run::Script: f.engine->executeScript(cstr(one.sql)); break;
        case Run::Batch: f.engine->insertRows(cstr(one.sql), batch); break;
        case Run::CSV: f.engine->insertCSV(cstr(one.sql), cstr(one.csv), false); break;
        case Run::CSVFile: {
            const std::string path = f.dir.file("rows.csv");
            std::ofstream(path, std::ios::binary) << one.csv;
            f.engine->insertCSVFile(cstr(one.sql), cstr(path), false);
            break;
        }
        }
    });
}

TEST(SQLReturningFailureTest, AFailingReturningListLeavesTableAndIndexesAsTheyWere) {
    for (const char* setup : kSetup)
        for (const FailingCase& one : kFailing) {
            const std::string label = std::string(setup) + " / " + one.sql;
            EngineFixture f;
            f.engine->executeScript(cstr(setup));
            f.engine->executeScript(kThreeRows);
            CVector<cvar> batch = SQL::parseCSV(cstr(one.csv), false);
            const std::string given = cvar(cvar::vector_t(batch.begin(), batch.end())).toString();
            f.delegate.rows.clear();
            EXPECT_EQ(failureOf(f, one, batch), "SQL error: " + std::string(one.message)) << label;
            EXPECT_TRUE(f.delegate.rows.empty()) << label;
            // The batch's rows are the caller's as they were.
            EXPECT_EQ(cvar(cvar::vector_t(batch.begin(), batch.end())).toString(), given) << label;
            expectUnchanged(f, label);
            // Reopened, the files hold the same rows and indexes, and the keys the statement meant to
            // take are free.
            f.engine.reset();
            f.engine = std::make_unique<SQL>(&f.delegate, cstr(f.dbPath), false);
            expectUnchanged(f, label + " (reopened)");
            EXPECT_EQ(f.rowsOf("INSERT INTO t VALUES (4, 'd', 40), (13, 'A', 0) RETURNING id"), "4;13")
                << label;
            EXPECT_EQ(f.rowsOf("SELECT id FROM t WHERE code IN ('d', 'A') ORDER BY id"), "4;13") << label;
        }
}

TEST(SQLReturningFailureTest, ChecksOfTheChangeFailBeforeTheReturningList) {
    // NOT NULL and UNIQUE report as they did before RETURNING was computed first, with and without a
    // subquery in the list.
    const FailingCase cases[] = {
        {Run::Script, "INSERT INTO t VALUES (4, 'a', 1) RETURNING 1 / (v - 1)", "",
         "duplicate value violates unique constraint on column 'code'"},
        {Run::Script, "INSERT INTO t VALUES (4, 'a', 1) RETURNING (SELECT count(*) FROM t) / (v - 1)", "",
         "duplicate value violates unique constraint on column 'code'"},
        {Run::Script, "UPDATE t SET id = 3 WHERE id = 1 RETURNING (SELECT 1) / (v - 1)", "",
         "duplicate value violates unique constraint on column 'id'"},
        {Run::Script, "INSERT INTO t (code, v) VALUES ('x', 1) RETURNING 1 / (v - 1)", "",
         "null value in column 'id' violates not-null constraint"},
        {Run::Script, "UPDATE t SET id = NULL RETURNING (SELECT 1) / 0", "",
         "null value in column 'id' violates not-null constraint"},
        {Run::Batch, "INSERT INTO t (id, code, v) VALUES (?, ?, ?) RETURNING 1 / (v - 1)",
         "4,d,1\n5,e,1\n4,f,1\n", "duplicate value violates unique constraint on column 'id'"},
        {Run::CSV, "INSERT INTO t (id, code, v) VALUES (?, ?, ?) RETURNING 1 / (v - 1)", "4,c,1\n",
         "duplicate value violates unique constraint on column 'code'"},
    };
    for (const FailingCase& one : cases) {
        EngineFixture f;
        f.engine->executeScript(kSetup[0]);
        f.engine->executeScript(kThreeRows);
        CVector<cvar> batch = SQL::parseCSV(cstr(one.csv), false);
        EXPECT_EQ(failureOf(f, one, batch), "SQL error: " + std::string(one.message)) << one.sql;
        expectUnchanged(f, one.sql);
    }
}

TEST(SQLReturningFailureTest, SubqueriesOfTheListReadTheTableAsTheStatementFoundIt) {
    // The values are computed before the commit, so a subquery over the changed table reads it as it
    // was when the statement started, as in PostgreSQL; the row's own values are the changed ones.
    EngineFixture f;
    f.engine->executeScript(kSetup[0]);
    f.engine->executeScript(kThreeRows);
    const std::pair<const char*, const char*> steps[] = {
        {"INSERT INTO t VALUES (4, 'd', 4), (5, 'e', 5) RETURNING id, (SELECT count(*) FROM t)", "4|3;5|3"},
        {"UPDATE t SET v = v * 10 WHERE id < 3 RETURNING id, v, (SELECT sum(v) FROM t)", "1|10|15;2|20|15"},
        {"DELETE FROM t WHERE id > 3 RETURNING id, (SELECT count(*) FROM t WHERE id > 3)", "4|2;5|2"},
        {"SELECT id, v FROM t ORDER BY id", "1|10;2|20;3|3"},
    };
    for (const auto& [sql, rows] : steps)
        EXPECT_EQ(f.rowsOf(sql), rows) << sql;
}

TEST(SQLReturningFailureTest, EveryFormOfSubqueryInTheListReadsTheTableBeforeTheChange) {
    // Each form reads the changed table outside its write lock and finds row 1 as it was (v = 1).
    const std::pair<const char*, const char*> forms[] = {
        {"(SELECT v FROM t WHERE id = 1)", "1"},
        {"coalesce((SELECT min(v) FROM t), 0) * 10", "10"},
        {"CASE WHEN EXISTS (SELECT 1 FROM t WHERE v = 1) THEN 'old' ELSE 'new' END", "old"},
        {"CASE WHEN 1 IN (SELECT v FROM t) THEN 'old' ELSE 'new' END", "old"},
        {"CASE WHEN (1, 'a') IN (SELECT v, code FROM t) THEN 'old' ELSE 'new' END", "old"},
        {"CASE WHEN 1 = ANY (SELECT v FROM t) THEN 'old' ELSE 'new' END", "old"},
        {"upper((SELECT code FROM t WHERE v = 1))", "A"},
    };
    for (const auto& [form, value] : forms)
        for (const char* setup : kSetup) {
            EngineFixture f;
            f.engine->executeScript(cstr(setup));
            f.engine->executeScript(kThreeRows);
            const std::string sql = std::string("UPDATE t SET v = v + 1 WHERE id = 1 RETURNING v, ") + form;
            EXPECT_EQ(f.rowsOf(sql), "2|" + std::string(value)) << sql;
            EXPECT_EQ(f.rowsOf("SELECT v FROM t WHERE id = 1"), "2") << sql;
        }
}

} // namespace
} // namespace vx::test
