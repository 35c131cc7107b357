// Limits of the declaration layer, kept here until the library's limits header is next changed so
// that they join it in one edit.
#pragma once

#include <cstdint>

namespace vx {

// Declarator calls of the dialect parser active at once (each grouping parenthesis is one more), and
// nested readings of parenthesized lists on one thread.
inline constexpr uint64_t cMaxDeclaratorDepth = 128;

} // namespace vx
