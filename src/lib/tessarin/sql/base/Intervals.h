// Interval values: a length in seconds, read from interval text and written as it.
#pragma once

#include <cstdint>

#include "vx/cstr.h"
#include "vx/cvar.h"

namespace vx::rk {

cvar makeInterval(int64_t seconds);
inline cvar intervalValue(int64_t seconds) {
    return makeInterval(seconds);
}
bool isInterval(const cvar& value);
int64_t intervalLength(const cvar& value);
int64_t parseIntervalText(const cstr& text);
cstr intervalText(int64_t seconds);

} // namespace vx::rk
