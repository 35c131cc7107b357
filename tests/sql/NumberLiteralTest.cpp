// Numbers at the edges of their types, written as literals and bound: each one within its type's range is
// read as that number in every clause, stored, and found and updated by value through an index and a
// scan; each one outside it is refused naming the literal, and nothing changes.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <functional>
#include <iterator>
#include <limits>
#include <string>

#include "SQLSupport.h"

namespace vx::test {
namespace {

using Limits = std::numeric_limits<double>;

// A value with its kind and every bit of a double: "f:" and 17 digits, or "i:" and the integer.
std::string exactText(const cvar& value) {
    const cvar& v = value.deref();
    if (v.isFloat()) {
        char text[40];
        std::snprintf(text, sizeof text, "f:%.17g", v.d_);
        return text;
    }
    if (v.isInteger()) return "i:" + std::to_string(v.i_);
    if (v.isNull()) return "null";
    return std::string(v.toString());
}

// The rows as exactText gives their values, "a|b;c", or "failed: " and the error.
std::string exactRows(EngineFixture& f, const std::function<void()>& run) {
    f.delegate.rows.clear();
    try {
        run();
    } catch (const std::exception& error) {
        return "failed: " + std::string(error.what());
    }
    std::string out;
    for (const CVector<cvar>& row : f.delegate.rows) {
        if (!out.empty()) out += ";";
        for (size_t i = 0; i < row.size(); ++i)
            out += (i ? "|" : "") + exactText(row[i]);
    }
    return out;
}

std::string exactRows(EngineFixture& f, const std::string& sql) {
    return exactRows(f, [&] { f.engine->executeScript(cstr(sql)); });
}

std::string exactRows(EngineFixture& f, const std::string& sql, const CVector<cvar>& params) {
    return exactRows(f, [&] { f.engine->executeBound(cstr(sql), params); });
}

// The same table in an engine that reads it through its indexes on id, f and n, and one that scans.
struct IndexedAndScanned {
    EngineFixture indexed, scanned;

