/*
 * Drives compute kernels, blit copies and direct texture access through a Device and compares the
 * resulting bytes, statuses and error texts with exact values. Most compute tests go through the
 * fixture's dispatch helper, which binds one counter buffer, runs a single dispatch and hands back
 * the finished command buffer. Errors in encoded work are read from the command buffer's status
 * and description, so a test has to commit and wait before it looks. The checks on untouched
 * memory rely on new buffers reading as zero.
 */
#include <numeric>

#include "GpuTestSupport.h"

namespace vx::rk::gpu::test {
namespace {

class ComputeBlitTest : public GpuTest {
protected:
    // Runs `kernel` over grid in groups; returns the command buffer and fills `counters`.
    std::shared_ptr<CommandBuffer> dispatch(Device& device, const char* kernel, Size3 grid, Size3 group,
                                            std::vector<uint32_t>* counters = nullptr) {
        // Everything but the device is made anew on each call, so counts from one dispatch cannot
        // leak into the next.
        auto library = device.newLibrary(cTestProgram);
        auto pipeline = device.newComputePipeline(library->newFunction(kernel));
        // One 4-byte counter per thread. An empty grid still gets one, because newBuffer refuses a
        // length of 0: {0, 4, 1} multiplies to 0, so n becomes 1.
        const uint64_t n = std::max<uint64_t>(1, grid.width * grid.height * grid.depth);
        auto buffer = device.newBuffer(n * 4);
        auto queue = device.newCommandQueue();
        auto commands = queue->commandBuffer();
        auto encoder = commands->computeEncoder();
        encoder->setComputePipeline(pipeline);
        // Slot 0 is where countKernel looks for its counters; throwingKernel does not read it.
        encoder->setBuffer(buffer, 0, 0);
        // The grid counts threads, not groups, so it need not be a multiple of the group: 7
        // threads in groups of 4 leave an edge group of 3.
        encoder->dispatchThreads(grid, group);
        encoder->endEncoding();
        commands->commit();
        commands->waitUntilCompleted();
        // The counters are copied out even when the command buffer failed, which lets a caller
        // check that a refused dispatch wrote nothing.
        if (counters) {
            const auto* p = static_cast<const uint32_t*>(buffer->contents());
            counters->assign(p, p + n);
        }
        return commands;
    }
};

// countKernel adds 1 when a thread's position agrees with its group and its place in the group,
// and 1000 when it does not. A counter of exactly 1 therefore means one run with consistent
// indices; 0 means the thread was missed and 2 that it ran twice.
TEST_F(ComputeBlitTest, DispatchCoversTheGridExactlyOnce) {
    // The sizes leave partial groups in different directions. A width of 33 by 32 leaves one
    // thread over, a depth of 70 by 64 leaves six, and {8, 8, 8} is larger than {5, 9, 2} in width
    // and depth while the height needs a second group.
    struct Case {
        Size3 grid, group;
    } cases[] = {
        {{7, 5, 3}, {4, 2, 2}},     {{1, 1, 1}, {1, 1, 1}}, {{33, 1, 1}, {32, 1, 1}},
        {{1000, 3, 1}, {64, 4, 1}}, {{5, 9, 2}, {8, 8, 8}}, {{3, 1, 70}, {1, 1, 64}},
    };
    // The vector owns the devices. Growing it moves the shared pointers but not the devices, so
    // the reference taken below stays valid.
    std::vector<std::shared_ptr<Device>> devices;
    for (uint32_t threads : {1u, 8u}) {
        Device& device = *devices.emplace_back(std::make_shared<Device>(DeviceOptions{.threads = threads}));
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << threads << ": " << c.grid.width << " " << c.grid.height << " " << c.grid.depth
                         << " / " << c.group.width << " " << c.group.height << " " << c.group.depth);
            std::vector<uint32_t> counters;
            auto commands = dispatch(device, "countKernel", c.grid, c.group, &counters);
            ASSERT_EQ(commands->status(), CommandBufferStatus::Completed) << commands->errorDescription();
            EXPECT_EQ(std::count(counters.begin(), counters.end(), 1u), std::ptrdiff_t(counters.size()));
        }
    }
}

