// The kernel library of bench/glrun: y = a * x + y.

#include "vx/CGLKernel.h"

extern "C" void saxpy(const vx::gpu::KernelThread& t) {
    const uint64_t i = t.position.width;
    float* y = t.buffer<float>(2);
    y[i] = t.buffer<float>(0)[0] * t.buffer<float>(1)[i] + y[i];
}
