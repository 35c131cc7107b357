// CREATE TABLE and DROP TABLE, INSERT, UPDATE and DELETE with RETURNING, NOT NULL and UNIQUE, and the
// index entries that the statements keep in step with the rows.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iterator>

#include "SQLSupport.h"

namespace vx::test {
namespace {

// The stored rows of a table in row-id order as rowsOf writes them.
std::string tableRows(EngineFixture& f, const std::string& table) {
    // There is no ORDER BY, so the scan order shows through. An updated row is stored under a new
    // row id and moves behind the untouched ones, and the expected strings in this suite count on
    // that.
    return f.rowsOf("SELECT * FROM " + table);
}

// The old engine is destroyed before the new one opens the same path, so the two are never open
// together. References into the old engine's schema dangle after this call.
void reopen(EngineFixture& f) {
    f.engine.reset();
    f.engine = std::make_unique<SQL>(&f.delegate, cstr(f.dbPath), false);
}

// Checks the schema entry field by field, then the directory on disk, then that both are found
// again by a new engine.
TEST(SQLWriteTest, CreateTableWritesTheSchemaEntry) {
    EngineFixture f;
    // The statement packs in the lenient parts of the grammar: a table constraint that makes no
    // column, a trailing comma, and NOT NULL followed by NULL, where the later word wins and note
    // stays nullable. Six columns result.
    f.engine->executeScript(
        "CREATE TABLE t (id int PRIMARY KEY, name varchar(20) NOT NULL DEFAULT concat('x', 'y'),"
        " score double precision UNIQUE, flag boolean, note text NOT NULL NULL,"
        " CONSTRAINT c CHECK (score > 0), stamp time with time zone,)");
    // This refers into the engine's own schema, as does fields below, so neither may be used after
    // the reopen at the end.
    const cvar& entry = f.engine->schema.at(cstr("t"));
    EXPECT_FALSE(bool(entry.at(cstr("big"))));
    // The primary key is indexed; the nullable float UNIQUE column is not.
    EXPECT_TRUE(entry.at(cstr("indices")) == cvar(cvar::vector_t{cvar(cstr("id"))}));
    const cvar& fields = entry.at(cstr("fields"));
    ASSERT_EQ(fields.size(), 6u);
    // The rows stand in column order, since the loop pairs them with the fields by index. A
    // default is kept as its tokens joined by spaces, which is why concat('x', 'y') comes back
    // with spaces around the parentheses and the comma.
    const struct {
        const char* name;
        const char* type;
        bool notNull;
        bool unique;
        const char* defaultSql;
    } expected[] = {
        {"id", "i4", true, true, nullptr},      {"name", "str", true, false, "concat ( 'x' , 'y' )"},
        {"score", "f8", false, true, nullptr},  {"flag", "i1", false, false, nullptr},
        {"note", "str", false, false, nullptr}, {"stamp", "str", false, false, nullptr},
    };
    for (size_t i = 0; i < 6; ++i) {
        const cvar& field = fields[i];
        EXPECT_EQ(static_cast<const cstr&>(field.at(cstr("#"))), cstr(expected[i].name));
        EXPECT_EQ(static_cast<const cstr&>(field.at(cstr("type"))), cstr(expected[i].type)) << i;
        // A flag that does not apply is left out of the entry, so presence is what is tested, not
        // a value.
        EXPECT_EQ(field.has("notNull"), expected[i].notNull) << i;
        EXPECT_EQ(field.has("unique"), expected[i].unique) << i;
        EXPECT_EQ(field.has("defaultSql"), expected[i].defaultSql != nullptr) << i;
        if (expected[i].defaultSql) {
            EXPECT_EQ(static_cast<const cstr&>(field.at(cstr("defaultSql"))), cstr(expected[i].defaultSql));
        }
    }
    // The suffix follows the big option: table32 without it, table64 with it.
    EXPECT_TRUE(std::filesystem::is_directory(f.dbPath + "/t.table32"));
    // The table survives a reopen and reads empty.
    reopen(f);
    EXPECT_TRUE(f.engine->schema.has("t"));
    EXPECT_EQ(tableRows(f, "t"), "");
}

TEST(SQLWriteTest, CreateOptionsAndDrop) {
    EngineFixture f;
    // A repeated option is allowed and the last one counts: big = true, big = false makes a small
    // table. Both 1 and TRUE, in either case, switch it on.
    const struct {
        const char* statement;
        bool big;
    } cases[] = {
        {"CREATE TABLE a (x int) WITH (big = 1)", true},
        {"CREATE TABLE b (x int) WITH (big = true, big = false);", false},
        {"CREATE TABLE c (x int) WITH (big = 0, big = TRUE)", true},
    };
    for (const auto& c : cases) {
        f.engine->executeScript(c.statement);
        // "CREATE TABLE " is 13 characters long, so index 13 is the table's name. This works only
        // while the names in the cases are one letter long.
        const cstr name(std::string(1, c.statement[13]));
        EXPECT_EQ(bool(f.engine->schema.at(name).at(cstr("big"))), c.big) << c.statement;
        EXPECT_TRUE(std::filesystem::is_directory(f.dbPath + "/" + std::string(name) +
                                                  (c.big ? ".table64" : ".table32")));
    }
    // A schema-held name: IF NOT EXISTS passes over the rest of the statement unread.
    f.engine->executeScript("CREATE TABLE IF NOT EXISTS a (this is not read");
    // Table a must still be usable after the skipped statement, whose text breaks off inside its
    // column list.
    f.engine->executeScript("INSERT INTO a VALUES (5)");
    EXPECT_EQ(f.rowsOf("SELECT x FROM a"), "5");
    // DROP TABLE IF EXISTS passes over a name that was just dropped as well as one that never
    // existed.
    f.engine->executeScript("DROP TABLE a; DROP TABLE IF EXISTS a; DROP TABLE IF EXISTS never");
    EXPECT_FALSE(f.engine->schema.has("a"));
    EXPECT_FALSE(std::filesystem::exists(f.dbPath + "/a.table64"));
    // Created again under the same name, it starts empty.
    f.engine->executeScript("CREATE TABLE a (x int)");
    // The first a was big and this one is not, so the two lie in directories with different
    // suffixes; no row of the first may show up here.
    EXPECT_EQ(tableRows(f, "a"), "");
    reopen(f);
    EXPECT_TRUE(f.engine->schema.has("a"));
    EXPECT_TRUE(f.engine->schema.has("b"));
}

TEST(SQLWriteTest, CreateAndDropErrorsChangeNothing) {
    EngineFixture f;
    f.engine->executeScript("CREATE TABLE t (a int)");
    // A directory without a schema entry. CREATE TABLE orphan has to refuse the name rather than
    // take over the files.
    std::filesystem::create_directory(f.dbPath + "/orphan.table32");
    // The order of checks shows in some messages. "CREATE TABLE t (" reports the existing table,
    // not the broken syntax, because the name is looked up before the columns are read. Unquoted
    // names are folded to lower case, so a and A collide. A default is computed and checked
    // against the column type at creation, as 300 for a boolean shows.
    const struct {
        const char* statement;
        const char* error;
    } cases[] = {
        {"CREATE TABLE t (b int)", "SQL error: table already exists: t"},
        {"CREATE TABLE t (", "SQL error: table already exists: t"},
        {"CREATE TABLE u (a int, A text)", "SQL error: duplicate column: a"},
        {"CREATE TABLE u ()", "SQL error: CREATE TABLE requires at least one column"},
        {"CREATE TABLE u (PRIMARY KEY (a), UNIQUE (b))",
         "SQL error: CREATE TABLE requires at least one column"},
        {"CREATE TABLE u (a int) WITH (fillfactor = 70)",
         "SQL error: unsupported CREATE TABLE option: fillfactor"},
        {"CREATE TABLE u (a int) extra", "SQL error: expected end of statement"},
        {"CREATE TABLE u (a blob)", "SQL error: unsupported SQL type: blob"},
        {"CREATE TABLE u (a boolean DEFAULT 300)", "SQL error: number is outside the column range: i1"},
        {"CREATE TABLE u (a int, b int DEFAULT a)", "SQL error: unbound expression column"},
        {"CREATE TABLE u (a text DEFAULT 'b' || 'c')", "SQL error: unexpected '|' after DEFAULT expression"},
        {"CREATE TABLE u (a int NOT 5)", "SQL error: expected null"},
        {"CREATE TABLE \"..\" (a int)", "SQL error: invalid table name: .."},
        {"CREATE TABLE \"x/y\" (a int)", "SQL error: invalid table name: x/y"},
        {"CREATE TABLE orphan (a int)", "SQL error: table already exists without SQL schema: orphan"},
        {"DROP TABLE u", "SQL error: unknown table: u"},
        {"DROP TABLE t, u", "SQL error: expected end of statement"},
        {"DROP TABLE t CASCADE", "SQL error: expected end of statement"},
    };
    // Taken once, after t exists, so each failed statement is held against the same state and a
    // change left by an earlier case would show in the later ones too.
    const cvar before = f.engine->schema;
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf([&] { f.engine->executeScript(c.statement); }), c.error) << c.statement;
        EXPECT_TRUE(f.engine->schema == before) << c.statement;
    }
    // Neither form of u's directory may exist, as several of the failed statements would have
    // created u.
    EXPECT_FALSE(std::filesystem::exists(f.dbPath + "/u.table32"));
    EXPECT_FALSE(std::filesystem::exists(f.dbPath + "/u.table64"));
}

