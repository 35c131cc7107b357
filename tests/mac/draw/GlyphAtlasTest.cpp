/*
 * Checks how text becomes textured quads: glyphs are laid out, drawn once into a shared atlas,
 * cached, and sent out as six vertices each. A typical test queues text, calls render(), and then
 * reads the glyph cache, the packing cursor and the built vertices from the surface's record, or
 * the pixels from a caller's buffer. The cache fills during render(), so entries are looked up
 * after it. Expected positions come from FontReference or from glyphPosition on a surface. The
 * later tests arm device faults, change the thread count or switch the shading path, and compare
 * whole buffers.
 */
#include "mac/DeviceTest.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <span>

#include "DrawSupport.h"
#include "TextSupport.h"
#include "draw/DrawLimits.h"
#include "draw/DrawProgram.h"
#include "gpu/Device.h"
#include "gpu/Faults.h"
#include "gpu/Sample.h"

namespace vx {
namespace {

namespace gpu = rk::gpu;
using test::failureOf;
using test::FontReference;
using test::P2;
using test::recordOf;
using Bytes = std::vector<uint8_t>;

using test::cFamily;
// A double, so that dividing a pixel count by it gives a texture coordinate and not an integer
// quotient.
constexpr double cSide = double(rk::cAtlasSide);

class GlyphAtlas : public ::vx::rk::gpu::test::DeviceTest {};

// Returns a typed copy of the vertex bytes of the last render, so the result stays valid when the
// surface renders again.
std::vector<rk::TextVertex> verticesOf(const CDraw& d) {
    const std::span<const uint8_t> bytes = recordOf(d).builtTextVertices();
    std::vector<rk::TextVertex> out(bytes.size() / sizeof(rk::TextVertex));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(rk::TextVertex));
    return out;
}

// Builds the cache key as the size in 64ths of a unit, rounded: 12 becomes 768. The result points
// into the surface's own cache, or is null if the glyph was never made. Sizes whose 64ths do not
// fit an int32_t must not be passed.
const GlyphEntry* entryOf(const CDraw& d, const char* font, double size, uint32_t code) {
    const auto& cache = recordOf(d).glyphCache;
    const auto found = cache.find({font, int32_t(std::round(size * 64)), code});
    return found == cache.end() ? nullptr : &found->second;
}

// The atlas cell of an entry: its corner is one pixel above and left of the texture window.
struct Cell {
    uint64_t x, y, w, h;
};
// Takes back the one-pixel margin around the ink: a glyph 13.2 wide has a cell of 14 + 2 = 16.
// Call it for inked glyphs only, since an entry with uMin 0 would make 0 - 1 wrap to a huge
// unsigned number. Multiples of 1/2048 are exact in a float, so the corner comes back without
// error.
Cell cellOf(const GlyphEntry& e) {
    return {uint64_t(e.uMin * cSide) - 1, uint64_t(e.vMin * cSide) - 1, uint64_t(std::ceil(e.width)) + 2,
            uint64_t(std::ceil(e.height)) + 2};
}

TEST_F(GlyphAtlas, SixVerticesPerInkedGlyphAndSpacesOnlyAdvance) {
    const double size = 20;
    FontReference font(cFamily, size);
    CDraw d(64, 64, nullptr);
    d.setFont(cFamily, size);
    d.setFillColor({0.25, 0.5, 1, 0.8});
    d.setGlobalAlpha(0.5);
    d.text("A B", {2, 3}, {200, 100}, {0, 0});
    d.render();
    // One count per text, in vertices: A and B give six each and the space gives none.
    EXPECT_EQ(recordOf(d).textVertexCounts, (std::vector<uint64_t>{12}));
    const std::vector<rk::TextVertex> v = verticesOf(d);
    ASSERT_EQ(v.size(), 12u);

    // Looked up after the render, which is what fills the cache.
    const GlyphEntry *a = entryOf(d, cFamily, size, 'A'), *space = entryOf(d, cFamily, size, ' '),
                     *b = entryOf(d, cFamily, size, 'B');
    ASSERT_TRUE(a && space && b);
    EXPECT_EQ(space->width, 0);
    EXPECT_EQ(space->uMax, 0);
    EXPECT_NEAR(space->advance, font.glyph(' ').advance, 1e-9);
    // Two cells side by side on the first shelf; the space has none.
    EXPECT_EQ(cellOf(*a).x, 0u);
    // The atlas starts empty, so the first glyph takes the corner and B begins where A's cell
    // ends, margins included.
    EXPECT_EQ(cellOf(*a).y, 0u);
    EXPECT_EQ(cellOf(*b).x, cellOf(*a).w);
    EXPECT_EQ(recordOf(d).atlasCursorX, cellOf(*a).w + cellOf(*b).w);
    EXPECT_EQ(recordOf(d).atlasShelfHeight, std::max(cellOf(*a).h, cellOf(*b).h));

    // A's quad and its texture window, corner by corner; B starts after both advances.
    const P2 corner = font.corner('A', 2, 3);
    const float x0 = float(corner[0]), y0 = float(corner[1]);
    const float x1 = float(corner[0] + font.glyph('A').width()),
                y1 = float(corner[1] + font.glyph('A').height());
    // Two triangles that share the diagonal: top left, top right, bottom left, then bottom left,
    // top right, bottom right. Other tests rely on this order when they take vertex 0 as the top
    // left corner and vertex 5 as the bottom right.
    const float expected[6][4] = {{x0, y0, a->uMin, a->vMin}, {x1, y0, a->uMax, a->vMin},
                                  {x0, y1, a->uMin, a->vMax}, {x0, y1, a->uMin, a->vMax},
                                  {x1, y0, a->uMax, a->vMin}, {x1, y1, a->uMax, a->vMax}};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_NEAR(v[i].position.x, expected[i][0], 1e-4) << i;
        EXPECT_NEAR(v[i].position.y, expected[i][1], 1e-4) << i;
        // Exact, because the coordinates are copied from the entry; the positions above are
        // computed and so get a tolerance.
        EXPECT_EQ(v[i].uv.x, expected[i][2]) << i;
        EXPECT_EQ(v[i].uv.y, expected[i][3]) << i;
        EXPECT_EQ(v[i].color.w, 0.4f) << i;
        EXPECT_EQ(v[i].color.z, 1.0f) << i;
    }
    EXPECT_EQ(a->uMin, float(1 / cSide));
    // The window ends at the glyph's true width, not at the rounded width of its cell.
    EXPECT_EQ(a->uMax, float((1 + font.glyph('A').width()) / cSide));
    EXPECT_NEAR(v[6].position.x, 2 + font.glyph('A').advance + font.glyph(' ').advance + font.glyph('B').xMin,
                1e-4);
}

