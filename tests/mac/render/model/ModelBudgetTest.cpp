// What a small GLB file may make the loader hold: every decoded vertex, index and texel is charged
// to one budget, shared sources are decoded once, and what cannot be held fails the load.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "render/model/Glb.h"
#include "support/Child.h"
#include "support/GlbBuilder.h"
#include "support/MemoryLimit.h"

namespace vx::rk {
namespace {

using vx::test::GltfBuilder;

constexpr const char* cOverBudget = "Render GLB model exceeds its memory budget";
// A triangle's decoded bytes: three positions of 24 bytes and three generated indices of 4.
constexpr uint64_t cTriangleBytes = 3 * 24 + 3 * 4;

GltfBuilder budgetTriangle() {
    GltfBuilder b;
    b.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3", 3);
    return b;
}

std::string repeatedItems(const std::string& item, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += (i ? "," : "") + item;
    return out;
}

std::string budgetOutcome(const std::vector<uint8_t>& file, uint64_t budget) {
    try {
        buildGLBModel(0, "m.glb", parseGLBContainer(file), file, budget);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no error>";
}

// Each row: a file whose references multiply its data, and the bytes the loader holds for it. One
// byte less fails; the default budget takes it.
TEST(GlbModelBudget, EveryReferenceIsChargedOnce) {
    struct Row {
        const char* name;
        std::vector<uint8_t> file;
        uint64_t bytes;
    };
    // 400 primitives over one accessor: each a copy, each posed once more (no nodes).
    const std::string shared =
        R"("meshes":[{"primitives":[)" + repeatedItems(R"({"attributes":{"POSITION":0}})", 400) + "]}]";
    // 4000 nodes over one mesh: one source primitive and one posed copy per node.
    const std::string reused = R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],"nodes":[)" +
                               repeatedItems(R"({"mesh":0})", 4000) + "]";
    // 64 images of one 32 x 16 PNG: decoded once (2048 texels bytes).
    GltfBuilder pictured = budgetTriangle();
    pictured.data.align();
    const std::vector<uint8_t> png = vx::test::writeTestPNG(
        32, 16, 8, PNG_COLOR_TYPE_RGBA, std::vector<std::vector<uint8_t>>(16, std::vector<uint8_t>(128, 7)));
    pictured.view(pictured.data.addBytes(png), png.size());
    const std::string images = R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],"images":[)" +
                               repeatedItems(R"({"bufferView":1})", 64) + R"(],"textures":[)" +
                               repeatedItems(R"({"source":63})", 2) + "]";
    const Row rows[] = {
        {"shared accessor", budgetTriangle().glb(shared), 2 * 400 * cTriangleBytes},
        {"reused mesh", budgetTriangle().glb(reused), 4001 * cTriangleBytes},
        {"shared image", pictured.glb(images), 2 * cTriangleBytes + 32 * 16 * 4},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(budgetOutcome(row.file, row.bytes), "<no error>") << row.name;
        EXPECT_EQ(budgetOutcome(row.file, row.bytes - 1), cOverBudget) << row.name;
        EXPECT_EQ(budgetOutcome(row.file, cDefaultModelMemoryBudget), "<no error>") << row.name;
    }
    const RenderModel model = buildGLBModel(0, "m.glb", parseGLBContainer(rows[2].file), rows[2].file);
    ASSERT_EQ(model.images.size(), 64u);
    EXPECT_TRUE(model.images[0].decoded);
    EXPECT_EQ(model.images[0].pixels.size(), 32u * 16 * 4);
    for (size_t i = 1; i < 64; ++i)
        EXPECT_TRUE(model.images[i].pixels.empty()) << i;
    ASSERT_EQ(model.textures.size(), 2u);
    EXPECT_EQ(model.textures[0].image, 0);
    EXPECT_EQ(model.textures[1].image, 0);
}

// An image the machine cannot hold fails the load; it is never left undecoded.
TEST(GlbModelBudget, AnAllocationThatFailsIsTheBudgetsError) {
    GltfBuilder b = budgetTriangle();
    b.data.align();
    const std::vector<uint8_t> png =
        vx::test::writeTestPNG(4096, 2048, 8, PNG_COLOR_TYPE_RGBA,
                               std::vector<std::vector<uint8_t>>(2048, std::vector<uint8_t>(16384, 0)));
    b.view(b.data.addBytes(png), png.size());
    const std::vector<uint8_t> file =
        b.glb(R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],"images":[{"bufferView":1}])");
    const vx::test::ChildReport report = vx::test::runInChildWithReport(60, [&] {
        vx::test::limitMemory(uint64_t(16) << 20); // the 32 MiB of texels do not fit
        return vx::test::outcomeOf([&] { buildGLBModel(0, "m.glb", parseGLBContainer(file), file); });
    });
    EXPECT_EQ(report.ending(), "exit 0");
    EXPECT_EQ(report.text, std::string("foreign exception: ") + cOverBudget);
}

} // namespace
} // namespace vx::rk
