// What a query sends and leaves behind: its parameters bound on every path, nothing open after a
// server error or a timeout, nothing of a refused row kept, and column records that follow the table.
#include <cmath>

#include "PgSupport.h"

namespace vx::test {
namespace {

class CDBStatementsTest : public PgTest {
protected:
    // "row" and the row's values, "map" and the map's, or the SQLSTATE of the server's refusal.
    static std::string outcome(const std::function<cvar()>& run) {
        try {
            const cvar value = run();
            if (!value.isMap()) return "row " + std::string(value.toString());
            cvar::vector_t values;
            for (const auto& [name, field] : value.asMap())
                values.push_back(field);
            return "row " + std::string(cvar(std::move(values)).toString());
        } catch (const CExternalError& e) {
            const std::string message = e.message();
            const std::string head = "CDB SQLSTATE ";
            if (message.rfind(head, 0) != 0) return "error " + message;
            return "state " + message.substr(head.size(), 5);
        } catch (const CError& e) {
            return "error " + std::string(e.message());
        }
    }

    // The state of a backend as another connection sees it: its activity state, whether it holds a
    // transaction, and the locks it holds besides its own virtual transaction id.
    static std::string backendState(CDB& other, int64_t pid) {
        const cvar state =
            other.get("SELECT state, backend_xid IS NULL AND backend_xmin IS NULL, "
                      "(SELECT count(*) FROM pg_locks WHERE pid = $1 AND locktype <> 'virtualxid') "
                      "FROM pg_stat_activity WHERE pid = $1",
                      {cvar(pid)});
        return std::string(state.toString());
    }

