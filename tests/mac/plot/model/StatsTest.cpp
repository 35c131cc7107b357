/*
 * Checks the cells that the count, bin, summary and box plot statistics make from small inline
 * tables. A table is parsed from KVON, a layer spec picks its columns and options, and a list of
 * row indices says which rows to read and in what order. The resulting cells are compared field by
 * field, and some go on through statValuesOf, which flattens a cell into one fixed sequence of
 * numbers. Two further tests cover the choice of the grouping mapping and the names that mean
 * counting.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "PlotRecord.h"
#include "plot/model/Data.h"
#include "plot/model/Stats.h"

namespace vx::rk::test {
namespace {

using detail::RowList;

// Marks a place in an expected list where the statistic has no value, such as the mean of a count
// cell. expectValues tests these places with isnan, because NaN compares unequal even to itself.
constexpr double statsNaN = NAN;

// The null diagnostics list drops the parser's complaints, so a misspelt spec would show up only
// as wrong cells.
LayerSpec layer(const char* kvon) {
    return detail::parseLayer(readKVON(kvon), nullptr, "layer");
}

RowList allRows(size_t n) {
    RowList rows(n);
    std::iota(rows.begin(), rows.end(), 0);
    return rows;
}

// Compares just as many leading values as the list holds, so a shorter list leaves the rest
// unchecked. The tolerance is relative above 1 and absolute below it: 110 may be off by 1.1e-10,
// 0.4 by 1e-12.
void expectValues(const detail::StatValues& got, std::initializer_list<double> expected) {
    size_t i = 0;
    for (double e : expected) {
        if (std::isnan(e))
            EXPECT_TRUE(std::isnan(got.values[i])) << "index " << i << " is " << got.values[i];
        else
            EXPECT_NEAR(got.values[i], e, 1e-12 * std::max(1.0, std::fabs(e))) << "index " << i;
        ++i;
    }
}

// With no x mapped, the row index stands in for x, so five rows give five cells of one row each,
// even though the table is empty.
TEST(Stats, CountWithoutXCountsRowIndices) {
    const auto cells = detail::countStat(PlotData{}, layer("{}"), allRows(5));
    ASSERT_EQ(cells.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(cells[i].x, double(i));
        EXPECT_EQ(cells[i].count, 1);
        EXPECT_EQ(cells[i].row, i);
        EXPECT_EQ(cells[i].group, 0);
    }
}

TEST(Stats, CountGroupsOnlyUnderStackAndFill) {
    const PlotData data = detail::parseData(readKVON(R"({x: [1, 2, 1, 2, 3], g: [0, 1, 1, 1, 0]})"));
    // Under dodge the group mapping does not split the cells: rows 0 and 2 share x = 1, rows 1 and
    // 3 share x = 2, and row 4 stands alone, which makes three.
    const auto plain = detail::countStat(data, layer("{x: x, group: g, position: \"dodge\"}"), allRows(5));
    ASSERT_EQ(plain.size(), 3u);
    EXPECT_EQ(plain[0].count, 2);
    EXPECT_EQ(plain[1].count, 2);
    EXPECT_EQ(plain[2].row, 4u);
    // Stacking splits by fill, and cells keep the order in which their pairs first appear: row 0
    // gives (1, 0), rows 1 and 3 give (2, 1), row 2 gives (1, 1) and row 4 gives (3, 0).
    const auto stacked = detail::countStat(data, layer("{x: x, fill: g, position: \"stack\"}"), allRows(5));
    ASSERT_EQ(stacked.size(), 4u);
    EXPECT_EQ(stacked[0].x, 1);
    EXPECT_EQ(stacked[0].group, 0);
    EXPECT_EQ(stacked[1].x, 2);
    EXPECT_EQ(stacked[1].count, 2);
    EXPECT_EQ(stacked[2].x, 1);
    EXPECT_EQ(stacked[2].group, 1);
    EXPECT_EQ(stacked[2].row, 2u);
    // The cell holds 2 of the 5 counted rows, hence the share 0.4. Its width is 0, so the density
    // after it repeats the share instead of dividing by the width.
    expectValues(detail::statValuesOf(stacked[1], detail::statTotal(stacked)),
                 {2, 2, 2, 0, 2, 0, 2, 2, 5, 0.4, 0.4, statsNaN, statsNaN, statsNaN, statsNaN, statsNaN,
                  statsNaN, statsNaN});
}

// Equal values have no range to divide, so the bins cover half a unit on either side, 4.5 to 5.5.
// The value 5 then falls in bin 1 of three and bin 2 of four, which is bins / 2 in both cases.
TEST(Stats, BinsOfEqualValuesSpanOneUnit) {
    const PlotData data = detail::parseData(readKVON(R"({x: [5, 5, 5]})"));
    for (int bins : {3, 4}) {
        SCOPED_TRACE(bins);
        LayerSpec l = layer("{x: x}");
        l.bins = bins;
        const auto cells = detail::binStat(data, l, allRows(3));
        ASSERT_EQ(cells.size(), size_t(bins));
        EXPECT_EQ(cells.front().xmin, 4.5);
        EXPECT_DOUBLE_EQ(cells.back().xmin + 1.0 / bins, 5.5);
        EXPECT_EQ(cells[size_t(bins / 2)].count, 3);
    }
}

// A bin count of 0 gives one bin holding the three rows, while an empty row list gives no cells
// whatever the bin count.
TEST(Stats, BinsBelowOneActAsOne) {
    const PlotData data = detail::parseData(readKVON(R"({x: [1, 2, 3]})"));
    LayerSpec l = layer("{x: x}");
    l.bins = 0;
    const auto cells = detail::binStat(data, l, allRows(3));
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(cells[0].count, 3);
    EXPECT_TRUE(detail::binStat(data, l, {}).empty());
}

// Setting bins on the record bypasses the parser, so binStat has to apply the limit of 65536
// itself before it makes the cells.
TEST(Stats, BinCountsOfRecordsMadeInCodeKeepTheReadersLimit) {
    const PlotData data = detail::parseData(readKVON(R"({x: [0, 1]})"));
    LayerSpec l = layer("{x: x}");
    l.bins = 2147483647;
    EXPECT_EQ(detail::binStat(data, l, allRows(2)).size(), 65536u);
}

TEST(Stats, BinEdgesAndTheLastBin) {
    const PlotData data = detail::parseData(readKVON(R"({x: [30, 0, 9.5, 29.5]})"));
    // The rows are visited as 0, 30, 9.5, 29.5. The default of 30 bins makes each one unit wide,
    // and the maximum 30, which would fall in a bin past the end, is kept in the last one beside
    // 29.5. That cell reports row 0, the first of its two to be visited, and the empty bin 5
    // reports row 1, the head of the list.
    const auto cells = detail::binStat(data, layer("{x: x}"), {1, 0, 2, 3});
    ASSERT_EQ(cells.size(), 30u);
    for (size_t i = 0; i < cells.size(); ++i) {
        EXPECT_EQ(cells[i].xmin, double(i));
        // A bar fills 92 percent of its bin from the left edge, so xmax is not where the next bin
        // starts.
        EXPECT_EQ(cells[i].xmax, cells[i].xmin + 0.92 * 1.0);
    }
    EXPECT_EQ(cells[29].count, 2);
    EXPECT_EQ(cells[29].row, 0u);
    EXPECT_EQ(cells[9].count, 1);
    EXPECT_EQ(cells[9].row, 2u);
    EXPECT_EQ(cells[5].count, 0);
    EXPECT_EQ(cells[5].row, 1u);
    // The centre is that of the bar, 29 + 0.46. The density divides the share 2/4 by the bar's
    // width of 0.92, not by the bin's width of 1.
    expectValues(detail::statValuesOf(cells[29], detail::statTotal(cells)),
                 {29.46, 29, 29.92, 0.92, 2, 0, 2, 2, 4, 0.5, 2 / (4 * 0.92), statsNaN, statsNaN, statsNaN,
                  statsNaN, statsNaN, statsNaN, statsNaN});
}

// Two groups over ten bins could make 20 cells, but only the three that hold rows come back. A
// caller cannot use the bin number as an index here, as it can with ungrouped bins.
TEST(Stats, GroupedBinsKeepOnlyFilledCells) {
    const PlotData data = detail::parseData(readKVON(R"({x: [0, 10, 0, 10], g: [1, 1, 2, 1]})"));
    LayerSpec l = layer("{x: x, color: g, position: \"fill\"}");
    l.bins = 10;
    const auto cells = detail::binStat(data, l, allRows(4));
    ASSERT_EQ(cells.size(), 3u);
    EXPECT_EQ(cells[0].group, 1);
    EXPECT_EQ(cells[1].xmin, 9);
    EXPECT_EQ(cells[1].count, 2);
    EXPECT_EQ(cells[2].group, 2);
}

TEST(Stats, SummaryFunctions) {
    const PlotData data = detail::parseData(readKVON(R"({x: [1, 2, 2, 3], y: [1, null, 3, null]})"));
    // The mean skips null y values: x = 2 keeps one of its two rows, and x = 3 has none left and
    // gets no cell.
    const auto mean = detail::summaryStat(data, layer("{x: x, y: y}"), allRows(4));
    ASSERT_EQ(mean.size(), 2u);
    EXPECT_EQ(mean[1].x, 2);
    EXPECT_EQ(mean[1].rows, 1);
    EXPECT_EQ(mean[1].value, 3);
    // Counting takes rows whatever their y, so x = 3 gets its cell back. Its median is 1 although
    // its only y is null.
    const auto count = detail::summaryStat(data, layer("{x: x, y: y, summary: \"count\"}"), allRows(4));
    ASSERT_EQ(count.size(), 3u);
    EXPECT_EQ(count[1].rows, 2);
    EXPECT_EQ(count[1].value, 2);
    EXPECT_EQ(count[2].value, 1);
    EXPECT_EQ(count[2].median, 1);
    const PlotData many = detail::parseData(readKVON(R"({x: [1, 1, 1, 1], y: [4, 1, 3, 10]})"));
    const struct {
        const char* function;
        double value;
    } rows[] = {{"mean", 4.5},   {"average", 4.5}, {"median", 3.5}, {"middle", 3.5}, {"min", 1},
                {"maximum", 10}, {"total", 18},    {"n", 4},        {"Median", 4.5}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.function);
        LayerSpec l = layer("{x: x, y: y}");
        l.summary = row.function;
        const auto cells = detail::summaryStat(many, l, allRows(4));
        ASSERT_EQ(cells.size(), 1u);
        EXPECT_EQ(cells[0].value, row.value);
    }
    // The total of 8 passed in shows only in the two shares, 4/8. The ninth value stays the cell's
    // own 4 rows, where count and bin cells put the total.
    expectValues(detail::statValuesOf(detail::summaryStat(many, layer("{x: x, y: y}"), allRows(4))[0], 8),
                 {1, 1, 1, 0, 4.5, 1, 10, 4, 4, 0.5, 0.5, 4.5, 3.5, 1, 10, 18, statsNaN, statsNaN});
}

TEST(Stats, BoxplotQuartilesAndWhiskers) {
    const PlotData data = detail::parseData(readKVON(R"({x: [1, 1, 1, 1, 1, 2], y: [100, 2, 4, 1, 3, 7]})"));
    const auto cells = detail::boxplotStat(data, layer("{x: x, y: y}"), allRows(6));
    ASSERT_EQ(cells.size(), 2u);
    // The y values at x = 1 sort to 1, 2, 3, 4, 100, so the quartiles are 2, 3 and 4. The outlier
    // 100 stays in max and n, but the upper whisker stops at 4, the largest value near the box.
    const detail::BoxCell& c = cells[0];
    EXPECT_EQ(c.q1, 2);
    EXPECT_EQ(c.median, 3);
    EXPECT_EQ(c.q3, 4);
    EXPECT_EQ(c.lowerWhisker, 1);
    EXPECT_EQ(c.upperWhisker, 4);
    EXPECT_EQ(c.max, 100);
    EXPECT_EQ(c.n, 5);
    expectValues(detail::statValuesOf(c, detail::statTotal(cells)),
                 {1, 1, 1, 0, 3, 1, 4, 5, 5, 5.0 / 6, 5.0 / 6, 22, 3, 1, 100, 110, 2, 4});
    const detail::BoxCell& single = cells[1];
    for (double v : {single.lowerWhisker, single.q1, single.median, single.q3, single.upperWhisker})
        EXPECT_EQ(v, 7);
}

// Group numbers follow first appearance, so b is 0 and a is 1, and the quoted "a" joins the bare
// one. Within a group the cells are sorted by x, not by row.
TEST(Stats, SummaryAndBoxCellsSortByGroupThenX) {
    const PlotData data =
        detail::parseData(readKVON(R"({x: [3, 1, 2, 0], y: [1, 2, 3, 4], g: [b, a, b, "a"]})"));
    const LayerSpec l = layer("{x: x, y: y, color: g}");
    const auto summary = detail::summaryStat(data, l, allRows(4));
    const auto box = detail::boxplotStat(data, l, allRows(4));
    const double order[][2] = {{2, 0}, {3, 0}, {0, 1}, {1, 1}};
    ASSERT_EQ(summary.size(), 4u);
    ASSERT_EQ(box.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(summary[i].x, order[i][0]);
        EXPECT_EQ(summary[i].group, order[i][1]);
        EXPECT_EQ(box[i].x, order[i][0]);
        EXPECT_EQ(box[i].group, order[i][1]);
    }
}

TEST(Stats, SummaryGrouping) {
    const PlotData data = detail::parseData(readKVON(R"({t: ["a", "b"], v: [1, 2]})"));
    // An explicit group wins even when its column is numeric. After it come color, fill and
    // linetype, where a numeric column, a quoted constant or a missing column is passed over.
    const struct {
        const char* layer;
        const char* chosen; // the mapping expected, or "" for none
    } rows[] = {
        {"{group: v, color: t}", "group"}, {"{color: t, fill: t}", "color"},
        {"{color: v, fill: t}", "fill"},   {"{color: \"t\", linetype: t}", "linetype"},
        {"{color: v, fill: missing}", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.layer);
        const LayerSpec l = layer(row.layer);
        const cvar* got = detail::summaryGroupAes(l, data);
        // The addresses are compared because two mappings may name the same column, as color and
        // fill do in the second row.
        if (*row.chosen == 0)
            EXPECT_EQ(got, nullptr);
        else
            EXPECT_EQ(got, &l.aes.at(cstr(row.chosen)));
    }
    EXPECT_TRUE(detail::isCountFunction("n"));
    EXPECT_TRUE(detail::isCountFunction("count"));
    EXPECT_FALSE(detail::isCountFunction("Count"));
}

} // namespace
} // namespace vx::rk::test
