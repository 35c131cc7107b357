/*
 * Checks that a line of UTF-8 text becomes glyphs with pen positions, advances and a total width,
 * and that drawing it puts each glyph at its pen. The expected values come from the face's own
 * glyph metrics and drawings, so the tests rest on Face being right. DejaVu Sans and DejaVu Sans
 * Mono must be installed.
 */
#include "text/LineShaper.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vx::rk::text {
namespace {

constexpr double cLineSize = 30;

TEST(LineShaper, PlainTextGivesOneGlyphPerCharacterWithItsAdvance) {
    auto face = Face::byName("DejaVu Sans Mono");
    ASSERT_TRUE(face);
    const auto line = shapeLine(*face, cLineSize, "abc");
    ASSERT_TRUE(line);
    ASSERT_EQ(line->glyphs.size(), 3u);
    // A glyph's x is the sum of the advances before it, and the line's width is the sum of all
    // three.
    double pen = 0;
    for (size_t i = 0; i < 3; ++i) {
        const uint32_t glyph = face->glyphIndex(uint32_t("abc"[i]));
        EXPECT_EQ(line->glyphs[i].glyph, glyph);
        EXPECT_NEAR(line->glyphs[i].advance, face->glyphMetrics(glyph, cLineSize).advance, 1e-9);
        EXPECT_NEAR(line->glyphs[i].x, pen, 1e-9);
        pen += line->glyphs[i].advance;
    }
    EXPECT_NEAR(line->width, pen, 1e-9);
    EXPECT_EQ(line->metrics.ascent, face->verticalMetrics(cLineSize).ascent);
}

TEST(LineShaper, KerningNarrowsALine) {
    auto face = Face::byName("DejaVu Sans");
    ASSERT_TRUE(face);
    const auto kerned = shapeLine(*face, cLineSize, "AV");
    ASSERT_TRUE(kerned);
    const double nominal = face->glyphMetrics(face->glyphIndex('A'), cLineSize).advance +
                           face->glyphMetrics(face->glyphIndex('V'), cLineSize).advance;
    // The margin of 0.1 pixel keeps a rounding difference from passing as kerning.
    EXPECT_LT(kerned->width, nominal - 0.1);
}

TEST(LineShaper, EmptyAndInvalidText) {
    auto face = Face::byName("DejaVu Sans");
    ASSERT_TRUE(face);
    const auto empty = shapeLine(*face, cLineSize, "");
    // Empty text is a valid line without glyphs, unlike invalid UTF-8, which gives no line at all.
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->glyphs.empty());
    EXPECT_EQ(empty->width, 0);
    EXPECT_FALSE(shapeLine(*face, cLineSize, "a\xff"));
}

TEST(LineShaper, UTF8Validity) {
    struct Row {
        std::string_view bytes;
        bool valid;
    };
    // Both overlong rows spell U+002F, which needs one byte; the surrogate is U+D800, and F4 90 80
    // 80 would be U+110000.
    const Row rows[] = {
        {"", true},
        {"plain", true},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true}, // 2, 3 and 4 bytes
        {"\xf4\x8f\xbf\xbf", true},                     // U+10FFFF
        {"\xc0\xaf", false},                            // overlong
        {"\xe0\x80\xaf", false},
        {"\xed\xa0\x80", false},     // a surrogate
        {"\xf4\x90\x80\x80", false}, // past U+10FFFF
        {"\xe2\x82", false},         // cut short
        {"\x80", false},             // a lone continuation byte
        {"\xf8\x88\x80\x80\x80", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(isValidUTF8(row.bytes), row.valid) << testing::PrintToString(std::string(row.bytes));
}

TEST(LineShaper, DrawingALinePlacesItsGlyphsAtTheirPens) {
    auto face = Face::byName("DejaVu Sans");
    ASSERT_TRUE(face);
    const auto line = shapeLine(*face, cLineSize, "ll");
    ASSERT_TRUE(line);
    // The baseline sits this far above the bottom edge, which leaves room for descenders.
    const double descent = line->metrics.descent;
    const uint32_t width = uint32_t(std::ceil(line->width)) + 2,
                   height = uint32_t(std::ceil(cLineSize * 1.5));
    std::vector<uint8_t> both(size_t(width) * height), first(both.size());
    drawLine(*face, cLineSize, *line, 1, descent, {both.data(), width, height, width});
    // The same origin as the line's, so that any difference comes from the second glyph.
    face->drawGlyph(line->glyphs[0].glyph, cLineSize, 1, descent, {first.data(), width, height, width});
    // The second 'l' adds ink right of the first one and nowhere else.
    size_t added = 0;
    for (size_t i = 0; i < both.size(); ++i) {
        EXPECT_GE(both[i], first[i]);
        if (both[i] != first[i]) {
            ++added;
            // A pixel's right edge must reach the left edge of the second glyph's ink: if that is
            // at 10.4, column 10 passes with 11 and column 9 fails with 10.
            EXPECT_GE(double(i % width) + 1,
                      1 + line->glyphs[1].x + face->glyphMetrics(line->glyphs[1].glyph, cLineSize).x);
        }
    }
    EXPECT_GT(added, 0u);
}

} // namespace
} // namespace vx::rk::text
