// Values to and from the value handles of the C interface. A bound value stands on its own: no
// reference, pointer or object anywhere in it, and buffers that own their bytes.
#pragma once

#include "vx/cvar.h"
#include "vx/tessarin.h"

namespace vx {

// A new handle (count 1) holding a bound copy of `value`; throws a member of the error family.
CVarHandle* cBindValue(const cvar& value);
// A copy of the handle's value, taken under its lock; the count is not changed.
cvar cUnbindValue(const CVarHandle* handle);

} // namespace vx
