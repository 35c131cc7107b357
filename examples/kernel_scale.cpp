// kernel_scale: a kernel of a CPU kernel library run over a grid with CGLRun. The library
// (kernels/scale.cpp, built into kernels/scale.metallib) is a shared object exporting
// `extern "C" void scale(const vx::gpu::KernelThread&)`; its relative path is taken from the working
// directory. The arguments are copied to the device before the run and back after it.
//
//   cd build/release/examples && ./kernel_scale
#include <cstdint>
#include <iostream>
#include <numeric>
#include <vector>

#include "vx/CError.h"
#include "vx/CGLRun.h"

int main() {
    try {
        std::vector<float> values(1000);
        std::iota(values.begin(), values.end(), 0.0f);
        float factor = 2.5f;
        vx::CGLRun run("kernels/scale.metallib", "scale");
        run.add(values.data(), values.size() * sizeof(float));
        run.add(&factor, sizeof factor);
        run.setGrid(values.size(), 1, 1);
        run.run();
        double sum = 0;
        for (float v : values)
            sum += v;
        std::cout << "values[999] = " << values[999] << ", sum = " << int64_t(sum) << "\n";
        return 0;
    } catch (const vx::CError& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