// A grid with a zero dimension is a success, not an error: the command buffer completes and the
// single spare counter stays 0.
TEST_F(ComputeBlitTest, EmptyGridRunsNothing) {
    auto shared = std::make_shared<Device>(DeviceOptions{});
    Device& device = *shared;
    std::vector<uint32_t> counters;
    auto commands = dispatch(device, "countKernel", {0, 4, 1}, {4, 1, 1}, &counters);
    EXPECT_EQ(commands->status(), CommandBufferStatus::Completed);
    EXPECT_EQ(counters, std::vector<uint32_t>{0});
}

TEST_F(ComputeBlitTest, ThreadGroupsBeyondTheLimitsFail) {
    auto shared = std::make_shared<Device>(DeviceOptions{});
    Device& device = *shared;
    // A group of 1025 also breaks the total limit of 1024, so its message shows that the
    // per-dimension check comes first. {64, 32, 1} passes each dimension but multiplies to 2048.
    // The last group of 128 would suit the device, yet smallKernel is registered with a limit of
    // 64.
    struct Case {
        const char* kernel;
        Size3 group;
        const char* error;
    } cases[] = {
        {"countKernel", {0, 1, 1}, "thread group has a zero dimension"},
        {"countKernel", {4, 0, 1}, "thread group has a zero dimension"},
        {"countKernel", {1025, 1, 1}, "thread group exceeds the device's per-dimension limit"},
        {"countKernel", {1, 1, 65}, "thread group exceeds the device's per-dimension limit"},
        {"countKernel", {64, 32, 1}, "thread group exceeds the pipeline's total thread limit"},
        {"smallKernel", {128, 1, 1}, "thread group exceeds the pipeline's total thread limit"},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> counters;
        auto commands = dispatch(device, c.kernel, {16, 16, 1}, c.group, &counters);
        EXPECT_EQ(commands->status(), CommandBufferStatus::Error);
        EXPECT_EQ(commands->errorDescription(), c.error);
        // Each thread that runs adds at least 1, so a sum of 0 shows that none did.
        EXPECT_EQ(std::accumulate(counters.begin(), counters.end(), 0u), 0u);
    }
    // Exactly 64 threads still pass, so the pipeline's limit is inclusive.
    EXPECT_EQ(dispatch(device, "smallKernel", {16, 16, 1}, {64, 1, 1})->status(),
              CommandBufferStatus::Completed);
}

TEST_F(ComputeBlitTest, PipelineLimitsAndThrowingKernels) {
    auto shared = std::make_shared<Device>(DeviceOptions{});
    Device& device = *shared;
    auto library = device.newLibrary(cTestProgram);
    // countKernel is registered without a limit and reports the device's 1024, whereas smallKernel
    // reports its own 64.
    EXPECT_EQ(device.newComputePipeline(library->newFunction("countKernel"))->maxTotalThreadsPerThreadgroup(),
              1024u);
    EXPECT_EQ(device.newComputePipeline(library->newFunction("smallKernel"))->maxTotalThreadsPerThreadgroup(),
              64u);
    EXPECT_EQ(device.newComputePipeline(library->newFunction("countKernel"))->threadExecutionWidth(), 32u);
    // A function of the wrong kind and a null function both give a null pipeline.
    EXPECT_EQ(device.newComputePipeline(library->newFunction("testVertex")), nullptr);
    EXPECT_EQ(device.newComputePipeline(nullptr), nullptr);
    EXPECT_TRUE(device.newComputePipeline(ComputePipelineDescriptor{library->newFunction("smallKernel")}));
    // The one group of 8 threads includes the position 3 at which the kernel throws. The exception
    // must not reach the caller; its text becomes the command buffer's description.
    auto commands = dispatch(device, "throwingKernel", {8, 1, 1}, {8, 1, 1});
    EXPECT_EQ(commands->status(), CommandBufferStatus::Error);
    EXPECT_EQ(commands->errorDescription(), "kernel failed at thread 3");
}

