/*
 * Checks the state that a CDraw surface keeps between calls: its defaults, refused arguments,
 * saving and restoring, colour conversion, clearing and resizing. The tests go in through the
 * public interface and read the result back from the record that recordOf gives, or from the pixel
 * buffer. Errors are compared as the text failureOf makes of the exception, so both its type and
 * its wording count. Drawing calls queue commands with the colour and position already worked out,
 * and the tests inspect that queue until clear() or a successful resize empties it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "DrawSupport.h"

namespace vx {
namespace {

using test::failureOf;
using test::kNaN;
using test::recordOf;

TEST(DrawState, DefaultsOfANewSurface) {
    CDraw d(16, 16, nullptr);
    const CDraw_& r = recordOf(d);
    EXPECT_EQ(d.width(), 16u);
    EXPECT_EQ(d.height(), 16u);
    EXPECT_EQ(r.fillColour, (Colour4{1, 1, 1, 1}));
    EXPECT_EQ(r.strokeColour, (Colour4{1, 1, 1, 1}));
    EXPECT_EQ(r.lineWidth, 1.0);
    EXPECT_EQ(r.globalAlpha, 1.0);
    EXPECT_EQ(r.transform, (Matrix9{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_FALSE(r.clipEnabled);
    EXPECT_TRUE(r.antialiasing);
    EXPECT_TRUE(r.imageSmoothing);
    EXPECT_EQ(r.fontName, "Helvetica");
    EXPECT_EQ(r.fontSize, 12.0);
    // One element per atlas pixel, allocated with the surface and not with the first text.
    EXPECT_EQ(r.atlasPixels.size(), 2048u * 2048u);
    // The address itself is tested, because it depends on where the record was allocated as well
    // as on its type.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&r) % 32, 0u);
    // The owned buffer starts zero-filled.
    for (size_t i = 0; i < 16 * 16 * 4; ++i)
        ASSERT_EQ(d.buffer()[i], 0);
}

TEST(DrawState, ColourChecksRefuseAndKeepTheColour) {
    struct Row {
        const char* label;
        void (*call)(CDraw&, const Colour4&);
    };
    // The label is the first part of the expected message. The last two rows are static
    // conversions, so they ignore the surface, and the colour checks after them hold trivially.
    const Row rows[] = {
        {"Fill RGBA", [](CDraw& d, const Colour4& c) { d.setFillColor(c); }},
        {"Stroke RGBA", [](CDraw& d, const Colour4& c) { d.setStrokeColor(c); }},
        {"Fill HSVA", [](CDraw& d, const Colour4& c) { d.setFillHSVA(c); }},
        {"Stroke HSVA", [](CDraw& d, const Colour4& c) { d.setStrokeHSVA(c); }},
        {"HSVA", [](CDraw&, const Colour4& c) { CDraw::toRGBA(c); }},
        {"RGBA", [](CDraw&, const Colour4& c) { CDraw::toHSVA(c); }},
    };
    // One fault per row, in a different component each time: just above 1, not a number, just
    // below 0, and an alpha of 2. NaN is false in every ordered comparison, so a test for "less
    // than 0 or greater than 1" would let it through.
    const Colour4 bad[] = {{1.0000001, 0, 0, 1}, {0, kNaN, 0, 1}, {0, 0, -1e-300, 1}, {0, 0, 0, 2}};
    for (const Row& row : rows)
        for (const Colour4& c : bad) {
            SCOPED_TRACE(std::string(row.label) + " " + c.dump());
            CDraw d(4, 4, nullptr);
            // The two colours differ from each other and from the default white, so a reset or a
            // write to the wrong one would show.
            d.setFillColor({0.25, 0.5, 0.75, 1});
            d.setStrokeColor({0.75, 0.5, 0.25, 1});
            EXPECT_EQ(failureOf([&] { row.call(d, c); }),
                      std::string("invalid: ") + row.label + " components must be in range [0.0, 1.0]");
            EXPECT_EQ(recordOf(d).fillColour, (Colour4{0.25, 0.5, 0.75, 1}));
            EXPECT_EQ(recordOf(d).strokeColour, (Colour4{0.75, 0.5, 0.25, 1}));
        }
    // The ends of the range pass.
    CDraw d(4, 4, nullptr);
    // Negative zero compares equal to 0, so it passes the lower bound and also matches the 0
    // expected below.
    d.setFillColor({0, 1, -0.0, 1});
    EXPECT_EQ(recordOf(d).fillColour, (Colour4{0, 1, 0, 1}));
}

TEST(DrawState, HSVAConversions) {
    EXPECT_EQ(CDraw::toRGBA({0, 1, 1, 0.5}), (Colour4{1, 0, 0, 0.5}));
    // Hue is a fraction of a full turn, so 1 has to wrap round to the same red as hue 0.
    EXPECT_EQ(CDraw::toRGBA({1, 1, 1, 1}), (Colour4{1, 0, 0, 1}));
    EXPECT_EQ(CDraw::toHSVA({0, 0, 0, 1}), (Colour4{0, 0, 0, 1}));
    // Greys have equal components and so no hue; the conversion gives 0 for hue and saturation
    // where the usual formula would divide by a zero chroma. Black above would divide by a zero
    // value as well.
    EXPECT_EQ(CDraw::toHSVA({0.5, 0.5, 0.5, 0.25}), (Colour4{0, 0, 0.5, 0.25}));
    // One hue in the middle of each sector, and its way back.
    struct Row {
        double hue;
        Colour4 rgba;
    };
    // The colour circle has six sectors of 1/6 each. Hue 1/12 is halfway through the first, where
    // red is full and green has risen to 0.5.
    const Row rows[] = {{1.0 / 12, {1, 0.5, 0, 1}}, {3.0 / 12, {0.5, 1, 0, 1}}, {5.0 / 12, {0, 1, 0.5, 1}},
                        {7.0 / 12, {0, 0.5, 1, 1}}, {9.0 / 12, {0.5, 0, 1, 1}}, {11.0 / 12, {1, 0, 0.5, 1}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.hue);
        const Colour4 rgba = CDraw::toRGBA({row.hue, 1, 1, 1});
        const Colour4 hsva = CDraw::toHSVA(row.rgba);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(rgba[i], row.rgba[i], 1e-12);
        EXPECT_NEAR(hsva[0], row.hue, 1e-12);
        EXPECT_EQ(hsva[1], 1);
        EXPECT_EQ(hsva[2], 1);
    }
    // Saturation and value scale the chroma; the setters store the conversion.
    CDraw d(4, 4, nullptr);
    // Hue 2/3 is blue. The chroma is 0.8 x 0.5 = 0.4, so blue is the value 0.8 and the other two
    // are 0.8 - 0.4 = 0.4; alpha passes through unchanged.
    d.setStrokeHSVA({2.0 / 3, 0.5, 0.8, 0.75});
    const Colour4 c = recordOf(d).strokeColour;
    EXPECT_NEAR(c[0], 0.4, 1e-12);
    EXPECT_NEAR(c[1], 0.4, 1e-12);
    EXPECT_NEAR(c[2], 0.8, 1e-12);
    EXPECT_EQ(c[3], 0.75);
}

TEST(DrawState, LineWidthAndGlobalAlpha) {
    CDraw d(4, 4, nullptr);
    d.setLineWidth(0);
    EXPECT_EQ(recordOf(d).lineWidth, 0);
    EXPECT_EQ(failureOf([&] { d.setLineWidth(-1); }), "invalid: Line width must be non-negative");
    EXPECT_EQ(recordOf(d).lineWidth, 0);
    // Unlike the line width, an alpha out of range is clamped and not refused, and NaN is stored
    // as 0.
    const std::pair<double, double> alphas[] = {{2, 1}, {-1, 0}, {0.25, 0.25}, {kNaN, 0}};
    for (auto [given, stored] : alphas) {
        d.setGlobalAlpha(given);
        EXPECT_EQ(recordOf(d).globalAlpha, stored) << given;
    }
    // A queued command keeps its colour's alpha times the global alpha.
    d.setGlobalAlpha(0.5);
    d.setFillColor({1, 0, 0, 0.5});
    d.fillRect({0, 0}, {1, 1});
    // Raised again before the check: the command still holds 0.5 x 0.5 = 0.25, so the product is
    // taken when the command is queued.
    d.setGlobalAlpha(1);
    EXPECT_EQ(recordOf(d).commands.at(0).colour, (Colour4{1, 0, 0, 0.25}));
}

TEST(DrawState, SaveAndRestoreEveryField) {
    CDraw d(8, 8, nullptr);
    // Set before the save, so that the restore has a current point other than the default to bring
    // back.
    d.moveTo({1, 2});
    d.saveState();
    d.setFillColor({0.1, 0.2, 0.3, 0.4});
    d.setStrokeColor({0.5, 0.6, 0.7, 0.8});
    d.setLineWidth(3);
    d.setFont("Menlo", 20);
    d.moveTo({7, 7});
    d.setGlobalAlpha(0.5);
    d.setBlendMode(CDraw::BlendMode(3));
    d.setTextAlign(CDraw::TextAlign::Right);
    d.setTextBaseline(CDraw::TextBaseline::Bottom);
    d.setDash({4, 2}, 1);
    d.setTransform({2, 0, 1, 0, 2, 1, 0, 0, 1});
    d.setClipRect({1, 1}, {3, 3});
    d.setImageSmoothing(false);
    d.setAntialiasing(false);
    // The transform set above would move this point to (11, 11), but the path check below expects
    // (5, 5): recorded points are kept as given.
    d.lineTo({5, 5});
    d.restoreState();
    const CDraw_& r = recordOf(d);
    EXPECT_EQ(r.fillColour, (Colour4{1, 1, 1, 1}));
    EXPECT_EQ(r.strokeColour, (Colour4{1, 1, 1, 1}));
    EXPECT_EQ(r.lineWidth, 1);
    EXPECT_EQ(r.fontName, "Helvetica");
    EXPECT_EQ(r.fontSize, 12);
    EXPECT_EQ(r.currentPoint, (Point2{1, 2}));
    EXPECT_TRUE(r.hasCurrentPoint);
    EXPECT_EQ(r.globalAlpha, 1);
    EXPECT_EQ(r.blendMode, CDraw::BlendMode::SourceOver);
    EXPECT_EQ(r.textAlign, CDraw::TextAlign::Left);
    EXPECT_EQ(r.textBaseline, CDraw::TextBaseline::Top);
    EXPECT_TRUE(r.dashPattern.empty());
    EXPECT_EQ(r.dashOffset, 0);
    EXPECT_EQ(r.transform, (Matrix9{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_FALSE(r.clipEnabled);
    EXPECT_EQ(r.clipSize, (Point2{0, 0}));
    EXPECT_TRUE(r.imageSmoothing);
    EXPECT_TRUE(r.antialiasing);
    EXPECT_TRUE(r.savedStates.empty());
    // The path is not part of the state: the points recorded after the save stay.
    EXPECT_EQ(r.pathPoints, (std::vector<Point2>{{1, 2}, {7, 7}, {5, 5}}));
    EXPECT_TRUE(r.pathRecording);

    // An empty stack changes nothing.
    d.setLineWidth(5);
    // The stack was emptied by the restore above, so this call finds nothing to take back and the
    // width of 5 must survive.
    d.restoreState();
    EXPECT_EQ(recordOf(d).lineWidth, 5);
}

TEST(DrawState, ClipAndTransformSetters) {
    CDraw d(8, 8, nullptr);
    // Zero and negative sizes are stored as they come, without an error.
    d.setClipRect({-1, 2}, {0, -3});
    EXPECT_TRUE(recordOf(d).clipEnabled);
    // Clearing lowers the flag alone; the rectangle stays in the record, as the checks below show.
    d.clearClip();
    EXPECT_FALSE(recordOf(d).clipEnabled);
    EXPECT_EQ(recordOf(d).clipOrigin, (Point2{-1, 2}));
    EXPECT_EQ(recordOf(d).clipSize, (Point2{0, -3}));
    // The point transform: affine, projective with the division, and undivided at |w| <= 1e-12.
    struct Row {
        Matrix9 m;
        Point2 in, out;
    };
    // Row 1 gives (2 x 1 + 1, 3 x 1 - 1) = (3, 2). Row 2 divides by w = 2. In row 3 w is x itself,
    // 4, giving (1, 1.5). In row 4 w is 1e-13, too small to divide by, so the point stays (4, 6).
    const Row rows[] = {
        {{2, 0, 1, 0, 3, -1, 0, 0, 1}, {1, 1}, {3, 2}},
        {{1, 0, 0, 0, 1, 0, 0, 0, 2}, {4, 6}, {2, 3}},
        {{1, 0, 0, 0, 1, 0, 1, 0, 0}, {4, 6}, {1, 1.5}},
        {{1, 0, 0, 0, 1, 0, 0, 0, 1e-13}, {4, 6}, {4, 6}},
    };
    for (const Row& row : rows) {
        d.setTransform(row.m);
        // A queued rectangle stores its position after the transform, which makes it a probe for
        // the point mapping.
        d.fillRect(row.in, {1, 1});
        EXPECT_EQ(recordOf(d).commands.back().position, row.out) << row.m.dump();
    }
    d.resetTransform();
    EXPECT_EQ(recordOf(d).transform, (Matrix9{1, 0, 0, 0, 1, 0, 0, 0, 1}));
}

TEST(DrawState, DumpWritesTheStreamForm) {
    EXPECT_EQ((CPVector<double, 4>{1, 0.25, 0, 1}.dump()), "[1,0.25,0,1]");
    EXPECT_EQ((CPVector<double, 2>{3, 0.5}.dump()), "[3,0.5]");
    // Streams write six significant digits by default and switch to an exponent below 1e-4 or from
    // 1e6 on, so -0.0001 stays plain while 1e-5 and 1234567 do not.
    EXPECT_EQ((CPVector<double, 3>{1e-5, 1234567, -0.0001}.dump()), "[1e-05,1.23457e+06,-0.0001]");
    EXPECT_EQ((CPVector<double, 2>{100000, 1.0 / 3}.dump()), "[100000,0.333333]");
}

TEST(DrawState, ClearWritesTheFillColourEverywhere) {
    CDraw d(5, 3, nullptr);
    d.setFillColor({1, 0, 0, 0.5});
    d.fillRect({0, 0}, {2, 2});
    d.text("a", {0, 0}, {5, 5}, {0, 0});
    uint8_t image[4] = {1, 2, 3, 4};
    d.drawImage(image, {0, 0}, {1, 1}, {0, 0}, {1, 1});
    d.setClipRect({1, 1}, {1, 1});
    d.setTransform({2, 0, 5, 0, 2, 5, 0, 0, 1});
    // Were the global alpha applied, the stored alpha would be about 13 and not 128, which is 0.5
    // x 255 = 127.5 rounded up. The clip and the transform are set to show that clear() passes
    // over them too.
    d.setGlobalAlpha(0.1);
    d.clear();
    for (size_t i = 0; i < 5 * 3; ++i) {
        const uint8_t* p = d.buffer() + i * 4;
        ASSERT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{255, 0, 0, 128})) << i;
    }
    const CDraw_& r = recordOf(d);
    EXPECT_TRUE(r.commands.empty());
    EXPECT_TRUE(r.textItems.empty());
    EXPECT_TRUE(r.imageItems.empty());
    EXPECT_TRUE(r.bufferDirty);
    // Halves round away from zero: 2.5 gives 3 (blending would give 2).
    d.setFillColor({2.5 / 255, 0, 1, 0});
    d.clear();
    EXPECT_EQ(d.buffer()[0], 3);
    // Blue is full although the alpha is 0, so the colour is written straight and not multiplied
    // by its alpha.
    EXPECT_EQ(d.buffer()[2], 255);
}

TEST(DrawState, SizesAreChecked) {
    struct Row {
        unsigned long width, height;
        std::string failure;
    };
    // The overflow rows also break the side limit of 16384, yet report overflow, so that check
    // comes first. 2^31 x 2^31 is 2^62 pixels, which still fits 64 bits until the 4 bytes per
    // pixel make it 2^64.
    const Row rows[] = {
        {0, 0, "invalid: Invalid Metal image dimensions"},
        {0, 16, "invalid: Invalid Metal image dimensions"},
        {16385, 1, "invalid: Invalid Metal image dimensions"},
        {1, 16385, "invalid: Invalid Metal image dimensions"},
        {1ul << 31, 1ul << 31, "overflow: Draw buffer size overflow"},
        {1ul << 32, 1ul << 32, "overflow: Draw buffer size overflow"},
        {~0ul, 3, "overflow: Draw buffer size overflow"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(failureOf([&] { CDraw d(row.width, row.height, nullptr); }), row.failure)
            << row.width << " x " << row.height;
    EXPECT_EQ(failureOf([&] { CDraw d(16384, 1, nullptr); }), "<no error>");
}

TEST(DrawState, ResizeReusesOnlyTheOwnedBufferStart) {
    CDraw d(8, 8, nullptr);
    unsigned char* owned = d.buffer();
    // 64 bytes from offset 4 would still lie inside the 256 owned ones; a pointer into the middle
    // is refused all the same.
    EXPECT_EQ(failureOf([&] { d.resize(4, 4, owned + 4); }),
              "invalid: Resize buffer exceeds the owned image");
    // 9 x 8 x 4 is 288 bytes, more than the 256 the surface owns.
    EXPECT_EQ(failureOf([&] { d.resize(9, 8, owned); }), "invalid: Resize buffer exceeds the owned image");
    EXPECT_EQ(d.width(), 8u);
    d.fillRect({0, 0}, {1, 1});
    d.resize(4, 4, owned);
    EXPECT_EQ(d.buffer(), owned);
    EXPECT_EQ(d.width(), 4u);
    EXPECT_TRUE(recordOf(d).commands.empty());
    // The same size as before is accepted too.
    d.resize(4, 4, owned);
    EXPECT_EQ(d.buffer(), owned);

    // A caller buffer replaces the owned one; null gives a fresh zero-filled one.
    std::vector<unsigned char> mine(2 * 3 * 4, 7);
    // The surface adopts the caller's memory without clearing or copying into it, so the 7s stay.
    // It gives up its own buffer here, and `owned` must not be used from this point on.
    d.resize(2, 3, mine.data());
    EXPECT_EQ(d.buffer(), mine.data());
    EXPECT_EQ(recordOf(d).ownedBuffer, nullptr);
    EXPECT_EQ(mine[0], 7);
    d.resize(3, 2, nullptr);
    EXPECT_NE(d.buffer(), mine.data());
    EXPECT_EQ(d.buffer()[0], 0);
}

TEST(DrawState, FailedResizeLeavesTheSurface) {
    CDraw d(4, 4, nullptr);
    d.setFillColor({0, 1, 0, 1});
    d.clear();
    unsigned char* before = d.buffer();
    d.setFillColor({1, 0, 0, 1});
    d.fillRect({0, 0}, {1, 1});
    // One size per reason to fail: zero, over the side limit, and overflowing. The first pair
    // fixes the element type of the list, which lets the others go without one.
    for (auto [w, h] : {std::pair{0ul, 0ul}, {16385ul, 2ul}, {1ul << 40, 1ul << 40}}) {
        EXPECT_NE(failureOf([&] { d.resize(w, h, nullptr); }), "<no error>");
        EXPECT_EQ(d.width(), 4u);
        EXPECT_EQ(d.height(), 4u);
        EXPECT_EQ(d.buffer(), before);
        // The green byte of the first pixel, still as clear() wrote it.
        EXPECT_EQ(d.buffer()[1], 255);
        EXPECT_EQ(recordOf(d).commands.size(), 1u);
    }
    // Still usable: the kept command draws over the old pixels.
    d.render();
    EXPECT_EQ((std::vector<int>(d.buffer(), d.buffer() + 8)),
              (std::vector<int>{255, 0, 0, 255, 0, 255, 0, 255}));
}

TEST(DrawState, FontChecks) {
    CDraw d(4, 4, nullptr);
    EXPECT_EQ(failureOf([&] { d.setFont("", 10); }), "invalid: Font name must not be empty");
    EXPECT_EQ(failureOf([&] { d.setFont("Menlo", 0); }), "invalid: Font size must be greater than zero");
    // NaN is not greater than zero, so the check has to be phrased that way round to catch it.
    EXPECT_EQ(failureOf([&] { d.setFont("Menlo", kNaN); }), "invalid: Font size must be greater than zero");
    EXPECT_EQ(recordOf(d).fontName, "Helvetica");
    d.setFont("Menlo", 9);
    d.setFillColor({0, 0, 1, 0.5});
    d.setGlobalAlpha(0.5);
    d.setTransform({1, 0, 10, 0, 1, 20, 0, 0, 1});
    d.text("hi", {1, 2}, {30, 40}, {3, 4}, 0.5);
    const CDraw_& r = recordOf(d);
    ASSERT_EQ(r.textItems.size(), 1u);
    // The item is a snapshot. Its position went through the transform, (1 + 10, 2 + 20), while box
    // and origin did not, and its alpha is already 0.5 x 0.5.
    const TextItem& t = r.textItems[0];
    EXPECT_EQ(t.text, "hi");
    EXPECT_EQ(t.position, (Point2{11, 22}));
    EXPECT_EQ(t.box, (Point2{30, 40}));
    EXPECT_EQ(t.origin, (Point2{3, 4}));
    EXPECT_EQ(t.rotation, 0.5);
    EXPECT_EQ(t.colour, (Colour4{0, 0, 1, 0.25}));
    EXPECT_EQ(t.fontName, "Menlo");
    EXPECT_EQ(t.fontSize, 9);
    // A text adds a command as well as an item, which gives it its place among the other drawing.
    EXPECT_EQ(r.commands.at(0).kind, uint32_t(kText));
}

} // namespace
} // namespace vx
