// Limits of the script classes.
#pragma once

#include <cstdint>

namespace vx::rk {

// Names a Movie object tries for its directory (one microsecond apart) before the movie store is left
// to refuse the last one.
inline constexpr uint32_t kMaxMovieDirectoryTries = 1000;

} // namespace vx::rk
