#pragma once
// The readers of the plot specification and the value readings they share. Readers never throw for
// the content of a specification: problems become diagnostics and the fields keep their fallbacks.

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plot/model/PlotDescription.h"

namespace vx::rk::detail {

// The missing value of a numeric column.
inline constexpr double cNaN = std::numeric_limits<double>::quiet_NaN();

// ---- shared readings ----
void addDiagnostic(Diagnostics* list, int32_t level, std::string path, std::string message);
// Warns "unknown key ignored" at path.key for every key of a map section that is not in `allowed`.
void warnUnknownKeys(const cvar& section, std::span<const char* const> allowed, std::string_view path,
                     Diagnostics* diagnostics);
template <size_t N>
void warnUnknownKeys(const cvar& section, const char* const (&allowed)[N], std::string_view path,
                     Diagnostics* diagnostics) {
    warnUnknownKeys(section, std::span<const char* const>(allowed, N), path, diagnostics);
}
std::string textOr(const cvar& value, std::string fallback);
double numberOr(const cvar& value, double fallback);
bool boolOr(const cvar& value, bool fallback);

// The value one reference step away (the value itself when it is no reference).
const cvar& oneStep(const cvar& value) noexcept;
// The entry of a map section (one reference step followed), or null.
const cvar* findKey(const cvar& section, const char* key);
// The leading decimal number of a text by the C locale's rule; false when none starts it or it
// overflows a double.
bool leadingNumber(const char* text, double& out);
// Nearest integer, halves away from zero, saturated to 32 bits; NaN gives `nanValue`.
int32_t roundToInt32(double v, int32_t nanValue);
// Truncation toward zero, saturated to 32 bits; NaN gives `nanValue`.
int32_t truncToInt32(double v, int32_t nanValue);
// printf's %.<precision>g in the C locale; NaN is written "nan".
std::string formatNumber(double v, int precision);
std::string joinPath(std::string_view parent, std::string_view key);

// ---- top level ----
PlotSpec parsePlotSpec(const cvar& spec);

// ---- theme and margins ----
Theme parseTheme(const cvar& theme, Theme start, Diagnostics* diagnostics, std::string_view path);
Insets parseInsets(const cvar& value, Insets insets);

// ---- labels, axes, guides ----
LabelSpec parseLabels(const cvar& value, LabelSpec start, Diagnostics* diagnostics, std::string_view path);
void parseAxes(const cvar& value, PlotSpec& spec, Diagnostics* diagnostics, std::string_view path);
AxisSpec parseAxis(const cvar& value, AxisSpec start, Diagnostics* diagnostics, std::string_view path);
GuideSpec parseGuides(const cvar& value, GuideSpec start, Diagnostics* diagnostics, std::string_view path);
void parseGuideControl(const cvar& value, bool& shown, std::string& title, Diagnostics* diagnostics,
                       std::string_view path);
struct GuideContext {
    GuideSpec& guides;
    Diagnostics* diagnostics;
    std::string_view path;
};
void parseGuidePosition(GuideContext& context, const cvar& value, std::string_view key);

// ---- mapping, facets, coordinates ----
inline constexpr const char* knownAesthetics[] = {
    "x",        "y",     "xend",  "yend",  "xintercept", "yintercept", "xmin",  "xmax",
    "ymin",     "ymax",  "color", "fill",  "stroke",     "size",       "width", "height",
    "capWidth", "alpha", "group", "label", "text",       "angle",      "shape", "linetype"};
static_assert(std::size(knownAesthetics) == 24);
void parseAesMapping(AesMapping& target, const cvar& value, Diagnostics* diagnostics, std::string_view path);
FacetSpec parseFacet(const cvar& value, Diagnostics* diagnostics, std::string_view path);
CoordSpec parseCoord(const cvar& value, CoordSpec start, Diagnostics* diagnostics, std::string_view path);

// ---- colours ----
Color parseHexColor(std::string_view text, Color fallback);
Color namedColor(std::string_view text, Color fallback);
Color parseColor(const cvar& value, Color fallback);
Color defaultGradient(double t);

// ---- positional scales ----
struct ScaleContext {
    ScaleSpec& scale;
    Diagnostics* diagnostics;
    std::string_view path;
};
ScaleSpec parseScale(const cvar& value, Diagnostics* diagnostics, std::string_view path);
void parseScaleDomain(ScaleContext& context, const cvar& value, std::string_view key);
ScaleType parseScaleType(const cvar& value, Diagnostics* diagnostics, std::string_view path);
void parseExpand(ScaleSpec& scale, const cvar& value);
void parseTickCount(ScaleContext& context, const cvar& value, std::string_view key);
LabelFormat parseLabelFormat(const cvar& value, Diagnostics* diagnostics, std::string_view path);
void parseLabelPrecision(ScaleContext& context, const cvar& value, std::string_view key);
void parseCoordLimits(const cvar& coord, PlotSpec& spec, Diagnostics* diagnostics, std::string_view path);

// ---- colour, fill and size scales ----
AestheticScaleSpec parseAestheticScale(const cvar& value, AestheticScaleSpec base, Diagnostics* diagnostics,
                                       std::string_view path);
std::vector<Color> parsePalette(const cvar& value, Diagnostics* diagnostics, std::string_view path);

// ---- shape and line-type scales ----
ShapeScaleSpec parseShapeScale(const cvar& value, ShapeScaleSpec base, Diagnostics* diagnostics,
                               std::string_view path);
LineTypeScaleSpec parseLineTypeScale(const cvar& value, LineTypeScaleSpec base, Diagnostics* diagnostics,
                                     std::string_view path);
uint32_t shapeFromName(std::string_view text, uint32_t fallback);
uint32_t lineTypeFromName(std::string_view text, uint32_t fallback);
std::vector<uint32_t> parseShapeValues(const cvar& value, Diagnostics* diagnostics, std::string_view path);
std::vector<uint32_t> parseLineTypeValues(const cvar& value, Diagnostics* diagnostics, std::string_view path);
std::vector<std::string> parseCategoryLimits(const cvar& value, Diagnostics* diagnostics,
                                             std::string_view path);

// ---- layers ----
LayerSpec parseLayer(const cvar& value, Diagnostics* diagnostics, std::string_view path);
Geom parseGeom(const cvar& value, Diagnostics* diagnostics, std::string_view path);
Stat parseStat(const cvar& value, Diagnostics* diagnostics, std::string_view path);
Position parsePosition(const cvar& value, Diagnostics* diagnostics, std::string_view path);

} // namespace vx::rk::detail
