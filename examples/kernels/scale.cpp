// The kernel library of kernel_scale: a shared object exporting one kernel, built by the examples'
// CMakeLists.txt as kernels/scale.metallib. Buffer 0 holds the floats, buffer 1 the factor.
#include "vx/CGLKernel.h"

extern "C" void scale(const vx::gpu::KernelThread& thread) {
    float* values = thread.buffer<float>(0);
    const float factor = *thread.buffer<float>(1);
    const uint64_t i = thread.linearIndex();
    if (i < thread.length(0) / sizeof(float)) values[i] *= factor;
}
