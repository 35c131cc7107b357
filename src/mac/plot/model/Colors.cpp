// Colours written as text: hexadecimal forms and the named colours, and the default gradient.
#include <cmath>

#include "plot/model/KeyTable.h"

namespace vx::rk::detail {

namespace {

// Turns colour text, or a position along a gradient, into a Color of floats. Text starting with #
// goes from parseColor to parseHexColor and other text to namedColor; both return the caller's
// fallback when nothing matches. defaultGradient is independent of them and blends fixed stops.
// The tables are constant, so no call depends on an earlier one.
struct NamedColor {
    const char* name;
    uint8_t r, g, b;
};
constexpr NamedColor namedColors[] = {
    {"red", 214, 69, 65},      {"green", 40, 160, 110},  {"blue", 48, 86, 211},    {"cyan", 24, 154, 180},
    {"magenta", 170, 73, 159}, {"yellow", 236, 196, 77}, {"orange", 238, 108, 77}, {"gray", 128, 128, 128},
    {"grey", 128, 128, 128},   {"black", 0, 0, 0},       {"white", 255, 255, 255},
};
static_assert(std::size(namedColors) == 11);

// The three stops of the default gradient, at 0, 0.5 and 1.
constexpr float gradientStops[3][3] = {
    {48.0f / 255.0f, 86.0f / 255.0f, 211.0f / 255.0f},
    {34.0f / 255.0f, 164.0f / 255.0f, 139.0f / 255.0f},
    {238.0f / 255.0f, 108.0f / 255.0f, 77.0f / 255.0f},
};

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

} // namespace

Color parseHexColor(std::string_view text, Color fallback) {
    const size_t n = text.size();
    if (n == 0 || text[0] != '#' || (n != 4 && n != 5 && n != 7 && n != 9)) return fallback;
    // Alpha starts opaque, so #RGB and #RRGGBB, which fill only three components, keep 255.
    int component[4] = {0, 0, 0, 255};
    const bool single = n <= 5;
    const size_t count = single ? n - 1 : (n - 1) / 2;
    // Multiplying by 17 doubles a single digit: 8 gives 136, the same as the pair 88, and F gives
    // 255.
    for (size_t i = 0; i < count; ++i)
        component[i] =
            single ? hexDigit(text[1 + i]) * 17 : hexDigit(text[1 + 2 * i]) * 16 + hexDigit(text[2 + 2 * i]);
    return Color{float(component[0]) / 255.0f, float(component[1]) / 255.0f, float(component[2]) / 255.0f,
                 float(component[3]) / 255.0f};
}

Color namedColor(std::string_view text, Color fallback) {
    for (const NamedColor& c : namedColors)
        if (text == c.name) return Color{float(c.r) / 255.0f, float(c.g) / 255.0f, float(c.b) / 255.0f, 1};
    return fallback;
}

Color parseColor(const cvar& value, Color fallback) {
    const std::string text = textOr(value, "");
    if (!text.empty() && text[0] == '#') return parseHexColor(text, fallback);
    return namedColor(text, fallback);
}

Color defaultGradient(double t) {
    // At 0.25 u is 0.5, halfway between the first two stops; 0.5 takes the upper half with u 0,
    // exactly the middle stop. Positions outside 0 to 1 extrapolate.
    const bool lower = t < 0.5;
    const float u = float(lower ? 2 * t : 2 * (t - 0.5));
    const float* from = gradientStops[lower ? 0 : 1];
    const float* to = gradientStops[lower ? 1 : 2];
    float c[3];
    for (int i = 0; i < 3; ++i)
        c[i] = std::fmaf(u, to[i] - from[i], from[i]);
    return Color{c[0], c[1], c[2], 1};
}

} // namespace vx::rk::detail
