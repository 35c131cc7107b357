#pragma once
// Limits of the plot specification readers and evaluators. Messages that state a limit are built from
// these constants.

#include <cstddef>
#include <cstdint>

namespace vx::rk {

// Rows of one generated data column; a generator stops there.
inline constexpr uint64_t cMaxGeneratedRows = 16777216;
// Values of the whole data section, across its columns (two columns at the row limit); the reader
// stops generating there.
inline constexpr uint64_t cMaxSectionValues = 2 * cMaxGeneratedRows;
// Largest bin count of a layer, and largest smoothing window.
inline constexpr int32_t cMaxLayerBins = 65536;
inline constexpr int32_t cMaxLayerWindow = 65536;
// Levels of an expression that the evaluators descend; deeper levels evaluate to NaN.
inline constexpr uint32_t cMaxExprDepth = 256;
// Tick counts and label precision of a positional scale.
inline constexpr int32_t cMaxTickCount = 64;
inline constexpr int32_t cMaxLabelPrecision = 12;

} // namespace vx::rk
