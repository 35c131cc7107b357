/*
 * Works out the data domains of the two screen axes from what the layers will draw.
 * trainLayerExtent picks a layer's rows and a trainer by its statistic; the trainer rebuilds the
 * cells, piles and shifts that the renderer uses and feeds their extremes to Trainer, which sorts
 * them onto the axes and widens the caller's ranges. Ranges start from emptyRange and collect over
 * several layers. expandRange pads what was collected, so it belongs after the widening, while
 * discreteRange replaces a domain outright.
 */
#include "plot/pipeline/Training.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "plot/model/AesMap.h"
#include "plot/model/Data.h"
#include "plot/model/Expr.h"
#include "plot/pipeline/Positions.h"

namespace vx::rk::detail {
namespace {

constexpr double cInf = std::numeric_limits<double>::infinity();

// Widens the domains with values of the unflipped axes, swapped under flip, each through its axis's
// text-level slots.
struct Trainer {
    // The spec and both ranges are held by reference: they must outlive the Trainer, and its const
    // methods still write to the caller's ranges.
    const PlotSpec& plot;
    Range& horizontal;
    Range& vertical;
    // Looked up once per Trainer from the plot's visible layers, so the column may come from
    // another layer than the one being trained.
    std::string xColumn = positionColumn(plot, "x");
    std::string yColumn = positionColumn(plot, "y");