// A column constraint after DEFAULT ends its expression; inside parentheses the words stay operators.
TEST(SQLWriteTest, DefaultEndsAtTheNextColumnConstraint) {
    EngineFixture f;
    // NOT is the ambiguous word here. After 'dflt', NOT NULL is a constraint; in 7 IS NOT NULL it
    // belongs to the expression, so q stays nullable; within parentheses NOT BETWEEN is an
    // operator. PRIMARY KEY sets both notNull and unique, and of r's two defaults the later one is
    // kept.
    f.engine->executeScript(
        "CREATE TABLE d5 (id integer PRIMARY KEY, v text DEFAULT 'dflt' NOT NULL, w int DEFAULT 1 + 2 UNIQUE,"
        " x int NOT NULL DEFAULT 4, y int DEFAULT 5 NULL, z int DEFAULT 6 PRIMARY KEY,"
        " p boolean DEFAULT (1 NOT BETWEEN 0 AND 2) NOT NULL, q boolean DEFAULT 7 IS NOT NULL,"
        " r text DEFAULT 'r' CHECK (r <> '') DEFAULT 'r2')");
    const cvar& fields = f.engine->schema.at(cstr("d5")).at(cstr("fields"));
    const struct {
        const char* defaultSql;
        bool notNull;
        bool unique;
    } expected[] = {
        {nullptr, true, true},
        {"'dflt'", true, false},
        {"1 + 2", false, true},
        {"4", true, false},
        {"5", false, false},
        {"6", true, true},
        {"( 1 not between 0 and 2 )", true, false},
        {"7 is not null", false, false},
        {"'r2'", false, false},
    };
    // An assertion that stops the test, since the loop below indexes fields by the length of
    // expected.
    ASSERT_EQ(fields.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const cvar& field = fields[i];
        EXPECT_EQ(field.has("notNull"), expected[i].notNull) << i;
        EXPECT_EQ(field.has("unique"), expected[i].unique) << i;
        ASSERT_EQ(field.has("defaultSql"), expected[i].defaultSql != nullptr) << i;
        if (expected[i].defaultSql) {
            EXPECT_EQ(static_cast<const cstr&>(field.at(cstr("defaultSql"))), cstr(expected[i].defaultSql))
                << i;
        }
    }
    // Only id is given, so the other values come from evaluating the stored texts: 1 + 2 gives 3,
    // 1 NOT BETWEEN 0 AND 2 gives 0, and 7 IS NOT NULL gives 1.
    f.engine->executeScript("INSERT INTO d5 (id) VALUES (1)");
    EXPECT_EQ(tableRows(f, "d5"), "1|dflt|3|4|5|6|0|1|r2");
    // Here NOT is not followed by NULL, so it is read as an operator of the default expression and
    // the message lists the operators. Without a DEFAULT before it, the same NOT 5 fails with
    // "expected null".
    EXPECT_EQ(errorOf([&] { f.engine->executeScript("CREATE TABLE e (a int DEFAULT 1 NOT 5)"); }),
              "SQL error: expected BETWEEN, IN, LIKE, ILIKE, or SIMILAR TO after NOT");
}

