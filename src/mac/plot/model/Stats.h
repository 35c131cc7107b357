#pragma once
// The condensing layer statistics (count, bin, summary, boxplot), their cells and the stat values each
// cell offers to after-stat expressions.

#include <cstdint>
#include <string_view>
#include <vector>

#include "plot/model/Expr.h"
#include "plot/model/PlotDescription.h"

namespace vx::rk::detail {

struct CountCell {
    double x;
    double count;
    uint64_t row; // first row of the cell
    double group;
};

struct BinCell {
    double xmin;
    double xmax; // xmin + 0.92 of the bin's interval: the drawn bar
    double count;
    uint64_t row;
    double group;
};

struct SummaryCell {
    double x;
    double value; // the summary function's result
    double min;
    double max;
    double rows; // rows that joined the cell
    double mean;
    double median;
    double valueMin;
    double valueMax;
    double sum;
    double group;
    uint64_t row;
};

struct BoxCell {
    double x;
    double lowerWhisker;
    double q1;
    double median;
    double q3;
    double upperWhisker;
    double min;
    double max;
    double mean;
    double sum;
    double n;
    double group;
    uint64_t row;
};

using RowList = std::vector<uint64_t>;

std::vector<CountCell> countStat(const PlotData& data, const LayerSpec& layer, const RowList& rows);
std::vector<BinCell> binStat(const PlotData& data, const LayerSpec& layer, const RowList& rows);
std::vector<SummaryCell> summaryStat(const PlotData& data, const LayerSpec& layer, const RowList& rows);
std::vector<BoxCell> boxplotStat(const PlotData& data, const LayerSpec& layer, const RowList& rows);

// The mapping that groups summary and boxplot rows, or null.
const cvar* summaryGroupAes(const LayerSpec& layer, const PlotData& data);
double summaryValue(std::string_view function, double mean, double median, double min, double max, double sum,
                    double rows);
bool isCountFunction(std::string_view function);

// The stat values of one cell; `total` is the sum of count (count, bin), rows (summary) or n (boxplot)
// over the cells of its table.
StatValues statValuesOf(const CountCell& cell, double total);
StatValues statValuesOf(const BinCell& cell, double total);
StatValues statValuesOf(const SummaryCell& cell, double total);
StatValues statValuesOf(const BoxCell& cell, double total);
double statTotal(const std::vector<CountCell>& cells);
double statTotal(const std::vector<BinCell>& cells);
double statTotal(const std::vector<SummaryCell>& cells);
double statTotal(const std::vector<BoxCell>& cells);

} // namespace vx::rk::detail