// The first encoder's mistake fails the whole command buffer, so the blit encoded after it, though
// valid in itself, must not run.
TEST_F(ComputeBlitTest, WorkAfterAFailureIsSkipped) {
    auto shared = std::make_shared<Device>(DeviceOptions{});
    Device& device = *shared;
    auto queue = device.newCommandQueue();
    auto commands = queue->commandBuffer();
    auto encoder = commands->computeEncoder();
    encoder->dispatchThreads({1, 1, 1}, {1, 1, 1}); // no pipeline
    encoder->endEncoding();
    auto texture = device.newTexture({PixelFormat::R8Unorm, 1, 1});
    auto buffer = device.newBuffer(4);
    auto blit = commands->blitEncoder();
    ASSERT_TRUE(blit);
    // The value has to be nonzero: the buffer starts at 0, so a copy that ran by mistake would
    // show as 7.
    const uint8_t one = 7;
    // This write takes effect at once from the CPU, before the blit is even encoded.
    ASSERT_TRUE(texture->replaceRegion({{0, 0, 0}, {1, 1, 1}}, 0, &one, 1));
    blit->copyFromTexture(texture, 0, 0, {0, 0, 0}, {1, 1, 1}, buffer, 0, 1, 1);
    blit->endEncoding();
    commands->commit();
    commands->waitUntilCompleted();
    EXPECT_EQ(commands->status(), CommandBufferStatus::Error);
    EXPECT_EQ(commands->errorDescription(), "dispatch without a compute pipeline");
    EXPECT_EQ(buffer->data()[0], 0);
}

// A 5 x 3 RGBA8 texture whose bytes count up from 0.
std::shared_ptr<Texture> counting(Device& device) {
    // A row is 5 texels of 4 bytes, 20 in all, and 3 rows make 60. Texel (x, y) starts with the
    // byte y * 20 + x * 4, which the tests below use for their expected values.
    auto t = device.newTexture({PixelFormat::RGBA8Unorm, 5, 3});
    std::vector<uint8_t> bytes(60);
    std::iota(bytes.begin(), bytes.end(), 0);
    EXPECT_TRUE(t->replaceRegion({{0, 0, 0}, {5, 3, 1}}, 0, bytes.data(), 20));
    return t;
}

TEST_F(ComputeBlitTest, BlitCopiesRowsAtTheirPitch) {
    auto shared = std::make_shared<Device>(DeviceOptions{});
    Device& device = *shared;
    auto texture = counting(device);
    // 84 bytes: the offset of 8, two full pitches of 32 and a last row of only 3 * 4 = 12.
    auto buffer = device.newBuffer(2 * 32 + 12 + 8);
    auto commands = device.newCommandQueue()->commandBuffer();
    auto blit = commands->blitEncoder();
    // Columns 1 to 3 of rows 0 to 2 at offset 8, rows 32 bytes apart; the last row fits exactly.
    blit->copyFromTexture(texture, 0, 0, {1, 0, 0}, {3, 3, 1}, buffer, 8, 32, 96);
    blit->endEncoding();
    commands->commit();
    commands->waitUntilCompleted();
    ASSERT_EQ(commands->status(), CommandBufferStatus::Completed) << commands->errorDescription();
    const uint8_t* b = buffer->data();
    // y * 20 picks the source row and 4 skips column 0. For y = 2 and k = 0 the byte at 8 + 64 =
    // 72 must be 44.
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t k = 0; k < 12; ++k)
            EXPECT_EQ(b[8 + y * 32 + k], y * 20 + 4 + k);
    EXPECT_EQ(b[8 + 12], 0); // the pitch's padding is left alone
}

