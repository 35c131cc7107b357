// Aesthetic mapping of colours, sizes, shapes, line types and labels. Each mapping is one routine with an
// optional cell of stat values; the plain functions pass none.
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "plot/model/AesMap.h"
#include "plot/model/Data.h"
#include "plot/model/Readers.h"

namespace vx::rk::detail {

namespace {

// The reading chosen for a mapping. A string is a literal; a symbol is a column only when the data
// has one of that name, otherwise missingColumn, which the colour, code and label routines then
// treat by its name like a literal. Whatever is neither string, symbol nor map, a plain number
// included, counts as an expression.
enum class Form { literal, column, missingColumn, record, expression };

Form formOf(const cvar& value, const PlotData& data) {
    const cvar& v = value.deref();
    switch (v.tag()) {
    case cvar::String: return Form::literal;
    case cvar::Symbol: return hasColumn(data, v.sym_->name) ? Form::column : Form::missingColumn;
    case cvar::Map: return Form::record;
    default: return Form::expression;
    }
}

// Callers must have a literal, column or missingColumn form in hand, since anything but a string
// is read through the symbol pointer. The reference points into the mapping itself, so no copy is
// made.
const std::string& textOf(const cvar& value) {
    const cvar& v = value.deref();
    return v.tag() == cvar::String ? *v.s_ : v.sym_->name;
}

double evaluate(const cvar& value, const PlotData& data, uint64_t row, const StatValues* stat) {
    return stat ? evalAfterStat(value, data, row, *stat) : evalExpr(value, data, row);
}

// Any aesthetic other than fill and size shares the colour scale, so a new colour-like aesthetic
// needs its own branch here to get its own scale.
const AestheticScaleSpec& scaleFor(const PlotSpec& spec, std::string_view aesthetic) {
    if (aesthetic == "fill") return spec.fill;
    if (aesthetic == "size") return spec.size;
    return spec.color;
}

// The equality test keeps a zero-width domain from dividing by zero; such values and non-finite
// ones sit in the middle. With a domain of 10 to 30, 15 gives 0.25 and 40 clamps to 1. A reversed
// domain works too: from 10 down to 0, 2.5 gives 0.75.
double unitPosition(double v, double lo, double hi) {
    if (!std::isfinite(v) || hi == lo) return 0.5;
    return std::clamp((v - lo) / (hi - lo), 0.0, 1.0);
}

double roundedOr(double v, double fallback) {
    return std::isfinite(v) ? std::round(v) : fallback;
}

// Picks the colour by the mapping's form. Names and records return at once, columns are placed on
// the palette by category code or by domain, and expressions fall out of the switch to be
// evaluated for the row.
Color colorOf(const PlotSpec& spec, const LayerSpec& layer, const char* aesthetic, uint64_t row,
              const StatValues* stat, Color fallback) {
    const cvar* mapping = findAesthetic(layer, aesthetic);
    if (!mapping) return fallback;
    const PlotData& data = spec.data;
    const AestheticScaleSpec& scale = scaleFor(spec, aesthetic);
    switch (formOf(*mapping, data)) {
    case Form::literal:
    case Form::missingColumn: return parseColor(*mapping, fallback);
    case Form::record: {
        Color c = fallback;
        // The pointers lead into the copy of the fallback, so a component that is absent or not a
        // number keeps the fallback's value. A record holding only an alpha changes just the
        // opacity.
        float* components[] = {&c.r, &c.g, &c.b, &c.a};
        const char* keys[] = {"r", "g", "b", "a"};
        for (int i = 0; i < 4; ++i)
            if (const cvar* v = findKey(mapping->deref(), keys[i]))
                *components[i] = float(numberOr(*v, *components[i]));
        return c;
    }
    case Form::column: {
        const std::string& column = textOf(*mapping);
        const double v = columnValue(data, column, row);
        // In a text column the number is the position of the row's level, so it selects a palette
        // entry directly and the domain plays no part.
        if (isCategoricalColumn(data, column))
            return categoryColor(scale, categoryLevels(data, column).size(), v);
        const auto [lo, hi] = colorDomain(scale, data, column);
        // colorDomain widens a constant column to (0, 1); its rows still sit in the middle.
        const ColumnFacts& facts = columnFacts(data, column);
        // Without this, a column holding only 7 would be measured against (0, 1) and clamp to the
        // last colour. An explicit domain switches the test off, because then the value has a real
        // place within it.
        const bool constant = !scale.hasDomain && facts.anyFinite && facts.lo == facts.hi;
        return paletteColor(scale, constant ? 0.5 : unitPosition(v, lo, hi));
    }
    case Form::expression: break;
    }
    const double v = evaluate(*mapping, data, row, stat);
    if (!std::isfinite(v)) return fallback;
    // An expression's result is taken as a palette position already, so 0.25 lies a quarter of the
    // way along. Only a call with stat values rescales by an explicit domain: with a domain of 0
    // to 80, a stat of 40 becomes 0.5, while without a domain it clamps to the last colour.
    double t = v;
    if (stat && scale.hasDomain) t = unitPosition(v, scale.domainMin, scale.domainMax);
    return paletteColor(scale, t);
}

// Two kinds of mapping can be scaled, columns and after-stat expressions, and only when the size
// scale sets a domain or a range. In the other cases the number read is the size itself.
double sizeOf(const PlotSpec& spec, const LayerSpec& layer, uint64_t row, const StatValues* stat,
              double fallback) {
    const cvar* mapping = findAesthetic(layer, "size");
    if (!mapping) return fallback;
    const PlotData& data = spec.data;
    const AestheticScaleSpec& scale = spec.size;
    const Form form = formOf(*mapping, data);
    const double v =
        form == Form::column ? columnValue(data, textOf(*mapping), row) : evaluate(*mapping, data, row, stat);
    const double value = std::isfinite(v) ? v : fallback;
    // These ends stand for an after-stat value with a range but no domain, which is thus taken to
    // run from 0 to 1 already.
    double lo = 0, hi = 1;
    if (form == Form::column) {
        if (scale.hasDomain) {
            lo = scale.domainMin, hi = scale.domainMax;
        } else if (scale.hasRange) {
            // A range alone needs a domain to stretch from, so the column's own finite extremes
            // supply it. They are used only when they differ.
            const ColumnFacts& facts = columnFacts(data, textOf(*mapping));
            if (facts.anyFinite && facts.lo != facts.hi) lo = facts.lo, hi = facts.hi;
        } else {
            return value;
        }
    } else if (isAfterStat(*mapping)) {
        if (scale.hasDomain)
            lo = scale.domainMin, hi = scale.domainMax;
        else if (!scale.hasRange)
            return value;
    } else {
        return value;
    }
    const double t = unitPosition(value, lo, hi);
    // A domain without a range maps onto 4 to 16. For a domain of 0 to 10, a value of 2.5 gives t
    // = 0.25 and a size of 4 * 0.75 + 16 * 0.25 = 7. A range whose first end is the larger makes
    // sizes shrink as values grow.
    const double rlo = scale.hasRange ? scale.rangeMin : 4, rhi = scale.hasRange ? scale.rangeMax : 16;
    return rlo * (1 - t) + rhi * t;
}

// What differs between shapes and line types.
struct CodeMapping {
    const char* aesthetic;
    // Turns a name into a code; the second argument is the fallback that codeOf hands through.
    uint32_t (*fromName)(std::string_view, uint32_t);
    const CodeScaleSpec& (*scale)(const PlotSpec&);
    // How many built-in codes are cycled through when the scale lists no values. It must not be
    // zero, as codeOf takes remainders by it.
    int64_t cycle;
};
constexpr CodeMapping shapeMapping{"shape", shapeFromName,
                                   [](const PlotSpec& s) -> const CodeScaleSpec& { return s.shape; }, 6};
constexpr CodeMapping lineTypeMapping{
    "linetype", lineTypeFromName, [](const PlotSpec& s) -> const CodeScaleSpec& { return s.lineType; }, 3};

// Shapes and line types share this path. A name is looked up and returned directly; a column or an
// expression yields an integer k, which is then wrapped into the scale's values or the built-in
// cycle.
uint32_t codeOf(const CodeMapping& kind, const PlotSpec& spec, const LayerSpec& layer, uint64_t row,
                const StatValues* stat, uint32_t fallback) {
    const cvar* mapping = findAesthetic(layer, kind.aesthetic);
    if (!mapping) return fallback;
    const PlotData& data = spec.data;
    const CodeScaleSpec& scale = kind.scale(spec);
    int64_t k = 0;
    switch (formOf(*mapping, data)) {
    case Form::literal:
    case Form::missingColumn: return kind.fromName(textOf(*mapping), fallback);
    case Form::column: {
        const std::string& column = textOf(*mapping);
        // Limits can reorder the categories, so the code follows the order of the limits and not
        // that of the levels. A numeric column passes through with its value unchanged.
        const double i = orderedCategoryIndex(data, column, scale.limits, columnValue(data, column, row));
        // A row with a non-finite value takes index 0 here, whereas a non-finite expression below
        // returns the fallback.
        k = roundToInt32(roundedOr(i, 0), 0);
        break;
    }
    case Form::record:
    case Form::expression: {
        const double v = evaluate(*mapping, data, row, stat);
        if (!std::isfinite(v)) return fallback;
        k = roundToInt32(v, 0);
        break;
    }
    }
    if (!scale.values.empty()) {
        const int64_t n = int64_t(scale.values.size());
        // The remainder of a negative number is negative in C++, so n is added before the second
        // remainder. With four values, k = 5 picks index 1 and k = -1 gives (-1 + 4) % 4 = 3,
        // never an index outside the list.
        return scale.values[size_t(((k % n) + n) % n)];
    }
    // The wrap is done in signed arithmetic before the conversion; for a cycle of 3, k = -1
    // becomes 2 and not a huge unsigned number.
    return uint32_t(((k % kind.cycle) + kind.cycle) % kind.cycle);
}

// A literal or an unknown column name is the label text itself. The fallback is returned when
// nothing is mapped or when an expression gives no finite number.
std::string labelOf(const LayerSpec& layer, const char* aesthetic, const PlotData& data, uint64_t row,
                    const StatValues* stat, std::string fallback) {
    const cvar* mapping = findAesthetic(layer, aesthetic);
    if (!mapping) return fallback;
    switch (formOf(*mapping, data)) {
    case Form::literal:
    case Form::missingColumn: return textOf(*mapping);
    case Form::column: {
        const std::string& column = textOf(*mapping);
        return categoryLabel(data, column, columnValue(data, column, row));
    }
    case Form::record:
    case Form::expression: break;
    }
    const double v = evaluate(*mapping, data, row, stat);
    return std::isfinite(v) ? formatNumber(v, 4) : fallback;
}

// The spellings that isAfterStat accepts as the head of a call; the comparison itself is left to
// headIsOneOf.
constexpr const char* afterStatHeads[] = {"afterStat", "after_stat", "stat", "Stat"};

} // namespace

const cvar* findAesthetic(const LayerSpec& layer, const char* name) {
    const auto it = layer.aes.find(cstr(name));
    return it == layer.aes.end() ? nullptr : &it->second;
}

Color mapColor(const PlotSpec& spec, const LayerSpec& layer, const char* aesthetic, uint64_t row,
               Color fallback) {
    return colorOf(spec, layer, aesthetic, row, nullptr, fallback);
}

Color mapColorWithStat(const PlotSpec& spec, const LayerSpec& layer, const char* aesthetic, uint64_t row,
                       const StatValues& stat, Color fallback) {
    return colorOf(spec, layer, aesthetic, row, &stat, fallback);
}

double mapSize(const PlotSpec& spec, const LayerSpec& layer, uint64_t row, double fallback) {
    return sizeOf(spec, layer, row, nullptr, fallback);
}

double mapSizeWithStat(const PlotSpec& spec, const LayerSpec& layer, uint64_t row, const StatValues& stat,
                       double fallback) {
    return sizeOf(spec, layer, row, &stat, fallback);
}

uint32_t mapShape(const PlotSpec& spec, const LayerSpec& layer, uint64_t row, uint32_t fallback) {
    return codeOf(shapeMapping, spec, layer, row, nullptr, fallback);
}

uint32_t mapShapeWithStat(const PlotSpec& spec, const LayerSpec& layer, uint64_t row, const StatValues& stat,
                          uint32_t fallback) {
    return codeOf(shapeMapping, spec, layer, row, &stat, fallback);
}

uint32_t mapLineType(const PlotSpec& spec, const LayerSpec& layer, uint64_t row, uint32_t fallback) {
    return codeOf(lineTypeMapping, spec, layer, row, nullptr, fallback);
}

uint32_t mapLineTypeWithStat(const PlotSpec& spec, const LayerSpec& layer, uint64_t row,
                             const StatValues& stat, uint32_t fallback) {
    return codeOf(lineTypeMapping, spec, layer, row, &stat, fallback);
}

std::string mapLabel(const LayerSpec& layer, const char* aesthetic, const PlotData& data, uint64_t row,
                     std::string fallback) {
    return labelOf(layer, aesthetic, data, row, nullptr, std::move(fallback));
}

std::string mapLabelWithStat(const LayerSpec& layer, const char* aesthetic, const PlotData& data,
                             uint64_t row, const StatValues& stat, std::string fallback) {
    return labelOf(layer, aesthetic, data, row, &stat, std::move(fallback));
}

// NaN has to be replaced before anything else, since clamp would let it through and turning it
// into an index is undefined.
Color paletteColor(const AestheticScaleSpec& scale, double t) {
    t = std::isnan(t) ? 0 : std::clamp(t, 0.0, 1.0);
    const std::vector<Color>& palette = scale.palette;
    if (palette.empty()) return defaultGradient(t);
    if (palette.size() == 1) return palette[0];
    const size_t n = palette.size();
    const double p = t * double(n - 1);
    // With three colours, t = 0.75 gives p = 1.5, so i = 1, j = 2 and f = 0.5, halfway between the
    // second and third. At t = 1 both indices are the last entry, which is why j is capped.
    const size_t i = std::min(size_t(std::floor(p)), n - 1);
    const size_t j = std::min(i + 1, n - 1);
    const float f = float(p - std::floor(p));
    const Color& a = palette[i];
    const Color& b = palette[j];
    return Color{a.r + f * (b.r - a.r), a.g + f * (b.g - a.g), a.b + f * (b.b - a.b), a.a + f * (b.a - a.a)};
}

Color categoryColor(const AestheticScaleSpec& scale, uint64_t levels, double code) {
    if (!scale.palette.empty()) {
        const double k = std::round(code);
        // NaN fails the comparison and so takes the first entry, as do negative codes. Codes past
        // the end start over: with three colours, code 4 uses index 1.
        const uint64_t index = k > 0 ? truncToUint64(k) : 0;
        return scale.palette[index % scale.palette.size()];
    }
    // Without a palette the levels are spread evenly over the default gradient, so code 1 of three
    // levels sits at 0.5. Fewer than two levels are kept apart because levels - 1 would be zero,
    // or wrap round for an unsigned zero.
    double t = levels < 2 ? code : code / double(levels - 1);
    t = std::isnan(t) ? 0 : std::clamp(t, 0.0, 1.0);
    return defaultGradient(t);
}

// An explicit domain wins over the column's finite extremes. The pair (0, 1) stands in when the
// column is absent, has no finite value or is constant, so a computed domain has distinct ends.
std::pair<double, double> colorDomain(const AestheticScaleSpec& scale, const PlotData& data,
                                      std::string_view column) {
    if (scale.hasDomain) return {scale.domainMin, scale.domainMax};
    if (!hasColumn(data, column)) return {0, 1};
    const ColumnFacts& facts = columnFacts(data, column);
    if (!facts.anyFinite || facts.lo == facts.hi) return {0, 1};
    return {facts.lo, facts.hi};
}

bool isCategoricalColumn(const PlotData& data, std::string_view column) {
    return data.text.count(std::string(column)) != 0;
}

const std::vector<std::string>& categoryLevels(const PlotData& data, std::string_view column) {
    const auto it = data.text.find(std::string(column));
    if (it == data.text.end())
        throw std::runtime_error("Plot2 categorical column not found: " + std::string(column));
    return it->second;
}

std::string categoryLabel(const PlotData& data, std::string_view column, double value) {
    if (!isCategoricalColumn(data, column)) return formatNumber(value, 6);
    const std::vector<std::string>& levels = categoryLevels(data, column);
    // NaN is read as the first level. The range is tested while k is still a double, so infinities
    // and oversized codes yield empty text instead of reaching the cast.
    const double k = std::isnan(value) ? 0 : std::round(value);
    if (k < 0 || k >= double(levels.size())) return "";
    return levels[size_t(k)];
}

// Limits come first in their own order, then the remaining levels in data order. For levels a, b,
// c, d and limits c, a, the results are c = 0, a = 1, b = 2 and d = 3. Numeric columns, non-finite
// values and empty limits return the value as it came.
double orderedCategoryIndex(const PlotData& data, std::string_view column,
                            const std::vector<std::string>& limits, double value) {
    if (column.empty() || !std::isfinite(value) || limits.empty() || !isCategoricalColumn(data, column))
        return value;
    const std::string label = categoryLabel(data, column, value);
    const auto inLimits = [&](const std::string& name) {
        return std::find(limits.begin(), limits.end(), name);
    };
    if (const auto it = inLimits(label); it != limits.end()) return double(it - limits.begin());
    double others = 0;
    for (const std::string& level : categoryLevels(data, column)) {
        if (level == label) return double(limits.size()) + others;
        // Only levels missing from the limits are counted, because the listed ones already hold
        // the first places.
        if (inLimits(level) == limits.end()) others += 1;
    }
    // Reached when the label matches no level, as for a code beyond the last one; adding the
    // number of limits moves such a code along by that amount.
    return value + double(limits.size());
}

// Searches nested calls and vectors with its own stack, so deep expressions do not deepen the call
// stack. The stack holds pointers into the mapping, which stays unchanged meanwhile.
bool isAfterStat(const cvar& value) {
    std::vector<const cvar*> pending{&value};
    while (!pending.empty()) {
        const cvar& v = pending.back()->deref();
        pending.pop_back();
        const cvar::vector_t* children = nullptr;
        if (v.tag() == cvar::Function) {
            if (headIsOneOf(v, afterStatHeads, std::size(afterStatHeads))) return true;
            children = &v.f_->args;
        } else if (v.tag() == cvar::Vector) {
            children = v.v_;
        }
        // Children are pushed last to first so that they are popped in written order.
        if (children)
            for (auto it = children->rbegin(); it != children->rend(); ++it)
                pending.push_back(&*it);
    }
    return false;
}

} // namespace vx::rk::detail
