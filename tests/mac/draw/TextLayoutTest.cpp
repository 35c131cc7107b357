/*
 * Checks how CDraw lays out, measures and hit-tests text by comparing it with metrics that
 * FontReference reads from the font through FreeType. The fixture gives each test a new surface
 * and a reference at the same family and size, so their numbers can be compared directly. Expected
 * positions are built from pen x and line top: glyph advances move the pen, line heights move the
 * top, and the reference turns the pair into a glyph corner. Font, alignment and baseline stay set
 * on the surface between calls, so loops over cases set what they depend on before measuring.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>

#include "DrawSupport.h"
#include "TextSupport.h"

namespace vx {
namespace {

using test::failureOf;
using test::FontReference;
using test::P2;
using test::recordOf;

// Used for both the surface and the reference; with different sizes the metric comparisons would
// fail.
constexpr double cSize = 20;
using test::cFamily;

// GoogleTest builds a new fixture for each test, so a font or alignment set in one test does not
// reach the next.
class TextLayout : public ::testing::Test {
protected:
    TextLayout() : draw(64, 64, nullptr), font(cFamily, cSize) { draw.setFont(cFamily, cSize); }

    // The glyph of byte `index` as laid out, or nothing.
    std::optional<std::pair<P2, P2>> glyphAt(const cstr& s, P2 box, P2 origin, unsigned long index) {
        P2 position{}, size{};
        // The second argument is arbitrary. The expected positions come from box and origin alone,
        // so a layout that added this point would miss them by hundreds of pixels.
        if (!draw.glyphPosition(s, {123, 456}, box, origin, index, position, size)) return std::nullopt;
        return std::pair{position, size};
    }

    CDraw draw;
    FontReference font;
};

// A byte value for which the font has no glyph.
unsigned char missingByte(const FontReference& font) {
    // Starts at 1 because 0 is the value returned when the search fails.
    for (unsigned c = 1; c < 32; ++c)
        if (!font.glyph((unsigned char)c).present) return (unsigned char)c;
    // ADD_FAILURE records the failure without returning, which lets this non-void function go on
    // to return a value; the ASSERT macros work only in functions returning void.
    ADD_FAILURE() << "every control byte has a glyph";
    return 0;
}

TEST_F(TextLayout, NothingIsLaidOutWithoutTextBoxOrFont) {
    struct Case {
        const char* text;
        P2 box;
        const char* fontName;
    };
    // Each row breaks one condition. The NaN height matters because NaN compares false with
    // everything, so a guard written as height <= 0 would let it through.
    const Case cases[] = {
        {"", {100, 100}, cFamily},  {"AB", {0, 100}, cFamily},   {"AB", {100, 0}, cFamily},
        {"AB", {-5, 100}, cFamily}, {"AB", {100, NAN}, cFamily}, {"AB", {100, 100}, "No Such Font Family"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in " + c.fontName);
        draw.setFont(c.fontName, cSize);
        // Starts from values that are not expected, so the checks below show that both outputs are
        // written even when there is nothing to lay out.
        P2 origin{7, 7}, size{7, 7};
        draw.textBounds(c.text, {0, 0}, c.box, {2, 3}, origin, size);
        // Empty bounds still report the text origin passed in, (2, 3), with zero size.
        EXPECT_EQ(origin, (P2{2, 3}));
        EXPECT_EQ(size, (P2{0, 0}));
        EXPECT_FALSE(glyphAt(c.text, c.box, {0, 0}, 0));
        EXPECT_EQ(draw.glyphIndex(c.text, {0, 0}, c.box, {1, 1}), -1);
        // Both vectors start with an element, so finding them empty proves that lineInfo clears
        // old content.
        CVector<unsigned long> counts{9};
        CVector<P2> starts{{9, 9}};
        draw.lineInfo(c.text, {0, 0}, c.box, {0, 0}, counts, starts);
        EXPECT_TRUE(counts.empty());
        EXPECT_TRUE(starts.empty());
    }
    // Advances need a font and a text, not a box.
    CVector<double> advances{1.0};
    // The surface still has the unknown font from the last case, so the missing font is the reason
    // for the empty result.
    draw.measureGlyphAdvances("AB", advances);
    EXPECT_TRUE(advances.empty());
    // With a usable font back in place, the empty text is the only reason left for an empty
    // result.
    draw.setFont(cFamily, cSize);
    draw.measureGlyphAdvances("", advances);
    EXPECT_TRUE(advances.empty());
}

TEST_F(TextLayout, GlyphsFollowTheirAdvancesAndSkipBytesWithoutGlyphs) {
    const unsigned char none = missingByte(font);
    // The bytes are A at 0, V at 1, the one without a glyph at 2 and g at 3.
    const cstr s = std::string("AV") + char(none) + "g";
    const P2 origin{3, 4};
    const double a = font.glyph('A').advance, v = font.glyph('V').advance;
    struct Expected {
        unsigned long index;
        unsigned char code;
        double pen;
    };
    // V starts one full advance after A, so no kerning is expected. The byte at 2 adds nothing to
    // the pen, yet it keeps its index: g is asked for as 3 but sits at 3 + a + v.
    for (const Expected& e : {Expected{0, 'A', 3}, Expected{1, 'V', 3 + a}, Expected{3, 'g', 3 + a + v}}) {
        SCOPED_TRACE(e.code);
        const auto g = glyphAt(s, {200, 100}, origin, e.index);
        ASSERT_TRUE(g);
        const FontReference::Glyph r = font.glyph(e.code);
        EXPECT_NEAR(g->first[0], font.corner(e.code, e.pen, 4)[0], 1e-9);
        EXPECT_NEAR(g->first[1], font.corner(e.code, e.pen, 4)[1], 1e-9);
        EXPECT_NEAR(g->second[0], r.width(), 1e-9);
        EXPECT_NEAR(g->second[1], r.height(), 1e-9);
    }
    // Index 2 has no glyph and index 4 is one past the last byte; both report nothing.
    EXPECT_FALSE(glyphAt(s, {200, 100}, origin, 2));
    EXPECT_FALSE(glyphAt(s, {200, 100}, origin, 4));

    CVector<double> advances;
    const cstr five = std::string("ab") + char(none) + "c ";
    draw.measureGlyphAdvances(five, advances);
    ASSERT_EQ(advances.size(), 5u);
    // The byte without a glyph keeps an entry of 0, so entry i belongs to byte i.
    const double expected[] = {font.glyph('a').advance, font.glyph('b').advance, 0, font.glyph('c').advance,
                               font.glyph(' ').advance};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_NEAR(advances[i], expected[i], 1e-9) << i;
    // A trailing space has no ink, but its advance still counts.
    EXPECT_GT(advances[4], 0);
}

TEST_F(TextLayout, AlignmentAndBaselineMoveTheFirstLineStart) {
    const double lh = font.lineHeight();
    struct Case {
        CDraw::TextAlign align;
        CDraw::TextBaseline baseline;
        P2 start; // for origin (10, 30) and box (100, 50)
    };
    // The horizontal shift uses the box width, not the text width: Center starts at 10 - 100 / 2 =
    // -40 and Right at 10 - 100 = -90. The vertical shift uses the line height and ignores the box
    // height of 50. Enum values out of range act as Left and Top.
    const Case cases[] = {
        {CDraw::TextAlign::Left, CDraw::TextBaseline::Top, {10, 30}},
        {CDraw::TextAlign::Center, CDraw::TextBaseline::Middle, {10 - 50, 30 - lh / 2}},
        {CDraw::TextAlign::Right, CDraw::TextBaseline::Bottom, {10 - 100, 30 - lh}},
        {CDraw::TextAlign(7), CDraw::TextBaseline(9), {10, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.align));
        draw.setTextAlign(c.align);
        draw.setTextBaseline(c.baseline);
        CVector<unsigned long> counts;
        CVector<P2> starts;
        draw.lineInfo("H", {0, 0}, {100, 50}, {10, 30}, counts, starts);
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_NEAR(starts[0][0], c.start[0], 1e-9);
        EXPECT_NEAR(starts[0][1], c.start[1], 1e-9);
        EXPECT_EQ(counts, (CVector<unsigned long>{1}));
        const auto g = glyphAt("H", {100, 50}, {10, 30}, 0);
        ASSERT_TRUE(g);
        EXPECT_NEAR(g->first[0], font.corner('H', c.start[0], c.start[1])[0], 1e-9);
        EXPECT_NEAR(g->first[1], font.corner('H', c.start[0], c.start[1])[1], 1e-9);
    }
}

TEST_F(TextLayout, LinesWrapAtTheBoxEdgeAndStopAtItsBottom) {
    const double lh = font.lineHeight(), m = font.glyph('M').advance;
    // Makes two lines taller than 20 and one line taller than 5, which the "one line" and "low
    // box" cases rely on.
    ASSERT_GT(lh, 10);
    // Must hold more glyphs than two full lines of span 200. Were m 16, fit(200) would be 12 and
    // two lines would take 24 of the 40. The cases keep pointers into this string, so it has to
    // outlive them.
    const cstr many(40, 'M');
    struct Case {
        const char* name;
        CDraw::TextAlign align;
        const char* text;
        P2 box;
        CVector<unsigned long> counts;
    };
    // Counts whole advances in the span: a glyph whose advance would cross the edge goes to the
    // next line. Were m 16, a span of 100 would take 6, since 7 need 112.
    const auto fit = [&](double span) { return (unsigned long)std::floor(span / m); };
    const Case cases[] = {
        // A line feed opens a second line only when it fits: 2 x line height > 20.
        {"one line", CDraw::TextAlign::Left, "ab\ncd", {100, 20}, {2}},
        {"two lines", CDraw::TextAlign::Left, "ab\ncd", {100, 2 * lh}, {2, 2}},
        // The first line is laid out even when the box is lower than a line.
        {"low box", CDraw::TextAlign::Left, "ab\ncd", {100, 5}, {2}},
        {"empty lines", CDraw::TextAlign::Left, "a\n\n\nb", {100, 4 * lh}, {1, 0, 0, 1}},
        // The first glyph of a line never wraps, however wide.
        {"wide glyphs", CDraw::TextAlign::Left, "MM", {5, 3 * lh}, {1, 1}},
        {"left", CDraw::TextAlign::Left, many.c_str(), {100, lh}, {fit(100)}},
        // Right starts at -100 and still wraps at 100.
        {"right", CDraw::TextAlign::Right, many.c_str(), {100, lh}, {fit(200)}},
        {"right, two lines", CDraw::TextAlign::Right, many.c_str(), {100, 2 * lh}, {fit(200), fit(200)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        draw.setTextAlign(c.align);
        CVector<unsigned long> counts;
        CVector<P2> starts;
        draw.lineInfo(c.text, {0, 0}, c.box, {0, 0}, counts, starts);
        EXPECT_EQ(counts, c.counts);
        ASSERT_EQ(starts.size(), c.counts.size());
        // With the origin at 0, right alignment starts the line one box width to the left.
        const double x = c.align == CDraw::TextAlign::Right ? -c.box[0] : 0;
        for (size_t k = 0; k < starts.size(); ++k) {
            EXPECT_NEAR(starts[k][0], x, 1e-9);
            EXPECT_NEAR(starts[k][1], k * lh, 1e-9);
        }
        // The layout agrees: the first glyph of each line sits at the line's start.
        uint64_t byte = 0;
        for (size_t k = 0; k < counts.size(); ++k) {
            // Line feeds are not part of the counts, so one is stepped over between lines; a
            // wrapped line has none to skip. In "a\n\n\nb" byte goes 0, 1, 2, 3 and reaches b at
            // 4.
            if (k > 0 && c.text[byte] == '\n') ++byte;
            // An empty line has no glyph to ask for, and byte must stay on the line feed that ends
            // it.
            if (counts[k] == 0) continue;
            const auto g = glyphAt(c.text, c.box, {0, 0}, byte);
            ASSERT_TRUE(g) << k;
            EXPECT_NEAR(g->first[1], font.corner(uint8_t(c.text[byte]), x, k * lh)[1], 1e-9) << k;
            byte += counts[k];
        }
    }
}

TEST_F(TextLayout, BytesAreCharacterCodes) {
    // "é" in UTF-8 is two bytes, laid out as the characters 0xC3 and 0xA9.
    const cstr s = "\xC3\xA9";
    // Both bytes are above 127 and negative where char is signed, so the lookup has to read them
    // as unsigned to find these glyphs.
    const double first = font.glyph(0xC3).advance;
    for (const auto& [index, code, pen] : {std::tuple{0ul, 0xC3, 0.0}, std::tuple{1ul, 0xA9, first}}) {
        const auto g = glyphAt(s, {200, 100}, {0, 0}, index);
        ASSERT_TRUE(g);
        EXPECT_NEAR(g->first[0], font.corner(uint8_t(code), pen, 0)[0], 1e-9);
        EXPECT_NEAR(g->second[0], font.glyph(uint8_t(code)).width(), 1e-9);
        EXPECT_NEAR(g->second[1], font.glyph(uint8_t(code)).height(), 1e-9);
    }
    CVector<double> advances;
    draw.measureGlyphAdvances(s, advances);
    EXPECT_EQ(advances.size(), 2u);
}

TEST_F(TextLayout, GlyphIndexFindsTheNearestGlyph) {
    const double lh = font.lineHeight();
    const cstr s = "ab\ncd"; // bytes 0, 1, (2), 3, 4
    // The layout's own glyph boxes serve to build the test points, so the points do not depend on
    // fixed font measurements.
    const auto a = glyphAt(s, {100, 100}, {0, 0}, 0), b = glyphAt(s, {100, 100}, {0, 0}, 1),
               d = glyphAt(s, {100, 100}, {0, 0}, 4);
    ASSERT_TRUE(a && b && d);
    struct Case {
        const char* name;
        P2 point;
        int32_t index;
    };
    // Results are byte indices, so the second line begins at 3, after the line feed at 2. Points
    // outside the text go to the nearest glyph rather than to -1.
    const Case cases[] = {
        {"left of line 1", {-50, lh * 0.5}, 0},
        {"left of line 2", {-50, lh * 1.5}, 3},
        {"above everything", {-50, -100}, 0},
        {"inside b", {b->first[0] + b->second[0] / 2, b->first[1] + b->second[1] / 2}, 1},
        {"right of line 2", {d->first[0] + d->second[0] + 5, lh * 1.6}, 4},
        {"far below", {a->first[0], 1000}, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(draw.glyphIndex(s, {40, 40}, {100, 100}, c.point), c.index) << c.name;
    // The origin argument is (0, 0) for this call: alignment still applies.
    draw.setTextAlign(CDraw::TextAlign::Right);
    EXPECT_EQ(draw.glyphIndex(s, {0, 0}, {100, 100}, {-95, lh * 0.5}), 0);
    // Right alignment starts the line at -100, so x = 0 lies beyond b and gives 1. Aligned left,
    // the same point would be at the start of a and give 0.
    EXPECT_EQ(draw.glyphIndex(s, {0, 0}, {100, 100}, {0, lh * 0.5}), 1);
}

TEST_F(TextLayout, BoundsCoverTheInkAndTurnAboutTheOrigin) {
    const cstr s = "Hi";
    const FontReference::Glyph h = font.glyph('H'), i = font.glyph('i');
    // Glyph bounds have y up from the baseline while the layout has y down from the line top, so
    // the highest ink gives the smallest y.
    const double top = font.ascent() - std::max(h.yMax, i.yMax);
    const double bottom = font.ascent() - std::min(h.yMin, i.yMin);
    P2 origin, size;
    draw.textBounds(s, {99, 99}, {200, 100}, {0, 0}, origin, size);
    EXPECT_NEAR(origin[0], h.xMin, 1e-9);
    EXPECT_NEAR(origin[1], top, 1e-9);
    // The ink runs from the left edge of H to the right edge of i, whose pen is one H advance
    // along; side bearings at both ends are left out.
    EXPECT_NEAR(size[0], h.advance + i.xMax - h.xMin, 1e-9);
    EXPECT_NEAR(size[1], bottom - top, 1e-9);

    P2 turnedOrigin, turnedSize;
    // The last argument is an angle in radians, here a quarter turn.
    draw.textBounds(s, {99, 99}, {200, 100}, {0, 0}, turnedOrigin, turnedSize, std::numbers::pi / 2);
    // Width and height swap, and the new left edge comes from the old bottom. A box at (1, 5) of
    // size (20, 15) becomes one at (-20, 1) of size (15, 20).
    EXPECT_NEAR(turnedSize[0], size[1], 1e-9);
    EXPECT_NEAR(turnedSize[1], size[0], 1e-9);
    // (x, y) turns to (-y, x) about (0, 0).
    EXPECT_NEAR(turnedOrigin[0], -(origin[1] + size[1]), 1e-9);
    EXPECT_NEAR(turnedOrigin[1], origin[0], 1e-9);
}

TEST_F(TextLayout, SetFontChecksAndKeepsTheFontOnFailure) {
    struct Case {
        const char* name;
        double size;
        const char* failure;
    };
    // The row with an empty name and size 0 fixes the order of the checks: the name is reported
    // first. NaN is refused because it is not greater than zero.
    const Case cases[] = {
        {"", 12, "invalid: Font name must not be empty"},
        {"", 0, "invalid: Font name must not be empty"},
        {cFamily, 0, "invalid: Font size must be greater than zero"},
        {cFamily, -3, "invalid: Font size must be greater than zero"},
        {cFamily, NAN, "invalid: Font size must be greater than zero"},
    };
    // A valid font that differs from the fixture's, so a failed call that changed or reset either
    // field would show.
    draw.setFont("Courier", 9);
    for (const Case& c : cases) {
        EXPECT_EQ(failureOf([&] { draw.setFont(c.name, c.size); }), c.failure) << c.name << " " << c.size;
        EXPECT_EQ(recordOf(draw).fontName, "Courier");
        EXPECT_EQ(recordOf(draw).fontSize, 9);
    }
    // Names are looked up when used: an alias and an unknown name are both accepted.
    EXPECT_EQ(failureOf([&] { draw.setFont("No Such Font Family", 1e-3); }), "<no error>");
}

TEST_F(TextLayout, EachCallMeasuresInTheFontSetLast) {
    // Font changes back and forth on one surface, each measured as a fresh surface measures it.
    struct Case {
        const char* name;
        double size;
    };
    // The order covers a changed size, a changed family at the same size, a plain repeat, and a
    // return after an unknown font. The step to 11.01 would catch a face reused for a size that is
    // only nearly equal.
    const Case cases[] = {{cFamily, 20},
                          {cFamily, 11},
                          {"Courier", 11},
                          {cFamily, 11},
                          {cFamily, 20},
                          {cFamily, 20},
                          {"No Such Font Family", 20},
                          {"Courier", 11.01},
                          {cFamily, 11}};
    const cstr s = "AVg W";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.size));
        // A surface with no earlier font gives the expected result, free of anything kept from
        // previous cases.
        CDraw fresh(64, 64, nullptr);
        fresh.setFont(c.name, c.size);
        draw.setFont(c.name, c.size);
        CVector<double> expected, advances;
        fresh.measureGlyphAdvances(s, expected);
        draw.measureGlyphAdvances(s, advances);
        // Compared exactly, without a tolerance: the same font and text must give the same numbers
        // whatever was set before. For the unknown family both are empty.
        EXPECT_EQ(advances, expected);
        P2 expectedOrigin{}, expectedSize{}, origin{}, size{};
        fresh.textBounds(s, {0, 0}, {1000, 1000}, {1, 2}, expectedOrigin, expectedSize);
        draw.textBounds(s, {0, 0}, {1000, 1000}, {1, 2}, origin, size);
        EXPECT_EQ(origin, expectedOrigin);
        EXPECT_EQ(size, expectedSize);
    }
}

TEST_F(TextLayout, FontListNamesFamiliesThenTheirStyles) {
    const CVector<cstr> families = draw.getFonts(false);
    ASSERT_FALSE(families.empty());
    EXPECT_TRUE(std::is_sorted(families.begin(), families.end()));
    // A set drops duplicates, so equal sizes mean that each name is listed once.
    EXPECT_EQ(std::set<cstr>(families.begin(), families.end()).size(), families.size());
    EXPECT_EQ(std::count(families.begin(), families.end(), cstr(cFamily)), 1);
    EXPECT_EQ(std::count(families.begin(), families.end(), cstr("DejaVu Sans Bold")), 0);

    const CVector<cstr> all = draw.getFonts(true);
    const std::set<cstr> familySet(families.begin(), families.end());
    // Without the style entries, the families in the same order.
    CVector<cstr> onlyFamilies;
    for (const cstr& name : all)
        if (familySet.count(name)) onlyFamilies.push_back(name);
    EXPECT_EQ(onlyFamilies, families);
    EXPECT_EQ(std::count(all.begin(), all.end(), cstr(cFamily)), 1);
    // Right after the family: its styles, sorted, without duplicates, up to the next family.
    const auto family = std::find(all.begin(), all.end(), cstr(cFamily));
    // Must stop the test here, since family + 1 below would otherwise step past the end.
    ASSERT_NE(family, all.end());
    // The styles run up to the next family name, or to the end of the list if this family is the
    // last.
    const auto end =
        std::find_if(family + 1, all.end(), [&](const cstr& n) { return familySet.count(n) > 0; });
    const std::vector<cstr> styles(family + 1, end);
    EXPECT_TRUE(std::is_sorted(styles.begin(), styles.end()));
    EXPECT_EQ(std::set<cstr>(styles.begin(), styles.end()).size(), styles.size());
    for (const cstr& entry : styles)
        EXPECT_EQ(entry.rfind("DejaVu Sans ", 0), 0u) << entry;
    for (const char* expected : {"DejaVu Sans Bold", "DejaVu Sans Book", "DejaVu Sans Oblique"})
        EXPECT_EQ(std::count(styles.begin(), styles.end(), cstr(expected)), 1) << expected;
}

} // namespace
} // namespace vx
