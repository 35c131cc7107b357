/*
 * Checks the registry of loaded models: how IDs are given out, what a failed load or an unload
 * leaves behind, how bounds are settled, and how the animation controls lead to a new pose. Tests
 * that look at fields such as poseDirty, sceneDirty or drawRequests use CRender_ directly; the
 * others go through the public CRender handle. The controls only change settings and mark the
 * model, and render() then computes the posed vertices and bounds. The skinned model is assembled
 * in memory as a GLB, so its expected positions can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>

#include "RenderFixtures.h"
#include "render/model/Generators.h"
#include "render/model/Glb.h"
#include "support/GlbBuilder.h"
#include "support/TempDir.h"
#include "vx/CRender.h"

namespace vx::test {
namespace {

rk::RenderModel triangleModel() {
    return modelOf({primitiveOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2})});
}

TEST(RenderRegistry, IdsAreNeverReused) {
    CRender_ r(2, 2, nullptr);
    EXPECT_EQ(r.registerModel(triangleModel()), 1u);
    EXPECT_EQ(r.registerModel(triangleModel()), 2u);
    r.unload(1);
    // The ID freed by unloading 1 is not handed out again. A caller still holding 1 therefore gets
    // the error below and not somebody else's model.
    EXPECT_EQ(r.registerModel(triangleModel()), 3u);
    EXPECT_EQ(messageOf([&] {
                  r.draw(1, {0, 0, 0}, {1, 1, 1}, {0, 0, 0, 1});
              }),
              "Render model ID is not loaded");
    EXPECT_EQ(r.models.at(3).id, 3u);
    EXPECT_FALSE(r.models.contains(1));
}

// A model whose image the device refuses is not kept: every failed try leaves the registry empty.
TEST(RenderRegistry, AFailedLoadRegistersNothing) {
    GltfBuilder b;
    // The JSON below refers to accessor 0 and buffer view 1 by fixed numbers, so the positions
    // must be added before the image.
    b.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3", 3);
    // Done before the image bytes are appended, so that they start at an aligned offset.
    b.data.align();
    // A valid PNG with a single row of 20000 pixels. It gets past parsing, and the load fails at
    // the width when the texture is created.
    const std::vector<uint8_t> png =
        writeTestPNG(20000, 1, 8, PNG_COLOR_TYPE_RGBA, {std::vector<uint8_t>(20000 * 4, 9)});
    b.view(b.data.addBytes(png), png.size());
    const std::vector<uint8_t> bytes =
        b.glb(R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],"images":[{"bufferView":1}])");
    CRender_ r(2, 2, nullptr);
    // Repeated to show that failures do not pile up: the registry is empty after each one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_EQ(messageOf([&] {
                      r.registerModel(rk::buildGLBModel(0, "", rk::parseGLBContainer(bytes),
                                                        std::vector<uint8_t>(bytes)));
                  }),
                  "Failed to create Metal image texture");
        EXPECT_TRUE(r.models.empty());
    }
    // The three failed attempts used up IDs 1 to 3, although no model was stored under them.
    EXPECT_EQ(r.registerModel(triangleModel()), 4u);
    EXPECT_EQ(r.models.size(), 1u);
}

TEST(RenderRegistry, UnloadRemovesExactlyItsRequests) {
    CRender_ r(2, 2, nullptr);
    const uint64_t a = r.registerModel(triangleModel());
    const uint64_t b = r.registerModel(triangleModel());
    // Odd x goes to a and even x to b, so the requests of the two models alternate. Removing those
    // of a must leave 2 and 4, in that order.
    for (double x : {1.0, 2.0, 3.0, 4.0, 5.0})
        r.draw(int(x) % 2 ? a : b, {x, 0, 0}, {1, 1, 1}, {0, 0, 0, 0});
    // Cleared by hand, so that the checks below see only what unload does.
    r.sceneDirty = false;
    r.unload(42); // not registered: nothing changes
    EXPECT_EQ(r.drawRequests.size(), 5u);
    EXPECT_FALSE(r.sceneDirty);
    r.unload(a);
    EXPECT_TRUE(r.sceneDirty);
    // An assertion that stops the test, since the following lines index the queue.
    ASSERT_EQ(r.drawRequests.size(), 2u);
    EXPECT_EQ(r.drawRequests[0].position[0], 2);
    EXPECT_EQ(r.drawRequests[1].position[0], 4);
    EXPECT_EQ(r.drawRequests[1].modelId, b);
    // Even an all-zero quaternion, which is no rotation, is stored as given.
    EXPECT_EQ(r.drawRequests[1].rotation, (double4{0, 0, 0, 0})); // queued unchanged
}

TEST(RenderRegistry, Bounds) {
    CRender_ r(2, 2, nullptr);
    struct Case {
        const char* name;
        rk::RenderModel model;
        double3 min, max;
    };
    rk::RenderModel noPositions = modelOf({primitiveOf({}, {})});
    rk::RenderModel valid = triangleModel();
    // Much wider than the triangle itself, so bounds recomputed from its corners would be noticed.
    valid.boundsMin = {-9, -9, -9};
    valid.boundsMax = {9, 9, 9};
    // NaN coordinates are skipped one component at a time. Only the second vertex counts in x,
    // giving 1 to 1, while both count in y, giving -1 to 2.
    rk::RenderModel nan = modelOf({primitiveOf({{std::nan(""), 2, 0}, {1, -1, 0}}, {})});
    // A single NaN component makes the stored bounds invalid as a whole: the maximum of (1, 1, 1)
    // is replaced too, by (1, 2, 0).
    nan.boundsMin = {0, std::nan(""), 0};
    nan.boundsMax = {1, 1, 1};
    Case cases[] = {
        {"generated sphere", rk::buildSphereModel({1, 1, 1, 1}, 2, 4, 8), {-2, -2, -2}, {2, 2, 2}},
        {"no positions", std::move(noPositions), {0, 0, 0}, {0, 0, 0}},
        {"no primitives", rk::RenderModel{}, {0, 0, 0}, {0, 0, 0}},
        {"valid bounds stay", std::move(valid), {-9, -9, -9}, {9, 9, 9}},
        {"NaN bounds and coordinates", std::move(nan), {1, -1, 0}, {1, 2, 0}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The model is moved out of the table, so each case can be used just once.
        const uint64_t id = r.registerModel(std::move(c.model));
        const rk::RenderModel& m = r.models.at(id);
        for (size_t a = 0; a < 3; ++a) {
            EXPECT_NEAR(m.boundsMin[a], c.min[a], 1e-12);
            EXPECT_NEAR(m.boundsMax[a], c.max[a], 1e-12);
        }
    }
}

// A model with two animations for the control tests.
rk::RenderModel animatedModel() {
    // The animations have durations but no channels, which is enough for controls that check an
    // index or store a setting. The second one stays unnamed.
    rk::RenderModel model = triangleModel();
    model.animations.resize(2);
    model.animations[0].name = "walk";
    model.animations[0].duration = 1.5;
    model.animations[1].duration = 4;
    return model;
}

TEST(RenderRegistry, AnimationIndexChecks) {
    // Two renderers with separate registries: the handle has nothing loaded at first, so ID 7 is
    // missing there, while the record holds the animated model.
    CRender render(2, 2);
    CRender_ r(2, 2, nullptr);
    const uint64_t id = r.registerModel(animatedModel());
    const char* range = "Render animation ID is out of range";
    // With two animations, 2 is the first index out of range.
    EXPECT_EQ(messageOf([&] { r.animation(id, 2); }), range);
    EXPECT_EQ(messageOf([&] { r.setAnimation(id, 2); }), range);
    EXPECT_EQ(messageOf([&] { r.playAnimation(id, 2, 3, false); }), range);
    // The refused call carried speed 3 and loop false. That neither arrived shows the index is
    // checked before anything is stored.
    EXPECT_EQ(r.models.at(id).animationSpeed, 1.0); // untouched by the refused play
    EXPECT_TRUE(r.models.at(id).animationLoop);
    EXPECT_FALSE(r.models.at(id).poseDirty);
    EXPECT_EQ(r.animation(id, 0).name, "walk");
    EXPECT_EQ(r.animation(id, 1).duration, 4);
    // Every control refuses an ID that is not loaded.
    const char* missing = "Render model ID is not loaded";
    EXPECT_EQ(messageOf([&] { render.animationCount(7); }), missing);
    EXPECT_EQ(messageOf([&] { render.animationName(7, 0); }), missing);
    EXPECT_EQ(messageOf([&] { render.animationDuration(7, 0); }), missing);
    EXPECT_EQ(messageOf([&] { render.setAnimation(7, 0); }), missing);
    EXPECT_EQ(messageOf([&] { render.clearAnimation(7); }), missing);
    EXPECT_EQ(messageOf([&] { render.setAnimationTime(7, 1); }), missing);
    EXPECT_EQ(messageOf([&] { render.setAnimationLoop(7, true); }), missing);
    EXPECT_EQ(messageOf([&] { render.setAnimationSpeed(7, 1); }), missing);
    EXPECT_EQ(messageOf([&] { render.playAnimation(7, 0, 1, true); }), missing);
    EXPECT_EQ(messageOf([&] { render.setAnimationPaused(7, true); }), missing);
    EXPECT_EQ(messageOf([&] { render.animationPaused(7); }), missing);
    EXPECT_EQ(messageOf([&] { render.animationLoop(7); }), missing);
    EXPECT_EQ(messageOf([&] { render.animationSpeed(7); }), missing);
    // Through the handle, on a generated model without animations.
    const uint64_t sphere = render.sphere({1, 1, 1, 1}, 1, 3, 4);
    EXPECT_EQ(render.animationCount(sphere), 0u);
    EXPECT_EQ(messageOf([&] { render.animationName(sphere, 0); }), range);
    EXPECT_EQ(messageOf([&] { render.animationDuration(sphere, 0); }), range);
    EXPECT_EQ(messageOf([&] { render.setAnimation(sphere, 0); }), range);
    // Setting a time names no animation, so there is no index to refuse, and a negative value is
    // taken as well.
    render.setAnimationTime(sphere, -3); // accepted without animations
}

TEST(RenderRegistry, MarkingByTheControls) {
    CRender_ r(2, 2, nullptr);
    const uint64_t id = r.registerModel(animatedModel());
    // This reference is kept for the whole test, so no model may be registered or unloaded in the
    // meantime.
    rk::RenderModel& m = r.models.at(id);
    struct Step {
        const char* name;
        std::function<void()> call;
        // Whether the call is expected to set both poseDirty and sceneDirty.
        bool marks;
    };
    // The order matters, since each step acts on the state left by the one before. Choosing
    // animation 1 again marks nothing because it is already current, and the first clear marks
    // nothing because none is. Setting the same time again does mark, so time is not compared with
    // its old value.
    const Step steps[] = {
        {"clear without an animation", [&] { r.clearAnimation(id); }, false},
        {"set 1", [&] { r.setAnimation(id, 1); }, true},
        {"set 1 again", [&] { r.setAnimation(id, 1); }, false},
        {"clear", [&] { r.clearAnimation(id); }, true},
        {"time", [&] { r.setAnimationTime(id, -2.5); }, true},
        {"same time", [&] { r.setAnimationTime(id, -2.5); }, true},
        {"speed", [&] { r.setAnimationSpeed(id, 2); }, true},
        {"loop", [&] { r.setAnimationLoop(id, false); }, true},
        {"paused", [&] { r.setAnimationPaused(id, true); }, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Both flags are cleared before each step; otherwise a mark left by an earlier one would
        // hide a call that marks nothing.
        m.poseDirty = false;
        r.sceneDirty = false;
        step.call();
        EXPECT_EQ(m.poseDirty, step.marks);
        EXPECT_EQ(r.sceneDirty, step.marks);
    }
    // The values from the steps above are still there, including the negative time, which is
    // stored without wrapping or clamping.
    EXPECT_EQ(m.animationTime, -2.5);
    EXPECT_EQ(m.animationSpeed, 2);
    EXPECT_FALSE(m.animationLoop);
    EXPECT_TRUE(m.animationPaused);
    // playAnimation keeps the time and unpauses.
    r.playAnimation(id, 0, 0.5, true);
    EXPECT_EQ(m.currentAnimation, 0);
    EXPECT_EQ(m.animationTime, -2.5);
    EXPECT_EQ(m.animationSpeed, 0.5);
    EXPECT_TRUE(m.animationLoop);
    EXPECT_FALSE(m.animationPaused);
}

// Two joints: node 0 at the origin with child node 1, whose translation is animated from (1, 0, 0)
// at 0 s to (3, 0, 0) at 2 s; node 2 holds the mesh, skinned by both joints with identity bind
// matrices. Vertex 0 follows joint 0, vertex 1 joint 1, vertex 2 half of each.
std::vector<uint8_t> twoBoneGlb() {
    GltfBuilder b;
    const size_t positions = b.floats({0, 0, 0, 0, 1, 0, 1, 1, 0}, "VEC3", 3);
    // Four joint slots per vertex, used together with the weights on the next line: vertex 1 names
    // joint 1 in its first slot with weight 1, and vertex 2 names joints 0 and 1 with 0.5 each.
    // Code 5121 is the unsigned byte type of glTF and has to agree with the template argument.
    const size_t joints = b.values<uint8_t>({0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0}, 5121, "VEC4", 3);
    const size_t weights = b.floats({1, 0, 0, 0, 1, 0, 0, 0, 0.5, 0.5, 0, 0}, "VEC4", 4);
    const size_t times = b.floats({0, 2}, "SCALAR", 1);
    const size_t values = b.floats({1, 0, 0, 3, 0, 0}, "VEC3", 3);
    // The accessor numbers come from the builder, so they follow the order of the calls above. The
    // byte length is read here, after the last values were added, so that it covers them.
    const std::string members =
        R"("buffers":[{"byteLength":)" + std::to_string(b.paddedData().size()) +
        R"(}],"meshes":[{"primitives":[{"attributes":{"POSITION":)" + std::to_string(positions) +
        R"(,"JOINTS_0":)" + std::to_string(joints) + R"(,"WEIGHTS_0":)" + std::to_string(weights) +
        R"(}}]}],"nodes":[{"children":[1]},{"translation":[1,0,0]},{"mesh":0,"skin":0}],)"
        R"("skins":[{"joints":[0,1]}],"animations":[{"name":"stretch","samplers":[{"input":)" +
        std::to_string(times) + R"(,"output":)" + std::to_string(values) +
        R"(}],"channels":[{"sampler":0,"target":{"node":1,"path":"translation"}}]}])";
    return b.glb(members);
}

TEST(RenderRegistry, SkinnedTwoBoneModelPosedAtThreeTimes) {
    const std::vector<uint8_t> bytes = twoBoneGlb();
    CRender_ r(4, 4, nullptr);
    const uint64_t id =
        r.registerModel(rk::buildGLBModel(0, "", rk::parseGLBContainer(bytes), std::vector<uint8_t>(bytes)));
    ASSERT_EQ(r.models.at(id).animations.size(), 1u);
    EXPECT_EQ(r.animation(id, 0).name, "stretch");
    EXPECT_EQ(r.animation(id, 0).duration, 2);
    r.setAnimation(id, 0);
    struct Case {
        double time;
        bool loop;
        // Expected x of vertices 1 and 2. At 0.5 s the offset is 1 + 2 x 0.5 / 2 = 1.5. Vertex 1
        // rests at x = 0 and moves to 1.5; vertex 2 rests at x = 1 and moves by half the offset,
        // to 1.75.
        double x1, x2; // joint 1's x offset moves vertex 1 fully and vertex 2 by half
    };
    const Case cases[] = {
        {0, true, 1, 1.5},
        {0.5, true, 1.5, 1.75},
        {3, true, 2, 2},    // wraps to 1 s
        {3, false, 3, 2.5}, // clamps to 2 s
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.time) + (c.loop ? " loop" : " once"));
        r.setAnimationLoop(id, c.loop);
        r.setAnimationTime(id, c.time);
        // Nothing is queued, so this also shows that render() poses a marked model that no request
        // draws.
        r.render();
        const rk::RenderModel& m = r.models.at(id);
        EXPECT_FALSE(m.poseDirty);
        ASSERT_EQ(m.posedPrimitives.size(), 1u);
        const std::vector<double3>& p = m.posedPrimitives[0].positions;
        ASSERT_EQ(p.size(), 3u);
        const double3 expected[] = {{0, 0, 0}, {c.x1, 1, 0}, {c.x2, 1, 0}};
        for (size_t v = 0; v < 3; ++v)
            for (size_t a = 0; a < 3; ++a)
                EXPECT_NEAR(p[v][a], expected[v][a], 1e-6) << v << " " << a;
        // The bounds follow the pose. Either moving vertex can be the outermost: at 0 s it is
        // vertex 2 with 1.5, at the clamped end vertex 1 with 3.
        EXPECT_NEAR(m.boundsMax[0], std::max(c.x1, c.x2), 1e-6);
    }
}

TEST(RenderRegistry, LoadGlbThroughTheHandle) {
    TempDir dir;
    const std::vector<uint8_t> bytes = twoBoneGlb();
    writeFile(dir.file("bones.glb"), std::string(bytes.begin(), bytes.end()));
    CRender render(32, 32);
    render.setCamera({0, 0, 2});
    const uint64_t id = render.loadGLB(dir.file("bones.glb"));
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(render.animationCount(id), 1u);
    EXPECT_EQ(render.animationName(id, 0), "stretch");
    EXPECT_EQ(render.animationDuration(id, 0), 2);
    render.playAnimation(id, 0, 1, true);
    // At the start of the animation the triangle runs clockwise as seen from +Z, where the camera
    // is, so with culling on it would not be drawn.
    render.setBackfaceCulling(false);
    render.draw(id, {0, 0, 0});
    render.render();
    EXPECT_NE(std::vector<uint8_t>(render.buffer(), render.buffer() + 32 * 32 * 4),
              filledImage(32 * 32, {0, 0, 0, 255}));
    // A missing file registers nothing.
    EXPECT_THROW(render.loadGLB(dir.file("none.glb")), std::exception);
    // The missing file used up no ID, unlike the image failures in AFailedLoadRegistersNothing:
    // this load ended before an ID was given out.
    EXPECT_EQ(render.sphere({1, 1, 1, 1}, 1, 3, 4), 2u);
}

} // namespace
} // namespace vx::test
