/*
 * Checks where axis ticks fall and how they are written. tickValues picks positions from explicit
 * breaks, whole numbers, powers of ten or round steps according to the scale, and formatTick turns
 * a position into text. Text columns take another path, in which categoryTicks pairs level indices
 * with names. tickLabelWidth then measures the widest resulting label for the layout. Expected
 * lists are compared exactly and in order, so reversed bounds must give reversed ticks.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "../model/PlotRecord.h"
#include "plot/pipeline/Panels.h"
#include "plot/pipeline/PlotText.h"
#include "plot/pipeline/Ticks.h"

namespace vx::rk::test {
namespace {

using namespace detail;

TEST(PlotTicks, NiceBreaks) {
    // The comparison is exact, so the wanted values repeat the additions: 0.2 + 0.2 + 0.2 is not
    // the double 0.6. A range with an infinite end yields just its finite start, and a
    // single-point range yields that point.
    const struct {
        int32_t n;
        double lo, hi;
        std::vector<double> want;
    } cases[] = {
        {4, 0, 10, {0, 5, 10}}, {6, 0.13, 0.97, {0.2, 0.4, 0.2 + 0.2 + 0.2, 0.2 + 0.2 + 0.2 + 0.2}},
        {4, 1, 1, {1}},         {1, 0, 10, {0}},
        {4, 10, 0, {10, 5, 0}}, {2, 0, 1, {0, 1}},
        {4, 0, INFINITY, {0}},  {3, 0, 1, {0, 0.5, 1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(niceBreaks(c.n, c.lo, c.hi), c.want) << c.n << " " << c.lo << " " << c.hi;
    // The list holds at most 2 n and at most 64 values.
    EXPECT_LE(niceBreaks(100, 0, 1000).size(), 64u);
}

TEST(PlotTicks, LogBreaks) {
    EXPECT_EQ(logBreaks(4, 1, 1000), (std::vector<double>{1, 10, 100, 1000}));
    EXPECT_EQ(logBreaks(4, 1000, 1), (std::vector<double>{1000, 100, 10, 1}));
    // No power of ten lies in 2..8, so a single value stands in: 10 to the power 0.5, about 3.16.
    // That is halfway between the decades 1 and 10, not the geometric mean of the bounds, which
    // would be 4.
    const std::vector<double> fallback = logBreaks(4, 2, 8);
    ASSERT_EQ(fallback.size(), 1u);
    EXPECT_NEAR(fallback[0], std::sqrt(10.0), 1e-12);
    // A non-positive lower end starts three decades below the upper one; invalid bounds are 1 and 10.
    EXPECT_EQ(logBreaks(4, 0, 100), (std::vector<double>{0.1, 1, 10, 100}));
    EXPECT_EQ(logBreaks(4, -5, -1), (std::vector<double>{1, 10}));
    // Seven powers of ten lie in this range; asking for one tick thins them to two.
    EXPECT_EQ(logBreaks(1, 1, 1e6).size(), 2u);
}

TEST(PlotTicks, TickValuesByScaleKind) {
    ScaleSpec discrete;
    discrete.discrete = true;
    EXPECT_EQ(tickValues(discrete, 6, 0.5, 4.5), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(tickValues(discrete, 6, 4.5, 0.5), (std::vector<double>{4, 3, 2, 1}));
    // Whole-number ticks on a discrete scale stop at 16 here, although 6 were asked for; the
    // scale's own tickCount of 20 below raises that. Between 0.2 and 0.8 there is no whole number,
    // so the round steps are used instead.
    EXPECT_EQ(tickValues(discrete, 6, 0, 100).size(), 16u);
    EXPECT_EQ(tickValues(discrete, 4, 0.2, 0.8), niceBreaks(4, 0.2, 0.8));
    discrete.tickCount = 20;
    EXPECT_EQ(tickValues(discrete, 6, 0, 100).size(), 20u);
    ScaleSpec breaks;
    breaks.hasBreaks = true;
    breaks.breaks = {-50, 3, 500};
    // Explicit breaks come back untouched, even those outside the range 0..10.
    EXPECT_EQ(tickValues(breaks, 6, 0, 10), breaks.breaks);
    ScaleSpec log;
    log.log = true;
    EXPECT_EQ(tickValues(log, 4, 1, 1000), logBreaks(4, 1, 1000));
    ScaleSpec counted;
    counted.tickCount = 2;
    EXPECT_EQ(tickValues(counted, 6, 0, 10), (std::vector<double>{0, 10}));
}

TEST(PlotTicks, FormatTick) {
    // A precision of -1 selects the format's default: one decimal for percent, two for scientific
    // and fixed, four significant digits for automatic. An exact tie such as 2.5 with no decimals
    // rounds to the even digit, giving 2. Negative zero must lose its sign in each format.
    const struct {
        LabelFormat format;
        int32_t precision;
        double value;
        const char* text;
    } cases[] = {
        {LabelFormat::percent, -1, 0.25, "25.0%"},
        {LabelFormat::scientific, -1, 0.25, "2.50e-01"},
        {LabelFormat::fixed, -1, 0.25, "0.25"},
        {LabelFormat::automatic, -1, 0.25, "0.25"},
        {LabelFormat::percent, -1, 1234567, "123456700.0%"},
        {LabelFormat::scientific, -1, 1234567, "1.23e+06"},
        {LabelFormat::fixed, -1, 1234567, "1234567.00"},
        {LabelFormat::automatic, -1, 1234567, "1.235e+06"},
        {LabelFormat::fixed, 0, 2.5, "2"},
        {LabelFormat::automatic, 2, 0.6000000000000001, "0.6"},
        {LabelFormat::fixed, 12, 1.0 / 3, "0.333333333333"},
        {LabelFormat::automatic, -1, -0.0, "0"},
        {LabelFormat::fixed, -1, -0.0, "0.00"},
        {LabelFormat::percent, -1, -0.0, "0.0%"},
        {LabelFormat::scientific, -1, -0.0, "0.00e+00"},
    };
    for (const auto& c : cases) {
        ScaleSpec scale;
        scale.labelFormat = c.format;
        scale.labelPrecision = c.precision;
        EXPECT_EQ(formatTick(scale, c.value), c.text) << c.value;
    }
    // A domain that starts just below 0, as a bar chart's count axis does, ticks at -0.
    std::string labels;
    // Comparing tick lists as numbers cannot reveal a negative zero, since -0.0 equals 0.0; only
    // the text shows it.
    for (double v : niceBreaks(4, -19.44, 505.44))
        labels += formatTick(ScaleSpec{}, v) + " ";
    EXPECT_EQ(labels, "0 200 400 ");
    ScaleSpec wide;
    wide.labelFormat = LabelFormat::fixed;
    // In fixed notation 1e300 has 301 digits before the point, so the label is cut to 63
    // characters.
    EXPECT_EQ(formatTick(wide, 1e300).size(), 63u);
}

TEST(PlotTicks, CategoryTicks) {
    const PlotSpec spec = parsePlotSpec(readKVON(R"({data: {t: ["b", "a", "c"], v: [1, 2, 3]}})"));
    const auto ticksOf = [&](const ScaleSpec& scale) {
        std::string text;
        for (const Tick& tick : categoryTicks(spec.data, "t", scale))
            text += formatNumber(tick.position, 6) + "=" + tick.label + " ";
        return text;
    };
    ScaleSpec plain;
    // Without an explicit list, levels are numbered in order of first appearance, not
    // alphabetically.
    EXPECT_EQ(ticksOf(plain), "0=b 1=a 2=c ");
    ScaleSpec ordered;
    ordered.categories = {"a", "b"};
    EXPECT_EQ(ticksOf(ordered), "0=a 1=b ");
    ordered.categoryBreaks = {"c", "x", "b"};
    ordered.labels = {"C"};
    // Category breaks choose and order the ticks, but positions still come from the level order: c
    // is not in the categories and follows a and b at 2. The unknown x is dropped, and b, having
    // no label left, shows its own name.
    EXPECT_EQ(ticksOf(ordered), "2=C 1=b ");
    ScaleSpec numeric;
    numeric.hasBreaks = true;
    numeric.breaks = {2, 0, 7};
    numeric.labels = {"two"};
    // Numeric breaks on a text column are read as level indices: 0 finds b, the first level in the
    // data. Index 7 names no level, so its tick stays with an empty label.
    EXPECT_EQ(ticksOf(numeric), "2=two 0=b 7= ");
    EXPECT_TRUE(categoryTicks(spec.data, "v", plain).empty());
    EXPECT_TRUE(categoryTicks(spec.data, "", plain).empty());
    EXPECT_EQ(categoryIndex(spec.data, "t", "c"), 2);
    // An unknown level or a numeric column gives NaN rather than an index that could be mistaken
    // for a real position.
    EXPECT_TRUE(std::isnan(categoryIndex(spec.data, "t", "z")));
    EXPECT_TRUE(std::isnan(categoryIndex(spec.data, "v", "b")));
}

} // namespace
} // namespace vx::rk::test

namespace vx::rk::test {
namespace {

using namespace detail;

TEST(PlotTicks, TickLabelWidths) {
    PlotSpec spec = parsePlotSpec(readKVON("{layers: {y: 1}}"));
    // Ticks 0, 5, 10 over (0, 10): the widest label is "10".
    EXPECT_EQ(tickLabelWidth(spec, 0, 10), textWidth("10", spec.theme.tickLabelSize));
    spec.yAxis.tickAngle = 90;
    EXPECT_NEAR(tickLabelWidth(spec, 0, 10), lineHeight(spec.theme.tickLabelSize), 1e-3);
    // Whole turns are removed and a remainder this close to zero counts as unrotated, so the width
    // must equal the plain text width exactly.
    spec.yAxis.tickAngle = 360.005;
    EXPECT_EQ(tickLabelWidth(spec, 0, 10), textWidth("10", spec.theme.tickLabelSize));
    spec.y.labels = {"a much longer label"};
    spec.yAxis.tickAngle = 0;
    EXPECT_EQ(tickLabelWidth(spec, 0, 10), textWidth("a much longer label", spec.theme.tickLabelSize));
    const PlotSpec text =
        parsePlotSpec(readKVON(R"({data: {t: ["short", "longest level"]}, layers: {y: t}})"));
    // The range -0.5..1.5 covers the level indices 0 and 1, so the widest label is a level name
    // rather than a number.
    EXPECT_EQ(tickLabelWidth(text, -0.5, 1.5), textWidth("longest level", text.theme.tickLabelSize));
}

} // namespace
} // namespace vx::rk::test
