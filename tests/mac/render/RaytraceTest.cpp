/*
 * Draws small scenes through the raytracing path and compares pixels, packed GPU records and build
 * counters with values worked out by hand. Most tests register models, queue draw requests and
 * call traced(), which renders once and returns the image as it stood before the later passes, so
 * expected bytes follow directly from the shading sums. A successful render empties the queue, so
 * a test with several frames queues its requests again for each. Device options and armed failures
 * live outside the renderer, and timing matters: options are set before a renderer is made,
 * failures after its models are registered.
 */
#include "mac/DeviceTest.h"
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "RenderFixtures.h"
#include "gpu/Faults.h"

namespace vx::test {
namespace {

namespace gpu = rk::gpu;
using Pixel = std::array<uint8_t, 4>;

class RenderRaytracing : public ::vx::rk::gpu::test::DeviceTest {};

// A 40 x 40 raytraced frame seen from (0, 0, 5): the plane z = 0 maps x to pixel 20 + 4x.
struct RayScene : Scene {
    // The default camera has a 90 degree field of view, so from 5 units away it sees 5 units to
    // each side of the centre at z = 0. That spreads 40 pixels over 10 units, 4 per unit. Pixel
    // centres add a half: column 22 looks at x = (22.5 - 20) / 4 = 0.625.
    RayScene() : Scene(40, 40) { renderer.setRaytracing(true); }
    // The row stride is fixed at 40 pixels of 4 bytes and nothing is range checked, so the image
    // must come from a 40 x 40 frame.
    Pixel at(const std::vector<uint8_t>& image, uint64_t x, uint64_t y) const {
        const uint8_t* p = image.data() + (y * 40 + x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
    // The return value of frame() is dropped on purpose: it holds the pixels after the passes,
    // where the hand-computed bytes need no longer hold.
    std::vector<uint8_t> traced() {
        std::vector<uint8_t> before;
        frame(&before);
        return before;
    }
};

// Fully rough and non-metallic, the opposite of the surface in MirrorBounces, so the expected
// colours need no reflection term.
rk::RenderMaterial matte(const double4& colour) {
    rk::RenderMaterial m = colourMaterial(colour);
    m.metallicFactor = 0;
    m.roughnessFactor = 1;
    return m;
}

// The default tolerance accepts a byte that is one step off, with a little room for the fraction
// in the expected value. The streamed index names the failing channel.
void expectNear(const Pixel& actual, const std::array<double, 4>& expected, double tolerance = 1.01) {
    for (size_t c = 0; c < 4; ++c)
        EXPECT_NEAR(actual[c], expected[c], tolerance) << c;
}

// The sky gradient for a primary ray through pixel (x, y) of a 40 x 40 frame looking at -Z.
std::array<double, 4> skyBytes(double x, double y) {
    // At 90 degrees the image plane at distance 1 reaches from -1 to 1, so 20 pixels make one
    // unit. Rows count downwards, hence the swapped sign in y. Pixel (0, 0) gives (-0.975, 0.975,
    // -1) before normalising.
    double3 d = {(x + 0.5 - 20) / 20, (20 - (y + 0.5)) / 20, -1};
    d = rk::normalised(d);
    const double3 sky = {0.3, 0.52, 0.9}, horizon = {0.85, 0.92, 1.0}, ground = {0.1, 0.1, 0.12};
    std::array<double, 4> out;
    // The blend weight is the square root of the height of the direction. At d[1] = 0.25 the
    // weight is 0.5, so red is 0.85 - 0.55 x 0.5 = 0.575, or about 146.6. Both branches meet at
    // the horizon colour when d[1] is 0.
    for (size_t c = 0; c < 3; ++c)
        out[c] = 255 * (d[1] >= 0 ? horizon[c] + (sky[c] - horizon[c]) * std::sqrt(d[1])
                                  : horizon[c] + (ground[c] - horizon[c]) * std::sqrt(-d[1]));
    out[3] = 255;
    return out;
}

TEST_F(RenderRaytracing, SkyAroundOneTriangle) {
    RayScene scene;
    scene.queue(scene.add(modelOf({primitiveOf({{-0.5, -0.5, 0}, {0.5, -0.5, 0}, {0, 0.5, 0}}, {0, 1, 2}, 0)},
                                  {matte({1, 1, 1, 1})})));
    const std::vector<uint8_t> image = scene.traced();
    // The triangle covers roughly columns 18 to 22 and rows 18 to 22, so these four pixels miss
    // it. Rows 0 and 2 look above the horizon, rows 30 and 39 below it, which exercises both
    // branches of the gradient.
    for (auto [x, y] : {std::pair{0, 0}, {39, 39}, {5, 30}, {33, 2}})
        expectNear(scene.at(image, x, y), skyBytes(x, y));
    EXPECT_NE(scene.at(image, 20, 20), scene.at(image, 0, 0));
    // Without requests: the background, and the instance structure is released.
    EXPECT_NE(scene.renderer.instanceAccelerationStructure, nullptr);
    // The first frame consumed the request, so this second one runs with an empty queue. The image
    // is then opaque black and not the sky.
    EXPECT_EQ(scene.traced(), filledImage(1600, {0, 0, 0, 255}));
    EXPECT_EQ(scene.renderer.instanceAccelerationStructure, nullptr);
    EXPECT_EQ(scene.renderer.builtInstanceCount, 0u);
}

TEST_F(RenderRaytracing, LitSurfaceWithAShadow) {
    RayScene scene;
    // The direction already has length 1 and points towards the light. Its z component is the
    // cosine for a surface facing +Z, which gives the 0.8 used below.
    scene.renderer.setLightDirection({0.6, 0, 0.8});
    const rk::RenderMaterial white = matte({1, 1, 1, 1});
    scene.queue(scene.add(modelOf(
        {primitiveOf({{-4, -3, 0}, {4, -3, 0}, {4, 3, 0}, {-4, 3, 0}}, {0, 1, 2, 0, 2, 3}, 0)}, {white})));
    // Seen from the wall, the light moves 0.75 in x for each unit of z, so this square at z = 1
    // shades x from 0.25 to 1.25. Column 22 looks at x = 0.625, whose shadow ray crosses z = 1 at
    // 1.375, inside the square. Column 16 starts at -0.875 and crosses at -0.125, outside it.
    rk::RenderModel occluder = modelOf(
        {primitiveOf({{1, -1, 1}, {2, -1, 1}, {2, 1, 1}, {1, 1, 1}}, {0, 1, 2, 0, 2, 3}, 0)}, {white});
    occluder.boundsMin = {1, -1, 1}; // kept: the model is placed where its corners are
    occluder.boundsMax = {2, 1, 1};
    scene.queue(scene.add(std::move(occluder)));
    const std::vector<uint8_t> image = scene.traced();
    expectNear(scene.at(image, 16, 20), {217, 217, 217, 255}); // 0.25 + 0.8 x 0.75 = 0.85
    expectNear(scene.at(image, 22, 20), {64, 64, 64, 255});    // in the shadow: ambient 0.25
    // This primary ray would reach the wall at x = 1.875, but it passes z = 1 at x = 1.5 and so
    // stops at the occluder.
    expectNear(scene.at(image, 27, 20), {217, 217, 217, 255}); // the occluder itself
}

TEST_F(RenderRaytracing, BlendedSurfacesFrontToBack) {
    RayScene scene;
    // Full ambient and no diffuse light leave each surface at its base colour, so the result
    // depends on blending alone.
    scene.renderer.setLight(1, 0);
    rk::RenderMaterial red = matte({1, 0, 0, 0.5}), green = matte({0, 1, 0, 0.5});
    red.blend = green.blend = true;
    const uint64_t near = scene.add(modelOf({squareFacingCamera(3, 0)}, {red}));
    const uint64_t far = scene.add(modelOf({squareFacingCamera(3, 0)}, {green}));
    const uint64_t wall = scene.add(modelOf({squareFacingCamera(3, 0)}, {matte({0, 0, 1, 1})}));
    // The queue order is far, wall, near, which is not the order of depth. Near keeps half for
    // itself, far takes half of the remaining half, and the wall gets the last quarter. If the
    // surfaces were combined in queue order, red and green would not come out as 0.5 and 0.25.
    scene.queue(far, {0, 0, 1});
    scene.queue(wall);
    scene.queue(near, {0, 0, 2});
    // red x 0.5, green x 0.25, blue x 0.25, alpha 1
    expectNear(scene.at(scene.traced(), 20, 20), {127.5, 63.75, 63.75, 255});
}

TEST_F(RenderRaytracing, MirrorBounces) {
    for (uint64_t bounces : {0, 1}) {
        RayScene scene;
        // With both light terms at zero, whatever is not black must have come from the reflected
        // ray.
        scene.renderer.setLight(0, 0);
        scene.renderer.raytracingBounces = bounces;
        rk::RenderMaterial mirror = colourMaterial({1, 1, 1, 1});
        mirror.metallicFactor = 1;
        mirror.roughnessFactor = 0;
        scene.queue(scene.add(modelOf({squareFacingCamera(4, 0)}, {mirror})));
        const std::vector<uint8_t> image = scene.traced();
        // Both pixels hit the mirror. Reflection at the plane z = 0 flips only the z component,
        // and skyBytes depends on the height alone, so the sky of the unreflected ray is also the
        // sky of the reflected one.
        for (auto [x, y] : {std::pair{20, 20}, {14, 25}}) {
            std::array<double, 4> expected = {0, 0, 0, 255};
            if (bounces) {
                // The reflected ray turns back to +Z: the sky of the mirrored direction.
                expected = skyBytes(x, y);
            }
            // The reflected path is allowed two byte steps of error instead of one.
            expectNear(scene.at(image, x, y), expected, 2.01);
        }
    }
}

TEST_F(RenderRaytracing, MaskedTexelsAtTheCutoff) {
    RayScene scene;
    scene.renderer.setLight(1, 0);
    rk::RenderMaterial masked = matte({1, 1, 1, 1});
    masked.mask = true;
    // The cutoff is exactly the alpha of the second texel, so the test pins the case of equality:
    // 128 is kept, while 127 is cut.
    masked.alphaCutoff = 128.0 / 255;
    masked.baseColorTexture.texture = 0;
    rk::RenderModel cutout = modelOf({squareFacingCamera(4, 0)}, {masked});
    // The corners run from bottom left counter-clockwise, so u grows from 0 at the left edge to 1
    // at the right. At z = 1 the square just fills the view. Column 14 lands at u = 0.3625, in the
    // left texel, and column 26 at 0.6625, in the right one.
    cutout.posedPrimitives[0].texCoords = {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
    rk::RenderImage image;
    image.width = 2;
    image.height = 1;
    image.pixels = {255, 0, 0, 127, 255, 0, 0, 128};
    image.decoded = true;
    cutout.images = {image};
    cutout.textures = {{0, 0, 0}};
    scene.queue(scene.add(std::move(cutout)), {0, 0, 1});
    scene.queue(scene.add(modelOf({squareFacingCamera(4, 0)}, {matte({0, 0, 1, 1})})));
    const std::vector<uint8_t> frame = scene.traced();
    EXPECT_EQ(scene.at(frame, 14, 20), (Pixel{0, 0, 255, 255})); // alpha 127: cut, the wall shows
    EXPECT_EQ(scene.at(frame, 26, 20), (Pixel{255, 0, 0, 255})); // alpha 128: kept
}

// Every texel is the same, and the red value tells the images of two models apart. The decoded
// flag matters: without it the record builder treats the image as absent.
rk::RenderImage solidImage(uint64_t width, uint8_t red) {
    rk::RenderImage image;
    image.width = width;
    image.height = 1;
    for (uint64_t i = 0; i < width; ++i)
        image.pixels.insert(image.pixels.end(), {red, 2, 3, 4});
    image.decoded = true;
    return image;
}

// The five texture slots share texture 0, and thereby one image, so the tests can check that the
// image is stored once and not five times.
rk::RenderModel texturedEverywhere(uint64_t width, uint8_t red) {
    rk::RenderMaterial m = matte({1, 1, 1, 1});
    m.baseColorTexture.texture = m.normalTexture.texture = m.emissiveTexture.texture =
        m.occlusionTexture.texture = m.metallicRoughnessTexture.texture = 0;
    rk::RenderModel model = modelOf({squareFacingCamera(1, 0)}, {m});
    model.images = {solidImage(width, red)};
    model.textures = {{0, 1, 0}};
    return model;
}

TEST_F(RenderRaytracing, RecordsOfTwoTexturedModels) {
    CRender_ r(4, 4, nullptr);
    const uint64_t a = r.registerModel(texturedEverywhere(1, 10));
    const uint64_t b = r.registerModel(texturedEverywhere(3, 20));
    // Called directly, since no frame is drawn here and nothing is queued: the buffers take in
    // registered models, requested or not.
    r.buildRaytracingBuffers();
    ASSERT_NE(r.triangleBuffer, nullptr);
    const auto* triangles = reinterpret_cast<const rk::RtTriangle*>(r.triangleBuffer->data());
    const auto* images = reinterpret_cast<const rk::RtImageInfo*>(r.imageInfoBuffer->data());
    const auto* texels = reinterpret_cast<const uint32_t*>(r.texelBuffer->data());
    // Two models of two triangles give 4 records, one image each gives 2, and widths 1 and 3 give
    // 4 texels.
    EXPECT_EQ(r.triangleBuffer->length(), 4 * sizeof(rk::RtTriangle));
    EXPECT_EQ(r.imageInfoBuffer->length(), 2 * sizeof(rk::RtImageInfo));
    EXPECT_EQ(r.texelBuffer->length(), 4 * sizeof(uint32_t));
    for (auto [id, width, red] : {std::tuple{a, 1u, 10u}, {b, 3u, 20u}}) {
        SCOPED_TRACE(id);
        const CRender_::ModelRaytracing& data = r.modelRaytracing.at(id);
        EXPECT_EQ(data.images.size(), 1u); // five slots, one image
        for (uint32_t t = 0; t < 2; ++t) {
            // Each model's records are contiguous and start at its own offset in the shared
            // buffer.
            const rk::RtTriangle& tri = triangles[data.triangleOffset + t];
            for (const rk::UInt4& info : {tri.textureInfo, tri.normalTextureInfo, tri.emissiveTextureInfo,
                                          tri.occlusionTextureInfo, tri.metallicRoughnessTextureInfo}) {
                // The image index counts over the whole shared buffer, not per model. It has to be
                // checked first, because the next two lines use it as a subscript.
                ASSERT_LT(info.x, 2u);
                EXPECT_EQ(images[info.x].width, width);
                // Red sits in the lowest byte: for red = 10 the word is 0x0403020A.
                EXPECT_EQ(texels[images[info.x].offset], red | 2u << 8 | 3u << 16 | 4u << 24);
                EXPECT_EQ(info.y, 1u); // the texture's clamp
                EXPECT_EQ(info.z, 0u);
            }
            EXPECT_EQ(tri.textureInfo.w, 0u);
        }
    }
    // An undecoded image: no image, the renderer's wrap in y and z.
    rk::RenderModel undecoded = texturedEverywhere(2, 30);
    undecoded.images[0].decoded = false;
    // Only one of the two wrap settings is changed, so swapped y and z fields would show up as 1
    // and 0 instead of 0 and 1.
    r.wrapT = CRender::WrapMode::Clamp;
    CRender_::ModelRaytracing data;
    r.buildModelRaytracingData(undecoded, data);
    ASSERT_EQ(data.triangles.size(), 2u);
    EXPECT_EQ(data.triangles[0].textureInfo.x, rk::cRtNoImage);
    EXPECT_EQ(data.triangles[0].textureInfo.y, 0u);
    EXPECT_EQ(data.triangles[0].textureInfo.z, 1u);
    EXPECT_TRUE(data.images.empty());
    // Two triangles with three corners of three coordinates each; the corners are written out per
    // triangle, not shared through the indices.
    EXPECT_EQ(data.cornerPositions.size(), 18u);
}

TEST_F(RenderRaytracing, RefitRebuildAndSharedStructures) {
    RayScene scene;
    const uint64_t a = scene.add(modelOf({squareFacingCamera(1, 0)}, {matte({1, 1, 1, 1})}));
    const uint64_t b = scene.add(modelOf({squareFacingCamera(1, 0)}, {matte({1, 0, 0, 1})}));
    CRender_& r = scene.renderer;
    scene.queue(a, {-1, 0, 0});
    scene.queue(a, {1, 0, 0}, {0, 2, 2});
    scene.traced();
    EXPECT_EQ(r.instanceBuilds, 1u);
    EXPECT_EQ(r.modelStructureBuilds, 1u); // one structure for both instances
    // Model b is registered but has no request yet, so no structure is built for it.
    EXPECT_EQ(r.builtStructureModelIds, std::vector<uint64_t>{a});
    EXPECT_EQ(r.builtInstanceModelIds, (std::vector<uint64_t>{a, a}));
    const auto* infos = reinterpret_cast<const rk::RtInstanceInfo*>(r.instanceInfoBuffer->data());
    // The normal columns carry the inverse scale: 2 becomes 0.5. A scale of 0 has no inverse, and
    // a zero column stands in for it.
    EXPECT_EQ(infos[1].normalX.x, 0.0f); // zero scale: zero column
    EXPECT_EQ(infos[1].normalX.y, 0.0f);
    EXPECT_EQ(infos[1].normalY.y, 0.5f);
    // Moving an instance refits.
    scene.queue(a, {-1, 0.5, 0});
    // Same models in the same order as the frame before; only a position differs, which is what
    // lets the structure be refitted.
    scene.queue(a, {1, 0, 0}, {0, 2, 2});
    scene.traced();
    EXPECT_EQ(r.instanceRefits, 1u);
    EXPECT_EQ(r.instanceBuilds, 1u);
    // Another model's request rebuilds.
    scene.queue(a, {-1, 0.5, 0});
    scene.queue(a, {1, 0, 0}, {0, 2, 2});
    scene.queue(b, {0, 1, 0});
    scene.traced();
    EXPECT_EQ(r.instanceBuilds, 2u);
    // One more than before: b gets its structure now, while the one built for a is used again.
    EXPECT_EQ(r.modelStructureBuilds, 2u);
    // Adding a model rebuilds too, even with the same requests.
    scene.add(modelOf({squareFacingCamera(1, 0)}));
    scene.queue(a, {-1, 0.5, 0});
    scene.queue(a, {1, 0, 0}, {0, 2, 2});
    scene.queue(b, {0, 1, 0});
    scene.traced();
    EXPECT_EQ(r.instanceBuilds, 3u);
    EXPECT_EQ(r.instanceRefits, 1u);
}

TEST_F(RenderRaytracing, FailuresAreThrownAndKeepTheFrame) {
    struct Case {
        gpu::Step step;
        // Counts from 1, starting when the failure is armed.
        uint32_t nth;
        const char* message;
    };
    using S = gpu::Step;
    // The numbers pin the order of GPU work within one frame. The frame's command buffer is the
    // first, the one that builds the model structure the second, and the buffers run from the
    // triangle records to the instance structure. A new allocation in between shifts the later
    // numbers of its kind.
    const Case cases[] = {
        {S::CommandBuffer, 1, "Metal raytracing command buffer unavailable"},
        {S::Buffer, 1, "Failed to allocate Metal raytracing triangle buffer"},
        {S::Buffer, 2, "Failed to allocate Metal raytracing image info buffer"},
        {S::Buffer, 3, "Failed to allocate Metal raytracing texel buffer"},
        {S::Buffer, 4, "Failed to allocate Metal model raytracing vertex buffer"},
        {S::AccelerationStructure, 1, "Failed to allocate Metal model acceleration structure"},
        {S::Buffer, 5, "Failed to allocate Metal model acceleration structure"},
        {S::CommandBuffer, 2, "Metal model acceleration structure command buffer unavailable"},
        {S::AccelerationEncoder, 1, "Metal model acceleration structure encoder unavailable"},
        {S::AccelerationBuild, 1, "Metal model acceleration structure build failed"},
        {S::Execution, 1, "Metal model acceleration structure build failed"},
        {S::Buffer, 6, "Failed to allocate Metal raytracing instance buffers"},
        {S::Buffer, 7, "Failed to allocate Metal raytracing instance buffers"},
        {S::Descriptor, 1, "Failed to create Metal instance acceleration structure descriptor"},
        {S::AccelerationStructure, 2, "Failed to allocate Metal acceleration structure"},
        {S::Buffer, 8, "Failed to allocate Metal acceleration structure"},
        {S::AccelerationEncoder, 2, "Metal acceleration structure encoder unavailable"},
        {S::ComputeEncoder, 1, "Metal raytracing compute encoder unavailable"},
        {S::BlitEncoder, 1, "Metal blit encoder unavailable"},
        {S::AccelerationBuild, 2, "Metal raytracing command buffer failed"},
        {S::Execution, 2, "Metal raytracing command buffer failed"},
        {S::Contents, 1, "Metal raytracing staging buffer unavailable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(gpu::cStepNames[uint32_t(c.step)]) + " " + std::to_string(c.nth));
        // A new renderer for each case, so every structure and buffer has to be made again and the
        // counts start from the same state.
        RayScene scene;
        const uint64_t id = scene.add(texturedEverywhere(2, 50));
        scene.queue(id);
        // A marker value, so that a failed frame which wrote even one byte is noticed.
        std::fill(scene.renderer.pixels, scene.renderer.pixels + scene.renderer.byteCount, 0x5A);
        // Armed after registration, so steps taken while loading the model do not count towards
        // nth.
        gpu::armFailure(c.step, c.nth);
        EXPECT_EQ(messageOf([&] { scene.renderer.render(); }), c.message);
        // Still armed would mean the frame never reached the nth step, and the message came from
        // somewhere else.
        EXPECT_FALSE(gpu::failureArmed(c.step));
        gpu::disarmAllFailures();
        // The request survives the failure, which is why the second render below draws without
        // queueing again.
        EXPECT_EQ(scene.renderer.drawRequests.size(), 1u);
        EXPECT_EQ(scene.pixels(), std::vector<uint8_t>(1600 * 4, 0x5A));
        // The next frame tries again and draws.
        scene.renderer.render();
        EXPECT_NE(scene.pixels(), std::vector<uint8_t>(1600 * 4, 0x5A));
        EXPECT_TRUE(scene.renderer.drawRequests.empty());
    }
    // The path chosen on a renderer whose raytracing is not available.
    gpu::setDefaultDeviceOptions({.raytracing = false});
    Scene plain(4, 4);
    // Set directly, because setRaytracing(true) would already throw on this device and render()
    // would not be tested.
    plain.renderer.renderPath = rk::cRaytracingPath;
    plain.queue(plain.add(modelOf({squareFacingCamera(1)})));
    EXPECT_EQ(messageOf([&] { plain.renderer.render(); }), "Metal raytracing is unavailable on this Mac");
    EXPECT_EQ(plain.renderer.drawRequests.size(), 1u);
}

TEST_F(RenderRaytracing, ThreadCountsGiveTheSameBytes) {
    std::vector<uint8_t> images[2];
    const uint32_t threads[2] = {1, 8};
    for (int i = 0; i < 2; ++i) {
        // A renderer takes its device options when it is made, so this has to come before the
        // scene.
        gpu::setDefaultDeviceOptions({.threads = threads[i]});
        RayScene scene;
        rk::RenderMaterial glass = matte({0.2, 0.9, 0.3, 0.4});
        glass.blend = true;
        // The glass is queued in front of a wall that leaves a border of sky, so blended, opaque
        // and missed rays all take part in the comparison.
        scene.queue(scene.add(modelOf({squareFacingCamera(2, 0)}, {glass})), {0.5, 0, 1});
        scene.queue(scene.add(modelOf({squareFacingCamera(3, 0)}, {matte({1, 1, 1, 1})})));
        images[i] = scene.traced();
    }
    EXPECT_EQ(images[0], images[1]);
}

} // namespace
} // namespace vx::test