TEST_F(GlyphAtlas, SizesShareAnEntryWhenTheirSixtyFourthsRoundTogether) {
    CDraw d(16, 16, nullptr);
    struct Case {
        double size;
        size_t entries; // after this size's text was rendered
    };
    // In 64ths the sizes are 768, 768.32, 768.64, 767.36, 767.99 and 768.5. They round to 768,
    // 768, 769, 767, 768 and 769, so three distinct keys remain.
    const Case cases[] = {{12, 1}, {12.005, 1}, {12.01, 2}, {11.99, 3}, {11.9999, 3}, {12.0078125, 3}};
    for (const Case& c : cases) {
        d.setFont(cFamily, c.size);
        d.text("x", {0, 0}, {100, 100}, {0, 0});
        d.render();
        EXPECT_EQ(recordOf(d).glyphCache.size(), c.entries) << c.size;
    }
    EXPECT_TRUE(entryOf(d, cFamily, 12, 'x'));
    EXPECT_TRUE(entryOf(d, cFamily, 12.01, 'x'));
    // The key made by size 12.01; the last size, 12.0078125, has to land on it too.
    EXPECT_EQ(recordOf(d).glyphCache.count({cFamily, 769, 'x'}), 1u);
    // 12.0078125 x 64 is 768.5: half away from zero.
    EXPECT_EQ(recordOf(d).glyphCache.count({cFamily, 769, 'x'}) +
                  recordOf(d).glyphCache.count({cFamily, 767, 'x'}),
              2u);
}

