// Test support for the PostgreSQL client: the server that scripts/test starts, and one schema per test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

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

} // namespace vx::test
