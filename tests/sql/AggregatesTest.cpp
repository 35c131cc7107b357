// The aggregate accumulators: results by kind, NULL and DISTINCT handling, type checks and output types.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "sql/SQLSupport.h"
#include "sql/functions/Aggregates.h"

namespace vx::test {
namespace {

using rk::Accumulator;
using rk::AggregateKind;

// Puts the type in front of the value, so that an integer 6 and a float 6.0 cannot pass for each
// other. std::to_string writes floats with six decimals, hence expectations such as "float
// 3.500000".
std::string textOf(const cvar& value) {
    const cvar& v = value.deref();
    switch (v.tag()) {
    case cvar::Null: return "null";
    case cvar::Integer: return "int " + std::to_string(v.i_);
    case cvar::Float: return "float " + std::to_string(v.d_);
    case cvar::String: return "str " + std::string(static_cast<const cstr&>(v));
    default: return "other";
    }
}

// Runs one accumulator over the values in the given order and returns its result; an empty list
// shows the result of a group without rows.
cvar fed(AggregateKind kind, bool distinct, bool floatResult, const std::vector<cvar>& values) {
    Accumulator acc(kind, distinct, floatResult);
    for (const cvar& v : values)
        acc.add(v);
    return acc.result();
}

// NULL is skipped by all kinds but CountStar, and without any other value the counts give 0 while
// Sum, Avg, Min and Max give null. DISTINCT compares by value across types: 1, null, 1.0, 2 counts
// 2, and 2, 2.0, 3 sums to the integer 5. One float among the values makes a Sum float wherever it
// stands, and floatResult does so even for integers alone.
TEST(SQLAggregatesTest, ResultsByKind) {
    const cvar n;
    // The largest integer plus 1 is 2^63, which a double holds exactly; a further 0.5 is lost in
    // rounding, so the sum prints as 9223372036854775808. The average of the same two integers is
    // half of that, 4611686018427387904.
    const int64_t big = std::numeric_limits<int64_t>::max();
    const struct {
        AggregateKind kind;
        bool distinct, floatResult;
        std::vector<cvar> values;
        std::string result;
    } cases[] = {
        {AggregateKind::Count, false, false, {int64_t(1), n, int64_t(1)}, "int 2"},
        {AggregateKind::Count, true, false, {int64_t(1), n, 1.0, int64_t(2)}, "int 2"},
        {AggregateKind::CountStar, false, false, {int64_t(1), n, n}, "int 3"},
        {AggregateKind::Count, false, false, {}, "int 0"},
        {AggregateKind::CountStar, false, false, {}, "int 0"},
        {AggregateKind::Sum, false, false, {int64_t(1), int64_t(2), int64_t(3)}, "int 6"},
        {AggregateKind::Sum, false, true, {int64_t(1), int64_t(2), int64_t(3)}, "float 6.000000"},
        {AggregateKind::Sum, false, false, {int64_t(1), 2.5}, "float 3.500000"},
        {AggregateKind::Sum, false, false, {2.5, int64_t(1)}, "float 3.500000"},
        {AggregateKind::Sum, true, false, {int64_t(2), 2.0, int64_t(3)}, "int 5"},
        {AggregateKind::Sum, false, false, {n, n}, "null"},
        {AggregateKind::Sum, false, false, {}, "null"},
        {AggregateKind::Avg, false, false, {int64_t(1), int64_t(2)}, "float 1.500000"},
        {AggregateKind::Avg, false, false, {int64_t(4)}, "float 4.000000"},
        {AggregateKind::Avg, true, false, {int64_t(1), int64_t(1), int64_t(4)}, "float 2.500000"},
        {AggregateKind::Avg, false, false, {n}, "null"},
        {AggregateKind::Min, false, false, {int64_t(3), n, int64_t(1), 2.0}, "int 1"},
        {AggregateKind::Min, false, false, {int64_t(3), 0.5}, "float 0.500000"},
        {AggregateKind::Max, false, false, {int64_t(3), n, 7.5, int64_t(1)}, "float 7.500000"},
        {AggregateKind::Min, false, false, {cvar("pear"), cvar("apple"), cvar("fig")}, "str apple"},
        {AggregateKind::Max, false, false, {cvar("pear"), cvar("apple"), cvar("fig")}, "str pear"},
        {AggregateKind::Max, false, false, {}, "null"},
        // An integer sum that leaves the range and then meets a float is a float sum.
        {AggregateKind::Sum, false, false, {big, int64_t(1), 0.5}, "float 9223372036854775808.000000"},
        {AggregateKind::Avg, false, false, {big, int64_t(1)}, "float 4611686018427387904.000000"},
    };
    // The message adds the index of the case in the table, since many cases share a kind.
    for (const auto& c : cases)
        EXPECT_EQ(textOf(fed(c.kind, c.distinct, c.floatResult, c.values)), c.result)
            << rk::aggregateName(c.kind) << " case " << (&c - cases);
}

// 1 and 1.0 compare equal, so the type of the result is what tells which of them was kept. Min
// gets the integer first and Max the float first, so neither result can come from a preference for
// one type.
TEST(SQLAggregatesTest, TiesKeepTheFirstValue) {
    Accumulator min(AggregateKind::Min, false, false);
    min.add(cvar(int64_t(1)));
    min.add(cvar(1.0));
    EXPECT_EQ(min.result().deref().tag(), cvar::Integer);
    Accumulator max(AggregateKind::Max, false, false);
    max.add(cvar(2.0));
    max.add(cvar(int64_t(2)));
    EXPECT_EQ(max.result().deref().tag(), cvar::Float);
}

// Leaving the integer range is reported by result(), not by add(), because a float that comes
// later may still turn the sum into a valid float one.
TEST(SQLAggregatesTest, IntegerSumOutOfRangeFails) {
    Accumulator sum(AggregateKind::Sum, false, false);
    sum.add(cvar(std::numeric_limits<int64_t>::max()));
    // The limit itself is still in range, and reading a result does not end the accumulation: the
    // next add continues from it.
    EXPECT_EQ(textOf(sum.result()), "int 9223372036854775807");
    sum.add(cvar(int64_t(1)));
    EXPECT_EQ(errorOf([&] { sum.result(); }), "SQL error: integer out of range");
    // The same rule at the lower end: the smallest integer minus 1.
    Accumulator low(AggregateKind::Sum, false, false);
    low.add(cvar(std::numeric_limits<int64_t>::min()));
    low.add(cvar(int64_t(-1)));
    EXPECT_EQ(errorOf([&] { low.result(); }), "SQL error: integer out of range");
}

// With DISTINCT, reset has to clear the count and the set of seen values together. Clearing just
// the count would make the second 1 a duplicate and give 0; clearing just the set would give 2.
TEST(SQLAggregatesTest, ResetStartsOver) {
    Accumulator acc(AggregateKind::Count, true, false);
    acc.add(cvar(int64_t(1)));
    acc.reset();
    acc.add(cvar(int64_t(1)));
    EXPECT_EQ(textOf(acc.result()), "int 1");
}

// Text is converted as it is added, so unlike an integer overflow this fails in add().
TEST(SQLAggregatesTest, NonNumericValueFailsSum) {
    Accumulator acc(AggregateKind::Sum, false, false);
    EXPECT_EQ(errorOf([&] { acc.add(cvar("abc")); }),
              "SQL error: cannot convert string to floating point: abc");
}

// The lookup takes lower-case names. aggregateKindOf answers None for a name it does not know,
// while aggregateKind throws.
TEST(SQLAggregatesTest, KindsAndTypeChecks) {
    EXPECT_EQ(rk::aggregateKindOf("avg"), AggregateKind::Avg);
    EXPECT_EQ(rk::aggregateKindOf("AVG"), AggregateKind::None);
    EXPECT_EQ(errorOf([] { rk::aggregateKind("median"); }), "SQL error: unknown aggregate: median");
    // A var column passes the check for Sum, as its values are first known when they are added. i1
    // is refused as a number and as something to order, yet it can be counted.
    const struct {
        AggregateKind kind;
        const char* type;
        std::string error;
    } checks[] = {
        {AggregateKind::Sum, "i8", "<no error>"},
        {AggregateKind::Sum, "var", "<no error>"},
        {AggregateKind::Sum, "str", "SQL error: SUM/AVG require a numeric column: x"},
        {AggregateKind::Avg, "i1", "SQL error: SUM/AVG require a numeric column: x"},
        {AggregateKind::Min, "str", "<no error>"},
        {AggregateKind::Max, "i1", "SQL error: MIN/MAX require an orderable column: x"},
        {AggregateKind::Count, "i1", "<no error>"},
    };
    for (const auto& c : checks)
        EXPECT_EQ(errorOf([&] { rk::checkAggregateType(c.kind, c.type, "x"); }), c.error) << c.type;
    // Sum widens its argument, i4 to i8 and f4 to f8, and Avg of integers is f8. Min keeps the
    // type of its column, and a Sum over var stays var, since its values decide between integer
    // and float.
    const struct {
        AggregateKind kind;
        const char* arg;
        const char* out;
    } types[] = {
        {AggregateKind::Count, "str", "i8"}, {AggregateKind::CountStar, "", "i8"},
        {AggregateKind::Min, "str", "str"},  {AggregateKind::Sum, "i4", "i8"},
        {AggregateKind::Sum, "f4", "f8"},    {AggregateKind::Sum, "var", "var"},
        {AggregateKind::Avg, "i8", "f8"},
    };
    for (const auto& t : types)
        EXPECT_EQ(rk::aggregateOutputType(t.kind, t.arg), cstr(t.out)) << t.arg;
    // A number is accepted when it is not zero, negative ones included. NULL and text are turned
    // down without an error.
    EXPECT_TRUE(rk::filterAccepts(cvar(true)));
    EXPECT_TRUE(rk::filterAccepts(cvar(int64_t(-1))));
    EXPECT_FALSE(rk::filterAccepts(cvar(0.0)));
    EXPECT_FALSE(rk::filterAccepts(cvar()));
    EXPECT_FALSE(rk::filterAccepts(cvar("yes")));
}

} // namespace
} // namespace vx::test