    // The scale belongs to the screen axis and the column to the aesthetic. Under flip x values
    // therefore widen the vertical range through plot.y, but still use the x column's labels.
    void x(double v) const {
        if (plot.coord.flip)
            widenRange(vertical, scalePosition(plot.data, plot.y, xColumn, v));
        else
            widenRange(horizontal, scalePosition(plot.data, plot.x, xColumn, v));
    }
    void y(double v) const {
        if (plot.coord.flip)
            widenRange(horizontal, scalePosition(plot.data, plot.x, yColumn, v));
        else
            widenRange(vertical, scalePosition(plot.data, plot.y, yColumn, v));
    }
    void point(double px, double py) const {
        x(px);
        y(py);
    }
};

// The after-stat value of a mapped aesthetic when finite (and, with `statOnly`, when the mapping
// refers to stat values), else the fallback.
double statAes(const LayerSpec& layer, const char* aesthetic, const PlotData& data, uint64_t row,
               const StatValues& stat, double fallback, bool statOnly) {
    // Mirrors StatCell::valueOr, or statOnlyOr when statOnly is set. Pass the flag that matches
    // the renderer's read, or the domain is fitted to other values than those drawn.
    const cvar* aes = findAesthetic(layer, aesthetic);
    if (!aes || (statOnly && !isAfterStat(*aes))) return fallback;
    const double v = evalAfterStat(*aes, data, row, stat);
    return std::isfinite(v) ? v : fallback;
}

bool mapsAes(const LayerSpec& layer, const char* aesthetic) {
    return findAesthetic(layer, aesthetic) != nullptr;
}

// Handles layers whose marks come straight from rows. What widens the domain depends on the geom,
// because a mark may reach beyond its x and y.
void trainRows(const Trainer& t, const LayerSpec& layer, const PlotData& data, const RowList& rows) {
    const bool piled = (layer.geom == Geom::area || layer.geom == Geom::bar) && stacks(layer);
    std::optional<StackPiles> piles;
    // Piles are indexed by the position i in rows, not by the row number.
    if (piled) piles.emplace(layer.position, rowMarks(data, layer, rows));
    const RawPosition raw(layer, data);
    for (size_t i = 0; i < rows.size(); ++i) {
        const uint64_t row = rows[i];
        const double y = raw.y(row);
        const auto [ax, ay] = adjustedPosition(layer, data, raw, row);
        const auto value = [&](const char* name, double fallback) {
            return aesValue(layer, name, data, row, fallback);
        };
        switch (layer.geom) {
        case Geom::area:
        case Geom::bar: {
            // Without piles the bar or area runs from 0 to the raw y, so zero enters the domain.
            // With them it runs from the pile's base to base plus height.
            const double b = piles ? piles->base(i) : 0;
            const double h = piles ? piles->height(i) : y;
            t.x(ax);
            t.x(ax);
            t.y(b);
            t.y(b + h);
            break;
        }
        case Geom::rect:
            // An edge that is not mapped falls back to the adjusted position, so a partly mapped
            // rectangle still adds a finite extent.
            t.x(value("xmin", ax));
            t.x(value("xmax", ax));
            t.y(value("ymin", ay));
            t.y(value("ymax", ay));
            break;
        // A rule widens an axis only through what it maps: one with yintercept and no x mapping
        // leaves the x domain alone. The NAN fallback of a missing intercept is ignored by
        // widenRange.
        case Geom::rule:
            if (t.plot.coord.flip && mapsAes(layer, "xintercept"))
                widenRange(t.horizontal, 0);
            else if (mapsAes(layer, "xintercept"))
                t.x(value("xintercept", NAN));
            else if (mapsAes(layer, "x"))
                t.x(ax);
            if (t.plot.coord.flip && mapsAes(layer, "yintercept"))
                widenRange(t.vertical, 0);
            else if (mapsAes(layer, "yintercept"))
                t.y(value("yintercept", NAN));
            else if (mapsAes(layer, "y"))
                t.y(ay);
            break;
        case Geom::segment:
            t.x(ax);
            t.x(value("xend", ax));
            t.y(ay);
            t.y(value("yend", ay));
            break;
        case Geom::ribbon:
        case Geom::errorbar:
        case Geom::linerange:
            t.x(ax);
            // The row's own y counts only as the fallback of a missing end.
            t.y(value("ymin", ay));
            t.y(value("ymax", ay));
            break;
        case Geom::tile: {
            // Tiles are centred and one data unit wide and high by default, so a tile at x = 3
            // covers 2.5 to 3.5.
            const double w = value("width", 1);
            const double h = value("height", 1);
            t.x(ax - w / 2);
            t.x(ax + w / 2);
            t.y(ay - h / 2);
            t.y(ay + h / 2);
            break;
        }
        default: t.point(ax, ay); break;
        }
    }
}

// Repeats the mark computation of drawCountLayer, including the same fallbacks. An empty layer
// leaves the ranges untouched.
void trainCounts(const Trainer& t, const LayerSpec& layer, const PlotData& data, const RowList& rows) {
    const std::vector<CountCell> cells = countStat(data, layer, rows);
    const double total = statTotal(cells);
    std::vector<StackPiles::Mark> marks;
    for (const CountCell& cell : cells) {
        const StatValues stat = statValuesOf(cell, total);
        marks.push_back({statAes(layer, "x", data, cell.row, stat, cell.x, false),
                         statAes(layer, "y", data, cell.row, stat, cell.count, false)});
    }
    // Points and labels are drawn at the mark itself, so neither a pile nor a base has to fit in
    // the domain.
    if (layer.geom != Geom::bar) {
        for (const StackPiles::Mark& m : marks)
            t.point(m.x, m.y);
        return;
    }
    const StackPiles piles(layer.position, marks);
    for (size_t i = 0; i < marks.size(); ++i) {
        // Only the bar's centre counts along x, since its width is set in scene units and has no
        // data extent.
        t.x(marks[i].x);
        t.y(piles.base(i));
        t.y(piles.base(i) + piles.height(i));
    }
}

// Matches drawBinLayer: bars contribute both bin edges along x, while other geoms contribute the
// centre.
void trainBins(const Trainer& t, const LayerSpec& layer, const PlotData& data, const RowList& rows) {
    const std::vector<BinCell> cells = binStat(data, layer, rows);
    const double total = statTotal(cells);
    if (layer.geom != Geom::bar) {
        for (const BinCell& cell : cells) {
            const StatValues stat = statValuesOf(cell, total);
            // The flag is true for x, as the renderer uses statOnlyOr there, and false for y,
            // where a plain mapping may replace the count.
            t.point(statAes(layer, "x", data, cell.row, stat, (cell.xmin + cell.xmax) / 2, true),
                    statAes(layer, "y", data, cell.row, stat, cell.count, false));
        }
        return;
    }
    std::vector<StackPiles::Mark> marks;
    std::vector<std::array<double, 2>> spans;
    for (const BinCell& cell : cells) {
        const StatValues stat = statValuesOf(cell, total);
        // Mapped edges change the drawn span but not the centre in marks, which comes from the
        // bin's own edges in both places.
        spans.push_back({statAes(layer, "xmin", data, cell.row, stat, cell.xmin, false),
                         statAes(layer, "xmax", data, cell.row, stat, cell.xmax, false)});
        marks.push_back({cell.xmin + (cell.xmax - cell.xmin) / 2,
                         statAes(layer, "y", data, cell.row, stat, cell.count, false)});
    }
    const StackPiles piles(layer.position, marks);
    for (size_t i = 0; i < marks.size(); ++i) {
        t.x(spans[i][0]);
        t.x(spans[i][1]);
        t.y(piles.base(i));
        t.y(piles.base(i) + piles.height(i));
    }
}

// The x offset of a summary or boxplot cell by nudge, dodge or jitter of its first row.
double cellShiftX(const LayerSpec& layer, const PlotData& data, uint64_t row) {
    // The x half of adjustCell. The formula and the argument 17 must stay equal to those there, so
    // that training sees the jitter that is drawn.
    switch (layer.position) {
    case Position::nudge: return layer.nudgeX;
    case Position::dodge: return dodgeOffset(data, layer, row);
    case Position::jitter: return (2 * jitterUnit(row, 17) - 1) * layer.jitterWidth;
    default: return 0;
    }
}

// The y half of adjustCell. Dodge moves marks sideways only, so it falls to the default of 0.
double cellShiftY(const LayerSpec& layer, uint64_t row) {
    switch (layer.position) {
    case Position::nudge: return layer.nudgeY;
    case Position::jitter: return (2 * jitterUnit(row, 53) - 1) * layer.jitterHeight;
    default: return 0;
    }
}

// Applies the positions of drawSummaryLayer, shift included. Lines and points add one position per
// cell; ranges and filled shapes add two values along y.
void trainSummaries(const Trainer& t, const LayerSpec& layer, const PlotData& data, const RowList& rows) {
    const std::vector<SummaryCell> cells = summaryStat(data, layer, rows);
    const double total = statTotal(cells);
    for (const SummaryCell& cell : cells) {
        const StatValues stat = statValuesOf(cell, total);
        const double x =
            statAes(layer, "x", data, cell.row, stat, cell.x, true) + cellShiftX(layer, data, cell.row);
        const double y =
            statAes(layer, "y", data, cell.row, stat, cell.value, true) + cellShiftY(layer, cell.row);
        // Such a cell is not drawn either, so its range ends must not widen the domain.
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        switch (layer.geom) {
        case Geom::errorbar:
        case Geom::linerange:
            t.x(x);
            // The ends stay unshifted, because drawStatRange receives them that way.
            t.y(statAes(layer, "ymin", data, cell.row, stat, cell.min, false));
            t.y(statAes(layer, "ymax", data, cell.row, stat, cell.max, false));
            break;
        case Geom::area:
        case Geom::bar:
            t.point(x, y);
            // Areas and bars are filled down to zero, which therefore has to be in the domain.
            t.point(x, 0);
            break;
        default: t.point(x, y); break;
        }
    }
}

// Covers the geoms that can show a boxplot cell: the box itself, a range that defaults to the
// whiskers, or a mark at the median.
void trainBoxes(const Trainer& t, const LayerSpec& layer, const PlotData& data, const RowList& rows) {
    const std::vector<BoxCell> cells = boxplotStat(data, layer, rows);
    const double total = statTotal(cells);
    for (const BoxCell& cell : cells) {
        const StatValues stat = statValuesOf(cell, total);
        const double x =
            statAes(layer, "x", data, cell.row, stat, cell.x, true) + cellShiftX(layer, data, cell.row);
        if (!std::isfinite(x)) continue;
        switch (layer.geom) {
        case Geom::boxplot:
            // This break leaves the switch, so a cell without finite whiskers does not even add
            // its x.
            if (!std::isfinite(cell.lowerWhisker) || !std::isfinite(cell.upperWhisker)) break;
            t.x(x);
            t.y(cell.lowerWhisker);
            t.y(cell.upperWhisker);
            break;
        case Geom::errorbar:
        case Geom::linerange:
            t.x(x);
            t.y(statAes(layer, "ymin", data, cell.row, stat, cell.lowerWhisker, false));
            t.y(statAes(layer, "ymax", data, cell.row, stat, cell.upperWhisker, false));
            break;
        default:
            // The y shift applies to single marks alone; whiskers and range ends above are taken
            // as they are.
            t.point(x, statAes(layer, "y", data, cell.row, stat, cell.median, true) +
                           cellShiftY(layer, cell.row));
            break;
        }
    }
}

// Length of a vector mapping after following references. Anything else, such as a constant or a
// column symbol, counts as 0 and does not set the number of rows.
uint64_t vectorLength(const cvar& value) {
    const cvar& v = value.deref();
    return v.tag() == cvar::Vector ? uint64_t(v.v_->size()) : 0;
}

} // namespace

// Inverted infinities let the first finite value set both bounds through min and max. A range that
// stays empty is recognised by expandRange, since its bounds are not finite.
Range emptyRange() {
    return {cInf, -cInf};
}

void widenRange(Range& range, double v) {
    // A single infinity would otherwise fix the domain at an unusable size.
    if (!std::isfinite(v)) return;
    range.lo = std::min(range.lo, v);
    range.hi = std::max(range.hi, v);
}

// A given subset is used as it is, even when empty. Otherwise the rows run from 0 to n - 1, where
// n is the larger of the data's default length and the longest vector in the mappings.
RowList layerRows(const LayerSpec& layer, const PlotData& data, const std::optional<RowList>& subset) {
    if (subset) return *subset;
    uint64_t n = defaultLength(data);
    for (const auto& [name, value] : layer.aes)
        n = std::max(n, vectorLength(value));
    // Mappings made of constants alone still describe one mark, such as a rule at a fixed
    // yintercept without data.
    if (n == 0 && !layer.aes.empty()) n = 1;
    RowList rows(n);
    for (uint64_t i = 0; i < n; ++i)
        rows[i] = i;
    return rows;
}

// The first visible layer that maps the aesthetic to a symbol names the axis's column. Constants
// and expressions are passed over, and an empty result means that no column was found.
std::string positionColumn(const PlotSpec& plot, std::string_view aesthetic) {
    const std::string name(aesthetic);
    for (const LayerSpec& layer : plot.layers) {
        if (!layer.visible) continue;
        const cvar* aes = findAesthetic(layer, name.c_str());
        if (!aes) continue;
        const cvar& v = aes->deref();
        if (v.tag() == cvar::Symbol) return v.sym_->name;
    }
    return "";
}

// Translates a column's level index into the slot of the same label in the scale's categories. If
// index 2 is labelled "c" and the categories are c, a, the result is 0. A label outside the list
// keeps its value, as do numeric columns and scales without categories.
double scalePosition(const PlotData& data, const ScaleSpec& scale, std::string_view column, double value) {
    if (column.empty() || scale.categories.empty() || !isCategoricalColumn(data, column)) return value;
    const std::string label = categoryLabel(data, column, value);
    const auto it = std::find(scale.categories.begin(), scale.categories.end(), label);
    return it == scale.categories.end() ? value : double(it - scale.categories.begin());
}

void trainLayerExtent(const PlotSpec& plot, Range& horizontal, Range& vertical, const LayerSpec& layer,
                      const std::optional<RowList>& subset) {
    // Hidden layers must not stretch the axes.
    if (!layer.visible) return;
    const RowList rows = layerRows(layer, plot.data, subset);
    const Trainer t{plot, horizontal, vertical};
    switch (layer.stat) {
    case Stat::count: trainCounts(t, layer, plot.data, rows); break;
    case Stat::bin: trainBins(t, layer, plot.data, rows); break;
    case Stat::summary: trainSummaries(t, layer, plot.data, rows); break;
    case Stat::boxplot: trainBoxes(t, layer, plot.data, rows); break;
    default: trainRows(t, layer, plot.data, rows); break;
    }
}

// Pads a domain by a share of its length at both ends; a negative share counts as 0.
void expandRange(const ScaleSpec& scale, Range& domain) {
    const double e = scale.expand > 0 ? scale.expand : 0;
    // The padding is added to the exponents, so it looks equal at both ends of a log axis: 1 to
    // 100 with a share of 0.05 grows by 0.1 decades each way, to about 0.79 and 126.
    if (isLogScale(scale)) {
        const auto [a, b] = logBounds(std::min(domain.lo, domain.hi), std::max(domain.lo, domain.hi));
        const double l1 = std::log10(a);
        const double l2 = std::log10(b);
        const double d = e * (l2 - l1);
        const Range grown{std::pow(10.0, l1 - d), std::pow(10.0, l2 + d)};
        // The bounds were sorted for the logarithm, so a descending domain has to be turned back.
        domain = domain.lo > domain.hi ? Range{grown.hi, grown.lo} : grown;
        return;
    }
    // This is where a range that no finite value has widened becomes 0 to 1.
    if (!std::isfinite(domain.lo) || !std::isfinite(domain.hi)) {
        domain = {0, 1};
        return;
    }
    // The padding keeps the sign of hi - lo, so a descending domain grows outwards too: 10 to 0
    // with 0.05 becomes 10.5 to -0.5. A single value has no length and uses 5 % of itself, 40
    // giving 38 to 42, or 1 when it is 0.
    double d;
    if (domain.lo != domain.hi)
        d = e * (domain.hi - domain.lo);
    else
        d = domain.lo == 0 ? 1 : std::fabs(domain.lo) * 0.05;
    domain = {domain.lo - d, domain.hi + d};
}

// Gives discrete axes half a slot of room at both ends by overwriting the domain. An explicit
// domain goes first, and an unknown column changes nothing.
void discreteRange(const PlotData& data, std::string_view column, const ScaleSpec& scale, Range& domain) {
    if (scale.hasDomain || column.empty() || !hasColumn(data, column)) return;
    if (isCategoricalColumn(data, column)) {
        const size_t k =
            scale.categories.empty() ? categoryLevels(data, column).size() : scale.categories.size();
        // Slots are centred on whole numbers, so three categories span -0.5 to 2.5. An empty list
        // gets the room of one slot instead of a domain without length.
        domain = k >= 2 ? Range{-0.5, double(k) - 0.5} : Range{-0.5, 0.5};
        return;
    }
    if (!(scale.discrete || scale.type == ScaleType::discrete || scale.type == ScaleType::categorical))
        return;
    // For numeric columns the smallest gap between distinct values is the slot width: 1, 2 and 4
    // have a step of 1 and give 0.5 to 4.5.
    std::vector<double> values;
    for (double v : columnValues(data, column))
        if (std::isfinite(v)) values.push_back(v);
    if (values.empty()) return;
    std::sort(values.begin(), values.end());
    // std::unique removes only neighbouring duplicates, hence the sort before it. A duplicate left
    // over would make the smallest gap zero.
    values.erase(std::unique(values.begin(), values.end()), values.end());
    // A lone value has no gap and takes a slot of width 1, so 5 gives 4.5 to 5.5.
    double step = 1;
    if (values.size() > 1) {
        step = cInf;
        for (size_t i = 1; i < values.size(); ++i)
            step = std::min(step, values[i] - values[i - 1]);
    }
    domain = {values.front() - step / 2, values.back() + step / 2};
}

// Flip swaps the columns but not the scales, the same pairing that Trainer uses: the horizontal
// axis keeps plot.x and shows the y column.
void trainDiscreteRanges(const PlotSpec& plot, Range& horizontal, Range& vertical) {
    const bool flip = plot.coord.flip;
    discreteRange(plot.data, positionColumn(plot, flip ? "y" : "x"), plot.x, horizontal);
    discreteRange(plot.data, positionColumn(plot, flip ? "x" : "y"), plot.y, vertical);
}

} // namespace vx::rk::detail
