// The aesthetic mapping, facet and coordinate sections.
#include "plot/model/KeyTable.h"

namespace vx::rk::detail {

namespace {

// An exact, case-sensitive scan. The answer only decides whether parseAesMapping adds a
// diagnostic, not whether the entry is kept.
bool isKnownAesthetic(std::string_view name) {
    for (const char* known : knownAesthetics)
        if (name == known) return true;
    return false;
}

struct FacetContext {
    FacetSpec& facet;
    Diagnostics* diagnostics;
    std::string_view path;
};

// The codes are plain numbers, not bit flags: freeScales is 3 and is tested by name for both axes
// in readFacetScales.
enum FacetScales : uint32_t { fixedScales, freeXScales, freeYScales, freeScales };
constexpr NamedCode facetScaleWords[] = {
    {"free_x", freeXScales}, {"freeX", freeXScales}, {"free_y", freeYScales},
    {"freeY", freeYScales},  {"free", freeScales},   {"fixed", fixedScales},
};
static_assert(std::size(facetScaleWords) == 6);

// Only ever switches axes to free. "fixed" clears nothing, so freeX true with scales "fixed" keeps
// a free x axis, and an unknown word also leaves both flags as they were despite its message.
void readFacetScales(FacetContext& c, const cvar& v) {
    const std::string text = textOr(v, "fixed");
    const auto code = lookupCode(facetScaleWords, text);
    if (!code) {
        addDiagnostic(c.diagnostics, 0, joinPath(c.path, "scales"),
                      "unknown facet scales '" + text + "', using fixed");
        return;
    }
    if (*code == freeXScales || *code == freeScales) c.facet.freeX = true;
    if (*code == freeYScales || *code == freeScales) c.facet.freeY = true;
}

using FacetRule = KeyRule<FacetContext>;
// The scales row stands last, so it adds to the explicit flags: freeX false with scales "free"
// ends with both axes free. The text rows fall back to empty text, not to the current value, so a
// later synonym replaces an earlier one even when it yields no text.
constexpr FacetRule facetKeys[] = {
    {"rows", [](FacetContext& c, const cvar& v) { c.facet.rows = textOr(v, ""); }},
    {"row", [](FacetContext& c, const cvar& v) { c.facet.rows = textOr(v, ""); }},
    {"columns", [](FacetContext& c, const cvar& v) { c.facet.cols = textOr(v, ""); }},
    {"column", [](FacetContext& c, const cvar& v) { c.facet.cols = textOr(v, ""); }},
    {"cols", [](FacetContext& c, const cvar& v) { c.facet.cols = textOr(v, ""); }},
    {"col", [](FacetContext& c, const cvar& v) { c.facet.cols = textOr(v, ""); }},
    {"freeX", [](FacetContext& c, const cvar& v) { c.facet.freeX = boolOr(v, false); }},
    {"freeY", [](FacetContext& c, const cvar& v) { c.facet.freeY = boolOr(v, false); }},
    {"scales", readFacetScales},
};
constexpr auto allowedFacet = keyNames(facetKeys);
static_assert(allowedFacet.size() == 9);

constexpr const char* allowedCoord[] = {"flip", "xlim", "ylim"};

} // namespace

// Merges into the target instead of replacing it: entries with the same name are overwritten and
// the rest stay. parseLayer relies on this when a layer has both "aes" and "mapping".
void parseAesMapping(AesMapping& target, const cvar& value, Diagnostics* diagnostics, std::string_view path) {
    const cvar& map = oneStep(value);
    if (map.tag() != cvar::Map) {
        addDiagnostic(diagnostics, 0, std::string(path), "aesthetic mapping is not a map");
        return;
    }
    for (const auto& [key, entry] : *map.m_) {
        if (!isKnownAesthetic(key))
            addDiagnostic(diagnostics, 0, joinPath(path, key),
                          "unknown aesthetic ignored by renderer unless custom code consumes it");
        // Unknown names are stored too, after their diagnostic, so that custom code can still find
        // them in the mapping.
        target.insert_or_assign(key, entry);
    }
}

// Takes no starting value, unlike parseCoord, so each call begins from an unfaceted default and
// earlier facet settings do not carry over.
FacetSpec parseFacet(const cvar& value, Diagnostics* diagnostics, std::string_view path) {
    FacetSpec facet;
    if (oneStep(value).tag() != cvar::Map) {
        addDiagnostic(diagnostics, 0, std::string(path), "facet is not a map");
        return facet;
    }
    warnUnknownKeys(value, allowedFacet, path, diagnostics);
    FacetContext context{facet, diagnostics, path};
    applyKeys(value, facetKeys, context);
    return facet;
}

CoordSpec parseCoord(const cvar& value, CoordSpec start, Diagnostics* diagnostics, std::string_view path) {
    if (oneStep(value).tag() != cvar::Map) {
        addDiagnostic(diagnostics, 0, std::string(path), "coord is not a map");
        return start;
    }
    warnUnknownKeys(value, allowedCoord, path, diagnostics);
    // The fallback is false, not the incoming flip, so a flip key that gives no flag turns
    // flipping off; leaving the key out keeps the incoming setting.
    if (const cvar* flip = findKey(value, "flip")) start.flip = boolOr(*flip, false);
    return start;
}

} // namespace vx::rk::detail