TEST_F(GlyphAtlas, AGlyphPastTheRightEdgeOpensAShelfBelowTheTallestCell) {
    CDraw d(16, 16, nullptr);
    const double size = 300;
    d.setFont(cFamily, size);
    // No letter repeats, because a repeated one would come from the cache and take no cell, which
    // would break the running sum below.
    const std::string letters = "MWQAOHKNUDG";
    // The box is far wider than the line, so wrapping plays no part.
    d.text(letters, {0, 0}, {1e6, 1e6}, {0, 0});
    d.render();
    uint64_t right = 0, tallest = 0;
    bool opened = false;
    // Replays the packing in the order the glyphs were made: cells are added to the first shelf
    // until one would pass the atlas side.
    for (const char c : letters) {
        const GlyphEntry* e = entryOf(d, cFamily, size, uint8_t(c));
        ASSERT_TRUE(e) << c;
        const Cell cell = cellOf(*e);
        if (right + cell.w > rk::cAtlasSide) {
            // The first cell that does not fit starts the second shelf.
            EXPECT_EQ(cell.x, 0u) << c;
            EXPECT_EQ(cell.y, tallest) << c;
            opened = true;
            break;
        }
        EXPECT_EQ(cell.x, right) << c;
        EXPECT_EQ(cell.y, 0u) << c;
        right += cell.w;
        tallest = std::max(tallest, cell.h);
    }
    // Guards against a font so narrow that the letters fit on one shelf and the loop never reaches
    // the interesting case.
    EXPECT_TRUE(opened);
    // Still the height of the first shelf at the end of the render, so no third shelf was opened.
    EXPECT_EQ(recordOf(d).atlasShelfTop, tallest);
}

TEST_F(GlyphAtlas, AFullAtlasFailsTheRenderAndCachedGlyphsStillDraw) {
    Bytes buffer(32 * 32 * 4, 0);
    CDraw d(32, 32, buffer.data());
    d.setFont(cFamily, 900);
    std::string failure = "<no error>";
    int rendered = 0;
    // A new letter each time takes fresh room at this size; the loop stops at the first render
    // that fails.
    for (char c = 'A'; c <= 'Z' && failure == "<no error>"; ++c) {
        d.setFillColor({1, 1, 1, 1});
        // Far off the 32 x 32 surface, so the glyphs take atlas room without touching a pixel.
        // That is what lets the buffer be compared with zeros below.
        d.text(std::string(1, c), {-5000, -5000}, {1e6, 1e6}, {0, 0});
        failure = failureOf([&] { d.render(); });
        rendered += failure == "<no error>";
    }
    EXPECT_EQ(failure, "runtime: Glyph atlas is full");
    // Three successes mean that A, B and C are cached, which the "AB" text further down depends
    // on.
    EXPECT_GE(rendered, 3);
    // The failed render keeps its queue and leaves the buffer alone.
    EXPECT_EQ(recordOf(d).textItems.size(), 1u);
    EXPECT_EQ(recordOf(d).commands.size(), 1u);
    // The text is still queued and the atlas still has no room for it, so a second attempt fails
    // alike.
    EXPECT_EQ(failureOf([&] { d.render(); }), "runtime: Glyph atlas is full");
    EXPECT_EQ(buffer, Bytes(buffer.size(), 0));
    // Glyphs cached before keep working.
    const size_t cached = recordOf(d).glyphCache.size();
    // Drops the text that cannot be drawn; left in the queue, it would fail the next render as
    // well.
    d.clear();
    d.text("AB", {-5000, -5000}, {1e6, 1e6}, {0, 0});
    EXPECT_EQ(failureOf([&] { d.render(); }), "<no error>");
    EXPECT_EQ(recordOf(d).glyphCache.size(), cached);
    // Two glyphs of six vertices, drawn with the atlas as full as before.
    EXPECT_EQ(recordOf(d).textVertexCounts, (std::vector<uint64_t>{12}));
}

TEST_F(GlyphAtlas, AGlyphLargerThanTheAtlasFailsWithoutTakingRoom) {
    CDraw d(16, 16, nullptr);
    d.setFont(cFamily, 20);
    d.text("a", {0, 0}, {100, 100}, {0, 0});
    d.render();
    const uint64_t cursor = recordOf(d).atlasCursorX, shelf = recordOf(d).atlasShelfTop;
    // At 3000 the glyph is larger than the atlas side. 1e9 x 64 and infinity do not even fit the
    // int32_t size of a cache key, but have to end in the same message.
    for (const double size : {3000.0, 1e9, HUGE_VAL}) {
        d.setFont(cFamily, size);
        d.text("W", {0, 0}, {1e12, 1e12}, {0, 0});
        EXPECT_EQ(failureOf([&] { d.render(); }), "runtime: Glyph atlas is full") << size;
        d.clear();
        // The refusal must come before the cursor moves or a shelf opens, otherwise one oversized
        // glyph would waste the room of later ones.
        EXPECT_EQ(recordOf(d).atlasCursorX, cursor);
        EXPECT_EQ(recordOf(d).atlasShelfTop, shelf);
    }
    d.setFont(cFamily, 20);
    d.text("b", {0, 0}, {100, 100}, {0, 0});
    EXPECT_EQ(failureOf([&] { d.render(); }), "<no error>");
}

