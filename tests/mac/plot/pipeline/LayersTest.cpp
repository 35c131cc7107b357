/*
 * Checks how layers become vertices and how legends are gathered from a spec. A drawing test
 * parses a small KVON spec with specOf, has drawn put its first layer into a bare panel, and
 * measures the result with boxOf in canvas pixels. Since the domains are passed in rather than
 * trained, the expected positions follow from plain arithmetic. The tests address vertices by
 * index, six for a rectangle or a straight stroke, so they also fix the order in which marks are
 * emitted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "../model/PlotRecord.h"
#include "plot/pipeline/Layers.h"
#include "plot/pipeline/Legends.h"

namespace vx::rk::test {
namespace {

using namespace detail;

// EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so need a
// void function. A diagnostic fails the test and prints the spec, but the parsed spec is still
// returned and used.
PlotSpec specOf(const std::string& kvon) {
    PlotSpec spec = parsePlotSpec(readKVON(kvon));
    EXPECT_EQ(kvonText(diagnosticsValue(spec.diagnostics)), "[]") << kvon;
    return spec;
}

// Starts inside out, so the first vertex sets all four sides. Over no vertices it stays infinite,
// which is why the tests check the vertex count before they measure.
struct Box {
    float left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
    float width() const { return right - left; }
    float height() const { return bottom - top; }
};

// Draws the spec's first layer into a panel of the given size at the canvas origin, with the given
// domains; the canvas is 1000 x 1000.
VertexList drawn(const PlotSpec& spec, float width, float height, Range x, Range y) {
    PlotScene scene;
    scene.width = 1000;
    scene.height = 1000;
    Panel panel;
    panel.width = width;
    panel.height = height;
    panel.x = x;
    panel.y = y;
    drawLayer(scene, spec, spec.layers[0], std::nullopt, panel);
    return scene.vertices;
}

Box boxOf(const VertexList& v, size_t first, size_t count) {
    Box b;
    for (size_t i = first; i < first + count && i < v.size(); ++i) {
        // Clip space back to pixels of the 1000 x 1000 canvas: x from -1 to 1 covers 0 to 1000,
        // and y is flipped, so clip y 0.8 is pixel row 100.
        const float x = (v[i].position[0] + 1) * 500, y = (1 - v[i].position[1]) * 500;
        b.left = std::min(b.left, x);
        b.right = std::max(b.right, x);
        b.top = std::min(b.top, y);
        b.bottom = std::max(b.bottom, y);
    }
    return b;
}

// Four ways to end up without marks: the layer is hidden, it has no data, its boxplot geom gets
// identity rows instead of boxplot statistics, or its text geom maps nothing but x and y.
TEST(PlotLayers, InvisibleAndEmptyLayersDrawNothing) {
    EXPECT_TRUE(drawn(specOf(R"({data: {x: [1, 2]}, aes: {x: x, y: x}, layers: {visible: false}})"), 100, 100,
                      {0, 3}, {0, 3})
                    .empty());
    EXPECT_TRUE(drawn(specOf(R"({layers: {geom: "point"}})"), 100, 100, {0, 3}, {0, 3}).empty());
    EXPECT_TRUE(
        drawn(
            specOf(R"({data: {x: [1, 2]}, aes: {x: x, y: x}, layers: {geom: "boxplot", stat: "identity"}})"),
            100, 100, {0, 3}, {0, 3})
            .empty());
    EXPECT_TRUE(drawn(specOf(R"({data: {x: [1, 2]}, aes: {x: x, y: x}, layers: {geom: "text"}})"), 100, 100,
                      {0, 3}, {0, 3})
                    .empty());
}

// An unset width is 0.72 of the panel's length along x divided by the number of bars: ten bars in
// 500 pixels give 0.72 * 50 = 36, four counted values in 400 give 72, and four in the 300 of a
// flipped panel's height give 54. A set width is taken in pixels. The line geom with the count
// stat expects the same bar as the bar geom.
TEST(PlotLayers, BarWidths) {
    const struct {
        const char* kvon;
        float width, height;
        bool flip;
        float barWidth;
    } cases[] = {
        {R"({data: {x: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]}, aes: {x: x, y: x}, layers: {geom: "bar"}})", 500, 100,
         false, 36},
        {R"({data: {x: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]}, aes: {x: x, y: x}, layers: {geom: "bar", width: 10}})",
         500, 100, false, 10},
        {R"({data: {x: [1, 2, 2, 3, 4]}, aes: {x: x}, layers: {geom: "bar", stat: "count"}})", 400, 100,
         false, 72},
        {R"({data: {x: [1, 2, 2, 3, 4]}, aes: {x: x}, layers: {geom: "line", stat: "count"}})", 400, 100,
         false, 72},
        {R"({data: {x: [1, 2, 2, 3, 4]}, aes: {x: x}, layers: {geom: "bar", stat: "count"}, coord: {flip: true}})",
         100, 300, true, 54},
        {R"({data: {x: [1, 2, 2, 3, 4]}, aes: {x: x}, layers: {geom: "bar", stat: "count", width: 10}})", 400,
         100, false, 10},
    };
    for (const auto& c : cases) {
        const VertexList v = drawn(specOf(c.kvon), c.width, c.height, {0, 10}, {0, 10});
        ASSERT_GE(v.size(), 6u) << c.kvon;
        const Box b = boxOf(v, 0, 6);
        // Under flip the bars lie sideways, so their thickness is the height of the box.
        EXPECT_NEAR(c.flip ? b.height() : b.width(), c.barWidth, 1e-3) << c.kvon;
    }
}

// Five rows share x = 1, two of group a and three of group b. Stacked, a spans 0 to 2 and b goes
// on from 2 to 5; filled, the counts are divided by their total, so a ends at 2 / 5 = 0.4 and b at
// 1.
TEST(PlotLayers, StackedAndFilledCountBars) {
    const std::string data =
        R"(data: {x: [1, 1, 1, 1, 1], g: ["a", "a", "b", "b", "b"]}, aes: {x: x, fill: g, group: g})";
    const struct {
        const char* position;
        float a0, a1, b0, b1;
    } cases[] = {
        {"stack", 0, 2, 2, 5},
        {"fill", 0, 0.4f, 0.4f, 1},
    };
    for (const auto& c : cases) {
        const PlotSpec spec = specOf("{" + data + ", layers: {geom: \"bar\", stat: \"count\", position: \"" +
                                     c.position + "\"}}");
        // A panel 100 high over the vertical domain (0, 10): one unit is 10 pixels, 0 at y = 100.
        const VertexList v = drawn(spec, 100, 100, {0, 2}, {0, 10});
        ASSERT_EQ(v.size(), 12u) << c.position;
        const Box a = boxOf(v, 0, 6), b = boxOf(v, 6, 6);
        EXPECT_NEAR(a.bottom, 100 - 10 * c.a0, 1e-3) << c.position;
        // Smaller pixel rows are higher up: stacked, the top of a is 100 - 20 = 80 and that of b
        // is 50.
        EXPECT_NEAR(a.top, 100 - 10 * c.a1, 1e-3) << c.position;
        EXPECT_NEAR(b.bottom, 100 - 10 * c.b0, 1e-3) << c.position;
        EXPECT_NEAR(b.top, 100 - 10 * c.b1, 1e-3) << c.position;
    }
    // Without stack or fill the table does not group: one bar of all five rows.
    for (const char* position : {"identity", "dodge", "jitter"}) {
        const PlotSpec spec = specOf("{" + data + ", layers: {geom: \"bar\", stat: \"count\", position: \"" +
                                     position + "\"}}");
        const VertexList v = drawn(spec, 100, 100, {0, 2}, {0, 10});
        ASSERT_EQ(v.size(), 6u) << position;
        // Five rows reach up to 100 - 10 * 5 = 50. x = 1 is the middle of (0, 2), pixel 50, and a
        // lone bar is 72 wide, so its left side is at 14; neither dodge nor jitter moves it.
        EXPECT_NEAR(boxOf(v, 0, 6).top, 50, 1e-3) << position;
        EXPECT_NEAR(boxOf(v, 0, 6).left, 50 - 36, 1e-3) << position;
    }
}

// An unset box width is 0.46 of a cell's share of the panel: 400 / 4 * 0.46 = 46. Caps are 0.62 of
// the box, 28.52 here. A width of 0.5 is raised to 1, which gives caps of 0.62. The boxplot stat
// draws boxes under the bar geom too.
TEST(PlotLayers, BoxesAndCaps) {
    const std::string data = R"(data: {x: [1, 2, 3, 4], y: [1, 2, 3, 4]}, aes: {x: x, y: y}, )";
    const struct {
        const char* rest;
        bool flip;
        float boxWidth, capWidth;
    } cases[] = {
        {R"(layers: {geom: "boxplot", stat: "boxplot"}})", false, 46, 28.52f},
        {R"(layers: {geom: "boxplot", stat: "boxplot", width: 0.5}})", false, 1, 0.62f},
        {R"(layers: {geom: "bar", stat: "boxplot"}})", false, 46, 28.52f},
        {R"(layers: {geom: "boxplot", stat: "boxplot"}, coord: {flip: true}})", true, 46, 28.52f},
    };
    for (const auto& c : cases) {
        const std::string kvon = "{" + data + c.rest;
        // Boxes across the panel's 400 pixels along x (its height under flip).
        const VertexList v = drawn(specOf(kvon), c.flip ? 100 : 400, c.flip ? 400 : 100, {0, 5}, {0, 5});
        // Four cells, each a fill rectangle and nine two-point strokes.
        ASSERT_EQ(v.size(), 4 * (6 + 9 * 6)) << kvon;
        // Skips the fill's 6 vertices and seven strokes of 6, so the cap is vertices 48 to 53 of
        // the first cell.
        const Box fill = boxOf(v, 0, 6), cap = boxOf(v, 6 + 7 * 6, 6);
        EXPECT_NEAR(c.flip ? fill.height() : fill.width(), c.boxWidth, 1e-3) << kvon;
        // The lower cap is the eighth stroke; strip its square caps of half width 0.7.
        EXPECT_NEAR((c.flip ? cap.height() : cap.width()) - 1.4f, c.capWidth, 1e-3) << kvon;
    }
}

// The cap width is 10 unless set, and a negative one counts as 0: the cap strokes are still
// emitted, with no length of their own. A linerange is a single stroke and ignores capWidth. The
// summary stat folds the two rows at x = 1 into one error bar.
TEST(PlotLayers, ErrorBarCaps) {
    const struct {
        const char* kvon;
        float cap;
        size_t strokes;
    } cases[] = {
        {R"({data: {x: [1], lo: [1], hi: [2]}, aes: {x: x, y: x}, layers: {geom: "errorbar", ymin: lo, ymax: hi}})",
         10, 3},
        {R"({data: {x: [1], lo: [1], hi: [2]}, aes: {x: x, y: x},
             layers: {geom: "errorbar", ymin: lo, ymax: hi, capWidth: -5}})",
         0, 3},
        {R"({data: {x: [1], lo: [1], hi: [2]}, aes: {x: x, y: x},
             layers: {geom: "linerange", ymin: lo, ymax: hi, capWidth: 8}})",
         0, 1},
        {R"({data: {x: [1, 1], y: [1, 2]}, aes: {x: x, y: y}, layers: {geom: "errorbar", stat: "summary"}})",
         10, 3},
    };
    for (const auto& c : cases) {
        const VertexList v = drawn(specOf(c.kvon), 100, 100, {0, 3}, {0, 3});
        ASSERT_EQ(v.size(), 6 * c.strokes) << c.kvon;
        // A linerange has no second stroke to measure. For the others that stroke is a cap, and
        // its box exceeds the cap width by the stroke's 1.5, half at either end.
        if (c.strokes == 3) {
            EXPECT_NEAR(boxOf(v, 6, 6).width() - 1.5f, c.cap, 1e-3) << c.kvon;
        }
    }
}

TEST(PlotLayers, Series) {
    // A line of three points is one polyline of two segments; dashed lines restart per segment.
    const std::string data = R"(data: {x: [0, 1, 2], y: [1, 2, 1]}, aes: {x: x, y: y}, )";
    EXPECT_EQ(drawn(specOf("{" + data + "layers: {geom: \"line\"}}"), 100, 100, {0, 2}, {0, 2}).size(), 12u);
    const VertexList dashed = drawn(specOf("{" + data + "layers: {geom: \"line\", linetype: \"dashed\"}}"),
                                    100, 100, {0, 2}, {0, 2});
    // Each segment is about 70.7 pixels long: dashes start at 0, 14, 28, 42, 56 and 70.
    EXPECT_EQ(dashed.size(), 2u * 6 * 6);
    // An area of three points: four triangles down to 0, then the outline.
    const VertexList area = drawn(specOf("{" + data + "layers: {geom: \"area\"}}"), 100, 100, {0, 2}, {0, 2});
    ASSERT_EQ(area.size(), 12u + 12);
    // The first 12 vertices are the fill. Value 0 is the foot of the panel, pixel row 100, and the
    // fill has to reach it though the data go no lower than 1.
    EXPECT_NEAR(boxOf(area, 0, 12).bottom, 100, 1e-3);
    // The fill's alpha is a product of two factors, about 0.706 * 0.55 = 0.388.
    EXPECT_NEAR(area[0].color[3], 180.0f / 255 * 0.55f, 1e-6);
    // A single point spans no width, so there is neither fill nor outline.
    EXPECT_TRUE(drawn(specOf(R"({data: {x: [1]}, aes: {x: x, y: x}, layers: {geom: "area"}})"), 100, 100,
                      {0, 2}, {0, 2})
                    .empty());
    // Two groups: two polylines, never joined.
    const VertexList groups =
        drawn(specOf(R"({data: {x: [0, 1, 0, 1], y: [0, 1, 1, 0], g: ["a", "a", "b", "b"]},
        aes: {x: x, y: y, color: g}, layers: {geom: "line"}})"),
              100, 100, {0, 1}, {0, 1});
    // One segment for each group; a line joined across the groups would have three segments, 18
    // vertices.
    EXPECT_EQ(groups.size(), 12u);
}

TEST(PlotLayers, MeanLineWindow) {
    // With window 3, the middle points average their neighbours.
    const PlotSpec spec = specOf(R"({data: {x: [0, 1, 2, 3], y: [0, 3, 0, 3]}, aes: {x: x, y: y},
        layers: {geom: "line", stat: "mean", window: 3, size: 1}})");
    const VertexList v = drawn(spec, 300, 300, {0, 3}, {0, 3});
    ASSERT_EQ(v.size(), 18u);
    // The second point is (1, mean(0, 3, 0) = 1) at pixel row 200; its corners lie within the miter
    // limit of it (2 pixels for half width 0.5).
    const float y = (1 - v[6].position[1]) * 500;
    EXPECT_NEAR(y, 200, 2);
}

// Which mappings split rows into series: here a text column under color or fill does, and so does
// a numeric column under group, while a numeric color and a constant group leave one series. Rows
// 0 and 2 share a value in both n and t, hence {0, 2} and {1}.
TEST(PlotLayers, SplitRowGroups) {
    const PlotSpec spec = specOf(R"({data: {n: [1, 2, 1], t: ["a", "b", "a"]},
        layers: [{color: n}, {group: 4}, {color: t}, {group: n}, {fill: t}]})");
    const RowList rows{0, 1, 2};
    EXPECT_EQ(splitRowGroups(spec.layers[0], spec.data, rows).size(), 1u);
    EXPECT_EQ(splitRowGroups(spec.layers[1], spec.data, rows).size(), 1u);
    EXPECT_EQ(splitRowGroups(spec.layers[2], spec.data, rows), (std::vector<RowList>{{0, 2}, {1}}));
    EXPECT_EQ(splitRowGroups(spec.layers[3], spec.data, rows), (std::vector<RowList>{{0, 2}, {1}}));
    EXPECT_EQ(splitRowGroups(spec.layers[4], spec.data, rows).size(), 2u);
    // No rows give no groups when there is a column to split by, but one empty group when there is
    // none.
    EXPECT_TRUE(splitRowGroups(spec.layers[3], spec.data, {}).empty());
    EXPECT_EQ(splitRowGroups(spec.layers[0], spec.data, {}), (std::vector<RowList>{{}}));
}

// Colour and shape mapped to the same column share one legend, and of the twelve levels a to l it
// lists the first eight, up to h.
TEST(PlotLegends, EntriesAndMerging) {
    const PlotSpec twelve = specOf(R"({data: {g: ["a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"],
        y: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]}, layers: {color: g, shape: g}})");
    const std::vector<Legend> legends = buildLegends(twelve);
    ASSERT_EQ(legends.size(), 1u);
    EXPECT_TRUE(legends[0].hasColor);
    EXPECT_TRUE(legends[0].hasPoint);
    EXPECT_FALSE(legends[0].hasLine);
    ASSERT_EQ(legends[0].entries.size(), 8u);
    EXPECT_EQ(legends[0].entries[7].label, "h");
    EXPECT_EQ(legends[0].entries[1].shape, 1u);

    // A numeric colour gets five evenly spaced labels over the column's extent, 0 to 100 in steps
    // of 25; the row order, here 0, 100, 50, plays no part.
    const PlotSpec numeric = specOf(R"({data: {v: [0, 100, 50]}, layers: {color: v, size: v}})");
    const std::vector<Legend> n = buildLegends(numeric);
    ASSERT_EQ(n.size(), 1u); // the size guide starts hidden
    std::string labels;
    for (const LegendEntry& e : n[0].entries)
        labels += e.label + " ";
    EXPECT_EQ(labels, "0 25 50 75 100 ");
    // A constant column has no extent to divide. The second label is 0.25, a quarter of the way
    // from 0 to 1, not a value near 7.
    const PlotSpec constant = specOf(R"({data: {v: [7, 7]}, layers: {color: v}})");
    const std::vector<Legend> constantLegends = buildLegends(constant);
    EXPECT_EQ(constantLegends[0].entries[1].label, "0.25");

    // Levels named in limits come first, in that order, and the remaining b follows, though the
    // data begin with it.
    const PlotSpec ordered = specOf(R"({data: {s: ["b", "a", "c"]}, layers: {shape: s},
        scales: {shape: {limits: ["c", "a"]}}})");
    labels.clear();
    const std::vector<Legend> shapes = buildLegends(ordered);
    for (const LegendEntry& e : shapes[0].entries)
        labels += e.label;
    EXPECT_EQ(labels, "cab");

    // Either switch, showLegend or visible, keeps a layer out of the legends.
    const PlotSpec hidden = specOf(R"({data: {s: ["b", "a"]}, layers: [{color: s, showLegend: false},
        {color: s, visible: false}]})");
    EXPECT_TRUE(buildLegends(hidden).empty());
    const PlotSpec two =
        specOf(R"({data: {s: ["b", "a"], t: ["x", "y"]}, layers: [{color: s}, {color: t}]})");
    // Two colour mappings to different columns do not give two legends: the first layer's column
    // keeps the colour guide.
    const std::vector<Legend> first = buildLegends(two);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].key, "s");
}

} // namespace
} // namespace vx::rk::test
