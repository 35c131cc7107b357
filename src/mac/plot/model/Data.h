#pragma once
// The data columns of a plot: reading the "data" section, the generators, and the column lookups.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plot/model/PlotDescription.h"

namespace vx::rk::detail {

// Reads the "data" section. The only diagnostics are truncated generated columns, at data.<name>.
PlotData parseData(const cvar& value, Diagnostics* diagnostics = nullptr);
void parseDataColumn(PlotData& data, const cvar& entry, Diagnostics* diagnostics = nullptr);
void setNumericColumn(PlotData& data, const std::string& name, std::vector<double> values);
void setTextColumn(PlotData& data, const std::string& name, const std::vector<std::string>& texts);
bool hasColumn(const PlotData& data, std::string_view name);
// Throw std::runtime_error "Plot2 data column not found: " + name for a missing column.
const std::vector<double>& columnValues(const PlotData& data, std::string_view name);
double columnValue(const PlotData& data, std::string_view name, uint64_t row);
// `truncated`, when given, is set when a generator stopped at the row limit.
std::vector<double> evalColumn(const cvar& value, const PlotData& data, uint64_t n,
                               bool* truncated = nullptr);
bool isGenerator(const cvar& value);
std::vector<double> numbersOf(const cvar& vector);
std::vector<std::string> textsOf(const cvar& vector);
// At least one string or symbol, every other element an integer, a float or a Boolean.
bool isTextVector(const cvar& vector);
// The numeric reading of one value: NaN for what holds no number.
double numericValue(const cvar& value);
// Length of the longest numeric column (0 without columns).
uint64_t defaultLength(const PlotData& data);

} // namespace vx::rk::detail