TEST_F(GlyphAtlas, TextsWithoutGlyphsOrAlphaCountZeroAndDrawNothing) {
    struct Case {
        const char* name;
        const char* font;
        const char* text;
        double alpha, globalAlpha;
    };
    // An unknown font is no error here: render() skips such a text, although lookupGlyph throws
    // when asked for its glyph directly.
    const Case cases[] = {
        {"alpha 0", cFamily, "Hello", 0, 1},
        {"global alpha 0", cFamily, "Hello", 1, 0},
        {"unknown font", "No Such Font Family", "Hello", 1, 1},
        {"empty text", cFamily, "", 1, 1},
        {"only spaces and line feeds", cFamily, "  \n ", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes buffer(32 * 32 * 4, 7);
        CDraw d(32, 32, buffer.data());
        d.setFont(c.font, 20);
        d.setFillColor({1, 1, 1, c.alpha});
        d.setGlobalAlpha(c.globalAlpha);
        d.text(c.text, {2, 2}, {100, 100}, {0, 0});
        d.fillRect({0, 0}, {1, 1}); // the queue reaches the buffer
        EXPECT_EQ(failureOf([&] { d.render(); }), "<no error>");
        // A text that draws nothing still gets its entry, so the counts stay in step with the
        // texts.
        EXPECT_EQ(recordOf(d).textVertexCounts, (std::vector<uint64_t>{0}));
        EXPECT_TRUE(recordOf(d).builtTextVertices().empty());
        // Starts after the first pixel, the one the rectangle covers; the rest must keep the 7
        // they were filled with.
        EXPECT_TRUE(std::all_of(buffer.begin() + 4, buffer.end(), [](uint8_t b) { return b == 7; }));
    }
}

TEST_F(GlyphAtlas, EachTextsQuadsSitWhereItsOwnFontLaysItOut) {
    // Texts of one render in fonts that change back and forth, wrapping and breaking lines.
    struct Case {
        const char* font;
        double size;
        const char* text;
    };
    // The font or size changes from one text to the next, so a layout that kept the previous
    // text's font would put glyphs in the wrong place. The unknown font in between must add no
    // vertices and not disturb the text after it.
    const Case cases[] = {
        {cFamily, 20, "AV\nWg"},           {cFamily, 11, "Tessarin glyphs wrap here"},
        {"Courier", 11, "AV Wg\nxy"},      {cFamily, 11, "AV Wg\nxy"},
        {"No Such Font Family", 11, "AV"}, {cFamily, 20, "quick fox jumps"},
    };
    // Narrow enough that the longer texts wrap.
    const P2 box{60, 100}, origin{1.5, 2.25};
    CDraw d(64, 64, nullptr);
    for (size_t k = 0; k < std::size(cases); ++k) {
        d.setFont(cases[k].font, cases[k].size);
        d.text(cases[k].text, {3.0 + double(k), 4}, box, origin);
    }
    d.render();
    const std::vector<rk::TextVertex> v = verticesOf(d);
    const std::vector<uint64_t>& counts = recordOf(d).textVertexCounts;
    ASSERT_EQ(counts.size(), std::size(cases));
    // Index of the current text's first vertex; the vertices of all texts lie one after another.
    size_t first = 0;
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(std::string(c.font) + " " + std::to_string(c.size) + " " + c.text);
        // The inked glyphs as a surface with only this font lays them out.
        CDraw probe(64, 64, nullptr);
        // A separate surface that has seen no other font, so nothing left over from a previous
        // text can affect the expected layout.
        probe.setFont(c.font, c.size);
        std::vector<P2> corners;
        std::vector<uint32_t> codes;
        for (unsigned long i = 0; c.text[i]; ++i) {
            P2 position{}, size{};
            // Asked for position (0, 0), glyphPosition gives offsets, to which the text's own
            // position is added below. Spaces have no size and are left out, as they are in the
            // vertices.
            if (probe.glyphPosition(c.text, {0, 0}, box, origin, i, position, size) && size[0] > 0 &&
                size[1] > 0) {
                corners.push_back({3.0 + double(k) + position[0], 4 + position[1]});
                // Through uint8_t, so that a byte above 127 would not turn into a huge code by
                // sign extension.
                codes.push_back(uint8_t(c.text[i]));
            }
        }
        // Makes sure the comparison is not empty: the unknown font alone may lay out nothing.
        EXPECT_EQ(corners.empty(), std::strcmp(c.font, "No Such Font Family") == 0);
        ASSERT_EQ(counts[k], 6 * corners.size());
        for (size_t j = 0; j < corners.size(); ++j) {
            EXPECT_NEAR(v[first + 6 * j].position.x, corners[j][0], 1e-4) << j;
            EXPECT_NEAR(v[first + 6 * j].position.y, corners[j][1], 1e-4) << j;
            const GlyphEntry* e = entryOf(d, c.font, c.size, codes[j]);
            ASSERT_TRUE(e) << j;
            EXPECT_EQ(v[first + 6 * j].uv.x, e->uMin) << j;
            EXPECT_EQ(v[first + 6 * j + 5].uv.y, e->vMax) << j;
        }
        // The counts are in vertices already, so no factor of six is needed.
        first += counts[k];
    }
}

