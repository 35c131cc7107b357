#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "render/model/Glb.h"

namespace vx::rk {
namespace {

// The fuzz seeds are whole models, so the fuzzer starts from inputs that reach every stage.
TEST(GlbSeeds, EverySeedBuildsAModel) {
    size_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(TESSARIN_GLB_CORPUS)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const RenderModel model = buildGLBModel(0, entry.path().string(), parseGLBContainer(bytes), bytes);
        EXPECT_FALSE(model.posedPrimitives.empty()) << entry.path();
        // The image seeds reach every decoder.
        if (entry.path().filename().string().starts_with("image")) {
            EXPECT_TRUE(!model.images.empty() && model.images[0].decoded) << entry.path();
        }
        ++seeds;
    }
    EXPECT_GE(seeds, 14u);
}

} // namespace
} // namespace vx::rk
