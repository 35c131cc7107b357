/*
 * Reads environment variables, building the returned string before the shared mutex is released,
 * because a later setenv may invalidate the pointer from getenv.
 */
#include "platform/Environment.h"

#include <cstdlib>

namespace vx::detail {

std::mutex& environmentMutex() noexcept {
    static std::mutex mutex;
    return mutex;
}

std::optional<std::string> readEnvironment(const std::string& name) {
    std::lock_guard lock(environmentMutex());
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

} // namespace vx::detail
