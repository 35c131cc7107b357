// The library's bound on one message taken whole from a peer: a messenger message and an HTTP
// client's answer are held in memory until complete, so neither may grow past it. Kept apart from
// vx/cLimits.h, which every source includes through the value type.
#pragma once

#include <cstdint>

namespace vx {

inline constexpr uint64_t cMaxMessageSize = uint64_t(1) << 30;

} // namespace vx
