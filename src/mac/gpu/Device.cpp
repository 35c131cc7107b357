/*
 * Checks each request for a device object against the device's limits and feature answers, then
 * builds it; a refusal is a null pointer. Except for a copy from null bytes, a creation call asks
 * the failure seam before it looks at its arguments, so a request that would be refused anyway
 * still counts as an occurrence. The limits are set once in the constructor from a copy of the
 * options. defaultDevice() takes those options from a process-wide value under a mutex, so
 * changing that value affects only devices made later.
 */
#include "gpu/Device.h"

#include <cstring>
#include <mutex>
#include <new>

#include "gpu/Faults.h"
#include "gpu/WorkPool.h"

namespace vx::rk::gpu {

namespace {
std::mutex gOptionsMutex;
DeviceOptions gDefaultOptions;

bool renderable(PixelFormat f) {
    return f == PixelFormat::RGBA8Unorm || f == PixelFormat::R8Unorm;
}
} // namespace

// The body replaces just two limits; the thread group sizes and the execution width keep the
// defaults of Limits.
Device::Device(const DeviceOptions& options) : options_(options), pool_(WorkPool::shared(options.threads)) {
    limits_.maxTextureDimension = options.familyApple10 ? cMaxTextureDimensionApple10 : cMaxTextureDimension;
    limits_.maxBufferLength = options.maxBufferLength;
}

Device::~Device() = default;

std::shared_ptr<CommandQueue> Device::newCommandQueue() {
    if (failureDue(Step::CommandQueue)) return nullptr;
    // For a device no shared_ptr owns, lock() yields null, where shared_from_this() would throw.
    // The queue receives a strong reference.
    std::shared_ptr<Device> self = weak_from_this().lock();
    if (!self) return nullptr;
    return std::make_shared<CommandQueue>(std::move(self));
}

namespace {
// A buffer of `length` bytes, copied from `bytes` when given (one pass over the memory, not a zero
// fill and then a copy); null when the seam, the length or the allocation says no.
std::shared_ptr<Buffer> makeBuffer(const void* bytes, uint64_t length, uint64_t limit, StorageMode storage) {
    // The seam stands first because || stops at the first true operand: behind the length tests, a
    // refused length would not be counted. A length equal to the limit passes.
    if (failureDue(Step::Buffer) || length == 0 || length > limit) return nullptr;
    try {
        return bytes ? std::make_shared<Buffer>(bytes, length, storage)
                     : std::make_shared<Buffer>(length, storage);
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const std::length_error&) {
        // Standard containers throw length_error, not bad_alloc, for a size beyond their max_size,
        // so both become null.
        return nullptr;
    }
}
} // namespace

std::shared_ptr<Buffer> Device::newBuffer(uint64_t length, StorageMode storage) {
    return makeBuffer(nullptr, length, limits_.maxBufferLength, storage);
}

std::shared_ptr<Buffer> Device::newBuffer(const void* bytes, uint64_t length, StorageMode storage) {
    // Null has to stop here, since makeBuffer takes null bytes as a request for a zeroed buffer.
    // This return comes before the seam, so it uses up no armed Buffer failure.
    if (!bytes) return nullptr;
    return makeBuffer(bytes, length, limits_.maxBufferLength, storage);
}

std::shared_ptr<Texture> Device::newTexture(const TextureDescriptor& d) {
    if (failureDue(Step::Texture)) return nullptr;
    if (bytesPerTexel(d.format) == 0 || d.width == 0 || d.height == 0) return nullptr;
    if (d.width > limits_.maxTextureDimension || d.height > limits_.maxTextureDimension) return nullptr;
    if (d.mipmapLevelCount != 1 || !supportsSampleCount(d.sampleCount)) return nullptr;
    // Usage is a bit mask; a 4-sample texture needs the render target bit, whatever other bits are
    // set.
    if (d.sampleCount != 1 && !(d.usage & cUsageRenderTarget)) return nullptr;
    try {
        return std::make_shared<Texture>(d);
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const std::length_error&) {
        return nullptr;
    }
}

std::shared_ptr<Sampler> Device::newSampler(const SamplerDescriptor& descriptor) {
    if (failureDue(Step::Sampler)) return nullptr;
    return std::make_shared<Sampler>(descriptor);
}

std::shared_ptr<DepthState> Device::newDepthState(const DepthStencilDescriptor& descriptor) {
    if (failureDue(Step::DepthState)) return nullptr;
    return std::make_shared<DepthState>(descriptor);
}

std::shared_ptr<Library> Device::newLibrary(std::string_view programName) {
    if (failureDue(Step::Library)) return nullptr;
    const Program* program = findProgram(programName);
    if (!program) return nullptr;
    return std::make_shared<Library>(*program);
}

std::shared_ptr<RenderPipeline> Device::newRenderPipeline(const RenderPipelineDescriptor& d) {
    if (failureDue(Step::RenderPipeline)) return nullptr;
    // Kind and entry pointer are separate fields of FunctionEntry, so a matching kind alone does
    // not prove there is something to call.
    if (!d.vertexFunction || d.vertexFunction->kind() != FunctionKind::Vertex ||
        !d.vertexFunction->entry().vertexEntry)
        return nullptr;
    if (!d.fragmentFunction || d.fragmentFunction->kind() != FunctionKind::Fragment ||
        !d.fragmentFunction->entry().fragmentEntry)
        return nullptr;
    // VertexOut has room for cMaxVaryings floats, so two functions that agree on 33 are still
    // refused.
    const uint32_t varyings = d.vertexFunction->entry().varyingCount;
    if (varyings > cMaxVaryings || varyings != d.fragmentFunction->entry().varyingCount) return nullptr;
    if (!supportsSampleCount(d.sampleCount) || !renderable(d.color.format)) return nullptr;
    if (d.depthFormat != PixelFormat::Invalid && d.depthFormat != PixelFormat::Depth32Float) return nullptr;
    return std::make_shared<RenderPipeline>(d);
}

std::shared_ptr<ComputePipeline> Device::newComputePipeline(const std::shared_ptr<Function>& function) {
    if (failureDue(Step::ComputePipeline)) return nullptr;
    if (!function || function->kind() != FunctionKind::Kernel || !function->entry().kernelEntry)
        return nullptr;
    // A kernel can lower the device's limit but not raise it: with 1024, asking for 256 gives 256,
    // while 0 or 4096 gives 1024.
    uint32_t total = limits_.maxTotalThreadsPerThreadgroup;
    const uint32_t asked = function->entry().maxTotalThreadsPerThreadgroup;
    if (asked != 0 && asked < total) total = asked;
    return std::make_shared<ComputePipeline>(function, total, limits_.threadExecutionWidth);
}

AccelerationStructureSizes Device::accelerationStructureSizes(const PrimitiveStructureDescriptor& d) const {
    // Summed in 64 bits over all geometries; 1000 triangles give {64256, 16256, 0}.
    uint64_t triangles = 0;
    for (const auto& g : d.geometries)
        triangles += g.triangleCount;
    // Nominal figures: the structure lives in Embree's memory, the scratch is not used.
    return {256 + triangles * 64, 256 + triangles * 16, 0};
}

AccelerationStructureSizes Device::accelerationStructureSizes(const InstanceStructureDescriptor& d) const {
    // The cast comes before the multiplication so that the product is formed in 64 bits. Ten
    // instances give {1536, 576, 576}.
    return {256 + uint64_t(d.instanceCount) * 128, 256 + uint64_t(d.instanceCount) * 32,
            256 + uint64_t(d.instanceCount) * 32};
}

std::shared_ptr<AccelerationStructure> Device::newAccelerationStructure(uint64_t size) {
    if (failureDue(Step::AccelerationStructure) || size == 0) return nullptr;
    return std::make_shared<AccelerationStructure>(size);
}

std::shared_ptr<Device> defaultDevice() {
    if (failureDue(Step::Device)) return nullptr;
    // Every call makes a separate device, not a shared singleton.
    return std::make_shared<Device>(defaultDeviceOptions());
}

void setDefaultDeviceOptions(const DeviceOptions& options) {
    std::lock_guard lock(gOptionsMutex);
    gDefaultOptions = options;
}

DeviceOptions defaultDeviceOptions() {
    std::lock_guard lock(gOptionsMutex);
    // The returned copy is made before the lock is released, so a concurrent set cannot tear it.
    return gDefaultOptions;
}

} // namespace vx::rk::gpu
