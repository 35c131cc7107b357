// The process environment as the C library keeps it: one lock for every read and write the library
// makes, and reads that copy the value while the lock is held.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace vx::detail {

// Serialises the library's own reads and writes of the process environment.
std::mutex& environmentMutex() noexcept;

// The value of `name` (which must hold no NUL byte), copied under the lock; nothing when it is unset.
std::optional<std::string> readEnvironment(const std::string& name);

} // namespace vx::detail
