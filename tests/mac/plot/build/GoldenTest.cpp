#include <gtest/gtest.h>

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

// The scene's geometry against the reference program's: the same triangles in the same order, corners
// within a thousandth of a pixel, colours within float rounding.
TEST(PlotGolden, ScenesMatchTheReference) {
    for (const char* name : {"empty_map", "scatter", "stacked_bars"}) {
        const Golden golden = readGolden(name);
        ASSERT_FALSE(golden.spec.empty()) << name;
        const PlotSpec spec = parsePlotSpec(readKVON(golden.spec));
        EXPECT_EQ(kvonText(diagnosticsValue(spec.diagnostics)), "[]") << name;
        const PlotScene scene = buildPlot(spec);
        ASSERT_EQ(scene.vertices.size(), golden.triangles.size() * 3) << name;
        const float W = float(scene.width), H = float(scene.height);
        for (size_t t = 0; t < golden.triangles.size(); ++t)
            for (size_t k = 0; k < 3; ++k) {
                const Vertex& v = scene.vertices[3 * t + k];
                EXPECT_NEAR((v.position[0] + 1) * W / 2, golden.triangles[t][2 * k], 1e-3)
                    << name << " " << t;
                EXPECT_NEAR((1 - v.position[1]) * H / 2, golden.triangles[t][2 * k + 1], 1e-3)
                    << name << " " << t;
                for (size_t c = 0; c < 4; ++c)
                    EXPECT_NEAR(v.color[c], golden.triangles[t][6 + c], 1e-6) << name << " " << t;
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
