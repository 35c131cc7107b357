// Test support for the PostgreSQL client: the server that scripts/test starts, and one schema per test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/ErrorOf.h"
#include "vx/CDB.h"

namespace vx::test {

// A map value of `entries`, as a row of a catalog query.
inline cvar row(std::initializer_list<std::pair<const cstr, cvar>> entries) {
    return cvar(cvar::map_t(entries));
}

inline std::string postgresConnection() {
    const char* text = std::getenv("TESSARIN_POSTGRES");
    return text ? text : "";
}

// A fresh schema on the test server for each test, dropped with everything in it afterwards.
class PgTest : public ::testing::Test {
protected:
    void SetUp() override {
        connection = postgresConnection();
        ASSERT_FALSE(connection.empty()) << "TESSARIN_POSTGRES is not set: scripts/test starts the server";
        static int counter = 0;
        schema = "cdb_test_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
        db = std::make_unique<CDB>(connection);
        db->execute("DROP SCHEMA IF EXISTS " + schema + " CASCADE", {});
        db->execute("CREATE SCHEMA " + schema, {});
    }

    void TearDown() override {
        if (connection.empty()) return;
        db.reset();
        CDB cleanup(connection);
        cleanup.execute("DROP SCHEMA IF EXISTS " + schema + " CASCADE", {});
    }

    // The table's name qualified with this test's schema.
    cstr table(const std::string& name) const { return cstr(schema + "." + name); }

    // Runs SQL text of the test itself (fixtures made by other means than the client's own calls).
    void sql(const std::string& text) { db->execute(cstr(text), {}); }

    int64_t count(const std::string& name) {
        return int64_t(db->get(cstr("SELECT count(*) FROM " + schema + "." + name), {})[0]);
    }

    std::string connection;
    std::string schema;
    std::unique_ptr<CDB> db;
};

// A PgTest that reads the statements its connection sends in the server's own log.
class PgLogTest : public PgTest {
protected:
    void SetUp() override {
        PgTest::SetUp();
        if (HasFatalFailure()) return;
        const char* log = std::getenv("TESSARIN_POSTGRES_LOG");
        ASSERT_TRUE(log) << "TESSARIN_POSTGRES_LOG is not set: scripts/test names the server's log";
        logPath = log;
    }

    // From here on the server logs every statement of this connection.
    void logStatements() {
        sql("SET log_statement = 'all'");
        backend = "[" + std::to_string(int64_t(db->get("SELECT pg_backend_pid()", {})[0])) + "] ";
    }

    std::string logText() {
        std::ifstream in(logPath, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // The statements this connection sent while `body` ran, as the server logged them: one entry per
    // exchange of simple statements (all of its statements) and one per extended-protocol execution.
    template <class F> std::vector<std::string> statementsOf(F&& body) {
        const size_t start = logText().size();
        body();
        const std::string text = logText().substr(start);
        std::vector<std::string> out;
        size_t line = 0;
        while (line < text.size()) {
            size_t end = text.find('\n', line);
            if (end == std::string::npos) end = text.size();
            const std::string_view l(text.data() + line, end - line);
            line = end + 1;
            if (l.find(backend) == std::string_view::npos) continue;
            for (const char* kind : {"LOG:  statement: ", "LOG:  execute "}) {
                const size_t at = l.find(kind);
                if (at != std::string_view::npos) out.emplace_back(l.substr(at + std::strlen(kind)));
            }
        }
        return out;
    }

    std::string logPath;
    std::string backend;
};

} // namespace vx::test
