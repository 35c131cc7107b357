/*
 * Loads small GLB files built in memory and checks the nodes, scene roots, skins and animations
 * that come out, together with the messages for bad input. Most tests supply only JSON members:
 * buildNodes joins them to a fixed mesh and the accessors from animated, parses the container and
 * builds the model, and nodesFailureOf turns a thrown error into text. The rows name accessors by
 * number, so the order of calls in animated is part of what they expect. The transform tests skip
 * the file and call the node and matrix functions directly.
 */
#include "render/model/Nodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "render/model/Glb.h"
#include "support/GlbBuilder.h"

namespace vx::rk {
namespace {

using vx::test::GltfBuilder;

// The fragment has no trailing comma. buildNodes adds one, so the members passed to it must begin
// with a key.
const std::string cNodesMesh = R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}])";

// Accessor 0: a triangle; 1: key times (0, 1.5); 2: two VEC3 values; 3: six VEC3 values; 4: two
// SCALAR floats as output; 5: key times (4); 6: two 4x4 matrices; 7: three 4x4 matrices; 8: five VEC3.
GltfBuilder animated() {
    // Each floats call adds the next accessor number, so a new accessor belongs at the end;
    // inserting one earlier would shift the numbers used in the tests.
    GltfBuilder b;
    b.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3", 3);
    b.floats({0, 1.5f}, "SCALAR", 1);
    b.floats({1, 2, 3, 4, 5, 6}, "VEC3", 3);
    // Eighteen floats make six values, which is what a cubic spline over two keys needs: an
    // in-tangent, a value and an out-tangent for each key.
    b.floats(std::vector<float>(18, 1.0f), "VEC3", 3);
    b.floats({1, 2}, "SCALAR", 1);
    b.floats({4}, "SCALAR", 1);
    std::vector<float> matrices;
    // Indices 0, 5, 10 and 15 are the diagonal, so matrix m is the identity times m + 1. The
    // differing factors let a test tell which matrix it got.
    for (int m = 0; m < 3; ++m)
        for (int i = 0; i < 16; ++i)
            matrices.push_back(i % 5 == 0 ? float(m + 1) : 0.0f);
    b.floats(std::vector<float>(matrices.begin(), matrices.begin() + 32), "MAT4", 16);
    b.floats(matrices, "MAT4", 16);
    // Five values are one short of the 3 * 2 = 6 that a cubic spline over accessor 1 needs.
    b.floats(std::vector<float>(15, 2.0f), "VEC3", 3);
    return b;
}

// Errors pass through to the caller, so a test that expects success fails if the load throws.
RenderModel buildNodes(const std::string& members) {
    const std::vector<uint8_t> file = animated().glb(cNodesMesh + "," + members);
    return buildGLBModel(0, "m.glb", parseGLBContainer(file), file);
}

