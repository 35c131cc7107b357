// Layers whose marks depend on a whole column (a colour or size scale over a numeric column, dodging by
// a group column, the moving mean): the scene of each small case, as a digest of its vertex bytes,
// stays what the per-row recomputation of every domain, range, level list and window gave.
#include <gtest/gtest.h>

#include <cstring>

#include "../model/PlotRecord.h"
#include "plot/pipeline/Build.h"

namespace vx::rk::test {
namespace {

using namespace detail;

// FNV-1a over the scene's vertex bytes.
uint64_t digestOf(const PlotScene& scene) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (const Vertex& v : scene.vertices) {
        unsigned char bytes[sizeof(Vertex)];
        std::memcpy(bytes, &v, sizeof bytes);
        for (unsigned char b : bytes)
            h = (h ^ b) * 0x100000001b3ull;
    }
    return h;
}

constexpr const char* cRows = R"(x: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12],
    y: [0.3, 1.7, 2.2, null, 4.9, 3.1, 2.6, 0.1, 5.5, 4.4, 1.05, 2.75],
    z: [0.5, 9, -3, 2.25, null, 7, 7, 1.5, 4, -1, 8, 6],
    g: [3, 1, 3, 2, 1, null, 2, 3, 1, 2, 3, 1],
    t: ["b", "a", "b", "c", "a", "c", "b", "a", "c", "b", "a", "c"],
    k: [2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2])";

TEST(PlotLayerData, ScenesOfWholeColumnMappings) {
    const struct {
        const char* name;
        const char* spec;
        uint64_t vertices, digest;
    } cases[] = {
        {"colour by a numeric column", R"(aes: {x: x, y: y, color: z}, layers: {geom: "point"})", 672,
         0x9e9bc05fbbb45b4aull},
        {"colour by a constant column", R"(aes: {x: x, y: y, color: k}, layers: {geom: "point"})", 672,
         0xdc482bb75187dc16ull},
        {"fill by a column with a domain", R"(aes: {x: x, y: y, fill: z}, layers: {geom: "tile"},
            scales: {fill: {domain: [0, 5]}, y: {breaks: []}})",
         96, 0xf8075adabb042618ull},
        {"size by a column with a range", R"(aes: {x: x, y: y, size: z}, layers: {geom: "point"},
            scales: {size: {range: [2, 9]}, y: {breaks: []}})",
         672, 0x5f3c53ccb1c7eafeull},
        {"size by a constant column with a range", R"(aes: {x: x, y: y, size: k}, layers: {geom: "point"},
            scales: {size: {range: [2, 9]}, y: {breaks: []}})",
         672, 0xbca3b08ded2305e6ull},
        {"dodge by a numeric group", R"(aes: {x: k, y: y, group: g}, layers: {geom: "bar",
            position: "dodge"})",
         102, 0x369c4248a22c4719ull},
        {"dodge by a numeric fill", R"(aes: {x: x, y: y, fill: g}, layers: {geom: "point",
            position: "dodge", dodgeWidth: 2})",
         678, 0x44cb705490d46e14ull},
        {"dodge by a text colour", R"(aes: {x: k, y: y, color: t}, layers: {geom: "bar",
            position: "dodge"})",
         102, 0x38f4c2d09ea4eb8aull},
        {"moving mean, window 3", R"(aes: {x: x, y: y}, layers: {geom: "line", stat: "mean",
            window: 3})",
         90, 0xce3550468e22a11eull},
        {"moving mean, default window, by group", R"(aes: {x: x, y: y, group: g}, layers: {geom: "line",
            stat: "mean"})",
         72, 0x64d44d819dc07dedull},
        {"moving mean over more than the series", R"(aes: {x: x, y: z}, layers: {geom: "area",
            stat: "mean", window: 99})",
         156, 0x68c112b0393bce14ull},
    };
    for (const auto& c : cases) {
        // No text: the marks and grid lines alone, at positions that no font metric moves.
        std::string text =
            std::string("{width: 64, height: 48, margin: [2, 2, 2, 20], guides: {position: \"none\"},"
                        " axes: {x: {ticks: false, label: false}, y: {ticks: false, label: false}},"
                        " data: {") +
            cRows + "}, " + c.spec;
        if (!std::strstr(c.spec, "scales:")) text += ", scales: {y: {breaks: []}}";
        const PlotSpec spec = parsePlotSpec(readKVON(text + "}"));
        ASSERT_EQ(kvonText(diagnosticsValue(spec.diagnostics)), "[]") << c.name;
        const PlotScene scene = buildPlot(spec);
        EXPECT_EQ(scene.vertices.size(), c.vertices) << c.name;
        EXPECT_EQ(digestOf(scene), c.digest) << c.name;
    }
}

} // namespace
} // namespace vx::rk::test
