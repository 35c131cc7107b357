#pragma once
// The plot renderer: a device and queue made once per plot object, and the render step that
// rasterises a scene's triangles with source-over blending, four samples where the device allows.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "plot/pipeline/Scene.h"

namespace vx::rk::gpu {
class Buffer;
class Device;
class CommandQueue;
} // namespace vx::rk::gpu

namespace vx::rk::detail {

struct PlotMetalContext {
    std::shared_ptr<gpu::Device> device;
    std::shared_ptr<gpu::CommandQueue> queue;
    // The vertex buffers of a streamed render, kept for the next: making them again costs their
    // zeroing and page faults (tens of megabytes) on every render.
    std::shared_ptr<gpu::Buffer> spareVertices[2];

    // Throws std::runtime_error "Plot2 could not create the default Metal device" or "Plot2 could not
    // create a Metal command queue".
    PlotMetalContext();
    PlotMetalContext(const PlotMetalContext&) = delete;
    PlotMetalContext& operator=(const PlotMetalContext&) = delete;
    ~PlotMetalContext();
};

struct PlotImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels; // RGBA8, top row first
};

// Renders the triangles handed to it, batch after batch, into one picture: each batch is a render pass
// that loads what the passes before it drew. The device objects are made at the first batch or at
// finish, in the order of a single render, and a failure throws std::runtime_error.
class PlotRenderer : public VertexSink {
public:
    explicit PlotRenderer(PlotMetalContext& context);
    ~PlotRenderer() override;
    void begin(uint32_t width, uint32_t height, const std::array<float, 4>& background) override;
    void draw(const Vertex* vertices, uint64_t count) override;
    std::span<Vertex> room() override;
    // Draws the vertices the scene still holds, resolves the samples and reads the picture.
    PlotImage finish(const PlotScene& scene);

private:
    struct Target;
    PlotMetalContext& context_;
    uint32_t width_ = 1, height_ = 1;
    std::array<float, 4> background_{1, 1, 1, 1};
    std::unique_ptr<Target> target_;
    void prepare();
    void pass(const Vertex* vertices, uint64_t count, bool last);
    // The bytes of a vertex buffer for a batch of `count` vertices.
    static uint64_t roomFor(uint64_t count);
};

PlotImage renderPlot(PlotMetalContext& context, const PlotScene& scene);

} // namespace vx::rk::detail
