#pragma once
// Tick values of position scales, the ticks of text columns and the text of tick labels.

#include <string>
#include <string_view>
#include <vector>

#include "plot/model/PlotDescription.h"

namespace vx::rk::detail {

struct Tick {
    double position;
    std::string label;
};

// Values in the direction of the domain (descending when lo > hi).
std::vector<double> tickValues(const ScaleSpec& scale, int32_t target, double lo, double hi);
std::vector<double> niceBreaks(int32_t count, double lo, double hi);
std::vector<double> logBreaks(int32_t count, double lo, double hi);
std::vector<Tick> categoryTicks(const PlotData& data, std::string_view column, const ScaleSpec& scale);
double categoryIndex(const PlotData& data, std::string_view column, std::string_view level);
std::string formatTick(const ScaleSpec& scale, double value);

} // namespace vx::rk::detail
