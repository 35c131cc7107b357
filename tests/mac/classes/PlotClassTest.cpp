/*
 * Takes Plot_drv objects from a parsed specification through plot, setData, buffer and writeJPEG,
 * and judges them by the picture's bytes, error texts and the size of the written file. A picture
 * exists only between a plot and the next accepted setData; outside that time buffer gives a null
 * pointer and writeJPEG fails. writeJPEG also looks up the width and height in the specification
 * again, so it can refuse a picture that plot did draw.
 */
#include <string>

#include "ClassSupport.h"
#include "vx/cJPEG.h"

namespace vx::test {
namespace {

using PlotClass = InWorkingDirectory;

constexpr const char* cScatter =
    R"({width: 320, height: 200, data: {x: [1, 2, 3], y: [3, 1, 2]}, aes: {x: x, y: y},
    layers: {geom: "point", size: 8}})";

struct Decoded {
    size_t width = 0;
    size_t height = 0;
};

Decoded decodeFile(const std::string& path) {
    std::string bytes = readFile(path);
    Decoded d;
    // Only the size is wanted, so the decoded pixels are freed at once; delete[] also accepts a
    // null result.
    delete[] cReadJPEG(bytes.data(), bytes.size(), d.width, d.height);
    return d;
}

TEST_F(PlotClass, CreationNeedsOneSpecification) {
    for (cvar::vector_t args : {cvar::vector_t{}, cvar::vector_t{cvar(1), cvar(2)}})
        EXPECT_EQ(errorOf([&] { makeObject("Plot_drv", std::move(args)); }), "invalid arguments");
    const cvar plot = makeObject("Plot_drv", {kvon(cScatter)});
    EXPECT_EQ(errorOf([&] { plot.call(cfunc("buffer", 1)); }), "invalid function: buffer(1)");
    EXPECT_EQ(errorOf([&] { plot.call(cfunc("saveJPEG", cvar("x.jpg"))); }),
              "invalid function: saveJPEG(\"x.jpg\")");
}

TEST_F(PlotClass, WriteJPEGNeedsAPicture) {
    const cvar plot = makeObject("Plot_drv", {kvon(cScatter)});
    EXPECT_EQ(plot.call(cfunc("buffer")).asPointer(), nullptr);
    EXPECT_EQ(errorOf([&] { plot.call(cfunc("writeJPEG", cvar("before.jpg"))); }),
              "invalid JPEG image or quality");
    plot.call(cfunc("plot"));
    EXPECT_NE(plot.call(cfunc("buffer")).asPointer(), nullptr);
    plot.call(cfunc("writeJPEG", cvar("after.jpg")));
    const Decoded d = decodeFile(file("after.jpg"));
    EXPECT_EQ(d.width, 320u);
    EXPECT_EQ(d.height, 200u);
    // The refused write must not leave before.jpg behind.
    EXPECT_EQ(entries(), std::vector<std::string>{"after.jpg"});
}

TEST_F(PlotClass, SetDataDropsThePictureUntilTheNextPlot) {
    const cvar plot = makeObject("Plot_drv", {kvon(cScatter)});
    plot.call(cfunc("plot"));
    const cvar first = plot.call(cfunc("buffer"));
    // The 320 * 200 * 4 = 256000 bytes are copied because setData drops the picture, after which
    // its old address must not be read.
    const std::vector<uint8_t> before(static_cast<const uint8_t*>(first.asPointer()),
                                      static_cast<const uint8_t*>(first.asPointer()) + 320 * 200 * 4);
    plot.call(cfunc("setData", cvar("y"), vec({1, 1, 1})));
    EXPECT_EQ(plot.call(cfunc("buffer")).asPointer(), nullptr);
    EXPECT_EQ(errorOf([&] { plot.call(cfunc("writeJPEG", cvar("dropped.jpg"))); }),
              "invalid JPEG image or quality");
    plot.call(cfunc("plot"));
    const auto* after = static_cast<const uint8_t*>(plot.call(cfunc("buffer")).asPointer());
    ASSERT_NE(after, nullptr);
    // The y values went from 3, 1, 2 to 1, 1, 1, so the points move, and equal bytes would mean
    // the old picture came back.
    EXPECT_NE(std::vector<uint8_t>(after, after + before.size()), before);

    EXPECT_EQ(errorOf([&] { plot.call(cfunc("setData", cvar(1), vec({1}))); }), "var holds a non-string");
    EXPECT_EQ(errorOf([&] { plot.call(cfunc("setData", cvar("y"), cvar(1))); }), "var holds a non-vector");
    // A refused call keeps the picture.
    EXPECT_EQ(plot.call(cfunc("buffer")).asPointer(), after);
}

TEST_F(PlotClass, WriteJPEGTakesItsSizeFromTheSpecification) {
    // Without "width" the plot draws at the default size, but the lookup fails.
    const cvar noWidth = makeObject("Plot_drv", {kvon("{height: 20}")});
    noWidth.call(cfunc("plot"));
    EXPECT_NE(noWidth.call(cfunc("buffer")).asPointer(), nullptr);
    EXPECT_EQ(errorOf([&] { noWidth.call(cfunc("writeJPEG", cvar("a.jpg"))); }),
              "unordered_map::at: key not found");

    // Entries that the plot reads otherwise than the conversion: refused before encoding.
    struct Case {
        const char* spec;
        const char* message;
    };
    // plot accepts all three specifications; the error comes from writeJPEG. Sizes of 0 and -5
    // convert but are no valid image size, while the string 2x fails in the conversion to a
    // number.
    const Case cases[] = {
        {"{width: 0, height: 20}", "invalid JPEG image or quality"},
        {"{width: -5, height: 20}", "invalid JPEG image or quality"},
        {"{width: 4, height: \"2x\"}", "var holds a non-numeric"},
    };
    for (const Case& c : cases) {
        const cvar plot = makeObject("Plot_drv", {kvon(c.spec)});
        plot.call(cfunc("plot"));
        EXPECT_EQ(errorOf([&] { plot.call(cfunc("writeJPEG", cvar("b.jpg"))); }), c.message) << c.spec;
    }
    EXPECT_TRUE(entries().empty());
    // A fraction truncates in both readings.
    const cvar fraction = makeObject("Plot_drv", {kvon("{width: 40.9, height: 20}")});
    // 40.9 becomes 40 for the drawing and for the writer alike; if they differed, the writer would
    // read rows at the wrong width.
    fraction.call(cfunc("plot"));
    fraction.call(cfunc("writeJPEG", cvar("d.jpg")));
    EXPECT_EQ(decodeFile(file("d.jpg")).width, 40u);

    // A vector has no entries to look up by name; plot tolerates it and only writeJPEG refuses.
    const cvar notMap = makeObject("Plot_drv", {vec({1, 2})});
    notMap.call(cfunc("plot"));
    EXPECT_EQ(errorOf([&] { notMap.call(cfunc("writeJPEG", cvar("c.jpg"))); }), "var contains a non-map");
}

} // namespace
} // namespace vx::test
