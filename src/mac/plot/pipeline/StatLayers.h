#pragma once
// What the statistic layer renderers share: after-stat values of a cell, position adjustments of a
// cell, and the point, label and rectangle marks.

#include <optional>

#include "plot/model/Expr.h"
#include "plot/pipeline/Layers.h"
#include "plot/pipeline/Marks.h"

namespace vx::rk::detail {

inline const Color cStatBlue{47.0f / 255, 107.0f / 255, 1, 1};
inline const Color cStatBlueFill{47.0f / 255, 107.0f / 255, 1, 180.0f / 255};
inline const Color cBoxInk{31.0f / 255, 41.0f / 255, 55.0f / 255, 1};
inline const Color cBoxFill{47.0f / 255, 107.0f / 255, 1, 56.0f / 255};
// The share of its category's width that a bar takes by default.
inline constexpr float cBarShare = 0.72f;

// One cell as the renderers see it: the first row and the stat values.
struct StatCell {
    const PlotSpec& spec;
    const LayerSpec& layer;
    uint64_t row;
    StatValues stat;

    // The finite after-stat value of a mapped aesthetic, else none.
    std::optional<double> value(const char* aesthetic) const;
    double valueOr(const char* aesthetic, double fallback) const;
    // The after-stat value only when the mapping refers to stat values.
    double statOnlyOr(const char* aesthetic, double fallback) const;
    double alpha(double fallback = 1) const;
    Color color(const char* aesthetic, Color fallback) const;
    double size(double fallback) const;
};

// A cell's point moved by nudge, dodge or jitter of its first row.
std::array<double, 2> adjustCell(const StatCell& cell, double x, double y);

void drawStatPoint(PlotScene& scene, const StatCell& cell, const Panel& panel, double x, double y,
                   Color fallback);
void drawStatLabel(PlotScene& scene, const StatCell& cell, const Panel& panel, double x, double y,
                   double value);
// The default width of bars and boxes: the panel's extent along x over the cell count, times `share`.
float defaultStatWidth(const PlotSpec& spec, const Panel& panel, size_t cells, float share);
// Error bar and line range over a cell: a segment from lo to hi, with caps for error bars.
void drawStatRange(PlotScene& scene, const StatCell& cell, const Panel& panel, double x, double lo, double hi,
                   Color fallback);

Rgba withAlpha(const Color& color, double alpha);

} // namespace vx::rk::detail
