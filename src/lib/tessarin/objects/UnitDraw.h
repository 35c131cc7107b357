// The unit draw of the random number object.
#pragma once

#include <cstdint>

namespace vx::rk {

// A 64-bit engine output as a double in [0, 1): the output rounded to a double, times 2^-64. The
// outputs that round up to 2^64 give the largest double below 1, so that no draw reaches 1.
inline double unitDraw(uint64_t output) noexcept {
    constexpr double belowOne = 1.0 - 0x1p-53;
    const double u = double(output) * 0x1p-64;
    return u < 1.0 ? u : belowOne;
}

} // namespace vx::rk
