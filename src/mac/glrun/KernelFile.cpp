#include "glrun/KernelFile.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "gpu/Faults.h"

namespace vx::rk::glrun {
namespace {

vx::gpu::KernelSize publicSize(const gpu::Size3& s) {
    return {s.width, s.height, s.depth};
}

// Runs the library's kernel for one device thread.
void runExternal(const gpu::KernelThread& t) {
    const auto& call = *static_cast<const KernelCall*>(t.context);
    vx::gpu::KernelThread thread;
    thread.position = publicSize(t.position);
    thread.threadInGroup = publicSize(t.threadInGroup);
    thread.group = publicSize(t.group);
    thread.gridSize = publicSize(t.gridSize);
    thread.groupSize = publicSize(t.groupSize);
    thread.buffers = call.buffers;
    thread.bufferCount = call.bufferCount;
    call.kernel(thread);
}

} // namespace

std::shared_ptr<KernelFile> KernelFile::open(const std::string& path, std::string& reason) {
    reason.clear();
    if (gpu::failureDue(gpu::Step::Library)) return nullptr;
    // A name without a slash would be searched along the library paths: it names the working
    // directory's file, as every relative path does.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    // A missing file is told as such; dlerror() would name it as a missing shared object.
    struct stat info;
    if (::stat(file.c_str(), &info) != 0) {
        reason = std::strerror(errno);
        return nullptr;
    }
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* error = dlerror();
        reason = error ? error : "dlopen failed";
        return nullptr;
    }
    return std::shared_ptr<KernelFile>(new KernelFile(handle));
}

KernelFile::~KernelFile() {
    dlclose(handle_);
}

std::shared_ptr<gpu::Function> KernelFile::newFunction(std::string_view name, KernelCall& call) {
    if (gpu::failureDue(gpu::Step::Function)) return nullptr;
    const std::string& stored = names_.emplace_back(name);
    auto kernel = reinterpret_cast<ExternalKernel>(dlsym(handle_, stored.c_str()));
    if (!kernel) {
        names_.pop_back();
        return nullptr;
    }
    uint32_t maxThreads = 0;
    const std::string limitName = stored + "_maxTotalThreadsPerThreadgroup";
    if (const auto* limit = static_cast<const unsigned long*>(dlsym(handle_, limitName.c_str())))
        maxThreads = *limit > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                                   : uint32_t(*limit);
    call.kernel = kernel;
    gpu::FunctionEntry entry = gpu::FunctionEntry::kernel(stored, runExternal, maxThreads);
    entry.context = &call;
    return std::make_shared<gpu::Function>(entry);
}

} // namespace vx::rk::glrun
