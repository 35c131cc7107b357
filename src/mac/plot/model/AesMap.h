/*
 * Turns what a layer maps to an aesthetic into a value that can be drawn for one row. The map
 * functions look the entry up with findAesthetic, hand back the caller's fallback if there is
 * none, and otherwise read a name, a column cell or an expression. Numeric colour columns then
 * pass through colorDomain to paletteColor, text columns through categoryLevels to categoryColor.
 * Shapes and line types take their category order from orderedCategoryIndex, and sizes ask
 * isAfterStat whether a computed value should be scaled.
 */
#pragma once
// Aesthetic mapping: one aesthetic of one row to a colour, size, shape, line type or label. The
// `WithStat` twins evaluate expressions with the stat values of a cell, so after-stat references resolve.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plot/model/Expr.h"
#include "plot/model/PlotDescription.h"

namespace vx::rk::detail {

// Null when the layer does not map the aesthetic; otherwise a pointer into the layer's own map,
// valid only while that entry exists.
const cvar* findAesthetic(const LayerSpec& layer, const char* name);

Color mapColor(const PlotSpec& spec, const LayerSpec& layer, const char* aesthetic, uint64_t row,
               Color fallback);
Color mapColorWithStat(const PlotSpec& spec, const LayerSpec& layer, const char* aesthetic, uint64_t row,
                       const StatValues& stat, Color fallback);
double mapSize(const PlotSpec& spec, const LayerSpec& layer, uint64_t row, double fallback);
double mapSizeWithStat(const PlotSpec& spec, const LayerSpec& layer, uint64_t row, const StatValues& stat,
                       double fallback);
uint32_t mapShape(const PlotSpec& spec, const LayerSpec& layer, uint64_t row, uint32_t fallback);
uint32_t mapShapeWithStat(const PlotSpec& spec, const LayerSpec& layer, uint64_t row, const StatValues& stat,
                          uint32_t fallback);
uint32_t mapLineType(const PlotSpec& spec, const LayerSpec& layer, uint64_t row, uint32_t fallback);
uint32_t mapLineTypeWithStat(const PlotSpec& spec, const LayerSpec& layer, uint64_t row,
                             const StatValues& stat, uint32_t fallback);
std::string mapLabel(const LayerSpec& layer, const char* aesthetic, const PlotData& data, uint64_t row,
                     std::string fallback);
std::string mapLabelWithStat(const LayerSpec& layer, const char* aesthetic, const PlotData& data,
                             uint64_t row, const StatValues& stat, std::string fallback);

Color paletteColor(const AestheticScaleSpec& scale, double t);
// The code is a position in categoryLevels, and levels is the size of that list; levels matters
// only when the scale has no palette.
Color categoryColor(const AestheticScaleSpec& scale, uint64_t levels, double code);
std::pair<double, double> colorDomain(const AestheticScaleSpec& scale, const PlotData& data,
                                      std::string_view column);
// A column is categorical when the data holds a list of level names for it, so test this before
// calling categoryLevels.
bool isCategoricalColumn(const PlotData& data, std::string_view column);
// Throws std::runtime_error "Plot2 categorical column not found: " + name without level names.
const std::vector<std::string>& categoryLevels(const PlotData& data, std::string_view column);
std::string categoryLabel(const PlotData& data, std::string_view column, double value);
double orderedCategoryIndex(const PlotData& data, std::string_view column,
                            const std::vector<std::string>& limits, double value);
bool isAfterStat(const cvar& value);

} // namespace vx::rk::detail