TEST(SQLWriteTest, InsertStoresRowsWithDefaults) {
    EngineFixture f;
    f.engine->executeScript(
        "CREATE TABLE t (a int, b text DEFAULT 'd', c smallint DEFAULT 1 + 2, e double precision)");
    // A column list may name columns in any order, and one named twice takes the later value: (a,
    // a) with 4, 40 stores 40. DEFAULT VALUES ignores the list and fills the whole row, so a
    // column without a default becomes null.
    f.engine->executeScript("INSERT INTO t VALUES (1, 'x', 5, 0.5), (2, NULL, -1, 1e2);"
                            "INSERT INTO t (e, a) VALUES (2.5, 3);"
                            "INSERT INTO t (a, a) VALUES (4, 40);"
                            "INSERT INTO t (a, b, c) VALUES (5, DEFAULT, default);"
                            "INSERT INTO t (a) DEFAULT VALUES;"
                            "INSERT INTO t VALUES (6, 'it''s', 7, 7)");
    EXPECT_EQ(tableRows(f, "t"), "1|x|5|0.5;2|null|-1|100.0;3|d|3|2.5;40|d|3|null;5|d|3|null;null|d|3|null;"
                                 "6|it's|7|7.0");
    // The last row that tableRows has just delivered, so no other query may come between. The
    // literal 7 went into a double precision column and has to be stored as a float, which the tag
    // proves beyond the printed 7.0.
    const cvar& stored = f.delegate.rows.back()[3];
    EXPECT_EQ(stored.deref().tag(), cvar::Float);
    reopen(f);
    // The values, defaults included, were saved with the rows; the null in a sorts last in
    // ascending order.
    EXPECT_EQ(f.rowsOf("SELECT a FROM t WHERE c = 3 ORDER BY a"), "3;5;40;null");
}

// Every way of inserting rows into table d, each a statement of two rows with ids 1 and 2 and the
// other columns left to their defaults.
struct InsertPath {
    // Goes into the failure message, as the same checks run for each path.
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything and work on
    // the engine they are given.
    void (*insert)(SQL& engine);
};

