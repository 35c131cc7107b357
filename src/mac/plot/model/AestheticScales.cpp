// Colour, fill and size scales and their palettes.
#include <algorithm>

#include "plot/model/KeyTable.h"

namespace vx::rk::detail {

namespace {

// The scale is a reference to the copy that parseAestheticScale returns, so the key rules write
// straight into the result. The path is only a view and must outlive the context.
struct AestheticContext {
    AestheticScaleSpec& scale;
    Diagnostics* diagnostics;
    std::string_view path;
};

// A two-value vector sets a flag and two ends; each end keeps its value when it reads as no number.
void readPair(AestheticContext& c, const cvar& v, const char* key, bool& flag, double& lo, double& hi) {
    if (!v.isVector() || v.size() < 2) {
        addDiagnostic(c.diagnostics, 0, joinPath(c.path, key),
                      std::string(key) + " must be a two-value vector");
        return;
    }
    // Set even if neither end reads as a number, in which case the earlier ends become active.
    // Values after the second are ignored.
    flag = true;
    lo = numberOr(v[0], lo);
    hi = numberOr(v[1], hi);
}

using AestheticRule = KeyRule<AestheticContext>;
constexpr AestheticRule aestheticKeys[] = {
    {"domain",
     [](AestheticContext& c, const cvar& v) {
         readPair(c, v, "domain", c.scale.hasDomain, c.scale.domainMin, c.scale.domainMax);
     }},
    {"range",
     [](AestheticContext& c, const cvar& v) {
         readPair(c, v, "range", c.scale.hasRange, c.scale.rangeMin, c.scale.rangeMax);
     }},
    {"palette",
     [](AestheticContext& c, const cvar& v) {
         // Replaces the inherited palette as a whole; a value that is not a vector leaves it
         // empty, and paletteColor then uses the default gradient.
         c.scale.palette = parsePalette(v, c.diagnostics, joinPath(c.path, "palette"));
     }},
    {"type",
     [](AestheticContext& c, const cvar& v) {
         c.scale.type = parseScaleType(v, c.diagnostics, joinPath(c.path, "type"));
     }},
    {"title", [](AestheticContext& c, const cvar& v) { c.scale.name = textOr(v, c.scale.name); }},
    {"name", [](AestheticContext& c, const cvar& v) { c.scale.name = textOr(v, c.scale.name); }},
};
// Derived from the rule table, so the unknown-key warning and the rules cannot drift apart. The
// assertion below must be updated whenever a key is added or removed.
constexpr auto allowedAesthetic = keyNames(aestheticKeys);
static_assert(allowedAesthetic.size() == 6);

} // namespace

// Keys that the map leaves out keep what base holds, which lets a caller layer one scale over
// another. A value that is no map returns base untouched, with a diagnostic.
AestheticScaleSpec parseAestheticScale(const cvar& value, AestheticScaleSpec base, Diagnostics* diagnostics,
                                       std::string_view path) {
    if (!value.isMap()) {
        addDiagnostic(diagnostics, 0, std::string(path), "aesthetic scale is not a map");
        return base;
    }
    warnUnknownKeys(value, allowedAesthetic, path, diagnostics);
    AestheticContext context{base, diagnostics, path};
    applyKeys(value, aestheticKeys, context);
    return base;
}

std::vector<Color> parsePalette(const cvar& value, Diagnostics* diagnostics, std::string_view path) {
    std::vector<Color> palette;
    if (!value.isVector()) {
        addDiagnostic(diagnostics, 0, std::string(path), "palette must be a vector of colors");
        return palette;
    }
    const uint64_t n = value.size();
    palette.reserve(n);
    for (uint64_t i = 0; i < n; ++i) {
        // An unreadable entry still fills its place, so later colours keep their positions. The
        // first falls back to the start of the default gradient, and every later one to its end,
        // since min(i, 1) yields 0, 1, 1 and so on.
        const Color fallback = defaultGradient(double(std::min<uint64_t>(i, 1)));
        const std::string text = textOr(value[i], "");
        palette.push_back(!text.empty() && text[0] == '#' ? parseHexColor(text, fallback)
                                                          : namedColor(text, fallback));
    }
    return palette;
}

} // namespace vx::rk::detail
