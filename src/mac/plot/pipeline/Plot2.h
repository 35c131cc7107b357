#pragma once
// The plot renderer: a device and queue made once per plot object, and the render step that
// rasterises a scene's triangles with source-over blending, four samples where the device allows.

#include <cstdint>
#include <memory>
#include <vector>

#include "plot/pipeline/Scene.h"

namespace vx::rk::gpu {
class Device;
class CommandQueue;
} // namespace vx::rk::gpu

namespace vx::rk::detail {

struct PlotMetalContext {
    std::shared_ptr<gpu::Device> device;
    std::shared_ptr<gpu::CommandQueue> queue;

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

PlotImage renderPlot(PlotMetalContext& context, const PlotScene& scene);

} // namespace vx::rk::detail