// The statements name columns id and v of table d, so a test that loops over these paths must
// create d with both.
const InsertPath kInsertPaths[] = {
    {"VALUES", [](SQL& e) { e.executeScript("INSERT INTO d (id) VALUES (1), (2)"); }},
    {"DEFAULT in a tuple",
     [](SQL& e) { e.executeScript("INSERT INTO d (id, v) VALUES (1, DEFAULT), (2, DEFAULT)"); }},
    {"tuples of markers",
     [](SQL& e) {
         // The values form one flat list across the tuples: the first marker takes 1, the second
         // 2.
         e.executeBound("INSERT INTO d (id) VALUES (?), (?)", CVector<cvar>{cvar(1), cvar(2)});
     }},
    {"batch",
     [](SQL& e) {
         // Here each element is a whole row, itself a list with one value for each marker, and the
         // statement holds a single tuple.
         CVector<cvar> rows{cvar({int64_t(1)}), cvar({int64_t(2)})};
         e.insertRows("INSERT INTO d (id) VALUES (?)", rows);
     }},
    {"CSV", [](SQL& e) { e.insertCSV("INSERT INTO d (id) VALUES (?)", "1\n2\n", false); }},
};

// Each row gets the defaults of the table as it is when the statement runs.
TEST(SQLWriteTest, EveryInsertPathTakesTheDefaultsOfTheTableAsItIsNow) {
    EngineFixture f;
    for (const InsertPath& path : kInsertPaths) {
        // Both defaults are expressions, so 2 and A in the rows show that they were computed and
        // not stored as text.
        f.engine->executeScript("CREATE TABLE d (id int, v int DEFAULT 1 + 1, w text DEFAULT upper('a'))");
        // The same SQL text runs twice on this table and once more on a different table of the
        // same name. Defaults remembered by statement text would give 2 and A in the last run,
        // where bc and null are expected.
        path.insert(*f.engine);
        path.insert(*f.engine);
        EXPECT_EQ(tableRows(f, "d"), "1|2|A;2|2|A;1|2|A;2|2|A") << path.name;
        f.engine->executeScript(
            "DROP TABLE d; CREATE TABLE d (id int, v text DEFAULT concat('b', 'c'), w int)");
        path.insert(*f.engine);
        EXPECT_EQ(tableRows(f, "d"), "1|bc|null;2|bc|null") << path.name;
        // The next path creates d again, so it has to be gone by then.
        f.engine->executeScript("DROP TABLE d");
    }
}

// A stored DEFAULT that cannot be computed fails the statement of the first row that needs it, and only
// such a statement.
TEST(SQLWriteTest, ABrokenStoredDefaultFailsWhereARowNeedsIt) {
    EngineFixture f;
    const struct {
        const char* defaultSql;
        const char* error;
    } cases[] = {
        {"1 +", "SQL error: expected identifier"},
        {"nope", "SQL error: unbound expression column"},
        {"1 2", "SQL error: expected end of statement"},
    };
    for (const auto& c : cases) {
        // The entry is built by hand because CREATE TABLE computes a default itself and refuses
        // one like a bare column name, so these texts could not get into the schema that way.
        cvar id, v;
        id["#"] = "id";
        id["type"] = "i4";
        v["#"] = "v";
        v["type"] = "i4";
        v["defaultSql"] = cstr(c.defaultSql);
        cvar entry;
        entry["fields"] = cvar({id, v});
        entry["indices"] = cvar(cvar::vector_t());
        entry["big"] = false;
        // changeSchema is handed a whole schema, so it starts from the engine's current one and
        // adds d to it.
        cvar schema = f.engine->schema;
        schema[cstr("d")] = entry;
        f.engine->changeSchema(schema, "d", false, true);
        for (const InsertPath& path : kInsertPaths)
            EXPECT_EQ(errorOf([&] { path.insert(*f.engine); }), c.error) << c.defaultSql << ", " << path.name;
        // No row, no default.
        CVector<cvar> none;
        // With no rows the default is never needed, so both calls must succeed on the very table
        // where each path has just failed.
        f.engine->insertRows("INSERT INTO d (id) VALUES (?)", none);
        f.engine->insertCSV("INSERT INTO d (id) VALUES (?)", "", false);
        // Covers the failed statements above as well as the two empty ones: none of them may leave
        // a row behind.
        EXPECT_EQ(tableRows(f, "d"), "") << c.defaultSql;
        f.engine->executeScript("DROP TABLE d");
    }
}

