// Count, bin, summary and boxplot tables, grouping, quantiles and the stat values of their cells.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "plot/model/Data.h"
#include "plot/model/PlotLimits.h"
#include "plot/model/Readers.h"
#include "plot/model/Stats.h"

namespace vx::rk::detail {

namespace {

// The bar stops short of the next bin's start: a bin that begins at 10 with an interval of 2 gets
// xmax 11.84, not 12.
constexpr double cBarFraction = 0.92;

// Gives a pointer into the layer's own map, so it must not be kept past a change to `layer.aes`.
// Null means the aesthetic is not mapped, and finiteOr accepts that.
const cvar* mapped(const LayerSpec& layer, const char* name) {
    const auto it = layer.aes.find(cstr(name));
    return it == layer.aes.end() ? nullptr : &it->second;
}

// The value of a mapping at a row when it is mapped and finite, else `fallback`.
double finiteOr(const cvar* aes, const PlotData& data, uint64_t row, double fallback) {
    // With no mapping the fallback alone decides. The callers here pass the row number for x, 0
    // for the group and NaN for y, so a missing y can still be told from a real one.
    if (!aes) return fallback;
    const double v = evalExpr(*aes, data, row);
    return std::isfinite(v) ? v : fallback;
}

// The grouping aesthetic of count and bin tables: only under stack and fill.
const cvar* stackGroupAes(const LayerSpec& layer) {
    // Under the other positions the null makes finiteOr give group 0 on every row, so cells are
    // split by x alone.
    if (layer.position != Position::stack && layer.position != Position::fill) return nullptr;
    // The first mapped name wins, so an explicit group overrides fill, and fill overrides color.
    // Unlike summaryGroupAes, this takes a mapping to a numeric column too.
    for (const char* name : {"group", "fill", "color"})
        if (const cvar* aes = mapped(layer, name)) return aes;
    return nullptr;
}

// Cells keyed by two doubles compared exactly, in creation order. NaN keys never match, as with ==.
class CellIndex {
public:
    static constexpr size_t npos = size_t(-1);
    size_t find(double a, double b) const {
        // A miss here makes the caller open a new cell. The guard must match the one in add, or
        // NaN keys with equal bits would find each other.
        if (std::isnan(a) || std::isnan(b)) return npos;
        const auto it = cells_.find({bits(a), bits(b)});
        return it == cells_.end() ? npos : it->second;
    }
    void add(double a, double b, size_t index) {
        // emplace leaves an existing entry alone, so the first index stored for a key stays.
        // Callers look the key up with find before they add it.
        if (!std::isnan(a) && !std::isnan(b)) cells_.emplace(Key{bits(a), bits(b)}, index);
    }

private:
    // Holds bit patterns instead of doubles so that equality and the hash agree, as unordered_map
    // requires.
    struct Key {
        uint64_t a, b;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        // Only one half is multiplied, so that (1, 2) and (2, 1) do not hash alike by symmetry. A
        // collision costs time but not correctness, because operator== has the last word.
        size_t operator()(const Key& k) const noexcept { return size_t(k.a * 0x9E3779B97F4A7C15ull ^ k.b); }
    };
    // Equal doubles have equal bits once -0 is +0.
    static uint64_t bits(double v) {
        if (v == 0) v = 0;
        uint64_t out;
        // Copying the bytes is the defined way to read a double's bits; a pointer cast would break
        // the aliasing rules.
        std::memcpy(&out, &v, sizeof out);
        return out;
    }
    std::unordered_map<Key, size_t, KeyHash> cells_;
};

// The defaults describe an empty set: a count and sum of zero, and NaN for whatever has no value
// without data.
struct Moments {
    double n = 0, sum = 0, mean = cNaN, median = cNaN, min = cNaN, max = cNaN;
};

// Sorts the values and takes their count, sum, mean, median and ends.
Moments momentsOf(std::vector<double>& values) {
    Moments m;
    // The sort is done in the caller's vector on purpose: boxplotStat reads its quartiles and
    // whiskers from that order. NaN would break the comparison, so callers pass finite values
    // only.
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    if (n == 0) return m;
    m.n = double(n);
    for (double v : values)
        m.sum += v;
    m.mean = m.sum / m.n;
    // An even count averages the two middle values: 1, 2, 4, 9 gives (2 + 4) / 2 = 3.
    m.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    m.min = values.front();
    m.max = values.back();
    return m;
}

// Linear interpolation between order statistics.
double quantile(const std::vector<double>& v, double p) {
    // Needs a sorted vector that is not empty, since size() - 1 would wrap at zero. For 1, 2, 4, 9
    // and p = 0.25, h is 0.75, so the result lies between v[0] and v[1]: 1 * 0.25 + 2 * 0.75 =
    // 1.75.
    const double h = p * double(v.size() - 1);
    const size_t j = size_t(std::floor(h));
    // ceil, not j + 1: where h is a whole number k equals j, which keeps p = 1 inside the vector.
    const size_t k = size_t(std::ceil(h));
    const double f = h - double(j);
    return v[j] * (1 - f) + v[k] * f;
}

// Puts the cells of a group next to each other with x rising. Summary and boxplot tables end with
// this; count and bin tables keep the order in which their cells were made.
template <class Cell> void sortByGroupThenX(std::vector<Cell>& cells) {
    std::stable_sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) {
        if (a.group != b.group) return a.group < b.group;
        return a.x < b.x;
    });
}

