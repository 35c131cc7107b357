/*
 * Checks how a model is posed for drawing, from single steps up to the whole preparation. An
 * animation time is wrapped or clamped, the sampler's values are written to nodes, the nodes give
 * world matrices, and these place or skin copies of the source primitives, from which the bounds
 * are taken. Helpers build one triangle, simple nodes and a one-mesh model, and the tests call
 * either one step directly or prepareModel for the full path. The stored nodes and source
 * primitives act as the rest pose and must come through unchanged, because a later preparation
 * starts from them again.
 */
#include "render/model/ScenePrep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vx::rk {
namespace {

constexpr double cInf = std::numeric_limits<double>::infinity();

// The tolerance covers rounding in square roots and sines. Results made of small whole numbers are
// exact and are compared with plain equality elsewhere.
void expectNear(const double3& a, const double3& b) {
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(a[i], b[i], 1e-12) << "component " << i;
}
void expectNear(const double4& a, const double4& b) {
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(a[i], b[i], 1e-12) << "component " << i;
}

// The uneven data is deliberate input for the transform test: the second normal is not of unit
// length, and there is one tangent for three positions, with a fourth component of -1 that has to
// survive.
RenderPrimitive triangle() {
    RenderPrimitive p;
    p.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    p.normals = {{0, 0, 1}, {1, 1, 0}, {0, 0, 1}};
    p.tangents = {{1, 0, 0, -1}};
    p.indices = {0, 1, 2};
    return p;
}

// Mesh 0 is the one mesh that modelOf creates. Passing -1 gives a node that only moves its
// children.
GLBNode translated(double x, double y, double z, int32_t mesh = 0) {
    GLBNode node;
    node.mesh = mesh;
    node.translation = {x, y, z};
    return node;
}

// No roots are set here, so unless a test adds them the nodes are posed by the pass over nodes
// that no root reaches.
RenderModel modelOf(std::vector<GLBNode> nodes) {
    RenderModel model;
    model.sourcePrimitives = {triangle()};
    model.meshes = {{0}};
    model.nodes = std::move(nodes);
    model.poseDirty = true;
    return model;
}

TEST(ScenePrep, SampleTimes) {
    struct Case {
        double time, duration;
        bool loop;
        double expected;
    };
    // Looping wraps in both directions, so -0.25 in a duration of 1 becomes 0.75, and a time that
    // is an exact multiple of the duration becomes 0. Without looping the time is clamped to the
    // range from 0 to the duration. A duration of zero or less, or a time that is not finite,
    // gives 0, which keeps NaN out of the key search.
    const Case cases[] = {
        {3, 0, true, 0},    {3, -1, false, 0},    {-0.25, 1, true, 0.75}, {5, 2, false, 2},
        {-1, 2, false, 0},  {2.5, 2, true, 0.5},  {1, 2, false, 1},       {cInf, 2, true, 0},
        {NAN, 2, false, 0}, {-cInf, 2, false, 0}, {4, 2, true, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(animationSampleTime(c.time, c.duration, c.loop), c.expected)
            << c.time << " of " << c.duration;
}

TEST(ScenePrep, Slerp) {
    const double h = std::sqrt(0.5);
    const double4 identity = cIdentityQuaternion;
    const double4 quarter = {0, 0, h, h}; // 90 degrees about Z
    struct Case {
        double4 a, b;
        double t;
        double4 expected;
    };
    // Halfway to 90 degrees is 45, and a quaternion holds half the angle, hence pi / 8. In the
    // nearly parallel row the plain averages are 0.01 / 2 = 0.005 and (1 + 0.99995) / 2 =
    // 0.999975, then normalised. Inputs of length zero or two must still give a unit quaternion.
    const Case cases[] = {
        {identity, quarter, 0, identity},
        {identity, quarter, 1, quarter},
        {identity, quarter, 0.5, {0, 0, std::sin(M_PI / 8), std::cos(M_PI / 8)}},
        {identity, {0, 0, -h, -h}, 0.5, {0, 0, std::sin(M_PI / 8), std::cos(M_PI / 8)}}, // the shorter way
        {identity,
         {0, 0, 0.01, 0.99995},
         0.5,
         {0, 0, 0.005 / std::hypot(0.005, 0.999975), 0.999975 / std::hypot(0.005, 0.999975)}},
        {{0, 0, 0, 0}, {0, 0, 0, 0}, 0.5, identity},
        {{0, 0, 0, 2}, {0, 0, 0, 2}, 0.3, identity},
    };
    for (const Case& k : cases)
        expectNear(slerp(k.a, k.b, k.t), k.expected);
}

TEST(ScenePrep, LocalMatricesAndProducts) {
    GLBNode node;
    const double h = std::sqrt(0.5);
    // The length is sqrt(2 + 2) = 2, and without normalising it would leak into the matrix as
    // extra scale.
    node.rotation = {0, 0, 2 * h, 2 * h}; // normalised before use
    node.scale = {2, 1, 1};
    node.translation = {1, 2, 3};
    const Matrix4 m = nodeLocalMatrix(node);
    // Scale comes before rotation: the x axis is stretched to 2 and then turned onto y, which
    // gives the first column (0, 2, 0). The other order would put the 2 in the second column.
    const Matrix4 expected = {0, 2, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    for (size_t i = 0; i < 16; ++i)
        EXPECT_NEAR(m[i], expected[i], 1e-12) << i;
    // Once the flag is set the stored matrix is used as it stands, and the rotation, scale and
    // translation above no longer count.
    node.hasMatrix = true;
    node.matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 7, 7, 7, 1};
    EXPECT_EQ(nodeLocalMatrix(node), node.matrix);

    const Matrix4 scale = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    const Matrix4 move = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1};
    EXPECT_EQ(multiplyMatrices(move, scale)[12], 1.0); // scale first, then move
    // Here the move comes first, so its offset of 1 is doubled by the scale.
    EXPECT_EQ(multiplyMatrices(scale, move)[12], 2.0);
}

TEST(ScenePrep, RigidTransformOfAPrimitive) {
    RenderPrimitive p = triangle();
    p.normals.push_back({5, 5, 5}); // beyond the last position: left as it is
    // The point (1, 0, 0) goes to (2 + 1, 0 + 1, 0 + 1) = (3, 1, 1). With z collapsed the matrix
    // has no inverse, so normals cannot depend on one.
    const Matrix4 m = {2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1}; // z collapses
    const RenderPrimitive t = transformPrimitive(p, m);
    EXPECT_EQ(t.positions[1], (double3{3, 1, 1}));
    expectNear(t.normals[1],
               {2 / std::sqrt(5.0), 1 / std::sqrt(5.0), 0}); // the block itself, not its inverse transpose
    // This normal points along the collapsed axis and becomes zero. It stays zero, since dividing
    // by its length would give NaN.
    EXPECT_EQ(t.normals[0], (double3{0, 0, 0}));
    EXPECT_EQ(t.normals[3], (double3{5, 5, 5}));
    // The direction is transformed to (2, 0, 0) and normalised back to (1, 0, 0), while the fourth
    // component is carried over untouched.
    EXPECT_EQ(t.tangents[0], (double4{1, 0, 0, -1}));
    EXPECT_EQ(t.indices, p.indices);
    EXPECT_EQ(p.positions[1], (double3{1, 0, 0})); // the source is a separate copy
}

TEST(ScenePrep, NodesPlaceMeshesOncePerNode) {
    // The last two nodes name a mesh that does not exist and no mesh at all, so they add nothing,
    // and two nodes sharing mesh 0 give two posed copies.
    RenderModel model =
        modelOf({translated(10, 0, 0), translated(0, 5, 0), translated(0, 0, 0, 3), translated(0, 0, 0, -1)});
    model.meshes = {{0, 7}}; // 7 names no primitive
    model.rootNodes = {1, 0};
    prepareModel(model);
    ASSERT_EQ(model.posedPrimitives.size(), 2u); // in node order, not root order
    EXPECT_EQ(model.posedPrimitives[0].positions[1], (double3{11, 0, 0}));
    EXPECT_EQ(model.posedPrimitives[1].positions[2], (double3{0, 6, 0}));
    // The box covers both copies: one spans x from 10 to 11 and y from 0 to 1, the other x from 0
    // to 1 and y from 5 to 6.
    EXPECT_EQ(model.boundsMin, (double3{0, 0, 0}));
    EXPECT_EQ(model.boundsMax, (double3{11, 6, 0}));
    EXPECT_FALSE(model.poseDirty);
    // World placement goes into the posed copies only, so preparing again does not add the offset
    // twice.
    EXPECT_EQ(model.nodes[0].translation, (double3{10, 0, 0}));
}

TEST(ScenePrep, WithoutAValidMeshTheSourceIsDrawnAsStored) {
    RenderModel model = modelOf({translated(10, 0, 0, 4)});
    // Two leftover primitives show that the posed list is replaced and not appended to. The result
    // is the single source triangle, without the node's offset of 10.
    model.posedPrimitives = {triangle(), triangle()};
    prepareModel(model);
    ASSERT_EQ(model.posedPrimitives.size(), 1u);
    EXPECT_EQ(model.posedPrimitives[0].positions, triangle().positions);
    EXPECT_EQ(model.boundsMax, (double3{1, 1, 0}));

    RenderModel generated; // no nodes: posed primitives kept, bounds recomputed
    generated.posedPrimitives = {triangle()};
    generated.posedPrimitives[0].positions[0] = {-3, 0, 0};
    prepareModel(generated);
    EXPECT_EQ(generated.boundsMin, (double3{-3, 0, 0}));
    EXPECT_EQ(generated.posedPrimitives.size(), 1u);

    RenderModel empty;
    // A primitive without positions leaves nothing to measure, so the bounds become zero and do
    // not stay inverted.
    empty.posedPrimitives = {RenderPrimitive{}};
    empty.poseDirty = true;
    prepareModel(empty);
    EXPECT_EQ(empty.boundsMin, (double3{0, 0, 0}));
    EXPECT_EQ(empty.boundsMax, (double3{0, 0, 0}));
    EXPECT_FALSE(empty.poseDirty);
}

TEST(ScenePrep, HierarchiesUnreachableNodesAndCycles) {
    std::vector<GLBNode> nodes = {translated(1, 0, 0, -1), translated(0, 1, 0, -1), translated(0, 0, 1, -1)};
    nodes[0].children = {1};
    nodes[1].children = {0, 9}; // a cycle, and a child past the nodes
    // Root 5 is past the three nodes and is skipped without an error.
    const std::vector<uint64_t> roots = {0, 5};
    const std::vector<Matrix4> world = computeWorldMatrices(nodes, roots);
    EXPECT_EQ(world[1][12], 1.0);
    EXPECT_EQ(world[1][13], 1.0);
    EXPECT_EQ(world[0][12], 1.0); // the first visit decides
    EXPECT_EQ(world[0][13], 0.0);
    EXPECT_EQ(world[2][14], 1.0); // no root reaches it: posed on its own

    // A shared child keeps the matrix of its first parent in the walk.
    std::vector<GLBNode> shared = {translated(1, 0, 0, -1), translated(2, 0, 0, -1), translated(0, 0, 0, -1)};
    shared[0].children = {2};
    shared[1].children = {2};
    // Root 1 is walked first, so the child takes its offset of 2. With the roots in the order 0, 1
    // it would be 1.
    EXPECT_EQ(computeWorldMatrices(shared, std::vector<uint64_t>{1, 0})[2][12], 2.0);

    // A chain of 100,000 nodes, and the same chain closed into a cycle.
    std::vector<GLBNode> chain(100000, translated(1, 0, 0, -1));
    for (size_t i = 0; i + 1 < chain.size(); ++i)
        chain[i].children = {i + 1};
    // Each node adds 1, so the last stands at 100000. A walk that called itself for each child
    // would nest as many calls deep.
    EXPECT_EQ(computeWorldMatrices(chain, std::vector<uint64_t>{0}).back()[12], 100000.0);
    chain.back().children = {0};
    // In the closed chain every node is a child and no root is given, so the walk starts at node 0
    // as the first unvisited one and stops when it returns there.
    EXPECT_EQ(computeWorldMatrices(chain, std::vector<uint64_t>{}).back()[12], 100000.0);
}

// An animation with one sampler on node 0.
GLBAnimation animationOf(GLBAnimationPath path, std::string interpolation, std::vector<double> times) {
    GLBAnimation animation;
    GLBAnimationSampler sampler;
    sampler.times = std::move(times);
    sampler.interpolation = std::move(interpolation);
    sampler.path = path;
    animation.samplers.push_back(std::move(sampler));
    animation.channels.push_back({0, 0, path});
    // The times were moved into the sampler, so the last key is read from there. At least one key
    // is needed, since back on an empty vector is undefined.
    animation.duration = animation.samplers[0].times.back();
    return animation;
}

TEST(ScenePrep, SamplingTranslations) {
    struct Case {
        const char* interpolation;
        std::vector<double> times;
        std::vector<double3> values;
        double time;
        double expected;
    };
    // Times outside the keys hold the first or last value, and a time exactly on a key takes that
    // key's value. Between keys the fraction u blends neighbours: 1.5 lies halfway from 1 to 2, so
    // 10 and 30 give 20. An unknown interpolation name is blended linearly.
    const Case cases[] = {
        {"STEP", {0, 1}, {{1, 0, 0}, {2, 0, 0}}, 0.5, 1},
        {"STEP", {0, 1}, {{1, 0, 0}, {2, 0, 0}}, 1, 2},
        {"STEP", {0, 1}, {{1, 0, 0}, {2, 0, 0}}, 7, 2},
        {"LINEAR", {0, 1}, {{1, 0, 0}, {2, 0, 0}}, 0.25, 1.25},
        {"LINEAR", {0, 1}, {{1, 0, 0}, {2, 0, 0}}, -3, 1},
        {"LINEAR", {0, 1}, {{1, 0, 0}, {2, 0, 0}}, 9, 2},
        {"LINEAR", {0, 1, 2}, {{0, 0, 0}, {10, 0, 0}, {30, 0, 0}}, 1.5, 20},
        {"LINEAR", {0, 1}, {{4, 0, 0}}, 0.5, 4},       // fewer values than keys: clamped lookups
        {"LINEAR", {2}, {{3, 0, 0}, {9, 0, 0}}, 0, 3}, // one key holds its value
        {"LINEAR", {2}, {{3, 0, 0}, {9, 0, 0}}, 50, 3},
        {"LINEAR", {1, 1}, {{3, 0, 0}, {9, 0, 0}}, 1, 3},          // equal times: u = 0
        {"CUBICSPLINE", {0, 1}, {{0, 0, 0}, {1, 0, 0}}, 0.5, 0.5}, // without tangents: linear
        {"Linear", {0, 1}, {{0, 0, 0}, {1, 0, 0}}, 0.5, 0.5},
    };
    for (const Case& c : cases) {
        // Sampling writes into the nodes, so a row starts from a fresh one.
        std::vector<GLBNode> nodes(1);
        GLBAnimation animation = animationOf(GLBAnimationPath::Translation, c.interpolation, c.times);
        animation.samplers[0].vec3Values = c.values;
        sampleAnimation(nodes, animation, c.time);
        EXPECT_DOUBLE_EQ(nodes[0].translation[0], c.expected) << c.interpolation << " at " << c.time;
    }
}

TEST(ScenePrep, CubicSplines) {
    std::vector<GLBNode> nodes(1);
    GLBAnimation animation = animationOf(GLBAnimationPath::Scale, "CUBICSPLINE", {0, 2});
    GLBAnimationSampler& s = animation.samplers[0];
    s.vec3Values = {{0, 0, 0}, {1, 0, 0}};
    // Only the first key's out-tangent is set. The expected value is 1, where a linear blend would
    // give 0.5 and a tangent not scaled by the time between keys would give 0.75.
    s.vec3OutTangents = {{2, 0, 0}, {0, 0, 0}};
    s.vec3InTangents = {{0, 0, 0}, {0, 0, 0}};
    sampleAnimation(nodes, animation, 1);
    // u = 0.5, dt = 2: h00 = h01 = 0.5, h10 = 2 * 0.125.
    EXPECT_DOUBLE_EQ(nodes[0].scale[0], 0.5 + 0.25 * 2);

    GLBAnimation turn = animationOf(GLBAnimationPath::Rotation, "CUBICSPLINE", {0, 1});
    const double h = std::sqrt(0.5);
    // The second key is the 90 degree turn with its signs flipped. The dot product with the
    // identity is -h, so without the negation the blend would take the long way round.
    turn.samplers[0].vec4Values = {cIdentityQuaternion, {0, 0, -h, -h}};
    turn.samplers[0].vec4OutTangents = {{0, 0, 0, 0}, {0, 0, 0, 0}};
    turn.samplers[0].vec4InTangents = {{0, 0, 0, 0}, {0, 0, 0, 0}};
    sampleAnimation(nodes, turn, 0.5);
    // b is negated onto a's side, then the blend is normalised.
    expectNear(nodes[0].rotation, {0, 0, 0.5 * h / std::hypot(0.5 * h, 0.5 + 0.5 * h),
                                   (0.5 + 0.5 * h) / std::hypot(0.5 * h, 0.5 + 0.5 * h)});
}

TEST(ScenePrep, AnimationOverridesAStoredMatrixAndKeepsOtherParts) {
    GLBNode node;
    node.mesh = 0;
    node.hasMatrix = true;
    node.matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 100, 0, 0, 1};
    node.translation = {100, 0, 0};
    // The stored parts differ from the matrix on purpose: the matrix has no scale, so the result
    // shows which of the two was used.
    node.scale = {2, 2, 2};
    RenderModel model = modelOf({node});
    GLBAnimation animation = animationOf(GLBAnimationPath::Rotation, "STEP", {0});
    const double h = std::sqrt(0.5);
    animation.samplers[0].vec4Values = {{0, 0, 2 * h, 2 * h}};
    model.animations = {animation};
    model.currentAnimation = 0;
    prepareModel(model);
    // The animated rotation switches the node to its parts: (1, 0, 0) is scaled to (2, 0, 0),
    // turned to (0, 2, 0) and moved by 100. The matrix would have ignored the rotation.
    expectNear(model.posedPrimitives[0].positions[1], {100, 2, 0});
    EXPECT_TRUE(model.nodes[0].hasMatrix); // the stored node keeps its rest pose

    model.currentAnimation = 1; // no such animation: the rest pose
    // The first preparation cleared the dirty flag and nothing sets it again, yet the new
    // animation index takes effect. The rest pose uses the matrix, so x is 1 + 100 = 101.
    prepareModel(model);
    EXPECT_EQ(model.posedPrimitives[0].positions[1], (double3{101, 0, 0}));

    model.currentAnimation = 0;
    model.animationTime = 3;
    model.animationSpeed = -1; // sampled at -3 wrapped into a duration of 0: time 0
    prepareModel(model);
    expectNear(model.posedPrimitives[0].positions[1], {100, 2, 0});
}

TEST(ScenePrep, Skinning) {
    RenderPrimitive source;
    // The four vertices share one point, so differences in the result come only from their joints
    // and weights.
    source.positions = {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}};
    source.joints = {{0, 0, 0, 0}, {0, 1, 0, 0}, {5, 0, 0, 0}, {1, 0, 0, 0}};
    source.weights = {{0, 0, 0, 0}, {1, 1, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}};
    source.normals = {{1, 0, 0}};
    GLBSkin skin;
    skin.joints = {0, 1};
    skin.inverseBindMatrices = {cIdentityMatrix, cIdentityMatrix};
    // Joint 0 moves x by 10; joint 1 doubles and then moves y by 20. The point (1, 0, 0) goes to
    // (11, 0, 0) or (2, 20, 0), and equal weights give the mean (6.5, 10, 0).
    const std::vector<Matrix4> world = {
        {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1},
        {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 20, 0, 1},
    };
    // The node's own matrix is applied after the joints, which adds 100 to z for skinned and
    // unskinned vertices alike.
    const Matrix4 node = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 100, 1};
    const RenderPrimitive skinned = skinPrimitive(source, skin, world, node);
    EXPECT_EQ(skinned.positions[0], (double3{1, 0, 100}));    // weights all 0: the node alone
    EXPECT_EQ(skinned.positions[1], (double3{6.5, 10, 100})); // (1, 1) acts as (0.5, 0.5)
    EXPECT_EQ(skinned.positions[2], (double3{1, 0, 100}));    // joint past the skin: the node alone
    // A single weight of 2 is normalised to 1; otherwise the point would land at twice the
    // distance.
    EXPECT_EQ(skinned.positions[3], (double3{2, 20, 100}));
    EXPECT_EQ(skinned.normals[0], (double3{1, 0, 0}));

    RenderPrimitive shorter = source;
    shorter.joints.pop_back();
    // With fewer joint entries than positions the whole primitive is placed by the node alone,
    // including vertex 1, whose own entry is intact.
    EXPECT_EQ(skinPrimitive(shorter, skin, world, node).positions[1], (double3{1, 0, 100}));

    // Through preparation: node 1 is skinned by the skin over nodes 0 and 1.
    std::vector<GLBNode> nodes = {translated(10, 0, 0, -1), translated(0, 0, 5)};
    nodes[1].skin = 0;
    RenderModel model = modelOf(nodes);
    model.sourcePrimitives = {source};
    model.skins = {skin};
    prepareModel(model);
    // This vertex follows joint 1, which is the skinned node itself, so its offset counts twice: 5
    // + 5 = 10.
    EXPECT_EQ(model.posedPrimitives[0].positions[3], (double3{1, 0, 10})); // N · (world of node 1 · I)
    nodes[1].skin = 3;                                                     // no such skin: rigid
    model.nodes = nodes;
    prepareModel(model);
    // Placed rigidly, the node's offset counts once and z is 5.
    EXPECT_EQ(model.posedPrimitives[0].positions[3], (double3{1, 0, 5}));
}

} // namespace
} // namespace vx::rk
