#pragma once
// Render and compute pipelines: the functions, the colour attachment with its blending, the sample
// count and the depth format.

#include <cstdint>
#include <memory>

#include "gpu/Library.h"
#include "gpu/Resources.h"

namespace vx::rk::gpu {

enum class BlendFactor : uint32_t { Zero = 0, One = 1, SourceAlpha = 4, OneMinusSourceAlpha = 5 };

// Blending is result = source x sourceFactor + destination x destinationFactor, per channel group.
struct ColorAttachmentDescriptor {
    PixelFormat format = PixelFormat::Invalid;
    bool blendingEnabled = false;
    BlendFactor sourceRGB = BlendFactor::One;
    BlendFactor destinationRGB = BlendFactor::Zero;
    BlendFactor sourceAlpha = BlendFactor::One;
    BlendFactor destinationAlpha = BlendFactor::Zero;
};

struct RenderPipelineDescriptor {
    std::shared_ptr<Function> vertexFunction;
    std::shared_ptr<Function> fragmentFunction;
    uint32_t sampleCount = 1;
    ColorAttachmentDescriptor color;
    PixelFormat depthFormat = PixelFormat::Invalid;
};

struct ComputePipelineDescriptor {
    std::shared_ptr<Function> computeFunction;
};

class RenderPipeline {
public:
    explicit RenderPipeline(const RenderPipelineDescriptor& descriptor) : desc_(descriptor) {}
    const RenderPipelineDescriptor& descriptor() const { return desc_; }
    VertexFunction vertex() const { return desc_.vertexFunction->entry().vertexEntry; }
    FragmentFunction fragment() const { return desc_.fragmentFunction->entry().fragmentEntry; }
    uint32_t varyingCount() const { return desc_.vertexFunction->entry().varyingCount; }
    // The vertex function's record at buffer 0 (Library.h), 0 when it declares none.
    uint32_t vertexRecord() const { return desc_.vertexFunction->entry().vertexRecord; }
    bool colorIsVaryings() const {
        return desc_.fragmentFunction->entry().colorIsVaryings && varyingCount() >= 4;
    }

    // The fragment function's coverage form (Library.h), with the six varyings it reads.
    bool coverageFragment() const {
        return desc_.fragmentFunction->entry().coverageFragment && varyingCount() == 6;
    }
    float discardAlpha() const { return desc_.fragmentFunction->entry().discardAlpha; }

private:
    RenderPipelineDescriptor desc_;
};

class ComputePipeline {
public:
    ComputePipeline(std::shared_ptr<Function> function, uint32_t maxTotalThreads, uint32_t executionWidth)
        : function_(std::move(function)), maxTotal_(maxTotalThreads), width_(executionWidth) {}
    const Function& function() const { return *function_; }
    KernelFunction kernel() const { return function_->entry().kernelEntry; }
    uint32_t maxTotalThreadsPerThreadgroup() const { return maxTotal_; }
    uint32_t threadExecutionWidth() const { return width_; }

private:
    std::shared_ptr<Function> function_;
    uint32_t maxTotal_;
    uint32_t width_;
};

} // namespace vx::rk::gpu
