// Queries through cursors and the values of result fields.
#include <cmath>
#include <cstring>
#include <limits>

#include "PgSupport.h"

namespace vx::test {
namespace {

class CDBQueryTest : public PgTest {
protected:
    // A table of n rows with ids 1 to n.
    void numbers(int n) {
        // The cast is needed because generate_series over small literals yields int4. With n = 0
        // the series is empty and the table has no rows.
        sql("CREATE TABLE " + schema + ".n AS SELECT g::bigint AS id FROM generate_series(1, " +
            std::to_string(n) + ") g");
    }
};

TEST_F(CDBQueryTest, DeliversEveryRowAcrossBatches) {
    // Rows are fetched in batches of 256. 600 ends in a partial batch (256 + 256 + 88), 512 fills
    // two batches exactly, so that a full batch is also the last one with rows, and 0 never calls
    // the callback.
    for (const int n : {600, 512, 0}) {
        SCOPED_TRACE(n);
        sql("DROP TABLE IF EXISTS " + schema + ".n");
        numbers(n);
        // Counts up with the rows, so a missing, repeated or misplaced row shows at once. It ends
        // at n + 1, which for the empty table is its starting value.
        int64_t expected = 1;
        const bool complete =
            db->query("SELECT id FROM " + schema + ".n ORDER BY id", {}, [&](const CVector<cvar>& row) {
                EXPECT_EQ(int64_t(row[0]), expected);
                ++expected;
                return true;
            });
        EXPECT_TRUE(complete);
        EXPECT_EQ(expected, n + 1);
        EXPECT_FALSE(db->inTransaction());
    }
}

TEST_F(CDBQueryTest, RowsKeptByTheCallbackKeepTheirValues) {
    // More than one batch of 256, so the rows kept from the first batch have to outlive the fetch
    // of the second.
    numbers(300);
    std::vector<CVector<cvar>> kept;
    EXPECT_TRUE(db->query("SELECT id, 'n' || id FROM " + schema + ".n ORDER BY id", {},
                          [&](const CVector<cvar>& row) {
                              kept.push_back(row);
                              return true;
                          }));
    ASSERT_EQ(kept.size(), 300u);
    for (size_t i = 0; i < kept.size(); ++i) {
        ASSERT_EQ(kept[i].size(), 2u);
        EXPECT_EQ(kept[i][0], cvar(int64_t(i + 1)));
        EXPECT_EQ(kept[i][1], cvar(cstr("n" + std::to_string(i + 1))));
    }
}

TEST_F(CDBQueryTest, CallbackStopsTheFetching) {
    numbers(600);
    int calls = 0;
    // The tenth call makes 10 < 10 false and stops the query. query() returns false for a stop by
    // the callback and true when the rows ran out.
    EXPECT_FALSE(db->query("SELECT id FROM " + schema + ".n ORDER BY id", {},
                           [&](const CVector<cvar>&) { return ++calls < 10; }));
    EXPECT_EQ(calls, 10);
    EXPECT_FALSE(db->inTransaction());
    // Only the cursor of this count itself is open.
    EXPECT_EQ(db->get("SELECT count(*) FROM pg_cursors WHERE name LIKE 'cdb_cursor_%'", {})[0], cvar(1));
}

TEST_F(CDBQueryTest, GetReturnsTheFirstRowOrNone) {
    numbers(1000);
    // No row gives none, which differs from a row whose field is NULL.
    EXPECT_TRUE(db->get("SELECT id FROM " + schema + ".n WHERE id < 0", {}).isNone());
    // 994 rows match, and only the first in the requested order comes back, as a vector of its
    // fields: 7 and 14.
    EXPECT_EQ(db->get("SELECT id, id * 2 FROM " + schema + ".n WHERE id >= $1 ORDER BY id", {cvar(7)}),
              (cvar{cvar(7), cvar(14)}));
    const cvar map = db->getMap("SELECT 1 AS a, 'x' AS b", {});
    EXPECT_EQ(map, (cvar(cvar::map_t{{"a", cvar(1)}, {"b", cvar("x")}})));
}

TEST_F(CDBQueryTest, DuplicateNamesOnlyInVectorMode) {
    // A map could keep only one of two fields with the same name, so both map calls refuse. A
    // vector addresses its fields by position and keeps both.
    EXPECT_EQ(errorOf([&] { db->getMap("SELECT 1 AS a, 2 AS a", {}); }),
              "CDB: duplicate result name; use SQL aliases: a");
    EXPECT_EQ(errorOf([&] {
                  db->queryMap("SELECT 1 AS a, 2 AS a", {}, [](const CHashMap<cstr, cvar>&) { return true; });
              }),
              "CDB: duplicate result name; use SQL aliases: a");
    EXPECT_EQ(db->get("SELECT 1 AS a, 2 AS a", {}), (cvar{cvar(1), cvar(2)}));
}

TEST_F(CDBQueryTest, FieldsBecomeValuesByType) {
    const cvar row = db->get(
        "SELECT 1::int4, 2::int2, count(*), true, 1.5::float4, 2.25::float8, 1.50::numeric, 'x'::text, "
        "''::bytea, '\\x00ff'::bytea, NULL::bigint, 'a'::varchar(3)",
        {});
    ASSERT_EQ(row.size(), 12u);
    EXPECT_EQ(row[0], cvar(1));
    EXPECT_EQ(row[1], cvar(2));
    EXPECT_EQ(row[2], cvar(1));
    EXPECT_EQ(row[3], cvar(true));
    EXPECT_EQ(row[4], cvar(1.5));
    EXPECT_EQ(row[5], cvar(2.25));
    // A numeric arrives as text, which keeps its digits and scale; as a floating-point number 1.50
    // would lose the trailing zero.
    EXPECT_EQ(row[6], cvar("1.50"));
    EXPECT_EQ(row[7], cvar("x"));
    // An empty bytea is a buffer of size 0 and must not turn into NULL, which is checked
    // separately in row[10].
    ASSERT_TRUE(row[8].isBuffer());
    EXPECT_EQ(row[8].asBuffer().size(), 0u);
    ASSERT_TRUE(row[9].isBuffer());
    // The lengths are given because the first byte is zero and would end a C string at once.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(row[9].asBuffer().data()), 2),
              std::string("\x00\xff", 2));
    EXPECT_TRUE(row[10].isNull());
    EXPECT_EQ(row[11], cvar("a"));
}

TEST_F(CDBQueryTest, NumbersAtTheirEdgesComeBackExactly) {
    // In SQL a cast binds tighter than the minus sign, so the smallest int8 is computed by a
    // subtraction and -32768 stands in parentheses; otherwise the positive number would be cast
    // first and be out of range. '-0' is quoted because the integer -0 has no sign to keep.
    const cvar row =
        db->get("SELECT (-9223372036854775807 - 1)::int8, 9223372036854775807::int8, 'Infinity'::float8, "
                "'-Infinity'::float8, 'NaN'::float8, 1.7976931348623157e308::float8, 5e-324::float8, "
                "'-0'::float8, 0.1::float8, 3.4028235e38::float4, 4294967295::oid, (-32768)::int2",
                {});
    ASSERT_EQ(row.size(), 12u);
    EXPECT_EQ(row[0], cvar(std::numeric_limits<int64_t>::min()));
    EXPECT_EQ(row[1], cvar(std::numeric_limits<int64_t>::max()));
    EXPECT_EQ(double(row[2]), std::numeric_limits<double>::infinity());
    EXPECT_EQ(double(row[3]), -std::numeric_limits<double>::infinity());
    // NaN compares unequal even to itself, so EXPECT_EQ could never pass here.
    EXPECT_TRUE(std::isnan(double(row[4])));
    EXPECT_EQ(double(row[5]), std::numeric_limits<double>::max());
    EXPECT_EQ(double(row[6]), std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(double(row[7]), 0.0);
    // -0.0 equals 0.0, so the comparison above cannot see a lost sign.
    EXPECT_TRUE(std::signbit(double(row[7])));
    EXPECT_EQ(double(row[8]), 0.1);
    EXPECT_EQ(double(row[9]), 3.4028235e38); // the server writes a float4 in its shortest form
    EXPECT_EQ(row[10], cvar(int64_t(4294967295)));
    EXPECT_EQ(row[11], cvar(-32768));
}

TEST_F(CDBQueryTest, ParametersOfEveryKind) {
    CBuffer bytes(2);
    std::memcpy(bytes.data(), "\x01\x02", 2);
    const cvar vector{cvar(1), cvar("two")};
    // The vector is bound as its serialised bytes and comes back as a buffer, and the empty cvar
    // is bound as NULL. The casts give each parameter its type on the server.
    const cvar row =
        db->get("SELECT $1::bigint, $2::float8, $3::boolean, $4::text, $5::bytea, $6::bytea, $7::text",
                {cvar(-5), cvar(0.1), cvar(false), cvar("s"), cvar(std::move(bytes)), vector, cvar()});
    EXPECT_EQ(row[0], cvar(-5));
    EXPECT_EQ(row[1], cvar(0.1));
    EXPECT_EQ(row[2], cvar(false));
    EXPECT_EQ(row[3], cvar("s"));
    EXPECT_EQ(row[4].asBuffer().size(), 2u);
    ASSERT_TRUE(row[5].isBuffer()) << "an expression does not trace to a serialised column";
    EXPECT_TRUE(row[6].isNull());
}

TEST_F(CDBQueryTest, SerialisedColumnsComeBackAsTheirValues) {
    db->createTable(
        cvar(cvar::map_t{{"schema", cvar(cstr(schema))},
                         {"name", cvar("s")},
                         {"columns", cvar{cvar(cvar::map_t{{"name", cvar("v")}, {"type", cvar("vector")}}),
                                          cvar(cvar::map_t{{"name", cvar("m")}, {"type", cvar("map")}})}}}));
    const cvar vector{cvar(1), cvar("x")};
    db->insert(table("s"), cvar(cvar::map_t{{"v", vector}, {"m", cvar()}}));
    // v is a plain table column declared as a vector, so its bytes are turned back into the value.
    // The NULL in m stays null and is not deserialised.
    EXPECT_EQ(db->get("SELECT v, m FROM " + schema + ".s", {}), (cvar{vector, cvar()}));
    // The concatenation adds no bytes, but it makes the field an expression that belongs to no
    // column, so the raw bytes come back.
    EXPECT_TRUE(db->get("SELECT v || ''::bytea FROM " + schema + ".s", {})[0].isBuffer());
    // Bytes of a vector in a column declared as a map.
    sql("UPDATE " + schema + ".s SET m = v");
    // The message names the field by its alias mm, not by the column m.
    EXPECT_EQ(errorOf([&] { db->get("SELECT m AS mm FROM " + schema + ".s", {}); }),
              "CDB: serialized type does not match column: mm");
}

TEST_F(CDBQueryTest, RowCallbackRefusesWorkOnTheSameConnection) {
    numbers(3);
    // The refusal is thrown inside the callback and travels out through query(), which ends its
    // own transaction on the way. The table still has its 3 rows.
    const std::string error = errorOf([&] {
        db->query("SELECT id FROM " + schema + ".n", {}, [&](const CVector<cvar>&) {
            db->execute("DELETE FROM " + schema + ".n", {});
            return true;
        });
    });
    EXPECT_EQ(error, "CDB: use a separate CDB inside a row callback");
    EXPECT_EQ(count("n"), 3);
    EXPECT_FALSE(db->inTransaction());
}

TEST_F(CDBQueryTest, CallbackErrorLeavesAnExplicitTransactionUsable) {
    numbers(3);
    db->begin();
    // The exception comes from the callback and not from the server, so the explicit transaction
    // is still good: the delete below works and its commit leaves 2 of the 3 rows.
    EXPECT_EQ(errorOf([&] {
                  db->query("SELECT id FROM " + schema + ".n", {},
                            [](const CVector<cvar>&) -> bool { throw CError("callback failed"); });
              }),
              "callback failed");
    EXPECT_TRUE(db->inTransaction());
    EXPECT_EQ(db->execute("DELETE FROM " + schema + ".n WHERE id = 1", {}), 1);
    db->commit();
    EXPECT_EQ(count("n"), 2);
}

// The server runs only rows that the callback asked for by going on: a stop asks for no further batch,
// so a later row's error never happens and a sequence moves once per row fetched.
TEST_F(CDBQueryTest, AStoppedQueryRunsNoRowItDidNotAskFor) {
    sql("CREATE SEQUENCE " + schema + ".s");
    const std::string next = "nextval('" + schema + ".s')";
    db->begin();
    struct Case {
        std::string sql;
        int stopAt;
        int64_t fetched;
    };
    // The sequence runs on from case to case, so fetched is a running total. A stop at row 10
    // costs one batch: 256. A stop at row 256, the last of its batch, fetches no further one: 256
    // + 256 = 512. Row 257 needs a second batch: 512 + 512 = 1024. In the first case the division
    // by zero at g = 300 lies in the second batch and never runs.
    const Case cases[] = {
        {"SELECT " + next + ", 1 / (g - 300) FROM generate_series(1, 600) g", 10, 256},
        {"SELECT " + next + " FROM generate_series(1, 600) g", 256, 512},
        {"SELECT " + next + " FROM generate_series(1, 600) g", 257, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql + " to row " + std::to_string(c.stopAt));
        int calls = 0;
        EXPECT_FALSE(db->query(cstr(c.sql), {}, [&](const CVector<cvar>&) { return ++calls < c.stopAt; }));
        EXPECT_EQ(calls, c.stopAt);
        EXPECT_EQ(int64_t(db->get(cstr("SELECT currval('" + schema + ".s')"), {})[0]), c.fetched);
    }
    db->commit();
}

TEST_F(CDBQueryTest, LeavingInTheFirstOrSecondBatchKeepsTheTransactionInStep) {
    numbers(1000);
    const std::string text = "SELECT id FROM " + schema + ".n ORDER BY id";
    db->begin();
    // Stopped and thrown in the first and in the second batch.
    for (const int at : {10, 300}) {
        SCOPED_TRACE(at);
        int calls = 0;
        EXPECT_FALSE(db->query(text, {}, [&](const CVector<cvar>&) { return ++calls < at; }));
        EXPECT_EQ(calls, at);
        calls = 0;
        EXPECT_EQ(errorOf([&] {
                      db->query(text, {}, [&](const CVector<cvar>&) -> bool {
                          if (++calls == at) throw CError("callback failed");
                          return true;
                      });
                  }),
                  "callback failed");
        // This count runs through a cursor of its own, so 1 means that the stopped and the failed
        // query have both closed theirs.
        EXPECT_EQ(int64_t(db->get("SELECT count(*) FROM pg_cursors", {})[0]), 1);
        // Shows that the transaction still takes work. Each pass deletes one row, which leaves 998
        // of the 1000.
        EXPECT_EQ(db->execute("DELETE FROM " + schema + ".n WHERE id = " + std::to_string(at), {}), 1);
    }
    db->commit();
    EXPECT_EQ(count("n"), 998);
    // A server error in a later batch reaches the caller after the rows before it, and aborts the
    // explicit transaction.
    int calls = 0;
    db->begin();
    // Row 300 fails while the second batch, rows 257 to 512, is being fetched. That batch is lost
    // as a whole, so the callback has seen exactly the 256 rows of the first one and never gets
    // rows 257 to 299.
    EXPECT_EQ(errorOf<CExternalError>([&] {
                  db->query("SELECT 1 / (g - 300) FROM generate_series(1, 600) g", {},
                            [&](const CVector<cvar>&) { return ++calls > 0; });
              }).rfind("CDB SQLSTATE 22012: ", 0),
              0u);
    EXPECT_EQ(calls, 256);
    EXPECT_EQ(errorOf([&] { db->get("SELECT 1", {}); }), "CDB: transaction is aborted; call rollback()");
    db->rollback();
}

TEST_F(CDBQueryTest, SyntaxErrorAbortsOnlyAnExplicitTransaction) {
    // 42601 is the server's code for a syntax error. The call owns its transaction here and ends
    // it, so the connection is idle afterwards; in the explicit transaction below the same error
    // stays until rollback().
    EXPECT_EQ(
        errorOf<CExternalError>([&] { db->get("SELECT FROM WHERE", {}); }).rfind("CDB SQLSTATE 42601: ", 0),
        0u);
    EXPECT_FALSE(db->inTransaction());
    db->begin();
    EXPECT_NE(errorOf([&] { db->get("SELECT FROM WHERE", {}); }), "<no error>");
    EXPECT_EQ(errorOf([&] { db->get("SELECT 1", {}); }), "CDB: transaction is aborted; call rollback()");
    db->rollback();
}

TEST_F(CDBQueryTest, ErrorWhileFetchingTheRowAbortsOnlyAnExplicitTransaction) {
    // The division runs when the row is fetched, not when the cursor is declared.
    const char* failing = "SELECT 1 / (random() * 0)::int";
    for (const bool asMap : {false, true}) {
        SCOPED_TRACE(asMap);
        const auto get = [&] { asMap ? db->getMap(failing, {}) : db->get(failing, {}); };
        EXPECT_EQ(errorOf<CExternalError>(get).rfind("CDB SQLSTATE 22012: ", 0), 0u);
        EXPECT_FALSE(db->inTransaction());
        // The failed call has ended its own transaction, so the connection takes the next query at
        // once.
        EXPECT_EQ(int64_t(db->get("SELECT 2", {})[0]), 2);
        db->begin();
        EXPECT_EQ(errorOf<CExternalError>(get).rfind("CDB SQLSTATE 22012: ", 0), 0u);
        EXPECT_EQ(errorOf([&] { db->get("SELECT 1", {}); }), "CDB: transaction is aborted; call rollback()");
        db->rollback();
        // A refused description after the row was fetched leaves the transaction usable.
        db->begin();
        EXPECT_EQ(errorOf([&] { db->getMap("SELECT 1 AS a, 2 AS a", {}); }),
                  "CDB: duplicate result name; use SQL aliases: a");
        EXPECT_EQ(int64_t(db->get("SELECT 3", {})[0]), 3);
        EXPECT_EQ(int64_t(db->get("SELECT count(*) FROM pg_cursors", {})[0]), 1) << "only this query's own";
        db->commit();
    }
}

TEST_F(CDBQueryTest, EmptyCallbackIsRefusedFirst) {
    // The text has an error of its own, an open comment. That the callback is named shows that it
    // is checked before the text is scanned.
    EXPECT_EQ(errorOf([&] { db->query("/* open", {}, {}); }), "CDB: empty row callback");
}

TEST_F(CDBQueryTest, CursorNamesCountFromOne) {
    // A new connection is needed because the number in the name counts per connection and db may
    // have used some already. Each query finds the cursor that it runs through itself, so the
    // second one shows that numbers are not reused.
    CDB fresh(connection);
    const char* text = "SELECT name FROM pg_cursors WHERE name LIKE 'cdb_cursor_%'";
    const cvar first = fresh.get(text, {});
    const cvar second = fresh.get(text, {});
    EXPECT_EQ(first, (cvar{cvar("cdb_cursor_1")}));
    EXPECT_EQ(second, (cvar{cvar("cdb_cursor_2")}));
}

// Parameters are bound, never written into the text: what they hold cannot change the statement,
// and the server refuses a second statement.
TEST_F(CDBQueryTest, BoundParametersKeepTheirMeaning) {
    // Written into a quoted literal, this text would close it, create the table x and comment out
    // the rest. Bound as a parameter it has to come back unchanged.
    const std::string injected = "it's a \\ test'); CREATE TABLE " + schema + ".x (a int); --";
    struct Case {
        std::string sql;
        CVector<cvar> parameters;
        cvar expected;
    };
    // The expected values show which references were taken as parameters. In the third case a$1 is
    // a column name, so 7 + 1 gives 8. The fourth uses its parameters out of order and one of them
    // twice: 10 - 1 = 9, and -1. The sixth reads one parameter both as text and as int4.
    const Case cases[] = {
        // References in quotes, quoted names, nested comments and dollar quotes are text.
        {"SELECT $1::text AS \"a$1\", '$1', $q$ $1 ' $q$ /* $1 ' /* $2 */ */, 'it''s $2' -- $1 '\n, $2::int",
         {cvar("x"), cvar(5)},
         cvar{cvar("x"), cvar("$1"), cvar(" $1 ' "), cvar("it's $2"), cvar(5)}},
        {"SELECT $1::text, $$$1$$", {cvar(injected)}, cvar{cvar(injected), cvar("$1")}},
        {"SELECT a$1 + $1::int FROM (SELECT 7 AS a$1) t", {cvar(1)}, cvar{cvar(8)}},
        {"SELECT $2::int - $1::int, -$1::int", {cvar(1), cvar(10)}, cvar{cvar(9), cvar(-1)}},
        {"SELECT $1::int IS NULL, $1::int", {cvar()}, cvar{cvar(true), cvar()}},
        {"SELECT $1::text = 'x', $1::text WHERE $1::int4 = 5 OR $1 = '5'",
         {cvar(5)},
         cvar{cvar(false), cvar("5")}},
        // A backslash in a quote and a comment up to the end of the text.
        {"SELECT E'a\\\\b', $1::text", {cvar("c")}, cvar{cvar("a\\b"), cvar("c")}},
        {"SELECT $1::text -- up to the end", {cvar("d")}, cvar{cvar("d")}},
    };
    // Both passes have to agree: first each query owns its transaction, then all of them share an
    // explicit one.
    for (const bool inTransaction : {false, true}) {
        if (inTransaction) db->begin();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.sql);
            EXPECT_EQ(db->get(cstr(c.sql), c.parameters), c.expected);
        }
        if (inTransaction) db->commit();
    }
    // What the server refuses through the extended protocol stays refused, and runs nothing.
    const std::pair<std::string, CVector<cvar>> refused[] = {
        {"SELECT 1; CREATE TABLE " + schema + ".y (a int)", {}},
        {"SELECT $1::text; CREATE TABLE " + schema + ".y (a int)", {cvar("a")}},
        {"SELECT 1", {cvar(5)}},
        {"SELECT $2::int", {cvar(1)}},
        {"SELECT $1::text", {cvar(cstr("a\xff\xfe"))}},
    };
    // In turn: a second statement without and with a parameter, a parameter that the text does not
    // use, a gap that leaves $1 without a type, and bytes that are not valid UTF-8.
    for (const auto& [text, parameters] : refused) {
        SCOPED_TRACE(text);
        const std::string message = errorOf<CExternalError>([&] { db->get(cstr(text), parameters); });
        // errorOf() answers "<no error>" when nothing was thrown, so a message that starts with
        // '<' means that the refusal did not happen.
        EXPECT_NE(message.rfind('<', 0), 0u) << message; // an error of the server, or of the client library
        EXPECT_FALSE(db->inTransaction());
    }
    // to_regclass() gives NULL for an unknown table instead of an error, so these two lines prove
    // that neither the injected nor the appended CREATE TABLE ran.
    EXPECT_TRUE(db->get("SELECT to_regclass($1)", {cvar(cstr(schema + ".x"))})[0].isNull());
    EXPECT_TRUE(db->get("SELECT to_regclass($1)", {cvar(cstr(schema + ".y"))})[0].isNull());
}