// `row` is the first row that joined. `rows` counts every joined row but `values` takes finite y
// only, so `rows` can be the larger of the two.
struct GroupedValues {
    double x, group;
    uint64_t row;
    double rows = 0;
    std::vector<double> values;
};

// Rows joined into cells by (x, group); `keepRow` decides from y whether a row joins at all.
template <class Keep>
std::vector<GroupedValues> groupRows(const PlotData& data, const LayerSpec& layer, const RowList& rows,
                                     Keep keepRow) {
    const cvar* xAes = mapped(layer, "x");
    const cvar* yAes = mapped(layer, "y");
    const cvar* groupAes = summaryGroupAes(layer, data);
    std::vector<GroupedValues> cells;
    CellIndex index;
    for (uint64_t row : rows) {
        // A row without a usable x takes its own row number as x, so it is still placed instead of
        // being dropped.
        const double x = finiteOr(xAes, data, row, double(row));
        const double g = finiteOr(groupAes, data, row, 0);
        const double y = finiteOr(yAes, data, row, cNaN);
        // This test comes before the lookup, so a rejected row cannot leave an empty cell behind.
        if (!keepRow(y)) continue;
        size_t i = index.find(x, g);
        if (i == CellIndex::npos) {
            i = cells.size();
            cells.push_back(GroupedValues{x, g, row, 0, {}});
            index.add(x, g, i);
        }
        cells[i].rows += 1;
        if (std::isfinite(y)) cells[i].values.push_back(y);
    }
    return cells;
}

// `which` is a position in the `choice` array of summaryValue; the two must be changed together.
struct SummaryName {
    const char* name;
    int which; // 0 mean, 1 median, 2 min, 3 max, 4 sum, 5 rows
};
// The mean has no entry: summaryValue returns it for every name not found here, so an unknown name
// also yields the mean.
constexpr SummaryName summaryNames[] = {
    {"median", 1},  {"middle", 1}, {"min", 2},   {"minimum", 2}, {"max", 3},
    {"maximum", 3}, {"sum", 4},    {"total", 4}, {"n", 5},       {"count", 5},
};

// Values go in by position with no bounds check, so a list must not be longer than
// StatValues::values. The statValuesOf overloads each pass 18 values in one shared order, with NaN
// where a statistic has nothing to offer.
StatValues filled(std::initializer_list<double> values) {
    StatValues s;
    std::copy(values.begin(), values.end(), s.values.begin());
    return s;
}

// An empty table has total 0; the test returns 0 there instead of dividing by it.
double share(double part, double total) {
    return total > 0 ? part / total : 0;
}

} // namespace

// An explicit group mapping is taken whatever it refers to. The other aesthetics group only when
// they name a text column, so a color mapped to a numeric column does not split the data.
const cvar* summaryGroupAes(const LayerSpec& layer, const PlotData& data) {
    if (const cvar* group = mapped(layer, "group")) return group;
    for (const char* name : {"color", "fill", "linetype"}) {
        const cvar* aes = mapped(layer, name);
        // isSymbol must be tested before `sym_` is read.
        if (aes && aes->isSymbol() && data.text.count(aes->deref().sym_->name)) return aes;
    }
    return nullptr;
}

bool isCountFunction(std::string_view function) {
    return function == "n" || function == "count";
}

double summaryValue(std::string_view function, double mean, double median, double min, double max, double sum,
                    double rows) {
    for (const SummaryName& row : summaryNames)
        if (function == row.name) {
            // The order follows the numbers in SummaryName::which.
            const double choice[] = {mean, median, min, max, sum, rows};
            return choice[row.which];
        }
    return mean;
}

