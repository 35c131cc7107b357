// The interface of a CPU kernel library for vx::CGLRun (libtessarinmac). A kernel library is a shared
// object; each kernel is an exported function
//
//     extern "C" void NAME(const vx::gpu::KernelThread& thread);
//
// run once per thread of the grid, and may export `extern "C" unsigned long
// NAME_maxTotalThreadsPerThreadgroup` to limit its thread groups (default 1024). A kernel that throws
// ends its run with the exception's text. The library is trusted code of the host program.
#pragma once

#include <cstdint>

namespace vx::gpu {

struct KernelSize {
    uint64_t width = 0, height = 1, depth = 1;
};

// A bound buffer: its bytes and their count (data is never null for a bound buffer).
struct KernelBuffer {
    void* data = nullptr;
    uint64_t length = 0;
};

struct KernelThread {
    KernelSize position;      // in the grid
    KernelSize threadInGroup; // within its thread group
    KernelSize group;         // position of the thread group in the grid of groups
    KernelSize gridSize;
    KernelSize groupSize;
    const KernelBuffer* buffers = nullptr; // by binding index
    uint32_t bufferCount = 0;

    // The buffer at `index` as an array of T, or null when nothing is bound there.
    template <class T> T* buffer(uint32_t index) const {
        return index < bufferCount ? static_cast<T*>(buffers[index].data) : nullptr;
    }
    uint64_t length(uint32_t index) const { return index < bufferCount ? buffers[index].length : 0; }
    // The thread's index in the grid, rows first: x + width * (y + height * z).
    uint64_t linearIndex() const {
        return position.width + gridSize.width * (position.height + gridSize.height * position.depth);
    }
};

} // namespace vx::gpu
