// Kernels of the test library, built as a shared object with the ".metallib" ending.

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "vx/CGLKernel.h"

using vx::gpu::KernelThread;

extern "C" {

// out[i] = a[i] + b[i] over floats: buffers 0, 1, 2.
void add(const KernelThread& t) {
    const uint64_t i = t.linearIndex();
    if (i * sizeof(float) >= t.length(2)) return;
    t.buffer<float>(2)[i] = t.buffer<float>(0)[i] + t.buffer<float>(1)[i];
}

// y[i] = a * x[i] + y[i]: buffer 0 holds a, 1 x, 2 y.
void saxpy(const KernelThread& t) {
    const uint64_t i = t.linearIndex();
    float* y = t.buffer<float>(2);
    y[i] = t.buffer<float>(0)[0] * t.buffer<float>(1)[i] + y[i];
}

// Thread 0 copies what it sees into buffer 0 (uint64 values): the buffer count, then for every
// other binding its length and its first eight bytes (0 when shorter), and whether it is all zero.
void inspect(const KernelThread& t) {
    if (t.linearIndex() != 0) return;
    auto* out = t.buffer<uint64_t>(0);
    const uint64_t room = t.length(0) / 8;
    uint64_t n = 0;
    auto put = [&](uint64_t v) {
        if (n < room) out[n++] = v;
    };
    put(t.bufferCount);
    for (uint32_t i = 1; i < t.bufferCount; ++i) {
        const auto* bytes = t.buffer<const unsigned char>(i);
        uint64_t first = 0;
        if (t.length(i) >= 8) std::memcpy(&first, bytes, 8);
        bool zero = true;
        for (uint64_t k = 0; k < t.length(i); ++k)
            zero = zero && bytes[k] == 0;
        put(t.length(i));
        put(first);
        put(zero);
    }
}

// Every thread records its position, its position in the group and its group into buffer 0
// (9 uint32 values a thread, by linear index), and counts itself in buffer 1.
void positions(const KernelThread& t) {
    auto* out = t.buffer<uint32_t>(0) + t.linearIndex() * 9;
    const vx::gpu::KernelSize* sizes[] = {&t.position, &t.threadInGroup, &t.group};
    for (int k = 0; k < 3; ++k) {
        out[3 * k] = uint32_t(sizes[k]->width);
        out[3 * k + 1] = uint32_t(sizes[k]->height);
        out[3 * k + 2] = uint32_t(sizes[k]->depth);
    }
    __atomic_fetch_add(t.buffer<uint32_t>(1), 1, __ATOMIC_RELAXED);
}

// Writes "thread <i>" into its log slot (binding 2 with no arguments before the runner's buffers).
void writeLog(const KernelThread& t) {
    const uint64_t logBytes = *t.buffer<uint64_t>(3);
    const uint64_t threads = *t.buffer<uint64_t>(4);
    const uint64_t slot = logBytes / threads;
    char text[32];
    const int length = std::snprintf(text, sizeof text, "thread %llu", (unsigned long long)t.linearIndex());
    std::memcpy(t.buffer<char>(2) + t.linearIndex() * slot, text, std::min<uint64_t>(slot, uint64_t(length)));
}

// Counts its runs in its scratch slot and reports the count in buffer 0 (uint64 per thread); the
// scratch memory is binding 1 with one argument.
void countRuns(const KernelThread& t) {
    const uint64_t memoryBytes = *t.buffer<uint64_t>(2);
    const uint64_t threads = *t.buffer<uint64_t>(5);
    auto* slot = reinterpret_cast<uint64_t*>(t.buffer<char>(1) + t.linearIndex() * (memoryBytes / threads));
    t.buffer<uint64_t>(0)[t.linearIndex()] = ++*slot;
}

// Doubles buffer 0's floats, then fails.
void fail(const KernelThread& t) {
    t.buffer<float>(0)[t.linearIndex()] *= 2;
    throw std::runtime_error(": kernel gave up");
}

void limited(const KernelThread&) {}
unsigned long limited_maxTotalThreadsPerThreadgroup = 8;

} // extern "C"