    int64_t backend(CDB& db_) { return int64_t(db_.get("SELECT pg_backend_pid()", {})[0]); }
};

// One table of texts and values, run through get, getMap, query and inside begin(): each path gives
// the same row or the same SQLSTATE, and no second statement runs.
TEST_F(CDBStatementsTest, EveryPathSendsTheTextWithItsParametersBound) {
    sql("CREATE TABLE " + schema + ".t (id int, v text)");
    sql("CREATE TABLE " + schema + ".log (n int)");
    sql("INSERT INTO " + schema + ".t VALUES (1, 'x'), (2, 'y')");
    const std::string t = schema + ".t";
    const std::string insert = "; INSERT INTO " + schema + ".log VALUES (2)";
    struct Case {
        std::string sql;
        CVector<cvar> parameters;
        std::string expected;
    };
    const Case cases[] = {
        {"SELECT v FROM " + t + " WHERE id = $1", {cvar(1)}, "row [\"x\"]"},
        {"SELECT v FROM " + t + " ORDER BY $1, id LIMIT 1", {cvar(1)}, "row [\"x\"]"},
        {"SELECT count(*) FROM " + t + " GROUP BY $1", {cvar(1)}, "row [2]"},
        {"SELECT DISTINCT ON ($1) v FROM " + t + " ORDER BY $1, v", {cvar(1)}, "row [\"x\"]"},
        {"SELECT count(*) FROM " + t + " GROUP BY ROLLUP($1) ORDER BY 1", {cvar(1)}, "row [2]"},
        {"SELECT $1 IS NULL", {cvar(1)}, "state 42P18"},
        {"SELECT format('%s', $1)", {cvar(1)}, "state 42P18"},
        {"SELECT pg_typeof($1)", {cvar(1)}, "state 42P18"},
        {"SELECT $1::text", {cvar("it's -- \\ ; x")}, "row [\"it's -- \\ ; x\"]"},
        {"SELECT v FROM " + t + " WHERE id = $1 -- note\r" + insert + "\n", {cvar(1)}, "state 42601"},
        {"SELECT v FROM " + t + " WHERE id = $1 -- note\r\n" + insert + "\n", {cvar(1)}, "state 42601"},
        {"SELECT v FROM " + t + " WHERE id = $1 -- note\n" + insert + "\n", {cvar(1)}, "state 42601"},
        {"SELECT v FROM " + t + " WHERE id = $1 -- note" + insert, {cvar(1)}, "row [\"x\"]"},
        {"SELECT v FROM " + t + " WHERE id = $1" + insert, {cvar(1)}, "state 42601"},
        {"SELECT 1" + insert, {}, "state 42601"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        const cstr text(c.sql);
        EXPECT_EQ(outcome([&] { return db->get(text, c.parameters); }), c.expected);
        EXPECT_EQ(outcome([&] { return db->get(text, c.parameters); }), c.expected) << "a repeated call";
        EXPECT_EQ(outcome([&] { return db->getMap(text, c.parameters); }), c.expected);
        EXPECT_EQ(outcome([&] {
                      cvar first = cvar::none();
                      db->query(text, c.parameters, [&](const CVector<cvar>& row) {
                          first = cvar(cvar::vector_t(row.begin(), row.end()));
                          return false;
                      });
                      return first;
                  }),
                  c.expected);
        EXPECT_FALSE(db->inTransaction());
        db->begin();
        const std::string inside = outcome([&] { return db->get(text, c.parameters); });
        EXPECT_EQ(inside, c.expected) << "inside begin()";
        if (inside.rfind("state ", 0) == 0) {
            EXPECT_EQ(errorOf([&] { db->get("SELECT 1", {}); }),
                      "CDB: transaction is aborted; call rollback()");
        }
        EXPECT_TRUE(db->inTransaction());
        db->rollback();
        EXPECT_FALSE(db->inTransaction());
    }
    EXPECT_EQ(count("log"), 0) << "no second statement ran";
}

// A timeout in the catalog read or in a fetch of the first call: the timeout's error, then the session
// idle with nothing open, as another connection sees it, and the next call runs.
TEST_F(CDBStatementsTest, ATimeoutLeavesNothingOpen) {
    sql("CREATE TABLE " + schema + ".t (id int, v text)");
    sql("CREATE TABLE " + schema + ".held (a int)");
    sql("INSERT INTO " + schema + ".t VALUES (1, 'x')");
    sql("CREATE FUNCTION " + schema + ".touch() RETURNS int LANGUAGE plpgsql AS $$ BEGIN LOCK TABLE " +
        schema + ".held IN ACCESS SHARE MODE; RETURN 1; END $$");
    const std::string point = "SELECT v FROM " + schema + ".t WHERE id = $1";
    struct Case {
        const char* setting;
        std::string lock;
        std::string sql;
        const char* state;
    };
    const Case cases[] = {
        // The column descriptions' catalog read waits for the catalog of comments.
        {"lock_timeout=300", "pg_catalog.pg_description", point, "55P03"},
        {"statement_timeout=300", "pg_catalog.pg_description", point, "57014"},
        // The one-row fetch runs a function that waits for a table, or sleeps.
        {"lock_timeout=300", schema + ".held", "SELECT v, " + schema + ".touch() FROM " + schema + ".t",
         "55P03"},
        {"statement_timeout=300", "", "SELECT v, pg_sleep(5) FROM " + schema + ".t WHERE id = $1", "57014"},
    };
    // One connection holds the lock; another, outside any transaction block, looks on (the activity view
    // reads the same within one transaction).
    CDB other(connection);
    CDB observer(connection);
    for (const Case& c : cases) {
        for (const char* path : {"get", "query", "get inside begin()"}) {
            SCOPED_TRACE(c.sql + " " + c.setting + " by " + path);
            const bool asQuery = std::string(path) == "query";
            const bool inside = std::string(path) == "get inside begin()";
            CDB timed(connection + " options='-c " + c.setting + "'");
            const int64_t pid = backend(timed);
            const CVector<cvar> parameters =
                c.sql.find("$1") != std::string::npos ? CVector<cvar>{cvar(1)} : CVector<cvar>{};
            const auto run = [&] {
                if (!asQuery) return cvar{timed.get(cstr(c.sql), parameters)[0]};
                cvar first = cvar::none();
                timed.query(cstr(c.sql), parameters, [&](const CVector<cvar>& row) {
                    first = row[0];
                    return true;
                });
                return cvar{first};
            };
            // The observer reads its column records of the views before the catalog is locked.
            EXPECT_EQ(backendState(observer, pid), "[\"idle\" true 0]");
            if (!c.lock.empty()) {
                other.begin();
                other.execute(cstr("LOCK TABLE " + c.lock + " IN ACCESS EXCLUSIVE MODE"), {});
            }
            if (inside) timed.begin();
            EXPECT_EQ(outcome(run), std::string("state ") + c.state);
            if (inside) {
                // The explicit transaction stays open and aborted, on both sides, until rollback().
                EXPECT_TRUE(timed.inTransaction());
                EXPECT_EQ(backendState(observer, pid).rfind("[\"idle in transaction (aborted)\" ", 0), 0u);
                EXPECT_EQ(errorOf([&] { timed.get("SELECT 1", {}); }),
                          "CDB: transaction is aborted; call rollback()");
                timed.rollback();
            }
            EXPECT_FALSE(timed.inTransaction());
            EXPECT_EQ(backendState(observer, pid), "[\"idle\" true 0]");
            if (!c.lock.empty()) other.rollback();
            EXPECT_EQ(int64_t(timed.get("SELECT count(*) FROM pg_cursors", {})[0]), 1)
                << "only this query's own";
            if (c.lock.empty()) continue; // the sleep times out on every call
            EXPECT_EQ(outcome(run), "row [\"x\"]") << "the next call runs";
            EXPECT_EQ(timed.execute(cstr("INSERT INTO " + schema + ".held VALUES (1)"), {}), 1);
            EXPECT_EQ(backendState(observer, pid), "[\"idle\" true 0]");
        }
    }
}

// A row that converting refuses after a data-changing function ran for it, once another connection
// re-made the table under texts that converted before: in autocommit nothing the function wrote stays,
// on the first refused call and on repeated ones.
TEST_F(CDBStatementsTest, ARefusedRowKeepsNothingItWrote) {
    sql("CREATE TABLE " + schema + ".bumps (n int)");
    sql("CREATE FUNCTION " + schema + ".bump() RETURNS int LANGUAGE sql AS 'INSERT INTO " + schema +
        ".bumps VALUES (1) RETURNING 1'");
    sql("CREATE TABLE " + schema + ".sw (id int, x int, f float8)");
    sql("INSERT INTO " + schema + ".sw VALUES (1, 5, 1)");
    const std::string sw = schema + ".sw";
    const std::string bump = schema + ".bump()";
    CDB rounded(connection + " options='-c extra_float_digits=-15'");
    struct Case {
        CDB* db;
        std::string sql;
        bool asMap;
        std::string message;
    };
    const Case cases[] = {
        {db.get(), "SELECT x, " + bump + " AS b FROM " + sw + " WHERE id = $1", false,
         "CDB: serialized type does not match column: x"},
        {db.get(), "SELECT x, " + bump + " AS b FROM " + sw + " WHERE id = $1", true,
         "CDB: serialized type does not match column: x"},
        {&rounded, "SELECT f, " + bump + " AS b FROM " + sw + " WHERE id = $1", false, "<conversion>"},
        {db.get(), "SELECT " + sw + ".*, " + bump + " AS b FROM " + sw + " WHERE id = $1", true,
         "CDB: duplicate result name; use SQL aliases: b"},
    };
    const auto call = [](const Case& c) {
        return c.asMap ? c.db->getMap(cstr(c.sql), {cvar(1)}) : c.db->get(cstr(c.sql), {cvar(1)});
    };
    for (const Case& c : cases)
        for (int i = 0; i < 2; ++i)
            EXPECT_FALSE(call(c).isNone()) << c.sql;
    EXPECT_EQ(count("bumps"), 8) << "rows that convert commit what the function wrote";
    sql("TRUNCATE " + schema + ".bumps");
    {
        // x now holds a vector's bytes but is declared a map, f is the largest float, and a column b.
        CDB other(connection);
        other.execute(cstr("DROP TABLE " + sw), {});
        other.createTable(cvar(cvar::map_t{
            {"schema", cvar(cstr(schema))},
            {"name", cvar("sw")},
            {"columns", cvar{cvar(cvar::map_t{{"name", cvar("id")}, {"type", cvar("integer")}}),
                             cvar(cvar::map_t{{"name", cvar("x")}, {"type", cvar("map")}}),
                             cvar(cvar::map_t{{"name", cvar("f")}, {"type", cvar("float")}}),
                             cvar(cvar::map_t{{"name", cvar("v")}, {"type", cvar("vector")}}),
                             cvar(cvar::map_t{{"name", cvar("b")}, {"type", cvar("integer")}})}}}));
        other.insert(cstr(sw), cvar(cvar::map_t{{"id", cvar(1)},
                                                {"x", cvar()},
                                                {"f", cvar(1.7976931348623157e308)},
                                                {"v", cvar{cvar(1)}},
                                                {"b", cvar(2)}}));
        other.execute(cstr("UPDATE " + sw + " SET x = v"), {});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        for (int i = 0; i < 3; ++i) {
            const std::string message = errorOf([&] { call(c); });
            if (c.message == "<conversion>") {
                EXPECT_NE(message.find("2e+308"), std::string::npos) << message;
            } else {
                EXPECT_EQ(message, c.message);
            }
            EXPECT_FALSE(c.db->inTransaction());
        }
        EXPECT_EQ(count("bumps"), 0) << "nothing the refused rows wrote stays";
        EXPECT_EQ(int64_t(c.db->get("SELECT count(*) FROM pg_cursors", {})[0]), 1);
    }
}

// A column another connection added or retyped, with its metadata comment, is seen on the next call of
// this one.
TEST_F(CDBStatementsTest, AColumnAddedElsewhereIsReadAgain) {
    db->createTable(cvar(
        cvar::map_t{{"schema", cvar(cstr(schema))},
                    {"name", cvar("proto")},
                    {"columns", cvar{cvar(cvar::map_t{{"name", cvar("vec")}, {"type", cvar("vector")}})}}}));
    db->insert(table("proto"), cvar(cvar::map_t{{"vec", cvar{cvar(1), cvar("x")}}}));
    sql("CREATE TABLE " + schema + ".t (id int, v text)");
    sql("INSERT INTO " + schema + ".t VALUES (1, 'x')");
    const cstr all(std::string("SELECT * FROM ") + schema + ".t WHERE id = $1");
    EXPECT_EQ(db->get(all, {cvar(1)}), (cvar{cvar(1), cvar("x")}));
    const cvar comment = db->get(cstr("SELECT col_description('" + schema + ".proto'::regclass, 1)"), {})[0];
    {
        CDB other(connection);
        other.execute(cstr("ALTER TABLE " + schema + ".t ADD COLUMN vec bytea"), {});
        other.execute(cstr("COMMENT ON COLUMN " + schema + ".t.vec IS '" +
                           std::string(static_cast<const cstr&>(comment)) + "'"),
                      {});
        other.execute(cstr("UPDATE " + schema + ".t SET vec = (SELECT vec FROM " + schema + ".proto)"), {});
    }
    const cvar expected{cvar(1), cvar("x"), cvar{cvar(1), cvar("x")}};
    EXPECT_EQ(db->get(all, {cvar(1)}), expected);
    cvar first;
    db->query(all, {cvar(1)}, [&](const CVector<cvar>& row) {
        first = cvar(cvar::vector_t(row.begin(), row.end()));
        return true;
    });
    EXPECT_EQ(first, expected);
    EXPECT_EQ(CDB(connection).get(all, {cvar(1)}), expected) << "as a new connection reads it";
    // The same position with another type: v becomes a serialised vector.
    {
        CDB other(connection);
        other.execute(cstr("ALTER TABLE " + schema + ".t ALTER COLUMN v TYPE bytea USING vec"), {});
        other.execute(cstr("COMMENT ON COLUMN " + schema + ".t.v IS '" +
                           std::string(static_cast<const cstr&>(comment)) + "'"),
                      {});
    }
    const cvar retyped{cvar(1), cvar{cvar(1), cvar("x")}, cvar{cvar(1), cvar("x")}};
    EXPECT_EQ(db->get(all, {cvar(1)}), retyped);
    EXPECT_EQ(db->getMap(cstr(std::string("SELECT v FROM ") + schema + ".t"), {}),
              row({{"v", cvar{cvar(1), cvar("x")}}}));
}

} // namespace
} // namespace vx::test
