/*
 * Turns a layer's rows into the positions its marks are drawn at. Raw x and y come from the
 * layer's mappings, and adjustedPosition shifts them for nudge, dodge or jitter. Stack and fill go
 * another way: rowMarks collects the raw marks and StackPiles sums them together, while stackBase
 * and fillValue read the whole row list again for a single mark. Piles grow in list order, so the
 * order of the rows decides which mark lies lowest. The last two functions apply the coordinate
 * flip and the category scales.
 */
#include "plot/pipeline/Positions.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "plot/model/AesMap.h"
#include "plot/model/Data.h"
#include "plot/pipeline/Training.h"

namespace vx::rk::detail {
namespace {

constexpr uint64_t cGolden = 0x9e3779b97f4a7c15ull;

// The column a grouping aesthetic names, or null.
const char* dodgeColumn(const PlotData& data, const LayerSpec& layer) {
    // The first of these that is mapped decides alone. If "group" holds an expression or names no
    // column, the result is null even when "fill" names a usable column.
    for (const char* name : {"group", "fill", "color"}) {
        const cvar* aes = findAesthetic(layer, name);
        if (!aes) continue;
        const cvar& v = aes->deref();
        if (v.tag() != cvar::Symbol || !hasColumn(data, v.sym_->name)) return nullptr;
        // The pointer refers to the symbol's own string and is valid only as long as that string
        // is.
        return v.sym_->name.c_str();
    }
    return nullptr;
}

// Zero and NaN count as not negative, so a zero height belongs to the upward pile.
bool negative(double y) {
    return y < 0;
}

} // namespace

// Mixes row and salt with wrapping unsigned arithmetic, so the same pair gives the same number on
// every redraw. The top 53 bits, scaled by 2^-53, fit a double exactly and stay below 1.
double jitterUnit(uint64_t row, uint64_t salt) {
    uint64_t z = row * cGolden + salt + cGolden;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    return double(z >> 11) * 0x1.0p-53;
}

// Centres the groups' slots on the row's x. With three groups and a positionWidth of 0.9 the
// offsets are -0.3, 0 and 0.3.
double dodgeOffset(const PlotData& data, const LayerSpec& layer, uint64_t row) {
    if (layer.position != Position::dodge) return 0;
    const char* column = dodgeColumn(data, layer);
    if (!column) return 0;
    double n = 0, index = 0;
    if (const auto text = data.text.find(column); text != data.text.end()) {
        n = double(text->second.size());
        const std::vector<double>& codes = columnValues(data, column);
        // The column's value serves directly as the slot index; a row past the end takes the last
        // one.
        if (!codes.empty()) index = codes[std::min<uint64_t>(row, codes.size() - 1)];
    } else {
        const std::vector<double>& values = columnValues(data, column);
        const ColumnFacts& facts = columnFacts(data, column, true);
        n = double(facts.levels.size());
        if (!values.empty()) {
            // A numeric value is no index itself, so its place among the column's levels is looked
            // up; a value not found there takes slot 0.
            const auto it = facts.levelIndex.find(values[std::min<uint64_t>(row, values.size() - 1)]);
            index = it == facts.levelIndex.end() ? 0 : double(it->second);
        }
    }
    // A single group stays centred, and a count of zero never reaches the division.
    if (n < 2) return 0;
    return (index - (n - 1) / 2) * layer.positionWidth / n;
}

AdjustedPosition adjustedPosition(const LayerSpec& layer, const PlotData& data, const RawPosition& raw,
                                  uint64_t row) {
    double x = raw.x(row), y = raw.y(row);
    switch (layer.position) {
    case Position::nudge:
        x += layer.nudgeX;
        y += layer.nudgeY;
        break;
    case Position::dodge: x += dodgeOffset(data, layer, row); break;
    case Position::jitter:
        // 2u - 1 spreads the shift over both sides: u = 0.75 with a jitterWidth of 0.4 moves x by
        // 0.2. Separate salts keep the x and y shifts from being equal.
        x += (2 * jitterUnit(row, 17) - 1) * layer.jitterWidth;
        y += (2 * jitterUnit(row, 53) - 1) * layer.jitterHeight;
        break;
    default: break;
    }
    return {x, y};
}

double aesValue(const LayerSpec& layer, const char* aesthetic, const PlotData& data, uint64_t row,
                double fallback) {
    const cvar* aes = findAesthetic(layer, aesthetic);
    if (!aes) return fallback;
    const double v = evalExpr(*aes, data, row);
    return std::isfinite(v) ? v : fallback;
}

AesReader::AesReader(const LayerSpec& layer, const char* aesthetic, const PlotData& data)
    : data_(data), aes_(findAesthetic(layer, aesthetic)) {
    if (!aes_) return;
    const cvar& v = aes_->deref();
    if (v.tag() != cvar::Symbol) return;
    // The names the evaluator reads as constants or the row index come before columns.
    const std::string& name = v.sym_->name;
    for (const char* constant : {"e", "pi", "row", "index", "i"})
        if (name == constant) return;
    // The pointer refers into data, so the reader must not outlive it. Without a numeric column of
    // that name column_ stays null and rows go through evalExpr.
    if (const auto it = data.numeric.find(name); it != data.numeric.end()) column_ = &it->second;
}

double rawX(const LayerSpec& layer, const PlotData& data, uint64_t row) {
    return aesValue(layer, "x", data, row, double(row));
}

double rawY(const LayerSpec& layer, const PlotData& data, uint64_t row) {
    return aesValue(layer, "y", data, row, 0);
}

bool stacks(const LayerSpec& layer) {
    return layer.position == Position::stack || layer.position == Position::fill;
}

StackPiles::StackPiles(Position position, std::vector<Mark> marks)
    : bases_(marks.size(), 0), heights_(marks.size(), 0) {
    const bool piled = position == Position::stack || position == Position::fill;
    const bool fill = position == Position::fill;
    std::map<std::pair<double, bool>, std::pair<double, double>> piles; // running sum, total of |y|
    if (piled)
        for (size_t i = 0; i < marks.size(); ++i) {
            const Mark& m = marks[i];
            if (!std::isfinite(m.y)) continue;
            // Upward and downward marks at the same x pile separately from zero: heights 2, 3 and
            // -1 get the bases 0, 2 and 0.
            auto& pile = piles[{m.x, negative(m.y)}];
            bases_[i] = pile.first;
            pile.first += m.y;
            pile.second += std::fabs(m.y);
        }
    // Fill needs the finished totals, hence a second pass. Heights 2 and 3 at one x total 5,
    // giving bases 0 and 0.4 and heights 0.4 and 0.6.
    for (size_t i = 0; i < marks.size(); ++i) {
        heights_[i] = marks[i].y;
        if (!fill) continue;
        if (!std::isfinite(marks[i].y)) {
            bases_[i] = 0;
            continue;
        }
        const double total = piles[{marks[i].x, negative(marks[i].y)}].second;
        // A pile of zeros has no total to divide by and collapses to 0.
        bases_[i] = total > 0 ? bases_[i] / total : 0;
        heights_[i] = total > 0 ? marks[i].y / total : 0;
    }
}

std::vector<StackPiles::Mark> rowMarks(const PlotData& data, const LayerSpec& layer, const RowList& rows) {
    std::vector<StackPiles::Mark> marks;
    marks.reserve(rows.size());
    for (uint64_t row : rows)
        marks.push_back({rawX(layer, data, row), rawY(layer, data, row)});
    return marks;
}

// Matches x exactly, so the caller must pass the raw x and y, not adjusted ones. Rows ahead of
// `row` form the base, while later ones count only towards the fill total.
double stackBase(const PlotData& data, const LayerSpec& layer, const RowList& rows, uint64_t row, double x,
                 double y) {
    if (!stacks(layer)) return 0;
    double base = 0, total = 0;
    bool before = true;
    for (uint64_t r : rows) {
        if (r == row) before = false;
        const double rx = rawX(layer, data, r);
        const double ry = rawY(layer, data, r);
        if (rx != x || negative(ry) != negative(y)) continue;
        if (before) base += ry;
        total += std::fabs(ry);
    }
    if (layer.position == Position::fill) return total > 0 ? base / total : 0;
    return base;
}

// The share keeps its sign: y = -1 in a downward pile totalling 4 gives -0.25.
double fillValue(const PlotData& data, const LayerSpec& layer, const RowList& rows, double x, double y) {
    if (layer.position != Position::fill) return y;
    double total = 0;
    for (uint64_t r : rows) {
        const double rx = rawX(layer, data, r);
        const double ry = rawY(layer, data, r);
        if (rx == x && negative(ry) == negative(y)) total += std::fabs(ry);
    }
    return total > 0 ? y / total : 0;
}

double horizontalPosition(const PlotSpec& plot, double x, double y) {
    const bool flip = plot.coord.flip;
    // Only a scale with categories moves a value; the column lookup is skipped otherwise.
    if (plot.x.categories.empty()) return flip ? y : x;
    // The scale belongs to the screen axis while column and value swap: under flip, plot.x places
    // y values.
    return scalePosition(plot.data, plot.x, positionColumn(plot, flip ? "y" : "x"), flip ? y : x);
}

double verticalPosition(const PlotSpec& plot, double x, double y) {
    const bool flip = plot.coord.flip;
    if (plot.y.categories.empty()) return flip ? x : y;
    return scalePosition(plot.data, plot.y, positionColumn(plot, flip ? "x" : "y"), flip ? x : y);
}

} // namespace vx::rk::detail