TEST(SQLWriteTest, ReturningEmitsTheStoredValues) {
    EngineFixture f;
    f.engine->executeScript("CREATE TABLE t (a int, b text DEFAULT 'd')");
    // rowsOf collects what the statement delivers, so a RETURNING list is checked just like a
    // SELECT.
    EXPECT_EQ(f.rowsOf("INSERT INTO t VALUES (1, 'x'), (2, 'y') RETURNING *"), "1|x;2|y");
    EXPECT_EQ(f.rowsOf("INSERT INTO t (a) VALUES (3) RETURNING a * 10 AS ten, upper(b), t.b"), "30|D|d");
    // UPDATE returns the new values, 101 and 102. DELETE below returns the row as it was when it
    // went, with the columns in the order listed.
    EXPECT_EQ(f.rowsOf("UPDATE t SET a = a + 100 WHERE a < 3 RETURNING a, b"), "101|x;102|y");
    EXPECT_EQ(f.rowsOf("DELETE FROM t WHERE b = 'y' RETURNING b, a"), "y|102");
    EXPECT_EQ(f.rowsOf("UPDATE t SET b = 'z' WHERE a = 999 RETURNING *"), "");
    // Row 3 comes first because the update gave the row with 101 a newer row id.
    EXPECT_EQ(tableRows(f, "t"), "3|d;101|x");
    // Without RETURNING nothing is delivered.
    EXPECT_EQ(f.rowsOf("INSERT INTO t VALUES (4, 'w'); UPDATE t SET b = 'v'; DELETE FROM t WHERE a = 3"), "");
    // Confirms that the three silent statements did run: 4 was added, b is v in both rows, and the
    // row with a = 3 is gone.
    EXPECT_EQ(f.rowsOf("SELECT * FROM t ORDER BY a"), "4|v;101|v");
}

TEST(SQLWriteTest, StatementErrorsStoreNothing) {
    EngineFixture f;
    f.engine->executeScript("CREATE TABLE t (a int, u smallint, b text)");
    f.engine->executeScript("INSERT INTO t VALUES (1, 1, 'one')");
    // VALUES takes literals only, so 1 + 1 stops at the plus sign with "expected ','" and a column
    // name is no literal. Too few values miss a ',' and too many miss the ')'. The two RETURNING
    // errors come with a row that is valid, and it still must not be stored.
    const struct {
        const char* statement;
        const char* error;
    } cases[] = {
        {"INSERT t VALUES (1, 1, 'x')", "SQL error: expected into"},
        {"INSERT INTO nope VALUES (1)", "SQL error: unknown table: nope"},
        {"INSERT INTO t (a, zz) VALUES (1, 2)", "SQL error: unknown column 'zz' on table 't'"},
        {"INSERT INTO t () VALUES ()", "SQL error: expected identifier"},
        {"INSERT INTO t SELECT 1, 2, 'x'", "SQL error: expected values"},
        {"INSERT INTO t VALUES 1", "SQL error: expected '('"},
        {"INSERT INTO t VALUES (2, 2)", "SQL error: expected ','"},
        {"INSERT INTO t VALUES (2, 2, 'x', 4)", "SQL error: expected ')'"},
        {"INSERT INTO t VALUES (1 + 1, 2, 'x')", "SQL error: expected ','"},
        {"INSERT INTO t VALUES (a, 2, 'x')", "SQL error: expected literal value"},
        {"INSERT INTO t VALUES (2, 70000, 'x')", "SQL error: number is outside the column range: i2"},
        {"INSERT INTO t VALUES (2, 2, 'x') ON CONFLICT DO NOTHING", "SQL error: expected end of statement"},
        {"INSERT INTO t VALUES (2, 2, 'x') RETURNING sum(a)",
         "SQL error: RETURNING does not support aggregate projections"},
        {"INSERT INTO t VALUES (2, 2, 'x') RETURNING nope", "SQL error: unknown column: nope"},
        {"UPDATE t a = 1", "SQL error: expected set"},
        {"UPDATE t SET zz = 1", "SQL error: unknown column 'zz' on table 't'"},
        {"UPDATE t SET a 1", "SQL error: expected '='"},
        {"UPDATE t SET u = 70000", "SQL error: number is outside the column range: i2"},
        {"UPDATE t SET a = 1 WHERE nope = 1", "SQL error: unknown column: nope"},
        {"DELETE t", "SQL error: expected from"},
        {"DELETE FROM t WHERE a = 1 extra", "SQL error: expected end of statement"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf([&] { f.engine->executeScript(c.statement); }), c.error) << c.statement;
        // Read after each case, so a leaked row is blamed on the statement that left it.
        EXPECT_EQ(tableRows(f, "t"), "1|1|one") << c.statement;
    }
}

