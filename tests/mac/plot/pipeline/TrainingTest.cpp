/*
 * Checks how layers determine the axis ranges. A spec is parsed from text, trainLayerExtent widens
 * a horizontal and a vertical range layer by layer, and expandRange or trainDiscreteRanges then
 * adds the margins. Extents depend on where marks are really drawn, so jitter, dodge, stack and
 * fill are tested here as well. Several results are computed in two ways, once per row and once
 * through a prepared object, and the two must agree exactly.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "../model/PlotRecord.h"
#include "plot/model/Data.h"
#include "plot/pipeline/Positions.h"
#include "plot/pipeline/Training.h"

namespace vx::rk::test {
namespace {

using namespace detail;

PlotSpec trainingSpecOf(const char* kvon) {
    PlotSpec spec = parsePlotSpec(readKVON(kvon));
    // A spec that raises diagnostics fails here with its source text, so that a typo in a test's
    // spec does not pass for a training result.
    EXPECT_EQ(kvonText(diagnosticsValue(spec.diagnostics)), "[]") << kvon;
    return spec;
}

// The domains the plot's layers train, before expansion.
std::pair<Range, Range> trained(const PlotSpec& spec) {
    // An empty range runs from infinity to -infinity, so the first trained value sets both ends,
    // and an axis that no layer touches stays recognisably empty.
    Range h = emptyRange(), v = emptyRange();
    for (const LayerSpec& layer : spec.layers)
        trainLayerExtent(spec, h, v, layer, std::nullopt);
    return {h, v};
}

TEST(PlotPositions, JitterIsReproducible) {
    // These exact values pin the generator: a change to it would move the points of plots already
    // drawn.
    EXPECT_DOUBLE_EQ(jitterUnit(0, 17), 0.502021189821688);
    EXPECT_DOUBLE_EQ(jitterUnit(1, 17), 0.3914336791976073);
    EXPECT_EQ(jitterUnit(5, 53), jitterUnit(5, 53));
    const PlotSpec spec =
        trainingSpecOf(R"({data: {x: [1, 1], y: [2, 2]}, aes: {x: x, y: y}, layers: {position: "jitter"}})");
    const auto [h1, v1] = trained(spec);
    const auto [h2, v2] = trained(spec);
    // The offset is (unit - 0.5) * 0.2. Row 0 has unit 0.50202 and moves by 0.000404; row 1 has
    // 0.39143 and moves by -0.021713. Those two rows give the high and the low end. By default y
    // is not moved, so it stays at 2.
    EXPECT_NEAR(h1.hi, 1 + 0.000404, 1e-6);
    EXPECT_NEAR(h1.lo, 1 - 0.021713, 1e-6);
    EXPECT_EQ(h1.lo, h2.lo);
    EXPECT_EQ(v1.lo, 2);
    EXPECT_EQ(v1.hi, 2);
}

TEST(PlotPositions, DodgeSlots) {
    PlotSpec spec = trainingSpecOf(R"({data: {g: ["a", "b", "c"], one: [4, 4, 4], n: [1, 0, 2]},
        layers: [{position: "dodge", group: g}, {position: "dodge", group: one}, {position: "dodge", group: n},
                 {position: "dodge"}, {position: "dodge", group: missing}, {group: g}]})");
    // Row 1 gets a NaN group, which must not open a slot of its own: layer 2 has two slots, and
    // this row shares the first.
    setNumericColumn(spec.data, "n", {1, NAN, 2});
    // The slots share a width of 0.72 centred on the mark. Three groups get slots of 0.24, hence
    // -0.24, 0 and 0.24; two get 0.36, hence -0.18 and 0.18. Row 7 lies past the end of the column
    // and reads its last value, c. A single group, no group, a missing column or another position
    // gives 0.
    const struct {
        size_t layer;
        uint64_t row;
        double offset;
    } cases[] = {{0, 0, -0.24}, {0, 1, 0},    {0, 2, 0.24}, {0, 7, 0.24}, {1, 2, 0}, {2, 0, -0.18},
                 {2, 1, -0.18}, {2, 2, 0.18}, {3, 0, 0},    {4, 0, 0},    {5, 0, 0}};
    for (const auto& c : cases)
        EXPECT_NEAR(dodgeOffset(spec.data, spec.layers[c.layer], c.row), c.offset, 1e-12)
            << c.layer << " " << c.row;
}

TEST(PlotPositions, StackAndFill) {
    for (const char* position : {"stack", "fill"}) {
        const std::string kvon =
            std::string(R"({data: {x: [1, 1, 1, 1, 2], y: [2, 3, -1, -4, 0]}, aes: {x: x, y: y},
            layers: {geom: "bar", position: ")") +
            position + "\"}}";
        const PlotSpec spec = trainingSpecOf(kvon.c_str());
        const LayerSpec& layer = spec.layers[0];
        const RowList rows{0, 1, 2, 3, 4};
        const StackPiles piles(layer.position, rowMarks(spec.data, layer, rows));
        const bool fill = layer.position == Position::fill;
        // Positive and negative values at one x pile up separately, both starting from 0. At x = 1
        // the positive pile is 2 then 3 and the negative one -1 then -4. Fill divides by the
        // pile's total, 5 on either side, so the heights are 0.4, 0.6, -0.2 and -0.8. The lone 0
        // at x = 2 has a total of 0 and must give 0, not NaN.
        const double bases[] = {0, fill ? 0.4 : 2, 0, fill ? -0.2 : -1, 0};
        const double heights[] = {fill ? 0.4 : 2, fill ? 0.6 : 3, fill ? -0.2 : -1, fill ? -0.8 : -4, 0};
        for (uint64_t r : rows) {
            EXPECT_NEAR(piles.base(r), bases[r], 1e-12) << position << r;
            EXPECT_NEAR(piles.height(r), heights[r], 1e-12) << position << r;
            const double x = rawX(layer, spec.data, r), y = rawY(layer, spec.data, r);
            // The per-row functions work the pile out anew for the row, while StackPiles prepares
            // all rows at once. Exact equality keeps marks and trained ranges from drifting apart.
            EXPECT_EQ(stackBase(spec.data, layer, rows, r, x, y), piles.base(r)) << position << r;
            EXPECT_EQ(fillValue(spec.data, layer, rows, x, y), piles.height(r)) << position << r;
        }
    }
}

// A reader that looks a mapping up once reads what aesValue reads row by row: a column, a short column
// past its end, a missing column, a number, an unmapped aesthetic, and the names the evaluator reads
// as constants or the row index even where a column has the name.
TEST(PlotPositions, ReaderReadsAsAesValue) {
    const PlotSpec spec = trainingSpecOf(R"({data: {x: [1, 2, 3, 4], y: [5, 6], e: [7, 7, 7, 7],
        i: [9, 9, 9, 9], pi: [8, 8, 8, 8]}, aes: {y: y}, layers: [{geom: "point", aes: {x: x}},
        {geom: "point", aes: {x: e}}, {geom: "point", aes: {x: i}}, {geom: "point", aes: {x: pi}},
        {geom: "point", aes: {x: gone}}, {geom: "point", aes: {x: 2.5}}, {geom: "point", aes: {x: 3}}]})");
    ASSERT_EQ(spec.layers.size(), 7u);
    for (const LayerSpec& layer : spec.layers)
        for (const char* aesthetic : {"x", "y", "size"}) {
            const AesReader reader(layer, aesthetic, spec.data);
            // Rows 4 and 5 lie past the end of the longest column, so the handling of short
            // columns is compared as well.
            for (uint64_t row = 0; row < 6; ++row)
                EXPECT_EQ(reader(row, -1), aesValue(layer, aesthetic, spec.data, row, -1))
                    << aesthetic << row;
        }
    const RawPosition raw(spec.layers[0], spec.data);
    EXPECT_EQ(raw.x(3), 4);
    // The y column has only two values, so row 3 reads the last one, 6.
    EXPECT_EQ(raw.y(3), 6);
    // The name i means the row index, 3, although a column of nines has that name. The missing
    // column below also ends at the row index, because an x without a value falls back to it.
    EXPECT_EQ(RawPosition(spec.layers[2], spec.data).x(3), 3);
    EXPECT_EQ(RawPosition(spec.layers[4], spec.data).x(3), 3);
}

TEST(PlotTraining, LayerExtents) {
    // Bars include their baseline 0, so y values 3..7 train 0..7, while points train only their
    // values. Stacked 2 and 3 reach 5. Tiles extend half a unit to each side, so 1..2 becomes
    // 0.5..2.5. A count bar reaches the number of rows at its x, here 2. The boxplot's outlier 100
    // is left out, so its range ends at 4. A flipped plot swaps the two ranges, and a text x
    // trains its level indices.
    const struct {
        const char* kvon;
        Range h, v;
    } cases[] = {
        {R"({data: {x: [0, 10], y: [3, 7]}, aes: {x: x, y: y}, layers: {geom: "bar"}})", {0, 10}, {0, 7}},
        {R"({data: {x: [0, 10], y: [3, 7]}, aes: {x: x, y: y}, layers: {geom: "point"}})", {0, 10}, {3, 7}},
        {R"({data: {x: [1, 1], y: [2, 3]}, aes: {x: x, y: y}, layers: {geom: "bar", position: "stack"}})",
         {1, 1},
         {0, 5}},
        {R"({data: {x: [1, 2], y: [2, 3]}, aes: {x: x, y: y}, layers: {geom: "tile"}})",
         {0.5, 2.5},
         {1.5, 3.5}},
        {R"({data: {x: [1, 2], y: [2, 3], lo: [0, 1], hi: [5, 9]}, aes: {x: x, y: y},
             layers: {geom: "errorbar", ymin: lo, ymax: hi}})",
         {1, 2},
         {0, 9}},
        {R"({data: {x: [1, 2], y: [2, 3], xe: [7, 8]}, aes: {x: x, y: y}, layers: {geom: "segment", xend: xe}})",
         {1, 8},
         {2, 3}},
        {R"({data: {x: [1, 2], y: [2, 3]}, aes: {x: x, y: y}, layers: {geom: "point", position: "nudge", nudgeX: 1}})",
         {2, 3},
         {2, 3}},
        {R"({data: {x: [1, 2], y: [2, 30]}, aes: {x: x, y: y}, layers: {geom: "point"}, coord: {flip: true}})",
         {2, 30},
         {1, 2}},
        {R"({layers: {geom: "rule", yintercept: 4}})", {INFINITY, -INFINITY}, {4, 4}},
        {R"({layers: {geom: "point", x: 3, y: 4}})", {3, 3}, {4, 4}},
        {R"({data: {x: [1, 2]}, layers: {geom: "point", visible: false}})",
         {INFINITY, -INFINITY},
         {INFINITY, -INFINITY}},
        {R"({data: {x: [1, 2, 2, 5]}, aes: {x: x}, layers: {geom: "bar", stat: "count"}})", {1, 5}, {0, 2}},
        {R"({data: {x: [1, 2, 3, 4, 100], y: [1, 2, 3, 4, 100]},
             layers: {geom: "boxplot", stat: "boxplot", x: 1, y: y}})",
         {1, 1},
         {1, 4}},
        {R"({data: {t: ["b", "a"], y: [1, 2]}, layers: {geom: "point", x: t, y: y},
             scales: {x: {domain: ["a", "b"]}}})",
         {0, 1},
         {1, 2}},
    };
    for (const auto& c : cases) {
        const auto [h, v] = trained(trainingSpecOf(c.kvon));
        EXPECT_EQ(h.lo, c.h.lo) << c.kvon;
        EXPECT_EQ(h.hi, c.h.hi) << c.kvon;
        EXPECT_EQ(v.lo, c.v.lo) << c.kvon;
        EXPECT_EQ(v.hi, c.v.hi) << c.kvon;
    }
}

TEST(PlotTraining, LayerRows) {
    const PlotSpec spec = trainingSpecOf(R"({data: {a: [1, 2, 3]}, layers: [{x: [1, 2, 3, 4, 5]}, {x: a}]})");
    // An inline array longer than the data decides the row count: 5 against the 3 data rows.
    EXPECT_EQ(layerRows(spec.layers[0], spec.data, std::nullopt).size(), 5u);
    EXPECT_EQ(layerRows(spec.layers[1], spec.data, std::nullopt).size(), 3u);
    // Rows passed in by the caller are returned as they are, even an index beyond the data.
    EXPECT_EQ(layerRows(spec.layers[1], spec.data, RowList{7}), RowList{7});
    const PlotSpec empty = trainingSpecOf("{layers: [{geom: \"point\"}, {y: 2}]}");
    EXPECT_TRUE(layerRows(empty.layers[0], empty.data, std::nullopt).empty());
    // A constant needs no data to be drawn: it gives one row, whereas a layer with no mapping
    // gives none.
    EXPECT_EQ(layerRows(empty.layers[1], empty.data, std::nullopt), RowList{0});
}

TEST(PlotTraining, ExpandRange) {
    ScaleSpec linear;
    ScaleSpec log;
    log.log = true;
    ScaleSpec none;
    none.expand = -1;
    // The default margin is 4 percent of the span, so 0..10 becomes -0.4..10.4, and reversed
    // ranges stay reversed. A single value gets 5 percent of itself, 5 becoming 4.75..5.25, and a
    // lone 0 gets -1..1. Log scales work on exponents: 1..100 spans two decades, so each end moves
    // by 0.08. A single log value first widens by one decade each way. An empty range becomes
    // 0..1.
    const struct {
        const ScaleSpec* scale;
        Range in, out;
    } cases[] = {
        {&linear, {0, 10}, {-0.4, 10.4}},
        {&linear, {5, 5}, {4.75, 5.25}},
        {&linear, {0, 0}, {-1, 1}},
        {&linear, {10, 0}, {10.4, -0.4}},
        {&linear, {INFINITY, -INFINITY}, {0, 1}},
        {&none, {2, 3}, {2, 3}},
        {&log, {1, 100}, {std::pow(10.0, -0.08), std::pow(10.0, 2.08)}},
        {&log, {100, 1}, {std::pow(10.0, 2.08), std::pow(10.0, -0.08)}},
        {&log, {10, 10}, {std::pow(10.0, 0 - 0.08), std::pow(10.0, 2.08)}},
    };
    for (const auto& c : cases) {
        Range r = c.in;
        expandRange(*c.scale, r);
        EXPECT_NEAR(r.lo, c.out.lo, 1e-12) << c.in.lo << ".." << c.in.hi;
        EXPECT_NEAR(r.hi, c.out.hi, 1e-12) << c.in.lo << ".." << c.in.hi;
    }
}

TEST(PlotTraining, DiscreteRanges) {
    // A discrete axis gets half a step beyond its first and last position whatever the expand
    // setting: values 1..4 give 0.5..4.5. Text columns count from 0, so three levels give
    // -0.5..2.5, and a listed domain of four counts all four even when the data uses two.
    const struct {
        const char* kvon;
        Range h;
    } cases[] = {
        {R"({data: {x: [1, 2, 4]}, layers: {x: x}, scales: {x: {discrete: true}}})", {0.5, 4.5}},
        {R"({data: {x: [3, 3]}, layers: {x: x}, scales: {x: {type: "discrete"}}})", {2.5, 3.5}},
        {R"({data: {x: ["a", "b", "c"]}, layers: {x: x}, scales: {x: {expand: 0.5}}})", {-0.5, 2.5}},
        {R"({data: {x: ["a"]}, layers: {x: x}})", {-0.5, 0.5}},
        {R"({data: {x: ["a", "b"]}, layers: {x: x}, scales: {x: {domain: ["a", "b", "c", "d"]}}})",
         {-0.5, 3.5}},
        {R"({data: {x: ["a", "b"]}, layers: {x: x}, scales: {x: {domain: [0, 9]}}})", {0, 9}},
        {R"({data: {x: [1, 2, 4]}, layers: {x: x}})", {0, 9}},
    };
    for (const auto& c : cases) {
        const PlotSpec spec = trainingSpecOf(c.kvon);
        // The starting range 0..9 acts as a marker: the plain numeric column in the last case must
        // leave it unchanged.
        Range h{0, 9}, v{0, 9};
        trainDiscreteRanges(spec, h, v);
        EXPECT_EQ(h.lo, c.h.lo) << c.kvon;
        EXPECT_EQ(h.hi, c.h.hi) << c.kvon;
    }
}

} // namespace
} // namespace vx::rk::test
