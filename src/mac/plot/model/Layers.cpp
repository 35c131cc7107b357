// Layer specifications: geometry, statistic and position words, their inference, options and the
// direct aesthetic keys.
#include <cmath>

#include "plot/model/KeyTable.h"
#include "plot/model/PlotLimits.h"

namespace vx::rk::detail {

namespace {

// Synonyms collapse to one code, so later stages cannot tell "hline" from "vline" or "path" from
// "line" by the geometry alone; both rule words give Geom::rule.
constexpr NamedCode geomNames[] = {
    {"point", uint32_t(Geom::point)},
    {"line", uint32_t(Geom::line)},
    {"path", uint32_t(Geom::line)},
    {"area", uint32_t(Geom::area)},
    {"bar", uint32_t(Geom::bar)},
    {"col", uint32_t(Geom::bar)},
    {"column", uint32_t(Geom::bar)},
    {"rect", uint32_t(Geom::rect)},
    {"rectangle", uint32_t(Geom::rect)},
    {"text", uint32_t(Geom::text)},
    {"label", uint32_t(Geom::text)},
    {"rule", uint32_t(Geom::rule)},
    {"hline", uint32_t(Geom::rule)},
    {"vline", uint32_t(Geom::rule)},
    {"segment", uint32_t(Geom::segment)},
    {"ribbon", uint32_t(Geom::ribbon)},
    {"band", uint32_t(Geom::ribbon)},
    {"tile", uint32_t(Geom::tile)},
    {"heatmap", uint32_t(Geom::tile)},
    {"errorbar", uint32_t(Geom::errorbar)},
    {"error_bar", uint32_t(Geom::errorbar)},
    {"linerange", uint32_t(Geom::linerange)},
    {"line_range", uint32_t(Geom::linerange)},
    {"boxplot", uint32_t(Geom::boxplot)},
    {"box_plot", uint32_t(Geom::boxplot)},
    {"box", uint32_t(Geom::boxplot)},
};
static_assert(std::size(geomNames) == 26);
// "smooth" is the same statistic as "mean", and "histogram" the same as "bin". The inference in
// parseLayer compares codes, so a synonym infers the same geometry as its main word.
constexpr NamedCode statNames[] = {
    {"identity", uint32_t(Stat::identity)}, {"bin", uint32_t(Stat::bin)},
    {"histogram", uint32_t(Stat::bin)},     {"mean", uint32_t(Stat::mean)},
    {"smooth", uint32_t(Stat::mean)},       {"count", uint32_t(Stat::count)},
    {"summary", uint32_t(Stat::summary)},   {"summarize", uint32_t(Stat::summary)},
    {"aggregate", uint32_t(Stat::summary)}, {"boxplot", uint32_t(Stat::boxplot)},
    {"box_plot", uint32_t(Stat::boxplot)},  {"box", uint32_t(Stat::boxplot)},
};
static_assert(std::size(statNames) == 12);
constexpr NamedCode positionNames[] = {
    {"identity", uint32_t(Position::identity)}, {"jitter", uint32_t(Position::jitter)},
    {"dodge", uint32_t(Position::dodge)},       {"stack", uint32_t(Position::stack)},
    {"fill", uint32_t(Position::fill)},         {"normalize", uint32_t(Position::fill)},
    {"normalized", uint32_t(Position::fill)},   {"nudge", uint32_t(Position::nudge)},
};
static_assert(std::size(positionNames) == 8);

// Kept by hand, unlike the lists built with keyNames, because a layer's keys are read in three
// places: geom and stat in parseLayer, 21 option rows and 24 direct aesthetics, which makes 47. A
// new option needs a row in optionKeys and an entry here; the list serves only the unknown-key
// check and applies nothing.
constexpr const char* allowedLayer[] = {
    "geom",       "stat",       "position", "aes",      "mapping",       "visible",     "inheritAes",
    "legend",     "showLegend", "bins",     "window",   "summary",       "fun",         "funY",
    "function",   "x",          "y",        "xmin",     "xmax",          "ymin",        "ymax",
    "color",      "fill",       "stroke",   "size",     "width",         "height",      "capWidth",
    "alpha",      "group",      "xend",     "yend",     "xintercept",    "yintercept",  "label",
    "text",       "angle",      "shape",    "linetype", "positionWidth", "jitterWidth", "jitterHeight",
    "dodgeWidth", "nudgeX",     "nudgeY",   "xNudge",   "yNudge"};
static_assert(std::size(allowedLayer) == 47);

// The direct aesthetic keys are the known aesthetics, in the same order.
constexpr const char* const (&directAesthetics)[24] = knownAesthetics;

// Refers to the layer that parseLayer is building, so the option rules change it directly. The
// path is a view and needs its text to stay alive while the rules run.
struct LayerContext {
    LayerSpec& layer;
    Diagnostics* diagnostics;
    std::string_view path;
};

// Rounded half away from zero, at least 1, then limited; the limit is reported.
void readCount(LayerContext& c, const cvar& v, int32_t& field, int32_t limit, const char* key) {
    // The current count is the fallback. Values below 1, such as 0 or -5, are raised to 1 without
    // a diagnostic; only cutting down to the limit is reported.
    const int32_t n = roundToInt32(numberOr(v, field), 1);
    field = n < 1 ? 1 : n;
    if (field > limit) {
        field = limit;
        addDiagnostic(c.diagnostics, 0, joinPath(c.path, key),
                      std::string(key) + " limited to " + std::to_string(limit));
    }
}

// Not greater than 0 (NaN included) stores 0.
void readWidth(double& field, const cvar& v) {
    const double w = numberOr(v, field);
    // The test is written as w > 0 because any comparison with NaN is false, which sends NaN to 0
    // along with the negative widths.
    field = w > 0 ? w : 0;
}

using LayerRule = KeyRule<LayerContext>;
// The options after the geometry, statistic and their inference, in the order they are applied.
constexpr LayerRule optionKeys[] = {
    {"summary", [](LayerContext& c, const cvar& v) { c.layer.summary = textOr(v, c.layer.summary); }},
    {"fun", [](LayerContext& c, const cvar& v) { c.layer.summary = textOr(v, c.layer.summary); }},
    {"funY", [](LayerContext& c, const cvar& v) { c.layer.summary = textOr(v, c.layer.summary); }},
    {"function", [](LayerContext& c, const cvar& v) { c.layer.summary = textOr(v, c.layer.summary); }},
    {"position",
     [](LayerContext& c, const cvar& v) {
         // parsePosition returns identity for an unknown word, so a bad value replaces the layer's
         // position instead of keeping the earlier one.
         c.layer.position = parsePosition(v, c.diagnostics, joinPath(c.path, "position"));
     }},
    {"visible", [](LayerContext& c, const cvar& v) { c.layer.visible = boolOr(v, c.layer.visible); }},
    {"inheritAes",
     [](LayerContext& c, const cvar& v) { c.layer.inheritAes = boolOr(v, c.layer.inheritAes); }},
    {"legend", [](LayerContext& c, const cvar& v) { c.layer.showLegend = boolOr(v, c.layer.showLegend); }},
    {"showLegend",
     [](LayerContext& c, const cvar& v) { c.layer.showLegend = boolOr(v, c.layer.showLegend); }},
    {"bins", [](LayerContext& c, const cvar& v) { readCount(c, v, c.layer.bins, cMaxLayerBins, "bins"); }},
    {"window",
     [](LayerContext& c, const cvar& v) { readCount(c, v, c.layer.window, cMaxLayerWindow, "window"); }},
    {"positionWidth", [](LayerContext& c, const cvar& v) { readWidth(c.layer.positionWidth, v); }},
    {"dodgeWidth", [](LayerContext& c, const cvar& v) { readWidth(c.layer.positionWidth, v); }},
    {"jitterWidth", [](LayerContext& c, const cvar& v) { readWidth(c.layer.jitterWidth, v); }},
    {"jitterHeight", [](LayerContext& c, const cvar& v) { readWidth(c.layer.jitterHeight, v); }},
    {"nudgeX", [](LayerContext& c, const cvar& v) { c.layer.nudgeX = numberOr(v, c.layer.nudgeX); }},
    {"xNudge", [](LayerContext& c, const cvar& v) { c.layer.nudgeX = numberOr(v, c.layer.nudgeX); }},
    {"nudgeY", [](LayerContext& c, const cvar& v) { c.layer.nudgeY = numberOr(v, c.layer.nudgeY); }},
    {"yNudge", [](LayerContext& c, const cvar& v) { c.layer.nudgeY = numberOr(v, c.layer.nudgeY); }},
    {"aes", [](LayerContext& c,
               const cvar& v) { parseAesMapping(c.layer.aes, v, c.diagnostics, joinPath(c.path, "aes")); }},
    {"mapping",
     [](LayerContext& c, const cvar& v) {
         // Runs after the "aes" row and merges into the same mapping: with both keys present, an
         // aesthetic named in both takes its value from "mapping", and the others from "aes" stay.
         parseAesMapping(c.layer.aes, v, c.diagnostics, joinPath(c.path, "mapping"));
     }},
};

// Inference from a statistic without a geometry, and from a geometry without a statistic.
struct Inference {
    bool fromStat; // the rule looks at the statistic (and needs no "geom" key); else at the geometry
    // Both codes are plain integers because their enums swap with fromStat: when is a Stat and
    // result a Geom if it is true, and the other way round if it is false.
    uint32_t when;
    uint32_t result;
};
// Statistics without a row, identity and summary, infer nothing, so such a layer without a
// geometry stays a point layer. Boxplot appears in both directions, so naming either half gives
// the full pair.
constexpr Inference inferences[] = {
    {true, uint32_t(Stat::bin), uint32_t(Geom::bar)},
    {true, uint32_t(Stat::count), uint32_t(Geom::bar)},
    {true, uint32_t(Stat::mean), uint32_t(Geom::line)},
    {true, uint32_t(Stat::boxplot), uint32_t(Geom::boxplot)},
    {false, uint32_t(Geom::boxplot), uint32_t(Stat::boxplot)},
};

// The fallback is looked up like user text when the value gives none, while fallbackWord only
// fills the message. An unknown word returns 0, which fits because point, identity statistic and
// identity position all have code 0. Reordering one of those enums, or using a table whose default
// is not 0, would make the result disagree with the message.
template <size_t N>
uint32_t parseWord(const NamedCode (&table)[N], const cvar& value, const char* fallback, const char* kind,
                   const char* fallbackWord, Diagnostics* diagnostics, std::string_view path) {
    const std::string text = textOr(value, fallback);
    if (const auto code = lookupCode(table, text)) return *code;
    addDiagnostic(diagnostics, 0, std::string(path),
                  std::string("unknown ") + kind + " '" + text + "', using " + fallbackWord);
    return 0;
}

} // namespace

Geom parseGeom(const cvar& value, Diagnostics* diagnostics, std::string_view path) {
    return Geom(parseWord(geomNames, value, "point", "geom", "point", diagnostics, path));
}

Stat parseStat(const cvar& value, Diagnostics* diagnostics, std::string_view path) {
    return Stat(parseWord(statNames, value, "identity", "stat", "identity", diagnostics, path));
}

Position parsePosition(const cvar& value, Diagnostics* diagnostics, std::string_view path) {
    return Position(parseWord(positionNames, value, "identity", "position", "identity", diagnostics, path));
}

// Builds a layer from the defaults in a fixed order: geometry and statistic, inference of the
// missing one, options, then direct aesthetics. A value that is not a map is reported and gives
// the default layer, so the caller still gets a usable record.
LayerSpec parseLayer(const cvar& value, Diagnostics* diagnostics, std::string_view path) {
    LayerSpec layer;
    if (!value.isMap()) {
        addDiagnostic(diagnostics, 0, std::string(path), "layer is not a map; using an empty point layer");
        return layer;
    }
    warnUnknownKeys(value, allowedLayer, path, diagnostics);
    // The pointers are kept because inference depends on whether the key was written, not on its
    // value. An explicit geom "point" with stat "bin" therefore stays a point layer, and so does
    // an unknown geom word, which parses to point.
    const cvar* geom = findKey(value, "geom");
    const cvar* stat = findKey(value, "stat");
    if (geom) layer.geom = parseGeom(*geom, diagnostics, joinPath(path, "geom"));
    if (stat) layer.stat = parseStat(*stat, diagnostics, joinPath(path, "stat"));
    // Stat "bin" without a geom gives a bar, and geom "boxplot" without a stat gives the boxplot
    // statistic. When neither key is present the defaults, point and identity, match no row and
    // remain.
    for (const Inference& rule : inferences) {
        if (rule.fromStat && !geom && uint32_t(layer.stat) == rule.when) layer.geom = Geom(rule.result);
        if (!rule.fromStat && !stat && uint32_t(layer.geom) == rule.when) layer.stat = Stat(rule.result);
    }
    LayerContext context{layer, diagnostics, path};
    // The option rows do not touch geom or stat, so the inferred pair stands from here on.
    applyKeys(value, optionKeys, context);
    // Runs last so that a key written directly on the layer beats the same aesthetic in "aes" or
    // "mapping": aes with x from column a plus a direct x from column b ends with b. The value is
    // stored unevaluated.
    for (const char* name : directAesthetics)
        if (const cvar* v = findKey(value, name)) layer.aes.insert_or_assign(cstr(name), *v);
    return layer;
}

} // namespace vx::rk::detail