TEST(SQLWriteTest, NotNullAndUniqueHoldForWholeStatements) {
    EngineFixture f;
    // Three unique columns of different kinds: a primary key, a nullable float, which the first
    // test of this suite shows to have no index, and a nullable text. The constraint must hold
    // with or without an index.
    f.engine->executeScript(
        "CREATE TABLE t (id int PRIMARY KEY, u double precision UNIQUE, v text UNIQUE, n text NOT NULL "
        "DEFAULT 'n')");
    // Rows 2 and 3 share nulls in both u and v, which is allowed from the start.
    f.engine->executeScript(
        "INSERT INTO t VALUES (1, 1, 'a', 'x'), (2, NULL, NULL, 'y'), (3, NULL, NULL, 'z')");
    const std::string before = tableRows(f, "t");
    const cstr nullId = "SQL error: null value in column 'id' violates not-null constraint";
    const cstr nullN = "SQL error: null value in column 'n' violates not-null constraint";
    const auto dup = [](const char* column) {
        return "SQL error: duplicate value violates unique constraint on column '" + std::string(column) +
               "'";
    };
    // Uniqueness is judged on the table as the whole statement would leave it. SET u = 7 for ids 2
    // and 3 makes two new rows collide with each other. SET id = id + 1 WHERE id < 3 turns 1, 2
    // into 2, 3 while the old 3 stays, so 3 is there twice. In the two-row inserts the first row
    // is fine and must vanish with the second.
    const struct {
        const char* statement;
        // A std::string, not a pointer as in the other tables, because dup builds its text at run
        // time and a pointer into that temporary would dangle.
        std::string error;
    } cases[] = {
        {"INSERT INTO t (u) VALUES (5)", std::string(nullId)},
        {"INSERT INTO t VALUES (9, 9, 'q', 'n'), (10, 10, 'r', NULL)", std::string(nullN)},
        {"INSERT INTO t VALUES (9, 9, 'q', 'n'), (9, 10, 'r', 'n')", dup("id")},
        // 1.0 equals the stored 1.
        {"INSERT INTO t VALUES (9, 1.0, 'q', 'n')", dup("u")},
        {"INSERT INTO t VALUES (9, 9, 'a', 'n')", dup("v")},
        // Both violated: the first unique column in schema order is reported.
        {"INSERT INTO t VALUES (1, 9, 'a', 'n')", dup("id")},
        {"UPDATE t SET n = NULL WHERE id = 3", std::string(nullN)},
        {"UPDATE t SET u = 7 WHERE id > 1", dup("u")},
        {"UPDATE t SET v = 'a' WHERE id = 3", dup("v")},
        {"UPDATE t SET id = id + 1 WHERE id < 3", dup("id")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf([&] { f.engine->executeScript(c.statement); }), c.error) << c.statement;
        EXPECT_EQ(tableRows(f, "t"), before) << c.statement;
    }
    // The failed statements must have left nothing on disk either, not just nothing in the running
    // engine.
    reopen(f);
    EXPECT_EQ(tableRows(f, "t"), before);
    // Nulls never collide; a row keeps its own value; values move between rows in one statement.
    f.engine->executeScript("INSERT INTO t VALUES (4, NULL, NULL, 'w'), (5, NULL, NULL, 'v');"
                            "UPDATE t SET u = 1, v = 'a' WHERE id = 1;"
                            "UPDATE t SET id = id + 1;"
                            "UPDATE t SET u = u + 1 WHERE u IS NOT NULL");
    // Adding 1 to each id passes through values that other rows still hold, yet ends in 2 to 6
    // without a duplicate. The u of the first row goes from 1 to 2.0 and the nulls are left alone.
    EXPECT_EQ(f.rowsOf("SELECT * FROM t ORDER BY id"),
              "2|2.0|a|x;3|null|null|y;4|null|null|z;5|null|null|w;6|null|null|v");
    // Deleting a row frees its values, so 2, 2 and 'a' can be taken again at once.
    f.engine->executeScript("DELETE FROM t WHERE id = 2; INSERT INTO t VALUES (2, 2, 'a', 'x')");
    EXPECT_EQ(f.rowsOf("SELECT id FROM t WHERE v = 'a'"), "2");
}

TEST(SQLWriteTest, UpdateSeesTheRowsAsSelected) {
    EngineFixture f;
    f.engine->executeScript("CREATE TABLE t (a int, b int)");
    f.engine->executeScript("INSERT INTO t VALUES (1, 10), (2, 20), (3, 30)");
    // Both right-hand sides read the row as it was before the statement. Assigning one after the
    // other would lose the old a and leave the same value in both columns.
    f.engine->executeScript("UPDATE t SET a = b, b = a");
    EXPECT_EQ(tableRows(f, "t"), "10|1;20|2;30|3");
    // The condition's column changes, each row once; two assignments to one column: the later wins.
    f.engine->executeScript("UPDATE t SET a = a + 100, a = a + 1000 WHERE a < 25");
    // The second assignment also reads the old a: 10 becomes 1010, not 1110. The row with 30 did
    // not match, kept its row id and so comes first.
    EXPECT_EQ(tableRows(f, "t"), "30|3;1010|1;1020|2");
    // The subquery yields the single value 8, which is stored in the one row with b = 3.
    f.engine->executeScript(
        "UPDATE t SET b = (SELECT x FROM (VALUES (7), (8)) v(x) WHERE x > 7) WHERE b = 3");
    EXPECT_EQ(tableRows(f, "t"), "1010|1;1020|2;30|8");
    // The condition reads the table that is being deleted from. It selects a = 1010, the one row
    // with b below 2.
    f.engine->executeScript("DELETE FROM t WHERE a IN (SELECT a FROM t WHERE b < 2)");
    EXPECT_EQ(tableRows(f, "t"), "1020|2;30|8");
    f.engine->executeScript("DELETE FROM t");
    EXPECT_EQ(tableRows(f, "t"), "");
    // On an empty table both commit an empty change.
    EXPECT_EQ(f.rowsOf("UPDATE t SET a = 1 RETURNING *; DELETE FROM t RETURNING *"), "");
    // The table has to take rows and survive a reopen after the empty changes.
    f.engine->executeScript("INSERT INTO t VALUES (5, 6)");
    reopen(f);
    EXPECT_EQ(tableRows(f, "t"), "5|6");
}

