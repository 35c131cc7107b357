#pragma once
// A CPU kernel library file: a shared object opened with dlopen, whose exported kernels become
// functions of the device layer. The file is trusted code of the host program.

#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "gpu/Library.h"
#include "vx/CGLKernel.h"

namespace vx::rk::glrun {

using ExternalKernel = void (*)(const vx::gpu::KernelThread& thread);

// What a kernel's threads see besides their position: the kernel and the buffers of the dispatch, by
// binding index. The owner fills `buffers` before each dispatch and keeps it while the run lasts.
struct KernelCall {
    ExternalKernel kernel = nullptr;
    const vx::gpu::KernelBuffer* buffers = nullptr;
    uint32_t bufferCount = 0;
};

class KernelFile {
public:
    // The library at `path`, or null when it cannot be loaded (or the failure seam says "library"),
    // with the loader's reason in `reason` (empty for the seam).
    static std::shared_ptr<KernelFile> open(const std::string& path, std::string& reason);
    ~KernelFile();
    KernelFile(const KernelFile&) = delete;
    KernelFile& operator=(const KernelFile&) = delete;

    // The kernel of that exported name, running with `call`, or null (also when the failure seam says
    // "function"). `call` must outlive the function; its kernel is set here.
    std::shared_ptr<gpu::Function> newFunction(std::string_view name, KernelCall& call);

private:
    explicit KernelFile(void* handle) : handle_(handle) {}
    void* handle_;
    std::deque<std::string> names_; // the functions' names live as long as the file
};

} // namespace vx::rk::glrun