    IndexedAndScanned() {
        indexed.engine->indexAccess = true;
        scanned.engine->indexAccess = false;
        for (EngineFixture* f : {&indexed, &scanned})
            f->addTable("p", {{"id", "i8"}, {"f", "f8"}, {"n", "i8"}},
                        {CVector<cvar>{cvar(int64_t(0)), cvar(0.5), cvar(int64_t(5))}}, false,
                        {"id", "f", "n"});
    }
};

struct EdgeLiteral {
    const char* text;
    // The number it reads as; null when it is refused.
    cvar value;
    // The column of its type: "f" (double precision) or "n" (bigint).
    const char* column;
    // What SELECT 1 LIMIT gives with it; for a refused literal, the refusal after "SQL error: ".
    const char* limitOrRefusal;
};

const char kNotAnInteger[] = "failed: SQL error: number is outside the integer range";
const char kNegativeLimit[] = "failed: SQL error: LIMIT cannot be negative";

const EdgeLiteral kEdgeLiterals[] = {
    {"4.9406564584124654e-324", Limits::denorm_min(), "f", ""},
    {"1e-310", 1e-310, "f", ""},
    {"-1e-320", -1e-320, "f", ""},
    {"2.2250738585072014e-308", Limits::min(), "f", ""},
    {"1.7976931348623157e308", Limits::max(), "f", kNotAnInteger},
    {"-1.7976931348623157e308", -Limits::max(), "f", kNotAnInteger},
    {"9.2233720368547758e18", 9223372036854775808.0, "f", kNotAnInteger},
    {"-9.2233720368547758e18", -9223372036854775808.0, "f", kNegativeLimit},
    {"9223372036854775807", INT64_MAX, "n", "i:1"},
    {"-9223372036854775808", INT64_MIN, "n", kNegativeLimit},
    {"1e999", cvar(), "f", "number is outside the range of a double: 1e999"},
    {"-1e999", cvar(), "f", "number is outside the range of a double: -1e999"},
    {"1e-400", cvar(), "f", "number is outside the range of a double: 1e-400"},
    {"9223372036854775808", cvar(), "n",
     "number is outside the range of a 64-bit integer: 9223372036854775808"},
    {"-9223372036854775809", cvar(), "n",
     "number is outside the range of a 64-bit integer: -9223372036854775809"},
    {"99999999999999999999", cvar(), "n",
     "number is outside the range of a 64-bit integer: 99999999999999999999"},
};

TEST(SQLNumberLiteralTest, LiteralsWithinRangeReadAsTheirNumberInEveryClause) {
    IndexedAndScanned engines;
    for (EngineFixture* f : {&engines.indexed, &engines.scanned}) {
        SCOPED_TRACE(f == &engines.indexed ? "index access" : "scans only");
        int64_t id = 0;
        for (const EdgeLiteral& c : kEdgeLiterals) {
            if (c.value.isNull()) continue;
            SCOPED_TRACE(c.text);
            const std::string n = std::to_string(++id), l = c.text, col = c.column;
            const std::string other = col == "f" ? "n" : "f";
            const std::string value = exactText(c.value), found = "i:" + n;
            EXPECT_EQ(exactRows(*f, "SELECT " + l), value);
            EXPECT_EQ(exactRows(*f, "INSERT INTO p (id, " + col + ", " + other + ") VALUES (" + n + ", " + l +
                                        ", 0) RETURNING " + col),
                      value);
            EXPECT_EQ(exactRows(*f, "SELECT " + col + " FROM p WHERE id = " + n), value);
            EXPECT_EQ(exactRows(*f, "SELECT id FROM p WHERE " + col + " = " + l), found);
            EXPECT_EQ(exactRows(*f, "SELECT id FROM p WHERE " + col + " IN (" + l + ", 7)"), found);
            EXPECT_EQ(
                exactRows(*f, "UPDATE p SET " + col + " = 0 WHERE " + col + " = " + l + " RETURNING id"),
                found);
            EXPECT_EQ(exactRows(*f, "SELECT id FROM p WHERE " + col + " = " + l), "");
            EXPECT_EQ(exactRows(*f, "UPDATE p SET " + col + " = " + l + " WHERE id = " + n), "");
            EXPECT_EQ(exactRows(*f, "SELECT id, " + col + " FROM p WHERE " + col + " = " + l),
                      found + "|" + value);
            EXPECT_EQ(exactRows(*f, "SELECT 1 LIMIT " + l), c.limitOrRefusal);
        }
    }
}

TEST(SQLNumberLiteralTest, LiteralsOutsideTheirRangeAreRefusedNamingThemWhereverTheyStand) {
    IndexedAndScanned engines;
    for (EngineFixture* f : {&engines.indexed, &engines.scanned}) {
        SCOPED_TRACE(f == &engines.indexed ? "index access" : "scans only");
        const std::string before = exactRows(*f, "SELECT * FROM p");
        for (const EdgeLiteral& c : kEdgeLiterals) {
            if (!c.value.isNull()) continue;
            const std::string l = c.text, col = c.column;
            const std::string refusal = "failed: SQL error: " + std::string(c.limitOrRefusal);
            for (const std::string& statement : {
                     "SELECT " + l,
                     "SELECT 2 * " + l,
                     "INSERT INTO p (id, " + col + ") VALUES (9, " + l + ")",
                     "INSERT INTO p (id) VALUES (9) RETURNING " + l,
                     "SELECT id FROM p WHERE " + col + " = " + l,
                     "SELECT id FROM p WHERE " + col + " IN (0, " + l + ")",
                     "UPDATE p SET " + col + " = " + l + " WHERE id = 0",
                     "UPDATE p SET id = 1 WHERE " + col + " < " + l,
                     "DELETE FROM p WHERE " + col + " = " + l,
                     "SELECT 1 LIMIT " + l,
                     "SELECT 1 OFFSET " + l,
                     "SELECT id FROM p ORDER BY " + l,
                     "SELECT substr('abc', " + l + ")",
                     "SELECT id FROM (SELECT id FROM p LIMIT " + l + ") AS s",
                 })
                EXPECT_EQ(exactRows(*f, statement), refusal) << statement;
        }
        EXPECT_EQ(exactRows(*f, "SELECT * FROM p"), before);
    }
}

TEST(SQLNumberLiteralTest, BoundNumbersAreStoredFoundAndUpdatedByValueThroughIndexAndScan) {
    const cvar values[] = {Limits::denorm_min(),
                           -Limits::denorm_min(),
                           1e-310,
                           Limits::min(),
                           Limits::max(),
                           -Limits::max(),
                           9223372036854775808.0,
                           -9223372036854775808.0,
                           0.1,
                           3.0};
    IndexedAndScanned engines;
    for (EngineFixture* f : {&engines.indexed, &engines.scanned}) {
        SCOPED_TRACE(f == &engines.indexed ? "index access" : "scans only");
        // Each value stored twice: by a batch insert (ids from 1) and by a bound INSERT (ids from 101).
        CVector<cvar> batch;
        int64_t id = 0;
        for (const cvar& v : values) {
            ++id;
            batch.push_back(cvar(CVector<cvar>{cvar(id), v, cvar(id)}));
        }
        f->engine->insertRows("INSERT INTO p (id, f, n) VALUES (?, ?, ?)", batch);
        id = 0;
        for (const cvar& v : values) {
            ++id;
            SCOPED_TRACE(exactText(v));
            const std::string value = exactText(v);
            const cvar bound(id + 100);
            EXPECT_EQ(exactRows(*f, "INSERT INTO p VALUES (?, ?, ?) RETURNING f", {bound, v, bound}), value);
            EXPECT_EQ(exactRows(*f, "SELECT id, f FROM p WHERE f = ? ORDER BY id", {v}),
                      "i:" + std::to_string(id) + "|" + value + ";i:" + std::to_string(id + 100) + "|" +
                          value);
            EXPECT_EQ(exactRows(*f, "SELECT n FROM p WHERE f = $1 AND n = $2", {v, cvar(id)}),
                      "i:" + std::to_string(id));
            EXPECT_EQ(exactRows(*f, "UPDATE p SET n = n + 1000 WHERE f = ? RETURNING n", {v}),
                      "i:" + std::to_string(id + 1000) + ";i:" + std::to_string(id + 1100));
            EXPECT_EQ(exactRows(*f, "UPDATE p SET f = ? WHERE id = 0", {v}), "");
            EXPECT_EQ(exactRows(*f, "SELECT f FROM p WHERE id = 0"), value);
            EXPECT_EQ(exactRows(*f, "DELETE FROM p WHERE f = ? AND id = ? RETURNING id", {v, bound}),
                      "i:" + std::to_string(id + 100));
            EXPECT_EQ(exactRows(*f, "SELECT count(*) FROM p WHERE f = ?", {v}), "i:2");
        }
    }
    // Two look-ups by value of each reach it through the index on f.
    EXPECT_GE(engines.indexed.engine->indexLookups, 2 * std::size(values));
    EXPECT_EQ(engines.scanned.engine->indexLookups, 0u);
}

TEST(SQLNumberLiteralTest, TextBecomesAFloatOnlyWithinTheRangeOfADouble) {
    const struct {
        const char* text;
        double value;
    } numbers[] = {
        {"4.9406564584124654e-324", Limits::denorm_min()},
        {"1e-310", 1e-310},
        {" -1e-320", -1e-320},
        {"2.2250738585072014e-308", Limits::min()},
        {"1.7976931348623157e308", Limits::max()},
        {"0e-999", 0.0},
        {"0x1p3", 8.0},
        {"-Infinity", -Limits::infinity()},
    };
    EngineFixture f;
    for (const auto& c : numbers) {
        EXPECT_EQ(std::bit_cast<uint64_t>(rk::toDouble(cvar(c.text))), std::bit_cast<uint64_t>(c.value))
            << c.text;
        EXPECT_EQ(exactRows(f, "SELECT CAST('" + std::string(c.text) + "' AS float8)"), exactText(c.value))
            << c.text;
    }
    for (const char* text : {"1e999", "-1e999", "1.7976931348623159e308", "1e-400", "2e-324"}) {
        const std::string refusal =
            "SQL error: cannot convert string to floating point: " + std::string(text);
        EXPECT_EQ(errorOf([&] { rk::toDouble(cvar(text)); }), refusal);
        EXPECT_EQ(exactRows(f, "SELECT CAST('" + std::string(text) + "' AS float8)"), "failed: " + refusal);
        EXPECT_EQ(exactRows(f, "SELECT '" + std::string(text) + "' * 1.5"), "failed: " + refusal);
    }
}

} // namespace
} // namespace vx::test