TEST(SQLWriteTest, BigTablesTakeTheSameStatements) {
    EngineFixture f;
    // The big option selects the 64-bit table form, so the shared statements run through that
    // variant here.
    f.engine->executeScript("CREATE TABLE t (a bigint UNIQUE, b text) WITH (big = true)");
    EXPECT_EQ(f.rowsOf("INSERT INTO t VALUES (1, 'x'), (2, 'y') RETURNING b"), "x;y");
    // 1 becomes 2 while the other row still holds 2, so this too passes only if uniqueness is
    // judged at the end of the statement.
    f.engine->executeScript("UPDATE t SET a = a + 1");
    EXPECT_EQ(errorOf([&] { f.engine->executeScript("INSERT INTO t VALUES (3, 'z')"); }),
              "SQL error: duplicate value violates unique constraint on column 'a'");
    f.engine->executeScript("DELETE FROM t WHERE a = 2");
    reopen(f);
    EXPECT_EQ(tableRows(f, "t"), "3|y");
}

// A table made by SQL whose schema entry is given indexes afterwards, as other writers define them.
struct IndexedSqlTable : EngineFixture {
    // The indexes are set while g is empty. This assignment only edits the schema in memory and
    // files no rows, so rows inserted before it would have no entries.
    IndexedSqlTable() {
        engine->executeScript("CREATE TABLE g (a bigint UNIQUE, b int, c smallint, f double precision)");
        cvar& entry = engine->schema.at(cstr("g"));
        // Tests address the indexes by position: 0 is a, 1 is f, and 2 is the composite of b and
        // c.
        entry["indices"] = cvar(cvar::vector_t{cvar(cstr("a")), cvar(cstr("f")),
                                               cvar(cvar::vector_t{cvar(cstr("b")), cvar(cstr("c"))})});
    }
    // Opens a fresh table object over the current schema, owned by the caller. The unsigned int
    // row ids fit because g is created without the big option.
    std::unique_ptr<CVarTable<unsigned int>> view() {
        return std::unique_ptr<CVarTable<unsigned int>>(
            CVarTable<unsigned int>::open(engine->database, engine->schema, cstr("g")));
    }
    // The row ids that index 0 (column a) files under each value.
    std::string idsOf(std::initializer_list<long long> values) {
        // Values are separated by ';' and row ids under one value by ','. A value with no entry
        // leaves an empty place, so {7, 9, 8} with 8 absent reads "1;2;".
        std::string out;
        auto table = view();
        table->withIndex_<false>(table->indices()[0], [&](auto& handle) {
            // v has to be a reference: the first value is recognized by comparing its address with
            // the start of the list, and a copy would have another address.
            for (const long long& v : values) {
                CVector<unsigned int> ids;
                // Passing v twice asks for the entries of that one value.
                handle.vectorQuery(v, v, ids);
                if (&v != values.begin()) out += ";";
                for (size_t i = 0; i < ids.size(); ++i)
                    out += (i ? "," : "") + std::to_string(ids[i]);
            }
        });
        return out;
    }
};

TEST(SQLWriteTest, StatementsKeepTheIndexesInStep) {
    IndexedSqlTable f;
    // The rows get row ids 1 and 2, and the expected strings below follow from that.
    f.engine->executeScript("INSERT INTO g VALUES (7, 1, 2, 0.5), (9, 1, 2, 1.5)");
    EXPECT_EQ(f.idsOf({7, 9, 8}), "1;2;");
    // The changed row is filed under its new row id 3. The entry for 7 must go with the old row,
    // or a lookup of 7 would still lead to row 1.
    f.engine->executeScript("UPDATE g SET a = 8 WHERE a = 7");
    EXPECT_EQ(f.idsOf({7, 8, 9}), ";3;2");
    f.engine->executeScript("DELETE FROM g WHERE a = 9");
    EXPECT_EQ(f.idsOf({8, 9}), "3;");
    EXPECT_EQ(f.rowsOf("SELECT a FROM g ORDER BY a"), "8");
}

