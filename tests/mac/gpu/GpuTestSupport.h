#pragma once
// A small test program for the CPU device and a render target that runs one pass over it.

#include "mac/DeviceTest.h"
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "gpu/Device.h"
#include "gpu/Faults.h"

namespace vx::rk::gpu::test {

inline constexpr const char* cTestProgram = "gpuTestProgram";

// Vertex buffer 0 of the test program: clip position and four varyings.
struct TestVertex {
    float x, y, z, w;
    float v[4];
};

// Buffer 1 of "recordFragment": one float4 per target pixel, the varyings it received.
// Kernel "countKernel": buffer 0 holds grid.width x height x depth uint32 counters, each thread adds
// 1 to its own and checks that its position agrees with its group and position within the group
// (a disagreement adds 1000).
// Fragment bytes 0 of "solidFragment": the Float4 colour.

class GpuTest : public ::vx::rk::gpu::test::DeviceTest {};

std::shared_ptr<Buffer> vertexBuffer(Device& device, const std::vector<TestVertex>& vertices);
// A triangle in window coordinates of a width x height viewport (z 0, w 1), with varyings.
std::vector<TestVertex> windowTriangles(const std::vector<float>& xy, uint32_t width, uint32_t height);

struct PipelineOptions {
    const char* fragment = "solidFragment";
    ColorAttachmentDescriptor color{PixelFormat::RGBA8Unorm};
    bool depth = false;
    // "testVertex", or "firstTriangleVertex": the same, but only vertices 0 to 2 write their varyings;
    // "firstTriangleSixVertex": six varyings (the four, then the first two again), as the latter.
    const char* vertex = "testVertex";
};

// Colour attachment with the source-over factors of the drawing programs.
ColorAttachmentDescriptor sourceOver(PixelFormat format = PixelFormat::RGBA8Unorm);
// Colour attachment that adds source and destination (counts coverage).
ColorAttachmentDescriptor additive(PixelFormat format = PixelFormat::RGBA8Unorm);

// One device with a target texture (and, with 4 samples, the resolve texture) and an optional depth
// texture.
class Target {
public:
    Target(uint32_t width, uint32_t height, uint32_t samples = 1, DeviceOptions options = {},
           PixelFormat format = PixelFormat::RGBA8Unorm, bool depth = false);

    std::shared_ptr<RenderPipeline> pipeline(const PipelineOptions& options) const;
    // Runs one pass (load as given, clear to transparent black by default); returns the command buffer.
    std::shared_ptr<CommandBuffer> run(const std::function<void(RenderEncoder&)>& encode,
                                       LoadAction load = LoadAction::Clear);
    // The single-sample result (the resolve texture with 4 samples), row by row.
    std::vector<uint8_t> bytes() const;
    uint32_t channels() const { return bytesPerTexel(format); }
    // The channels of one pixel of `bytes` (unused channels 0).
    std::array<uint8_t, 4> pixel(const std::vector<uint8_t>& bytes, uint32_t x, uint32_t y) const {
        std::array<uint8_t, 4> p{};
        for (uint32_t c = 0; c < channels(); ++c)
            p[c] = bytes[(size_t(y) * width + x) * channels() + c];
        return p;
    }

    uint32_t width, height, samples;
    PixelFormat format;
    std::shared_ptr<Device> device;
    std::shared_ptr<CommandQueue> queue;
    std::shared_ptr<Library> library;
    std::shared_ptr<Texture> color, resolve, depthTexture;
    ClearColor clear{0, 0, 0, 0};
};

// Encodes a solid-colour draw of `vertices`.
void drawSolid(RenderEncoder& encoder, Device& device, const std::shared_ptr<RenderPipeline>& pipeline,
               const std::vector<TestVertex>& vertices, Float4 color);

} // namespace vx::rk::gpu::test
