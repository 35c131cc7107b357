#pragma once
// Limits of the model loader and the generators; messages that state a limit are built from these.

#include <cstddef>
#include <cstdint>

namespace vx::rk {

// Arrays and objects open at once while the model JSON is read.
inline constexpr size_t cMaxRenderJSONDepth = 256;
// Largest texture-coordinate set number a primitive may use; larger and negative ones are ignored.
inline constexpr int cMaxTexCoordSet = 1023;
// Subdivision levels of an icosphere (more would pass 32-bit indices).
inline constexpr uint64_t cMaxIcosphereSubdivisions = 14;
// Vertices and indices of one generated model.
inline constexpr uint64_t cMaxGeneratedElements = 0xFFFFFFFFull;
// A GLB length field is 32 bits: larger files cannot be GLB files.
inline constexpr uint64_t cMaxGLBFileSize = 0xFFFFFFFFull;
// Decoded vertices, indices, texels and key values one GLB model may hold, unless the renderer is
// given another budget.
inline constexpr uint64_t cDefaultModelMemoryBudget = uint64_t(1) << 30;

} // namespace vx::rk