TEST_F(GlyphAtlas, RotationTurnsTheQuadAboutPositionPlusOrigin) {
    const double size = 20;
    FontReference font(cFamily, size);
    CDraw d(64, 64, nullptr);
    d.setFont(cFamily, size);
    const P2 position{20, 10}, origin{5, 2};
    d.text("H", position, {100, 100}, origin, std::numbers::pi / 2);
    // The same text without a turn, used as the reference for the first one.
    d.text("H", position, {100, 100}, origin);
    d.render();
    const std::vector<rk::TextVertex> v = verticesOf(d);
    ASSERT_EQ(v.size(), 12u);
    const double px = position[0] + origin[0], py = position[1] + origin[1];
    // Vertex i of the turned quad is vertex i of the unturned one moved to (px - (y - py), py + (x - px)).
    for (size_t i = 0; i < 6; ++i) {
        // With the pivot at (25, 12), a corner at (27, 15) is 2 right and 3 down of it; the
        // quarter turn takes it to (25 - 3, 12 + 2) = (22, 14).
        const double x = v[6 + i].position.x, y = v[6 + i].position.y;
        EXPECT_NEAR(v[i].position.x, px - (y - py), 1e-4) << i;
        EXPECT_NEAR(v[i].position.y, py + (x - px), 1e-4) << i;
        // The texture window does not turn, so the glyph's image rotates together with its quad.
        EXPECT_EQ(v[i].uv.x, v[6 + i].uv.x);
    }
    // Only one coordinate of each corner() result is used, hence the 0 passed for the other axis.
    EXPECT_NEAR(v[6].position.x, font.corner('H', position[0] + origin[0], 0)[0], 1e-4);
    EXPECT_NEAR(v[6].position.y, position[1] + font.corner('H', 0, origin[1])[1], 1e-4);
}

TEST_F(GlyphAtlas, TheTransformMovesThePositionAndNotTheOrigin) {
    const double size = 20;
    FontReference font(cFamily, size);
    CDraw d(64, 64, nullptr);
    d.setFont(cFamily, size);
    d.setTransform({2, 0, 10, 0, 3, -4, 0, 0, 1});
    d.text("H", {3, 4}, {100, 100}, {5, 6});
    d.render();
    const std::vector<rk::TextVertex> v = verticesOf(d);
    ASSERT_EQ(v.size(), 6u);
    // Glyphs sit at transform(position) + origin + their offset, unscaled.
    const P2 corner = font.corner('H', 5, 6);
    // The position (3, 4) becomes (16, 8). Scaling the origin too would add 10 and 18 where 5 and
    // 6 are expected.
    EXPECT_NEAR(v[0].position.x, 2 * 3 + 10 + corner[0], 1e-4);
    EXPECT_NEAR(v[0].position.y, 3 * 4 - 4 + corner[1], 1e-4);
    // The quad keeps the font's own size: the transform places text but does not stretch it.
    EXPECT_NEAR(v[5].position.x - v[0].position.x, font.glyph('H').width(), 1e-4);
    EXPECT_NEAR(v[5].position.y - v[0].position.y, font.glyph('H').height(), 1e-4);
}

TEST_F(GlyphAtlas, GlyphsOfAnUnknownFontCannotBeMade) {
    CDraw d(16, 16, nullptr);
    // The record is taken as mutable here, because lookupGlyph adds to the cache.
    CDraw_& r = CDrawAccess::record(d);
    EXPECT_EQ(failureOf([&] { r.lookupGlyph("No Such Font Family", 'a', 12); }),
              "runtime: Failed to create CTFont for glyph");
    // The failure leaves no entry behind.
    EXPECT_TRUE(r.glyphCache.empty());
    // A character the font has no glyph for is cached as zeros.
    const GlyphEntry e = r.lookupGlyph(cFamily, 1, 12);
    EXPECT_EQ(e.advance, 0);
    EXPECT_EQ(e.width, 0);
    EXPECT_EQ(r.glyphCache.size(), 1u);
    // Nothing was drawn into the atlas for this entry, so it is not marked as changed.
    EXPECT_FALSE(r.atlasDirty);
}