TEST(SQLWriteTest, CompositeEntriesAreGroupedByTheirOtherFields) {
    IndexedSqlTable f;
    auto table = f.view();
    // Index 2 files column b within the group of column c.
    const struct { int b, c; } rows[] = {{4, 5}, {6, 5}, {4, 7}};
    // insertRow_ works below the SQL statements: a is 1 in all three rows although it is UNIQUE,
    // and all three are taken. The leading 0 stands ahead of the values for a, b, c and f.
    for (const auto& r : rows)
        table->insertRow_(CVector<cvar>{cvar(int64_t(0)), cvar(int64_t(1)), cvar(int64_t(r.b)),
                                        cvar(int64_t(r.c)), cvar(0.5)});
    // Nothing has been committed yet, so the entries are still in the handle's pending list in
    // insertion order.
    table->withIndex_<true>(table->indices()[2], [&](auto& handle) {
        const auto& pending = handle.pending();
        // The assertion leaves only the lambda, which is enough to keep the indexing below within
        // bounds.
        ASSERT_EQ(pending.size(), 3u);
        // (4, 5) and (6, 5) agree in c and share a group. (4, 7) has the same b as the first row
        // but belongs to another group.
        EXPECT_TRUE(pending[0].first.group == pending[1].first.group);
        EXPECT_FALSE(pending[0].first.group == pending[2].first.group);
        EXPECT_EQ(int(pending[0].first.value), 4);
        EXPECT_EQ(int(pending[1].first.value), 6);
        // Pending entries number their rows from 0, so the third row is 2.
        EXPECT_EQ(pending[2].second, 2u);
    });
    // An update row that begins with 0 and holds nulls otherwise is refused with an error, not
    // ignored.
    EXPECT_EQ(errorOf<CError>([&] {
                  table->updateRow_(CVector<cvar>{cvar(int64_t(0)), cvar(), cvar(), cvar(), cvar()});
              }),
              "invalid update row");
    // Dropping the changes must also empty the pending entries of the index, or they would outlive
    // the rows they point to.
    table->clearChanges_();
    table->withIndex_<true>(table->indices()[2],
                            [&](auto& handle) { EXPECT_TRUE(handle.pending().empty()); });
}

TEST(SQLWriteTest, TextAndValueIndexesFollowTheStatements) {
    EngineFixture f;
    f.engine->executeScript("CREATE TABLE h (n int, s text, v var)");
    // The order differs from that of the columns: index 0 is the var column v and index 1 is the
    // text column s. The calls of has below use these numbers.
    f.engine->schema.at(cstr("h"))["indices"] = cvar(cvar::vector_t{cvar(cstr("v")), cvar(cstr("s"))});
    // Opens the table anew on each call, so it sees what the statements have committed, not a view
    // from before them.
    const auto has = [&](uint64_t index, const cvar& value) {
        std::unique_ptr<CVarTable<unsigned int>> table(
            CVarTable<unsigned int>::open(f.engine->database, f.engine->schema, cstr("h")));
        bool found = false;
        table->withIndex_<false>(table->indices()[index], [&](auto& handle) { found = handle.has(value); });
        return found;
    };
    f.engine->executeScript("INSERT INTO h VALUES (1, 'one', 'x'), (2, 'two', 'y')");
    EXPECT_TRUE(has(1, cvar("one")));
    EXPECT_TRUE(has(0, cvar("y")));
    // Both indexed columns change in one statement, so each index has to lose one entry and gain
    // one.
    f.engine->executeScript("UPDATE h SET s = 'uno', v = 'z' WHERE n = 1");
    EXPECT_FALSE(has(1, cvar("one")));
    EXPECT_TRUE(has(1, cvar("uno")));
    EXPECT_FALSE(has(0, cvar("x")));
    EXPECT_TRUE(has(0, cvar("z")));
    f.engine->executeScript("DELETE FROM h WHERE n = 2");
    EXPECT_FALSE(has(1, cvar("two")));
    EXPECT_FALSE(has(0, cvar("y")));
    // The deletion must take out the entries of its own row and leave those of the other.
    EXPECT_TRUE(has(1, cvar("uno")));
}

TEST(SQLWriteTest, ANaNInAFloatIndexFailsTheStatementWhole) {
    IndexedSqlTable f;
    f.engine->executeScript("INSERT INTO g VALUES (1, 1, 1, 1)");
    // The first row is valid and the second has NaN in f, which index 1 covers. The error comes
    // when one good row has already been given, so it shows whether that row is dropped too.
    CVector<cvar> rows{cvar({int64_t(2), int64_t(1), int64_t(1), cvar(2.0)}),
                       cvar({int64_t(3), int64_t(1), int64_t(1), cvar(std::nan(""))})};
    EXPECT_EQ(errorOf([&] { f.engine->insertRows("INSERT INTO g VALUES (?, ?, ?, ?)", rows); }),
              "NaN is not a valid index value");
    EXPECT_EQ(f.rowsOf("SELECT a FROM g"), "1");
    // Not even the index on a, which has nothing to do with the NaN, may keep an entry for 2 or 3.
    EXPECT_EQ(f.idsOf({1, 2, 3}), "1;;");
    // Nothing stayed pending: the next statement commits only its own rows.
    f.engine->executeScript("INSERT INTO g VALUES (4, 1, 1, 4)");
    // The new row gets row id 2, directly after the first, so the failed batch used up no row ids.
    EXPECT_EQ(f.idsOf({1, 2, 3, 4}), "1;;;2");
}

} // namespace
} // namespace vx::test
