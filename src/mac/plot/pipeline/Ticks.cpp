/*
 * Chooses where an axis gets ticks and what their labels say. tickValues takes explicit breaks
 * first, then picks powers of ten, rounded steps or whole numbers by the kind of scale;
 * categoryTicks does the same job for text columns and brings the labels along. Generated values
 * are built upwards from the smaller bound and reversed at the end for a descending domain. The
 * generating loops also stop at a maximum count, so an extreme domain cannot run them without end.
 */
#include "plot/pipeline/Ticks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "plot/model/AesMap.h"
#include "plot/model/PlotLimits.h"
#include "plot/pipeline/Scene.h"

namespace vx::rk::detail {
namespace {

// Discrete numeric scales tick at most this many integers unless a tick count is set.
constexpr size_t cDiscreteTicks = 16;
// Characters of one tick label; longer texts are cut.
constexpr size_t cMaxTickLabel = 63;

// Twice the wanted count, so 5 allows 10. The product is taken in 64 bits because doubling a large
// int32_t would overflow, and a negative count gives 0.
size_t listLimit(int32_t n) {
    return size_t(std::clamp<int64_t>(2 * int64_t(n), 0, cMaxTickCount));
}

bool continuous(const ScaleSpec& scale) {
    return !scale.discrete && scale.type != ScaleType::discrete && scale.type != ScaleType::categorical;
}

} // namespace

// Rounds the raw step up to 1, 2, 5 or 10 times a power of ten, so n is a target and not a
// promise. For 0 to 10 with n = 5 the raw step is 2.5, which becomes 5 and gives 0, 5 and 10.
std::vector<double> niceBreaks(int32_t n, double lo, double hi) {
    const double a = std::min(lo, hi);
    const double b = std::max(lo, hi);
    const double span = b - a;
    // A count below 2 or a span that is zero or not finite leaves no usable step, so the lower
    // bound is the one tick.
    if (n < 2 || !(std::isfinite(span) && span > 0)) return {a};
    const double raw = span / double(n - 1);
    const double m = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / m;
    const double step = m * (f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10);
    const double first = step * std::ceil(a / step);
    // The extra half step keeps the last tick when repeated addition drifts slightly above it, yet
    // stays short of the next multiple.
    const double limit = step * std::floor(b / step) + step / 2;
    const size_t most = listLimit(n);
    std::vector<double> values;
    for (double v = first; v <= limit && values.size() < most; v += step)
        values.push_back(v);
    // A range may hold no multiple of its step: 1 to 9 with n = 2 gets step 10, so the two bounds
    // become the ticks.
    if (values.empty()) values = {a, b};
    if (lo > hi) std::reverse(values.begin(), values.end());
    return values;
}

// Prefers whole powers of ten. With fewer than two in range, it spaces niceBreaks evenly over the
// exponents: 2 to 8 with n = 5 gives exponents 0.4, 0.6 and 0.8, thus about 2.51, 3.98 and 6.31.
std::vector<double> logBreaks(int32_t n, double lo, double hi) {
    const auto [a, b] = logBounds(std::min(lo, hi), std::max(lo, hi));
    const double l1 = std::log10(a);
    const double l2 = std::log10(b);
    const size_t most = n < 1 ? 2 : listLimit(n);
    std::vector<double> values;
    for (double k = std::ceil(l1); k <= std::floor(l2) && values.size() < most; k += 1)
        values.push_back(std::pow(10.0, k));
    if (values.size() < 2) {
        values.clear();
        // The exponents go in ascending, so the reversal for lo > hi happens once, below.
        for (double t : niceBreaks(n, l1, l2))
            values.push_back(std::pow(10.0, t));
    }
    if (lo > hi) std::reverse(values.begin(), values.end());
    return values;
}

std::vector<double> tickValues(const ScaleSpec& scale, int32_t target, double lo, double hi) {
    // Explicit breaks are returned as given, neither sorted, reversed nor cut to the domain.
    if (scale.hasBreaks) return scale.breaks;
    const int32_t count = scale.tickCount >= 1 ? scale.tickCount : target;
    if (isLogScale(scale)) return logBreaks(count, lo, hi);
    if (continuous(scale)) return niceBreaks(count, lo, hi);
    // Whole numbers suit discrete slots: a domain from -0.5 to 3.5 ticks at 0, 1, 2 and 3. The
    // first is a negative zero from ceil(-0.5), which formatTick prints as "0".
    const size_t most =
        scale.tickCount >= 1 ? size_t(std::min(scale.tickCount, cMaxTickCount)) : cDiscreteTicks;
    const double end = std::floor(std::max(lo, hi));
    std::vector<double> values;
    for (double v = std::ceil(std::min(lo, hi)); v <= end && values.size() < most; v += 1)
        values.push_back(v);
    // A domain such as 0.2 to 0.8 contains no whole number.
    if (values.empty()) return niceBreaks(count, lo, hi);
    if (lo > hi) std::reverse(values.begin(), values.end());
    return values;
}

// The level's index is its position on the axis. NaN stands for both a column that is not text and
// an unknown level, and categoryTicks skips such names.
double categoryIndex(const PlotData& data, std::string_view column, std::string_view level) {
    if (!isCategoricalColumn(data, column)) return std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::string>& levels = categoryLevels(data, column);
    const auto it = std::find(levels.begin(), levels.end(), level);
    return it == levels.end() ? std::numeric_limits<double>::quiet_NaN() : double(it - levels.begin());
}

std::vector<Tick> categoryTicks(const PlotData& data, std::string_view column, const ScaleSpec& scale) {
    std::vector<Tick> ticks;
    if (column.empty() || !isCategoricalColumn(data, column)) return ticks;
    // Labels pair up with breaks or names by index, and entries beyond the end of the list use the
    // fallback.
    const auto labelOf = [&](size_t i, std::string fallback) {
        return i < scale.labels.size() ? scale.labels[i] : fallback;
    };
    if (scale.hasBreaks) {
        for (size_t i = 0; i < scale.breaks.size(); ++i)
            ticks.push_back({scale.breaks[i], labelOf(i, categoryLabel(data, column, scale.breaks[i]))});
        return ticks;
    }
    // Chosen breaks go before the scale's categories, and those before the column's own levels.
    const std::vector<std::string>& names = !scale.categoryBreaks.empty() ? scale.categoryBreaks
                                            : !scale.categories.empty()   ? scale.categories
                                                                          : categoryLevels(data, column);
    for (size_t i = 0; i < names.size(); ++i) {
        double position = std::numeric_limits<double>::quiet_NaN();
        // The scale's category order decides the slot, as in scalePosition, so that ticks line up
        // with the data. Names outside it use the column's level index.
        const auto it = std::find(scale.categories.begin(), scale.categories.end(), names[i]);
        if (it != scale.categories.end())
            position = double(it - scale.categories.begin());
        else
            position = categoryIndex(data, column, names[i]);
        // A skipped name still uses up its index, so later names keep their own labels.
        if (!std::isfinite(position)) continue;
        ticks.push_back({position, labelOf(i, names[i])});
    }
    return ticks;
}

std::string formatTick(const ScaleSpec& scale, double value) {
    // Precision is capped at 12, and a negative one selects the default of the format: 0.256 as
    // percent reads 25.6%.
    const int p = std::min(scale.labelPrecision, 12);
    // A zero tick reads "0" in every format, never "-0".
    if (value == 0) value = 0;
    // snprintf cuts at the buffer's end, which matters for the fixed format, where a value like
    // 1e300 has hundreds of digits.
    char text[cMaxTickLabel + 1];
    switch (scale.labelFormat) {
    case LabelFormat::percent: std::snprintf(text, sizeof text, "%.*f%%", p < 0 ? 1 : p, value * 100); break;
    case LabelFormat::scientific: std::snprintf(text, sizeof text, "%.*e", p < 0 ? 2 : p, value); break;
    case LabelFormat::fixed: std::snprintf(text, sizeof text, "%.*f", p < 0 ? 2 : p, value); break;
    default: std::snprintf(text, sizeof text, "%.*g", p < 0 ? 4 : p, value); break;
    }
    return text;
}

} // namespace vx::rk::detail
