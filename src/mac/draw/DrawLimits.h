// Limits of the drawing surface. Messages that state a limit are built from these constants.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx::rk {

// Pieces (drawn and skipped) that dashing may cut one segment into.
inline constexpr uint64_t cMaxDashPieces = 1048576;
// Width x height at or above this cannot be held in 64-bit byte counts.
inline constexpr unsigned long cMaxDrawPixels = 1ul << 62;
// Side of the glyph atlas in pixels.
inline constexpr unsigned long cAtlasSide = 2048;
// Font name and size pairs whose faces and glyph metrics a surface keeps for its layouts; one more
// starts the memo afresh.
inline constexpr size_t cMaxTextMetricTables = 64;
// Text bytes for which a render reserves vertex room in advance (six vertices a byte); beyond, the
// vertex list grows as glyphs are laid out.
inline constexpr uint64_t cTextVertexReserveBytes = 1u << 16;

} // namespace vx::rk
