// The byte hash behind the value hash, and the sorting of values by their ordering.
#pragma once

#include <cstdint>

#include "vx/cvar/value_inline.h"

namespace vx {
namespace detail {

// fasthash64 of `length` bytes at `data` with `seed`, exactly as published; blocks are read
// little-endian. Also serves single 64-bit words (their 8 little-endian bytes).
uint64_t fastHash64(const void* data, uint64_t length, uint64_t seed) noexcept;
// fasthash64 of the string's bytes.
uint64_t fastHash64(const cstr& text, uint64_t seed) noexcept;

// Sorts ascending by the value ordering (operator<), stably. The ordering is not a strict weak
// order (none and objects), so this sort never relies on one: it stays within the range and
// ends whatever the comparisons answer; an inconsistent ordering only leaves the arrangement
// unspecified. Exceptions of the comparisons leave as members of the error family, and the
// range then holds the same pointers in some order.
void sortValues(const cvar** first, const cvar** last);
// Pointers to the members of a set, ascending by the value ordering (as sortValues sorts them).
CVector<const cvar*> sortedMembers(const cvar::set_t& set);

} // namespace detail
} // namespace vx
