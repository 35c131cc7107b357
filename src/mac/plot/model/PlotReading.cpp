// The diagnostics, the value readings every section reader shares, and the top-level reader.
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

#include "plot/model/Data.h"
#include "plot/model/KeyTable.h"

namespace vx::rk::detail {

// Turns a specification held in cvar values into a PlotSpec, and supplies the conversions the
// section readers share. parsePlotSpec warns about unknown keys, then runs the topSteps table,
// whose handlers write into one PlotSpec reached through TopContext. Order matters there: padding
// and margin both write spec.margin, theme starts from the background set before it, and the
// second coord step needs finished scales. Only after the table does it add a default layer and
// copy plot mappings into layers. Problems are appended to the diagnostics list inside the result;
// a null list is accepted and drops the message.
void addDiagnostic(Diagnostics* list, int32_t level, std::string path, std::string message) {
    if (list) list->push_back(Diagnostic{level, std::move(path), std::move(message)});
}

std::string joinPath(std::string_view parent, std::string_view key) {
    std::string path(parent);
    path += '.';
    path += key;
    return path;
}

// A section that is not a map returns silently here, so callers such as readScales test the kind
// first and report it themselves.
void warnUnknownKeys(const cvar& section, std::span<const char* const> allowed, std::string_view path,
                     Diagnostics* diagnostics) {
    const cvar& map = oneStep(section);
    if (map.tag() != cvar::Map) return;
    for (const auto& [key, value] : *map.m_) {
        bool known = false;
        for (const char* name : allowed)
            if (key == name) {
                known = true;
                break;
            }
        if (!known) addDiagnostic(diagnostics, 0, joinPath(path, key), "unknown key ignored");
    }
}

// A reference to another reference comes back still tagged Reference, so a map behind two steps
// fails the callers' Map test. The result aliases the argument or its target and must not outlive
// it.
const cvar& oneStep(const cvar& value) noexcept {
    return value.tag() == cvar::Reference ? *value.ref_ : value;
}

// A section that is not a map looks the same as a missing key. The pointer leads into the map
// itself, so it is valid only while that entry exists.
const cvar* findKey(const cvar& section, const char* key) {
    const cvar& map = oneStep(section);
    if (map.tag() != cvar::Map) return nullptr;
    const auto it = map.m_->find(cstr(key));
    return it == map.m_->end() ? nullptr : &it->second;
}

namespace {

bool asciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Created once and kept for the life of the process. Without it, a process locale with a decimal
// comma would read "1.5" as 1. It is null if newlocale fails, and leadingNumber then uses plain
// strtod.
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

} // namespace

// Trailing text is ignored, so " 12px" gives 12, while "px" gives false and leaves out untouched.
bool leadingNumber(const char* text, double& out) {
    while (asciiSpace(*text))
        ++text;
    char* end = nullptr;
    // strtod sets errno only on failure and never clears it, so an old ERANGE would otherwise be
    // taken for this call's.
    errno = 0;
    const locale_t c = cLocale();
    const double v = c ? strtod_l(text, &end, c) : std::strtod(text, &end);
    if (end == text) return false;
    // "1e999" is refused, but underflow also reports ERANGE and is accepted with its tiny or zero
    // result. The word "inf" passes because it sets no error.
    if (errno == ERANGE && std::isinf(v)) return false;
    out = v;
    return true;
}

int32_t roundToInt32(double v, int32_t nanValue) {
    return truncToInt32(std::round(v), nanValue);
}

// The range tests must precede the cast, because converting an out-of-range double to int32_t is
// undefined. For example, 3e9 gives 2147483647 and -2.9 gives -2.
int32_t truncToInt32(double v, int32_t nanValue) {
    if (std::isnan(v)) return nanValue;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

std::string formatNumber(double v, int precision) {
    // Handled apart because to_chars may add a sign or a suffix to NaN.
    if (std::isnan(v)) return "nan";
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, precision);
    return std::string(buffer, result.ptr);
}

// Text, symbols and booleans are looked for one reference step away, but numbers through deref().
// Other kinds, null and containers among them, give the fallback.
std::string textOr(const cvar& value, std::string fallback) {
    const cvar& v = oneStep(value);
    switch (v.tag()) {
    case cvar::String: return *v.s_;
    case cvar::Symbol: return v.sym_->name;
    case cvar::Bool: return v.b_ ? "true" : "false";
    default: break;
    }
    const cvar& end = value.deref();
    if (end.tag() == cvar::Integer || end.tag() == cvar::Float) return end.toString();
    return fallback;
}

// Text counts by its leading number, so "12px" reads as 12; symbols are not parsed and give the
// fallback.
double numberOr(const cvar& value, double fallback) {
    const cvar& v = value.deref();
    switch (v.tag()) {
    case cvar::Integer: return double(v.i_);
    case cvar::Float: return v.d_;
    case cvar::Bool: return v.b_ ? 1 : 0;
    case cvar::String: {
        double out = 0;
        return leadingNumber(v.s_->c_str(), out) ? out : fallback;
    }
    default: return fallback;
    }
}

namespace {
constexpr const char* trueWords[] = {"on", "yes", "true", "show", "1"};
constexpr const char* falseWords[] = {"false", "no", "off", "hide", "none", "0"};
} // namespace

// Numbers are tested against zero, but text must match a listed word exactly, including case.
// Integer 2 is therefore true, while the texts "2" and "True" give the fallback.
bool boolOr(const cvar& value, bool fallback) {
    const cvar& end = value.deref();
    if (end.tag() == cvar::Bool) return end.b_;
    if (end.tag() == cvar::Integer) return end.i_ != 0;
    if (end.tag() == cvar::Float) return end.d_ != 0;
    const cvar& v = oneStep(value);
    if (v.tag() != cvar::String && v.tag() != cvar::Symbol) return fallback;
    const std::string& text = v.tag() == cvar::String ? *v.s_ : v.sym_->name;
    for (const char* word : trueWords)
        if (text == word) return true;
    for (const char* word : falseWords)
        if (text == word) return false;
    return fallback;
}

// ---- the top-level reader ----

namespace {

// Must name the same keys as topSteps. That table has 19 rows for these 18 names because coord
// occurs twice.
constexpr const char* allowedTop[] = {"width",  "height", "background", "padding", "margin", "title",
                                      "labels", "axes",   "guides",     "theme",   "facet",  "coord",
                                      "data",   "aes",    "mapping",    "scales",  "layers", "annotations"};
static_assert(std::size(allowedTop) == 18);

constexpr const char* allowedScales[] = {"x", "y", "color", "fill", "size", "shape", "linetype", "lineType"};
static_assert(std::size(allowedScales) == 8);

uint32_t canvasSize(const cvar& value, uint32_t current) {
    double v = numberOr(value, current);
    // Written as a negated comparison so that NaN also becomes 1. Fractions are cut: 640.9 gives
    // 640, and 0.4 gives 1.
    if (!(v >= 1)) v = 1;
    if (v >= 4294967295.0) return 4294967295u;
    return uint32_t(v);
}

struct TopContext {
    PlotSpec& spec;
    Diagnostics* diagnostics;
};

using TopRule = KeyRule<TopContext>;
// The x and y rows replace the whole ScaleSpec with one built from defaults, whereas the other
// rows pass the current scale as the base. The two line-type spellings therefore build on each
// other when both are present.
constexpr TopRule scaleSteps[] = {
    {"x", [](TopContext& c, const cvar& v) { c.spec.x = parseScale(v, c.diagnostics, "scales.x"); }},
    {"y", [](TopContext& c, const cvar& v) { c.spec.y = parseScale(v, c.diagnostics, "scales.y"); }},
    {"color",
     [](TopContext& c, const cvar& v) {
         c.spec.color = parseAestheticScale(v, c.spec.color, c.diagnostics, "scales.color");
     }},
    {"fill",
     [](TopContext& c, const cvar& v) {
         c.spec.fill = parseAestheticScale(v, c.spec.fill, c.diagnostics, "scales.fill");
     }},
    {"size",
     [](TopContext& c, const cvar& v) {
         c.spec.size = parseAestheticScale(v, c.spec.size, c.diagnostics, "scales.size");
     }},
    {"shape",
     [](TopContext& c, const cvar& v) {
         c.spec.shape = parseShapeScale(v, c.spec.shape, c.diagnostics, "scales.shape");
     }},
    {"linetype",
     [](TopContext& c, const cvar& v) {
         c.spec.lineType = parseLineTypeScale(v, c.spec.lineType, c.diagnostics, "scales.linetype");
     }},
    {"lineType",
     [](TopContext& c, const cvar& v) {
         c.spec.lineType = parseLineTypeScale(v, c.spec.lineType, c.diagnostics, "scales.lineType");
     }},
};

void readScales(TopContext& c, const cvar& value) {
    if (oneStep(value).tag() != cvar::Map) {
        addDiagnostic(c.diagnostics, 0, "scales", "scales must be a map");
        return;
    }
    warnUnknownKeys(value, allowedScales, "scales", c.diagnostics);
    applyKeys(value, scaleSteps, c);
}

// A single map counts as a one-element list and reports under the bare key; vector elements report
// as "layers[0]", "layers[1]" and so on. Each element appends one layer whatever parseLayer
// reports, so list positions match the indexes in the paths.
void readLayerList(const cvar& value, std::vector<LayerSpec>& list, const std::string& key, bool annotation,
                   Diagnostics* diagnostics) {
    const auto readOne = [&](const cvar& element, const std::string& path) {
        LayerSpec layer = parseLayer(element, diagnostics, path);
        if (annotation) {
            // Annotations stay out of the plot mapping unless the element itself has the key, so
            // its presence is tested and not the parsed value. The legend is switched off even if
            // the element asks for it.
            if (!findKey(element, "inheritAes")) layer.inheritAes = false;
            layer.showLegend = false;
        }
        list.push_back(std::move(layer));
    };
    const cvar& v = oneStep(value);
    if (v.tag() == cvar::Vector) {
        for (size_t i = 0; i < v.v_->size(); ++i)
            readOne((*v.v_)[i], key + "[" + std::to_string(i) + "]");
    } else if (v.tag() == cvar::Map) {
        readOne(v, key);
    } else {
        addDiagnostic(diagnostics, 0, key, key + " must be a map or vector");
    }
}

// The steps of the top-level reader, in order; "coord" appears twice (flip, then the limits after the
// scales, so that limits win over scale domains).
constexpr TopRule topSteps[] = {
    {"width", [](TopContext& c, const cvar& v) { c.spec.width = canvasSize(v, c.spec.width); }},
    {"height", [](TopContext& c, const cvar& v) { c.spec.height = canvasSize(v, c.spec.height); }},
    {"background",
     [](TopContext& c, const cvar& v) { c.spec.theme.background = parseColor(v, c.spec.theme.background); }},
    {"theme", [](TopContext& c,
                 const cvar& v) { c.spec.theme = parseTheme(v, c.spec.theme, c.diagnostics, "theme"); }},
    {"padding", [](TopContext& c, const cvar& v) { c.spec.margin = parseInsets(v, c.spec.margin); }},
    {"margin", [](TopContext& c, const cvar& v) { c.spec.margin = parseInsets(v, c.spec.margin); }},
    {"title", [](TopContext& c, const cvar& v) { c.spec.labels.title = textOr(v, c.spec.labels.title); }},
    {"labels", [](TopContext& c,
                  const cvar& v) { c.spec.labels = parseLabels(v, c.spec.labels, c.diagnostics, "labels"); }},
    {"axes", [](TopContext& c, const cvar& v) { parseAxes(v, c.spec, c.diagnostics, "axes"); }},
    {"guides", [](TopContext& c,
                  const cvar& v) { c.spec.guides = parseGuides(v, c.spec.guides, c.diagnostics, "guides"); }},
    {"aes", [](TopContext& c, const cvar& v) { parseAesMapping(c.spec.aes, v, c.diagnostics, "aes"); }},
    {"mapping",
     [](TopContext& c, const cvar& v) { parseAesMapping(c.spec.aes, v, c.diagnostics, "mapping"); }},
    {"facet", [](TopContext& c, const cvar& v) { c.spec.facet = parseFacet(v, c.diagnostics, "facet"); }},
    {"coord", [](TopContext& c,
                 const cvar& v) { c.spec.coord = parseCoord(v, c.spec.coord, c.diagnostics, "coord"); }},
    {"data", [](TopContext& c, const cvar& v) { c.spec.data = parseData(v, c.diagnostics); }},
    {"scales", readScales},
    {"coord", [](TopContext& c, const cvar& v) { parseCoordLimits(v, c.spec, c.diagnostics, "coord"); }},
    {"layers",
     [](TopContext& c, const cvar& v) { readLayerList(v, c.spec.layers, "layers", false, c.diagnostics); }},
    {"annotations",
     [](TopContext& c, const cvar& v) {
         readLayerList(v, c.spec.annotations, "annotations", true, c.diagnostics);
     }},
};

// The layer's own entries win: with plot x=a, y=b and layer y=c, the layer ends with x=a, y=c.
void inheritPlotMapping(const AesMapping& plot, std::vector<LayerSpec>& layers) {
    for (LayerSpec& layer : layers) {
        if (!layer.inheritAes) continue;
        for (const auto& [name, value] : plot)
            if (!layer.aes.count(name)) layer.aes.emplace(name, value);
    }
}

} // namespace

PlotSpec parsePlotSpec(const cvar& spec) {
    PlotSpec result;
    Diagnostics* diagnostics = &result.diagnostics;
    const cvar& root = oneStep(spec);
    if (root.tag() != cvar::Map) {
        // Level 1 is used only here in this reader; the section problems it reports itself are
        // level 0.
        addDiagnostic(diagnostics, 1, "plot", "plot spec is not a map");
        return result;
    }
    warnUnknownKeys(root, allowedTop, "plot", diagnostics);
    TopContext context{result, diagnostics};
    applyKeys(root, topSteps, context);
    // Also reached when "layers" is an empty vector or the wrong kind, and annotations do not
    // count. Columns x and y are assumed only if the plot maps nothing at all, so a lone "color"
    // mapping gets no x or y added.
    if (result.layers.empty()) {
        if (result.aes.empty()) {
            result.aes.emplace(cstr("x"), cvar(cvar::csym("x")));
            result.aes.emplace(cstr("y"), cvar(cvar::csym("y")));
        }
        result.layers.emplace_back();
    }
    // Has to follow the default mapping and layer above, so that the added layer can receive x and
    // y too.
    inheritPlotMapping(result.aes, result.layers);
    inheritPlotMapping(result.aes, result.annotations);
    return result;
}

} // namespace vx::rk::detail
