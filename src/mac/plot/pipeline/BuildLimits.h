#pragma once
// Limits of the plot build. Messages that state a limit are built from these constants.

#include <cstdint>

namespace vx::rk {

// Vertices of one plot scene; a build that would pass it fails with "Plot2 scene is too large".
inline constexpr uint64_t cMaxSceneVertices = uint64_t(1) << 27;
// Panels of one facet grid (row levels times column levels); more fails with "Plot2 facet grid is too
// large".
inline constexpr uint64_t cMaxFacetPanels = 1024;

} // namespace vx::rk
