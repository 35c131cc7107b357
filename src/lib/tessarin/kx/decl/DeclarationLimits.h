// Limits of the declaration layer; they join the library's limits header when that header is next
// changed, so that one edit rebuilds everything once.
#pragma once

#include <cstdint>

namespace vx {

// Declarator calls of the dialect parser active at once (each grouping parenthesis is one more), and
// nested readings of parenthesized lists on one thread.
inline constexpr uint64_t cMaxDeclaratorDepth = 128;

} // namespace vx
