// Positional scales and the coordinate limits.
#include <algorithm>
#include <cmath>

#include "plot/model/Data.h"
#include "plot/model/KeyTable.h"
#include "plot/model/PlotLimits.h"

namespace vx::rk::detail {

namespace {

// Reads the x and y scales and the coordinate limits that override their domains. parseScale
// starts from a default ScaleSpec and runs the scaleKeys table over the map, each handler writing
// its part through ScaleContext. Some keys share fields, so the row order decides which wins:
// limits follows domain, and log, transform and type follow one another. A value of the wrong
// shape is reported and leaves its field alone, while an unknown word is reported and resets the
// field to its default. parseCoordLimits later writes straight into the finished scales of the
// PlotSpec.
constexpr const char* allowedScale[] = {
    "domain",    "limits", "breaks",    "labels",      "includeZero", "discrete",
    "type",      "log",    "transform", "reverse",     "expand",      "padding",
    "tickCount", "ticks",  "format",    "labelFormat", "precision",   "labelPrecision"};
static_assert(std::size(allowedScale) == 18);

std::string keyPath(const ScaleContext& c, std::string_view key) {
    return joinPath(c.path, key);
}

// Text goes to categoryBreaks and leaves hasBreaks as it was; only numeric breaks set that flag.
void readBreaks(ScaleContext& c, const cvar& v) {
    if (!v.isVector()) {
        addDiagnostic(c.diagnostics, 0, keyPath(c, "breaks"), "breaks must be a vector");
        return;
    }
    if (isTextVector(v)) {
        c.scale.categoryBreaks = textsOf(v);
        return;
    }
    std::vector<double> numbers = numbersOf(v);
    std::erase_if(numbers, [](double x) { return !std::isfinite(x); });
    c.scale.breaks = std::move(numbers);
    // Set even if the filter removed every number, which keeps a given but empty list distinct
    // from no breaks at all.
    c.scale.hasBreaks = true;
}

void readLabels(ScaleContext& c, const cvar& v) {
    if (!v.isVector()) {
        addDiagnostic(c.diagnostics, 0, keyPath(c, "labels"), "labels must be a vector");
        return;
    }
    c.scale.labels = textsOf(v);
}

struct TransformWord {
    const char* name;
    bool log;
};
constexpr TransformWord transformWords[] = {
    {"identity", false}, {"linear", false}, {"log", true}, {"log10", true}};

// Runs after the "log" key and overwrites it: log true with transform "identity" ends as false. An
// unknown word also clears log.
void readTransform(ScaleContext& c, const cvar& v) {
    const std::string text = textOr(v, "identity");
    for (const TransformWord& word : transformWords)
        if (text == word.name) {
            c.scale.log = word.log;
            return;
        }
    addDiagnostic(c.diagnostics, 0, keyPath(c, "transform"),
                  "unknown scale transform '" + text + "', using identity");
    c.scale.log = false;
}

// The log words are caught first because scaleTypeWords lacks them and parseScaleType would report
// them as unknown. This step can turn log and discrete on but never off, so type "continuous"
// after "discrete": true leaves discrete set.
void readType(ScaleContext& c, const cvar& v) {
    const std::string text = textOr(v, "auto");
    if (text == "log" || text == "log10") {
        c.scale.type = ScaleType::continuous;
        c.scale.log = true;
        return;
    }
    c.scale.type = parseScaleType(v, c.diagnostics, keyPath(c, "type"));
    if (c.scale.type == ScaleType::discrete || c.scale.type == ScaleType::categorical)
        c.scale.discrete = true;
}

using ScaleRule = KeyRule<ScaleContext>;
// Type comes after domain, so an explicit type replaces the categorical type that a text domain
// chose, though discrete stays true.
constexpr ScaleRule scaleKeys[] = {
    {"domain", [](ScaleContext& c, const cvar& v) { parseScaleDomain(c, v, "domain"); }},
    {"limits", [](ScaleContext& c, const cvar& v) { parseScaleDomain(c, v, "limits"); }},
    {"breaks", readBreaks},
    {"labels", readLabels},
    {"includeZero", [](ScaleContext& c, const cvar& v) { c.scale.includeZero = boolOr(v, false); }},
    {"discrete", [](ScaleContext& c, const cvar& v) { c.scale.discrete = boolOr(v, false); }},
    {"log", [](ScaleContext& c, const cvar& v) { c.scale.log = boolOr(v, false); }},
    {"reverse", [](ScaleContext& c, const cvar& v) { c.scale.reverse = boolOr(v, false); }},
    {"transform", readTransform},
    {"type", readType},
    {"expand", [](ScaleContext& c, const cvar& v) { parseExpand(c.scale, v); }},
    {"padding", [](ScaleContext& c, const cvar& v) { parseExpand(c.scale, v); }},
    {"tickCount", [](ScaleContext& c, const cvar& v) { parseTickCount(c, v, "tickCount"); }},
    {"ticks", [](ScaleContext& c, const cvar& v) { parseTickCount(c, v, "ticks"); }},
    {"format",
     [](ScaleContext& c, const cvar& v) {
         c.scale.labelFormat = parseLabelFormat(v, c.diagnostics, keyPath(c, "format"));
     }},
    {"labelFormat",
     [](ScaleContext& c, const cvar& v) {
         c.scale.labelFormat = parseLabelFormat(v, c.diagnostics, keyPath(c, "labelFormat"));
     }},
    {"precision", [](ScaleContext& c, const cvar& v) { parseLabelPrecision(c, v, "precision"); }},
    {"labelPrecision", [](ScaleContext& c, const cvar& v) { parseLabelPrecision(c, v, "labelPrecision"); }},
};
// Compares only the counts. A key present in just one table would either be applied with an
// "unknown key" warning or be accepted without effect, so the names must be kept equal by hand.
static_assert(std::size(scaleKeys) == std::size(allowedScale));

// Enumerators are stored as plain codes so that lookupCode can serve several enums; parseScaleType
// casts the code back.
constexpr NamedCode scaleTypeWords[] = {
    {"auto", uint32_t(ScaleType::automatic)},          {"continuous", uint32_t(ScaleType::continuous)},
    {"discrete", uint32_t(ScaleType::discrete)},       {"category", uint32_t(ScaleType::categorical)},
    {"categorical", uint32_t(ScaleType::categorical)},
};

constexpr NamedCode labelFormatWords[] = {
    {"auto", uint32_t(LabelFormat::automatic)},        {"number", uint32_t(LabelFormat::automatic)},
    {"fixed", uint32_t(LabelFormat::fixed)},           {"sci", uint32_t(LabelFormat::scientific)},
    {"scientific", uint32_t(LabelFormat::scientific)}, {"percent", uint32_t(LabelFormat::percent)},
    {"percentage", uint32_t(LabelFormat::percent)},
};

// Uses the first two elements, unlike parseScaleDomain, which takes the first and last: [0, 5, 10]
// gives 0 to 5 here and 0 to 10 there. An end that is not a number keeps its earlier value, so
// xlim [null, 10] over a domain of 0 to 5 gives 0 to 10.
void readLimit(ScaleSpec& scale, const cvar& v, const char* key, Diagnostics* diagnostics,
               std::string_view path) {
    if (!v.isVector() || v.size() < 2) {
        addDiagnostic(diagnostics, 0, joinPath(path, key), std::string(key) + " must be a two-value vector");
        return;
    }
    scale.hasDomain = true;
    scale.domainMin = numberOr(v[0], scale.domainMin);
    scale.domainMax = numberOr(v[1], scale.domainMax);
}

} // namespace

// A value that is not a map still yields a usable default scale.
ScaleSpec parseScale(const cvar& value, Diagnostics* diagnostics, std::string_view path) {
    ScaleSpec scale;
    if (!value.isMap()) {
        addDiagnostic(diagnostics, 0, std::string(path), "scale is not a map");
        return scale;
    }
    warnUnknownKeys(value, allowedScale, path, diagnostics);
    ScaleContext context{scale, diagnostics, path};
    applyKeys(value, scaleKeys, context);
    return scale;
}

void parseScaleDomain(ScaleContext& c, const cvar& value, std::string_view key) {
    if (!value.isVector() || value.size() < 2) {
        addDiagnostic(c.diagnostics, 0, keyPath(c, key),
                      std::string(key) + " must be a two-or-more value vector");
        return;
    }
    // Text makes the scale categorical and leaves the numeric domain and hasDomain untouched.
    if (isTextVector(value)) {
        c.scale.categories = textsOf(value);
        c.scale.discrete = true;
        c.scale.type = ScaleType::categorical;
        return;
    }
    const std::vector<double> numbers = numbersOf(value);
    // Inner values are checked too, although only the two ends are stored; one non-finite number
    // rejects the whole domain.
    if (!std::all_of(numbers.begin(), numbers.end(), [](double x) { return std::isfinite(x); })) {
        addDiagnostic(c.diagnostics, 0, keyPath(c, key),
                      std::string(key) + " values must be all numeric or all text");
        return;
    }
    c.scale.hasDomain = true;
    // The ends are kept in the order given, without sorting.
    c.scale.domainMin = numbers.front();
    c.scale.domainMax = numbers.back();
}

ScaleType parseScaleType(const cvar& value, Diagnostics* diagnostics, std::string_view path) {
    const std::string text = textOr(value, "auto");
    if (const auto code = lookupCode(scaleTypeWords, text)) return ScaleType(*code);
    addDiagnostic(diagnostics, 0, std::string(path), "unknown scale type '" + text + "', using auto");
    return ScaleType::automatic;
}

void parseExpand(ScaleSpec& scale, const cvar& value) {
    // Only the first element of a vector counts, so [0.05, 0.1] gives 0.05. An empty vector is
    // passed on whole, and numberOr then returns the current expand.
    const cvar& source = value.isVector() && value.size() >= 1 ? value[0] : value;
    scale.expand = std::clamp(numberOr(source, scale.expand), 0.0, 1.0);
}

void parseTickCount(ScaleContext& c, const cvar& value, std::string_view key) {
    // Zero stands for "no number", so unreadable text and NaN fail the test below together with
    // real values under 1. 5.7 gives 5, 0.9 is refused and 100 is cut to 64.
    const int32_t count = truncToInt32(numberOr(value, 0), 0);
    if (count < 1) {
        addDiagnostic(c.diagnostics, 0, keyPath(c, key), "tick count must be greater than zero");
        return;
    }
    c.scale.tickCount = std::min(count, cMaxTickCount);
}

LabelFormat parseLabelFormat(const cvar& value, Diagnostics* diagnostics, std::string_view path) {
    const std::string text = textOr(value, "auto");
    if (const auto code = lookupCode(labelFormatWords, text)) return LabelFormat(*code);
    addDiagnostic(diagnostics, 0, std::string(path), "unknown label format '" + text + "', using auto");
    return LabelFormat::automatic;
}

void parseLabelPrecision(ScaleContext& c, const cvar& value, std::string_view key) {
    // Zero digits is a valid request, so the marker for an unreadable value has to be negative.
    // -0.5 truncates to 0 and is accepted, and 20 is cut to 12.
    const int32_t digits = truncToInt32(numberOr(value, -1), -1);
    if (digits < 0) {
        addDiagnostic(c.diagnostics, 0, keyPath(c, key), "label precision must be zero or greater");
        return;
    }
    c.scale.labelPrecision = std::min(digits, cMaxLabelPrecision);
}

// Must run after the scales are read: parseScale replaces the entire ScaleSpec, so limits written
// earlier would be lost along with hasDomain. Either limit may be absent, and its axis is then
// left alone.
void parseCoordLimits(const cvar& coord, PlotSpec& spec, Diagnostics* diagnostics, std::string_view path) {
    if (oneStep(coord).tag() != cvar::Map) return;
    if (const cvar* x = findKey(coord, "xlim")) readLimit(spec.x, *x, "xlim", diagnostics, path);
    if (const cvar* y = findKey(coord, "ylim")) readLimit(spec.y, *y, "ylim", diagnostics, path);
}

} // namespace vx::rk::detail
