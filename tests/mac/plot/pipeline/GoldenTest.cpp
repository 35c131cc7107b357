#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../model/PlotRecord.h"
#include "image/Png.h"
#include "mac/DeviceTest.h"
#include "plot/pipeline/Build.h"
#include "plot/pipeline/Plot2.h"

namespace vx::rk::test {
namespace {

using namespace detail;

struct Golden {
    std::string spec;
    std::vector<std::array<float, 10>> triangles; // three corners in pixels, then the colour
};

Golden readGolden(const std::string& name) {
    std::ifstream in(std::string(TESSARIN_PLOT_GOLDEN) + "/" + name + ".golden");
    Golden g;
    std::getline(in, g.spec);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::array<float, 10> t{};
        for (float& v : t)
            fields >> v;
        g.triangles.push_back(t);
    }
    return g;
}

// The reference scenes, in the order the reference program writes them.
constexpr const char* cScenes[] = {"empty_map",       "scatter",           "stacked_bars",
                                   "scatter_legend",  "dashed_line",       "area",
                                   "ribbon",          "filled_bars",       "histogram",
                                   "count_layer",     "summary_errorbars", "boxplot",
                                   "boxplot_flipped", "text_labels",       "facet_grid",
                                   "log_scale",       "reversed_scale",    "axes_and_titles",
                                   "legend_left",     "legend_top",        "legend_bottom",
                                   "legend_none"};

// The scene's geometry against the reference program's: the same triangles in the same order, corners
// within a thousandth of a pixel, colours within float rounding. The first differing triangle of a
// scene is reported with both versions.
TEST(PlotGolden, ScenesMatchTheReference) {
    for (const char* name : cScenes) {
        const Golden golden = readGolden(name);
        ASSERT_FALSE(golden.spec.empty()) << name;
        const PlotSpec spec = parsePlotSpec(readKVON(golden.spec));
        EXPECT_EQ(kvonText(diagnosticsValue(spec.diagnostics)), "[]") << name;
        const PlotScene scene = buildPlot(spec);
        EXPECT_EQ(scene.vertices.size(), golden.triangles.size() * 3) << name;
        const float W = float(scene.width), H = float(scene.height);
        const size_t count = std::min(scene.vertices.size() / 3, golden.triangles.size());
        for (size_t t = 0; t < count; ++t) {
            std::array<float, 10> actual{};
            bool same = true;
            for (size_t k = 0; k < 3; ++k) {
                const Vertex& v = scene.vertices[3 * t + k];
                actual[2 * k] = (v.position[0] + 1) * W / 2;
                actual[2 * k + 1] = (1 - v.position[1]) * H / 2;
                for (size_t c = 0; c < 2; ++c)
                    same = same && std::fabs(actual[2 * k + c] - golden.triangles[t][2 * k + c]) <= 1e-3f;
                for (size_t c = 0; c < 4; ++c)
                    same = same && std::fabs(v.color[c] - golden.triangles[t][6 + c]) <= 1e-6f;
                if (k == 0)
                    for (size_t c = 0; c < 4; ++c)
                        actual[6 + c] = v.color[c];
            }
            if (!same) {
                std::ostringstream text;
                for (size_t i = 0; i < 10; ++i)
                    text << actual[i] << (i < 9 ? " " : "  against  ");
                for (size_t i = 0; i < 10; ++i)
                    text << golden.triangles[t][i] << " ";
                ADD_FAILURE() << name << " triangle " << t << ": " << text.str();
                break;
            }
        }
    }
}

// Pixels of the stacked bars: inside a bar the fill exactly, outside the panel the background.
TEST(PlotGolden, StackedBarPixels) {
    const Golden golden = readGolden("stacked_bars");
    const PlotScene scene = buildPlot(parsePlotSpec(readKVON(golden.spec)));
    PlotMetalContext context;
    const PlotImage image = renderPlot(context, scene);
    const auto pixel = [&](uint32_t x, uint32_t y) {
        const uint8_t* p = &image.pixels[(size_t(y) * image.width + x) * 4];
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    // The last two triangles are the upper bar at x = 2; its box from the reference.
    const auto& t = golden.triangles.back();
    const float left = std::min({t[0], t[2], t[4]}), right = std::max({t[0], t[2], t[4]});
    const float top = std::min({t[1], t[3], t[5]}), bottom = std::max({t[1], t[3], t[5]});
    const uint32_t cx = uint32_t((left + right) / 2), cy = uint32_t((top + bottom) / 2);
    EXPECT_EQ(pixel(cx, cy), (std::array<int, 4>{47, 107, 255, 255}));
    EXPECT_EQ(pixel(2, 2), (std::array<int, 4>{255, 255, 255, 255}));
}

// Rendered pictures against the reference rasteriser's (the top-left rule, float blending on bytes,
// the mean of the samples), byte for byte but for the listed rounding ties: <name><suffix>.png of
// every scene that has one. The
// reference picture is made from the reference triangles, which the test above matches with the
// scene's. Returns the number of pictures compared.
size_t comparePictures(const char* suffix) {
    const std::filesystem::path folder = TESSARIN_PLOT_PIXELS;
    size_t pictures = 0;
    for (const char* name : cScenes) {
        const std::string file = std::string(name) + suffix;
        if (!std::filesystem::exists(folder / (file + ".png"))) continue;
        ++pictures;
        SCOPED_TRACE(file);
        std::ifstream in(folder / (std::string(name) + ".kvon"));
        std::string text, tieLine;
        std::getline(in, text);
        std::getline(in, tieLine);
        EXPECT_EQ(text, readGolden(name).spec);
        // Pixels where a sample's value lies within float rounding of half a step: the device's
        // interpolation of the colour may round them either way.
        std::vector<bool> tie;
        std::istringstream ties(tieLine);
        for (size_t index; ties >> index;) {
            tie.resize(std::max(tie.size(), index + 1));
            tie[index] = true;
        }
        RGBAImage golden;
        EXPECT_TRUE(readPNGFile((folder / (file + ".png")).string(), golden));
        const PlotScene scene = buildPlot(parsePlotSpec(readKVON(text)));
        PlotMetalContext context;
        const PlotImage image = renderPlot(context, scene);
        EXPECT_EQ(image.width, golden.width);
        EXPECT_EQ(image.height, golden.height);
        if (image.pixels.size() != golden.pixels.size()) {
            ADD_FAILURE() << "picture sizes differ";
            continue;
        }
        size_t wrong = 0;
        RGBAImage difference{golden.width, golden.height, std::vector<uint8_t>(golden.pixels.size(), 0)};
        for (size_t i = 0; i < golden.pixels.size(); ++i) {
            const int delta = std::abs(int(image.pixels[i]) - int(golden.pixels[i]));
            difference.pixels[i] = i % 4 == 3 ? 255 : uint8_t(std::min(255, delta * 64));
            const bool rounding = i / 4 < tie.size() && tie[i / 4];
            wrong += delta > (rounding ? 1 : 0);
        }
        EXPECT_EQ(wrong, 0u);
        if (wrong) {
            std::filesystem::create_directories(TESSARIN_PLOT_FAILURES);
            const std::string base = std::string(TESSARIN_PLOT_FAILURES) + "/" + file;
            writePNGFile(base + ".actual.png", {image.width, image.height, image.pixels});
            writePNGFile(base + ".difference.png", difference);
        }
    }
    return pictures;
}

class PlotGoldenPictures : public gpu::test::DeviceTest {};

// Four samples at the standard positions, on every scene.
TEST_F(PlotGoldenPictures, FourSamplesMatchTheReference) {
    EXPECT_EQ(comparePictures(""), std::size(cScenes));
}

// A device without four-fold multisampling: one sample at each pixel centre.
TEST_F(PlotGoldenPictures, OneSampleMatchesTheReference) {
    gpu::DeviceOptions options;
    options.sampleCount4 = false;
    gpu::setDefaultDeviceOptions(options);
    EXPECT_GE(comparePictures(".single"), 3u);
}

} // namespace
} // namespace vx::rk::test