// Only runtime_error becomes text; an exception of another class escapes and fails the test.
std::string nodesFailureOf(const std::string& members) {
    try {
        buildNodes(members);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no error>";
}

// Components are compared with their signs, so q and -q count as different here although they
// stand for the same rotation. Expected values need the sign the code produces.
void expectNodeNear(const double4& a, const double4& b) {
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(a[i], b[i], 1e-12) << "component " << i;
}

TEST(GlbNodes, TransformsOfANode) {
    const GLBNode plain = readGLBNode(parseRenderJSON("{}"));
    // Index 0 is a valid mesh or skin, so -1 stands for none.
    EXPECT_EQ(plain.mesh, -1);
    EXPECT_EQ(plain.skin, -1);
    EXPECT_FALSE(plain.hasMatrix);
    EXPECT_EQ(plain.matrix, cIdentityMatrix);
    EXPECT_EQ(plain.translation, (double3{0, 0, 0}));
    EXPECT_EQ(plain.rotation, cIdentityQuaternion);
    EXPECT_EQ(plain.scale, (double3{1, 1, 1}));
    // A JSON value that is not an object is read as a node without fields and gets the defaults.
    EXPECT_EQ(readGLBNode(parseRenderJSON("[1,2]")).scale, (double3{1, 1, 1}));

    // With a matrix present the separate parts are not read, so a translation of the wrong kind
    // does no harm. The matrix is stored by columns: elements 12 to 14 give the translation (1, 2,
    // 3), and the column lengths give the scale (2, 1, 1).
    const GLBNode matrix = readGLBNode(
        parseRenderJSON(R"({"matrix":[2,0,0,0, 0,1,0,0, 0,0,1,0, 1,2,3,1],"translation":"ignored"})"));
    EXPECT_TRUE(matrix.hasMatrix);
    EXPECT_EQ(matrix.matrix, (Matrix4{2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}));
    EXPECT_EQ(matrix.translation, (double3{1, 2, 3}));
    EXPECT_EQ(matrix.rotation, cIdentityQuaternion);
    EXPECT_EQ(matrix.scale, (double3{2, 1, 1}));

    // The first column has length zero, so it has no direction and cannot be divided by its
    // length. Its scale becomes 1 instead of 0, and the rotation stays the identity.
    const NodeTransform zero = decomposeNodeMatrix({0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    EXPECT_EQ(zero.scale, (double3{1, 3, 1}));
    EXPECT_EQ(zero.rotation, cIdentityQuaternion);

    // Rotations are brought to unit length on reading: (0, 3, 0, 4) has length 5 and becomes (0,
    // 0.6, 0, 0.8). A quaternion of length zero has no direction and becomes the identity.
    EXPECT_EQ(readGLBNode(parseRenderJSON(R"({"rotation":[0,0,0,2]})")).rotation, cIdentityQuaternion);
    EXPECT_EQ(readGLBNode(parseRenderJSON(R"({"rotation":[0,0,0,0]})")).rotation, cIdentityQuaternion);
    EXPECT_EQ(readGLBNode(parseRenderJSON(R"({"rotation":[0,3,0,4],"skin":1.5})")).rotation,
              (double4{0, 0.6, 0, 0.8}));
    // An array of the right size is accepted whatever its elements are, and one that is not a
    // number reads as 0.
    EXPECT_EQ(readGLBNode(parseRenderJSON(R"({"skin":1.5,"translation":[1,"a",3]})")).translation,
              (double3{1, 0, 3}));
    // A fractional index is cut to its whole part.
    EXPECT_EQ(readGLBNode(parseRenderJSON(R"({"skin":1.5})")).skin, 1);
}

TEST(GlbNodes, QuaternionsFromEveryBranchOfTheBasis) {
    const double h = std::sqrt(0.5);
    struct Case {
        double3 c0, c1, c2;
        double4 expected;
    };
    // The half turns each have a trace of -1, so the largest diagonal entry must choose the
    // branch, and each row makes a different entry the largest. In the last row 0.5 / sqrt(0.25)
    // is 1.
    const Case cases[] = {
        {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, h, h}},  // 90 degrees about Z: positive trace
        {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {1, 0, 0, 0}}, // 180 about X
        {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}, {0, 1, 0, 0}}, // 180 about Y
        {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, 1, 0}}, // 180 about Z
        {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0.5 / std::sqrt(0.25), 0}}, // ties fall to the last branch
    };
    for (const Case& c : cases)
        expectNodeNear(quaternionFromBasis(c.c0, c.c1, c.c2), c.expected);
}

