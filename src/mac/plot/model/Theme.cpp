// The theme section and the plot margins.
#include <algorithm>
#include <cmath>

#include "plot/model/KeyTable.h"

namespace vx::rk::detail {

namespace {

constexpr float cMinSizeFactor = 0.4f;
constexpr float cMaxSizeFactor = 8.0f;

void readColor(Color& field, const cvar& value) {
    field = parseColor(value, field);
}

// NaN passes unclamped.
void readSize(float& field, const cvar& value) {
    // The field's current value is passed along as the fallback, so a theme entry that is not a
    // number leaves the size as it was.
    float v = float(numberOr(value, field));
    if (v > cMaxSizeFactor) v = cMaxSizeFactor;
    if (v < cMinSizeFactor) v = cMinSizeFactor;
    field = v;
}

using ThemeRule = KeyRule<Theme>;
// Several fields have two names, such as text and foreground or tickLabelSize and tickSize; both
// write to the same field.
constexpr ThemeRule themeKeys[] = {
    {"axis", [](Theme& t, const cvar& v) { readColor(t.axis, v); }},
    {"grid", [](Theme& t, const cvar& v) { readColor(t.grid, v); }},
    {"text", [](Theme& t, const cvar& v) { readColor(t.text, v); }},
    {"foreground", [](Theme& t, const cvar& v) { readColor(t.text, v); }},
    {"background", [](Theme& t, const cvar& v) { readColor(t.background, v); }},
    {"titleSize", [](Theme& t, const cvar& v) { readSize(t.titleSize, v); }},
    {"axisLabelSize", [](Theme& t, const cvar& v) { readSize(t.labelSize, v); }},
    {"labelSize", [](Theme& t, const cvar& v) { readSize(t.labelSize, v); }},
    {"tickLabelSize", [](Theme& t, const cvar& v) { readSize(t.tickLabelSize, v); }},
    {"tickSize", [](Theme& t, const cvar& v) { readSize(t.tickLabelSize, v); }},
    {"facetLabelSize", [](Theme& t, const cvar& v) { readSize(t.facetLabelSize, v); }},
    {"facetSize", [](Theme& t, const cvar& v) { readSize(t.facetLabelSize, v); }},
};
// Taken from the table itself, so a key added there is also known to the warning in parseTheme.
constexpr auto allowedTheme = keyNames(themeKeys);
static_assert(allowedTheme.size() == 12);

using InsetRule = KeyRule<Insets>;
// The indices follow the order of Insets: top, right, bottom, left.
constexpr InsetRule insetKeys[] = {
    {"top", [](Insets& m, const cvar& v) { m[0] = float(numberOr(v, m[0])); }},
    {"right", [](Insets& m, const cvar& v) { m[1] = float(numberOr(v, m[1])); }},
    {"bottom", [](Insets& m, const cvar& v) { m[2] = float(numberOr(v, m[2])); }},
    {"left", [](Insets& m, const cvar& v) { m[3] = float(numberOr(v, m[3])); }},
};

} // namespace

// `start` is a copy that holds the defaults. Keys that are absent keep its values, and a theme
// that is not a map returns it unchanged with a diagnostic.
Theme parseTheme(const cvar& theme, Theme start, Diagnostics* diagnostics, std::string_view path) {
    if (oneStep(theme).tag() != cvar::Map) {
        addDiagnostic(diagnostics, 0, std::string(path), "theme is not a map");
        return start;
    }
    warnUnknownKeys(theme, allowedTheme, path, diagnostics);
    applyKeys(theme, themeKeys, start);
    return start;
}

Insets parseInsets(const cvar& value, Insets insets) {
    const cvar& end = value.deref();
    // A single number sets all four sides. A map changes just the sides it names, and other values
    // leave the insets as they came in.
    if (end.tag() == cvar::Integer || end.tag() == cvar::Float) {
        const float v = float(numberOr(end, 0));
        insets = {v, v, v, v};
    } else if (oneStep(value).tag() == cvar::Map) {
        applyKeys(value, insetKeys, insets);
    }
    return insets;
}

} // namespace vx::rk::detail
