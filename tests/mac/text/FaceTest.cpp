/*
 * Checks how a font face is found and opened, what it measures and what it draws into 8-bit
 * coverage bitmaps. Metrics are held against values read straight from FreeType, while drawings
 * are compared with other drawings of the same glyph, shifted, repeated, cut or made on several
 * threads. Those drawings come from cellOf, which sizes a bitmap from the glyph's metrics and
 * places the origin so that the ink starts one pixel in. Glyph coordinates run upwards from the
 * bottom edge, but bitmap rows run down from the top. DejaVu Sans must be installed.
 */
#include "text/Face.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <numeric>
#include <thread>
#include <vector>

#include "support/TempDir.h"

namespace vx::rk::text {
namespace {

constexpr double cFaceSize = 20;

// The pixels start at zero and rows have no padding, so the stride equals the width. A view points
// into the vector and must not outlive the bitmap.
struct Bitmap {
    uint32_t width, height;
    std::vector<uint8_t> pixels;
    Bitmap(uint32_t w, uint32_t h) : width(w), height(h), pixels(size_t(w) * h) {}
    CoverageBitmap view() { return {pixels.data(), width, height, width}; }
    uint8_t at(uint32_t x, uint32_t y) const { return pixels[size_t(y) * width + x]; }
};

// ASSERT_TRUE returns without a value and cannot be used here, so a missing font is only recorded;
// callers must assert the pointer before they use it.
std::shared_ptr<const Face> dejaVu() {
    auto face = Face::byName("DejaVu Sans");
    EXPECT_TRUE(face);
    return face;
}

// FreeType's own scaled, unhinted metrics in 26.6, read without the code under test.
struct ScaledReference {
    FT_Library library{};
    FT_Face face{};
    explicit ScaledReference(const FontLocation& location) {
        FT_Init_FreeType(&library);
        FT_New_Face(library, location.file.c_str(), location.index, &face);
        // FreeType takes the size in 1/64 point, here 20 * 64 = 1280. At 72 dpi a point is a
        // pixel, which makes the results comparable with pixel sizes.
        FT_Set_Char_Size(face, 0, FT_F26Dot6(cFaceSize * 64), 72, 72);
    }
    // The face goes first, because closing the library also destroys the faces still open in it.
    ~ScaledReference() {
        FT_Done_Face(face);
        FT_Done_FreeType(library);
    }
};

TEST(Face, OpensOnceAndNamesItsFamily) {
    auto face = dejaVu();
    ASSERT_TRUE(face);
    EXPECT_EQ(face->familyName(), "DejaVu Sans");
    EXPECT_EQ(face->styleName(), "Book");
    // This compares pointers: a second open of the same location must give the same object, not
    // merely an equal one.
    EXPECT_EQ(Face::open(face->location()), face);
    EXPECT_EQ(Face::byName("No Such Font"), nullptr);
    vx::test::TempDir dir;
    // A file that is no font and a file that does not exist must both give null.
    vx::test::writeFile(dir.file("broken.ttf"), "not a font at all");
    EXPECT_EQ(Face::open({dir.file("broken.ttf"), 0}), nullptr);
    EXPECT_EQ(Face::open({dir.file("missing.ttf"), 0}), nullptr);
}

TEST(Face, MetricsAgreeWithFreeTypesScaledMetrics) {
    auto face = dejaVu();
    ASSERT_TRUE(face);
    ScaledReference reference(face->location());
    const VerticalMetrics vertical = face->verticalMetrics(cFaceSize);
    // FreeType rounds the size's own ascender and descender to whole pixels; scale the face's instead.
    const FT_Fixed yScale = reference.face->size->metrics.y_scale;
    // The ascender is in font units; the 16.16 scale turns it into 26.6 pixels and the division by
    // 64 into pixels. FreeType's descender is negative below the baseline, hence the minus on the
    // next check. The tolerance is two 26.6 units.
    EXPECT_NEAR(vertical.ascent, FT_MulFix(reference.face->ascender, yScale) / 64.0, 1.0 / 32);
    EXPECT_NEAR(vertical.descent, -FT_MulFix(reference.face->descender, yScale) / 64.0, 1.0 / 32);
    EXPECT_GE(vertical.leading, 0);
    for (uint32_t code : {uint32_t('H'), uint32_t('g'), uint32_t('.'), uint32_t(0xe9)}) {
        const uint32_t glyph = face->glyphIndex(code);
        ASSERT_NE(glyph, 0u) << code;
        ASSERT_EQ(FT_Load_Glyph(reference.face, glyph, FT_LOAD_NO_HINTING), 0);
        const FT_Glyph_Metrics& m = reference.face->glyph->metrics;
        const GlyphMetrics metrics = face->glyphMetrics(glyph, cFaceSize);
        EXPECT_NEAR(metrics.advance, m.horiAdvance / 64.0, 1.0 / 32) << code;
        EXPECT_NEAR(metrics.width, m.width / 64.0, 1.0 / 16) << code;
        EXPECT_NEAR(metrics.height, m.height / 64.0, 1.0 / 16) << code;
        EXPECT_NEAR(metrics.x, m.horiBearingX / 64.0, 1.0 / 16) << code;
        // The face reports the lower edge of the ink, measured upwards from the baseline, while
        // FreeType reports the upper edge, so the height is added before comparing.
        EXPECT_NEAR(metrics.y + metrics.height, m.horiBearingY / 64.0, 1.0 / 16) << code;
    }
    // Metrics scale linearly, without rounding to whole pixels.
    const uint32_t h = face->glyphIndex('H');
    EXPECT_DOUBLE_EQ(face->glyphMetrics(h, 2 * cFaceSize).advance,
                     2 * face->glyphMetrics(h, cFaceSize).advance);
}

TEST(Face, MissingGlyphsAndEmptyOutlines) {
    auto face = dejaVu();
    ASSERT_TRUE(face);
    // Control characters must map to glyph 0, the font's missing glyph.
    for (uint32_t code : {0u, 1u, 10u, 127u, 0x9fu})
        EXPECT_EQ(face->glyphIndex(code), 0u) << code;
    const GlyphMetrics space = face->glyphMetrics(face->glyphIndex(' '), cFaceSize);
    EXPECT_GT(space.advance, 0);
    EXPECT_EQ(space.width, 0);
    EXPECT_EQ(space.height, 0);
    Bitmap bitmap(8, 8);
    face->drawGlyph(face->glyphIndex(' '), cFaceSize, 1, 1, bitmap.view());
    // The initial 0 is an int, so the sum cannot wrap at 8 bits.
    EXPECT_EQ(std::accumulate(bitmap.pixels.begin(), bitmap.pixels.end(), 0), 0);
}

// A glyph drawn into a cell one pixel larger than its bounds on every side, as the glyph atlas does.
Bitmap cellOf(const Face& face, uint32_t glyph, double dx = 0, double dy = 0) {
    const GlyphMetrics m = face.glyphMetrics(glyph, cFaceSize);
    Bitmap bitmap(uint32_t(std::ceil(m.width)) + 4, uint32_t(std::ceil(m.height)) + 4);
    // Ink begins at the origin plus m.x, so an origin of 1 - m.x puts its left edge at 1: with m.x
    // = 1.5 the origin is -0.5. The same holds upwards from the bottom. The spare pixels leave
    // room for the shifts the tests ask for.
    face.drawGlyph(glyph, cFaceSize, 1 - m.x + dx, 1 - m.y + dy, bitmap.view());
    return bitmap;
}

TEST(Face, GlyphInkStaysWithinItsBoundsAndTranslatesByWholePixels) {
    auto face = dejaVu();
    ASSERT_TRUE(face);
    const uint32_t h = face->glyphIndex('H');
    const GlyphMetrics m = face->glyphMetrics(h, cFaceSize);
    const Bitmap cell = cellOf(*face, h);
    const uint32_t inkRight = 1 + uint32_t(std::ceil(m.width)); // columns 1 .. inkRight - 1 may hold ink
    const uint32_t inkBottom = cell.height - 1; // y up: the ink starts one row above the bottom
    uint8_t most = 0;
    for (uint32_t y = 0; y < cell.height; ++y)
        for (uint32_t x = 0; x < cell.width; ++x) {
            most = std::max(most, cell.at(x, y));
            // For a width of 12.3, inkRight is 14 and the cell has 17 columns; columns 0, 15 and
            // 16 and the bottom row must then be empty.
            if (x == 0 || x >= inkRight + 1 || y >= inkBottom) {
                EXPECT_EQ(cell.at(x, y), 0) << x << "," << y;
            }
        }
    EXPECT_EQ(most, 255); // the stems cover whole pixels
    // Moving the origin by whole pixels moves the coverage exactly; half a pixel changes it.
    const Bitmap right = cellOf(*face, h, 1, 0), up = cellOf(*face, h, 0, 1), half = cellOf(*face, h, 0.5, 0);
    for (uint32_t y = 0; y < cell.height; ++y)
        for (uint32_t x = 0; x + 1 < cell.width; ++x)
            EXPECT_EQ(right.at(x + 1, y), cell.at(x, y));
    // Moving up lowers the row number, so row y of the cell is found at y - 1, and row 0 has no
    // counterpart.
    for (uint32_t y = 1; y < cell.height; ++y)
        for (uint32_t x = 0; x < cell.width; ++x)
            EXPECT_EQ(up.at(x, y - 1), cell.at(x, y));
    EXPECT_NE(half.pixels, cell.pixels);
}

TEST(Face, DrawingCompositesAndClipsToTheBitmap) {
    auto face = dejaVu();
    ASSERT_TRUE(face);
    const uint32_t o = face->glyphIndex('o');
    const Bitmap once = cellOf(*face, o);
    Bitmap twice = cellOf(*face, o);
    const GlyphMetrics m = face->glyphMetrics(o, cFaceSize);
    // The origin must equal the one cellOf used, or the two layers would not line up.
    face->drawGlyph(o, cFaceSize, 1 - m.x, 1 - m.y, twice.view());
    bool partial = false;
    for (size_t i = 0; i < once.pixels.size(); ++i) {
        const unsigned c = once.pixels[i];
        // Coverage composites as source over, rounded: c = 128 gives 128 + (128 * 127 + 127) / 255
        // = 192, while 0 and 255 stay as they are.
        EXPECT_EQ(twice.pixels[i], c + (c * (255 - c) + 127) / 255) << i;
        partial = partial || (c > 0 && c < 255);
    }
    // Without a partly covered pixel the check above would prove little, since plain saturating
    // addition gives the same for 0 and 255.
    EXPECT_TRUE(partial);
    // Half of the glyph hangs past the left and bottom edges: what is inside is the whole drawing's
    // (within one step: the rasteriser's cells accumulate in another order when cut).
    Bitmap cut(once.width, once.height);
    // The integer division keeps the shift to whole pixels, as a fraction would change the
    // coverage itself.
    const double shiftX = -double(once.width / 2), shiftY = -double(once.height / 2);
    face->drawGlyph(o, cFaceSize, 1 - m.x + shiftX, 1 - m.y + shiftY, cut.view());
    for (uint32_t y = 0; y < cut.height; ++y)
        for (uint32_t x = 0; x < cut.width; ++x) {
            // With a shift of -7 both ways, column 0 shows column 7 of the whole drawing and row 7
            // shows its row 0; rows above that are empty.
            const int64_t sx = int64_t(x) - int64_t(shiftX), sy = int64_t(y) + int64_t(shiftY);
            const uint8_t expected =
                (sx < int64_t(once.width) && sy >= 0) ? once.at(uint32_t(sx), uint32_t(sy)) : 0;
            EXPECT_NEAR(cut.at(x, y), expected, 1) << x << "," << y;
        }
    // Far outside, nothing is drawn and nothing breaks.
    Bitmap far(4, 4);
    // An offset of 1e9 pixels exceeds 32 bits in 26.6 units, and NaN has no integer value at all;
    // each such call must leave the bitmap untouched.
    face->drawGlyph(o, cFaceSize, 1e9, -1e9, far.view());
    face->drawGlyph(o, 1e12, 0, 0, far.view());
    face->drawGlyph(o, std::nan(""), 0, 0, far.view());
    EXPECT_EQ(std::accumulate(far.pixels.begin(), far.pixels.end(), 0), 0);
}

TEST(Face, ThreadsShareAFace) {
    auto face = dejaVu();
    ASSERT_TRUE(face);
    const uint32_t g = face->glyphIndex('g');
    const Bitmap expected = cellOf(*face, g);
    std::vector<std::thread> threads;
    // Each thread writes only its own int, so no lock is needed; a vector<bool> would pack the
    // flags into shared words. The counts are read after every thread is joined.
    std::vector<int> same(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i)
                same[t] += cellOf(*face, g).pixels == expected.pixels;
        });
    for (auto& thread : threads)
        thread.join();
    for (int count : same)
        EXPECT_EQ(count, 50);
}

} // namespace
} // namespace vx::rk::text