TEST(GlbNodes, RefusalsOfNodesSkinsAndAnimations) {
    struct Case {
        const char* name;
        std::string members;
        const char* expected;
    };
    const std::string nodes = R"("nodes":[{},{}])";
    // Both arguments are pasted between brackets, so one string may hold several objects separated
    // by commas. The file has two nodes, which makes node 2 the first index out of range.
    auto animation = [&](const std::string& sampler, const std::string& channel) {
        return nodes + R"(,"animations":[{"samplers":[)" + sampler + R"(],"channels":[)" + channel + "]}]";
    };
    // Two key times with two VEC3 values form a valid sampler, so a row that uses it can fail only
    // through its channel.
    const std::string good = R"({"input":1,"output":2})";
    // A row holds one defect and must match the whole message, which also shows which check comes
    // first. A channel with the path "weights" is dropped before its indices are checked, so
    // sampler 7 and node 9 raise nothing. Skins are not looked at when there are no nodes, so the
    // object that fails in an earlier row passes in the last one.
    const Case cases[] = {
        {"matrix of 15", R"("nodes":[{"matrix":[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0]}])",
         "Render JSON matrix is invalid"},
        {"rotation of 3", R"("nodes":[{"rotation":[0,0,1]}])", "Render JSON double4 is invalid"},
        {"translation of 4", R"("nodes":[{"translation":[0,0,1,1]}])", "Render JSON double3 is invalid"},
        {"scale a number", R"("nodes":[{"scale":2}])", "Render JSON double3 is invalid"},
        {"children a number", R"("nodes":[{"children":1}])", "Render GLB node children are invalid"},
        {"child -1", R"("nodes":[{"children":[-1]}])", "Render GLB JSON index is invalid"},
        {"mesh -1", R"("nodes":[{"mesh":-1}])", "Render GLB JSON index is invalid"},
        {"skins an object", nodes + R"(,"skins":{})", "Render GLB skins array is invalid"},
        {"skin without joints", nodes + R"(,"skins":[{}])", "Render GLB skin joints are invalid"},
        {"joint = node count", nodes + R"(,"skins":[{"joints":[0,2]}])",
         "Render GLB skin joint index is out of range"},
        {"bind accessor past the list", nodes + R"(,"skins":[{"joints":[0],"inverseBindMatrices":9}])",
         "Render GLB inverse bind accessor index is out of range"},
        {"3 matrices for 2 joints", nodes + R"(,"skins":[{"joints":[0,1],"inverseBindMatrices":7}])",
         "Render GLB inverse bind matrix count does not match joints"},
        {"bind matrices of VEC3", nodes + R"(,"skins":[{"joints":[0,1],"inverseBindMatrices":2}])",
         "Render GLB MAT4 accessor is unsupported"},
        {"animations an object", R"("animations":{})", "Render GLB animations array is invalid"},
        {"no channels", nodes + R"(,"animations":[{"samplers":[]}])",
         "Render GLB animation samplers or channels are invalid"},
        {"no input", animation(R"({"output":2})", ""), "Render GLB JSON is missing a required field"},
        {"sampler a number", animation("3", ""), "Render GLB JSON is missing a required field"},
        {"output past the list", animation(R"({"input":1,"output":9})", ""),
         "Render GLB animation accessor index is out of range"},
        {"lower-case linear", animation(R"({"input":1,"output":2,"interpolation":"linear"})", ""),
         "Render GLB animation interpolation is unsupported"},
        {"SCALAR output", animation(R"({"input":1,"output":4})", ""),
         "Render GLB animation output accessor type is unsupported"},
        {"cubic with 5 outputs", animation(R"({"input":1,"output":8,"interpolation":"CUBICSPLINE"})", ""),
         "Render GLB cubic spline animation output size is invalid"},
        {"input of VEC3", animation(R"({"input":2,"output":2})", ""),
         "Render GLB animation input accessor is unsupported"},
        {"channel without sampler", animation(good, R"({"target":{"node":0,"path":"scale"}})"),
         "Render GLB JSON is missing a required field"},
        {"target without node", animation(good, R"({"sampler":0,"target":{"path":"scale"}})"),
         "Render GLB JSON is missing a required field"},
        {"path missing", animation(good, R"({"sampler":0,"target":{"node":0}})"),
         "Render GLB JSON is missing a required field"},
        {"path a number", animation(good, R"({"sampler":0,"target":{"node":0,"path":1}})"),
         "Render GLB JSON string field is invalid"},
        {"node out of range", animation(good, R"({"sampler":0,"target":{"node":2,"path":"scale"}})"),
         "Render GLB animation channel index is out of range"},
        {"sampler out of range", animation(good, R"({"sampler":1,"target":{"node":0,"path":"rotation"}})"),
         "Render GLB animation channel index is out of range"},
        {"channel without nodes",
         R"("animations":[{"samplers":[{"input":1,"output":2}],"channels":[{"sampler":0,"target":{"node":0,"path":"translation"}}]}])",
         "Render GLB animation channel index is out of range"},
        {"weights path dropped", animation(good, R"({"sampler":7,"target":{"node":9,"path":"weights"}})"),
         "<no error>"},
        // A sampler only dropped channels use is not read; one a kept channel shares is.
        {"SCALAR weights sampler",
         animation(R"({"input":1,"output":4})", R"({"sampler":0,"target":{"node":0,"path":"weights"}})"),
         "<no error>"},
        {"SCALAR sampler also kept",
         animation(
             R"({"input":1,"output":4})",
             R"({"sampler":0,"target":{"node":0,"path":"weights"}},{"sampler":0,"target":{"node":0,"path":"scale"}})"),
         "Render GLB animation output accessor type is unsupported"},
        {"skins ignored without nodes", R"("skins":{})", "<no error>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nodesFailureOf(c.members), c.expected) << c.name;
}

// A morph-target animation beside a node animation: the weights sampler is skipped, the rest plays.
TEST(GlbNodes, MorphWeightsSamplersAreSkipped) {
    const RenderModel model = buildNodes(R"("nodes":[{},{}],"animations":[{"samplers":[
        {"input":1,"output":4},{"input":5,"output":2}],
        "channels":[{"sampler":0,"target":{"node":0,"path":"weights"}},{"sampler":1,"target":{"node":1,"path":"translation"}}]}])");
    ASSERT_EQ(model.animations.size(), 1u);
    const GLBAnimation& animation = model.animations[0];
    // The skipped sampler keeps its place as an empty entry. Channels refer to samplers by index,
    // so removing it would make the kept channel's index 1 point past the end.
    ASSERT_EQ(animation.samplers.size(), 2u);
    EXPECT_TRUE(animation.samplers[0].times.empty());
    EXPECT_EQ(animation.samplers[1].vec3Values.size(), 2u);
    // The kept sampler has a single key at time 4, which sets the duration.
    EXPECT_EQ(animation.duration, 4.0);
    ASSERT_EQ(animation.channels.size(), 1u);
    EXPECT_EQ(animation.channels[0].sampler, 1u);
}

