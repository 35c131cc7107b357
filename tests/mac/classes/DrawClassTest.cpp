/*
 * Makes Draw_drv objects by class name, drives them through cvar calls as a script would, and
 * judges them by pixels, error texts and written files. The drawing tests set colours, queue
 * shapes, call buffer and read RGBA bytes with pixelAt. The order matters, because drawing reaches
 * memory only when buffer or saveJPEG renders. The address that buffer returns stays the same for
 * an object, so several tests fetch it once and look through it again after a later render, while
 * the object is still in scope.
 */
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include "ClassSupport.h"
#include "vx/cJPEG.h"

namespace vx::test {
namespace {

using DrawClass = InWorkingDirectory;

const std::vector<uint8_t> cRed{255, 0, 0, 255};

cvar red() {
    return vec({1, 0, 0, 1});
}

TEST_F(DrawClass, CreationNeedsWidthAndHeight) {
    for (cvar::vector_t args :
         {cvar::vector_t{}, cvar::vector_t{cvar(4)}, cvar::vector_t{cvar(4), cvar(4), cvar(4)}})
        EXPECT_EQ(errorOf([&] { makeObject("Draw_drv", std::move(args)); }), "invalid arguments");
    const cvar draw = makeObject("Draw_drv", {cvar(8), cvar(6)});
    EXPECT_TRUE(draw.isObject());
    // Sizes the surface refuses fail with the surface's own errors.
    for (cvar::vector_t args : {cvar::vector_t{cvar(-1), cvar(4)}, cvar::vector_t{cvar(0), cvar(4)},
                                cvar::vector_t{cvar(4), cvar(1e9)}}) {
        // The text is built before the vector is moved away; reading args in the failure message
        // after the move could find it emptied.
        const std::string message = args[0].toString() + " " + args[1].toString();
        EXPECT_THROW(makeObject("Draw_drv", std::move(args)), std::exception) << message;
    }
}

// has() matches a call by name and argument count without running it, so nodes filled with zeros
// are enough even for methods that take points or strings.
TEST_F(DrawClass, MethodsAreKnownByNameAndArgumentCount) {
    const cvar draw = makeObject("Draw_drv", {cvar(8), cvar(6)});
    struct Method {
        const char* name;
        size_t count;
    };
    const Method methods[] = {
        {"setFillHSVA", 1},  {"setStrokeHSVA", 1}, {"setFillColor", 1}, {"setStrokeColor", 1},
        {"setLineWidth", 1}, {"clear", 0},         {"fillRect", 2},     {"fillRect", 3},
        {"strokeRect", 2},   {"strokeRect", 3},    {"fillArc", 4},      {"fillArc", 5},
        {"strokeArc", 4},    {"strokeArc", 5},     {"fillCircle", 2},   {"strokeCircle", 2},
        {"moveTo", 1},       {"lineTo", 1},        {"line", 2},         {"line", 3},
        {"beginPath", 0},    {"closePath", 0},     {"strokePath", 0},   {"fillPath", 0},
        {"font", 1},         {"text", 2},          {"buffer", 0},       {"saveJPEG", 1},
    };
    cvar::CObject* object = draw.asObject();
    EXPECT_FALSE(object->has(callOf("fillRect", 1)));
    for (const Method& m : methods) {
        cfunc node = callOf(m.name, m.count);
        EXPECT_TRUE(object->has(node)) << m.name << " " << m.count;
        // One more argument is another method only where the table lists it.
        bool listed = false;
        // For fillRect with 2 arguments the entry with 3 sets listed, so has() must accept 3; for
        // fillRect with 3 nothing lists 4, so has() must refuse it.
        for (const Method& other : methods)
            listed = listed || (std::string(other.name) == m.name && other.count == m.count + 1);
        EXPECT_EQ(object->has(callOf(m.name, m.count + 1)), listed) << m.name << " " << m.count + 1;
    }
    // Sixteen and more arguments share one key per name; none is a method.
    EXPECT_FALSE(object->has(callOf("fillRect", 16)));
    EXPECT_FALSE(object->has(callOf("fillRect", 17)));
    EXPECT_FALSE(object->has(cfunc("writeJPEG", cvar("x.jpg"))));
}

TEST_F(DrawClass, WrongCountsAndNamesFailAsUnknownCalls) {
    const cvar draw = makeObject("Draw_drv", {cvar(8), cvar(6)});
    EXPECT_EQ(errorOf([&] {
                  draw.call(cfunc("fillRect", vec({1, 2})));
              }),
              "invalid function: fillRect([1.0 2.0])");
    EXPECT_EQ(errorOf([&] { draw.call(cfunc("clear", 1)); }), "invalid function: clear(1)");
    EXPECT_EQ(errorOf([&] { draw.call(cfunc("resize", 4, 4)); }), "invalid function: resize(4 4)");
}

TEST_F(DrawClass, RectanglesWithAndWithoutRotation) {
    const cvar draw = makeObject("Draw_drv", {cvar(40), cvar(40)});
    draw.call(cfunc("setFillColor", red()));
    draw.call(cfunc("fillRect", vec({10, 10}), vec({20, 4})));
    const cvar pixels = draw.call(cfunc("buffer"));
    EXPECT_EQ(pixelAt(pixels, 40, 20, 12), cRed);
    EXPECT_EQ(pixelAt(pixels, 40, 20, 20), (std::vector<uint8_t>{0, 0, 0, 0}));
    // A quarter turn stands the 20 x 4 bar upright.
    draw.call(cfunc("clear"));
    // clear paints with the current fill colour, still red here, so the second bar needs a colour
    // of its own to be told from what lies beneath.
    draw.call(cfunc("setFillColor", vec({0, 0, 1, 1})));
    draw.call(cfunc("fillRect", vec({10, 10}), vec({20, 4}), M_PI / 2));
    // The call is needed for its render; its result can be dropped because pixels already holds
    // the address it renders into.
    draw.call(cfunc("buffer"));
    const std::vector<uint8_t> blue{0, 0, 255, 255};
    int blueRows = 0, blueColumns = 0;
    for (uint64_t i = 0; i < 40; ++i) {
        bool inRow = false, inColumn = false;
        for (uint64_t j = 0; j < 40; ++j) {
            // The same pair serves both counts: (j, i) walks along row i and (i, j) down column i,
            // so one pass finds the rows and the columns that hold pure blue.
            inRow = inRow || pixelAt(pixels, 40, j, i) == blue;
            inColumn = inColumn || pixelAt(pixels, 40, i, j) == blue;
        }
        blueRows += inRow;
        blueColumns += inColumn;
    }
    // Turned by 90 degrees the bar is about 4 wide and 20 high. The limits leave room for blended
    // edge pixels, which are not pure blue; an unturned bar would give about 4 rows and 20 columns
    // and fail both.
    EXPECT_GE(blueRows, 18);
    EXPECT_LE(blueColumns, 6);
}

TEST_F(DrawClass, ConversionsRefuseBeforeTheSurfaceIsCalled) {
    const cvar draw = makeObject("Draw_drv", {cvar(8), cvar(8)});
    struct Case {
        cfunc call;
        const char* message;
    };
    // Points and sizes take exactly two numbers and colours exactly four. The argument counts are
    // right in each row, so the calls find their method and fail only in the conversion of an
    // argument.
    const Case cases[] = {
        {cfunc("fillRect", vec({1, 2, 3}), vec({2, 2})), "size mismatch"},
        {cfunc("fillRect", vec({0, 0}), vec({2, 2}), vec({1})), "var holds a non-numeric"},
        {cfunc("setFillColor", vec({1, 0, 0})), "size mismatch"},
        {cfunc("setStrokeColor", vec({1, 0, 0, 1, 1})), "size mismatch"},
        {cfunc("moveTo", cvar(3)), "var holds a non-vector"},
        {cfunc("font", cvar(12)), "var holds a non-string"},
        {cfunc("saveJPEG", cvar(1)), "var holds a non-string"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorOf([&] { draw.call(c.call); }), c.message) << c.call.dump();
    // A colour refused after a good one leaves the good one in place; a node's arguments are a point.
    draw.call(cfunc("setFillColor", red()));
    EXPECT_EQ(errorOf([&] { draw.call(cfunc("setFillColor", vec({0, 1, 0}))); }), "size mismatch");
    draw.call(cfunc("fillRect", cvar(cfunc("P", 0, 0)), cvar(cfunc("S", 8, 8))));
    EXPECT_EQ(pixelAt(draw.call(cfunc("buffer")), 8, 4, 4), cRed);
}

TEST_F(DrawClass, FontSettings) {
    const cvar draw = makeObject("Draw_drv", {cvar(200), cvar(100)});
    struct Case {
        const char* spec;
        const char* message;
    };
    // The messages fit a split at the last space: " 12" has no name, "DejaVu Sans " has an empty
    // size. Spellings that a C number parser would take, such as +3, inf, nan and 0x10, are
    // refused as sizes, and so is 1e999, which overflows a double.
    const Case refused[] = {
        {"", "expected font name and size"},        {"Helvetica", "expected font name and size"},
        {" 12", "expected font name and size"},     {"DejaVu Sans ", "invalid font size"},
        {"DejaVu Sans 0", "invalid font size"},     {"DejaVu Sans -3", "invalid font size"},
        {"DejaVu Sans +3", "invalid font size"},    {"DejaVu Sans 12px", "invalid font size"},
        {"DejaVu Sans 1e999", "invalid font size"}, {"DejaVu Sans inf", "invalid font size"},
        {"DejaVu Sans nan", "invalid font size"},   {"DejaVu Sans 0x10", "invalid font size"},
    };
    for (const Case& c : refused)
        EXPECT_EQ(errorOf([&] { draw.call(cfunc("font", cvar(c.spec))); }), c.message) << c.spec;

    // The size is what the text measures by; a refusal keeps the last accepted font.
    auto heightOf = [&] { return double(draw.call(cfunc("text", cvar("Hg"), vec({0, 0})))[3]); };
    draw.call(cfunc("font", cvar("DejaVu Sans 12.5")));
    const double small = heightOf();
    EXPECT_EQ(errorOf([&] { draw.call(cfunc("font", cvar("DejaVu Sans 0"))); }), "invalid font size");
    EXPECT_EQ(heightOf(), small);
    draw.call(cfunc("font", cvar("Helvetica Neue 24")));
    const double large = heightOf();
    EXPECT_GT(small, 0);
    // 24 / 12.5 is 1.92, so ratios from 1.67 to 2.17 pass; the slack is needed because the two
    // heights come from different font names.
    EXPECT_NEAR(large / small, 24 / 12.5, 0.25);
    draw.call(cfunc("font", cvar("Menlo 1.25e1")));
    EXPECT_GT(heightOf(), 0);
}

TEST_F(DrawClass, TextDrawsAndReturnsItsBounds) {
    const cvar draw = makeObject("Draw_drv", {cvar(120), cvar(60)});
    draw.call(cfunc("setFillColor", vec({0, 0, 0, 1})));
    const cvar bounds = draw.call(cfunc("text", cvar("Hello"), vec({10, 20})));
    // The result is x, y, width and height. The assertion stops the test here on another size,
    // before the elements are indexed.
    ASSERT_EQ(bounds.size(), 4u);
    for (uint64_t i = 0; i < 4; ++i)
        EXPECT_TRUE(bounds[i].isFloat()) << i;
    EXPECT_GE(double(bounds[0]), 10);
    EXPECT_GE(double(bounds[1]), 20);
    EXPECT_GT(double(bounds[2]), 10);
    EXPECT_GT(double(bounds[3]), 5);
    // Ink inside the bounds after the next render.
    const cvar pixels = draw.call(cfunc("buffer"));
    // Black text leaves the colour bytes at 0 just like the blank canvas, so ink is recognised by
    // its alpha byte alone.
    int inked = 0;
    for (uint64_t y = 0; y < 60; ++y)
        for (uint64_t x = 0; x < 120; ++x)
            inked += pixelAt(pixels, 120, x, y)[3] != 0;
    EXPECT_GT(inked, 10);

    const cvar empty = draw.call(cfunc("text", cvar(""), vec({7, 9})));
    EXPECT_EQ(empty.toString(), "[7.0 9.0 0.0 0.0]");
}

TEST_F(DrawClass, BufferIsOneAddressThatShowsTheLatestRender) {
    const cvar draw = makeObject("Draw_drv", {cvar(16), cvar(16)});
    const cvar first = draw.call(cfunc("buffer"));
    EXPECT_EQ(pixelAt(first, 16, 8, 8), (std::vector<uint8_t>{0, 0, 0, 0}));
    draw.call(cfunc("setFillColor", red()));
    draw.call(cfunc("fillCircle", vec({8, 8}), 5));
    // Drawing is queued: the pixels change only at the next render.
    EXPECT_EQ(pixelAt(first, 16, 8, 8), (std::vector<uint8_t>{0, 0, 0, 0}));
    const cvar second = draw.call(cfunc("buffer"));
    EXPECT_EQ(first.asPointer(), second.asPointer());
    EXPECT_EQ(pixelAt(second, 16, 8, 8), cRed);
}

// Each shape method on a fresh 40 x 40 canvas with red fill and stroke, line width 2: a pixel it
// covers and a pixel it leaves blank.
TEST_F(DrawClass, ShapesReachTheSurface) {
    struct Case {
        std::vector<cfunc> calls;
        uint64_t inkX, inkY, blankX, blankY;
    };
    const double pi = M_PI;
    // With y growing downwards, an arc from 0 to pi is the lower half: (20, 25) is inked and (20,
    // 15) blank, and a turn by pi swaps them. In the triangle (5, 5), (35, 5), (35, 35), only the
    // edge that closePath adds, from (35, 35) back to (5, 5), passes through (20, 20), so that
    // pixel shows the path was closed.
    const Case cases[] = {
        {{cfunc("fillCircle", vec({20, 20}), 10)}, 20, 20, 35, 35},
        {{cfunc("strokeCircle", vec({20, 20}), 10)}, 30, 20, 20, 20},
        {{cfunc("fillArc", vec({20, 20}), 10, 0, pi)}, 20, 25, 20, 15},
        {{cfunc("fillArc", vec({20, 20}), 10, 0, pi, pi)}, 20, 15, 20, 25},
        {{cfunc("strokeArc", vec({20, 20}), 10, 0, pi)}, 20, 30, 20, 10},
        {{cfunc("strokeArc", vec({20, 20}), 10, 0, pi, pi)}, 20, 10, 20, 30},
        {{cfunc("strokeRect", vec({10, 10}), vec({20, 20}))}, 10, 20, 20, 20},
        {{cfunc("strokeRect", vec({10, 10}), vec({20, 20}), 0.0)}, 30, 20, 20, 20},
        {{cfunc("setFillHSVA", vec({0, 1, 1, 1})), cfunc("fillRect", vec({0, 0}), vec({10, 10}))},
         5,
         5,
         15,
         15},
        {{cfunc("setStrokeHSVA", vec({0, 1, 1, 1})), cfunc("line", vec({0, 5}), vec({40, 5}))},
         20,
         5,
         20,
         15},
        {{cfunc("line", vec({20, 0}), vec({20, 40}), 0.0)}, 20, 30, 10, 30},
        {{cfunc("moveTo", vec({0, 30})), cfunc("lineTo", vec({40, 30})), cfunc("fillPath")}, 20, 30, 20, 20},
        {{cfunc("beginPath"), cfunc("moveTo", vec({5, 5})), cfunc("lineTo", vec({35, 5})),
          cfunc("lineTo", vec({35, 35})), cfunc("closePath"), cfunc("strokePath")},
         20,
         20,
         5,
         30},
        {{cfunc("clear")}, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const cvar draw = makeObject("Draw_drv", {cvar(40), cvar(40)});
        draw.call(cfunc("setFillColor", red()));
        draw.call(cfunc("setStrokeColor", red()));
        draw.call(cfunc("setLineWidth", 2));
        for (const cfunc& call : c.calls)
            EXPECT_TRUE(draw.call(call).isNone()) << call.dump();
        const cvar pixels = draw.call(cfunc("buffer"));
        const std::vector<uint8_t> ink = pixelAt(pixels, 40, c.inkX, c.inkY);
        // A limit instead of equality with cRed, because pixels on a curved or slanted stroke may
        // be covered only partly.
        EXPECT_GT(ink[0], 200) << c.calls.back().dump();
        EXPECT_GT(ink[3], 200) << c.calls.back().dump();
        // clear leaves the fill colour even in the corner (0, 0), so this case has no blank pixel
        // to check.
        if (c.calls.back().name != "clear") {
            EXPECT_EQ(pixelAt(pixels, 40, c.blankX, c.blankY)[3], 0) << c.calls.back().dump();
        }
    }
}

// A script can turn an arc by any number: the next render returns, and a non-finite turn draws nothing.
TEST_F(DrawClass, ArcsTurnedWithoutBoundRender) {
    const double inf = std::numeric_limits<double>::infinity();
    for (const char* method : {"fillArc", "strokeArc"})
        for (const double rotation : {3e16, 1e17, inf, -inf}) {
            const cvar draw = makeObject("Draw_drv", {cvar(20), cvar(20)});
            draw.call(cfunc("setFillColor", red()));
            draw.call(cfunc("setStrokeColor", red()));
            draw.call(cfunc(method, vec({10, 10}), 5, 0, 1, rotation));
            // The arc is only queued until this call, so a render that does not end would hang
            // here. At 1e17 neighbouring doubles are 16 apart, so adding or subtracting 2 pi
            // leaves the value unchanged, and a loop that brings the angle into range by such
            // steps would never finish.
            const cvar pixels = draw.call(cfunc("buffer"));
            if (std::isfinite(rotation)) continue;
            for (uint64_t y = 0; y < 20; ++y)
                for (uint64_t x = 0; x < 20; ++x)
                    ASSERT_EQ(pixelAt(pixels, 20, x, y), (std::vector<uint8_t>{0, 0, 0, 0}))
                        << method << " " << rotation;
        }
}

TEST_F(DrawClass, PathsAndLines) {
    const cvar draw = makeObject("Draw_drv", {cvar(20), cvar(20)});
    draw.call(cfunc("setStrokeColor", red()));
    // Width 2 around y = 10 covers pixel rows 9 and 10 in full, which lets (10, 10) be compared
    // exactly.
    draw.call(cfunc("setLineWidth", 2));
    draw.call(cfunc("beginPath"));
    draw.call(cfunc("moveTo", vec({2, 10})));
    draw.call(cfunc("lineTo", vec({18, 10})));
    draw.call(cfunc("strokePath"));
    const cvar pixels = draw.call(cfunc("buffer"));
    EXPECT_EQ(pixelAt(pixels, 20, 10, 10), cRed);
    EXPECT_EQ(pixelAt(pixels, 20, 10, 3), (std::vector<uint8_t>{0, 0, 0, 0}));
    draw.call(cfunc("line", vec({10, 2}), vec({10, 18})));
    draw.call(cfunc("buffer"));
    EXPECT_EQ(pixelAt(pixels, 20, 10, 3), cRed);
}

TEST_F(DrawClass, SaveJPEGWritesThePicture) {
    const cvar draw = makeObject("Draw_drv", {cvar(32), cvar(24)});
    draw.call(cfunc("setFillColor", red()));
    draw.call(cfunc("fillRect", vec({0, 0}), vec({32, 24})));
    draw.call(cfunc("saveJPEG", cvar("picture.jpg")));
    std::string bytes = readFile(file("picture.jpg"));
    size_t width = 0, height = 0;
    // The decoder sets width and height and returns an array from new[], four bytes a pixel, that
    // the caller must release with delete[].
    unsigned char* decoded = cReadJPEG(bytes.data(), bytes.size(), width, height);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(width, 32u);
    EXPECT_EQ(height, 24u);
    // The middle pixel (16, 12) starts at byte (12 * 32 + 16) * 4 = 1600, with green at 1601. JPEG
    // is lossy, so the channels get limits instead of exact values.
    EXPECT_GT(decoded[(12 * 32 + 16) * 4], 240);
    EXPECT_LT(decoded[(12 * 32 + 16) * 4 + 1], 16);
    delete[] decoded;
}

TEST_F(DrawClass, SaveJPEGRendersBeforeTheFileFails) {
    const cvar draw = makeObject("Draw_drv", {cvar(16), cvar(16)});
    // Fetched before the drawing so that the check after the failed save reads memory without
    // calling buffer; red there can only come from the render inside saveJPEG.
    const cvar pixels = draw.call(cfunc("buffer"));
    // A regular file stands where the path needs a directory, so opening plain/picture.jpg must
    // fail.
    writeFile(file("plain"), "x");
    draw.call(cfunc("setFillColor", red()));
    draw.call(cfunc("fillRect", vec({0, 0}), vec({16, 16})));
    EXPECT_EQ(errorOf([&] { draw.call(cfunc("saveJPEG", cvar("plain/picture.jpg"))); }),
              "failed to open output file: plain/picture.jpg");
    EXPECT_EQ(pixelAt(pixels, 16, 8, 8), cRed);
    EXPECT_EQ(errorOf([&] { draw.call(cfunc("saveJPEG", cvar("/tmp/picture.jpg"))); }),
              "output path is outside the working directory: /tmp/picture.jpg");
}

} // namespace
} // namespace vx::test