TEST_F(GlyphAtlas, VertexBufferFailuresKeepTheQueue) {
    Bytes buffer(32 * 32 * 4, 0);
    CDraw d(32, 32, buffer.data());
    d.setFont(cFamily, 20);
    d.text("Hi", {2, 2}, {100, 100}, {0, 0});
    struct Case {
        gpu::Step step;
        const char* failure;
    };
    // The first fault stops the render while its vertices are built, the second when the commands
    // run. In both cases the text stays queued and the buffer keeps its zeros.
    for (const Case& c : {Case{gpu::Step::Buffer, "runtime: Failed to allocate text vertex buffer"},
                          Case{gpu::Step::Execution, "runtime: Metal drawing command failed"}}) {
        gpu::armFailure(c.step);
        EXPECT_EQ(failureOf([&] { d.render(); }), c.failure);
        EXPECT_EQ(recordOf(d).textItems.size(), 1u);
        EXPECT_EQ(buffer, Bytes(buffer.size(), 0));
    }
    // An armed fault is used up by the render it breaks, so the same queue now goes through.
    EXPECT_EQ(failureOf([&] { d.render(); }), "<no error>");
    EXPECT_TRUE(recordOf(d).textItems.empty());
    EXPECT_NE(buffer, Bytes(buffer.size(), 0));
}

// A queue whose vertices pass the room reserved for it: the buffer grows as glyphs come and keeps the
// vertices written before; a growth that fails fails the render and keeps the queue.
TEST_F(GlyphAtlas, VerticesPastTheReservedRoomAreKept) {
    const std::string line(1000, 'H');
    // Bytes of the six vertices that one glyph takes.
    constexpr uint64_t quad = 6 * sizeof(rk::TextVertex);
    // The first buffer holds the reserved room, rounded up to a power of two.
    const uint64_t first = std::bit_ceil(rk::cTextVertexReserveBytes * quad);
    // The division drops less than one line, so eight more put the total at least seven lines past
    // the first buffer.
    const size_t items = size_t(first / quad / line.size()) + 8;
    Bytes buffer(16 * 16 * 4, 0);
    CDraw d(16, 16, buffer.data());
    d.setFont(cFamily, 8);
    // The lines start far to the left of the surface, so the test exercises the vertex buffer
    // without covering pixels.
    for (size_t i = 0; i < items; ++i)
        d.text(line, {-100000, 0}, {1e9, 1e9}, {0, 0});
    // The 2 lets the first buffer through and aims the fault at the growth.
    gpu::armFailure(gpu::Step::Buffer, 2);
    EXPECT_EQ(failureOf([&] { d.render(); }), "runtime: Failed to allocate text vertex buffer");
    // Shows that the growth really took place and used up the fault, which also leaves the next
    // render undisturbed.
    EXPECT_FALSE(gpu::failureArmed(gpu::Step::Buffer));
    EXPECT_EQ(recordOf(d).textItems.size(), items);
    EXPECT_EQ(failureOf([&] { d.render(); }), "<no error>");
    EXPECT_EQ(recordOf(d).textVertexCounts, std::vector<uint64_t>(items, 6 * line.size()));
    const std::vector<rk::TextVertex> all = verticesOf(d);
    ASSERT_EQ(all.size() * sizeof(rk::TextVertex), items * line.size() * quad);
    // Without this the test could pass with no growth at all, for instance after a change of the
    // reserve.
    ASSERT_GT(all.size() * sizeof(rk::TextVertex), first);
    // Every item's vertices are those of the same text drawn alone.
    CDraw alone(16, 16, nullptr);
    alone.setFont(cFamily, 8);
    alone.text(line, {-100000, 0}, {1e9, 1e9}, {0, 0});
    alone.render();
    const std::vector<rk::TextVertex> one = verticesOf(alone);
    ASSERT_EQ(one.size(), 6 * line.size());
    // Compared byte for byte: the texts are identical, so a vertex lost or shifted while the
    // buffer grew would show at its item.
    for (size_t i = 0; i < items; ++i)
        ASSERT_EQ(std::memcmp(all.data() + i * one.size(), one.data(), one.size() * sizeof(rk::TextVertex)),
                  0)
            << i;
}

