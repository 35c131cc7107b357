/*
 * Pins down how loosely typed KVON values turn into text, numbers and truth values, and what
 * happens when they cannot. Most readings take a fallback that is returned for unusable input, and
 * the tests choose fallbacks that a real reading would not give by chance. Parsers report problems
 * to an optional diagnostics list, which must not affect the values they return. The last tests
 * fix the number format and the conversions to 32-bit integers.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "PlotRecord.h"

namespace vx::rk::test {
namespace {

using namespace detail;

// A number is read from the start of a text, so "12px" gives 12, while the overflowing "1e999"
// gives the fallback. Truth words must match exactly: "Yes" and "off " with its blank both fall
// back.
TEST(ValueReadings, TextNumberAndTruth) {
    const struct {
        const char* value;
        const char* text;
        double number; // NaN: the fallback 9
        int truth;     // -1: the fallback
    } rows[] = {
        {"\"abc\"", "abc", NAN, -1},
        {"\"12px\"", "12px", 12, -1},
        {"\"  -3.5e2 \"", "  -3.5e2 ", -350, -1},
        {"\"1e999\"", "1e999", NAN, -1},
        {"\"0x10\"", "0x10", 16, -1},
        {"sym", "sym", NAN, -1},
        {"true", "true", 1, 1},
        {"false", "false", 0, 0},
        {"7", "7", 7, 1},
        {"0", "0", 0, 0},
        {"2.5", "2.5", 2.5, 1},
        {"3.0", "3.0", 3, 1},
        {"null", "F", NAN, -1},
        {"[1]", "F", NAN, -1},
        {"{a: 1}", "F", NAN, -1},
        {"\"on\"", "on", NAN, 1},
        {"yes", "yes", NAN, 1},
        {"\"show\"", "show", NAN, 1},
        {"\"1\"", "1", 1, 1},
        {"\"hide\"", "hide", NAN, 0},
        {"\"none\"", "none", NAN, 0},
        {"\"0\"", "0", 0, 0},
        {"\"Yes\"", "Yes", NAN, -1},
        {"\"off \"", "off ", NAN, -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        const cvar v = readKVON(row.value);
        EXPECT_EQ(textOr(v, "F"), row.text);
        EXPECT_EQ(numberOr(v, 9), std::isnan(row.number) ? 9 : row.number);
        // Trying both fallbacks tells a real reading from a fallback that happens to equal it.
        for (bool fallback : {false, true})
            EXPECT_EQ(boolOr(v, fallback), row.truth < 0 ? fallback : row.truth == 1);
    }
}

TEST(ValueReadings, ReferencesAreFollowed) {
    cvar number = 4.5, text = "abc", map = readKVON("{theme: 3}");
    EXPECT_EQ(numberOr(cvar::reference(number), 0), 4.5);
    EXPECT_EQ(textOr(cvar::reference(text), ""), "abc");
    // The complaint about theme can arise only if the parser looks through the reference into the
    // map.
    const PlotSpec spec = parsePlotSpec(cvar::reference(map));
    EXPECT_EQ(kvonText(diagnosticsValue(spec.diagnostics)),
              kvonText(readKVON(R"(["0 theme: theme is not a map"])")));
}

TEST(ValueReadings, ANullListCollectsNothingAndReadsTheSame) {
    const cvar scale = readKVON(R"({domain: [0], ticks: 100, format: "x", color: 1, breaks: [1, 2]})");
    Diagnostics list;
    const ScaleSpec a = parseScale(scale, &list, "s");
    const ScaleSpec b = parseScale(scale, nullptr, "s");
    EXPECT_EQ(kvonText(scaleValue(a)), kvonText(scaleValue(b)));
    EXPECT_EQ(list.size(), 3u);
    addDiagnostic(nullptr, 0, "p", "m");
    addDiagnostic(&list, 1, "p", "m");
    EXPECT_EQ(list.back().level, 1);
}

// The precision counts significant digits, as in printf's %g: 100000 still fits in six, while 1e6
// needs a seventh and switches to an exponent. A NaN loses its sign.
TEST(ValueReadings, NumbersAreWrittenLikePrintf) {
    const struct {
        double value;
        int precision;
        const char* text;
    } rows[] = {{2.5, 6, "2.5"},           {1234567, 6, "1.23457e+06"},
                {1234567, 4, "1.235e+06"}, {NAN, 6, "nan"},
                {-NAN, 4, "nan"},          {-INFINITY, 6, "-inf"},
                {0.0001, 6, "0.0001"},     {1e-5, 6, "1e-05"},
                {100000, 6, "100000"},     {1e6, 6, "1e+06"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(formatNumber(row.value, row.precision), row.text);
    }
}

// Halves round away from zero, values out of range stop at the nearest limit, and only NaN takes
// the fallback 7.
TEST(ValueReadings, SaturatingConversions) {
    EXPECT_EQ(roundToInt32(2.5, 7), 3);
    EXPECT_EQ(roundToInt32(-2.5, 7), -3);
    EXPECT_EQ(roundToInt32(1e300, 7), 2147483647);
    // The minimum is written as a difference because 2147483648 does not fit in an int.
    EXPECT_EQ(roundToInt32(-1e300, 7), -2147483647 - 1);
    EXPECT_EQ(roundToInt32(NAN, 7), 7);
    EXPECT_EQ(truncToInt32(-0.9, 7), 0);
    EXPECT_EQ(truncToInt32(INFINITY, 7), 2147483647);
}

} // namespace
} // namespace vx::rk::test
