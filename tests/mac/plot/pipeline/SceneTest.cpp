/*
 * Checks the arithmetic that turns data values into coloured triangles: value to fraction of a
 * scale, fraction to pixel, pixel to clip space, and polyline to stroke triangles. The scale cases
 * use tables of inputs and hand-worked results. The stroke tests go the other way round:
 * strokeCorners runs strokePolyline and maps the clip positions back to pixels, so that expected
 * corners can be written in the same y-down frame as the input points. Vertices are appended to a
 * list that the caller owns, six for a stroke segment and three for a triangle.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "../model/PlotRecord.h"
#include "plot/pipeline/BuildLimits.h"
#include "plot/pipeline/Scene.h"
#include "plot/pipeline/Stroke.h"

namespace vx::rk::test {
namespace {

using namespace detail;

TEST(PlotScene, TriangleCornersMapToClipSpace) {
    VertexList v;
    // The viewport is 100 by 50 and y is flipped on the way to clip space. Pixel (25, 12.5) gives
    // x = 2 * 25 / 100 - 1 = -0.5 and y = 1 - 2 * 12.5 / 50 = 0.5.
    addTriangle(v, 100, 50, 0, 0, 100, 50, 25, 12.5f, {0.1f, 0.2f, 0.3f, 0.4f});
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].position, (std::array<float, 4>{-1, 1, 0, 1}));
    EXPECT_EQ(v[1].position, (std::array<float, 4>{1, -1, 0, 1}));
    EXPECT_EQ(v[2].position, (std::array<float, 4>{-0.5f, 0.5f, 0, 1}));
    EXPECT_EQ(v[2].color, (std::array<float, 4>{0.1f, 0.2f, 0.3f, 0.4f}));
    // Degenerate triangles are kept.
    addTriangle(v, 100, 50, 5, 5, 5, 5, 5, 5, {1, 1, 1, 1});
    EXPECT_EQ(v.size(), 6u);
}

TEST(PlotScene, LineHeightOfTextSizes) {
    // 1.28 in single precision times the point size, rounded up; sizes below 0.6 draw at 6 points.
    const struct {
        float size, points, line;
    } cases[] = {{1.0f, 10, 13}, {1.5f, 15, 20}, {1.2f, 12, 16}, {0.1f, 6, 8}, {0, 6, 8}, {2.5f, 25, 32}};
    for (const auto& c : cases) {
        EXPECT_EQ(textPointSize(c.size), c.points) << c.size;
        EXPECT_EQ(lineHeight(c.size), c.line) << c.size;
    }
}

TEST(PlotScene, NormalisedPositions) {
    ScaleSpec linear;
    ScaleSpec log;
    log.log = true;
    ScaleSpec logDiscrete = log;
    logDiscrete.discrete = true;
    // Linear positions are not clamped, so -5 in 0..10 gives -0.5, while a log scale sends values
    // below its lower end, zero, negatives and NaN to 0. Equal ends give the middle, 0.5. For log
    // bounds 0..1000 the lower end becomes 1, three decades down, so 10 lies at 1/3; bounds -5..-1
    // are replaced by 1..10, so 10 lies at 1. The discrete flag overrides log: (10 - 1) / (100 -
    // 1) = 9/99.
    const struct {
        const ScaleSpec* scale;
        double value, lo, hi, t;
    } cases[] = {
        {&linear, 0, 0, 10, 0},      {&linear, 10, 0, 10, 1},   {&linear, 2.5, 0, 10, 0.25},
        {&linear, -5, 0, 10, -0.5},  {&linear, 15, 0, 10, 1.5}, {&linear, 7, 3, 3, 0.5},
        {&linear, 2.5, 10, 0, 0.75}, {&log, 10, 1, 100, 0.5},   {&log, 0, 1, 100, 0},
        {&log, -3, 1, 100, 0},       {&log, NAN, 1, 100, 0},    {&log, 0.5, 1, 100, 0},
        {&log, 10, 100, 1, 0.5},     {&log, 100, 100, 1, 0},    {&log, 10, 0, 1000, 1.0 / 3.0},
        {&log, 10, 10, 10, 0.5},     {&log, 10, -5, -1, 1},     {&logDiscrete, 10, 1, 100, 9.0 / 99.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(normalisedPosition(*c.scale, c.value, c.lo, c.hi), c.t, 1e-12)
            << c.value << " in " << c.lo << ".." << c.hi << " log " << c.scale->log;
}

TEST(PlotScene, PixelsInsideThePanel) {
    const ScaleSpec linear;
    // The last four arguments are the panel's left, top, width and height. The high end of a
    // vertical scale sits at the top, pixel 30, and the low end at 30 + 100 = 130.
    EXPECT_EQ(verticalPixel(linear, 10, 0, 10, 20, 30, 200, 100), 30.0f);
    EXPECT_EQ(verticalPixel(linear, 0, 0, 10, 20, 30, 200, 100), 130.0f);
    EXPECT_EQ(horizontalPixel(linear, 0, 0, 10, 20, 30, 200, 100), 20.0f);
    EXPECT_EQ(horizontalPixel(linear, 10, 0, 10, 20, 30, 200, 100), 220.0f);
    EXPECT_EQ(horizontalPixel(linear, 4, 4, 4, 20, 30, 200, 100), 120.0f);
    EXPECT_EQ(verticalPixel(linear, 4, 4, 4, 20, 30, 200, 100), 80.0f);
    // Reversed: right to left, top to bottom.
    EXPECT_EQ(horizontalPixel(linear, 0, 10, 0, 20, 30, 200, 100), 220.0f);
    EXPECT_EQ(verticalPixel(linear, 0, 10, 0, 20, 30, 200, 100), 30.0f);
}

TEST(PlotScene, SceneSizeIsBounded) {
    VertexList v;
    // The limit is inclusive: one vertex more throws, the limit itself does not. The largest
    // 64-bit count must be refused too, which a size check that wrapped around would miss.
    EXPECT_EQ(runtimeErrorOf([&] { reserveVertices(v, cMaxSceneVertices + 1); }), "Plot2 scene is too large");
    EXPECT_EQ(runtimeErrorOf([&] { reserveVertices(v, UINT64_MAX); }), "Plot2 scene is too large");
    EXPECT_EQ(runtimeErrorOf([&] { reserveVertices(v, cMaxSceneVertices); }), "<no error>");
}

struct Corner {
    float x, y;
};

// The pixel corners of the stroke's triangles.
std::vector<Corner> strokeCorners(const std::vector<StrokePoint>& points, uint32_t w = 100,
                                  uint32_t h = 100) {
    VertexList v;
    strokePolyline(v, points, w, h);
    std::vector<Corner> corners;
    for (const Vertex& vertex : v)
        corners.push_back({(vertex.position[0] + 1) * float(w) / 2, (1 - vertex.position[1]) * float(h) / 2});
    return corners;
}

// The third value is half the stroke's width, and the last four are the colour, opaque red.
StrokePoint at(float x, float y, float hw = 0.5f) {
    return {x, y, hw, 1, 0, 0, 1};
}

void expectCorners(const std::vector<Corner>& got, const std::vector<Corner>& want, float tolerance) {
    // A fatal assertion leaves this helper at once, so the loop cannot index past the shorter
    // list.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].x, want[i].x, tolerance) << "corner " << i;
        EXPECT_NEAR(got[i].y, want[i].y, tolerance) << "corner " << i;
    }
}

TEST(PolylineStroke, StraightLineIsARectangleWithSquareCaps) {
    // The normal of (1, 0) is (0, 1), so the left corners lie below the line in the y-down frame.
    expectCorners(
        strokeCorners({at(10, 20), at(50, 20)}),
        {{9.5f, 20.5f}, {50.5f, 20.5f}, {50.5f, 19.5f}, {9.5f, 20.5f}, {50.5f, 19.5f}, {9.5f, 19.5f}}, 1e-4f);
}

TEST(PolylineStroke, CoincidentPointsGiveASquare) {
    expectCorners(strokeCorners({at(30, 30, 2), at(30, 30, 2)}),
                  {{28, 32}, {32, 32}, {32, 28}, {28, 32}, {32, 28}, {28, 28}}, 1e-4f);
}

TEST(PolylineStroke, JoinOffsets) {
    // The inner point's corners are the second segment's first two corners (indices 6 and 8).
    const struct {
        const char* name;
        std::vector<StrokePoint> points;
        float offset;
    } cases[] = {
        {"right angle", {at(10, 10, 1), at(50, 10, 1), at(50, 50, 1)}, std::sqrt(2.0f)},
        {"sharp turn", {at(10, 10, 1), at(50, 10, 1), at(10, 12, 1)}, 4},
        {"reversal", {at(10, 10, 1), at(50, 10, 1), at(10, 10, 1)}, 1},
        {"straight", {at(10, 10, 1), at(30, 10, 1), at(50, 10, 1)}, 1},
    };
    // With half width 1, a right angle puts the join corner at 1 / cos(45 degrees) = sqrt(2) from
    // the point. The sharp turn would reach about 40 and is held at 4. In a reversal the two
    // normals cancel, and the offset falls back to the plain half width.
    for (const auto& c : cases) {
        const std::vector<Corner> corners = strokeCorners(c.points);
        ASSERT_EQ(corners.size(), 12u) << c.name;
        // A segment's six vertices run start left, end left, end right, start left, end right,
        // start right. Vertices 6 and 11 are therefore the two corners at the start of the second
        // segment, and the inner point must lie midway between them.
        const Corner left = corners[6];
        const Corner right = corners[11];
        const float dx = left.x - c.points[1].x;
        const float dy = left.y - c.points[1].y;
        EXPECT_NEAR(std::sqrt(dx * dx + dy * dy), c.offset, 1e-4f) << c.name;
        EXPECT_NEAR(left.x + right.x, 2 * c.points[1].x, 1e-4f) << c.name;
        EXPECT_NEAR(left.y + right.y, 2 * c.points[1].y, 1e-4f) << c.name;
    }
}

TEST(PolylineStroke, ColoursFollowThePointsAndShortLinesDrawNothing) {
    VertexList v;
    strokePolyline(v, {at(0, 0)}, 10, 10);
    strokePolyline(v, {}, 10, 10);
    EXPECT_TRUE(v.empty());
    StrokePoint a = at(0, 5), b = at(10, 5);
    b.g = 1;
    strokePolyline(v, {a, b}, 10, 10);
    ASSERT_EQ(v.size(), 6u);
    // Green is 0 at the first point and 1 at the second, so this list also spells out the vertex
    // order: start, end, end, start, end, start.
    const float greens[] = {0, 1, 1, 0, 1, 0};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(v[i].color[1], greens[i]) << i;
}

} // namespace
} // namespace vx::rk::test
