// The monotonic clock of the messaging layer, in nanoseconds: deadlines and turn budgets.
#pragma once

#include <chrono>
#include <cstdint>

namespace vx::rk {

inline int64_t steadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace vx::rk