// Inked pixels of a white glyph on black: the bounding box of the pixels whose red is not 0.
struct InkBox {
    // Starts inside out, so the first inked pixel sets all four sides; without ink x0 stays
    // greater than x1.
    long x0 = LONG_MAX, y0 = LONG_MAX, x1 = -1, y1 = -1;
};
// Reads the red byte of each four-byte pixel and turns the offset into a place: at width 40,
// offset 164 is pixel 41, so x = 1 and y = 1. Rows must follow each other without padding.
InkBox inkOf(const Bytes& buffer, unsigned long width) {
    InkBox box;
    for (size_t i = 0; i < buffer.size(); i += 4) {
        if (buffer[i] == 0) continue;
        const long x = long(i / 4 % width), y = long(i / 4 / width);
        box.x0 = std::min(box.x0, x), box.y0 = std::min(box.y0, y);
        box.x1 = std::max(box.x1, x), box.y1 = std::max(box.y1, y);
    }
    return box;
}

TEST_F(GlyphAtlas, TheQuadsTextureWindowHoldsTheGlyphsInk) {
    // Fractional positions and sizes, so the quad's edges fall between pixel borders and the
    // rounding matters.
    for (const auto& [code, size, x, y] : {std::tuple{'H', 20.0, 4.25, 3.5}, std::tuple{'I', 31.0, 2.7, 1.2},
                                           std::tuple{'E', 17.5, 6.0, 6.0}}) {
        SCOPED_TRACE(code);
        Bytes buffer(40 * 40 * 4, 0);
        CDraw d(40, 40, buffer.data());
        d.setFont(cFamily, size);
        d.text(std::string(1, code), {x, y}, {100, 100}, {0, 0});
        P2 corner, extent;
        // Given a zero position, this returns the glyph's offset, and it works before anything was
        // rendered.
        ASSERT_TRUE(d.glyphPosition(std::string(1, code), {}, {100, 100}, {0, 0}, 0, corner, extent));
        d.render();
        // Pixel centres inside the quad: the first and last rows and columns of ink, as these glyphs
        // have straight stems and bars along their box.
        const double qx0 = x + corner[0], qy0 = y + corner[1];
        const InkBox ink = inkOf(buffer, 40);
        // Column k is covered when its centre k + 0.5 is not left of the edge: an edge at 5.7
        // gives ceil(5.2) = 6, whose centre is 6.5.
        EXPECT_EQ(ink.x0, long(std::ceil(qx0 - 0.5)));
        EXPECT_EQ(ink.y0, long(std::ceil(qy0 - 0.5)));
        // A centre exactly on the right edge is outside: an edge at 18.5 gives ceil(18.0) - 1 =
        // 17.
        EXPECT_EQ(ink.x1, long(std::ceil(qx0 + extent[0] - 0.5)) - 1);
        EXPECT_EQ(ink.y1, long(std::ceil(qy0 + extent[1] - 0.5)) - 1);
    }
}

TEST_F(GlyphAtlas, TextRendersTheSameBytesTwiceAndOnAnyThreadCount) {
    // Makes its own buffer and surface on every call, so nothing cached by one run can help the
    // next.
    const auto scene = [] {
        Bytes buffer(150 * 130 * 4, 30);
        CDraw d(150, 130, buffer.data());
        d.setFont(cFamily, 13);
        // The colours are translucent, so where texts overlap the bytes depend on the order of
        // blending.
        d.setFillColor({1, 0.9, 0.3, 0.85});
        for (int k = 0; k < 8; ++k)
            d.text("The quick brown fox jumps over the lazy dog", {3.3 + k, 4.1 + 15.7 * k}, {140, 40},
                   {0, 0}, 0.05 * k);
        d.setFont("Courier", 22.5);
        d.setFillColor({0.2, 0.7, 1, 0.6});
        d.text("Tessarin\nglyphs", {70, 60}, {80, 70}, {3, 5}, -0.7);
        d.render();
        return buffer;
    };
    const Bytes first = scene();
    // Rules out that the runs agree merely because nothing was drawn.
    EXPECT_NE(first, Bytes(first.size(), 30));
    EXPECT_EQ(scene(), first);
    for (uint32_t threads : {1u, 8u}) {
        // Copied from the fixture's options so that the thread count is the one thing that
        // changes; they are set before scene() creates its surface.
        gpu::DeviceOptions options = saved_;
        options.threads = threads;
        gpu::setDefaultDeviceOptions(options);
        EXPECT_EQ(scene(), first) << threads << " threads";
    }
}

