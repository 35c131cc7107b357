#pragma once
// The CPU device: its limits and feature answers, and the factory of queues, resources, libraries and
// pipelines. Creation calls return null on failure, as the platform's do; callers give the message.

#include <cstdint>
#include <memory>
#include <string_view>

#include "gpu/Commands.h"
#include "gpu/GpuLimits.h"
#include "gpu/Library.h"
#include "gpu/Pipeline.h"
#include "gpu/RayScene.h"
#include "gpu/Resources.h"

namespace vx::rk::gpu {

class WorkPool;

struct Limits {
    uint32_t maxTextureDimension = cMaxTextureDimension;
    uint64_t maxBufferLength = cDefaultMaxBufferLength;
    Size3 maxThreadsPerThreadgroup{1024, 1024, 64};
    uint32_t maxTotalThreadsPerThreadgroup = 1024;
    uint32_t threadExecutionWidth = 32;
};

// What a device answers; tests make devices that answer otherwise.
struct DeviceOptions {
    bool familyApple10 = false; // true: textures up to 32768
    bool raytracing = true;
    bool sampleCount4 = true;
    uint64_t maxBufferLength = cDefaultMaxBufferLength;
    uint32_t threads = 0; // worker threads of the device's pool; 0: one per hardware thread
};

// Devices live in a std::shared_ptr (queues and command buffers keep theirs alive); a device made
// otherwise gives no command queue.
class Device : public std::enable_shared_from_this<Device> {
public:
    explicit Device(const DeviceOptions& options);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const DeviceOptions& options() const { return options_; }
    const Limits& limits() const { return limits_; }
    bool supportsFamilyApple10() const { return options_.familyApple10; }
    bool supportsRaytracing() const { return options_.raytracing; }
    bool supportsSampleCount(uint32_t count) const {
        return count == 1 || (count == 4 && options_.sampleCount4);
    }

    std::shared_ptr<CommandQueue> newCommandQueue();
    // A zeroed buffer; null for length 0, above maxBufferLength or when memory runs out.
    std::shared_ptr<Buffer> newBuffer(uint64_t length, StorageMode storage = StorageMode::Shared);
    // A buffer holding a copy of `bytes`.
    std::shared_ptr<Buffer> newBuffer(const void* bytes, uint64_t length,
                                      StorageMode storage = StorageMode::Shared);
    // Null for a zero or too large dimension, an unknown format, a sample count other than 1 or a
    // supported 4 (4 only for render targets), more than one mipmap level, or no memory.
    std::shared_ptr<Texture> newTexture(const TextureDescriptor& descriptor);
    std::shared_ptr<Sampler> newSampler(const SamplerDescriptor& descriptor);
    std::shared_ptr<DepthState> newDepthState(const DepthStencilDescriptor& descriptor);
    // The registered program of that name, or null.
    std::shared_ptr<Library> newLibrary(std::string_view programName);
    // Null when a function is missing or of the wrong kind, their varying counts differ, the sample
    // count is not supported, or the colour format cannot be rendered to.
    std::shared_ptr<RenderPipeline> newRenderPipeline(const RenderPipelineDescriptor& descriptor);
    // Null when the function is missing or not a kernel.
    std::shared_ptr<ComputePipeline> newComputePipeline(const std::shared_ptr<Function>& function);
    std::shared_ptr<ComputePipeline> newComputePipeline(const ComputePipelineDescriptor& descriptor) {
        return newComputePipeline(descriptor.computeFunction);
    }
    AccelerationStructureSizes
    accelerationStructureSizes(const PrimitiveStructureDescriptor& descriptor) const;
    AccelerationStructureSizes
    accelerationStructureSizes(const InstanceStructureDescriptor& descriptor) const;
    // Null for size 0 or when the failure seam says so.
    std::shared_ptr<AccelerationStructure> newAccelerationStructure(uint64_t size);

    WorkPool& pool() { return *pool_; }

private:
    DeviceOptions options_;
    Limits limits_;
    std::shared_ptr<WorkPool> pool_;
};

// The system default device with the default options; null when the failure seam says "device".
std::shared_ptr<Device> defaultDevice();
// The options defaultDevice() uses from now on (tests: thread counts, limits, feature answers).
void setDefaultDeviceOptions(const DeviceOptions& options);
DeviceOptions defaultDeviceOptions();

} // namespace vx::rk::gpu
