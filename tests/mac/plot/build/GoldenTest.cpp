#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../spec/SpecRecord.h"
#include "plot/build/Build.h"
#include "plot/build/Plot2.h"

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
constexpr const char* cScenes[] = {"empty_map",   "scatter", "stacked_bars", "scatter_legend",
                                   "dashed_line", "area",    "ribbon"};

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

} // namespace
} // namespace vx::rk::test
