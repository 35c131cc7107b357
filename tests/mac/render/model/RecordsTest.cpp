/*
 * Pins the values that freshly made model records hold and the way primitives behave when copied
 * and moved. Loading code can leave a field alone when the input does not give it, so a changed
 * default would alter models that say nothing about that field. The second test builds one
 * primitive, changes a copy and moves it, to show that records share no storage.
 */
#include "render/model/Records.h"

#include <gtest/gtest.h>

namespace vx::rk {
namespace {

TEST(ModelRecords, NewRecordsHoldTheirDefaults) {
    const RenderMaterial material;
    EXPECT_EQ(material.baseColorFactor, (double4{1, 1, 1, 1}));
    EXPECT_EQ(material.emissiveFactor, (double4{0, 0, 0, 1}));
    for (const RenderTextureSlot* slot :
         {&material.baseColorTexture, &material.occlusionTexture, &material.normalTexture,
          &material.emissiveTexture, &material.metallicRoughnessTexture}) {
        // Texture 0 is a valid index, so an unused slot is marked with -1.
        EXPECT_EQ(int32_t(slot->texture), -1);
        EXPECT_EQ(slot->texCoord, 0u);
    }
    EXPECT_EQ(material.metallicFactor, 1.0);
    EXPECT_EQ(material.roughnessFactor, 1.0);
    EXPECT_EQ(material.occlusionStrength, 1.0);
    EXPECT_EQ(material.normalScale, 1.0);
    EXPECT_EQ(material.alphaCutoff, 0.5);
    EXPECT_FALSE(material.blend || material.mask || material.doubleSided);

    const GLBNode node;
    EXPECT_EQ(node.mesh, -1);
    EXPECT_EQ(node.skin, -1);
    EXPECT_TRUE(node.children.empty());
    EXPECT_FALSE(node.hasMatrix);
    EXPECT_EQ(node.matrix, cIdentityMatrix);
    EXPECT_EQ(node.rotation, (double4{0, 0, 0, 1}));
    EXPECT_EQ(node.scale, (double3{1, 1, 1}));

    const RenderModel model;
    EXPECT_EQ(model.id, 0u);
    EXPECT_EQ(model.currentAnimation, -1);
    EXPECT_EQ(model.animationSpeed, 1.0);
    EXPECT_TRUE(model.animationLoop);
    EXPECT_FALSE(model.animationPaused || model.poseDirty);
    EXPECT_EQ(model.fitScale, 1.0);
    // A minimum above the maximum marks a box that holds no point yet, which zeros could not
    // express because they describe a box at the origin.
    for (size_t a = 0; a < 3; ++a)
        EXPECT_GT(model.boundsMin[a], model.boundsMax[a]);
    EXPECT_EQ(alignof(RenderModel), 32u);
    EXPECT_EQ(RenderTexture{}.image, -1);
    EXPECT_EQ(RenderImage{}.gpuTexture, nullptr);
    EXPECT_EQ(GLBSkin{}.skeleton, -1);
    EXPECT_EQ(GLBAnimationSampler{}.path, GLBAnimationPath::Translation);
}

TEST(ModelRecords, PrimitivesAreValues) {
    RenderPrimitive source;
    source.positions = {{1, 2, 3}};
    // The outer list is the texture coordinate set. Set 0 is left empty and set 1 has one entry,
    // so the change below reaches a nested vector and would show if it were shared.
    source.texCoords = {{}, {{0.5, 0.25}}};
    RenderPrimitive copy = source;
    copy.positions[0][0] = 9;
    copy.texCoords[1][0][1] = 7;
    EXPECT_EQ(source.positions[0], (double3{1, 2, 3}));
    EXPECT_EQ(source.texCoords[1][0], (double2{0.5, 0.25}));
    const RenderPrimitive moved = std::move(copy);
    EXPECT_TRUE(copy.positions.empty()); // NOLINT(bugprone-use-after-move): moving empties the source
    EXPECT_EQ(moved.positions[0][0], 9.0);
    // The three indices are appended as given, without a check against the positions: the source
    // has one position and still accepts 4, 5 and 6.
    addTriangle(source, 4, 5, 6);
    EXPECT_EQ(source.indices, (std::vector<uint32_t>{4, 5, 6}));
}

} // namespace
} // namespace vx::rk