class CDBQueryLogTest : public PgLogTest {};

// A point query sends the cursor's statements in their order with its parameters bound: the text
// reaches the server unchanged, the one-row fetch shares an exchange with the close, and an owned
// transaction commits after the row, or rolls back alone after a refused one.
TEST_F(CDBQueryLogTest, PointQuerySendsTheStatementsInOrder) {
    logStatements();
    const auto query = [&] {
        EXPECT_EQ(db->get("SELECT $1::text || $2", {cvar("a"), cvar("b")}), (cvar{cvar("ab")}));
    };
    // The sizes are compared first, and fatally, because the loop indexes both lists. Parts are
    // searched for and not compared whole, since the cursor's number changes with each query.
    const auto expectSequence = [&](const std::vector<std::string>& sent,
                                    const std::vector<std::string>& parts) {
        ASSERT_EQ(sent.size(), parts.size()) << ::testing::PrintToString(sent);
        for (size_t i = 0; i < parts.size(); ++i)
            EXPECT_NE(sent[i].find(parts[i]), std::string::npos) << parts[i] << " in " << sent[i];
    };
    const std::string declare = " NO SCROLL CURSOR FOR SELECT $1::text || $2";
    db->begin();
    // In an explicit transaction no BEGIN or COMMIT is added. FETCH FORWARD 0 moves the cursor
    // over no row but still brings the description of the result columns.
    expectSequence(statementsOf(query),
                   {declare, "FETCH FORWARD 0 FROM cdb_cursor_", "FETCH FORWARD 1 FROM cdb_cursor_"});
    db->commit();
    const auto own = statementsOf(query);
    expectSequence(own, {"BEGIN", declare, "FETCH FORWARD 0 FROM cdb_cursor_",
                         "FETCH FORWARD 1 FROM cdb_cursor_", "COMMIT"});
    // own[3] is the one-row fetch; the CLOSE in the same text saves a round trip.
    EXPECT_NE(own[3].find("; CLOSE cdb_cursor_"), std::string::npos) << own[3];
    const auto refused = statementsOf([&] {
        EXPECT_EQ(errorOf([&] { db->getMap("SELECT 1 AS a, 2 AS a", {}); }),
                  "CDB: duplicate result name; use SQL aliases: a");
    });
    // The refusal comes from the client, so the cursor is still closed in the ordinary way before
    // the owned transaction is rolled back.
    expectSequence(refused, {"BEGIN", "DECLARE cdb_cursor_", "FETCH FORWARD 0 FROM cdb_cursor_",
                             "CLOSE cdb_cursor_", "ROLLBACK"});
    // The search above would also accept a longer text that contains ROLLBACK; the exact
    // comparison shows that it is sent alone.
    EXPECT_EQ(refused[4], "ROLLBACK");
    EXPECT_FALSE(db->inTransaction());
    EXPECT_EQ(int64_t(db->get("SELECT count(*) FROM pg_cursors", {})[0]), 1) << "only this query's own";
}

} // namespace
} // namespace vx::test
