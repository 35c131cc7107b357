/*
 * Exercises the Metal raster path of the renderer: building it, drawing frames, reusing vertex
 * records between frames, and falling back to the CPU renderer when a device step fails. Most
 * tests build a small scene, queue draw requests, render a frame and compare its bytes with a CPU
 * frame, a second device frame or a colour worked out by hand. Failures are injected through
 * armFailure, which makes the nth request of one kind fail; device options and armed failures are
 * set outside the renderer. Options must therefore be set before the renderer is built, while a
 * failure meant for a frame must be armed after it.
 */
#include "mac/DeviceTest.h"
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "RenderFixtures.h"
#include "gpu/Faults.h"
#include "gpu/Sample.h"
#include "render/model/Generators.h"

namespace vx::test {
namespace {

namespace gpu = rk::gpu;
using Pixel = std::array<uint8_t, 4>;

class RenderDevice : public ::vx::rk::gpu::test::DeviceTest {};

// Fails each step of building the renderer in turn and checks the text of the exception, then
// checks how the counts shift without raytracing, how a missing kernel is tolerated, and that bad
// sizes are refused first. The text "<no error>" is what messageOf yields when construction
// succeeds.
TEST_F(RenderDevice, ContextStepsAndTheirMessages) {
    struct Case {
        gpu::Step step;
        uint32_t nth;
        const char* message;
    };
    using S = gpu::Step;
    // The number counts requests of one kind over the whole construction, so it pins the order of
    // the steps as well as their messages. Descriptor 1 is the colour texture, 2 the depth texture
    // and 3 the compile options; 8 to 11 belong to the samplers and 12 to the default texture.
    // Adding or moving a step in the renderer shifts the numbers after it.
    const Case cases[] = {
        {S::Device, 1, "Metal device is unavailable"},
        {S::CommandQueue, 1, "Failed to create Metal command queue"},
        {S::Descriptor, 1, "Failed to create Metal texture descriptor"},
        {S::Texture, 1, "Failed to create Metal offscreen texture"},
        {S::Buffer, 1, "Failed to create Metal output staging buffer"},
        {S::Descriptor, 2, "Failed to create Metal depth texture descriptor"},
        {S::Texture, 2, "Failed to create Metal depth texture"},
        {S::Descriptor, 3, "Failed to create Metal compile options"},
        {S::Library, 1, "Failed to compile Metal shader library: unknown Metal error"},
        {S::Function, 1, "Failed to create Metal shader functions"},
        {S::Function, 2, "Failed to create Metal shader functions"},
        {S::Descriptor, 4, "Failed to create Metal render pipeline descriptor"},
        {S::RenderPipeline, 1, "Failed to create Metal render pipeline state: unknown Metal error"},
        {S::Descriptor, 5, "Failed to create Metal render pipeline descriptor"},
        {S::RenderPipeline, 2, "Failed to create Metal render pipeline state: unknown Metal error"},
        {S::Function, 3, "<no error>"}, // no raytracing kernel: no raytracing pipeline
        {S::Descriptor, 6, "Failed to create Metal raytracing compute descriptor"},
        {S::ComputePipeline, 1, "Failed to create Metal raytracing compute pipeline: unknown Metal error"},
        {S::Descriptor, 7, "Failed to create Metal depth stencil descriptor"},
        {S::DepthState, 1, "Failed to create Metal depth stencil state"},
        {S::DepthState, 2, "Failed to create Metal depth stencil state"},
        {S::Descriptor, 8, "Failed to create Metal sampler descriptor"},
        {S::Descriptor, 11, "Failed to create Metal sampler descriptor"},
        {S::Descriptor, 12, "Failed to create Metal default texture descriptor"},
        {S::Texture, 3, "Failed to create Metal default texture"},
        {S::Sampler, 1, "<no error>"}, // a sampler that cannot be made is not checked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(gpu::cStepNames[uint32_t(c.step)]) + " " + std::to_string(c.nth));
        // Four by four pixels of four bytes, 64 in all, filled with a value that is neither zero
        // nor a likely colour, so a buffer that was zeroed can be told from one that was never
        // touched.
        std::vector<uint8_t> buffer(4 * 4 * 4, 0x77);
        gpu::armFailure(c.step, c.nth);
        EXPECT_EQ(messageOf([&] { CRender render(4, 4, buffer.data()); }), c.message);
        // A failure that is no longer armed has been used up, which proves the nth request of this
        // kind really took place, also in the cases that expect no error.
        EXPECT_FALSE(gpu::failureArmed(c.step));
        gpu::disarmAllFailures();
        // The buffer is zeroed once the device exists.
        EXPECT_EQ(buffer, std::vector<uint8_t>(64, c.step == S::Device ? 0x77 : 0));
    }
    // Twelve descriptors in all, eleven without raytracing.
    gpu::armFailure(S::Descriptor, 13);
    // Asking for a thirteenth descriptor to fail changes nothing because construction stops at
    // twelve, and the failure that stays armed shows it.
    EXPECT_EQ(messageOf([] { CRender render(2, 2); }), "<no error>");
    EXPECT_TRUE(gpu::failureArmed(S::Descriptor));
    // Without raytracing the compute descriptor, number 6 above, is not requested, so the later
    // ones move down by one: the default texture becomes number 11 and a failure armed for number
    // 12 is never reached.
    gpu::setDefaultDeviceOptions({.raytracing = false});
    gpu::armFailure(S::Descriptor, 11);
    EXPECT_EQ(messageOf([] { CRender render(2, 2); }), "Failed to create Metal default texture descriptor");
    gpu::armFailure(S::Descriptor, 12);
    EXPECT_EQ(messageOf([] { CRender render(2, 2); }), "<no error>");
    gpu::setDefaultDeviceOptions({});
    gpu::disarmAllFailures();
    // Without the kernel the renderer builds with raytracing unavailable.
    gpu::armFailure(S::Function, 3);
    {
        CRender_ r(2, 2, nullptr);
        // Supported speaks of the device and available of the pipeline: a missing kernel clears
        // only the second, and construction still succeeds.
        EXPECT_TRUE(r.raytracingSupported);
        EXPECT_FALSE(r.raytracingAvailable);
        // Switching raytracing on must throw here instead of leaving the caller with raster output
        // and no notice.
        EXPECT_EQ(messageOf([&] { r.setRaytracing(true); }), "Metal raytracing is unavailable on this Mac");
    }
    gpu::disarmAllFailures();
    // Size checks come before any device call.
    gpu::armFailure(S::Device);
    // Each side is 2^31, so there are 2^62 pixels, and at four bytes each the size is 2^64, one
    // more than 64 bits can hold. Unchecked, the product would wrap to zero.
    EXPECT_THROW(CRender(uint64_t(1) << 31, uint64_t(1) << 31), std::overflow_error);
    EXPECT_THROW(CRender(0, 1), std::invalid_argument);
    // The device failure is still armed after both throws, so neither constructor got as far as
    // asking for a device.
    EXPECT_TRUE(gpu::failureArmed(S::Device));
}

// Checks which features the renderer reports with and without raytracing on the device. The shader
// language version follows that choice, 0x30001 with it and 0x20004 without.
TEST_F(RenderDevice, AvailabilityAndLanguageVersion) {
    {
        CRender_ r(1, 1, nullptr);
        EXPECT_TRUE(r.rasterAvailable);
        EXPECT_TRUE(r.raytracingSupported);
        EXPECT_TRUE(r.raytracingAvailable);
        EXPECT_NE(r.raytracePipeline, nullptr);
        EXPECT_EQ(r.shaderLanguageVersion, 0x30001u);
        // Rows of the staging buffer are padded to a multiple of 256 bytes. One pixel needs 4
        // bytes and still takes 256.
        EXPECT_EQ(r.stagingBuffer->length(), 256u);
        EXPECT_EQ(r.colorTexture->format(), gpu::PixelFormat::RGBA8Unorm);
        EXPECT_EQ(r.depthTexture->format(), gpu::PixelFormat::Depth32Float);
        const Pixel white = {0xFF, 0xFF, 0xFF, 0xFF};
        EXPECT_EQ((Pixel{r.defaultTexture->data()[0], r.defaultTexture->data()[1],
                         r.defaultTexture->data()[2], r.defaultTexture->data()[3]}),
                  white);
        // After the release the flags must go false together with the device pointer, or a later
        // call could take the raster path with no device behind it.
        r.releaseMetal();
        EXPECT_FALSE(r.rasterAvailable || r.raytracingSupported || r.raytracingAvailable);
        EXPECT_EQ(r.device, nullptr);
    }
    gpu::setDefaultDeviceOptions({.raytracing = false});
    CRender_ r(130, 2, nullptr);
    EXPECT_TRUE(r.rasterAvailable);
    EXPECT_FALSE(r.raytracingSupported);
    EXPECT_FALSE(r.raytracingAvailable);
    EXPECT_EQ(r.raytracePipeline, nullptr);
    EXPECT_EQ(r.shaderLanguageVersion, 0x20004u);
    // A row of 130 pixels is 520 bytes, which rounds up to 768, and there are two rows. Code that
    // copies the frame out has to step by this padded length, not by the width times four.
    EXPECT_EQ(r.stagingBuffer->length(), 768u * 2);
    EXPECT_EQ(messageOf([&] { r.setRaytracing(true); }), "Metal raytracing is unavailable on this Mac");
}

// The sampler index is 1 for filter code 1, plus 2 when either wrap code is 1. Filter 1 with both
// wraps 1 gives 3; filter 1 with wrap 2 gives 1, because codes other than 1, such as wrap 2 or
// filter 7, count as 0.
TEST_F(RenderDevice, SamplerChoice) {
    CRender_ r(1, 1, nullptr);
    struct Case {
        uint32_t filter, s, t, index;
    };
    const Case cases[] = {
        {0, 0, 0, 0}, {1, 0, 0, 1}, {0, 1, 0, 2}, {0, 0, 1, 2}, {1, 1, 1, 3}, {1, 2, 0, 1}, {7, 0, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(r.samplerFor(c.filter, c.s, c.t), r.samplers[c.index]) << c.filter << c.s << c.t;
}

// A lit scene of one sphere and one blended box.
struct DeviceScene : Scene {
    // The models get the IDs 1 and 2 in the order they are added. The lookup below, queueAll and
    // several tests rely on these numbers, so another model has to be added last.
    DeviceScene() : Scene(24, 16) {
        add(rk::buildSphereModel({0.9, 0.4, 0.2, 1}, 1, 8, 12));
        add(rk::buildBoxModel(std::vector<double4>(6, {0.2, 0.5, 1, 0.5}), {1, 1, 1}));
        rk::RenderModel& box = renderer.models.at(2);
        box.materials[0].blend = true;
    }
    // A frame uses up its draw requests, so this has to be called again before each frame that
    // should show the models.
    void queueAll() {
        queue(1, {-0.5, 0, 0});
        queue(2, {0.8, 0.2, 1}, {1, 1, 1}, {0.2, 0.3, 0, 1});
    }
};

TEST_F(RenderDevice, RasterFramesAndTheEmptyList) {
    DeviceScene scene;
    testing::internal::CaptureStderr();
    // An empty list gives opaque black and is not a failure. The capture spans both frames, so the
    // check on it below also proves that neither of them printed a fallback message.
    EXPECT_EQ(scene.frame(), filledImage(24 * 16, {0, 0, 0, 255}));
    scene.queueAll();
    std::vector<uint8_t> beforePasses;
    scene.frame(&beforePasses);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(beforePasses, filledImage(24 * 16, {0, 0, 0, 255}));
    // The device image is close to the CPU renderer's, though not equal: shading differs.
    scene.queueAll();
    const std::vector<uint8_t> cpu = scene.cpuFrame();
    // Counts channel bytes, not pixels, that are more than 64 levels apart. The image has 24 x 16
    // x 4 = 1536 bytes and the limit divides to 153, so at most 152 bytes may differ that much.
    size_t differing = 0;
    for (size_t i = 0; i < cpu.size(); ++i)
        differing += std::abs(int(cpu[i]) - int(beforePasses[i])) > 64;
    EXPECT_LT(differing, cpu.size() / 10);
}

// Fails one step of a frame at a time. The frame must then name the reason once on stderr, give
// exactly the bytes of the CPU renderer, and still use up its requests so that they are not drawn
// again in the next frame.
TEST_F(RenderDevice, FallbackReasons) {
    struct Case {
        gpu::Step step;
        const char* reason;
    };
    using S = gpu::Step;
    const Case cases[] = {
        {S::CommandBuffer, "command buffer unavailable"},
        {S::Descriptor, "render pass descriptor unavailable"},
        {S::RenderEncoder, "render encoder unavailable"},
        {S::BlitEncoder, "blit encoder unavailable"},
        {S::Execution, "command buffer failed"},
        {S::Contents, "staging buffer contents unavailable"},
    };
    DeviceScene reference;
    reference.queueAll();
    std::vector<uint8_t> cpu = reference.cpuFrame();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        DeviceScene scene;
        scene.queueAll();
        // Armed only once the scene exists, because building the renderer asks for descriptors too
        // and would use up the failure before the frame begins.
        gpu::armFailure(c.step);
        testing::internal::CaptureStderr();
        std::vector<uint8_t> beforePasses;
        scene.frame(&beforePasses);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("Render Metal fallback: ") + c.reason + "\n");
        EXPECT_FALSE(gpu::failureArmed(c.step));
        gpu::disarmAllFailures();
        EXPECT_EQ(beforePasses, cpu);
        EXPECT_TRUE(scene.renderer.drawRequests.empty());
    }
    // Every request culled: the blank device frame falls back too.
    DeviceScene scene;
    // The camera stands at z = 5 and looks towards smaller z, so a model at z = 50 is behind it.
    // Unlike the empty list, a blank image with a request listed counts as a failed render and is
    // drawn again on the CPU.
    scene.queue(1, {0, 0, 50});
    testing::internal::CaptureStderr();
    std::vector<uint8_t> beforePasses;
    scene.frame(&beforePasses);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Render Metal fallback: blank output after Metal render\n");
    EXPECT_EQ(beforePasses, filledImage(24 * 16, {0, 0, 0, 255}));
}

// Requests of one model are drawn together, and the model whose farthest request lies deepest goes
// first. Model a has one at z = -5, behind b at 0, so its near request at z = 2 is also drawn
// before b. This is not a strict back-to-front order, and the colours below depend on it.
TEST_F(RenderDevice, BlendedOrderFarthestModelFirst) {
    // A (model 1, far), B (model 2, middle), C (model 1, near): drawn A, C, B.
    Scene scene(8, 8);
    // With this light, no metallic part and no highlight, the material colour reaches the target
    // unshaded, so the expected bytes follow from the blending alone.
    scene.renderer.setLight(1, 0);
    rk::RenderMaterial red = colourMaterial({1, 0, 0, 0.5}), green = colourMaterial({0, 1, 0, 0.5});
    red.blend = green.blend = true;
    red.metallicFactor = green.metallicFactor = 0;
    scene.renderer.setLightDirection({0, 1, 0}); // no highlight towards the camera
    const uint64_t a = scene.add(modelOf({squareFacingCamera(3, 0)}, {red}));
    const uint64_t b = scene.add(modelOf({squareFacingCamera(3, 0)}, {green}));
    scene.queue(a, {0, 0, -5});
    scene.queue(b, {0, 0, 0});
    scene.queue(a, {0, 0, 2});
    std::vector<uint8_t> image;
    scene.frame(&image);
    // Pixel (4, 4) starts at byte (4 x 8 + 4) x 4 = 144, just right of and below the middle of the
    // image, where all three squares overlap.
    const uint8_t* centre = image.data() + (4 * 8 + 4) * 4;
    // Over black: A, C, B gives red 0.375 and green 0.5; A, B, C would give 0.625 and 0.25.
    EXPECT_NEAR(centre[0], 0.375 * 255, 2);
    EXPECT_NEAR(centre[1], 0.5 * 255, 2);
}

TEST_F(RenderDevice, TexturesAndTheirFlags) {
    // Renders one square that covers the view and returns its centre pixel. The model always
    // carries one texture, pointing at image 0 with both wrap codes 0, so only the material
    // decides whether it is used.
    auto centreOf = [](rk::RenderMaterial material, std::vector<rk::RenderImage> images) {
        Scene scene(8, 8);
        rk::RenderModel model = modelOf({squareFacingCamera(3, 0)}, {material});
        model.posedPrimitives[0].normals.assign(4, {0, 0, 1});
        model.posedPrimitives[0].texCoords = {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
        model.images = std::move(images);
        model.textures = {{0, 0, 0}};
        scene.queue(scene.add(std::move(model)));
        std::vector<uint8_t> image;
        scene.frame(&image);
        return Pixel{image[(4 * 8 + 4) * 4], image[(4 * 8 + 4) * 4 + 1], image[(4 * 8 + 4) * 4 + 2],
                     image[(4 * 8 + 4) * 4 + 3]};
    };
    rk::RenderImage greenImage;
    greenImage.width = greenImage.height = 1;
    greenImage.pixels = {0, 255, 0, 255};
    greenImage.decoded = true;
    rk::RenderImage undecoded = greenImage;
    undecoded.decoded = false;
    const rk::RenderMaterial plain = colourMaterial({1, 1, 1, 1});
    rk::RenderMaterial textured = plain;
    textured.baseColorTexture.texture = 0;
    // The same image is attached but no slot refers to it, which makes this the reference for a
    // white surface under the scene's light.
    const Pixel untextured = centreOf(plain, {greenImage});
    const Pixel green = centreOf(textured, {greenImage});
    // The texel multiplies the white base colour, so its zero red has to stay exactly zero,
    // whereas green is dimmed by shading and only needs to be clearly present.
    EXPECT_EQ(green[0], 0);
    EXPECT_GT(green[1], 100);
    // An undecoded image samples the white default texture.
    EXPECT_EQ(centreOf(textured, {undecoded}), untextured);
    // A normal map slot over an undecoded image keeps its flag: the white texel tilts the normal.
    rk::RenderMaterial normalMapped = plain;
    normalMapped.normalTexture.texture = 0;
    EXPECT_NE(centreOf(normalMapped, {undecoded}), untextured);
}

// The camera at z = 5 sees 90 degrees. The centre of pixel 4 is at 4.5 / 8 x 2 - 1 = 0.125, which
// is x = 0.625 on the square at z = 0, and u = (0.625 + 3) / 6 x 2 = 1.21. Repeating leaves 0.21,
// in the left, red texel; clamping stays at the right edge, in the green one.
TEST_F(RenderDevice, TextureWrapCodesOverTheRenderers) {
    // A red | green texture over u from 0 to 2; pixel (4, 4) samples u = 1.21: repeat reads red,
    // clamp reads green.
    struct Case {
        uint32_t wrapS, wrapT;
        CRender::WrapMode renderer;
        Pixel expected;
    };
    const Case cases[] = {
        {0, 0, CRender::WrapMode::Repeat, {255, 0, 0, 255}},
        {1, 0, CRender::WrapMode::Repeat, {0, 255, 0, 255}},
        {0, 1, CRender::WrapMode::Repeat, {0, 255, 0, 255}}, // either clamp code clamps both
        {0, 0, CRender::WrapMode::Clamp, {255, 0, 0, 255}},  // a texture's codes win, 0 included
    };
    for (const Case& c : cases) {
        Scene scene(8, 8);
        scene.renderer.setLight(1, 0);
        // The renderer has wrap modes of its own. The last case sets them to clamp while the
        // texture asks for repeat, so it would come out green if they took precedence.
        scene.renderer.wrapS = scene.renderer.wrapT = c.renderer;
        rk::RenderMaterial m = colourMaterial({1, 1, 1, 1});
        m.baseColorTexture.texture = 0;
        m.metallicFactor = 0;
        rk::RenderModel model = modelOf({squareFacingCamera(3, 0)}, {m});
        model.posedPrimitives[0].normals.assign(4, {0, 0, 1});
        model.posedPrimitives[0].texCoords = {{{0, 0}, {2, 0}, {2, 1}, {0, 1}}};
        rk::RenderImage image;
        image.width = 2;
        image.height = 1;
        image.pixels = {255, 0, 0, 255, 0, 255, 0, 255};
        image.decoded = true;
        model.images = {image};
        model.textures = {{0, c.wrapS, c.wrapT}};
        scene.renderer.setLightDirection({0, 1, 0});
        scene.queue(scene.add(std::move(model)));
        std::vector<uint8_t> frame;
        scene.frame(&frame);
        const uint8_t* p = frame.data() + (4 * 8 + 4) * 4;
        EXPECT_EQ((Pixel{p[0], p[1], p[2], p[3]}), c.expected) << c.wrapS << c.wrapT << int(c.renderer);
    }
}

TEST_F(RenderDevice, TextureUploadAndRelease) {
    CRender_ r(4, 4, nullptr);
    rk::RenderModel model = modelOf({squareFacingCamera(1)});
    rk::RenderImage image;
    image.width = 2;
    image.height = 1;
    image.pixels = {1, 2, 3, 4, 5, 6, 7, 8};
    image.decoded = true;
    model.images = {image, image};
    model.images[1].decoded = false;
    // Registering takes a temporary copy, which leaves the local model whole for the failing
    // registrations further down.
    const uint64_t id = r.registerModel(rk::RenderModel(model));
    EXPECT_NE(r.models.at(id).images[0].gpuTexture, nullptr);
    EXPECT_EQ(r.models.at(id).images[1].gpuTexture, nullptr);
    EXPECT_EQ(r.imageTextures.size(), 1u);
    // Byte 6 is the third channel of the second texel, so the pixels arrive in their order and
    // without padding between them.
    EXPECT_EQ(r.imageTextures.begin()->second->data()[6], 7);
    // Unloading the model has to release its image textures too, because they are kept in a map
    // beside the models.
    r.unload(id);
    EXPECT_TRUE(r.imageTextures.empty());
    // A failed upload throws, and the model whose ID nobody receives is not kept.
    for (auto [step, message] :
         {std::pair{gpu::Step::Descriptor, "Failed to create Metal image texture descriptor"},
          {gpu::Step::Texture, "Failed to create Metal image texture"}}) {
        // The renderer already exists, so the next descriptor or texture requested is the one for
        // the decoded image. Both maps must be empty after the throw, since the caller has no ID
        // with which to unload what was left behind.
        gpu::armFailure(step);
        EXPECT_EQ(messageOf([&] { r.registerModel(rk::RenderModel(model)); }), message);
        EXPECT_TRUE(r.models.empty());
        EXPECT_TRUE(r.imageTextures.empty());
    }
}

TEST_F(RenderDevice, RasterVerticesAcrossTheNearPlane) {
    CRender_ r(8, 8, nullptr);
    r.updateCamera();
    r.setProjection(90, 1, 100);
    // The near plane is at z = 5 - 1 = 4 and the third corner, at z = 8, lies beyond it. Both
    // edges to that corner are cut halfway, at (1, 0, 4) and (-1, 0, 4), which turns the triangle
    // into a four-sided shape.
    const rk::RenderModel model = modelOf({primitiveOf({{-2, -2, 0}, {2, -2, 0}, {0, 2, 8}}, {0, 1, 2})});
    std::vector<rk::VertexIn> vertices;
    std::vector<uint32_t> indices;
    r.buildRasterVertices(vertices, indices, {1, {0, 0, 0}, {1, 1, 1}, {0, 0, 0, 0}}, model,
                          model.posedPrimitives[0], nullptr);
    // Four corners are drawn as two triangles that fan out from the first corner. Vertices are not
    // shared through the indices, so there are six of them and vertex 3 repeats vertex 0.
    ASSERT_EQ(vertices.size(), 6u);
    EXPECT_EQ(indices, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(vertices[0].worldPos.x, vertices[3].worldPos.x);
    EXPECT_EQ(vertices[0].worldPos.y, vertices[3].worldPos.y);
    EXPECT_EQ(vertices[0].worldPos.z, vertices[3].worldPos.z);
    for (const rk::VertexIn& v : vertices) {
        EXPECT_LE(v.worldPos.z, 4.0f); // nothing behind the near plane at z = 4
        EXPECT_EQ(v.worldPos.w, 1.0f);
        EXPECT_EQ(v.color.x, 0.8f); // no material
        EXPECT_EQ(v.materialParams.z, 1.0f);
        EXPECT_EQ(v.flags.x, 0u);
    }
    // Flag word of a material with every slot.
    rk::RenderMaterial m = colourMaterial({1, 1, 1, 1});
    m.baseColorTexture.texture = m.emissiveTexture.texture = m.metallicRoughnessTexture.texture =
        m.normalTexture.texture = m.occlusionTexture.texture = 0;
    m.mask = m.blend = true;
    rk::RenderModel textured =
        modelOf({primitiveOf({{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}}, {0, 1, 2}, 0)}, {m});
    // Emptied so that the count below speaks of this build alone. All three corners are at z = 0,
    // in front of the near plane, so nothing is cut and three vertices remain.
    vertices.clear();
    indices.clear();
    r.buildRasterVertices(vertices, indices, {1, {0, 0, 0}}, textured, textured.posedPrimitives[0], &m);
    ASSERT_EQ(vertices.size(), 3u);
    // Five texture slots, the mask and the blend make seven flags of one bit each, and with all of
    // them set the word is 2^7 - 1 = 127.
    EXPECT_EQ(vertices[0].flags.x, 127u);
}

// Records made again from their view-free form for another view are the records a full build makes,
// byte for byte: culled by the new camera, cut by its planes.
TEST_F(RenderDevice, RecordsFromTheViewFreeFormEqualAFullBuild) {
    CRender_ r(8, 8, nullptr);
    r.setProjection(60, 0.5, 6);
    rk::RenderModel model = rk::buildIcosphereModel({0.7, 0.6, 0.5, 1}, 1, 2);
    ASSERT_FALSE(model.materials.empty());
    const rk::RenderPrimitive& primitive = model.posedPrimitives[0];
    const rk::RenderMaterial* material = rk::primitiveMaterial(model, primitive);
    // The offset, uneven scale and rotation make the request's transform take part in the
    // comparison; an identity request could hide a transform that was left out of the kept form.
    const rk::DrawRequest request{1, {0.2, -0.1, 0}, {1, 1.5, 1}, {0.1, 0.2, 0, 1}};
    using Records = std::pair<std::vector<uint8_t>, std::vector<uint32_t>>;
    // Turns the vertices into raw bytes so that two builds can be compared bit for bit, with no
    // tolerance.
    const auto asRecords = [](const std::vector<rk::VertexIn>& vertices,
                              const std::vector<uint32_t>& indices) {
        std::vector<uint8_t> bytes(vertices.size() * sizeof(rk::VertexIn));
        // Fully culled views give no vertices, and the data pointer of an empty vector may be
        // null, which memcpy does not accept even for a length of zero.
        if (!bytes.empty()) std::memcpy(bytes.data(), vertices.data(), bytes.size());
        return Records{bytes, indices};
    };
    // Builds the records from scratch for the current camera. Given a pointer it also fills the
    // view-free form that later rebuilds start from; given null it serves as the plain reference.
    const auto full = [&](rk::ViewFreeRecords* keep) {
        std::vector<rk::VertexIn> vertices;
        std::vector<uint32_t> indices;
        r.buildRasterVertices(vertices, indices, request, model, primitive, material, keep);
        return asRecords(vertices, indices);
    };
    // The records from the kept form, as the buffer would hold them: the last ones when unchanged.
    rk::ViewFreeRecords kept;
    Records stored;
    size_t unchanged = 0;
    // Stands in for writing the records to a buffer. The decisions just taken become the stored
    // ones and are marked valid, which lets the next rebuild recognise that the stored records
    // still hold.
    const auto store = [&](const Records& records) {
        kept.stored = kept.decided;
        kept.storedValid = true;
        stored = records;
    };
    const auto fromKept = [&] {
        std::vector<rk::VertexIn> vertices;
        std::vector<uint32_t> indices;
        // A true result means that the stored records are still right for this view, so the new
        // vectors are not used and the old records are returned. A false result means new ones
        // were made, and they have to be stored before the next view is tried.
        if (r.rebuildRasterVertices(vertices, indices, kept, request, model, primitive, material)) {
            ++unchanged;
            return stored;
        }
        store(asRecords(vertices, indices));
        return stored;
    };
    r.cameraPosition = {0, 0, 4};
    r.updateCamera();
    const Records first = full(&kept);
    ASSERT_TRUE(kept.built);
    EXPECT_EQ(first, full(nullptr));
    // The loop starts from the records of the first camera, so its first view, from the same
    // position, has something stored to be compared with.
    store(first);
    // Views from outside (one a hair from the last), through the far plane, from inside the sphere
    // (every face turned away), and with culling off.
    struct View {
        rk::double3 camera;
        bool inside;
    };
    const View views[] = {{{0, 0, 4}, false},      {{0, 0, 4.0001}, false}, {{3, 1, 2}, false},
                          {{0, 0, 5.6}, false},    {{0.1, 0.3, 0.4}, true}, {{-5, 0, 0}, false},
                          {{-5, 0, 0.0001}, false}};
    for (const bool culling : {true, false})
        for (const View& view : views) {
            SCOPED_TRACE(std::to_string(view.camera[0]) + "," + std::to_string(view.camera[1]) + "," +
                         std::to_string(view.camera[2]) + (culling ? " culled" : ""));
            r.backfaceCulling = culling;
            r.cameraPosition = view.camera;
            // The builders are called directly and not through a frame, so the test has to refresh
            // the camera itself after moving it.
            r.updateCamera();
            const Records expected = full(nullptr);
            EXPECT_EQ(fromKept(), expected);
            // Guards the comparison above against passing on two empty results: records may be
            // missing only when culling is on and the camera is inside the sphere.
            EXPECT_EQ(expected.first.empty(), culling && view.inside);
        }
    // Every comparison would also pass if each view were rebuilt, so this count is what proves
    // that stored records get reused.
    EXPECT_GE(unchanged, 2u); // the views a hair apart
}

// The formula is far / (far - near) x (1 - near / z), which runs from 0 at the near plane to 1 at
// the far one. Depth 5 stores 0.8889, depth 2 stores 0.5556 and depth 1.25 stores 0.2222.
TEST_F(RenderDevice, DepthRunsFromNearToFar) {
    // Near 1, far 10: a surface at view depth z stores (10 / 9) x (1 - 1 / z).
    for (double z : {5.0, 2.0, 1.25}) {
        Scene scene(8, 8);
        scene.renderer.setProjection(90, 1, 10);
        // With the camera at z = 5, placing the square at 5 - z puts it at depth z. The scale 2z
        // makes its half side z, exactly what a 90-degree view shows at that depth, so the sampled
        // texel is covered in each case.
        scene.queue(scene.add(modelOf({squareFacingCamera(0.5)})), {0, 0, 5 - z}, {2 * z, 2 * z, 1});
        scene.frame();
        float stored = 0;
        // The texel is raw storage holding one 32-bit float, and copying its bytes reads it
        // without assuming alignment or type.
        std::memcpy(&stored, scene.renderer.depthTexture->texel(4, 4), sizeof stored);
        EXPECT_NEAR(stored, 10.0 / 9 * (1 - 1 / z), 1e-6) << z;
    }
}

TEST_F(RenderDevice, ThreadCountsGiveTheSameBytes) {
    std::vector<uint8_t> images[2];
    const uint32_t threads[2] = {1, 8};
    for (int i = 0; i < 2; ++i) {
        // The options apply to devices made afterwards, so they are set before the scene builds
        // its renderer. Splitting the work over eight threads must not change the order in which
        // results reach a pixel.
        gpu::setDefaultDeviceOptions({.threads = threads[i]});
        DeviceScene scene;
        scene.queueAll();
        images[i] = scene.frame();
    }
    EXPECT_EQ(images[0], images[1]);
}

// Kept vertex records: each change of an input the records depend on rebuilds them, and every
// frame equals the frame of a renderer that starts afresh with the same inputs.
TEST_F(RenderDevice, KeptRecordsFollowTheirInputs) {
    struct Step {
        const char* change;
        void (*apply)(DeviceScene&);
        bool rebuilds;
        double3 spherePosition = {-0.5, 0, 0};
    };
    // The steps add up: each one starts from the state the earlier ones left in the kept scene.
    // Therefore later entries repeat the moved position, or the sphere would go back and cause a
    // rebuild of its own.
    const Step steps[] = {
        {"none", [](DeviceScene&) {}, true},
        {"the same frame again", [](DeviceScene&) {}, false},
        {"a request moved", [](DeviceScene&) {}, true, {-0.25, 0.1, 0}},
        {"the same move again", [](DeviceScene&) {}, false, {-0.25, 0.1, 0}},
        {"a material colour",
         [](DeviceScene& s) { s.renderer.models.at(1).materials[0].baseColorFactor[1] = 0.9; },
         true,
         {-0.25, 0.1, 0}},
        {"a vertex position",
         [](DeviceScene& s) {
             // The positions are edited in place and nothing is invalidated, so the frame itself
             // has to notice that the content differs from what its records were made from.
             for (rk::double3& p : s.renderer.models.at(1).posedPrimitives[0].positions)
                 p[0] *= 0.5;
         },
         true,
         {-0.25, 0.1, 0}},
        {"the camera",
         [](DeviceScene& s) {
             s.renderer.cameraPosition = {0.3, 0.2, 4};
         },
         true,
         {-0.25, 0.1, 0}},
        {"the clip planes",
         [](DeviceScene& s) { s.renderer.setProjection(90, 3.2, 100); },
         true,
         {-0.25, 0.1, 0}},
        {"back-face culling",
         [](DeviceScene& s) { s.renderer.backfaceCulling = false; },
         true,
         {-0.25, 0.1, 0}},
        {"the blended material made opaque",
         [](DeviceScene& s) { s.renderer.models.at(2).materials[0].blend = false; },
         true,
         {-0.25, 0.1, 0}},
    };
    auto queue = [](DeviceScene& s, const double3& spherePosition) {
        s.queue(1, spherePosition);
        s.queue(2, {0.8, 0.2, 1}, {1, 1, 1}, {0.2, 0.3, 0, 1});
    };
    DeviceScene kept;
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].change);
        steps[i].apply(kept);
        queue(kept, steps[i].spherePosition);
        // Read before the frame, so that the comparison after it sees only this step's builds.
        const uint64_t builds = kept.renderer.rasterRecordBuilds;
        const std::vector<uint8_t> image = kept.frame();
        EXPECT_EQ(kept.renderer.rasterRecordBuilds > builds, steps[i].rebuilds);
        // The fresh renderer replays every step up to this one and has no earlier records to
        // reuse. A stale record in the kept scene would show up as a difference between the two
        // images.
        DeviceScene fresh;
        for (size_t k = 0; k <= i; ++k)
            steps[k].apply(fresh);
        queue(fresh, steps[i].spherePosition);
        EXPECT_EQ(image, fresh.frame());
    }
}

TEST_F(RenderDevice, KeptRecordsOfTheFrameOnly) {
    Scene scene(32, 32);
    const uint64_t sphere = scene.add(rk::buildSphereModel({0.9, 0.4, 0.2, 1}, 0.5, 6, 8));
    // Finds the records of one draw by model, position, scale, rotation and primitive index. The
    // returned pointer is used only to tell buffers apart.
    auto buffer = [&](const double3& position) {
        return scene.renderer.rasterRecords
            .slot(scene.renderer.models.at(sphere), position, {1, 1, 1}, rk::cIdentityQuaternion, 0)
            .buffer.get();
    };
    // One request listed twice shares its records.
    scene.queue(sphere, {-1, 0, 0});
    scene.queue(sphere, {-1, 0, 0});
    scene.queue(sphere, {1, 0, 0});
    scene.frame();
    // Three requests but two builds: the two at x = -1 have the same key and share one set of
    // records.
    EXPECT_EQ(scene.renderer.rasterRecordBuilds, 2u);
    EXPECT_EQ(scene.renderer.rasterRecords.size(), 2u);
    const gpu::Buffer* left = buffer({-1, 0, 0});
    const gpu::Buffer* right = buffer({1, 0, 0});
    ASSERT_TRUE(left && right && left != right);
    // Records the next frame does not draw are dropped.
    scene.queue(sphere, {1, 0, 0});
    scene.frame();
    // The count stays at 2 because the right sphere's records are reused, while those of the left
    // one, which was not drawn, have gone.
    EXPECT_EQ(scene.renderer.rasterRecordBuilds, 2u);
    EXPECT_EQ(scene.renderer.rasterRecords.size(), 1u);
    // Another far plane rebuilds the records (of the same length here) into buffers of the records
    // dropped or replaced.
    scene.renderer.setProjection(90, 0.0001, 5000);
    scene.queue(sphere, {1, 0, 0});
    scene.frame();
    EXPECT_EQ(scene.renderer.rasterRecordBuilds, 3u);
    const gpu::Buffer* rebuilt = buffer({1, 0, 0});
    // Either buffer will do: the left one was freed when its records were dropped, the right one
    // when its records were replaced.
    EXPECT_TRUE(rebuilt == left || rebuilt == right);
    // Animation posing and unloading go through the model's invalidation.
    scene.renderer.invalidateModelGpu(scene.renderer.models.at(sphere));
    EXPECT_EQ(scene.renderer.rasterRecords.size(), 0u);
}

// A vertex buffer that cannot be made leaves its draw out for that frame only.
TEST_F(RenderDevice, RecordsWithoutABufferAreBuiltAgain) {
    Scene scene(32, 32);
    const uint64_t sphere = scene.add(rk::buildSphereModel({0.9, 0.4, 0.2, 1}, 0.5, 6, 8));
    scene.queue(sphere);
    const std::vector<uint8_t> device = scene.frame();
    Scene failing(32, 32);
    failing.queue(failing.add(rk::buildSphereModel({0.9, 0.4, 0.2, 1}, 0.5, 6, 8)));
    const std::vector<uint8_t> cpu = failing.cpuFrame();
    failing.renderer.clear();
    // Building the renderer takes a buffer for staging, so the failure is armed after that and
    // hits the vertex buffer instead. The request queued above is still listed after cpuFrame and
    // clear; with an empty list no fallback message would appear.
    gpu::armFailure(gpu::Step::Buffer);
    testing::internal::CaptureStderr();
    std::vector<uint8_t> beforePasses;
    failing.frame(&beforePasses);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Render Metal fallback: blank output after Metal render\n");
    // The sphere is the only draw, so leaving it out makes the device image blank, and the CPU
    // renderer supplies the frame.
    EXPECT_EQ(beforePasses, cpu);
    failing.queue(1);
    EXPECT_EQ(failing.frame(), device);
    // Two frames have been drawn but only one build is counted: the attempt without a buffer does
    // not count and is not kept as if it had succeeded.
    EXPECT_EQ(failing.renderer.rasterRecordBuilds, 1u);
}

// Record buffers at the device's length limit still draw: the headroom is left out there.
TEST_F(RenderDevice, RecordsAtTheBufferLimit) {
    // Renders one sphere on a device with the given buffer limit and reports the exact size of its
    // vertex records, so the second call can use the size measured by the first as its limit.
    auto frameWith = [](uint64_t maxBufferLength, uint64_t* recordBytes) {
        gpu::setDefaultDeviceOptions({.maxBufferLength = maxBufferLength});
        Scene scene(16, 16);
        const uint64_t sphere = scene.add(rk::buildSphereModel({0.9, 0.4, 0.2, 1}, 1, 6, 8));
        scene.queue(sphere);
        std::vector<uint8_t> image = scene.frame();
        const auto& records = scene.renderer.rasterRecords.slot(scene.renderer.models.at(sphere), {0, 0, 0},
                                                                {1, 1, 1}, rk::cIdentityQuaternion, 0);
        *recordBytes = records.vertexCount * sizeof(rk::VertexIn);
        return image;
    };
    uint64_t bytes = 0, limited = 0;
    const std::vector<uint8_t> image = frameWith(gpu::DeviceOptions{}.maxBufferLength, &bytes);
    // The staging buffer falls under the same limit. It takes 16 rows of 256 bytes, 4096 in all,
    // so the records must be larger, or the second renderer could not be built.
    ASSERT_GT(bytes, CRender_::stagingRowBytes(16) * 16);
    testing::internal::CaptureStderr();
    // Here the limit equals the length of the records, so any extra room would exceed it. The
    // equal image and the silent stderr show that the device drew the frame and not the fallback.
    EXPECT_EQ(frameWith(bytes, &limited), image);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(limited, bytes);
}

TEST_F(RenderDevice, ThreadCountsGiveTheSameBytesForAField) {
    std::vector<uint8_t> images[2];
    const uint32_t threads[2] = {1, 8};
    for (int i = 0; i < 2; ++i) {
        gpu::setDefaultDeviceOptions({.threads = threads[i]});
        Scene scene(48, 32);
        const uint64_t sphere = scene.add(rk::buildIcosphereModel({0.7, 0.6, 0.5, 1}, 0.45, 2));
        // Twelve spheres in four columns and three rows, each a little deeper than the one before.
        // Sphere 5, for example, is at x = (1 - 1.5) x 1.2 = -0.6, y = 0 and z = -0.5.
        for (int k = 0; k < 12; ++k)
            scene.queue(sphere, {(k % 4 - 1.5) * 1.2, (k / 4 - 1.0) * 1.2, -0.1 * k});
        images[i] = scene.frame();
    }
    EXPECT_EQ(images[0], images[1]);
}

TEST_F(RenderDevice, PlainPipelinesGiveTheBytesOfTheFullOnes) {
    // Untextured opaque and blended draws through the pipelines with only the varyings they read,
    // then through the full ones.
    const auto frame = [](bool plain) {
        DeviceScene scene;
        scene.queueAll();
        // Marking the plain pipelines as already tried before the first frame keeps them from
        // being made, so the full ones draw everything.
        if (!plain) scene.renderer.plainPipelinesTried = true;
        const std::vector<uint8_t> bytes = scene.frame();
        // Confirms that each run used the pipelines it was meant to; otherwise the comparison
        // could set one path against itself.
        EXPECT_EQ(scene.renderer.plainPipelines[0] != nullptr, plain);
        return bytes;
    };
    const std::vector<uint8_t> plain = frame(true);
    EXPECT_EQ(frame(false), plain);
    EXPECT_NE(plain, std::vector<uint8_t>(plain.size(), plain[0]));
}

TEST_F(RenderDevice, VectorAndScalarShadingGiveTheSameBytes) {
    // Perspective triangles with the program's full set of varyings, opaque and blended, at an
    // angle: the varyings interpolated four pixels at a time and one at a time.
    struct Restore {
        // The switch is global and outlives the test, so it is turned back on in a destructor,
        // which also runs when an exception ends the test early.
        ~Restore() { gpu::setVectorShading(true); }
    } restore;
    const auto frame = [] {
        Scene scene(96, 64);
        const uint64_t sphere = scene.add(rk::buildIcosphereModel({0.7, 0.6, 0.5, 1}, 0.45, 2));
        const uint64_t box =
            scene.add(rk::buildBoxModel(std::vector<double4>(6, {0.2, 0.5, 1, 0.5}), {1, 1, 1}));
        scene.renderer.models.at(box).materials[0].blend = true;
        for (int k = 0; k < 12; ++k)
            scene.queue(sphere, {(k % 4 - 1.5) * 1.2, (k / 4 - 1.0) * 1.2, -0.3 * k});
        scene.queue(box, {0.4, -0.2, 1}, {1.5, 1, 1}, {0.2, 0.3, 0.1, 1});
        return scene.frame();
    };
    gpu::setVectorShading(true);
    const std::vector<uint8_t> vector = frame();
    gpu::setVectorShading(false);
    // The scene is built anew for each mode, so no records or textures carry over and only the way
    // of shading differs between the two images.
    EXPECT_EQ(frame(), vector);
}

} // namespace
} // namespace vx::test
