/*
 * Keeps the state of one kernel runner between calls: wanted sizes, the checked sizes and buffers
 * made from them, and the device objects.
 */
#pragma once
// The record behind vx::CGLRun.

#include <memory>
#include <vector>

#include "glrun/KernelFile.h"
#include "gpu/Device.h"
#include "vx/CGLRun.h"

namespace vx {

struct CGLRun_ {
    struct Argument {
        // The caller's memory, not owned; read at start() and written at await().
        void* host = nullptr;
        uint64_t size = 0;
        std::shared_ptr<rk::gpu::Buffer> buffer;
    };

    CGLRun* owner = nullptr;
    std::vector<Argument> arguments;
    std::shared_ptr<rk::gpu::Device> device;
    std::shared_ptr<rk::gpu::CommandQueue> queue;
    std::shared_ptr<rk::glrun::KernelFile> library;
    std::shared_ptr<rk::gpu::Function> function;
    std::shared_ptr<rk::gpu::ComputePipeline> pipeline;
    std::shared_ptr<rk::gpu::CommandBuffer> command; // the run in flight
    std::shared_ptr<rk::gpu::Buffer> memoryBuffer;
    std::shared_ptr<rk::gpu::Buffer> memorySizeBuffer;
    std::shared_ptr<rk::gpu::Buffer> logBuffer;
    std::shared_ptr<rk::gpu::Buffer> logSizeBuffer;
    std::shared_ptr<rk::gpu::Buffer> threadCountBuffer;
    uint64_t memoryBytes = 0;
    uint64_t logBytes = 0;
    uint64_t memoryPerThread = 0;
    uint64_t logPerThread = 0;
    uint64_t threads = 0;
    // A width of 0 is refused by prepare(), so a grid must be set before the first run.
    rk::gpu::Size3 grid{0, 1, 1};
    rk::gpu::Size3 threadGroup{0, 1, 1};
    bool prepared = false;
    // The sizes that passed prepare(), with the default group filled in; start() dispatches these.
    rk::gpu::Size3 dispatchGrid;
    rk::gpu::Size3 dispatchThreadGroup;

    // What the kernel's threads see: the kernel and the dispatch's buffers by index.
    rk::glrun::KernelCall call;
    // `call.buffers` points into this list, so it must not change during a run.
    std::vector<vx::gpu::KernelBuffer> boundBuffers;

    void refuseWhileRunning() const;
    std::shared_ptr<rk::gpu::Buffer> newBuffer(uint64_t size) const;
    void prepare();
    void release() noexcept;
};

} // namespace vx
