// The keys of the hashed index kinds (declared with the index handles): the 128-bit symbol-seeded hash of
// a value with its two words swapped (the first word is the low half of the key), and the first word
// alone as the value part of composite hashed keys. A key only preselects rows: `sameIndexedValue`
// confirms each hit.
#pragma once

#include "vx/CTableIndex_.h"
#include "vx/cstr.h"
#include "vx/cvar.h"

namespace vx::detail {

using IndexValueHash = cuint128 (*)(const cvar& value);

// `vx::cvar::hash128` with the symbol seed, as the value model returns it (first word high).
cuint128 symbolHash128(const cvar& value);

// The hash behind every hashed index key. Tests replace it to force two values onto one key.
extern IndexValueHash indexValueHash;

inline cuint128 swapWords(cuint128 hash) noexcept {
    return (hash << 64) | (hash >> 64);
}

} // namespace vx::detail
