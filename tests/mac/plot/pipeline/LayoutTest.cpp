/*
 * Checks the geometry of a page, the training of position domains and the split of data into facet
 * panels. layoutOf trains the scales, collects legends and facet levels, and hands these to
 * pageLayout, whose areas the tests compare with sums of margins, gaps and legend sizes. The facet
 * and training tests call their functions directly, and the last test draws a legend to see where
 * its vertices fall.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "../model/PlotRecord.h"
#include "plot/model/Data.h"
#include "plot/pipeline/Build.h"
#include "plot/pipeline/PlotText.h"

namespace vx::rk::test {
namespace {

using namespace detail;

PlotSpec layoutSpecOf(const std::string& kvon) {
    PlotSpec spec = parsePlotSpec(readKVON(kvon));
    EXPECT_EQ(kvonText(diagnosticsValue(spec.diagnostics)), "[]") << kvon;
    return spec;
}

PageLayout layoutOf(const PlotSpec& spec) {
    Range h{}, v{};
    // Training comes first because the left margin depends on the width of the tick labels, and
    // these on the vertical range v.
    trainPositionScales(spec, h, v, std::nullopt);
    return pageLayout(spec, buildLegends(spec), facetLevels(spec.data, spec.facet.rows),
                      facetLevels(spec.data, spec.facet.cols), v);
}

TEST(PlotLayout, SinglePanelFillsTheArea) {
    const PlotSpec spec =
        layoutSpecOf("{width: 300, height: 200, data: {x: [1, 2], y: [1, 2]}, aes: {x: x, y: y}}");
    const PageLayout l = layoutOf(spec);
    EXPECT_EQ(l.rows, 1u);
    EXPECT_EQ(l.cols, 1u);
    // Gaps lie between panels, so a single panel has none and fills the area.
    EXPECT_EQ(l.gap, 0);
    EXPECT_EQ(l.panelWidth, l.areaWidth);
    EXPECT_EQ(l.panelHeight, l.areaHeight);
    EXPECT_EQ(l.areaTop, 24);
    // The default margins take 24 at the top and 44 at the bottom, which leaves 132.
    EXPECT_EQ(l.areaHeight, 200 - 24 - 44);
    // The default left margin of 56 holds the tick labels.
    EXPECT_EQ(l.areaLeft, 56);
}

TEST(PlotLayout, ZeroMarginsStillLeaveRoomForTickLabels) {
    const PlotSpec spec = layoutSpecOf(R"({width: 300, height: 200, margin: 0, guides: {position: "none"},
        axes: {y: {ticks: false}}, scales: {y: {breaks: []}}})");
    const PageLayout l = layoutOf(spec);
    // Without data the vertical domain is 0 to 1, so those are the labels to measure. The left
    // side keeps their width plus 10 even with a margin of 0 and the y ticks switched off; the
    // other sides go down to 0.
    const float ticks = tickLabelWidth(spec, 0, 1);
    EXPECT_EQ(l.areaLeft, ticks + 10);
    EXPECT_EQ(l.areaTop, 0);
    EXPECT_EQ(l.areaWidth, 300 - l.areaLeft);
    EXPECT_EQ(l.areaHeight, 200);
    const PlotSpec empty = layoutSpecOf(R"({width: 300, height: 200, margin: 0, scales: {y: {breaks: [],
        labels: []}}})");
    // With an empty label list the 10 pixels still remain.
    EXPECT_GE(layoutOf(empty).areaLeft, 10);
}

// Margins of 500 on both sides would make the area 100 - 1000 = -900 wide; the sizes stop at 1
// instead of going negative.
TEST(PlotLayout, OversizedMarginsGiveOnePixel) {
    const PageLayout l = layoutOf(layoutSpecOf("{width: 100, height: 80, margin: 500}"));
    EXPECT_EQ(l.areaWidth, 1);
    EXPECT_EQ(l.areaHeight, 1);
    EXPECT_EQ(l.panelWidth, 1);
    EXPECT_EQ(l.panelHeight, 1);
}

TEST(PlotLayout, FacetGrid) {
    const PlotSpec spec =
        layoutSpecOf(R"({width: 400, height: 300, data: {r: [1, 1, 2, 2, 1, 2], c: [1, 2, 3, 1, 2, 3],
        x: [1, 2, 3, 4, 5, 6]}, aes: {x: x, y: x}, facet: {rows: r, cols: c}})");
    const PageLayout l = layoutOf(spec);
    EXPECT_EQ(l.rows, 2u);
    EXPECT_EQ(l.cols, 3u);
    EXPECT_EQ(l.gap, 28);
    // Three columns have two gaps of 28 between them, 56 together, and two rows have one.
    EXPECT_FLOAT_EQ(l.panelWidth, (l.areaWidth - 56) / 3);
    EXPECT_FLOAT_EQ(l.panelHeight, (l.areaHeight - 28) / 2);
}

TEST(PlotLayout, LegendBands) {
    const std::string data =
        R"(data: {x: [1, 2, 3], y: [1, 2, 3], g: ["a", "b", "c"]}, aes: {x: x, y: y, color: g})";
    const PlotSpec right = layoutSpecOf("{width: 400, height: 300, " + data + "}");
    const std::vector<Legend> legends = buildLegends(right);
    ASSERT_EQ(legends.size(), 1u);
    const float lw = legendWidth(legends);
    EXPECT_EQ(lw, 96); // short labels: the smallest width
    const PageLayout r = layoutOf(right);
    // A legend on the right takes its width plus 18 from the area, on top of the right margin of
    // 24: 114 pixels here.
    EXPECT_EQ(r.areaWidth, 400 - r.areaLeft - 24 - (lw + 18));
    const PlotSpec top = layoutSpecOf("{width: 400, height: 300, guides: {position: \"top\"}, " + data + "}");
    const PageLayout t = layoutOf(top);
    // A legend at the top pushes the area down instead: 16 for each of the three entries, with the
    // fixed amounts, puts it at 104.
    EXPECT_EQ(t.areaTop, 24 + 14 + 16 * 3 + 6 + 12);
    const PlotSpec none =
        layoutSpecOf("{width: 400, height: 300, guides: {position: \"none\"}, " + data + "}");
    // With guides off no legend is built, so the layout has no width to set aside.
    EXPECT_TRUE(buildLegends(none).empty());
    EXPECT_EQ(layoutOf(none).areaWidth, 400 - layoutOf(none).areaLeft - 24);
}

TEST(PlotLayout, LegendWidthIsClamped) {
    Legend legend;
    legend.title = std::string(200, 'W');
    // The long title is held to 180, the largest width. An empty list takes 0, not the smallest
    // width of 96.
    EXPECT_EQ(legendWidth({legend}), 180);
    EXPECT_EQ(legendWidth({}), 0);
}

// The default expansion adds 4% of the span at both ends: 5 to 10 becomes 4.8 to 10.2. A given
// domain is not expanded. A log scale cannot hold 0 or less, so [0, 100] starts at 0.1 and [-5, 0]
// is replaced by 1 to 10. Reverse swaps the expanded ends, leaving lo above hi.
TEST(PlotTraining, WholePlotDomains) {
    const struct {
        const char* kvon;
        Range h, v;
    } cases[] = {
        {"{layers: {geom: \"point\"}}", {0, 1}, {0, 1}},
        {R"({data: {x: [5, 10]}, aes: {x: x, y: x}, scales: {x: {includeZero: true, expand: 0}}})",
         {0, 10},
         {5 - 0.2, 10 + 0.2}},
        {R"({data: {x: [5, 10]}, aes: {x: x, y: x}, scales: {x: {log: true, domain: [0, 100]}}})",
         {0.1, 100},
         {4.8, 10.2}},
        {R"({data: {x: [5, 10]}, aes: {x: x, y: x}, scales: {x: {log: true, domain: [-5, 0]}}})",
         {1, 10},
         {4.8, 10.2}},
        {R"({data: {x: [5, 10]}, aes: {x: x, y: x}, scales: {x: {reverse: true}}})",
         {10.2, 4.8},
         {4.8, 10.2}},
    };
    for (const auto& c : cases) {
        Range h{}, v{};
        trainPositionScales(layoutSpecOf(c.kvon), h, v, std::nullopt);
        EXPECT_NEAR(h.lo, c.h.lo, 1e-12) << c.kvon;
        EXPECT_NEAR(h.hi, c.h.hi, 1e-12) << c.kvon;
        EXPECT_NEAR(v.lo, c.v.lo, 1e-12) << c.kvon;
        EXPECT_NEAR(v.hi, c.v.hi, 1e-12) << c.kvon;
    }
}

TEST(PlotFacets, LevelsAndRows) {
    // y makes the table six rows long, so f reads 3, 1, 3, 2, 2, 2 and g reads b, a, b, a, a, a.
    PlotSpec spec =
        layoutSpecOf(R"({data: {f: [3, 1, 3, 2], g: ["b", "a", "b", "a"], y: [0, 0, 0, 0, 0, 0]}})");
    std::string levels;
    for (const FacetLevel& l : facetLevels(spec.data, "f"))
        levels += l.label + " ";
    // Levels come in order of first appearance, not sorted.
    EXPECT_EQ(levels, "3 1 2 ");
    EXPECT_EQ(facetLevels(spec.data, "g")[0].label, "b");
    // A missing or unnamed column still gives one level, so an unfaceted plot has a panel to draw
    // in.
    EXPECT_EQ(facetLevels(spec.data, "missing").size(), 1u);
    EXPECT_EQ(facetLevels(spec.data, "").front().label, "");
    // The shorter column repeats its last value; NaN rows belong to no panel.
    EXPECT_EQ(panelRows(spec.data, "f", "", 2, 0), (RowList{3, 4, 5}));
    // The numbers are level values: f's own number, and for the text column g the index of its
    // level, b being 0 and a 1. f is 3 in rows 0 and 2, where g is b, so 3 with a is an empty
    // panel.
    EXPECT_EQ(panelRows(spec.data, "f", "g", 3, 1), (RowList{}));
    EXPECT_EQ(panelRows(spec.data, "f", "g", 3, 0), (RowList{0, 2}));
    EXPECT_EQ(panelRows(spec.data, "", "", 0, 0).size(), 6u);
    setNumericColumn(spec.data, "n", {NAN, 1});
    EXPECT_EQ(panelRows(spec.data, "n", "", 1, 0), (RowList{1, 2, 3, 4, 5}));
    setNumericColumn(spec.data, "empty", {});
    // An empty column has no last value to repeat, so no row matches.
    EXPECT_TRUE(panelRows(spec.data, "empty", "", 0, 0).empty());
}

// The limit is on the product: 32 x 32 is 1024 and passes, 33 x 32 is 1056 and does not. 2^32 x
// 2^32 wraps to 0 in 64 bits, so a check of the plain product would let it through.
TEST(PlotFacets, GridOfAtMost1024Panels) {
    const struct {
        uint64_t rows, cols;
        const char* error;
    } grids[] = {
        {1024, 1, "<no error>"},
        {1025, 1, "Plot2 facet grid is too large"},
        {32, 32, "<no error>"},
        {33, 32, "Plot2 facet grid is too large"},
        {1, 1025, "Plot2 facet grid is too large"},
        {uint64_t(1) << 32, uint64_t(1) << 32, "Plot2 facet grid is too large"},
    };
    for (const auto& g : grids)
        EXPECT_EQ(runtimeErrorOf([&] { checkFacetGrid(g.rows, g.cols); }), g.error)
            << g.rows << " x " << g.cols;
    // The build refuses a grid of 100 x 100 levels before it lays out a panel.
    const PlotSpec spec = layoutSpecOf(R"({width: 64, height: 64, data: {r: range(0, 99), c: range(0, 99)},
        layers: {geom: "point", x: r, y: c}, facet: {rows: r, cols: c}})");
    EXPECT_EQ(runtimeErrorOf([&] { buildPlot(spec); }), "Plot2 facet grid is too large");
}

TEST(PlotLayout, RightLegendOnANarrowCanvasEndsBeforeTheEdge) {
    const PlotSpec spec = layoutSpecOf(R"({width: 150, height: 200, data: {x: [1, 2], g: ["a", "b"]},
        aes: {x: x, y: x, color: g}})");
    const std::vector<Legend> legends = buildLegends(spec);
    PlotScene scene;
    scene.width = 150;
    scene.height = 200;
    drawLegends(scene, spec, legends, 60, 24, 100, 100);
    // Both extremes start at the opposite canvas edge, so a scene without vertices would leave
    // left at 150 and fail. Half of the canvas width, 75, takes clip x back to pixels.
    float right = 0;
    for (const Vertex& v : scene.vertices)
        right = std::max(right, (v.position[0] + 1) * 75);
    // The block starts at 150 - 96 - 2; its keys and labels lie inside it.
    float left = 150;
    for (const Vertex& v : scene.vertices)
        left = std::min(left, (v.position[0] + 1) * 75);
    EXPECT_NEAR(left, 150 - 96 - 2, 1e-3);
    EXPECT_LE(right, 150 - 2);
}

} // namespace
} // namespace vx::rk::test
