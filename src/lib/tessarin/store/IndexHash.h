// The keys of the hashed index kinds: the 128-bit symbol-seeded hash of a value with its two words
// swapped (the first word is the low half of the key), and the first word alone as the value part of
// composite hashed keys. A key only preselects rows: `sameIndexedValue` confirms each hit.
#pragma once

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

inline cuint128 hashedIndexKey(const cvar& value) {
    return swapWords(indexValueHash(value));
}

// The key of a string value with this text, without making the value.
inline cuint128 hashedIndexKey(const cstr& text) {
    if (indexValueHash != &symbolHash128) return hashedIndexKey(cvar(text));
    return swapWords(cMurmurHash3(text.data(), text.size(), cSymbolSeed));
}

inline unsigned long long compositeValueHash(const cvar& value) {
    return static_cast<unsigned long long>(indexValueHash(value) >> 64);
}

// Whether two values are one value for a hashed index: equal values, and NaN with NaN, which hash alike.
bool sameIndexedValue(const cvar& a, const cvar& b);

} // namespace vx::detail
