/*
 * Checks the shapes that marks and text leave on a 200 x 100 canvas. Drawing calls append
 * triangles to a vertex list, pixelOf undoes the clip-space mapping, and markBoxOf gives the
 * extent of a run of vertices, which the tests compare with hand-worked positions. The text tests
 * cover two ways of drawing: shaped lines rasterized to coverage, and a dot font of small squares
 * that stands in when text cannot be shaped.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "plot/pipeline/Marks.h"
#include "plot/pipeline/PlotText.h"

namespace vx::rk::test {
namespace {

using namespace detail;

constexpr uint32_t W = 200, H = 100;
const Rgba red{1, 0, 0, 1};

struct Px {
    float x, y;
};

// Clip x from -1 to 1 covers 200 pixels and clip y, which points up, covers 100: clip (0, 0) is
// pixel (100, 50).
Px pixelOf(const Vertex& v) {
    return {(v.position[0] + 1) * float(W) / 2, (1 - v.position[1]) * float(H) / 2};
}

// The pixel extent of vertices [first, last).
struct MarkBox {
    float left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
};
MarkBox markBoxOf(const VertexList& v, size_t first = 0, size_t last = SIZE_MAX) {
    MarkBox b;
    // last is held to the size of the list, so the default SIZE_MAX means up to the end.
    for (size_t i = first; i < std::min(last, v.size()); ++i) {
        const Px p = pixelOf(v[i]);
        b.left = std::min(b.left, p.x);
        b.right = std::max(b.right, p.x);
        b.top = std::min(b.top, p.y);
        b.bottom = std::max(b.bottom, p.y);
    }
    return b;
}

// The round glyph is a fan of 360 / 20 = 18 triangles, 54 vertices, and shape 9 gives the same. A
// radius of 0.2 is raised to 0.75, so that box starts at 99.25. The triangle, shape 2, reaches
// 1.08 radii up and 0.82 down, from 39.2 to 58.2 about y = 50.
TEST(PlotMarks, PointGlyphs) {
    const float sin80 = std::sin(80 * 3.14159265f / 180);
    const struct {
        uint32_t shape;
        size_t vertices;
        float radius;
        MarkBox box;
    } cases[] = {
        // The fan's corners lie 20 degrees apart, so its highest corners are at 80 and 100 degrees.
        {0, 54, 10, {90, 50 - 10 * sin80, 110, 50 + 10 * sin80}},
        {9, 54, 10, {90, 50 - 10 * sin80, 110, 50 + 10 * sin80}},
        {0, 54, 0.2f, {99.25f, 50 - 0.75f * sin80, 100.75f, 50 + 0.75f * sin80}},
        {1, 6, 10, {90, 40, 110, 60}},
        {2, 3, 10, {90.6f, 39.2f, 109.4f, 58.2f}},
        {3, 6, 10, {90, 40, 110, 60}},
        {4, 12, 10, {88.1f, 38.1f, 111.9f, 61.9f}},
    };
    for (const auto& c : cases) {
        VertexList v;
        drawPoint(v, c.shape, W, H, 100, 50, c.radius, red);
        ASSERT_EQ(v.size(), c.vertices) << c.shape;
        const MarkBox b = markBoxOf(v);
        EXPECT_NEAR(b.left, c.box.left, 1e-3f) << c.shape;
        EXPECT_NEAR(b.top, c.box.top, 1e-3f) << c.shape;
        EXPECT_NEAR(b.right, c.box.right, 1e-3f) << c.shape;
        EXPECT_NEAR(b.bottom, c.box.bottom, 1e-3f) << c.shape;
    }
    VertexList times;
    drawPoint(times, 5, W, H, 100, 50, 10, red);
    EXPECT_EQ(times.size(), 12u);
}

// The dash extents along x of a horizontal styled segment from x = 10 (caps removed).
std::vector<std::array<float, 2>> dashesOf(uint32_t lineType, float length, float width) {
    VertexList v;
    drawStyledSegment(v, lineType, W, H, 10, 50, 10 + length, 50, width, red);
    // Strokes are at least 1 wide and stick out by half their width at both ends; taking h off
    // leaves the dash itself, measured from the segment's start at x = 10.
    const float h = std::max(width, 1.0f) / 2;
    std::vector<std::array<float, 2>> dashes;
    for (size_t i = 0; i < v.size(); i += 6) {
        const MarkBox b = markBoxOf(v, i, i + 6);
        dashes.push_back({b.left + h - 10, b.right - h - 10});
    }
    return dashes;
}

// Type 1 has dashes of 9 every 14 pixels, and type 7 gives the same. Type 2 has dashes of 2 every
// 6 at width 1, growing to 3 every 8.4 at width 3. The last dash is cut at the segment's end: 28
// to 30, not 37. A dashed segment of 0.0005 draws nothing, while a solid one of that length is
// still drawn.
TEST(PlotMarks, LineTypes) {
    const struct {
        uint32_t lineType;
        float length, width;
        std::vector<std::array<float, 2>> dashes;
    } cases[] = {
        {1, 30, 1, {{0, 9}, {14, 23}, {28, 30}}},
        {7, 30, 1, {{0, 9}, {14, 23}, {28, 30}}},
        {2, 13, 1, {{0, 2}, {6, 8}, {12, 13}}},
        {2, 18, 3, {{0, 3}, {8.4f, 11.4f}, {16.8f, 18}}},
        {0, 30, 1, {{0, 30}}},
        {1, 0.0005f, 1, {}},
        {0, 0.0005f, 1, {{0, 0.0005f}}},
    };
    for (const auto& c : cases) {
        const auto got = dashesOf(c.lineType, c.length, c.width);
        ASSERT_EQ(got.size(), c.dashes.size()) << c.lineType << " " << c.length;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i][0], c.dashes[i][0], 2e-3f) << c.lineType << " dash " << i;
            EXPECT_NEAR(got[i][1], c.dashes[i][1], 2e-3f) << c.lineType << " dash " << i;
        }
    }
}

// The vertex order, top left first and bottom right third, does not depend on which of the two
// corners is passed first.
TEST(PlotMarks, FillRectTakesAnyTwoCorners) {
    VertexList a, b;
    fillRect(a, W, H, 30, 40, 10, 20, red);
    fillRect(b, W, H, 10, 20, 30, 40, red);
    ASSERT_EQ(a.size(), 6u);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(a[i].position, b[i].position);
    const Px first = pixelOf(a[0]), third = pixelOf(a[2]);
    EXPECT_NEAR(first.x, 10, 1e-4f);
    EXPECT_NEAR(first.y, 20, 1e-4f);
    EXPECT_NEAR(third.x, 30, 1e-4f);
    EXPECT_NEAR(third.y, 40, 1e-4f);
}

TEST(PlotMarks, TextAnglesNearAFullTurnAreUpright) {
    VertexList upright, nearTurn, quarter;
    drawTextAt(upright, "Tick", W, H, 100, 50, 1, 0, red);
    drawTextAt(nearTurn, "Tick", W, H, 100, 50, 1, 360.005, red);
    drawTextAt(quarter, "Tick", W, H, 100, 50, 1, 90, red);
    ASSERT_FALSE(upright.empty());
    // 360.005 degrees counts as no turn, so the positions have to match exactly; a real rotation
    // by 0.005 degrees would shift them slightly.
    ASSERT_EQ(nearTurn.size(), upright.size());
    for (size_t i = 0; i < upright.size(); ++i)
        EXPECT_EQ(nearTurn[i].position, upright[i].position);
    // A quarter turn clockwise: the long side of the text runs down the canvas, centred on the point.
    const MarkBox wide = markBoxOf(upright), tall = markBoxOf(quarter);
    EXPECT_GT(wide.right - wide.left, wide.bottom - wide.top);
    EXPECT_GT(tall.bottom - tall.top, tall.right - tall.left);
    EXPECT_NEAR((tall.top + tall.bottom) / 2, 50, 1);
    EXPECT_NEAR((tall.left + tall.right) / 2, 100, 1);
    VertexList none;
    drawTextAt(none, "", W, H, 100, 50, 1, 45, red);
    EXPECT_TRUE(none.empty());
}

// The two cases of a letter share a glyph, and a space has no dots. Characters without a glyph,
// control bytes and bytes from 0x80 up included, get one common box; where char is signed, the
// latter are negative and cannot index a table as they are.
TEST(PlotText, DotFontGlyphs) {
    EXPECT_EQ(fallbackGlyph('a'), fallbackGlyph('A'));
    EXPECT_EQ(fallbackGlyph('A'), (std::array<uint8_t, 7>{0x0e, 0x11, 0x11, 0x1f, 0x11, 0x11, 0x11}));
    EXPECT_EQ(fallbackGlyph(' '), (std::array<uint8_t, 7>{}));
    const std::array<uint8_t, 7> box{0x1f, 0x11, 0x15, 0x15, 0x15, 0x11, 0x1f};
    for (char c : {'!', '@', '?', '(', '[', '~', '\x7f', '\x01', '\xe9', '\xff'})
        EXPECT_EQ(fallbackGlyph(c), box) << int(c);
    EXPECT_EQ(fallbackGlyph('Z'), (std::array<uint8_t, 7>{0x1f, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1f}));
}

// Counts the set bits of the glyph rows. A set bit is drawn as one square of two triangles, so a
// text has 6 * dots(text) vertices.
size_t dots(std::string_view text) {
    size_t n = 0;
    for (char c : text)
        for (uint8_t row : fallbackGlyph(c))
            n += size_t(__builtin_popcount(row));
    return n;
}

TEST(PlotText, DotFontDrawing) {
    VertexList v;
    drawFallbackText(v, "12.5%", W, H, 10, 20, 2, red);
    EXPECT_EQ(v.size(), 6 * dots("12.5%"));
    const MarkBox b = markBoxOf(v);
    // '1' leaves its first column empty; '%' fills the fifth cell, which starts 4 x 6 cells in.
    EXPECT_NEAR(b.left, 12, 1e-4f);
    EXPECT_NEAR(b.top, 20, 1e-4f);
    // Four characters of 6 cells at 2 pixels put '%' at 58, and its 5 cells end at 68. Seven rows
    // make the height 14.
    EXPECT_NEAR(b.right, 10 + 4 * 12 + 10, 1e-4f);
    EXPECT_NEAR(b.bottom, 20 + 14, 1e-4f);
    VertexList two;
    drawFallbackText(two, "I\nI", W, H, 10, 20, 1, red);
    // The newline draws nothing, so the second line starts right after the vertices of the first
    // I: 8 pixels lower and back at x = 10.
    EXPECT_NEAR(markBoxOf(two, 6 * dots("I")).top, 28, 1e-4f);
    EXPECT_NEAR(markBoxOf(two, 6 * dots("I")).left, 10, 1e-4f);
}

TEST(PlotText, TextThatCannotBeShapedUsesTheDotFont) {
    VertexList v;
    // The byte 0xff cannot occur in valid UTF-8.
    drawText(v, "\xff", W, H, 10, 20, 1, red);
    EXPECT_EQ(v.size(), 6 * dots("\xff"));
    // Two bytes of 6 cells at 1.5 pixels: 18.
    EXPECT_EQ(textWidth("\xff\xfe", 1.5f), 1.5f * 6 * 2);
}

TEST(PlotText, Widths) {
    EXPECT_EQ(textWidth("", 1), 0);
    EXPECT_EQ(textWidth("\n", 1), 0);
    const float a = textWidth("Axis", 1), b = textWidth("Axis title", 1);
    EXPECT_GT(a, 0);
    EXPECT_GT(b, a);
    EXPECT_EQ(a, std::ceil(a));
    // The widest line counts, and a trailing newline adds nothing.
    EXPECT_EQ(textWidth("Axis\nAxis title", 1), b);
    EXPECT_EQ(textWidth("Axis title\nAxis\n", 1), b);
    EXPECT_GT(textWidth("Axis", 2), a);
    // Scales of 0.3 and 0.6 measure the same, so small scales meet a lower bound.
    EXPECT_EQ(textWidth("Axis", 0.3f), textWidth("Axis", 0.6f));
}

TEST(PlotText, RasterIsCroppedWithAOnePixelMargin) {
    const TextRaster r = rasterizeTextLine("Hg", 1.2f);
    ASSERT_GT(r.width, 2);
    ASSERT_GT(r.height, 2);
    ASSERT_EQ(r.coverage.size(), size_t(r.width) * size_t(r.height));
    // Coverage is stored row by row, width bytes to a row.
    const auto at = [&](int32_t x, int32_t y) { return r.coverage[size_t(y) * size_t(r.width) + size_t(x)]; };
    uint8_t edge = 0, inner = 0;
    for (int32_t x = 0; x < r.width; ++x)
        edge = std::max({edge, at(x, 0), at(x, r.height - 1)});
    for (int32_t y = 0; y < r.height; ++y)
        edge = std::max({edge, at(0, y), at(r.width - 1, y)});
    for (uint8_t c : r.coverage)
        inner = std::max(inner, c);
    // A blank outermost ring shows that the crop cuts no glyph, and a 255 inside that some pixel
    // is fully covered.
    EXPECT_EQ(edge, 0);
    EXPECT_EQ(inner, 255);
    EXPECT_GE(r.offsetX, -2);
    EXPECT_LE(r.offsetX, 2);
    EXPECT_EQ(rasterizeTextLine("", 1).width, 0);
    EXPECT_TRUE(rasterizeTextLine(" ", 1).coverage.empty());
}

TEST(PlotText, LinesAndCoverage) {
    VertexList one, two;
    drawText(one, "a", W, H, 10, 20, 1, {0, 0, 1, 0.5f});
    drawText(two, "a\nb", W, H, 10, 20, 1, {0, 0, 1, 0.5f});
    ASSERT_GT(two.size(), one.size());
    // This compares the top of b with the top of a, and b is the taller letter, hence the
    // tolerance of 3 pixels.
    EXPECT_NEAR(markBoxOf(two, one.size()).top - markBoxOf(one).top, lineHeight(1), 3);
    VertexList trailing;
    drawText(trailing, "a\n", W, H, 10, 20, 1, {0, 0, 1, 0.5f});
    EXPECT_EQ(trailing.size(), one.size());
    VertexList full;
    drawText(full, "Hg", W, H, 10, 20, 1.2f, {0, 0, 1, 0.5f});
    float most = 0;
    for (const Vertex& vertex : full) {
        // A vertex's alpha is the colour's alpha times coverage / 255, and coverage under 9 is
        // left out: the faintest is 0.5 * 9 / 255, about 0.018. Full coverage gives exactly 0.5.
        EXPECT_GE(vertex.color[3], 0.5f * 9 / 255 - 1e-6f);
        most = std::max(most, vertex.color[3]);
    }
    EXPECT_EQ(most, 0.5f);
}

} // namespace
} // namespace vx::rk::test