// Makes one pass over the rows with no use of y. Rows with x 3, 3, 5 and no grouping give the
// cells (3, count 2) and (5, count 1).
std::vector<CountCell> countStat(const PlotData& data, const LayerSpec& layer, const RowList& rows) {
    const cvar* xAes = mapped(layer, "x");
    const cvar* groupAes = stackGroupAes(layer);
    std::vector<CountCell> cells;
    CellIndex index;
    for (uint64_t row : rows) {
        const double x = finiteOr(xAes, data, row, double(row));
        const double g = finiteOr(groupAes, data, row, 0);
        const size_t i = index.find(x, g);
        if (i != CellIndex::npos) {
            cells[i].count += 1;
            continue;
        }
        // The index is added before the push, while cells.size() is still the position the new
        // cell will take.
        index.add(x, g, cells.size());
        cells.push_back(CountCell{x, 1, row, g});
    }
    return cells;
}

std::vector<BinCell> binStat(const PlotData& data, const LayerSpec& layer, const RowList& rows) {
    std::vector<BinCell> cells;
    // min_element and max_element below return the end iterator for an empty list, which must not
    // be dereferenced.
    if (rows.empty()) return cells;
    const cvar* xAes = mapped(layer, "x");
    const cvar* groupAes = stackGroupAes(layer);
    std::vector<double> xs;
    xs.reserve(rows.size());
    for (uint64_t row : rows)
        xs.push_back(finiteOr(xAes, data, row, double(row)));
    double lo = *std::min_element(xs.begin(), xs.end());
    double hi = *std::max_element(xs.begin(), xs.end());
    // Equal values would give a span of zero and a division by it in binOf. Widening by half a
    // unit each way puts a lone value 4 in the middle of 3.5 to 4.5.
    if (lo == hi) {
        lo -= 0.5;
        hi += 0.5;
    }
    const double span = hi - lo;
    // A record made in code may hold any count; the reader's limit holds here too.
    const int32_t bins = std::clamp(layer.bins, int32_t(1), cMaxLayerBins);
    const double binwidth = span / bins;
    const auto binOf = [&](double x) {
        // The largest value lands one past the end and is clamped back. From 0 to 10 with 5 bins,
        // 4 gives bin 2, while 10 gives 5 and becomes bin 4.
        return std::clamp(truncToInt32(std::floor((x - lo) / span * bins), 0), int32_t(0), bins - 1);
    };
    const auto cellAt = [&](int32_t bin, uint64_t row, double g) {
        // Computed from the bin number, not from the row's x, so rows of one bin get the identical
        // double and CellIndex can match xmin exactly.
        const double xmin = lo + bin * binwidth;
        return BinCell{xmin, xmin + cBarFraction * binwidth, 0, row, g};
    };
    // Without grouping each bin gets a cell, also an empty one, in bin order. The grouped path
    // below makes cells only for pairs of bin and group that occur.
    if (!groupAes) {
        std::vector<bool> seen(size_t(bins), false);
        // An empty bin keeps the first row of the list as its row; the loop below replaces it in
        // bins that receive data.
        for (int32_t i = 0; i < bins; ++i)
            cells.push_back(cellAt(i, rows.front(), 0));
        for (size_t r = 0; r < rows.size(); ++r) {
            const int32_t bin = binOf(xs[r]);
            cells[size_t(bin)].count += 1;
            if (!seen[size_t(bin)]) {
                seen[size_t(bin)] = true;
                cells[size_t(bin)].row = rows[r];
            }
        }
        return cells;
    }
    CellIndex index;
    for (size_t r = 0; r < rows.size(); ++r) {
        const BinCell cell = cellAt(binOf(xs[r]), rows[r], finiteOr(groupAes, data, rows[r], 0));
        size_t i = index.find(cell.xmin, cell.group);
        if (i == CellIndex::npos) {
            i = cells.size();
            index.add(cell.xmin, cell.group, i);
            cells.push_back(cell);
        }
        // cellAt starts the count at 0, so the row that opened the cell is counted here like the
        // others.
        cells[i].count += 1;
    }
    return cells;
}

std::vector<SummaryCell> summaryStat(const PlotData& data, const LayerSpec& layer, const RowList& rows) {
    // A count needs no y, so under these functions rows without a finite y still join their cell.
    const bool countFunction = isCountFunction(layer.summary);
    std::vector<GroupedValues> groups =
        groupRows(data, layer, rows, [&](double y) { return countFunction || std::isfinite(y); });
    std::vector<SummaryCell> cells;
    for (GroupedValues& g : groups) {
        if (g.values.empty()) {
            if (!countFunction) continue;
            // No y was finite, so the row count stands in as the only value: three such rows give
            // a mean, median, minimum, maximum and sum of 3.
            g.values.push_back(g.rows);
        }
        const Moments m = momentsOf(g.values);
        // Takes g.rows, not m.n, because m.n leaves out the rows without a finite y.
        const double value = summaryValue(layer.summary, m.mean, m.median, m.min, m.max, m.sum, g.rows);
        cells.push_back(SummaryCell{g.x, value, m.min, m.max, g.rows, m.mean, m.median, m.min, m.max, m.sum,
                                    g.group, g.row});
    }
    sortByGroupThenX(cells);
    return cells;
}

