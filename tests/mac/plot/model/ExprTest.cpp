/*
 * Checks the expression evaluator on its own: arithmetic and functions over columns and row
 * numbers, seeded noise, the nesting limit, and the stat(...) references that evalAfterStat
 * resolves from a StatValues. Most cases are table rows of an expression, a row number and the
 * expected number. What has no numeric value evaluates to NaN and does not throw, so results go
 * through expectSame, which treats two NaNs as equal.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "PlotRecord.h"
#include "plot/model/Data.h"
#include "plot/model/Expr.h"
#include "plot/model/PlotLimits.h"

namespace vx::rk::test {
namespace {

constexpr double nan = NAN;
constexpr double pi = 3.141592653589793;

// Builds a call node directly, which allows operators with argument counts that infix text does
// not give, such as a minus with none or three.
template <class... A> cvar call(const char* name, A&&... args) {
    return cvar(cvar::cfunc(name, cvar(std::forward<A>(args))...));
}

// NaN compares unequal to itself and needs its own branch. Other values have to match exactly, so
// an expected number must round the same way as the evaluator's.
void expectSame(double got, double expected) {
    if (std::isnan(expected))
        EXPECT_TRUE(std::isnan(got)) << got;
    else
        EXPECT_EQ(got, expected);
}

// SplitMix64 output number row + 1, as a double in [0, 1).
double splitMix(uint64_t seed, uint64_t row) {
    uint64_t state = seed;
    uint64_t z = 0;
    // Runs from the seed for each call, and row 0 already takes one step, so the seed is not used
    // unmixed. The multiplications and additions rely on unsigned wrap-around.
    for (uint64_t i = 0; i <= row; ++i) {
        state += 0x9E3779B97F4A7C15ull;
        z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
    }
    return double(z >> 11) / 9007199254740992.0;
}

struct ExprRow {
    cvar expr;
    uint64_t row;
    double expected;
};

// Subtraction folds from the left, 10 - 3 - 2 = 5, and a single argument is negated, while a
// single argument to / is returned unchanged. Rounding goes away from zero at halves. Text is read
// up to the first character that does not fit, but an overflowing "1e999" gives NaN, not infinity.
// In min and max a NaN in first place sticks and a later one is passed over.
TEST(Expr, Evaluates) {
    // The columns pi and PI show the order of lookup: the constant wins over a column named pi,
    // while PI is no constant and reads the column. A row past the end, such as row 7 of x, reads
    // the last value, so x + 1 is 31. The empty column e0 gives NaN.
    const PlotData data = detail::parseData(readKVON(R"({x: [10, 20, 30], pi: [1], PI: [5], e0: []})"));
    const ExprRow rows[] = {
        {readKVON("x + 1"), 2, 31},
        {readKVON("x + 1"), 7, 31},
        {readKVON("x - 1"), 0, 9},
        {readKVON("-x"), 1, -20},
        {call("-", 3), 0, -3},
        {call("-", 10, 3, 2), 0, 5},
        {call("-"), 0, 0},
        {call("/", 8), 0, 8},
        {call("/", 8, 2, 2), 0, 2},
        {call("/"), 0, 0},
        {call("+"), 0, 0},
        {call("*"), 0, 1},
        {call("Times", 2, 3, 4), 0, 24},
        {readKVON("mod(7.5, 2)"), 0, 1.5},
        {readKVON("pow(3)"), 0, 3},
        {readKVON("pow(2, 10)"), 0, 1024},
        {readKVON("clamp(5, 0, 1)"), 0, 1},
        {readKVON("clamp(-2)"), 0, 0},
        {readKVON("clamp(\"abc\", 2, 3)"), 0, 2},
        {readKVON("smoothstep(0, 1, 0.5)"), 0, 0.5},
        {readKVON("smoothstep(0, 1, \"abc\")"), 0, 0},
        {readKVON("smoothstep(0, 1, 7)"), 0, 1},
        {readKVON("round(2.5)"), 0, 3},
        {readKVON("round(-2.5)"), 0, -3},
        {readKVON("floor(-1.5) + ceil(1.2)"), 0, 0},
        {readKVON("mix(2, 4, 0.5)"), 0, 3},
        {readKVON("lerp(2, 4)"), 0, 2},
        {readKVON("atan2(1, 1)"), 0, pi / 4},
        {readKVON("abs(-2) * sqrt(16) + log10(100) + exp(0) + log(1)"), 0, 11},
        {readKVON("pi"), 0, pi},
        {readKVON("e"), 0, 2.718281828459045},
        {readKVON("PI"), 0, 5},
        {readKVON("row + index + i + row()"), 4, 16},
        {readKVON("Index(1, 2)"), 3, 3},
        {readKVON("missing"), 0, nan},
        {readKVON("e0"), 0, nan},
        {readKVON("[1, 2, 3]"), 0, 1},
        {readKVON("[1, 2, 3]"), 1, 2},
        {readKVON("[1, 2, 3]"), 2, 3},
        {readKVON("[1, 2, 3]"), 3, 3},
        {readKVON("[[5, 6], 7]"), 0, 5},
        {readKVON("[]"), 0, nan},
        {readKVON("\"12abc\""), 0, 12},
        {readKVON("\"abc\""), 0, nan},
        {readKVON("\"  -7.5e1x\""), 0, -75},
        {readKVON("\"1e999\""), 0, nan},
        {readKVON("true + false"), 0, 1},
        {readKVON("null"), 0, nan},
        {readKVON("{a: 1}"), 0, nan},
        {readKVON("foo(1)"), 0, nan},
        {readKVON("min(\"abc\", 1)"), 0, nan},
        {readKVON("min(1, \"abc\", 0.5)"), 0, 0.5},
        {readKVON("max(\"abc\", 1)"), 0, nan},
        {readKVON("max(1, \"abc\", 3)"), 0, 3},
        {readKVON("min()"), 0, 0},
        {readKVON("stat(count)"), 0, nan},
    };
    for (const ExprRow& row : rows) {
        SCOPED_TRACE(kvonText(row.expr) + " at row " + std::to_string(row.row));
        expectSame(detail::evalExpr(row.expr, data, row.row), row.expected);
    }
}

// The arguments are an amplitude, 1 by default, and a seed, 1337 by default. A value depends on
// just the seed and the row, so rows can be evaluated in any order. 2u - 1 carries [0, 1) to [-1,
// 1), and a negative seed counts as 0.
TEST(Expr, NoiseIsSplitMixOfSeedAndRow) {
    const PlotData data;
    for (uint64_t row : {0, 1, 7}) {
        SCOPED_TRACE(row);
        const double a = detail::evalExpr(readKVON("noise()"), data, row);
        EXPECT_EQ(a, 2 * splitMix(1337, row) - 1);
        EXPECT_GE(a, -1);
        EXPECT_LT(a, 1);
        EXPECT_EQ(detail::evalExpr(readKVON("noise(2, 5)"), data, row), 2 * (2 * splitMix(5, row) - 1));
        EXPECT_EQ(detail::evalExpr(readKVON("noise(1, -3)"), data, row), 2 * splitMix(0, row) - 1);
    }
    EXPECT_NE(detail::evalExpr(readKVON("noise()"), data, 0), detail::evalExpr(readKVON("noise()"), data, 1));
}

// Nesting beyond the limit has to end in NaN instead of exhausting the stack, both in evalExpr and
// in evalAfterStat.
TEST(Expr, DepthIsBounded) {
    const PlotData data;
    const auto nested = [](size_t levels) {
        cvar v = 1;
        for (size_t i = 0; i < levels; ++i)
            v = cvar(cvar::cfunc("Neg", std::move(v)));
        return v;
    };
    // Each Neg flips the sign, so the expected 1 relies on cMaxExprDepth - 2 being even.
    EXPECT_EQ(detail::evalExpr(nested(cMaxExprDepth - 2), data, 0), 1);
    EXPECT_TRUE(std::isnan(detail::evalExpr(nested(cMaxExprDepth), data, 0)));
    EXPECT_TRUE(std::isnan(detail::evalExpr(nested(100000), data, 0)));
    EXPECT_TRUE(std::isnan(detail::evalAfterStat(nested(100000), data, 0, detail::StatValues{})));
    cvar vectors = 2;
    for (int i = 0; i < 100000; ++i) {
        cvar::vector_t one;
        // Moving the inner value keeps each step cheap; a copy would duplicate the whole chain
        // built so far. Vectors need the bound too, since evaluating one goes on into its element.
        one.push_back(std::move(vectors));
        vectors = cvar(std::move(one));
    }
    EXPECT_TRUE(std::isnan(detail::evalExpr(vectors, data, 0)));
}

// Head names are compared with case, and a bare symbol has no head. With a count of 1 the list
// holds "Stat" alone, so the call stat(count) no longer matches.
TEST(Expr, HeadTests) {
    const cvar node = readKVON("stat(count)");
    const char* const names[] = {"Stat", "stat"};
    EXPECT_TRUE(detail::headIs(node, "stat"));
    EXPECT_FALSE(detail::headIs(node, "Stat"));
    EXPECT_FALSE(detail::headIs(readKVON("stat"), "stat"));
    EXPECT_TRUE(detail::headIsOneOf(node, names, 2));
    EXPECT_FALSE(detail::headIsOneOf(node, names, 1));
    const PlotData data = detail::parseData(readKVON("{x: [3, 4]}"));
    const cvar args = readKVON("f(x, 2)");
    // Arguments are evaluated at the context's row, so x gives 4 at row 1. An index past the
    // arguments returns the given default.
    const detail::CallContext context{args, data, 1};
    EXPECT_EQ(detail::callArg(context, 0, 9), 4);
    EXPECT_EQ(detail::callArg(context, 1, 9), 2);
    EXPECT_EQ(detail::callArg(context, 2, 9), 9);
    EXPECT_EQ(detail::evalCall(readKVON("x * 2"), data, 0), 6);
    EXPECT_TRUE(std::isnan(detail::evalCall(readKVON("5"), data, 0)));
}

// Slot i holds i + 0.5, so a result names the slot it was read from.
detail::StatValues indexed() {
    detail::StatValues stat;
    for (size_t i = 0; i < stat.values.size(); ++i)
        stat.values[i] = double(i) + 0.5;
    return stat;
}

// Aliases share a slot, such as width and binwidth at 3. An unknown name has NaN as its index, and
// adding 0.5 leaves it NaN, so one formula covers both kinds.
TEST(AfterStat, NamesAndAliases) {
    const detail::StatValues stat = indexed();
    const struct {
        const char* name;
        double index;
    } rows[] = {{"x", 0},        {"xmin", 1},       {"xmax", 2},     {"width", 3},    {"binwidth", 3},
                {"y", 4},        {"ymin", 5},       {"ymax", 6},     {"count", 7},    {"n", 8},
                {"prop", 9},     {"proportion", 9}, {"density", 10}, {"mean", 11},    {"average", 11},
                {"median", 12},  {"middle", 12},    {"min", 13},     {"minimum", 13}, {"max", 14},
                {"maximum", 14}, {"sum", 15},       {"total", 15},   {"q1", 16},      {"lower", 16},
                {"q3", 17},      {"upper", 17},     {"Count", nan},  {"", nan},       {"q2", nan}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        expectSame(detail::statValue(stat, row.name), row.index + 0.5);
    }
}

// Evaluated at row 1: [1, stat(y)] picks its second element, 4.5, and x + stat(x) adds the
// column's 20 to the stat's 0.5, so the two meanings of x stay apart. Further arguments to stat
// are ignored.
TEST(AfterStat, Evaluates) {
    const detail::StatValues stat = indexed();
    const PlotData data = detail::parseData(readKVON("{x: [10, 20]}"));
    const struct {
        const char* expr;
        double expected;
    } rows[] = {
        {"stat(count)", 7.5},
        {"stat(\"count\")", 7.5},
        {"stat()", nan},
        {"stat(Count)", nan},
        {"stat(count, 5)", 7.5},
        {"after_stat(n) + afterStat(q1) + Stat(x)", 8.5 + 16.5 + 0.5},
        {"stat(count) / stat(n) * 100", 7.5 / 8.5 * 100},
        {"[1, stat(y)]", 4.5},
        {"x + stat(x)", 20.5},
        {"AfterStat(count)", nan},
        {"clamp(stat(ymax), 0, 3)", 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.expr);
        expectSame(detail::evalAfterStat(readKVON(row.expr), data, 1, stat), row.expected);
    }
    EXPECT_EQ(detail::evalAfterStatCall(readKVON("stat(sum)"), data, 0, stat), 15.5);
    // A vector is no call, so evalAfterStatCall gives NaN even though evalAfterStat can evaluate
    // one.
    EXPECT_TRUE(std::isnan(detail::evalAfterStatCall(readKVON("[1]"), data, 0, stat)));
}

} // namespace
} // namespace vx::rk::test
