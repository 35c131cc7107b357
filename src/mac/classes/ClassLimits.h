// Limits of the script classes.
#pragma once

#include <cstdint>

namespace vx::rk {

// Names a Movie object tries for its directory (one microsecond apart) before the movie store is left
// to refuse the last one.
inline constexpr uint32_t kMaxMovieDirectoryTries = 1000;
// Names tried for the private directory a film is encoded in before the encode fails.
inline constexpr uint32_t kMaxFilmDirectoryTries = 100;

} // namespace vx::rk