TEST_F(ComputeBlitTest, BlitChecksFailTheCommandBuffer) {
    auto shared = std::make_shared<Device>(DeviceOptions{});
    Device& device = *shared;
    auto texture = counting(device);
    // Most rows miss a limit narrowly: 19 against a row of 20 bytes, 95 against 32 * 3 = 96,
    // columns 3 + 3 = 6 of 5, rows 2 + 2 = 4 of 3. The space needed is the offset, the pitch for
    // all rows but the last, and one packed row: 2 * 32 + 20 = 84, so 83 fails and 84 passes.
    struct Case {
        Origin3 origin;
        Size3 size;
        uint64_t length, offset, bytesPerRow, bytesPerImage;
        const char* error;
    } cases[] = {
        {{0, 0, 0}, {5, 3, 1}, 60, 0, 19, 60, "blit bytes per row are below the region's row"},
        {{0, 0, 0}, {5, 3, 1}, 96, 0, 32, 95, "blit bytes per image are below bytes per row times rows"},
        {{3, 0, 0}, {3, 1, 1}, 60, 0, 20, 20, "blit region lies outside the texture"},
        {{0, 2, 0}, {1, 2, 1}, 60, 0, 20, 40, "blit region lies outside the texture"},
        {{0, 0, 0}, {5, 3, 1}, 2 * 32 + 19, 0, 32, 96, "blit destination does not fit in the buffer"},
        {{0, 0, 0}, {5, 1, 1}, 60, 41, 20, 20, "blit destination does not fit in the buffer"},
        {{0, 0, 0}, {5, 1, 1}, 60, 61, 20, 20, "blit destination does not fit in the buffer"},
        {{0, 0, 0}, {1, 1, 1}, 60, 0, UINT64_MAX, UINT64_MAX, nullptr},
        {{0, 0, 0}, {5, 3, 1}, 2 * 32 + 20, 0, 32, 96, nullptr},
    };
    // An offset of 61 lies past the 60-byte buffer, where subtracting it from the length would
    // wrap. The pitch of UINT64_MAX is fine for a single row, since no second row has to be
    // reached. A null error marks the cases that must complete.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " " << c.offset << " " << c.bytesPerRow);
        auto buffer = device.newBuffer(c.length);
        auto commands = device.newCommandQueue()->commandBuffer();
        auto blit = commands->blitEncoder();
        blit->copyFromTexture(texture, 0, 0, c.origin, c.size, buffer, c.offset, c.bytesPerRow,
                              c.bytesPerImage);
        blit->endEncoding();
        commands->commit();
        commands->waitUntilCompleted();
        if (c.error) {
            EXPECT_EQ(commands->status(), CommandBufferStatus::Error);
            EXPECT_EQ(commands->errorDescription(), c.error);
        } else {
            EXPECT_EQ(commands->status(), CommandBufferStatus::Completed) << commands->errorDescription();
        }
    }
    // Multisample textures are resolved, not copied.
    auto multi = device.newTexture({PixelFormat::RGBA8Unorm, 2, 2, 1, 4, cUsageRenderTarget});
    auto commands = device.newCommandQueue()->commandBuffer();
    auto blit = commands->blitEncoder();
    // The 64-byte buffer and the pitch of 8 suit a 2 x 2 copy, so only the source's sample count
    // is left to object to.
    blit->copyFromTexture(multi, 0, 0, {0, 0, 0}, {2, 2, 1}, device.newBuffer(64), 0, 8, 16);
    blit->endEncoding();
    commands->commit();
    commands->waitUntilCompleted();
    EXPECT_EQ(commands->errorDescription(), "blit source is not a plain 2D texture");
}

