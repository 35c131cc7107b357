#pragma once
// Column expressions and their after-stat twin: one evaluator over an optional cell of stat values.

#include <array>
#include <cstdint>
#include <string_view>

#include "plot/model/PlotDescription.h"

namespace vx::rk::detail {

// The eighteen named values of one statistic cell.
struct StatValues {
    std::array<double, 18> values{};
};
double statValue(const StatValues& stat, std::string_view name);

double evalExpr(const cvar& expr, const PlotData& data, uint64_t row);
double evalCall(const cvar& node, const PlotData& data, uint64_t row);
double evalAfterStat(const cvar& expr, const PlotData& data, uint64_t row, const StatValues& stat);
double evalAfterStatCall(const cvar& node, const PlotData& data, uint64_t row, const StatValues& stat);

struct CallContext {
    const cvar& node;
    const PlotData& data;
    uint64_t row;
};
// The i-th argument evaluated at the context's row, or `fallback` when the node has fewer arguments.
double callArg(const CallContext& context, uint64_t i, double fallback);
bool headIs(const cvar& value, const char* name);
bool headIsOneOf(const cvar& value, const char* const* names, size_t count);

// Converts a double to an unsigned 64-bit integer by truncation; negative values and NaN give 0, values
// beyond the type's end its largest value.
uint64_t truncToUint64(double v);
// Output number row + 1 of SplitMix64 seeded with `seed`, as a double in [0, 1).
double splitMixUnit(uint64_t seed, uint64_t row);

} // namespace vx::rk::detail