TEST_F(GlyphAtlas, VectorAndScalarShadingGiveTheSameTextBytes) {
    // Glyph quads at many fractional positions, sizes and a few turns, with the varyings and the
    // atlas samples taken four at a time and one at a time.
    struct Restore {
        // Runs however the test ends, so the tests after this one do not inherit scalar shading.
        ~Restore() { gpu::setVectorShading(true); }
    } restore;
    const auto page = [] {
        Bytes buffer(300 * 200 * 4, 20);
        CDraw d(300, 200, buffer.data());
        // Seeded inside the lambda, so both pages draw the same sequence of numbers. The draws
        // inside braces are evaluated from left to right, which keeps colours and positions
        // repeatable.
        std::mt19937 random(5);
        std::uniform_real_distribution<double> x(-10, 290), y(-8, 190), unit(0, 1);
        for (int k = 0; k < 120; ++k) {
            // Steps through 29 sizes from 7 to 17.36.
            d.setFont(cFamily, 7 + 0.37 * (k % 29));
            d.setFillColor({unit(random), unit(random), unit(random), 0.2 + 0.8 * unit(random)});
            const double turn = k % 7 == 0 ? unit(random) * 6.3 : 0;
            d.text("Quick glyphs 0123 jumpy @#%", {x(random), y(random)}, {1e4, 1e4}, {0, 0}, turn);
        }
        d.render();
        return buffer;
    };
    gpu::setVectorShading(true);
    const Bytes vector = page();
    gpu::setVectorShading(false);
    const Bytes scalar = page();
    EXPECT_EQ(vector, scalar);
    // The page has 240000 bytes; the comparison means little unless a good part of them was drawn
    // on.
    EXPECT_GT(std::count_if(vector.begin(), vector.end(), [](uint8_t b) { return b != 20; }), 20000);
}

TEST_F(GlyphAtlas, ExtremeTextInputsRenderOrFailWithAMessage) {
    struct Case {
        const char* name;
        double size;
        P2 position, box, origin;
        double rotation;
        const char* failure;
    };
    const double nan = NAN, inf = HUGE_VAL;
    // Only the huge size may fail, as its glyphs cannot fit the atlas; the tiny one rounds to a
    // size of 0 in the cache key and still has to render.
    const Case cases[] = {
        {"tiny size", 1e-300, {1, 1}, {50, 50}, {0, 0}, 0, "<no error>"},
        {"huge size", 1e6, {1, 1}, {1e12, 1e12}, {0, 0}, 0, "runtime: Glyph atlas is full"},
        {"NaN origin", 12, {1, 1}, {50, 50}, {nan, nan}, 0, "<no error>"},
        {"NaN position", 12, {nan, 1}, {50, 50}, {0, 0}, 0, "<no error>"},
        {"infinite position", 12, {inf, -inf}, {50, 50}, {0, 0}, 0, "<no error>"},
        {"infinite box", 12, {1, 1}, {inf, inf}, {0, 0}, 0, "<no error>"},
        {"NaN rotation", 12, {1, 1}, {50, 50}, {0, 0}, nan, "<no error>"},
        {"far away", 12, {-1e30, 1e30}, {50, 50}, {1e30, 0}, 1e9, "<no error>"},
    };
    std::string bytes;
    // All byte values except 0, so line feeds, control characters and bytes that are not ASCII go
    // through the layout as well.
    for (int c = 1; c < 256; ++c)
        bytes += char(c);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes buffer(16 * 16 * 4, 5);
        CDraw d(16, 16, buffer.data());
        d.setFont(cFamily, c.size);
        d.text(bytes, c.position, c.box, c.origin, c.rotation);
        EXPECT_EQ(failureOf([&] { d.render(); }), c.failure);
        P2 origin, size;
        // The layout queries are made for the size whose render failed too. No bounds are
        // compared, because with NaN or infinite input it only matters that the call returns.
        d.textBounds(bytes, c.position, c.box, c.origin, origin, size, c.rotation);
        CVector<unsigned long> counts;
        CVector<P2> starts;
        d.lineInfo(bytes, c.position, c.box, c.origin, counts, starts);
        EXPECT_LE(starts.size(), counts.size());
        // -1 is the lowest answer allowed; which glyph is hit depends on the row, so nothing
        // stricter is asked.
        EXPECT_GE(d.glyphIndex(bytes, c.position, c.box, {3, 3}), -1);
    }
}

} // namespace
} // namespace vx