// Both calls answer at once through their return value, with no command buffer, and must accept
// and refuse the same regions.
TEST_F(ComputeBlitTest, GetBytesAndReplaceRegionChecks) {
    auto shared = std::make_shared<Device>(DeviceOptions{});
    Device& device = *shared;
    auto texture = counting(device);
    std::vector<uint8_t> out(200, 0xEE);
    // The region of 4 x 2 at (1, 1) ends exactly on the texture's edge. An empty region at the far
    // corner is accepted even with null bytes and a pitch of 0, as nothing is moved. UINT64_MAX +
    // 2 wraps to 1, so a bounds check that simply adds origin and size would let the last case
    // through.
    struct Case {
        Region region;
        uint32_t level;
        uint64_t bytesPerRow;
        bool nullBytes, ok;
    } cases[] = {
        {{{0, 0, 0}, {5, 3, 1}}, 0, 20, false, true},  {{{1, 1, 0}, {4, 2, 1}}, 0, 16, false, true},
        {{{0, 0, 0}, {5, 3, 1}}, 0, 19, false, false}, {{{1, 0, 0}, {5, 1, 1}}, 0, 40, false, false},
        {{{0, 3, 0}, {1, 1, 1}}, 0, 4, false, false},  {{{0, 0, 0}, {5, 3, 1}}, 1, 20, false, false},
        {{{0, 0, 1}, {1, 1, 1}}, 0, 4, false, false},  {{{0, 0, 0}, {1, 1, 1}}, 0, 4, true, false},
        {{{5, 3, 0}, {0, 0, 1}}, 0, 0, true, true},    {{{UINT64_MAX, 0, 0}, {2, 1, 1}}, 0, 8, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.region.origin.x << " " << c.region.origin.y << " "
                                        << c.region.size.width << " " << c.bytesPerRow << " " << c.level);
        // The read comes first, so in the accepted cases with bytes the write puts back what was
        // just read and the texture keeps its contents.
        EXPECT_EQ(texture->getBytes(c.nullBytes ? nullptr : out.data(), c.bytesPerRow, c.region, c.level),
                  c.ok);
        EXPECT_EQ(
            texture->replaceRegion(c.region, c.level, c.nullBytes ? nullptr : out.data(), c.bytesPerRow),
            c.ok);
    }
    // The round trip of the second case: rows of 16 bytes from (1, 1).
    auto fresh = counting(device);
    ASSERT_TRUE(fresh->getBytes(out.data(), 16, {{1, 1, 0}, {4, 2, 1}}, 0));
    // Texel (1, 1) starts at 20 + 4 = 24 and texel (1, 2) at 40 + 4 = 44, which lands 16 bytes
    // further on in the output.
    EXPECT_EQ(out[0], 24);
    EXPECT_EQ(out[16], 44);
    auto multi = device.newTexture({PixelFormat::RGBA8Unorm, 2, 2, 1, 4, cUsageRenderTarget});
    EXPECT_FALSE(multi->getBytes(out.data(), 8, {{0, 0, 0}, {2, 2, 1}}, 0));
}

} // namespace
} // namespace vx::rk::gpu::test

namespace vx::rk::gpu::test {
namespace {

// Each run has its own counter buffer, so work that strayed into another run would show up as a
// count other than 1.
TEST_F(ComputeBlitTest, CommittedBuffersRunWhileTheCallerGoesOn) {
    // Several command buffers in flight at once on a two-thread device, awaited afterwards.
    auto device = std::make_shared<Device>(DeviceOptions{.threads = 2});
    auto queue = device->newCommandQueue();
    auto pipeline = device->newComputePipeline(device->newLibrary(cTestProgram)->newFunction("countKernel"));
    std::vector<std::shared_ptr<CommandBuffer>> runs;
    std::vector<std::shared_ptr<Buffer>> buffers;
    for (int k = 0; k < 6; ++k) {
        buffers.push_back(device->newBuffer(300 * 200 * 4));
        runs.push_back(queue->commandBuffer());
        auto encoder = runs.back()->computeEncoder();
        encoder->setComputePipeline(pipeline);
        encoder->setBuffer(buffers.back(), 0, 0);
        // Neither side divides evenly: 300 is 18 groups of 16 and 12 over, 200 is 12 groups and 8
        // over.
        encoder->dispatchThreads({300, 200, 1}, {16, 16, 1});
        encoder->endEncoding();
        runs.back()->commit();
    }
    for (size_t k = 0; k < runs.size(); ++k) {
        // The counters may be read only after this wait, since the kernels can still be writing
        // them until then.
        runs[k]->waitUntilCompleted();
        EXPECT_EQ(runs[k]->status(), CommandBufferStatus::Completed);
        const auto* p = reinterpret_cast<const uint32_t*>(buffers[k]->data());
        EXPECT_EQ(std::count(p, p + 300 * 200, 1u), 300 * 200);
    }
}

} // namespace
} // namespace vx::rk::gpu::test
