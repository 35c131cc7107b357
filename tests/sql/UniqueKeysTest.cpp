// UNIQUE and PRIMARY KEY checks of INSERT and UPDATE: through the column's index and by a scan with the
// same answers, and the PRIMARY KEY / UNIQUE table constraints with their keys of several columns.
#include <gtest/gtest.h>

#include "SQLSupport.h"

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
    // The single-column keys are the column forms; the NOT NULL text key gets an index.
    EXPECT_TRUE(entry.at(cstr("indices")) == cvar(cvar::vector_t{cvar(cstr("b"))}));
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

} // namespace
} // namespace vx::test
