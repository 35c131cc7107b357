// UNIQUE and PRIMARY KEY checks of INSERT and UPDATE: through the column's index and by a scan with the
// same answers, and the PRIMARY KEY / UNIQUE table constraints with their keys of several columns.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include "SQLSupport.h"
#include "support/Child.h"

namespace vx::test {
namespace {

std::string dup(const std::string& column) {
    return "SQL error: duplicate value violates unique constraint on column '" + column + "'";
}

std::string dupKey(const std::string& columns) {
    return "SQL error: duplicate value violates unique constraint on columns " + columns;
}

// The same statements in an engine that probes indexes and in one that scans.
struct ProbingAndScanning {
    EngineFixture probing;
    EngineFixture scanning;

    explicit ProbingAndScanning(const std::string& setup) {
        probing.engine->indexAccess = true;
        scanning.engine->indexAccess = false;
        for (EngineFixture* f : {&probing, &scanning})
            f->engine->executeScript(cstr(setup));
    }
    // Runs the statement in both; both must answer alike. Returns the error or the rows.
    std::string run(const std::string& statement) {
        const auto outcome = [&](EngineFixture& f) {
            std::string rows;
            const std::string error = errorOf([&] { rows = f.rowsOf(statement); });
            return error == "<no error>" ? rows : error;
        };
        const std::string probed = outcome(probing);
        EXPECT_EQ(probed, outcome(scanning)) << statement;
        return probed;
    }
};

TEST(SQLUniqueKeysTest, ChecksThroughTheIndexAnswerAsTheScan) {
    ProbingAndScanning e("CREATE TABLE t (id int PRIMARY KEY, name text NOT NULL UNIQUE, v text UNIQUE);"
                         "INSERT INTO t VALUES (1, 'a', 'x'), (2, 'b', NULL), (3, 'c', 'z')");
    const struct {
        const char* statement;
        std::string answer;
    } cases[] = {
        {"INSERT INTO t VALUES (2, 'q', NULL)", dup("id")},
        {"INSERT INTO t VALUES (4, 'b', NULL)", dup("name")},
        {"INSERT INTO t VALUES (4, 'q', 'x')", dup("v")},
        // Both the id and the name are taken: the first unique column in table order is reported.
        {"INSERT INTO t VALUES (3, 'a', NULL)", dup("id")},
        // Within one statement, before anything stored is looked at.
        {"INSERT INTO t VALUES (4, 'd', NULL), (5, 'd', NULL)", dup("name")},
        {"INSERT INTO t VALUES (4, 'd', NULL), (4, 'e', NULL)", dup("id")},
        {"UPDATE t SET id = 3 WHERE id = 1", dup("id")},
        {"UPDATE t SET name = 'c' WHERE id = 2", dup("name")},
        // A row keeps its own values; values move between rows of one statement.
        {"UPDATE t SET name = name WHERE id < 3 RETURNING id", "1;2"},
        {"UPDATE t SET id = 4 - id, name = concat(name, '!') WHERE id <> 2 RETURNING id, name", "1|c!;3|a!"},
        {"INSERT INTO t VALUES (4, 'a', 'y'), (5, 'c', NULL) RETURNING id", "4;5"},
        // A value a row gave up is free; the value it took is not.
        {"UPDATE t SET id = 10 WHERE id = 5", "1;2;3;4;10"},
        {"INSERT INTO t VALUES (5, 'e', NULL) RETURNING id", "5"},
        {"INSERT INTO t VALUES (10, 'f', NULL)", dup("id")},
        {"DELETE FROM t WHERE name = 'a!'", "1;2;4;5;10"},
        {"INSERT INTO t VALUES (11, 'a!', NULL) RETURNING name", "a!"},
        {"SELECT * FROM t ORDER BY id", "1|c!|z;2|b|null;4|a|y;5|e|null;10|c|null;11|a!|null"},
    };
    for (const auto& c : cases) {
        // The engines answer DELETE and UPDATE without RETURNING with no rows: ask for the ids after.
        std::string answer = e.run(c.statement);
        if (answer.empty()) answer = e.run("SELECT id FROM t ORDER BY id");
        EXPECT_EQ(answer, c.answer) << c.statement;
    }
    EXPECT_GT(e.probing.engine->indexLookups, 0u);
    EXPECT_EQ(e.scanning.engine->indexLookups, 0u);
}

TEST(SQLUniqueKeysTest, AnInsertProbesOncePerNewValue) {
    EngineFixture f;
    f.engine->executeScript("CREATE TABLE t (id bigint PRIMARY KEY, v text) WITH (big = true)");
    std::string values;
    for (int i = 1; i <= 200; ++i)
        values += (i > 1 ? ", (" : "(") + std::to_string(i) + ", 'v')";
    f.engine->executeScript(cstr("INSERT INTO t VALUES " + values));
    const uint64_t before = f.engine->indexLookups;
    f.engine->executeScript("INSERT INTO t VALUES (201, 'w'), (202, 'w')");
    EXPECT_EQ(f.engine->indexLookups - before, 2u);
    EXPECT_EQ(errorOf([&] { f.engine->executeScript("INSERT INTO t VALUES (203, 'w'), (150, 'w')"); }),
              dup("id"));
    EXPECT_EQ(f.rowsOf("SELECT count(*), max(id) FROM t"), "202|202");
}

TEST(SQLUniqueKeysTest, TableConstraintsAreKeptInTheSchema) {
    EngineFixture f;
    f.engine->executeScript("CREATE TABLE t (UNIQUE (c, a) DEFERRABLE, a int, b text, c int, "
                            "CONSTRAINT t_pk PRIMARY KEY (b), UNIQUE (a), FOREIGN KEY (a) REFERENCES x (y), "
                            "CHECK (a > 0))");
    const cvar& entry = f.engine->schema.at(cstr("t"));
    // The single-column keys are the column forms; the NOT NULL text key gets an index, the key (c, a) a
    // composite index whose value is a and whose group is c.
    EXPECT_TRUE(
        entry.at(cstr("indices")) ==
        cvar(cvar::vector_t{cvar(cstr("b")), cvar(cvar::vector_t{cvar(cstr("a")), cvar(cstr("c"))})}));
    EXPECT_TRUE(entry.at(cstr("uniqueKeys")) ==
                cvar(cvar::vector_t{cvar(cvar::vector_t{cvar(cstr("c")), cvar(cstr("a"))})}));
    const cvar& fields = entry.at(cstr("fields"));
    const struct {
        bool notNull;
        bool unique;
    } expected[] = {{false, true}, {true, true}, {false, false}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(fields[i].has("notNull"), expected[i].notNull) << i;
        EXPECT_EQ(fields[i].has("unique"), expected[i].unique) << i;
    }
    // A table without keys of several columns has no such entry.
    f.engine->executeScript("CREATE TABLE u (a int, PRIMARY KEY (a))");
    EXPECT_FALSE(f.engine->schema.at(cstr("u")).has("uniqueKeys"));
    // A key with a column whose equal values may differ in their stored form (a float's signed zero, any
    // value) has no index: it is checked by a scan. Otherwise the index's value is the key's last column
    // that is a text or NOT NULL (else its last column), its group the others in key order.
    f.engine->executeScript(
        "CREATE TABLE w (a int, x double precision, y jsonb, n int NOT NULL, s text, "
        "UNIQUE (a, x), UNIQUE (y, a), UNIQUE (a, n, s), UNIQUE (n, a), PRIMARY KEY (s, n))");
    const auto list = [](std::initializer_list<const char*> names) {
        cvar::vector_t out;
        for (const char* name : names)
            out.push_back(cvar(cstr(name)));
        return cvar(std::move(out));
    };
    EXPECT_TRUE(f.engine->schema.at(cstr("w")).at(cstr("indices")) ==
                cvar(cvar::vector_t{list({"s", "a", "n"}), list({"n", "a"}), list({"n", "s"})}));
    EXPECT_EQ(f.engine->schema.at(cstr("w")).at(cstr("uniqueKeys")).size(), 5u);
}

TEST(SQLUniqueKeysTest, KeysOfSeveralColumnsHoldForWholeStatements) {
    ProbingAndScanning e(
        "CREATE TABLE t (a int, b text, v double precision, PRIMARY KEY (a, b), UNIQUE (b, v));"
        "INSERT INTO t VALUES (1, 'x', 1), (1, 'y', 1), (2, 'x', NULL), (2, 'y', NULL)");
    const std::string ab = dupKey("'a', 'b'"), bv = dupKey("'b', 'v'");
    const struct {
        const char* statement;
        std::string answer;
    } cases[] = {
        {"INSERT INTO t VALUES (1, 'x', 5)", ab},
        {"INSERT INTO t VALUES (3, 'x', 5), (3, 'x', 6)", ab},
        // 1.0 equals the stored 1; nulls never collide.
        {"INSERT INTO t VALUES (3, 'x', 1.0)", bv},
        {"INSERT INTO t VALUES (3, 'x', NULL), (4, 'x', NULL) RETURNING a", "3;4"},
        {"INSERT INTO t (a, v) VALUES (5, 7)",
         "SQL error: null value in column 'b' violates not-null constraint"},
        {"UPDATE t SET b = 'y' WHERE a = 1 AND b = 'x'", ab},
        {"UPDATE t SET v = 1 WHERE a = 2 AND b = 'x'", bv},
        // Rows that change together are compared as they will be.
        {"UPDATE t SET b = CASE b WHEN 'x' THEN 'y' ELSE 'x' END WHERE a = 1 RETURNING a, b", "1|y;1|x"},
        {"DELETE FROM t WHERE a = 1 AND b = 'y' RETURNING a", "1"},
        {"INSERT INTO t VALUES (1, 'y', 2) RETURNING *", "1|y|2.0"},
        {"SELECT * FROM t ORDER BY a, b", "1|x|1.0;1|y|2.0;2|x|null;2|y|null;3|x|null;4|x|null"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(e.run(c.statement), c.answer) << c.statement;
    // The keys hold after a reopen.
    EngineFixture& f = e.probing;
    f.engine.reset();
    f.engine = std::make_unique<SQL>(&f.delegate, cstr(f.dbPath), false);
    EXPECT_EQ(errorOf([&] { f.engine->executeScript("INSERT INTO t VALUES (4, 'x', 9)"); }), ab);
}

TEST(SQLUniqueKeysTest, TableConstraintErrorsCreateNothing) {
    EngineFixture f;
    const struct {
        const char* statement;
        const char* error;
    } cases[] = {
        {"CREATE TABLE t (a int PRIMARY KEY, b int, PRIMARY KEY (b))",
         "SQL error: multiple primary keys for table: t"},
        {"CREATE TABLE t (a int, PRIMARY KEY (a), CONSTRAINT p PRIMARY KEY (a))",
         "SQL error: multiple primary keys for table: t"},
        {"CREATE TABLE t (a int, UNIQUE (a, zz))", "SQL error: unknown column named in key: zz"},
        {"CREATE TABLE t (a int, b int, PRIMARY KEY (a, b, a))", "SQL error: duplicate column in key: a"},
        {"CREATE TABLE t (a int, PRIMARY KEY a)", "SQL error: expected '('"},
        {"CREATE TABLE t (a int, UNIQUE ())", "SQL error: expected identifier"},
        {"CREATE TABLE t (a int, PRIMARY (a))", "SQL error: expected key"},
    };
    const cvar before = f.engine->schema;
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf([&] { f.engine->executeScript(c.statement); }), c.error) << c.statement;
        EXPECT_TRUE(f.engine->schema == before) << c.statement;
    }
}

// Keys of several columns checked through their composite index, or by a scan where the table has none or
// index access is off: the same refusals, whole statements compared as they will be.
TEST(SQLUniqueKeysTest, KeysOfSeveralColumnsAreCheckedThroughTheirIndexAsByAScan) {
    // Rows of keys no statement meets, so that the tables are large enough beside one statement's rows for
    // the index to be probed.
    std::string filler;
    for (int i = 0; i < 40; ++i)
        filler += "INSERT INTO p VALUES (" + std::to_string(100 + i) +
                  ", 0, 'f'); INSERT INTO u VALUES ('f', " + std::to_string(i) +
                  ", 0); INSERT INTO m VALUES (" + std::to_string(100 + i) + ", 0);";
    ProbingAndScanning e("CREATE TABLE p (a int, b bigint, v text, PRIMARY KEY (a, b));"
                         "CREATE TABLE u (a text, b int, c smallint, UNIQUE (a, b, c)) WITH (big = true);"
                         "CREATE TABLE f (a int, x double precision, UNIQUE (a, x));"
                         "CREATE TABLE m (a int, b int, UNIQUE (a, b));"
                         "INSERT INTO m VALUES (1, 1), (2, NULL), (NULL, 1);"
                         "INSERT INTO p VALUES (1, 1, 'x'), (1, 2, 'y'), (2, 1, 'z');"
                         "INSERT INTO u VALUES ('x', 1, 1), ('x', 1, NULL);"
                         "INSERT INTO f VALUES (1, 0.5);" +
                         filler);
    const std::string ab = dupKey("'a', 'b'"), abc = dupKey("'a', 'b', 'c'"), ax = dupKey("'a', 'x'");
    const struct {
        const char* statement;
        std::string answer;
    } cases[] = {
        {"INSERT INTO p VALUES (1, 2, 'q')", ab},
        // Values are compared as the columns store them.
        {"INSERT INTO p VALUES (1.0, 2.0, 'q')", ab},
        {"INSERT INTO p VALUES ('1', 2, 'q')", ab},
        {"INSERT INTO p VALUES (2, 2, 'q') RETURNING a, b", "2|2"},
        {"INSERT INTO p VALUES (3, 1, 'a'), (3, 1, 'b')", ab},
        {"INSERT INTO p VALUES (3, 1, 'a'), (3, 2, 'b'), (1, 1, 'c')", ab},
        {"INSERT INTO p VALUES (NULL, 1, 'a')",
         "SQL error: null value in column 'a' violates not-null constraint"},
        // A row moved onto another row's key; two rows that swap their keys; a row that keeps its own.
        {"UPDATE p SET b = 2 WHERE a = 2 AND b = 1", ab},
        {"UPDATE p SET b = 3 - b WHERE a = 1 RETURNING a, b, v", "1|2|x;1|1|y"},
        {"UPDATE p SET a = 2, b = 1 WHERE a = 2 AND b = 2 RETURNING v", ab},
        {"UPDATE p SET v = 'w' WHERE a = 1 AND b = 1 RETURNING v", "w"},
        {"UPDATE p SET a = 2 WHERE b = 1 RETURNING a, b", ab},
        {"UPDATE p SET a = a + 10 WHERE b = 1 RETURNING a, b", "12|1;11|1"},
        {"DELETE FROM p WHERE a = 11 AND b = 1 RETURNING v", "w"},
        {"INSERT INTO p VALUES (11, 1, 'again') RETURNING v", "again"},
        {"SELECT * FROM p WHERE a < 100 ORDER BY a, b", "1|2|x;2|2|q;11|1|again;12|1|z"},
        // Three columns, nullable: a null in any of them never collides; texts compare by their bytes.
        {"INSERT INTO u VALUES ('x', 1, 1)", abc},
        {"INSERT INTO u VALUES ('x', 1.0, 1)", abc},
        {"INSERT INTO u VALUES ('x', 1, NULL), (NULL, 1, 1), (NULL, 1, 1), ('x', NULL, 1) RETURNING a",
         "x;null;null;x"},
        {"INSERT INTO u VALUES ('X', 1, 1), ('x', 2, 1), ('x', 1, 2) RETURNING a", "X;x;x"},
        {"UPDATE u SET c = 1 WHERE a = 'x' AND c IS NULL", abc},
        {"UPDATE u SET c = 3 WHERE a = 'x' AND b = 1 AND c IS NULL", abc},
        {"UPDATE u SET c = 3 - c WHERE a = 'x' AND b = 1 AND c IS NOT NULL RETURNING c", "2;1"},
        {"SELECT count(*) FROM u WHERE a = 'x' AND b = 1", "4"},
        // Integers that may hold nulls: a row whose index value is null is in no index entry until it has
        // one.
        {"INSERT INTO m VALUES (1, 1)", ab},
        {"INSERT INTO m VALUES (3, NULL), (NULL, 1), (NULL, NULL) RETURNING a", "3;null;null"},
        {"UPDATE m SET b = 1 WHERE a = 2 RETURNING a, b", "2|1"},
        {"INSERT INTO m VALUES (2, 1)", ab},
        {"UPDATE m SET b = NULL WHERE a = 2 AND b = 1 RETURNING a", "2"},
        {"INSERT INTO m VALUES (2, 1) RETURNING a", "2"},
        {"SELECT count(*) FROM m WHERE a = 2 AND b = 1", "1"},
        {"SELECT count(*) FROM m WHERE a = 2", "2"},
        {"SELECT a FROM m WHERE b = 1 ORDER BY a", "1;2;null;null"},
        // A float column in the key: checked by a scan, integers and floats equal by value.
        {"INSERT INTO f VALUES (1, 0.5)", ax},
        {"INSERT INTO f VALUES (1, 1), (1, 2) RETURNING x", "1.0;2.0"},
        {"INSERT INTO f VALUES (1, 1.0)", ax},
        {"UPDATE f SET x = x + 1 WHERE a = 1 AND x > 0.5 RETURNING x", "2.0;3.0"},
        {"UPDATE f SET x = 2 WHERE a = 1 AND x = 0.5", ax},
    };
    for (const auto& c : cases) {
        const uint64_t lookups = e.probing.engine->indexLookups;
        EXPECT_EQ(e.run(c.statement), c.answer) << c.statement;
        // Every accepted INSERT into p and u looks its keys up, unless each of its rows holds a null (no
        // key).
        const std::string statement = c.statement;
        if (statement.rfind("INSERT INTO f", 0) != 0 && statement.rfind("INSERT", 0) == 0 &&
            c.answer.rfind("SQL error", 0) != 0 && statement.find("NULL") == std::string::npos) {
            EXPECT_GT(e.probing.engine->indexLookups, lookups) << c.statement;
        }
    }
    // A stored row's key is found by one probe of the index.
    const uint64_t before = e.probing.engine->indexLookups;
    EXPECT_EQ(e.run("INSERT INTO p VALUES (2, 2, 'r')"), ab);
    EXPECT_EQ(e.probing.engine->indexLookups - before, 1u);
    EXPECT_EQ(e.run("UPDATE u SET a = 'X' WHERE a = 'x' AND b = 1 AND c = 1"), abc);
    EXPECT_EQ(e.scanning.engine->indexLookups, 0u);
}

// The composite index of PRIMARY KEY (a, b) serves equalities (and IN lists) on both columns, and on a alone
// the rows of its group; b alone is read by a scan. A key of three columns serves its first two as well.
TEST(SQLUniqueKeysTest, StatementsFixingAKeyOfSeveralColumnsReadItsIndex) {
    const auto fill = [](EngineFixture& f) {
        std::string rows = "INSERT INTO p VALUES ";
        std::string pairs = " VALUES ";
        std::string triples = "INSERT INTO q VALUES ";
        for (int i = 0; i < 300; ++i) {
            const std::string pair = std::to_string(i / 10) + ", " + std::to_string(i % 10);
            rows += (i ? ", (" : "(") + pair + ", " + std::to_string(i) + ")";
            pairs += (i ? ", (" : "(") + pair + ")";
            triples += (i ? ", ('" : "('") + std::to_string(i / 30) + "', " + std::to_string(i / 10 % 3) +
                       ", " + std::to_string(i % 10) + ")";
        }
        f.engine->executeScript(cstr("CREATE TABLE p (a int, b int, v int, PRIMARY KEY (a, b));"
                                     "CREATE TABLE q (a text NOT NULL, b int NOT NULL, c int NOT NULL, "
                                     "UNIQUE (a, b, c));"
                                     "CREATE TABLE r (a int NOT NULL, b int, UNIQUE (a, b));"
                                     "CREATE TABLE n (a int, b int, UNIQUE (a, b));" +
                                     rows + ";" + triples + "; INSERT INTO r" + pairs + "; INSERT INTO n" +
                                     pairs));
    };
    EngineFixture indexed, scanned;
    fill(indexed);
    fill(scanned);
    scanned.engine->indexAccess = false;
    const std::string key = "p: index probe on key (a, b)", byA = key + " by a";
    const struct {
        const char* statement;
        std::string paths;
    } cases[] = {
        {"SELECT v FROM p WHERE a = 7 AND b = 3", key},
        {"SELECT v FROM p WHERE b = 3 AND a = 7 AND v > 0", key},
        {"SELECT v FROM p WHERE a IN (7, 9, 70) AND b IN (3, 4) ORDER BY v", key},
        {"SELECT v FROM p WHERE a = 7.0 AND b = '3'", key},
        {"SELECT v FROM p WHERE a = 7.5 AND b = 3", key},
        {"SELECT v FROM p WHERE a = 7 AND b = NULL", key},
        {"SELECT v FROM p WHERE a = 7 AND b IN (3, 5000000000, -5000000000)", key},
        {"SELECT v FROM p WHERE a = 7 ORDER BY v", byA},
        {"SELECT v FROM p WHERE a = 7 AND b > 6 ORDER BY v", byA},
        {"SELECT count(*) FROM p WHERE b = 3", "p: scan"},
        {"SELECT count(*) FROM p WHERE a > 7 AND b = 3", "p: scan"},
        {"SELECT x.v, y.v FROM p AS x JOIN p AS y ON y.a = x.b AND y.b = x.a WHERE x.a = 2 ORDER BY 1",
         "x: index probe on key (a, b) by a; y: index probe on key (a, b)"},
        {"UPDATE p SET v = v + 1000 WHERE a = 7 AND b = 3 RETURNING v", key},
        {"UPDATE p SET v = v + 1000 WHERE a = 8 RETURNING v", byA},
        {"DELETE FROM p WHERE a IN (9, 10) AND b = 1 RETURNING v", key},
        {"SELECT v FROM p WHERE a IN (9, 10) AND b = 1", key},
        {"SELECT count(*) FROM q WHERE a = '3' AND b = 1 AND c = 4", "q: index probe on key (a, b, c)"},
        {"SELECT c FROM q WHERE a = '3' AND b = 1 ORDER BY c", "q: index probe on key (a, b, c) by a, b"},
        {"SELECT count(*) FROM q WHERE a = '3'", "q: scan"},
        {"SELECT count(*) FROM q WHERE a = 3 AND b = 1 AND c = 4", "q: index probe on key (a, b, c)"},
        // b may hold a null and a is its index's value: fixing b selects a group.
        {"SELECT a FROM r WHERE b = 4 ORDER BY a", "r: index probe on key (b, a) by b"},
        {"SELECT a FROM r WHERE b = 4 AND a = 5", "r: index probe on key (b, a)"},
        {"SELECT count(*) FROM r WHERE a = 4", "r: scan"},
        // Both may hold a null: the index holds the rows whose b is no null, so a alone is read by a scan.
        {"SELECT a FROM n WHERE b = 4 AND a = 5", "n: index probe on key (a, b)"},
        {"SELECT count(*) FROM n WHERE a = 5", "n: scan"},
    };
    for (const auto& c : cases) {
        std::string rows;
        EXPECT_EQ(indexed.accessPaths(c.statement, rows), c.paths) << c.statement;
        EXPECT_EQ(rows, scanned.rowsOrFailure(c.statement)) << c.statement;
        EXPECT_EQ(rows.rfind("failed", 0), std::string::npos) << c.statement << ": " << rows;
    }
    // A probe of the whole key reads its one row.
    const uint64_t read = indexed.engine->indexRowsRead, scannedRows = indexed.engine->rowsScanned;
    EXPECT_EQ(indexed.rowsOf("SELECT v FROM p WHERE a = 20 AND b = 5"), "205");
    EXPECT_EQ(indexed.engine->indexRowsRead - read, 1u);
    EXPECT_EQ(indexed.engine->rowsScanned, scannedRows);
}

// A table whose key of several columns has no index in its schema, as earlier builds created them: it is
// checked and read by scans, before and after a reopen.
TEST(SQLUniqueKeysTest, AKeyWithoutItsIndexIsCheckedByAScan) {
    EngineFixture f;
    cvar entry;
    cvar::vector_t fields;
    for (const char* name : {"a", "b", "v"}) {
        cvar field;
        field["#"] = cstr(name);
        field["type"] = cstr(std::string(name) == "v" ? "str" : "i4");
        if (std::string(name) != "v") field["notNull"] = true;
        fields.push_back(field);
    }
    entry["fields"] = cvar(fields);
    entry["indices"] = cvar(cvar::vector_t());
    entry["uniqueKeys"] = cvar(cvar::vector_t{cvar(cvar::vector_t{cvar(cstr("a")), cvar(cstr("b"))})});
    entry["big"] = false;
    cvar schema = f.engine->schema;
    schema[cstr("t")] = entry;
    f.engine->changeSchema(schema, cstr("t"), false, true);
    f.engine->executeScript("INSERT INTO t VALUES (1, 1, 'x'), (1, 2, 'y'), (2, 1, 'z')");
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(errorOf([&] { f.engine->executeScript("INSERT INTO t VALUES (1, 2, 'q')"); }),
                  dupKey("'a', 'b'"))
            << round;
        EXPECT_EQ(errorOf([&] { f.engine->executeScript("UPDATE t SET b = 1 WHERE a = 1 AND b = 2"); }),
                  dupKey("'a', 'b'"))
            << round;
        std::string rows;
        EXPECT_EQ(f.accessPaths("SELECT v FROM t WHERE a = 1 AND b = 2", rows), "t: scan") << round;
        EXPECT_EQ(rows, "y") << round;
        EXPECT_EQ(f.rowsOf("SELECT count(*) FROM t"), "3") << round;
        f.engine.reset();
        f.engine = std::make_unique<SQL>(&f.delegate, cstr(f.dbPath), false);
    }
    EXPECT_EQ(f.engine->schema.at(cstr("t")).at(cstr("indices")).size(), 0u);
}

// The key's index is saved with its table: after a reopen every saved row is found by its key and its key
// is refused again. A process killed after a save and further commits leaves a table whose index agrees
// with its rows.
TEST(SQLUniqueKeysTest, AKeysIndexHoldsItsRowsAfterASaveAndAKill) {
    TempDir dir;
    const std::string path = dir.file("db");
    {
        SQL engine(nullptr, cstr(path), true);
        std::string rows = "INSERT INTO k VALUES ";
        for (int i = 0; i < 200; ++i)
            rows += (i ? ", (" : "(") + std::to_string(i % 20) + ", 'n" + std::to_string(i / 20) + "', " +
                    std::to_string(i) + ")";
        engine.executeScript(cstr("CREATE TABLE k (a int, b text, v int, PRIMARY KEY (a, b)); " + rows));
    }
    const ChildReport child = runInChildWithReport(60, [&] {
        SQL engine(nullptr, cstr(path), false);
        for (int i = 0; i < 20; ++i)
            engine.executeScript(cstr("INSERT INTO k VALUES (" + std::to_string(100 + i) + ", 'late', " +
                                      std::to_string(1000 + i) + ")"));
        engine.executeScript("UPDATE k SET v = v + 1 WHERE a = 3 AND b = 'n4'");
        ::kill(::getpid(), SIGKILL);
        return std::string();
    });
    ASSERT_EQ(child.ending(), "signal 9");
    EngineFixture f;
    f.engine.reset();
    f.engine = std::make_unique<SQL>(&f.delegate, cstr(path), false);
    const std::string all = f.rowsOf("SELECT a, b, v FROM k ORDER BY a, b");
    f.engine->delegate = &f.delegate;
    uint64_t count = 0;
    for (const CVector<cvar>& row : std::vector<CVector<cvar>>(f.delegate.rows)) {
        ++count;
        const std::string a = row[0].toString(), b = static_cast<const cstr&>(row[1].deref());
        std::string got;
        EXPECT_EQ(f.accessPaths("SELECT v FROM k WHERE a = " + a + " AND b = '" + b + "'", got),
                  "k: index probe on key (a, b)");
        EXPECT_EQ(got, row[2].toString()) << a << " " << b;
        EXPECT_EQ(errorOf([&] {
                      f.engine->executeScript(cstr("INSERT INTO k VALUES (" + a + ", '" + b + "', 0)"));
                  }),
                  dupKey("'a', 'b'"));
    }
    // The saved rows are all there; the later ones are there or not, each with its index entry.
    EXPECT_GE(count, 200u);
    EXPECT_LE(count, 220u);
    EXPECT_EQ(f.rowsOf("SELECT count(*) FROM k WHERE b LIKE 'n%'"), "200");
    EXPECT_NE(all.find("4|n0|4"), std::string::npos);
}
} // namespace
} // namespace vx::test
