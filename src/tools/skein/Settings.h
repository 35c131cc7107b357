// The settings model of vx-skein: the checks of setting values and the validation of a whole
// settings map.
#pragma once

#include <cstdint>

#include "vx/cstr.h"
#include "vx/cvar.h"

namespace skein {

// A string or symbol (or a reference to one) without NUL bytes; returns its text.
vx::cstr checkString(const vx::cvar& value, const vx::cstr& label);
// An integer value (or a reference to one) in [lower, upper].
int32_t checkInteger(const vx::cvar& value, const vx::cstr& label, int32_t lower, int32_t upper);
// A non-empty text that does not begin with "-" and holds no space or control byte.
void checkDestination(const vx::cstr& text);
// A vector of distinct destinations.
void checkDestinations(const vx::cvar& value, const vx::cstr& label);
// A map from destination to a count in [0, 2147483647].
void checkCounts(const vx::cvar& value, const vx::cstr& label);

// Validates a deep copy of `given` and returns it with its texts as strings and logPath expanded;
// `historyCount` receives the history size. Throws on the first failed check.
vx::cvar validateSettings(const vx::cvar& given, int32_t& historyCount);

} // namespace skein
