/*
 * Renders through CDraw and checks the bytes that arrive in the caller's buffer, along with
 * failures, limits and memory use. Many tests describe a picture as a text list of calls, which
 * play() turns into a surface, a queue and a final render; the others drive CDraw directly. Shapes
 * wait in the queue until render() or flush() draws them onto the surface's own pixels and copies
 * those to the buffer. Pixels the caller writes later are therefore overwritten by the next render
 * that has work, unless resize() takes them in as the new background. Fault tests arm a failure at
 * a named device step and check what the surface, queue and buffer look like afterwards.
 */
#include "mac/DeviceTest.h"
#include "mac/GoldenScenes.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "DrawSupport.h"
#include "gpu/Device.h"
#include "gpu/Faults.h"
#include "image/Png.h"
#include "support/Child.h"
#include "support/MemoryLimit.h"
#include "vx/KXParser.h"
#include "vx/cvar.h"

namespace vx {
namespace {

namespace gpu = rk::gpu;
using test::failureOf;
using test::recordOf;
using Bytes = std::vector<uint8_t>;

// The tests read saved_ from the base class, change a copy and install it as the default device
// options. This has to happen before a surface is built for the surface to use them.
class DrawRender : public ::vx::rk::gpu::test::DeviceTest {};

// A surface over a caller buffer, driven by a KVON list of calls (the calls of tools/golden, plus
// render() and clearClip()), rendered at the end. Unbounded: every shape over the whole surface.
struct Scene {
    unsigned long width = 16, height = 16;
    // The surface writes through a pointer into this buffer, so the buffer must not be reallocated
    // while draw is alive. Moving a Scene keeps the vector's storage and the pointer with it.
    // Being declared before draw, the buffer is also destroyed after it.
    Bytes buffer;
    std::unique_ptr<CDraw> draw;
};

// Walks the list once and makes the matching CDraw call for each entry. The surface is created at
// the first call that is not size, so size has to come before everything else. An unknown name
// throws, so that a misspelt scene fails instead of drawing less.
Scene play(const std::string& kvon, bool bounded = true) {
    KVONParser parser;
    const cvar calls = parser.parse(cstr(kvon), false);
    Scene s;
    std::vector<std::vector<uint8_t>> images;
    for (uint64_t i = 0; i < calls.size(); ++i) {
        const cvar& call = calls[i];
        // An entry is read in two ways: as a string it gives the call's name, and its elements are
        // the arguments.
        const std::string name = static_cast<const cstr&>(call);
        std::vector<double> a;
        for (uint64_t j = 0; j < call.size(); ++j)
            a.push_back(double(call[j]));
        // Reads a trailing argument that may be left out, which here is the rotation, and gives 0
        // for it. The other arguments are indexed directly and must be present.
        const auto arg = [&](size_t k) { return k < a.size() ? a[k] : 0.0; };
        if (name == "size") {
            s.width = (unsigned long)a[0], s.height = (unsigned long)a[1];
            continue;
        }
        if (!s.draw) {
            s.buffer.assign(s.width * s.height * 4, 0);
            s.draw = std::make_unique<CDraw>(s.width, s.height, s.buffer.data());
            // Set before the first shape is queued, so the whole scene is drawn in one mode.
            CDrawAccess::record(*s.draw).boundedDraws = bounded;
        }
        CDraw& d = *s.draw;
        if (name == "background") {
            // Repeats the four arguments over every pixel. They are bytes from 0 to 255, unlike
            // fill and stroke, which take 0 to 1.
            for (size_t p = 0; p < s.buffer.size(); ++p)
                s.buffer[p] = uint8_t(a[p % 4]);
            d.resize(s.width, s.height, s.buffer.data()); // the new background reaches the texture
        } else if (name == "fill")
            d.setFillColor({a[0], a[1], a[2], a[3]});
        else if (name == "stroke")
            d.setStrokeColor({a[0], a[1], a[2], a[3]});
        else if (name == "lineWidth")
            d.setLineWidth(a[0]);
        else if (name == "alpha")
            d.setGlobalAlpha(a[0]);
        else if (name == "transform")
            d.setTransform({a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]});
        else if (name == "clip")
            d.setClipRect({a[0], a[1]}, {a[2], a[3]});
        else if (name == "clearClip")
            d.clearClip();
        else if (name == "fillRect")
            d.fillRect({a[0], a[1]}, {a[2], a[3]}, arg(4));
        else if (name == "strokeRect")
            d.strokeRect({a[0], a[1]}, {a[2], a[3]}, arg(4));
        else if (name == "fillArc")
            d.fillArc({a[0], a[1]}, a[2], a[3], a[4], arg(5));
        else if (name == "strokeArc")
            d.strokeArc({a[0], a[1]}, a[2], a[3], a[4], arg(5));
        else if (name == "fillCircle")
            d.fillCircle({a[0], a[1]}, a[2]);
        else if (name == "line")
            d.line({a[0], a[1]}, {a[2], a[3]}, arg(4));
        else if (name == "image") {
            // The first six arguments are the image size, the position and the destination size.
            // The rest are the pixel bytes, four for each pixel.
            images.emplace_back(a.begin() + 6, a.end());
            d.drawImage(images.back().data(), {0, 0}, {a[0], a[1]}, {a[2], a[3]}, {a[4], a[5]});
        } else if (name == "text") {
            // The arguments are x, y and the font size, followed by the text as one character code
            // per argument.
            d.setFont("DejaVu Sans", a[2]);
            std::string text;
            for (size_t k = 3; k < a.size(); ++k)
                text += char(a[k]);
            d.text(text, {a[0], a[1]}, {1e4, 1e4}, {0, 0});
        } else if (name == "render")
            d.render();
        else
            throw std::runtime_error("unknown call " + name);
    }
    // A list that is empty or holds nothing but size still yields a surface, so callers can rely
    // on draw being set.
    if (!s.draw) {
        s.buffer.assign(s.width * s.height * 4, 0);
        s.draw = std::make_unique<CDraw>(s.width, s.height, s.buffer.data());
    }
    // This also runs after an explicit render in the list. With an empty queue it leaves the
    // buffer as it is.
    s.draw->render();
    return s;
}

// Channels are ints so that a failure message prints them as numbers and not as characters.
struct Rgba {
    int r, g, b, a;
    bool operator==(const Rgba&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Rgba& c) {
    return o << "(" << c.r << "," << c.g << "," << c.b << "," << c.a << ")";
}
// Rows follow each other without padding, so the pixel starts at byte (y * width + x) * 4. The
// caller keeps x and y inside the surface.
Rgba pixel(const Scene& s, unsigned long x, unsigned long y) {
    const uint8_t* p = s.buffer.data() + (y * s.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// One row: the calls, then a region (pixel centres where `inside` holds) that must be `in` and the
// rest `out`.
struct RegionRow {
    const char* what;
    std::string calls;
    // Called with the centre of a pixel, so pixel (9, 0) is asked about as (9.5, 0.5).
    std::function<bool(double, double)> inside;
    Rgba in, out;
};

const Rgba kBlue{0, 0, 255, 255}, kRed{255, 0, 0, 255};
// Ends in a comma because each row's own calls are appended directly to it. Fill and stroke are
// both opaque red, so rows can share the same expected colours.
const std::string kBlueBackground =
    "size(32, 32), background(0, 0, 255, 255), fill(1, 0, 0, 1), stroke(1, 0, 0, 1), ";

// Tells whether a point is within h of a segment, by projecting it on the line and clamping to the
// ends, which makes the ends round. For (0, 0) to (10, 0) and h = 2, the point (11.5, 0.5) clamps
// to t = 1 and lies 1.58 from the end, so it is inside. The two ends must differ, since the
// squared length is a divisor.
bool withinSegment(double px, double py, double x0, double y0, double x1, double y1, double h) {
    const double dx = x1 - x0, dy = y1 - y0;
    const double t = std::clamp(((px - x0) * dx + (py - y0) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(px - (x0 + dx * t), py - (y0 + dy * t)) <= h;
}

TEST_F(DrawRender, ShapesCoverTheirPixelCentres) {
    const auto none = [](double, double) { return false; };
    const auto disc = [](double x, double y) { return std::hypot(x - 16, y - 16) <= 10; };
    // Half transparent red over opaque blue gives 127.5 in red and in blue, which rounds to 128.
    // Alpha is weighted by itself like the colours: 0.5 * 0.5 + 1 * 0.5 = 0.75, or 191. The
    // fractional clip spans 2.5 to 6.7 and 3.5 to 4.6, which widens to the pixels from 2 to 7 and
    // 3 to 5. Angles grow towards positive y, which points down, so the arc from 0 to pi is the
    // lower half.
    const RegionRow rows[] = {
        {"fill rect (10, 10) at the origin", "fillRect(0, 0, 10, 10)",
         [](double x, double y) { return x < 10 && y < 10; }, kRed, kBlue},
        {"fill rect of width 0", "fillRect(3, 3, 0, 10)", none, kRed, kBlue},
        {"stroke rect of line width 0", "lineWidth(0), strokeRect(4, 4, 10, 10)", none, kRed, kBlue},
        {"stroke rect of width 2", "lineWidth(2), strokeRect(4, 4, 10, 10)",
         [](double x, double y) {
             // The stroke is centred on the edges from 4 to 14, so at width 2 it covers the band
             // between the outer square 3 to 15 and the inner square 5 to 13.
             const bool outer = x >= 3 && x <= 15 && y >= 3 && y <= 15;
             return outer && !(x > 5 && x < 13 && y > 5 && y < 13);
         },
         kRed, kBlue},
        {"colour alpha 0", "fill(1, 0, 0, 0), fillRect(0, 0, 32, 32)", none, kRed, kBlue},
        {"global alpha 0 at the call", "alpha(0), fillRect(0, 0, 32, 32), alpha(1)", none, kRed, kBlue},
        {"arc 0 to pi: the lower half disc", "fillArc(16, 16, 10, 0, 3.141592653589793)",
         [&](double x, double y) { return disc(x, y) && y > 16; }, kRed, kBlue},
        {"arc 0 to 2 pi", "fillArc(16, 16, 10, 0, 6.283185307179586)", disc, kRed, kBlue},
        {"arc 0 to 7", "fillArc(16, 16, 10, 0, 7)", disc, kRed, kBlue},
        {"circle of radius 0", "fillCircle(16, 16, 0)", none, kRed, kBlue},
        {"segment of width 4 with round ends", "lineWidth(4), line(0, 0, 10, 0)",
         [](double x, double y) { return withinSegment(x, y, 0, 0, 10, 0, 2); }, kRed, kBlue},
        {"clip at render time", "clip(0, 0, 5, 5), fillRect(0, 0, 32, 32), clip(10, 10, 20, 20)",
         [](double x, double y) { return x > 10 && x < 30 && y > 10 && y < 30; }, kRed, kBlue},
        {"clip of width 0 clips nothing", "clip(10, 10, 0, 20), fillRect(0, 0, 32, 32)",
         [](double, double) { return true; }, kRed, kBlue},
        {"cleared clip", "clip(10, 10, 2, 2), clearClip(), fillRect(0, 0, 32, 32)",
         [](double, double) { return true; }, kRed, kBlue},
        {"fractional clip rounds outwards", "clip(2.5, 3.5, 4.2, 1.1), fillRect(0, 0, 32, 32)",
         [](double x, double y) { return x > 2 && x < 7 && y > 3 && y < 5; }, kRed, kBlue},
        {"clip over the top-left edge", "clip(-5, -3, 10, 10), fillRect(0, 0, 32, 32)",
         [](double x, double y) { return x < 5 && y < 7; }, kRed, kBlue},
        {"clip over the bottom-right edge", "clip(28, 30, 100, 100), fillRect(0, 0, 32, 32)",
         [](double x, double y) { return x > 28 && y > 30; }, kRed, kBlue},
        {"clip wholly outside", "clip(40, 3, 5, 5), fillRect(0, 0, 32, 32)", none, kRed, kBlue},
        {"clip wholly before", "clip(-20, 3, 5, 5), fillRect(0, 0, 32, 32)", none, kRed, kBlue},
        {"alpha 0.5 red over blue",
         "fill(1, 0, 0, 0.5), fillRect(2, 2, 6, 6)",
         [](double x, double y) { return x < 8 && y < 8 && x > 2 && y > 2; },
         {128, 0, 128, 191},
         kBlue},
        {"global alpha halves",
         "alpha(0.5), fillRect(2, 2, 6, 6)",
         [](double x, double y) { return x < 8 && y < 8 && x > 2 && y > 2; },
         {128, 0, 128, 191},
         kBlue},
    };
    for (const RegionRow& row : rows) {
        SCOPED_TRACE(row.what);
        const Scene s = play("[" + kBlueBackground + row.calls + "]");
        int wrong = 0;
        for (unsigned long y = 0; y < s.height; ++y)
            for (unsigned long x = 0; x < s.width; ++x) {
                const Rgba expected = row.inside(x + 0.5, y + 0.5) ? row.in : row.out;
                // The first three wrong pixels are printed and the rest just counted, which keeps
                // a badly broken shape readable.
                if (pixel(s, x, y) != expected && ++wrong <= 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << pixel(s, x, y) << ", not "
                                  << expected;
            }
        EXPECT_EQ(wrong, 0);
    }
}

// The golden scenes of tools/golden: <name>.kvon and the reference <name>.png beside it.
TEST_F(DrawRender, GoldenScenes) {
    const std::filesystem::path folder = TESSARIN_DRAW_GOLDEN;
    // Counted so that a missing or empty scene folder fails at the end instead of passing with
    // nothing compared.
    size_t scenes = 0;
    for (const rk::test::GoldenScene& scene : rk::test::goldenScenes(folder)) {
        ++scenes;
        const std::string& name = scene.name;
        SCOPED_TRACE(name);
        rk::RGBAImage golden;
        ASSERT_TRUE(rk::readPNGFile(scene.picture.string(), golden));
        // Images and glyphs are sampled with the device's float weights: one step either way is
        // allowed there.
        const bool sampled =
            scene.text.find("image(") != std::string::npos || scene.text.find("text(") != std::string::npos;
        const int tolerance = sampled ? 1 : 0;
        // Limiting a shape to its bounds may save work but must not change a pixel, so both modes
        // are held to the same reference.
        for (bool bounded : {true, false}) {
            const Scene s = play(scene.text, bounded);
            // The sizes must agree before the loop below, which indexes the reference by the
            // buffer's length.
            ASSERT_EQ(golden.width, s.width);
            ASSERT_EQ(golden.height, s.height);
            int wrong = 0;
            rk::RGBAImage difference{golden.width, golden.height, Bytes(s.buffer.size(), 0)};
            for (size_t i = 0; i < s.buffer.size(); ++i) {
                const int delta = std::abs(int(s.buffer[i]) - int(golden.pixels[i]));
                // One step of difference shows as 64, and four or more saturate at 255. Alpha is
                // written as opaque so that the picture stays visible; differences in alpha still
                // count in wrong.
                difference.pixels[i] = i % 4 == 3 ? 255 : uint8_t(std::min(255, delta * 64));
                wrong += delta > tolerance;
            }
            EXPECT_EQ(wrong, 0) << (bounded ? "bounded" : "unbounded");
            if (wrong) {
                // Pictures are written on a mismatch only, for comparing by eye with the
                // reference.
                std::filesystem::create_directories(TESSARIN_DRAW_FAILURES);
                const std::string base = std::string(TESSARIN_DRAW_FAILURES) + "/" + name;
                rk::writePNGFile(base + ".actual.png", {golden.width, golden.height, s.buffer});
                rk::writePNGFile(base + ".difference.png", difference);
            }
        }
    }
    EXPECT_GE(scenes, 5u);
}

// Blending rounds halves to even, clear rounds them away from zero: a red of 2.5 / 255 in float.
TEST_F(DrawRender, BlendingRoundsHalfToEven) {
    const double red = 0.0098039219155907631; // a float: times 255 in float is exactly 2.5
    // If the literal were not exactly a float, converting it would move the product off 2.5, and
    // the test would no longer tell the two roundings apart.
    ASSERT_EQ(double(float(red)), red);
    Bytes buffer(2 * 1 * 4, 0);
    CDraw d(2, 1, buffer.data());
    d.setFillColor({red, 0.5, 0, 1});
    d.fillRect({0, 0}, {1, 1});
    d.render();
    // 2.5 goes to the even 2 here and to 3 after clear. Green cannot tell them apart, since 127.5
    // becomes 128 under both rules.
    EXPECT_EQ((Bytes(buffer.begin(), buffer.begin() + 4)), (Bytes{2, 128, 0, 255}));
    // clear fills with the current fill colour and reaches the caller's buffer without a render.
    d.clear();
    EXPECT_EQ((Bytes(buffer.begin(), buffer.begin() + 4)), (Bytes{3, 128, 0, 255}));
}

TEST_F(DrawRender, CallerPixelsAndRepeatedRenders) {
    // A caller buffer's pixels stay outside the one shape drawn.
    Bytes buffer(16 * 16 * 4);
    // A varied pattern that includes the alpha bytes, so that a pixel altered on its way through
    // the surface would show.
    for (size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = uint8_t(i * 7 + 3);
    const Bytes original = buffer;
    CDraw d(16, 16, buffer.data());
    d.setFillColor({0, 1, 0, 1});
    d.fillRect({4, 4}, {2, 2});
    d.render();
    for (size_t p = 0; p < 16 * 16; ++p) {
        const size_t x = p % 16, y = p / 16;
        const bool inShape = x >= 4 && x < 6 && y >= 4 && y < 6;
        for (size_t c = 0; c < 4; ++c)
            ASSERT_EQ(buffer[p * 4 + c], inShape ? (c == 1 || c == 3 ? 255 : 0) : original[p * 4 + c])
                << x << "," << y;
    }
    // An empty queue leaves what the caller wrote since.
    buffer[0] = 1;
    buffer[1] = 2;
    d.render();
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[1], 2);
    // The next render with something queued replaces it with the surface's pixels.
    d.fillRect({15, 15}, {1, 1});
    // flush draws the queue and empties it, as render does. Byte 0 returns to its original 3
    // because the surface did not read the 1 written above.
    d.flush();
    EXPECT_EQ(buffer[0], original[0]);
    EXPECT_TRUE(recordOf(d).commands.empty());

    // Two renders of one queue give the same bytes; so do 1 and 8 device threads.
    const std::string calls =
        "[size(64, 64), background(20, 40, 60, 255), fill(1, 0.5, 0, 0.5), fillRect(3.2, 5.1, 50, 30, 0.4),"
        " stroke(0, 1, 1, 0.75), lineWidth(3), strokeArc(30, 30, 20, 1, 5, 0.2), line(0, 60, 63, 2),"
        " fill(0.2, 0.4, 0.6, 0.3), fillCircle(40, 40, 17)]";
    const Scene first = play(calls);
    EXPECT_EQ(play(calls).buffer, first.buffer);
    // Overlapping translucent shapes depend on the order of blending, so a race between threads
    // would change bytes.
    for (uint32_t threads : {1u, 8u}) {
        gpu::DeviceOptions options = saved_;
        options.threads = threads;
        gpu::setDefaultDeviceOptions(options);
        EXPECT_EQ(play(calls).buffer, first.buffer) << threads << " threads";
    }
}

TEST_F(DrawRender, ClearAndResizeReachTheNextRender) {
    Bytes buffer(8 * 8 * 4, 9);
    CDraw d(8, 8, buffer.data());
    d.setFillColor({0, 0, 1, 1});
    d.clear();
    d.setFillColor({1, 0, 0, 0.5});
    d.fillRect({0, 0}, {1, 1});
    d.render();
    // The red square covers the first pixel, which blends over the cleared blue. The second pixel
    // shows the clear alone.
    EXPECT_EQ((Bytes(buffer.begin(), buffer.begin() + 8)), (Bytes{128, 0, 128, 191, 0, 0, 255, 255}));
    // After resize the new buffer is the background.
    Bytes other(4 * 4 * 4, 200);
    d.resize(4, 4, other.data());
    // The fill colour survives the resize. Over 200, red becomes 127.5 + 100 = 227.5 and rounds to
    // 228, green and blue halve to 100, and alpha is 63.75 + 100, which gives 164.
    d.fillRect({3, 3}, {1, 1});
    d.render();
    EXPECT_EQ(other[0], 200);
    EXPECT_EQ((Bytes(other.end() - 4, other.end())), (Bytes{228, 100, 100, 164}));
}

TEST_F(DrawRender, ImagesDrawTheirCopiedRegion) {
    Bytes image(3 * 3 * 4);
    // Pixel i holds 20i, 20i + 1 and 20i + 2, and the next loop makes it opaque so that blending
    // leaves these values exact.
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(20 * (i / 4) + i % 4);
    for (size_t i = 3; i < image.size(); i += 4)
        image[i] = 255;
    Bytes buffer(4 * 4 * 4, 0);
    CDraw d(4, 4, buffer.data());
    d.drawImage(image.data(), {1, 1}, {3, 3}, {1, 1}, {2, 2});
    // Wiped between the call and the render: the picture must come from the copy made by
    // drawImage.
    std::fill(image.begin(), image.end(), 0);
    d.render();
    // Texel centres fall on pixel centres: the 2 x 2 lower-right block as it was at the call.
    const size_t block[2][2] = {{4, 5}, {7, 8}};
    for (size_t y = 0; y < 2; ++y)
        for (size_t x = 0; x < 2; ++x) {
            // The block is drawn at (1, 1), hence the 1 added to both coordinates.
            const uint8_t* p = buffer.data() + ((y + 1) * 4 + x + 1) * 4;
            EXPECT_EQ((Bytes(p, p + 4)), (Bytes{uint8_t(20 * block[y][x]), uint8_t(20 * block[y][x] + 1),
                                                uint8_t(20 * block[y][x] + 2), 255}));
        }
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[3], 0);
}

TEST_F(DrawRender, TheLargerDeviceLimit) {
    EXPECT_EQ(failureOf([] { CDraw d(16385, 1, nullptr); }), "invalid: Invalid Metal image dimensions");
    // With this flag the largest side grows from 16384 to 32768, for surfaces and for source
    // images alike.
    gpu::DeviceOptions options = saved_;
    options.familyApple10 = true;
    gpu::setDefaultDeviceOptions(options);
    EXPECT_EQ(failureOf([] { CDraw d(16385, 1, nullptr); }), "<no error>");
    EXPECT_EQ(failureOf([] { CDraw d(32769, 1, nullptr); }), "invalid: Invalid Metal image dimensions");
    CDraw d(4, 4, nullptr);
    Bytes wide(4, 255);
    // The buffer holds a single pixel although the size claims 32768. That is enough because an
    // empty destination queues nothing, and the next call is refused for its size.
    EXPECT_EQ(failureOf([&] { d.drawImage(wide.data(), {0, 0}, {32768, 1}, {0, 0}, {0, 0}); }), "<no error>");
    EXPECT_EQ(failureOf([&] {
                  d.drawImage(wide.data(), {0, 0}, {32769, 1}, {0, 0}, {1, 1});
              }),
              "invalid: Invalid source or destination image rectangle");
}

TEST_F(DrawRender, ClipsWithoutFiniteBounds) {
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    struct Row {
        Point2 origin, size;
        bool drawn;
    };
    // An origin that is not finite leaves nothing to draw. With a finite origin, a size that is
    // infinite or NaN lets the whole surface through.
    const Row rows[] = {{{nan, 0}, {5, 5}, false},  {{inf, 0}, {5, 5}, false},
                        {{-inf, 0}, {5, 5}, false}, {{0, 0}, {inf, inf}, true},
                        {{0, 0}, {nan, 5}, true},   {{-1e300, -1e300}, {inf, inf}, true}};
    for (const Row& row : rows) {
        Bytes buffer(4 * 4 * 4, 0);
        CDraw d(4, 4, buffer.data());
        d.fillRect({0, 0}, {4, 4});
        // Setting the clip after the shape works because the clip is applied at render time.
        d.setClipRect(row.origin, row.size);
        d.render();
        // No fill colour was set, so a drawn surface is the default opaque white and every byte is
        // 255.
        EXPECT_EQ(buffer, Bytes(buffer.size(), row.drawn ? 255 : 0)) << row.origin.dump() << row.size.dump();
    }
}

// Values without a meaning as pixels queue and render without a failure; shapes made of them cover
// nothing, and the surface draws normally afterwards.
TEST_F(DrawRender, NonFiniteAndHugeShapesCoverNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    Bytes buffer(8 * 8 * 4, 0);
    CDraw d(8, 8, buffer.data());
    d.setLineWidth(inf);
    d.fillRect({nan, 0}, {4, 4});
    d.fillRect({0, 0}, {inf, nan});
    d.fillRect({1e300, -1e300}, {1e300, 1e300}, 1e300);
    d.strokeRect({0, 0}, {nan, 4}, nan);
    d.fillArc({nan, 4}, 3, 0, 1);
    d.fillArc({4, 4}, nan, 0, 1);
    d.strokeArc({1e39, 4}, 3, nan, inf);
    d.line({nan, 0}, {4, 4});
    d.line({-inf, 0}, {inf, 0}, nan);
    d.setTransform({nan, 0, 0, 0, 1, 0, 0, 0, 1});
    d.fillRect({0, 0}, {4, 4});
    d.resetTransform();
    d.setLineWidth(nan); // stored, and drawn as width 0: only centres exactly on the line
    // The line runs along y = 0 while the nearest pixel centres are at y = 0.5, so none lies
    // exactly on it.
    d.line({0, 0}, {8, 0});
    d.render();
    EXPECT_EQ(buffer, Bytes(buffer.size(), 0));
    d.setLineWidth(1);
    d.fillRect({0, 0}, {1, 1});
    d.render();
    EXPECT_EQ(buffer[0], 255);
}

// Arcs turned by rotations too large for their angles to mean anything: render returns, a non-finite
// turn covers nothing, and a huge finite one draws what the unbounded pass draws.
TEST_F(DrawRender, ArcsWithHugeRotationsRender) {
    const double inf = std::numeric_limits<double>::infinity();
    for (const char* kind : {"fillArc", "strokeArc"})
        for (const double rotation :
             {3e16, 1e17, 1e300, inf, -inf, std::numeric_limits<double>::quiet_NaN()}) {
            std::ostringstream calls;
            // Seventeen significant digits let a double survive the trip through text unchanged.
            calls.precision(17);
            calls << "[size(20, 20), fill(1, 0, 0, 1), stroke(1, 0, 0, 1), lineWidth(2), " << kind
                  << "(10, 10, 5, 0, 1, " << (std::isfinite(rotation) ? rotation : 0.0) << ")]";
            // Infinities and NaN are not written into the scene text, so these cases call CDraw
            // directly.
            if (!std::isfinite(rotation)) {
                Bytes buffer(20 * 20 * 4, 0);
                CDraw d(20, 20, buffer.data());
                d.setLineWidth(2);
                if (kind == std::string("fillArc"))
                    d.fillArc({10, 10}, 5, 0, 1, rotation);
                else
                    d.strokeArc({10, 10}, 5, 0, 1, rotation);
                d.render();
                EXPECT_EQ(buffer, Bytes(buffer.size(), 0)) << kind << " " << rotation;
                continue;
            }
            // The exact picture for such an angle is not fixed here. What counts is that limiting
            // the arc to its bounds loses none of its pixels.
            EXPECT_EQ(play(calls.str(), true).buffer, play(calls.str(), false).buffer) << calls.str();
        }
}

// A render holds little more per queued shape than the shape's uniform record: a path of many
// segments renders under a heap bound of twice a uniform record per segment (and a fixed allowance).
TEST_F(DrawRender, TransientMemoryFollowsTheQueuedShapes) {
    constexpr uint64_t kSegments = 40000, kBytesPerShape = 128, kFixed = uint64_t(4) << 20;
    // Runs in a child process so that the memory limit does not bind the test runner itself.
    const test::ChildReport report = test::runInChildWithReport(120, [] {
        // A pool of its own: the parent's workers do not live on in the child.
        gpu::setDefaultDeviceOptions({.threads = 3});
        Bytes buffer(64 * 64 * 4, 0);
        CDraw d(64, 64, buffer.data());
        d.setStrokeColor({1, 0, 0, 1});
        // The path is queued before the limit is set, which leaves the render as the step under
        // test. The bound is 40000 * 128 bytes plus 4 MiB, about 9.3 million bytes.
        d.moveTo({0, 0});
        for (uint64_t i = 1; i <= kSegments; ++i)
            d.lineTo({double(i * 7 % 64), double(i * 13 % 64)});
        test::limitMemory(kSegments * kBytesPerShape + kFixed);
        const std::string outcome = test::outcomeOf([&] { d.render(); });
        // The first lineTo ends at (7, 13), so the pixel there must be red. Reporting this next to
        // the outcome keeps a render that gives up quietly from passing.
        return outcome + (buffer[(13 * 64 + 7) * 4] == 255 ? " drawn" : " blank");
    });
    EXPECT_EQ(report.ending(), "exit 0");
    EXPECT_EQ(report.text, "no error drawn");
}

TEST_F(DrawRender, SizeOverflowComesBeforeTheDevice) {
    // The armed failure acts as a probe: 2^31 * 2^31 * 4 is 2^64, which does not fit in 64 bits,
    // and the failure must still be armed after that refusal. The small surface that follows then
    // uses it up.
    gpu::armFailure(gpu::Step::Device);
    EXPECT_EQ(failureOf([] { CDraw d(1ul << 31, 1ul << 31, nullptr); }),
              "overflow: Draw buffer size overflow");
    EXPECT_TRUE(gpu::failureArmed(gpu::Step::Device));
    EXPECT_EQ(failureOf([] { CDraw d(4, 4, nullptr); }), "runtime: Metal device is unavailable");
}

TEST_F(DrawRender, ConstructionFailuresReleaseEverything) {
    struct Row {
        gpu::Step step;
        // Which use of the step fails, counted from 1. Steps are shared between the pipelines, so
        // the third function already belongs to text and the sixth to images.
        uint32_t nth;
        const char* message;
    };
    const Row rows[] = {
        {gpu::Step::Device, 1, "Metal device is unavailable"},
        {gpu::Step::CommandQueue, 1, "Failed to create Metal command queue"},
        {gpu::Step::Library, 1, "Failed to compile Metal shader library"},
        {gpu::Step::Function, 1, "Failed to create Metal shader functions"},
        {gpu::Step::Function, 2, "Failed to create Metal shader functions"},
        {gpu::Step::RenderPipeline, 1, "Failed to create Metal pipeline state"},
        {gpu::Step::Function, 3, "Failed to create Metal text shader functions"},
        {gpu::Step::RenderPipeline, 2, "Failed to create Metal text pipeline state"},
        {gpu::Step::Function, 6, "Failed to create Metal image shader functions"},
        {gpu::Step::RenderPipeline, 3, "Failed to create Metal image pipeline state"},
        {gpu::Step::Texture, 1, "Failed to create Metal offscreen texture"},
        {gpu::Step::Texture, 2, "Failed to create glyph atlas texture"},
    };
    for (const Row& row : rows) {
        gpu::armFailure(row.step, row.nth);
        Bytes buffer(4 * 4 * 4, 5);
        EXPECT_EQ(failureOf([&] { CDraw d(4, 4, buffer.data()); }), std::string("runtime: ") + row.message);
        // The failure is no longer armed, which shows that the constructor reached this step and
        // did not fail earlier for another reason.
        EXPECT_FALSE(gpu::failureArmed(row.step)) << row.message;
        EXPECT_EQ(buffer[0], 5);
        // Keeps a failure that was not reached from firing in the next row.
        gpu::disarmAllFailures();
    }
    // After all these failures a plain construction must still succeed.
    EXPECT_EQ(failureOf([] { CDraw d(4, 4, nullptr); }), "<no error>");
}

TEST_F(DrawRender, FailedRendersKeepTheQueue) {
    struct Row {
        gpu::Step step;
        const char* message;
    };
    const Row rows[] = {
        {gpu::Step::CommandBuffer, "Failed to create Metal command buffer"},
        {gpu::Step::RenderEncoder, "Failed to create Metal render encoder"},
        {gpu::Step::Execution, "Metal drawing command failed"},
        {gpu::Step::Texture, "Failed to create image texture"},
    };
    const Bytes image(4, 255);
    // The reference comes from the same calls with no failure armed, and each row's second render
    // must match it.
    Bytes clean(8 * 8 * 4, 50);
    {
        CDraw d(8, 8, clean.data());
        d.setFillColor({1, 0, 0, 0.5});
        d.fillRect({1, 1}, {4, 4});
        d.drawImage(const_cast<uint8_t*>(image.data()), {0, 0}, {1, 1}, {6, 6}, {1, 1});
        d.render();
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        Bytes buffer(8 * 8 * 4, 50);
        CDraw d(8, 8, buffer.data());
        d.setFillColor({1, 0, 0, 0.5});
        d.fillRect({1, 1}, {4, 4});
        d.drawImage(const_cast<uint8_t*>(image.data()), {0, 0}, {1, 1}, {6, 6}, {1, 1});
        // Armed after construction, because building the surface creates textures too and would
        // use up the Texture failure.
        gpu::armFailure(row.step);
        EXPECT_EQ(failureOf([&] { d.render(); }), std::string("runtime: ") + row.message);
        EXPECT_FALSE(gpu::failureArmed(row.step));
        EXPECT_EQ(recordOf(d).commands.size(), 2u);
        EXPECT_EQ(recordOf(d).imageItems.size(), 1u);
        // The failed render must leave the caller's buffer as it was, whichever step stopped it.
        EXPECT_EQ(buffer, Bytes(8 * 8 * 4, 50));
        // The next render draws the kept queue once.
        d.render();
        // The translucent fill reveals a queue drawn twice: green falls from 50 to 25 after one
        // pass and would fall to about 12 after a second.
        EXPECT_EQ(buffer, clean);
        EXPECT_TRUE(recordOf(d).commands.empty());
    }
}

// Text items leave the queue with the shapes; pixels outside the glyphs stay as they were.
TEST_F(DrawRender, TextItemsLeaveTheQueueAtRender) {
    Bytes buffer(8 * 8 * 4, 77);
    CDraw d(8, 8, buffer.data());
    d.text("abc", {1, 1}, {8, 8}, {0, 0});
    d.fillRect({0, 0}, {1, 1});
    d.render();
    EXPECT_TRUE(recordOf(d).textItems.empty());
    // Byte 4 starts the second pixel of the top row, outside both the 1 x 1 rectangle and the text
    // box, which begins at (1, 1).
    EXPECT_EQ(buffer[4], 77);
    EXPECT_EQ(buffer[0], 255);
    EXPECT_GT(std::count(buffer.begin(), buffer.end(), uint8_t(77)), 0);
    // The count skips the first two pixels, so the rectangle cannot satisfy it and the changed
    // bytes must come from glyphs.
    EXPECT_GT(std::count_if(buffer.begin() + 8, buffer.end(), [](uint8_t b) { return b != 77; }), 0);
}

} // namespace
} // namespace vx
