// One registry of the library, shared by every thread.
#include "classes/FrameRegistry.h"

#include <mutex>
#include <unordered_map>

namespace vx::rk {

namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_map<const void*, uint64_t> buffers;
};

Registry& registry() {
    static Registry* r = new Registry; // outlives the objects destroyed at exit
    return *r;
}

} // namespace

void recordFrameBuffer(const void* address, uint64_t bytes) {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    r.buffers[address] = bytes;
}

void forgetFrameBuffer(const void* address) noexcept {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    r.buffers.erase(address);
}

std::optional<uint64_t> frameBufferBytes(const void* address) {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    const auto at = r.buffers.find(address);
    if (at == r.buffers.end()) return std::nullopt;
    return at->second;
}

} // namespace vx::rk
