// INSERT, UPDATE and DELETE are read whole into their tree before anything is bound: a syntax error
// anywhere in one comes before any name or conversion error, whichever way it is planned.
#include <gtest/gtest.h>

#include "SQLSupport.h"

namespace vx::test {
namespace {

// Checks which error wins when INSERT, UPDATE or DELETE text is malformed, and that the failures
// leave the table alone. Each test builds its own engine and runs this script first, so no test
// sees another's rows. The table has three columns, so a tuple without a column list needs three
// values, and ids 1 to 3 are taken, which is why the inserts below start at 4 or higher.
const char* const kChangedTable = "CREATE TABLE t (id int PRIMARY KEY, k int, v int); "
                                  "INSERT INTO t VALUES (1, 1, 10), (2, 1, 20), (3, 2, 50)";

TEST(SQLChangeTreeTest, ASyntaxErrorAfterABindingErrorIsReported) {
    EngineFixture f;
    f.engine->executeScript(kChangedTable);
    // Each statement fails to bind when its syntax error is mended; read and bound in one pass, it
    // failed that way before reaching the syntax error.
    const SyntaxFirstCase cases[] = {
        {"INSERT INTO nowhere VALUES (1, 2) extra", "expected end of statement",
         "INSERT INTO nowhere VALUES (1, 2)", "unknown table: nowhere"},
        {"INSERT INTO t (id, nothing) VALUES (4, 5) RETURNING id extra extra", "expected end of statement",
         "INSERT INTO t (id, nothing) VALUES (4, 5) RETURNING id", "unknown column 'nothing' on table 't'"},
        {"INSERT INTO t VALUES ('x', 1, 2), (5, 6", "expected ','", "INSERT INTO t VALUES ('x', 1, 2)",
         "cannot convert string to integer: x"},
        {"INSERT INTO t VALUES (4, 1, 2) RETURNING nothing, (", "expected identifier",
         "INSERT INTO t VALUES (4, 1, 2) RETURNING nothing", "unknown column: nothing"},
        {"INSERT INTO nowhere DEFAULT", "expected values", "INSERT INTO nowhere DEFAULT VALUES",
         "unknown table: nowhere"},
        {"UPDATE t SET nothing = 1 WHERE", "expected identifier", "UPDATE t SET nothing = 1",
         "unknown column 'nothing' on table 't'"},
        {"UPDATE t SET v = nothing + 1 WHERE id = 1 RETURNING id,", "expected identifier",
         "UPDATE t SET v = nothing + 1 WHERE id = 1 RETURNING id", "unknown column: nothing"},
        {"UPDATE t SET v = 1 RETURNING count(*) extra extra", "expected end of statement",
         "UPDATE t SET v = 1 RETURNING count(*)", "RETURNING does not support aggregate projections"},
        {"DELETE FROM nowhere WHERE id = 1 extra", "expected end of statement",
         "DELETE FROM nowhere WHERE id = 1", "unknown table: nowhere"},
        {"DELETE FROM t WHERE nothing = 1 RETURNING id FROM", "expected end of statement",
         "DELETE FROM t WHERE nothing = 1 RETURNING id", "unknown column: nothing"},
        {"WITH a AS (SELECT 1 AS x) INSERT INTO nowhere VALUES (1) extra", "expected end of statement",
         "WITH a AS (SELECT 1 AS x) INSERT INTO nowhere VALUES (1)", "unknown table: nowhere"},
        {"WITH a AS (SELECT nothing FROM t) DELETE FROM t WHERE id IN (SELECT x FROM a) extra",
         "expected end of statement",
         "WITH a AS (SELECT nothing FROM t) DELETE FROM t WHERE id IN (SELECT x FROM a)",
         "unknown column: nothing"},
    };
    // A case holds the broken statement, its syntax error, the mended statement and the binding
    // error that one gives. All cases run on the same engine, so a single write by any of them
    // would show in the row check that follows.
    expectSyntaxErrorsFirst(f, cases);
    // Nothing was written or lost on the way.
    EXPECT_EQ(f.rowsOf("SELECT id, k, v FROM t ORDER BY id"), "1|1|10;2|1|20;3|2|50");
}

// The expected token depends on how many values have been read. With three columns, (4, 1) stops
// after the second value and still needs a comma, while (4, 1, 2, 3) needs the closing parenthesis
// after the third. With the list (id, v), the second tuple (5) needs a comma. The closing insert
// reuses ids 4 and 5, so it would clash on the primary key if a failed statement had kept its
// valid first tuple.
TEST(SQLChangeTreeTest, AMalformedTupleReportsWhatItsPlaceExpects) {
    EngineFixture f;
    f.engine->executeScript(kChangedTable);
    // A tuple is as wide as the column list, or as the table without one.
    const struct {
        const char* statement;
        const char* error;
    } cases[] = {
        {"INSERT INTO t VALUES (4 1, 2)", "expected ','"},
        {"INSERT INTO t VALUES (4, 1)", "expected ','"},
        {"INSERT INTO t VALUES (4, 1, 2, 3)", "expected ')'"},
        {"INSERT INTO t VALUES (4, 1, 2 3)", "expected ')'"},
        {"INSERT INTO t (id) VALUES (4 1)", "expected ')'"},
        {"INSERT INTO t (id, v) VALUES (4, 1), (5)", "expected ','"},
        {"INSERT INTO t (id, v) VALUES (4, nothing)", "expected literal value"},
        {"INSERT INTO t (id, v) VALUES (4, 1), (5, 2, 3)", "expected ')'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f.rowsOrFailure(c.statement), "failed: SQL error: " + std::string(c.error)) << c.statement;
    // Well-formed tuples with DEFAULT go in as given.
    EXPECT_EQ(f.rowsOrFailure("INSERT INTO t VALUES (4, DEFAULT, 40), (5, 5, DEFAULT) RETURNING id, k, v"),
              "4|null|40;5|5|null");
}

// Placeholder checks also come before names are looked up: VALUES (?, 1) is refused for the 1
// although the column nothing does not exist either, and only with (?, ?) does the unknown column
// surface.
TEST(SQLChangeTreeTest, ABatchInsertReportsItsSyntaxErrorFirst) {
    EngineFixture f;
    f.engine->executeScript(kChangedTable);
    const struct {
        const char* statement;
        const char* error;
    } cases[] = {
        {"INSERT INTO nowhere (id) VALUES (?) extra", "expected end of statement"},
        {"INSERT INTO t (id, nothing) VALUES (?, 1)", "batch insert VALUES must use placeholders"},
        {"INSERT INTO t (id, nothing) VALUES (?, $x)", "expected numbered batch insert placeholder"},
        {"INSERT INTO nowhere (id) VALUES (?)", "unknown table: nowhere"},
        {"INSERT INTO t (id, nothing) VALUES (?, ?)", "unknown column 'nothing' on table 't'"},
        {"INSERT INTO t DEFAULT VALUES", "batch insert does not support DEFAULT VALUES"},
        {"INSERT INTO t VALUES (?, ?)", "expected ','"},
        {"INSERT INTO t (id) VALUES (?, ?)", "expected ')'"},
    };
    for (const auto& c : cases) {
        // Left empty, so every error has to come from the statement text and its names, not from a
        // row's values.
        CVector<cvar> rows;
        // Stays in place if nothing is thrown; it matches no expected text, so a statement that is
        // wrongly accepted fails the comparison.
        std::string outcome = "inserted";
        try {
            f.engine->insertRows(cstr(c.statement), rows);
        } catch (const std::exception& error) {
            // Caught here directly, so the text lacks the "failed: " prefix that rowsOrFailure
            // gives in the test above.
            outcome = error.what();
        }
        EXPECT_EQ(outcome, "SQL error: " + std::string(c.error)) << c.statement;
    }
    EXPECT_EQ(f.rowsOf("SELECT id, k, v FROM t ORDER BY id"), "1|1|10;2|1|20;3|2|50");
}

} // namespace
} // namespace vx::test
