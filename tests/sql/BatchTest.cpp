// Bound parameters in statements that write, batch inserts from value vectors, and CSV import.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <limits>

#include "SQLSupport.h"
#include "platform/File.h"
#include "support/PointerPlacements.h"

namespace vx::test {
namespace {

// The columns cover what a write can run into: a unique index, a not-null constraint, conversion
// to a number, and a var column that takes values of different types.
struct BatchTable : EngineFixture {
    BatchTable() {
        engine->executeScript("CREATE TABLE t (id int UNIQUE, name text NOT NULL, score real, extra var)");
    }
    // Reads the whole table as text, with | between columns and ; between rows.
    std::string stored() { return rowsOf("SELECT * FROM t"); }
};

TEST(SQLBatchTest, ParametersNeverChangeWhatAStatementDoes) {
    BatchTable f;
    // Texts that try to end their string, open a comment, add a statement or be markers themselves.
    const char* const texts[] = {
        "x'); DROP TABLE t; --", "'",   "''", "-- comment", "/* open", "a\"b", "?", "$1",
        "; DELETE FROM t",       "\\'",
    };
    int64_t id = 0;
    std::string expected;
    for (const char* text : texts) {
        ++id;
        // Each text is stored twice, here through ? markers and then through numbered ones, so
        // both forms have to keep it unchanged.
        f.engine->executeBound("INSERT INTO t (id, name) VALUES (?, ?)", CVector<cvar>{cvar(id), cvar(text)});
        // $2 stands before $1 in the statement: the number picks the parameter, not the order in
        // which the markers appear.
        f.engine->executeBound("UPDATE t SET extra = $2 WHERE id = $1", CVector<cvar>{cvar(id), cvar(text)});
        if (!expected.empty()) expected += ";";
        expected += std::to_string(id) + "|" + text + "|null|" + text;
    }
    EXPECT_EQ(f.stored(), expected);
    // Removes ids 2 and 7, whose names are exactly ' and ?. The name '' of id 3 is a different
    // text and must stay, which is why the ids below 4 are then 1 and 3.
    f.engine->executeBound("DELETE FROM t WHERE name = ? OR name = ?", CVector<cvar>{cvar("'"), cvar("?")});
    EXPECT_EQ(f.rowsOf("SELECT id FROM t WHERE name = '''' OR name = '?'"), "");
    EXPECT_EQ(f.rowsOf("SELECT id FROM t WHERE id < 4"), "1;3");
}

TEST(SQLBatchTest, ABatchIsOneStatement) {
    BatchTable f;
    // The rows mix types on purpose: the text "2" goes into the integer column, and the integer 3
    // into the real column, where it reads back as 3.0.
    CVector<cvar> rows{cvar({int64_t(1), "a", 0.5}), cvar({"2", "b", int64_t(3)}),
                       cvar({int64_t(3), "c", cvar()})};
    f.engine->insertRows("insert into t (id, name, score) values (?, ?, ?) returning name, score", rows);
    // RETURNING hands the delegate one row for each row of the batch, in batch order.
    ASSERT_EQ(f.delegate.rows.size(), 3u);
    EXPECT_TRUE(cvar(f.delegate.rows[2]) == cvar({"c", cvar()}));
    EXPECT_EQ(f.stored(), "1|a|0.5|null;2|b|3.0|null;3|c|null|null");
    // Text moved into a text column leaves null behind; converted values stay.
    EXPECT_TRUE(rows[0][1].isNull());
    EXPECT_TRUE(rows[1][0] == cvar("2"));
    // $n placeholders are positional; no VALUES clause is accepted too; an empty list stores nothing.
    CVector<cvar> more{cvar({"d", int64_t(4)})};
    // Although $2 comes first, name takes the row's first value "d" and id the second, 4. In
    // executeBound the number would pick the value instead.
    f.engine->insertRows("INSERT INTO t (name, id) VALUES ($2, $1);", more);
    CVector<cvar> none;
    f.engine->insertRows("INSERT INTO t (name, id)", none);
    EXPECT_EQ(f.rowsOf("SELECT id, name FROM t WHERE id = 4"), "4|d");
    // The table is looked up even when there are no rows to insert.
    EXPECT_EQ(errorOf([&] { f.engine->insertRows("INSERT INTO nope VALUES (?)", none); }),
              "SQL error: unknown table: nope");
}

// Two good rows come before the bad one in each case, so the batch fails after rows that could
// have been stored. Rows are counted from 0 in the messages, which makes the third one "row 2".
TEST(SQLBatchTest, AFailedBatchStoresNothingAndKeepsTheCallersValues) {
    BatchTable f;
    // This row is what the id 1 of the "dup" case collides with, and what must be left after each
    // failure.
    f.engine->executeScript("INSERT INTO t VALUES (1, 'one', NULL, NULL)");
    const cvar good = cvar({cvar({int64_t(5), "five"}), cvar({int64_t(6), "six"})});
    const struct {
        const char* sql;
        cvar third;
        const char* error;
    } cases[] = {
        {"INSERT INTO t (id, name) VALUES (?, ?)", cvar({int64_t(7)}),
         "SQL error: batch insert row 2 has 1 values; expected 2"},
        {"INSERT INTO t (id, name) VALUES (?, ?)", cvar(int64_t(7)),
         "SQL error: batch insert row 2 is not a vector"},
        {"INSERT INTO t (id, name) VALUES (?, ?)", cvar({int64_t(1), "dup"}),
         "SQL error: duplicate value violates unique constraint on column 'id'"},
        {"INSERT INTO t (id, name) VALUES (?, ?)", cvar({int64_t(8), cvar()}),
         "SQL error: null value in column 'name' violates not-null constraint"},
        {"INSERT INTO t (id, name) VALUES (?, ?)", cvar({"x", "eight"}),
         "SQL error: cannot convert string to integer: x"},
        {"INSERT INTO t (id, name) VALUES (?, 'x')", cvar({int64_t(8), "eight"}),
         "SQL error: batch insert VALUES must use placeholders"},
        {"INSERT INTO t (id, name) VALUES (?, $x)", cvar({int64_t(8), "eight"}),
         "SQL error: expected numbered batch insert placeholder"},
        {"INSERT INTO t (id, name) DEFAULT VALUES", cvar({int64_t(8), "eight"}),
         "SQL error: batch insert does not support DEFAULT VALUES"},
        {"INSERT INTO t (id, name) VALUES (?, ?) RETURNING sum(id)", cvar({int64_t(8), "eight"}),
         "SQL error: RETURNING does not support aggregate projections"},
        {"INSERT INTO t (id, name) VALUES (?, ?) junk", cvar({int64_t(8), "eight"}),
         "SQL error: expected end of statement"},
    };
    for (const auto& c : cases) {
        CVector<cvar> rows{good[0], good[1], c.third};
        const cvar before(rows);
        EXPECT_EQ(errorOf([&] { f.engine->insertRows(cstr(c.sql), rows); }), c.error) << c.sql;
        // A successful insert moves text out of the caller's rows, so a failed one has to leave
        // "five" and "six" in place for the caller to use again.
        EXPECT_TRUE(cvar(rows) == before) << c.sql << ": " << cvar(rows).toString();
        // The next case sends ids 5 and 6 again. Had a failed batch left them in the unique index,
        // that case would report a duplicate instead of its own error.
        EXPECT_EQ(f.stored(), "1|one|null|null") << c.sql;
    }
}

// A pointer has no meaning once it is written to a database file, so a value that holds one, at
// whatever depth the placements put it, is refused for the whole batch.
TEST(SQLBatchTest, PointersAreRefusedBeforeAnythingIsStored) {
    EngineFixture f;
    f.engine->executeScript("CREATE TABLE q (id bigint PRIMARY KEY, v var)");
    f.engine->executeScript("INSERT INTO q VALUES (1, 'kept')");
    int target = 0;
    PointerPlacements placements(&target);
    for (const auto& c : placements.cases()) {
        SCOPED_TRACE(c.where);
        // The row without a pointer comes first, so storing row by row before checking would leave
        // id 3 behind.
        CVector<cvar> rows{cvar({int64_t(3), "fine"}), cvar({int64_t(2), c.value})};
        const cvar before(rows);
        EXPECT_EQ(errorOf([&] { f.engine->insertRows("INSERT INTO q (id, v) VALUES (?, ?)", rows); }),
                  kPointerRefused);
        EXPECT_TRUE(cvar(rows) == before);
        // A bound parameter is a literal, and a pointer has none.
        EXPECT_EQ(errorOf([&] {
                      f.engine->executeBound("INSERT INTO q (id, v) VALUES (?, ?)",
                                             CVector<cvar>{cvar(2), c.value});
                  }),
                  "SQL error: unsupported bound parameter type");
        EXPECT_EQ(f.rowsOf("SELECT id, v FROM q ORDER BY id"), "1|kept");
    }
    // The refused ids were never taken by the key's index.
    CVector<cvar> two{cvar({int64_t(2), "two"})};
    f.engine->insertRows("INSERT INTO q (id, v) VALUES (?, ?)", two);
    // The old engine has to be gone before the new one opens the same file; the assignment alone
    // would build the new one while the old still existed. The rows read next therefore come from
    // the file.
    f.engine.reset();
    f.engine = std::make_unique<SQL>(&f.delegate, cstr(f.dbPath), false);
    EXPECT_EQ(f.rowsOf("SELECT id, v FROM q ORDER BY id"), "1|kept;2|two");
}

TEST(SQLBatchTest, CSVImportIsOneStatement) {
    BatchTable f;
    f.engine->executeScript("CREATE TABLE c (id int UNIQUE, name text NOT NULL, score real)");
    // The first line is skipped as a header. A doubled quote stands for one quote, spaces around x
    // are kept, lines may end in CRLF or LF, and the blank line gives no row. An empty field
    // without quotes is null, as the score of row 2, while a quoted one is empty text, so row 3
    // satisfies NOT NULL.
    CVector<cvar> rows = SQL::parseCSV("id,name,score\n1,\"a, \"\"b\"\"\",0.5\r\n2, x ,\n\n3,\"\",7", true);
    f.engine->insertRows("INSERT INTO c VALUES (?, ?, ?)", rows);
    EXPECT_EQ(f.rowsOf("SELECT * FROM c"), "1|a, \"b\"|0.5;2| x |null;3||7.0");
    const std::string path = f.dir.file("rows.csv");
    // Each file starts with id 9, so a row stored before the failure would show up in the check
    // after the loop. The last file fails in the parser, before there are any rows to insert.
    const struct {
        const char* csv;
        const char* error;
    } failures[] = {
        {"9,x,1\n10,y\n", "SQL error: batch insert row 1 has 2 values; expected 3"},
        {"9,x,1\n1,y,2\n", "SQL error: duplicate value violates unique constraint on column 'id'"},
        {"9,,1\n", "SQL error: null value in column 'name' violates not-null constraint"},
        {"9,x,abc\n", "SQL error: cannot convert string to floating point: abc"},
        {"9,\"x\n", "SQL error: unterminated CSV quote"},
    };
    for (const auto& c : failures) {
        // The stream is a temporary that is destroyed at the end of this statement, so the file is
        // flushed and closed before the import opens it.
        std::ofstream(path, std::ios::binary) << c.csv;
        EXPECT_EQ(
            errorOf([&] { f.engine->insertCSVFile("INSERT INTO c VALUES (?, ?, ?)", cstr(path), false); }),
            c.error)
            << c.csv;
    }
    EXPECT_EQ(f.rowsOf("SELECT id FROM c"), "1;2;3");
    // The header names match no column of the table: with true the line is dropped, not used to
    // assign fields. The last line needs no newline.
    std::ofstream(path, std::ios::binary) << "h1,h2\r\n4,four";
    f.engine->insertCSVFile("INSERT INTO c (id, name) VALUES (?, ?)", cstr(path), true);
    EXPECT_EQ(f.rowsOf("SELECT name FROM c WHERE id = 4"), "four");
}

// Global because the hook is a plain function without a place for state; a test sets it to 0
// before installing the hook.
int readCalls = 0;
// Returns the errno to inject, or 0 to let the step go on. The count rises for read steps alone,
// since && stops at any other step.
int failSecondRead(rk::FileStep step) {
    return step == rk::FileStep::read && ++readCalls == 2 ? EIO : 0;
}

// A file that cannot be read, from its first byte or part-way, fails the import and stores nothing.
TEST(SQLBatchTest, ACSVFileThatCannotBeReadFailsTheImport) {
    BatchTable f;
    f.engine->executeScript("CREATE TABLE c (id int, name text)");
    const std::string insert = "INSERT INTO c VALUES (?, ?)";
    const std::string file = f.dir.file("rows.csv");
    std::ofstream(file, std::ios::binary) << "1,one\n2,two\n";
    const auto importing = [&](const std::string& path) {
        return errorOf([&] { f.engine->insertCSVFile(cstr(insert), cstr(path), false); });
    };
    // Both paths can be opened but fail at the first read: a directory cannot be read as a file,
    // and nothing is mapped at address 0 of the process. That is why the message speaks of
    // reading, not opening.
    for (const std::string& path : {f.dir.path().string(), std::string("/proc/self/mem")})
        EXPECT_EQ(importing(path), "SQL error: failed to read CSV file: " + path);
    // The first read call gives the whole file, the second (which would find its end) fails.
    readCalls = 0;
    // The hook is global too, so it is removed right after this one import; otherwise it would
    // stay in place for the imports that follow.
    rk::fileFailureHook = failSecondRead;
    const std::string partWay = importing(file);
    rk::fileFailureHook = nullptr;
    EXPECT_EQ(partWay, "SQL error: failed to read CSV file: " + file);
    EXPECT_EQ(importing(f.dir.file("none.csv")),
              "SQL error: failed to open CSV file: " + f.dir.file("none.csv"));
    EXPECT_EQ(f.rowsOf("SELECT count(*) FROM c"), "0");
    // The same file now imports, so the earlier failure came from the injected error and not from
    // its contents.
    EXPECT_EQ(importing(file), "<no error>");
    EXPECT_EQ(f.rowsOf("SELECT id, name FROM c"), "1|one;2|two");
}

// One INSERT of many tuples of markers stores what the same statement with literals stores, and fails
// with the same message; a script of any other form goes the general way.
TEST(SQLBatchTest, TuplesOfMarkersStoreWhatTheirLiteralsStore) {
    // Defaults, one of them an expression, fill the columns a statement leaves out, so short
    // column lists are compared as well. id has none, so DEFAULT VALUES adds no row.
    const char* const create =
        "CREATE TABLE m (id int PRIMARY KEY, name text NOT NULL DEFAULT 'n', score real, big bigint, flag "
        "boolean, extra var DEFAULT 1 + 1)";
    // Parameters are listed flat, tuple after tuple: twelve values fill two tuples of six. A null
    // literal marks a case that is run on the bound engine alone.
    const struct {
        const char* bound;
        std::vector<cvar> params;
        const char* literal;
    } cases[] = {
        {"INSERT INTO m VALUES (?, ?, ?, ?, ?, ?), (?,?,?,?,?,?);",
         {int64_t(1), "a", 0.25, int64_t(-9), true, cvar(), int64_t(2), "b'c", int64_t(3), 2.0, false, "x"},
         "INSERT INTO m VALUES (1, 'a', 0.25, -9, true, null), (2, 'b''c', 3, 2.0, false, 'x');"},
        {"insert into \"m\" (big, id) values (?, ?)\n,\t( ? , ? )  ",
         {1e15, int64_t(3), cvar(), int64_t(4)},
         "insert into \"m\" (big, id) values (1e15, 3), (null, 4)"},
        {"INSERT INTO m (id, name) -- names\n VALUES (?, ?)",
         {int64_t(5), cvar(cvar::csym("sym"))},
         "INSERT INTO m (id, name) VALUES (5, 'sym')"},
        {"INSERT INTO m (id, id) VALUES (?, ?)",
         {int64_t(6), int64_t(7)},
         "INSERT INTO m (id, id) VALUES (6, 7)"},
        // Failures: conversion, constraints, an unknown table or column, marker counts.
        {"INSERT INTO m (id, big) VALUES (?, ?)",
         {int64_t(8), "many"},
         "INSERT INTO m (id, big) VALUES (8, 'many')"},
        {"INSERT INTO m (id, flag) VALUES (?, ?)",
         {int64_t(8), int64_t(300)},
         "INSERT INTO m (id, flag) VALUES (8, 300)"},
        {"INSERT INTO m (id) VALUES (?), (?)",
         {int64_t(9), int64_t(9)},
         "INSERT INTO m (id) VALUES (9), (9)"},
        {"INSERT INTO m (id, name) VALUES (?, ?)",
         {int64_t(10), cvar()},
         "INSERT INTO m (id, name) VALUES (10, null)"},
        {"INSERT INTO nope VALUES (?)", {int64_t(1)}, "INSERT INTO nope VALUES (1)"},
        {"INSERT INTO m (id, nope) VALUES (?, ?)",
         {int64_t(1), int64_t(2)},
         "INSERT INTO m (id, nope) VALUES (1, 2)"},
        {"INSERT INTO m (id) VALUES (?, ?)",
         {int64_t(11), int64_t(12)},
         "INSERT INTO m (id) VALUES (11, 12)"},
        {"INSERT INTO m (id) VALUES (?), (?)", {int64_t(11)}, nullptr},
        {"INSERT INTO m (id) VALUES (?)", {int64_t(11), int64_t(12)}, nullptr},
        {"INSERT INTO m (id) VALUES (?)", {std::numeric_limits<double>::infinity()}, nullptr},
        {"INSERT INTO m (id) VALUES (?)", {cvar({int64_t(1)})}, nullptr},
        // Other forms: RETURNING, a second statement, DEFAULT, literals among the markers.
        {"INSERT INTO m (id) VALUES (?) RETURNING id",
         {int64_t(13)},
         "INSERT INTO m (id) VALUES (13) RETURNING id"},
        {"INSERT INTO m (id) VALUES (?); INSERT INTO m (id) VALUES (?)",
         {int64_t(14), int64_t(15)},
         "INSERT INTO m (id) VALUES (14); INSERT INTO m (id) VALUES (15)"},
        {"INSERT INTO m (id, name) VALUES (?, DEFAULT)",
         {int64_t(16)},
         "INSERT INTO m (id, name) VALUES (16, DEFAULT)"},
        {"INSERT INTO m (id, big) VALUES (?, 5)", {int64_t(17)}, "INSERT INTO m (id, big) VALUES (17, 5)"},
        {"INSERT INTO m DEFAULT VALUES", {}, "INSERT INTO m DEFAULT VALUES"},
    };
    // Both engines go through the same cases in the same order and are not emptied in between, so
    // each case starts from what the earlier ones stored. A new case needs ids that are still
    // free.
    EngineFixture bound, literal;
    bound.engine->executeScript(create);
    literal.engine->executeScript(create);
    for (const auto& c : cases) {
        const CVector<cvar> params(c.params.begin(), c.params.end());
        // Cleared so that the row counts compared below cover this case's RETURNING output alone.
        bound.delegate.rows.clear();
        literal.delegate.rows.clear();
        const std::string error = errorOf([&] { bound.engine->executeBound(cstr(c.bound), params); });
        if (c.literal) {
            EXPECT_EQ(error, errorOf([&] { literal.engine->executeScript(cstr(c.literal)); })) << c.bound;
        } else {
            EXPECT_NE(error, "") << c.bound;
        }
        EXPECT_EQ(bound.delegate.rows.size(), literal.delegate.rows.size()) << c.bound;
        // The whole table is compared after every case, failed ones included, so a statement that
        // stored some of its tuples before failing would be noticed.
        const char* const all = "SELECT id, name, score, big, flag, extra FROM m";
        EXPECT_EQ(bound.rowsOf(all), literal.rowsOf(all)) << c.bound;
    }
    // The case that names id twice with 6 and 7 stored 7: the later value wins. Ids 8 to 12 belong
    // to failing statements, among them the tuple pair (9), (9), where the duplicate also undoes
    // the first 9.
    EXPECT_EQ(bound.rowsOf("SELECT id FROM m"), "1;2;3;4;5;7;13;14;15;16;17");
}

} // namespace
} // namespace vx::test
