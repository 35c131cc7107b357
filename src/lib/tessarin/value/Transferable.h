// Whether a value can travel in a message to another process.
#pragma once

#include "vx/cvar.h"

namespace vx::rk {

// Throws the error that sending `value` to a peer would meet: the writer's refusals (nesting past
// cMaxEncodingDepth levels, object values, map keys too long) or the peer's reader's (pointer values,
// which mean nothing in another process). Writes nothing.
void requireTransferable(const cvar& value);

} // namespace vx::rk
