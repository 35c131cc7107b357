/*
 * Builds models from small GLB files made in memory and checks what comes out, or which message
 * refuses them. A builder supplies accessors, buffer views and binary data, each test adds the
 * remaining JSON members as text, and the result runs through container parsing and then model
 * building. The tests follow a document through its stages: refusals, bounds and primitives,
 * texture coordinates, materials, images and nodes. Accessor and view numbers in the JSON depend
 * on the order in which the builder was filled.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "render/model/Glb.h"
#include "support/GlbBuilder.h"

namespace vx::rk {
namespace {

using vx::test::GltfBuilder;

// The file bytes go in beside the parsed container because the model keeps both; the id and path
// are fixed so that tests can compare them.
RenderModel buildGlb(const std::vector<uint8_t>& file) {
    return buildGLBModel(0, "model.glb", parseGLBContainer(file), file);
}

// std::invalid_argument is a logic_error, not a runtime_error, so it needs its own handler. It is
// reported by type alone, as its text may come from the standard library.
std::string glbFailureOf(const std::vector<uint8_t>& file) {
    try {
        buildGlb(file);
    } catch (const std::invalid_argument&) {
        return "invalid_argument";
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no error>";
}

// Accessor 0: the triangle (0,0,0) (2,0,0) (0,1,0); accessor 1: two texture coordinates per
// vertex; accessor 2: the unsigned-short indices 0, 1, 2.
GltfBuilder gltfTriangle() {
    GltfBuilder b;
    // Each call adds one accessor and one buffer view, so both are numbered 0 to 2 here and 3 is
    // the first free index.
    b.floats({0, 0, 0, 2, 0, 0, 0, 1, 0}, "VEC3", 3);
    b.floats({0, 0, 1, 0, 0, 1}, "VEC2", 2);
    b.values<uint16_t>({0, 1, 2}, 5123, "SCALAR", 3);
    return b;
}

// Names neither indices nor a material, so tests using it also cover the defaults for both.
const std::string cMesh = R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}])";

// The members are pasted in behind the closed attributes object, so a non-empty argument must
// begin with a comma.
std::string meshWith(const std::string& primitiveMembers) {
    return R"("meshes":[{"primitives":[{"attributes":{"POSITION":0})" + primitiveMembers + "}]}]";
}

TEST(GlbDocument, RefusalsOfTheDocument) {
    struct Case {
        const char* name;
        std::string members;
        const char* expected;
    };
    // Index 3 is the first one out of range, since the triangle has accessors and views 0 to 2.
    // Mode 1 is legal glTF for lines: such a primitive is skipped, and the refusal comes from
    // having no triangles left. Mode -1 is refused as a bad index instead. TEXCOORD_x has no
    // number to parse after its prefix, hence the different exception type.
    const Case cases[] = {
        {"no meshes", "", "Render GLB JSON is missing renderable mesh data"},
        {"meshes an object", R"("meshes":{})", "Render GLB mesh arrays are invalid"},
        {"primitives missing", R"("meshes":[{}])", "Render GLB JSON is missing a required field"},
        {"mesh not an object", R"("meshes":[3])", "Render GLB JSON is missing a required field"},
        {"primitives an object", R"("meshes":[{"primitives":{}}])", "Render GLB mesh primitives are invalid"},
        {"lines only", meshWith(R"(,"mode":1)"),
         "Render GLB file does not contain supported triangle primitives"},
        {"mode -1", meshWith(R"(,"mode":-1)"), "Render GLB JSON index is invalid"},
        {"no POSITION", R"("meshes":[{"primitives":[{"attributes":{}}]}])",
         "Render GLB JSON is missing a required field"},
        {"attributes not an object", R"("meshes":[{"primitives":[{"attributes":1}]}])",
         "Render GLB JSON is missing a required field"},
        {"POSITION out of range", R"("meshes":[{"primitives":[{"attributes":{"POSITION":3}}]}])",
         "Render GLB POSITION accessor index is out of range"},
        {"NORMAL out of range", R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"NORMAL":9}}]}])",
         "Render GLB NORMAL accessor index is out of range"},
        {"TANGENT out of range", R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"TANGENT":9}}]}])",
         "Render GLB TANGENT accessor index is out of range"},
        {"JOINTS out of range", R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"JOINTS_0":9}}]}])",
         "Render GLB JOINTS accessor index is out of range"},
        {"WEIGHTS out of range", R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"WEIGHTS_0":9}}]}])",
         "Render GLB WEIGHTS accessor index is out of range"},
        {"TEXCOORD out of range",
         R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"TEXCOORD_0":9}}]}])",
         "Render GLB TEXCOORD accessor index is out of range"},
        {"TEXCOORD_x", R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"TEXCOORD_x":1}}]}])",
         "invalid_argument"},
        {"indices out of range", meshWith(R"(,"indices":3)"),
         "Render GLB index accessor index is out of range"},
        {"indices of floats", meshWith(R"(,"indices":0)"), "Render GLB index accessor is unsupported"},
        {"images an object", cMesh + R"(,"images":{})", "Render GLB images array is invalid"},
        {"textures a number", cMesh + R"(,"textures":1)", "Render GLB textures array is invalid"},
        {"materials a string", cMesh + R"(,"materials":"m")", "Render GLB materials array is invalid"},
        {"baseColorFactor of 3",
         cMesh + R"(,"materials":[{"pbrMetallicRoughness":{"baseColorFactor":[1,1,1]}}])",
         "Render GLB material baseColorFactor is invalid"},
        {"emissiveFactor of 4", cMesh + R"(,"materials":[{"emissiveFactor":[1,1,1,1]}])",
         "Render JSON double3 is invalid"},
        {"texture source -1", cMesh + R"(,"textures":[{"source":-1}])", "Render GLB JSON index is invalid"},
        {"image view out of range", cMesh + R"(,"images":[{"bufferView":3}])",
         "Render GLB image bufferView index is out of range"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(glbFailureOf(gltfTriangle().glb(c.members)), c.expected) << c.name;
    // These documents lack bufferViews, then accessors, then are no object at all; each gets the
    // same message as one without meshes.
    EXPECT_EQ(glbFailureOf(vx::test::glbBytes(R"({"accessors":[],"meshes":[]})")),
              "Render GLB JSON is missing renderable mesh data");
    EXPECT_EQ(glbFailureOf(vx::test::glbBytes(R"({"bufferViews":[],"meshes":[]})")),
              "Render GLB JSON is missing renderable mesh data");
    EXPECT_EQ(glbFailureOf(vx::test::glbBytes("[]")), "Render GLB JSON is missing renderable mesh data");
}

TEST(GlbDocument, TheModelKeepsItsInputsAndCentresOnItsBounds) {
    const std::vector<uint8_t> file = gltfTriangle().glb(cMesh);
    const GLBContainer container = parseGLBContainer(file);
    const RenderModel model = buildGlb(file);
    EXPECT_EQ(model.id, 0u);
    EXPECT_EQ(model.path, "model.glb");
    EXPECT_EQ(model.jsonText, container.jsonText);
    EXPECT_EQ(model.binaryChunk, container.binaryData);
    EXPECT_EQ(model.fileBytes, file);
    ASSERT_EQ(model.sourcePrimitives.size(), 1u);
    // The mesh has no indices, so they are generated by counting the three vertices.
    EXPECT_EQ(model.sourcePrimitives[0].indices, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(model.sourcePrimitives[0].material, -1);
    // Each mesh lists positions in sourcePrimitives: mesh 0 owns primitive 0.
    EXPECT_EQ(model.meshes, (std::vector<std::vector<uint64_t>>{{0}}));
    ASSERT_EQ(model.posedPrimitives.size(), 1u);
    // Without nodes the posed copy equals the stored geometry.
    EXPECT_EQ(model.posedPrimitives[0].positions, model.sourcePrimitives[0].positions);
    EXPECT_EQ(model.boundsMin, (double3{0, 0, 0}));
    EXPECT_EQ(model.boundsMax, (double3{2, 1, 0}));
    EXPECT_EQ(model.centre, (double3{1, 0.5, 0}));
    // The largest extent is 2, and 1.5 / 2 gives 0.75.
    EXPECT_EQ(model.fitScale, 0.75);
    EXPECT_TRUE(model.nodes.empty());

    // Three equal vertices give bounds of zero size, where a scale derived by division has no
    // finite value; 1 is expected instead.
    GltfBuilder same;
    same.floats({1, 1, 1, 1, 1, 1, 1, 1, 1}, "VEC3", 3);
    const RenderModel point = buildGlb(same.glb(cMesh));
    EXPECT_EQ(point.fitScale, 1.0);
    EXPECT_EQ(point.centre, (double3{1, 1, 1}));
}

TEST(GlbDocument, PrimitivesWithoutIndicesAndDroppedOnes) {
    GltfBuilder b;
    b.floats({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, "VEC3", 3); // four positions
    b.floats({-5, 0, 0, 0, 0, 7}, "VEC3", 3);                  // two positions
    // The first primitive has two vertices, too few for a triangle, and is dropped. The second
    // keeps all four generated indices although four is no multiple of three, and its material 2.5
    // is cut to 2.
    const RenderModel model = buildGlb(b.glb(
        R"("meshes":[{"primitives":[{"attributes":{"POSITION":1}},{"attributes":{"POSITION":0},"mode":4,"material":2.5}]}])"));
    ASSERT_EQ(model.sourcePrimitives.size(), 1u);
    EXPECT_EQ(model.sourcePrimitives[0].indices, (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(model.sourcePrimitives[0].material, 2);
    // The -5 and the 7 occur only in the dropped primitive, so its positions still count towards
    // the bounds.
    EXPECT_EQ(model.boundsMin, (double3{-5, 0, 0}));
    EXPECT_EQ(model.boundsMax, (double3{1, 1, 7}));
}

TEST(GlbDocument, TextureCoordinateSets) {
    GltfBuilder b = gltfTriangle();
    b.floats({5, 5, 6, 6, 7, 7}, "VEC2", 2); // accessor 3
    const auto sets = [&](const std::string& attributes) {
        return buildGlb(
                   b.glb(R"("meshes":[{"primitives":[{"attributes":{"POSITION":0)" + attributes + "}}]}]"))
            .sourcePrimitives[0]
            .texCoords;
    };
    // The list is as long as the highest set number plus one: set 2 makes three entries, and the
    // unused set 1 stays empty so that positions match set numbers.
    const auto two = sets(R"(,"TEXCOORD_2":1,"TEXCOORD_0":3)");
    ASSERT_EQ(two.size(), 3u);
    EXPECT_EQ(two[0][0], (double2{5, 5}));
    EXPECT_TRUE(two[1].empty());
    EXPECT_EQ(two[2][1], (double2{1, 0}));
    // A missing number is ignored, unlike the letter in TEXCOORD_x, which is refused. Numbers
    // outside 0 to 1023 are ignored too, which bounds the list a single attribute name can create.
    EXPECT_TRUE(sets(R"(,"TEXCOORD_":1)").empty());
    EXPECT_TRUE(sets(R"(,"TEXCOORD_-1":1,"TEXCOORD_1024":1)").empty());
    EXPECT_EQ(sets(R"(,"TEXCOORD_1023":1)").size(), 1024u);
    // The same set twice: the later attribute wins.
    const auto twice = sets(R"(,"TEXCOORD_01":1,"TEXCOORD_1x":3)");
    // Both suffixes read as 1, since a leading zero and text after the digits are accepted.
    // Accessor 3 therefore replaces accessor 1.
    ASSERT_EQ(twice.size(), 2u);
    EXPECT_EQ(twice[1][0], (double2{5, 5}));
    EXPECT_TRUE(twice[0].empty());
}

TEST(GlbDocument, MaterialsTexturesAndSamplers) {
    // The JSON mixes valid values with ones of the wrong type to show that these fall back to a
    // default instead of refusing the document. There are no images, so a texture's source is kept
    // without being checked against them.
    const RenderModel model = buildGlb(gltfTriangle().glb(cMesh + R"(,
        "samplers":[{"wrapS":33648,"wrapT":33071},{"wrapS":33071},7],
        "textures":[{"source":1,"sampler":0},{"sampler":5},{"source":0,"sampler":1},{"sampler":2}],
        "materials":[
          {"pbrMetallicRoughness":{"baseColorFactor":[0.5,"x",0.25,1],"metallicFactor":0.2,"roughnessFactor":"r",
            "baseColorTexture":{"index":2,"texCoord":1},"metallicRoughnessTexture":{"index":1}},
           "occlusionTexture":{"index":0,"strength":0.3},"normalTexture":{"index":1,"scale":2},
           "emissiveFactor":[0.1,0.2,0.3],"emissiveTexture":3,"alphaCutoff":0.7,"doubleSided":true,"alphaMode":"MASK"},
          {"alphaMode":7,"doubleSided":1,"occlusionTexture":{"strength":"s"}},
          {"alphaMode":"BLEND"},
          5])"));
    ASSERT_EQ(model.textures.size(), 4u);
    EXPECT_EQ(model.textures[0].image, 1);
    EXPECT_EQ(model.textures[0].wrapS, 0u); // mirrored repeat is no clamp
    EXPECT_EQ(model.textures[0].wrapT, 1u);
    // No source is given, so the image is -1. Its sampler 5 does not exist, which leaves the wrap
    // modes at 0.
    EXPECT_EQ(model.textures[1].image, -1);
    EXPECT_EQ(model.textures[1].wrapS, 0u);
    // 33071 is glTF's clamp to edge and becomes 1; the absent wrapT stays 0.
    EXPECT_EQ(model.textures[2].wrapS, 1u);
    EXPECT_EQ(model.textures[2].wrapT, 0u);
    // Sampler 2 is the number 7, not an object, and counts as having no settings.
    EXPECT_EQ(model.textures[3].wrapS, 0u);
    ASSERT_EQ(model.materials.size(), 4u);
    const RenderMaterial& m = model.materials[0];
    // The string in second place becomes 0, while the array is still accepted because it has four
    // entries.
    EXPECT_EQ(m.baseColorFactor, (double4{0.5, 0, 0.25, 1}));
    EXPECT_EQ(m.metallicFactor, 0.2);
    // A factor of the wrong type takes the default 1, not 0 as inside an array.
    EXPECT_EQ(m.roughnessFactor, 1.0);
    EXPECT_EQ(m.baseColorTexture.texture, 2u);
    EXPECT_EQ(m.baseColorTexture.texCoord, 1u);
    EXPECT_EQ(m.metallicRoughnessTexture.texture, 1u);
    EXPECT_EQ(m.occlusionTexture.texture, 0u);
    EXPECT_EQ(m.occlusionStrength, 0.3);
    EXPECT_EQ(m.normalScale, 2.0);
    // The JSON has three numbers; the fourth component is filled with 1.
    EXPECT_EQ(m.emissiveFactor, (double4{0.1, 0.2, 0.3, 1}));
    // A bare 3 is not a texture reference, which has to be an object with an index.
    EXPECT_EQ(m.emissiveTexture.texture, cNoTexture);
    EXPECT_EQ(m.alphaCutoff, 0.7);
    EXPECT_TRUE(m.doubleSided);
    EXPECT_TRUE(m.mask);
    EXPECT_FALSE(m.blend);
    // The alphaMode is no string and doubleSided is the number 1, not true, so both are ignored.
    const RenderMaterial& opaque = model.materials[1];
    EXPECT_FALSE(opaque.mask || opaque.blend || opaque.doubleSided);
    EXPECT_EQ(opaque.occlusionStrength, 1.0);
    EXPECT_EQ(opaque.occlusionTexture.texture, cNoTexture);
    EXPECT_TRUE(model.materials[2].blend);
    const RenderMaterial fresh;
    // This entry is the number 5. It still yields a material, so the indices primitives use for
    // materials do not shift.
    const RenderMaterial& defaults = model.materials[3];
    EXPECT_EQ(defaults.baseColorFactor, fresh.baseColorFactor);
    EXPECT_EQ(defaults.emissiveFactor, (double4{0, 0, 0, 1}));
    EXPECT_EQ(defaults.metallicFactor, 1.0);
    EXPECT_EQ(defaults.alphaCutoff, 0.5);
    EXPECT_EQ(defaults.normalTexture.texture, cNoTexture);
}

TEST(GlbDocument, ImagesFromBufferViews) {
    GltfBuilder b = gltfTriangle();
    b.data.align();
    const std::vector<uint8_t> png = vx::test::writeTestPNG(1, 1, 8, PNG_COLOR_TYPE_RGBA, {{1, 2, 3, 4}});
    const size_t offset = b.data.addBytes(png);
    // The three accessors took views 0 to 2.
    b.view(offset, png.size(), 99); // view 3, the stride ignored
    // The PNG is labelled image/jpeg and must still decode, so the bytes decide and not the
    // mimeType. The uri and the string entry give undecoded images that keep their places in the
    // list.
    const RenderModel model = buildGlb(
        b.glb(cMesh + R"(,"images":[{"uri":"a.png"},{"bufferView":3,"mimeType":"image/jpeg"},"x"])"));
    ASSERT_EQ(model.images.size(), 3u);
    EXPECT_FALSE(model.images[0].decoded);
    EXPECT_TRUE(model.images[0].pixels.empty());
    EXPECT_TRUE(model.images[1].decoded);
    EXPECT_EQ(model.images[1].pixels, (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_FALSE(model.images[2].decoded);

    // A view of byteOffset 8 and byteLength 8 against a 15-byte chunk.
    GltfBuilder small;
    small.floats({0, 0, 0}, "VEC3", 3);
    // This is view 1 and ends at 8 + 8 = 16, one byte past the 15-byte chunk.
    small.view(8, 8);
    // The file is put together by hand so that the binary chunk can have a size other than the
    // builder's own data.
    vx::test::GlbFile file;
    file.chunks.push_back(
        {vx::test::cJsonChunk, vx::test::bytesOf(small.json(cMesh + R"(,"images":[{"bufferView":1}])")), {}});
    file.chunks.push_back({vx::test::cBinChunk, std::vector<uint8_t>(15, 0), {}});
    EXPECT_EQ(glbFailureOf(file.bytes()), "Render GLB image bufferView exceeds binary chunk");
}

TEST(GlbDocument, NodesPlaceTheMeshes) {
    const RenderModel model = buildGlb(gltfTriangle().glb(cMesh + R"(,
        "nodes":[{"mesh":0,"translation":[10,0,0],"children":[1]},{"mesh":0,"scale":[1,2,1]},{"mesh":4}])"));
    ASSERT_EQ(model.nodes.size(), 3u);
    // Node 1 is a child of node 0 and so no root. Node 2 is one, but its mesh 4 does not exist and
    // adds no posed primitive.
    EXPECT_EQ(model.rootNodes, (std::vector<uint64_t>{0, 2}));
    ASSERT_EQ(model.posedPrimitives.size(), 2u);
    EXPECT_EQ(model.posedPrimitives[0].positions[1], (double3{12, 0, 0}));
    // The node's own scale comes first, then the parent's translation: (0,1,0) becomes (0,2,0),
    // then (10,2,0).
    EXPECT_EQ(model.posedPrimitives[1].positions[2], (double3{10, 2, 0}));
    EXPECT_EQ(model.boundsMin, (double3{10, 0, 0}));
    EXPECT_EQ(model.boundsMax, (double3{12, 2, 0}));
    EXPECT_EQ(model.centre, (double3{11, 1, 0}));
    EXPECT_EQ(model.fitScale, 0.75);
    // Nodes that name no mesh: the primitives are drawn as stored.
    const RenderModel bare = buildGlb(gltfTriangle().glb(cMesh + R"(,"nodes":[{"translation":[5,5,5]}])"));
    ASSERT_EQ(bare.posedPrimitives.size(), 1u);
    // Had the translation been applied, this would be (7,6,5).
    EXPECT_EQ(bare.boundsMax, (double3{2, 1, 0}));
}

} // namespace
} // namespace vx::rk
