/*
 * Checks how a device answers when its options, the arguments or an armed failure forbid
 * something, and how a command buffer moves through its states. Creation calls report refusal with
 * a null pointer, so many checks look only at the pointer returned; failures of committed work
 * appear in the command buffer's status instead. Armed failures and the default device options are
 * set through free functions and not on a device, so the order of calls within a test matters.
 */
#include "GpuTestSupport.h"

namespace vx::rk::gpu::test {
namespace {

class DeviceFaultsTest : public GpuTest {};

TEST_F(DeviceFaultsTest, LimitsAndFeatureAnswersFollowTheOptions) {
    const Device plain(DeviceOptions{});
    EXPECT_EQ(plain.limits().maxTextureDimension, 16384u);
    EXPECT_FALSE(plain.supportsFamilyApple10());
    EXPECT_TRUE(plain.supportsRaytracing());
    EXPECT_TRUE(plain.supportsSampleCount(4));
    // Support is answered for the exact count: 4 is available by default, yet 2 is not.
    EXPECT_FALSE(plain.supportsSampleCount(2));
    EXPECT_EQ(plain.limits().maxThreadsPerThreadgroup.depth, 64u);
    EXPECT_EQ(plain.limits().maxTotalThreadsPerThreadgroup, 1024u);
    // The options are independent of each other: this device has the larger texture limit of its
    // family and still no ray tracing and no 4-sample textures.
    const Device other(DeviceOptions{.familyApple10 = true, .raytracing = false, .sampleCount4 = false});
    EXPECT_EQ(other.limits().maxTextureDimension, 32768u);
    EXPECT_FALSE(other.supportsRaytracing());
    EXPECT_FALSE(other.supportsSampleCount(4));
}

// Sizes are tried on both sides of a limit, which shows that the limits are inclusive: a texture
// 16384 wide and a buffer of 1000 bytes are made, and one more is refused.
TEST_F(DeviceFaultsTest, CreationChecks) {
    auto plain = std::make_shared<Device>(DeviceOptions{.maxBufferLength = 1000});
    auto apple10 = std::make_shared<Device>(DeviceOptions{.familyApple10 = true, .sampleCount4 = false});
    EXPECT_FALSE(plain->newTexture({PixelFormat::RGBA8Unorm, 16385, 1}));
    EXPECT_TRUE(plain->newTexture({PixelFormat::RGBA8Unorm, 16384, 1}));
    // The same width that the plain device refuses is allowed here, because familyApple10 raises
    // the limit to 32768.
    EXPECT_TRUE(apple10->newTexture({PixelFormat::RGBA8Unorm, 16385, 1}));
    EXPECT_FALSE(apple10->newTexture({PixelFormat::RGBA8Unorm, 32769, 1}));
    EXPECT_FALSE(plain->newTexture({PixelFormat::RGBA8Unorm, 0, 4}));
    EXPECT_FALSE(plain->newTexture({PixelFormat::Invalid, 4, 4}));
    EXPECT_FALSE(plain->newTexture({PixelFormat::RGBA8Unorm, 4, 4, 2}));
    EXPECT_FALSE(plain->newTexture({PixelFormat::RGBA8Unorm, 4, 4, 1, 4, cUsageShaderRead})); // not a target
    EXPECT_TRUE(plain->newTexture({PixelFormat::RGBA8Unorm, 4, 4, 1, 4, cUsageRenderTarget}));
    // The usage is right this time; the refusal comes from sampleCount4 being off.
    EXPECT_FALSE(apple10->newTexture({PixelFormat::RGBA8Unorm, 4, 4, 1, 4, cUsageRenderTarget}));
    EXPECT_TRUE(plain->newBuffer(1000));
    EXPECT_FALSE(plain->newBuffer(1001));
    EXPECT_FALSE(plain->newBuffer(0));
    // A private buffer can be created, but the CPU gets no pointer to its contents.
    EXPECT_EQ(plain->newBuffer(16, StorageMode::Private)->contents(), nullptr);
    const uint8_t bytes[3] = {1, 2, 3};
    EXPECT_EQ(plain->newBuffer(bytes, 3)->data()[2], 3);
    // A device outside a shared pointer has no queue.
    Device unshared(DeviceOptions{});
    EXPECT_FALSE(unshared.newCommandQueue());
}

TEST_F(DeviceFaultsTest, LibrariesFindEntryPointsByExactName) {
    auto device = std::make_shared<Device>(DeviceOptions{});
    EXPECT_FALSE(device->newLibrary("noSuchProgram"));
    auto library = device->newLibrary(cTestProgram);
    ASSERT_TRUE(library);
    EXPECT_EQ(library->newFunction("solidFragment")->kind(), FunctionKind::Fragment);
    EXPECT_FALSE(library->newFunction("SolidFragment"));
    EXPECT_FALSE(library->newFunction("solidFragment "));
    EXPECT_FALSE(library->newFunction(""));
    // A later registration of a name hides the earlier one while it lives.
    constexpr FunctionEntry only[] = {FunctionEntry::kernel("only", nullptr)};
    {
        // The registration lasts as long as this object. The program it names has the single entry
        // "only", so solidFragment must not be found: the lookup does not fall back on the earlier
        // registration.
        const ProgramRegistration hiding{{cTestProgram, only}};
        EXPECT_FALSE(device->newLibrary(cTestProgram)->newFunction("solidFragment"));
    }
    // Leaving the block destroyed the hiding registration, and the first one answers again.
    EXPECT_TRUE(device->newLibrary(cTestProgram)->newFunction("solidFragment"));
}

TEST_F(DeviceFaultsTest, RenderPipelineChecks) {
    auto device = std::make_shared<Device>(DeviceOptions{.sampleCount4 = false});
    auto library = device->newLibrary(cTestProgram);
    // An unknown name gives a null function, so the "missing" case tests a descriptor without a
    // fragment function.
    auto f = [&](const char* name) { return library->newFunction(name); };
    // Each refused row differs from the first row in one field, so it isolates one check.
    // noVaryingsFragment runs the same code as solidFragment but is registered with 0 varyings
    // against the vertex function's 4. The 4-sample row fails because this device is made with
    // sampleCount4 off, and the last format rows swap a depth and a colour format.
    struct Case {
        const char *vertex, *fragment;
        uint32_t samples;
        PixelFormat color, depth;
        bool made;
    } cases[] = {
        {"testVertex", "solidFragment", 1, PixelFormat::RGBA8Unorm, PixelFormat::Invalid, true},
        {"testVertex", "solidFragment", 1, PixelFormat::R8Unorm, PixelFormat::Depth32Float, true},
        {"testVertex", "noVaryingsFragment", 1, PixelFormat::RGBA8Unorm, PixelFormat::Invalid, false},
        {"solidFragment", "solidFragment", 1, PixelFormat::RGBA8Unorm, PixelFormat::Invalid, false},
        {"testVertex", "countKernel", 1, PixelFormat::RGBA8Unorm, PixelFormat::Invalid, false},
        {"testVertex", "solidFragment", 4, PixelFormat::RGBA8Unorm, PixelFormat::Invalid, false},
        {"testVertex", "solidFragment", 1, PixelFormat::Depth32Float, PixelFormat::Invalid, false},
        {"testVertex", "solidFragment", 1, PixelFormat::RGBA8Unorm, PixelFormat::RGBA8Unorm, false},
        {"testVertex", "missing", 1, PixelFormat::RGBA8Unorm, PixelFormat::Invalid, false},
    };
    for (const Case& c : cases) {
        RenderPipelineDescriptor d{f(c.vertex), f(c.fragment), c.samples, {c.color}, c.depth};
        EXPECT_EQ(device->newRenderPipeline(d) != nullptr, c.made) << c.vertex << " " << c.fragment;
    }
}

// The first check needs the default options still untouched. After the change the next
// defaultDevice() call must answer by the new options, with a limit of 32768 instead of 16384.
TEST_F(DeviceFaultsTest, DefaultDeviceUsesTheDefaultOptions) {
    EXPECT_EQ(defaultDevice()->limits().maxTextureDimension, 16384u);
    setDefaultDeviceOptions({.familyApple10 = true, .threads = 1});
    EXPECT_EQ(defaultDevice()->limits().maxTextureDimension, 32768u);
    EXPECT_EQ(defaultDeviceOptions().threads, 1u);
}

TEST_F(DeviceFaultsTest, ArmedFailuresFireOnTheirOccurrence) {
    // The third buffer from here on is to fail. Arming before the device exists shows that the
    // count does not belong to a device.
    armFailure(Step::Buffer, 3);
    auto device = std::make_shared<Device>(DeviceOptions{});
    EXPECT_TRUE(device->newBuffer(4));
    EXPECT_TRUE(device->newTexture({})); // other kinds do not count
    EXPECT_TRUE(device->newBuffer(4));
    // Two buffers have been made and the texture was not counted, so the failure is still waiting.
    // The next buffer sets it off and uses it up, and the one after that succeeds.
    EXPECT_TRUE(failureArmed(Step::Buffer));
    EXPECT_FALSE(device->newBuffer(4));
    EXPECT_FALSE(failureArmed(Step::Buffer));
    EXPECT_TRUE(device->newBuffer(4));
    armFailure(Step::Texture);
    // An occurrence of 0 cancels the arming just above, so the texture is made.
    armFailure(Step::Texture, 0);
    EXPECT_TRUE(device->newTexture({}));
    armFailure(Step::Sampler);
    armFailure(Step::DepthState);
    disarmAllFailures();
    EXPECT_TRUE(device->newSampler({}));
    EXPECT_TRUE(device->newDepthState({}));
}

// Each step kind, armed, makes the operation it names fail.
TEST_F(DeviceFaultsTest, EveryStepCanBeMadeToFail) {
    auto device = std::make_shared<Device>(DeviceOptions{});
    auto library = device->newLibrary(cTestProgram);
    auto queue = device->newCommandQueue();
    auto target = device->newTexture({PixelFormat::RGBA8Unorm, 4, 4, 1, 1, cUsageRenderTarget});
    RenderPassDescriptor pass;
    pass.color.texture = target;
    // Waiting before reading the status is needed, because a committed buffer may still be
    // running.
    auto commit = [](const std::shared_ptr<CommandBuffer>& c) {
        c->commit();
        c->waitUntilCompleted();
        return c->status() == CommandBufferStatus::Completed;
    };
    // Builds a structure from one triangle: three corners of three floats, hence 12 bytes from one
    // corner to the next. A failed build shows only in the status of the committed buffer, not in
    // the build call.
    auto buildModel = [&] {
        const float corners[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        PrimitiveStructureDescriptor d;
        d.geometries.push_back({device->newBuffer(corners, sizeof corners), 0, 12, 1});
        auto c = queue->commandBuffer();
        auto e = c->accelerationEncoder();
        e->build(device->newAccelerationStructure(64), d, nullptr, 0);
        e->endEncoding();
        return commit(c);
    };
    // Each action says whether the step succeeded.
    const std::function<bool()> actions[cStepCount] = {
        [] { return defaultDevice() != nullptr; },
        [&] { return device->newCommandQueue() != nullptr; },
        [&] { return device->newLibrary(cTestProgram) != nullptr; },
        [&] { return library->newFunction("testVertex") != nullptr; },
        [&] {
            return device->newRenderPipeline({library->newFunction("testVertex"),
                                              library->newFunction("solidFragment"),
                                              1,
                                              {PixelFormat::RGBA8Unorm}}) != nullptr;
        },
        [&] { return device->newComputePipeline(library->newFunction("countKernel")) != nullptr; },
        [&] { return device->newTexture({}) != nullptr; },
        [&] { return device->newBuffer(4) != nullptr; },
        [&] { return device->newSampler({}) != nullptr; },
        [&] { return device->newDepthState({}) != nullptr; },
        [] { return !failureDue(Step::Descriptor); },
        [&] { return queue->commandBuffer() != nullptr; },
        [&] { return queue->commandBuffer()->renderEncoder(pass) != nullptr; },
        [&] { return queue->commandBuffer()->computeEncoder() != nullptr; },
        [&] { return queue->commandBuffer()->blitEncoder() != nullptr; },
        [&] { return queue->commandBuffer()->accelerationEncoder() != nullptr; },
        [&] { return commit(queue->commandBuffer()); },
        [&] { return device->newBuffer(4)->contents() != nullptr; },
        [&] { return device->newAccelerationStructure(64) != nullptr; },
        buildModel,
    };
    // Each action runs three times: it works unarmed, fails once armed, then works again, so a
    // failure leaves no lasting damage behind. Because each arming is used up before the next
    // step's turn, actions that make several objects are not upset by an earlier step's failure.
    for (uint32_t k = 0; k < cStepCount; ++k) {
        SCOPED_TRACE(cStepNames[k]);
        EXPECT_TRUE(actions[k]());
        armFailure(Step(k));
        EXPECT_FALSE(actions[k]());
        EXPECT_FALSE(failureArmed(Step(k)));
        EXPECT_TRUE(actions[k]());
    }
    // An armed execution failure gives the status and its description.
    armFailure(Step::Execution);
    auto c = queue->commandBuffer();
    c->commit();
    c->waitUntilCompleted();
    EXPECT_EQ(c->status(), CommandBufferStatus::Error);
    EXPECT_EQ(c->errorDescription(), "command buffer execution failed");
}

// Follows command buffers from creation to completion. A request for an encoder that does not fit
// the state returns null, while a wait or a repeated commit in the wrong state does nothing.
TEST_F(DeviceFaultsTest, CommandBufferLifecycle) {
    auto device = std::make_shared<Device>(DeviceOptions{});
    auto queue = device->newCommandQueue();
    auto c = queue->commandBuffer();
    EXPECT_EQ(c->status(), CommandBufferStatus::NotEnqueued);
    c->waitUntilCompleted(); // nothing committed: returns at once
    auto blit = c->blitEncoder();
    EXPECT_FALSE(c->computeEncoder()); // one encoder at a time
    blit->endEncoding();
    EXPECT_TRUE(c->computeEncoder());
    c->commit(); // ends the open encoder
    c->waitUntilCompleted();
    EXPECT_EQ(c->status(), CommandBufferStatus::Completed);
    EXPECT_FALSE(c->blitEncoder()); // nothing after commit
    // An encoder dropped without ending does not block the next one.
    auto e = queue->commandBuffer();
    e->computeEncoder().reset();
    EXPECT_TRUE(e->blitEncoder());
    // The buffer has already completed; committing it again must leave the status alone, which is
    // why no wait follows.
    c->commit();
    EXPECT_EQ(c->status(), CommandBufferStatus::Completed);
    // A render pass needs a render target of a colour format.
    RenderPassDescriptor pass;
    // The same command buffer is used for the refused passes and the good one, so a refusal must
    // neither leave an encoder open nor spoil the buffer. The passes fail in turn for no texture,
    // for a texture without render target usage and for a resolve without a resolve texture.
    auto d = queue->commandBuffer();
    EXPECT_FALSE(d->renderEncoder(pass));
    pass.color.texture = device->newTexture({PixelFormat::RGBA8Unorm, 4, 4});
    EXPECT_FALSE(d->renderEncoder(pass));
    pass.color.texture = device->newTexture({PixelFormat::RGBA8Unorm, 4, 4, 1, 4, cUsageRenderTarget});
    pass.color.storeAction = StoreAction::MultisampleResolve;
    EXPECT_FALSE(d->renderEncoder(pass)); // no resolve texture
    // The resolve target has the size and format of the colour texture but a single sample.
    pass.color.resolveTexture = device->newTexture({PixelFormat::RGBA8Unorm, 4, 4, 1, 1, cUsageRenderTarget});
    EXPECT_TRUE(d->renderEncoder(pass));
}

} // namespace
} // namespace vx::rk::gpu::test
