/*
 * Checks how colours are read from text, how the default gradient interpolates between its three
 * stops, and how a palette list is parsed. Expected colours are built from byte values by
 * colorBytes and compared with EXPECT_EQ, so the float arithmetic has to agree with the parser's.
 * Input that is no colour has to return the caller's fallback.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "PlotRecord.h"

namespace vx::rk::test {
namespace {

Color colorBytes(int r, int g, int b, int a = 255) {
    return Color{float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f, float(a) / 255.0f};
}

// Four different components, none matching an expected colour, so a fallback that is partly
// overwritten or has its channels swapped would show.
const Color colorFallback{0.25f, 0.5f, 0.75f, 0.125f};

// Three or four digits are doubled, so #f0a8 reads as ff, 00, aa, 88, that is 255, 0, 170, 136.
// Other lengths than 3, 4, 6 and 8 give the fallback, but with a valid length a character that is
// no hex digit counts as 0, hence black for #ggg. Names are matched exactly, with no change of
// case and no trimming.
TEST(Colors, TextForms) {
    const struct {
        const char* text;
        Color expected;
    } rows[] = {
        {"#FFF", colorBytes(255, 255, 255)},
        {"#ffffff", colorBytes(255, 255, 255)},
        {"#f0a8", colorBytes(255, 0, 170, 136)},
        {"#ff000080", colorBytes(255, 0, 0, 128)},
        {"#12345", colorFallback},
        {"#1234567", colorFallback},
        {"#", colorFallback},
        {"#ggg", colorBytes(0, 0, 0)},
        {"#\xff\xff\xff", colorBytes(0, 0, 0)},
        {"#1A2b3C", colorBytes(0x1a, 0x2b, 0x3c)},
        {"red", colorBytes(214, 69, 65)},
        {"orange", colorBytes(238, 108, 77)},
        {"Red", colorFallback},
        {"RED", colorFallback},
        {" red", colorFallback},
        {"gray", colorBytes(128, 128, 128)},
        {"grey", colorBytes(128, 128, 128)},
        {"", colorFallback},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(detail::parseColor(cvar(row.text), colorFallback), row.expected);
    }
    // A bare symbol works like quoted text.
    EXPECT_EQ(detail::parseColor(cvar(cvar::csym("blue")), colorFallback), colorBytes(48, 86, 211));
}

// A record such as {r: 1} is refused here as well; mapColor accepts one for an aesthetic.
TEST(Colors, ValuesWithoutColourTextKeepTheFallback) {
    for (const char* text : {"5", "true", "[1, 2]", "{r: 1}", "null"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(detail::parseColor(readKVON(text), colorFallback), colorFallback);
    }
}

// The expected value uses fmaf, which rounds once, so a separate multiply and add could differ in
// the last bit and fail. For t = 0.6 the lower stop is the middle one and u is 0.2, so red is (34
// + 0.2 * 204) / 255, about 74.8 / 255.
TEST(Colors, GradientIsOneFusedStepFromTheLowerStop) {
    const float stops[3][3] = {{48 / 255.0f, 86 / 255.0f, 211 / 255.0f},
                               {34 / 255.0f, 164 / 255.0f, 139 / 255.0f},
                               {238 / 255.0f, 108 / 255.0f, 77 / 255.0f}};
    for (double t : {0.0, 0.25, 0.5, 0.6, 1.0}) {
        SCOPED_TRACE(t);
        // 0.5 belongs to the upper half, where u is 0 and the middle stop comes out exactly.
        const int lower = t < 0.5 ? 0 : 1;
        const float u = float(t < 0.5 ? 2 * t : 2 * (t - 0.5));
        const Color c = detail::defaultGradient(t);
        const float got[3] = {c.r, c.g, c.b};
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(got[i], std::fmaf(u, stops[lower + 1][i] - stops[lower][i], stops[lower][i])) << i;
        EXPECT_EQ(c.a, 1.0f);
    }
    EXPECT_EQ(detail::defaultGradient(0), colorBytes(48, 86, 211));
    EXPECT_EQ(detail::defaultGradient(0.5), colorBytes(34, 164, 139));
    EXPECT_EQ(detail::defaultGradient(1), colorBytes(238, 108, 77));
}

// Unreadable entries are replaced and not dropped, so the other colours keep their index. At
// indices 2 and 3 the replacement is the gradient's last stop, and at index 0 its first. No
// diagnostic is raised for them.
TEST(Colors, PaletteFallsBackToTheGradientEnds) {
    Diagnostics diagnostics;
    const auto palette = detail::parsePalette(readKVON(R"(["red", "#00ff00", "nope", zzz])"), &diagnostics,
                                              "scales.color.palette");
    ASSERT_EQ(palette.size(), 4u);
    EXPECT_EQ(palette[0], colorBytes(214, 69, 65));
    EXPECT_EQ(palette[1], colorBytes(0, 255, 0));
    EXPECT_EQ(palette[2], colorBytes(238, 108, 77));
    EXPECT_EQ(palette[3], colorBytes(238, 108, 77));
    EXPECT_EQ(detail::parsePalette(readKVON(R"(["nope"])"), &diagnostics, "p")[0], colorBytes(48, 86, 211));
    EXPECT_TRUE(detail::parsePalette(readKVON("[]"), &diagnostics, "p").empty());
    EXPECT_TRUE(diagnostics.empty());
}

} // namespace
} // namespace vx::rk::test