std::vector<BoxCell> boxplotStat(const PlotData& data, const LayerSpec& layer, const RowList& rows) {
    std::vector<GroupedValues> groups =
        groupRows(data, layer, rows, [](double y) { return std::isfinite(y); });
    std::vector<BoxCell> cells;
    for (GroupedValues& g : groups) {
        // Must run before the quantiles, since it sorts g.values. The row filter lets a cell exist
        // only with a finite y, so v[0] below is there.
        const Moments m = momentsOf(g.values);
        const std::vector<double>& v = g.values;
        double q1 = v[0], median = v[0], q3 = v[0];
        if (v.size() > 1) {
            q1 = quantile(v, 0.25);
            median = quantile(v, 0.5);
            q3 = quantile(v, 0.75);
        }
        const double iqr = q3 - q1;
        // For 1, 2, 3, 4, 20 the quartiles are 2 and 4, so the fences are -1 and 7. The whiskers
        // end at 1 and 4, values from the data, while the maximum stays 20.
        const double lowerFence = q1 - 1.5 * iqr, upperFence = q3 + 1.5 * iqr;
        const auto low = std::find_if(v.begin(), v.end(), [&](double x) { return x >= lowerFence; });
        // Searching from the back finds the largest value within the fence.
        const auto high = std::find_if(v.rbegin(), v.rend(), [&](double x) { return x <= upperFence; });
        const double lowerWhisker = low != v.end() ? *low : m.min;
        const double upperWhisker = high != v.rend() ? *high : m.max;
        cells.push_back(BoxCell{g.x, lowerWhisker, q1, median, q3, upperWhisker, m.min, m.max, m.mean, m.sum,
                                m.n, g.group, g.row});
    }
    sortByGroupThenX(cells);
    return cells;
}

StatValues statValuesOf(const CountCell& c, double total) {
    const double prop = share(c.count, total);
    return filled({c.x, c.x, c.x, 0, c.count, 0, c.count, c.count, total, prop, prop, cNaN, cNaN, cNaN, cNaN,
                   cNaN, cNaN, cNaN});
}

StatValues statValuesOf(const BinCell& c, double total) {
    // The width is that of the drawn bar. A count of 5 out of 20 on a bar from 10 to 11.84 has a
    // share of 0.25 and a density of 5 / (20 * 1.84), about 0.136.
    const double width = c.xmax - c.xmin;
    const double prop = share(c.count, total);
    const double density = total > 0 && width > 0 ? c.count / (total * width) : 0;
    return filled({c.xmin + width / 2, c.xmin, c.xmax, width, c.count, 0, c.count, c.count, total, prop,
                   density, cNaN, cNaN, cNaN, cNaN, cNaN, cNaN, cNaN});
}

StatValues statValuesOf(const SummaryCell& c, double total) {
    const double prop = share(c.rows, total);
    return filled({c.x, c.x, c.x, 0, c.value, c.min, c.max, c.rows, c.rows, prop, prop, c.mean, c.median,
                   c.valueMin, c.valueMax, c.sum, cNaN, cNaN});
}

StatValues statValuesOf(const BoxCell& c, double total) {
    const double prop = share(c.n, total);
    return filled({c.x, c.x, c.x, 0, c.median, c.lowerWhisker, c.upperWhisker, c.n, c.n, prop, prop, c.mean,
                   c.median, c.min, c.max, c.sum, c.q1, c.q3});
}

double statTotal(const std::vector<CountCell>& cells) {
    double total = 0;
    for (const CountCell& c : cells)
        total += c.count;
    return total;
}

double statTotal(const std::vector<BinCell>& cells) {
    double total = 0;
    for (const BinCell& c : cells)
        total += c.count;
    return total;
}

// Sums rows, not the summary values, so the shares tell how the data is spread over the cells
// whatever the summary function is.
double statTotal(const std::vector<SummaryCell>& cells) {
    double total = 0;
    for (const SummaryCell& c : cells)
        total += c.rows;
    return total;
}

double statTotal(const std::vector<BoxCell>& cells) {
    double total = 0;
    for (const BoxCell& c : cells)
        total += c.n;
    return total;
}

} // namespace vx::rk::detail