TEST(GlbNodes, SceneRoots) {
    struct Case {
        const char* name;
        std::string members;
        std::vector<uint64_t> roots;
    };
    const std::string tree = R"("nodes":[{"children":[1,2]},{},{}])";
    // Without a usable scene the roots are the nodes that are nobody's child, and if a cycle
    // leaves none, all nodes become roots. A scene index past the list takes this path too and
    // does not fall back to scene 0, which is used only when no index is given. Listed roots keep
    // their order and are not checked against the node count, so 7 stays in the list for the later
    // walk to deal with.
    const Case cases[] = {
        {"no scenes", tree, {0}},
        {"a cycle", R"("nodes":[{"children":[1,2]},{},{"children":[0]}])", {0, 1, 2}},
        {"scene 5 of 2", tree + R"(,"scene":5,"scenes":[{"nodes":[2]},{"nodes":[1]}])", {0}},
        {"scene 1", tree + R"(,"scene":1,"scenes":[{"nodes":[2]},{"nodes":[1,7]}])", {1, 7}},
        {"default scene", tree + R"(,"scenes":[{"nodes":[2,1]}])", {2, 1}},
        {"scene without nodes", tree + R"(,"scenes":[{}])", {0}},
        {"empty scenes", tree + R"(,"scenes":[])", {0}},
        {"child past the nodes", R"("nodes":[{"children":[5]},{}])", {0, 1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(buildNodes(c.members).rootNodes, c.roots) << c.name;
    // A negative index is refused, unlike one that is merely too large.
    EXPECT_EQ(nodesFailureOf(R"("nodes":[{}],"scenes":[{"nodes":[-2]}])"),
              "Render GLB JSON index is invalid");
}

TEST(GlbNodes, SkinsAndTheirMatrices) {
    const RenderModel model = buildNodes(
        R"("nodes":[{},{},{"skin":1}],"skins":[{"joints":[0,1]},{"joints":[2,0],"inverseBindMatrices":6,"skeleton":2},{"joints":[]}])");
    ASSERT_EQ(model.skins.size(), 3u);
    // A skin without bind matrices gets one identity per joint, so both lists have the same length
    // and can be indexed together.
    EXPECT_EQ(model.skins[0].inverseBindMatrices, (std::vector<Matrix4>{cIdentityMatrix, cIdentityMatrix}));
    EXPECT_EQ(model.skins[0].skeleton, -1);
    // Joints keep the file's order, because bind matrices are matched to joints by position in
    // this list.
    EXPECT_EQ(model.skins[1].joints, (std::vector<uint64_t>{2, 0}));
    EXPECT_EQ(model.skins[1].skeleton, 2);
    ASSERT_EQ(model.skins[1].inverseBindMatrices.size(), 2u);
    // Accessor 6 holds the identity and then twice the identity, so a 2 here shows that the second
    // joint got the second matrix.
    EXPECT_EQ(model.skins[1].inverseBindMatrices[1][0], 2.0);
    EXPECT_EQ(model.skins[1].inverseBindMatrices[1][1], 0.0);
    // An empty joint list is accepted, while a missing one is refused in the table of refusals.
    EXPECT_TRUE(model.skins[2].joints.empty());
    EXPECT_EQ(model.nodes[2].skin, 1);
}

TEST(GlbNodes, AnimationsAndTheirSamplers) {
    const RenderModel model = buildNodes(R"("nodes":[{},{}],"animations":[
        {"name":"walk","samplers":[{"input":1,"output":2,"interpolation":5},{"input":5,"output":2,"interpolation":"STEP"},
                                   {"input":1,"output":3,"interpolation":"CUBICSPLINE"}],
         "channels":[{"sampler":0,"target":{"node":1,"path":"scale"}},{"sampler":0,"target":{"node":0,"path":"weights"}},
                     {"sampler":2,"target":{"node":0,"path":"rotation"}},{"sampler":2,"target":{"node":0,"path":"translation"}}]},
        {"samplers":[],"channels":[]}])");
    ASSERT_EQ(model.animations.size(), 2u);
    const GLBAnimation& walk = model.animations[0];
    EXPECT_EQ(walk.name, "walk");
    // The duration is the latest key over the samplers, max(1.5, 4, 1.5) = 4. Sampler 1 counts
    // even though no channel uses it.
    EXPECT_EQ(walk.duration, 4.0);
    ASSERT_EQ(walk.samplers.size(), 3u);
    // An interpolation that is not a string falls back to LINEAR, whereas an unknown string is
    // refused.
    EXPECT_EQ(walk.samplers[0].interpolation, "LINEAR");
    EXPECT_EQ(walk.samplers[0].times, (std::vector<double>{0, 1.5}));
    EXPECT_EQ(walk.samplers[0].vec3Values, (std::vector<double3>{{1, 2, 3}, {4, 5, 6}}));
    EXPECT_TRUE(walk.samplers[0].vec4Values.empty());
    // The second channel on this sampler has the path "weights" and is dropped, so it does not
    // change the path set by the first.
    EXPECT_EQ(walk.samplers[0].path, GLBAnimationPath::Scale);
    EXPECT_EQ(walk.samplers[1].interpolation, "STEP");
    EXPECT_EQ(walk.samplers[1].vec3Values.size(), 2u); // not matched to the key count
    const GLBAnimationSampler& cubic = walk.samplers[2];
    // The six output values are split into three lists with one entry per key, so the same index
    // finds a key's value and both of its tangents.
    EXPECT_EQ(cubic.vec3InTangents.size(), 2u);
    EXPECT_EQ(cubic.vec3Values.size(), 2u);
    EXPECT_EQ(cubic.vec3OutTangents.size(), 2u);
    EXPECT_EQ(cubic.path, GLBAnimationPath::Translation); // the last channel on it decides
    // Four channels were given and the weights channel was dropped, so the later ones move down by
    // one.
    ASSERT_EQ(walk.channels.size(), 3u);
    EXPECT_EQ(walk.channels[0].node, 1u);
    EXPECT_EQ(walk.channels[1].path, GLBAnimationPath::Rotation);
    EXPECT_EQ(walk.channels[2].sampler, 2u);
    // An animation with empty lists is valid and has no length, which a sampling routine has to
    // allow for before it wraps a time.
    EXPECT_EQ(model.animations[1].duration, 0.0);
    EXPECT_TRUE(model.animations[1].name.empty());
}

} // namespace
} // namespace vx::rk
