// SQL type names, storage types and the conversion of values to them.
#include <gtest/gtest.h>

#include <cmath>

#include "sql/SQLSupport.h"

namespace vx::test {
namespace {

// The type name is first read from the tokens, then mapped to a storage type. Length and precision
// modifiers are read but do not affect the result: NUMERIC(10, 2) gives f8 as a bare decimal
// would, and nested parentheses are skipped as well.
TEST(SQLTypesTest, TypeNamesMapToStorageTypes) {
    EngineFixture f;
    const struct {
        const char* text;
        const char* storage;
    } cases[] = {
        {"VARCHAR(20)", "str"},
        {"NUMERIC(10, 2)", "f8"},
        {"CHARACTER VARYING(8)", "str"},
        {"DOUBLE PRECISION", "f8"},
        {"smallint", "i2"},
        {"INT", "i4"},
        {"serial8", "i8"},
        {"real", "f4"},
        {"boolean", "i1"},
        {"TIMESTAMP WITH TIME ZONE", "str"},
        {"timestamp without time zone", "str"},
        {"jsonb", "var"},
        {"character", "str"},
        {"decimal((1))", "f8"},
    };
    for (const auto& c : cases) {
        Parser p = f.parserOf(c.text);
        EXPECT_EQ(rk::storageType(SQL::typeName(p)), c.storage) << c.text;
        // Nothing of the type may be left over, or a modifier or the words WITH TIME ZONE would be
        // taken for the next part of a column definition.
        EXPECT_TRUE(p.atEnd()) << c.text;
    }
    // The mapping also accepts text that did not pass through the parser, with repeated spaces or
    // mixed case.
    EXPECT_EQ(rk::storageType("double   precision"), "f8");
    // The compiler joins the two adjacent literals into BigInt, without a space.
    EXPECT_EQ(rk::storageType("Big"
                              "Int"),
              "i8");
    const struct {
        const char* text;
        const char* error;
    } failures[] = {
        {"DOUBLE", "SQL error: unsupported SQL type: double"},
        {"TIMESTAMP WITH ZONE", "SQL error: expected time"},
        {"timestamp with time", "SQL error: expected zone"},
        {"varchar(20", "SQL error: unterminated type modifier"},
        {"blob", "SQL error: unsupported SQL type: blob"},
        {"(", "SQL error: expected identifier"},
    };
    // Reading and mapping run inside one call, so a malformed name and a well-formed but unknown
    // one are both caught here. DOUBLE without PRECISION is of the second sort.
    for (const auto& c : failures) {
        Parser p = f.parserOf(c.text);
        EXPECT_EQ(errorOf([&] { rk::storageType(SQL::typeName(p)); }), c.error) << c.text;
    }
}

// Integer columns drop a fraction, so 2.7 becomes 2, and f4 rounds through single precision, so
// 0.1 comes back as double(0.1f). A null passes through unchanged even when the storage type does
// not exist.
TEST(SQLTypesTest, ConversionToStorageTypes) {
    const struct {
        cvar value;
        const char* type;
        cvar result;
    } cases[] = {
        {int64_t(-128), "i1", int64_t(-128)},
        {int64_t(127), "i1", int64_t(127)},
        {int64_t(255), "u1", int64_t(255)},
        {int64_t(-32768), "i2", int64_t(-32768)},
        {int64_t(4294967295), "u4", int64_t(4294967295)},
        {INT64_MAX, "u8", INT64_MAX},
        {"42", "I4", int64_t(42)},
        {true, "i8", int64_t(1)},
        {2.7, "i4", int64_t(2)},
        {1e39, "f8", 1e39},
        {int64_t(3), "f8", 3.0},
        {"2.5", "f4", 2.5},
        {0.1, "f4", double(0.1f)},
        {true, "str", "true"},
        {2.0, "str", "2.0"},
        {int64_t(-5), "str", "-5"},
        {"s", "str", "s"},
        {cvar({int64_t(1)}), "var", cvar({int64_t(1)})},
        {cvar(), "i1", cvar()},
        {cvar(), "nonsense", cvar()},
    };
    for (const auto& c : cases) {
        const cvar r = rk::toStorage(c.value, c.type);
        // Comparing tags shows that the value really changed its type: true stored as i8 must be
        // the integer 1, and 3 stored as f8 the double 3.0.
        EXPECT_EQ(r.tag(), c.result.tag()) << c.value.toString() << " " << c.type;
        EXPECT_TRUE(r == c.result) << c.value.toString() << " " << c.type << " gives " << r.toString();
    }
    // Infinity is kept in an f4 column, while the finite 1e39, too large for single precision, is
    // refused below.
    EXPECT_TRUE(std::isinf(double(rk::toStorage(std::numeric_limits<double>::infinity(), "f4"))));
    const struct {
        cvar value;
        const char* type;
        const char* error;
    } failures[] = {
        {int64_t(128), "i1", "SQL error: number is outside the column range: i1"},
        {int64_t(-129), "i1", "SQL error: number is outside the column range: i1"},
        {int64_t(256), "u1", "SQL error: number is outside the column range: u1"},
        {int64_t(2147483648), "i4", "SQL error: number is outside the column range: i4"},
        {int64_t(-1), "u8", "SQL error: cannot store a negative value in unsigned column"},
        {1e39, "f4", "SQL error: number is outside the column range: f4"},
        {"4x", "i4", "SQL error: cannot convert string to integer: 4x"},
        {"x", "f8", "SQL error: cannot convert string to floating point: x"},
        {cvar({int64_t(1)}), "f8", "SQL error: cannot convert value to floating point"},
        {int64_t(1), "i3", "SQL error: unsupported Tessarin storage type: i3"},
        {int64_t(1), "text", "SQL error: unsupported Tessarin storage type: text"},
    };
    // The integers lie one step outside their ranges, such as 128 and -129 for i1, which holds
    // -128 to 127. A string must be a number as a whole, so 4x is refused rather than read as 4.
    // The name text is an SQL type, not a storage type, and fails like i3.
    for (const auto& c : failures)
        EXPECT_EQ(errorOf([&] { rk::toStorage(c.value, c.type); }), c.error)
            << c.value.toString() << " " << c.type;
}

} // namespace
} // namespace vx::test
