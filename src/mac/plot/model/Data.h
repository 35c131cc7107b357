#pragma once
// The data columns of a plot: reading the "data" section, the generators, and the column lookups.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plot/model/PlotDescription.h"
#include "plot/model/PlotLimits.h"

namespace vx::rk::detail {

// Reads the "data" section. The only diagnostics are truncated generated columns, at data.<name>, and a
// section that reached its value limit, at data.
PlotData parseData(const cvar& value, Diagnostics* diagnostics = nullptr);
void parseDataColumn(PlotData& data, const cvar& entry, Diagnostics* diagnostics = nullptr);
void setNumericColumn(PlotData& data, const std::string& name, std::vector<double> values);
void setTextColumn(PlotData& data, const std::string& name, const std::vector<std::string>& texts);
bool hasColumn(const PlotData& data, std::string_view name);
// Throw std::runtime_error "Plot2 data column not found: " + name for a missing column.
const std::vector<double>& columnValues(const PlotData& data, std::string_view name);
double columnValue(const PlotData& data, std::string_view name, uint64_t row);
// The finite range of an existing column, worked out once while it is unchanged. The levels (finite
// values in order of first appearance) are filled only when `levels` is set.
const ColumnFacts& columnFacts(const PlotData& data, std::string_view name, bool levels = false);
// The rows a generated column may hold, and whether a generator stopped there.
struct ColumnRoom {
    uint64_t rows = cMaxGeneratedRows;
    bool truncated = false;
};
// `room`, when given, bounds generated columns (else the row limit does) and records a truncation.
std::vector<double> evalColumn(const cvar& value, const PlotData& data, uint64_t n,
                               ColumnRoom* room = nullptr);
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
