/*
 * Resolves the aesthetics of one statistic cell and turns the cell into points, labels, ranges and
 * widths. A StatCell reads a mapping through the layer, evaluates it at the cell's first row
 * together with its stat values, and falls back to the caller's default. The drawing functions
 * take data coordinates, convert them with placePoint and add to the scene's vertices. They apply
 * no position adjustment themselves, so a caller that wants nudge, dodge or jitter runs adjustCell
 * first.
 */
#include "plot/pipeline/StatLayers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "plot/model/AesMap.h"
#include "plot/pipeline/Positions.h"

namespace vx::rk::detail {

// An unmapped aesthetic and one that evaluates to NaN or infinity both give nullopt, so callers
// cannot tell the two apart.
std::optional<double> StatCell::value(const char* aesthetic) const {
    const cvar* aes = findAesthetic(layer, aesthetic);
    if (!aes) return std::nullopt;
    const double v = evalAfterStat(*aes, spec.data, row, stat);
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

double StatCell::valueOr(const char* aesthetic, double fallback) const {
    return value(aesthetic).value_or(fallback);
}

// A plain mapping yields the fallback even when it has a finite value, since it would describe the
// first row rather than the cell as a whole.
double StatCell::statOnlyOr(const char* aesthetic, double fallback) const {
    const cvar* aes = findAesthetic(layer, aesthetic);
    if (!aes || !isAfterStat(*aes)) return fallback;
    return valueOr(aesthetic, fallback);
}

double StatCell::alpha(double fallback) const {
    return valueOr("alpha", fallback);
}

Color StatCell::color(const char* aesthetic, Color fallback) const {
    return mapColorWithStat(spec, layer, aesthetic, row, stat, fallback);
}

double StatCell::size(double fallback) const {
    return mapSizeWithStat(spec, layer, row, stat, fallback);
}

// Scales the colour's own alpha instead of replacing it: cStatBlueFill at alpha 0.5 becomes
// 90/255. The product is not clamped.
Rgba withAlpha(const Color& c, double alpha) {
    return {c.r, c.g, c.b, float(alpha * double(c.a))};
}

// Positions without a case, such as stacking, leave the point where it is. cellShiftX and
// cellShiftY in Training.cpp repeat these formulas, and the two must change together or marks fall
// outside the trained domain.
std::array<double, 2> adjustCell(const StatCell& cell, double x, double y) {
    const LayerSpec& layer = cell.layer;
    switch (layer.position) {
    case Position::nudge: return {x + layer.nudgeX, y + layer.nudgeY};
    case Position::dodge: return {x + dodgeOffset(cell.spec.data, layer, cell.row), y};
    case Position::jitter:
        // 2 * u - 1 centres the shift on the point: a u of 0.75 moves it by half of jitterWidth.
        // The arguments 17 and 53 must equal those used in training, so that a row gets the same
        // shift there.
        return {x + (2 * jitterUnit(cell.row, 17) - 1) * layer.jitterWidth,
                y + (2 * jitterUnit(cell.row, 53) - 1) * layer.jitterHeight};
    default: return {x, y};
    }
}

void drawStatPoint(PlotScene& scene, const StatCell& cell, const Panel& panel, double x, double y,
                   Color fallback) {
    const auto p = placePoint(cell.spec, panel, x, y);
    const uint32_t shape = mapShapeWithStat(cell.spec, cell.layer, cell.row, cell.stat, 0);
    // The size is halved for the call, so the default of 5 is passed as 2.5.
    drawPoint(scene.vertices, shape, scene.width, scene.height, p[0], p[1], float(cell.size(5)) * 0.5f,
              withAlpha(cell.color("color", fallback), cell.alpha()));
}

void drawStatLabel(PlotScene& scene, const StatCell& cell, const Panel& panel, double x, double y,
                   double value) {
    char text[64];
    // Four significant digits: 1234567 reads 1.235e+06, well within the buffer.
    std::snprintf(text, sizeof text, "%.4g", value);
    const PlotData& data = cell.spec.data;
    // The formatted value is the fallback of "text", and that result is the fallback of "label",
    // so a mapped label wins over a mapped text.
    std::string label = mapLabelWithStat(cell.layer, "text", data, cell.row, cell.stat, text);
    label = mapLabelWithStat(cell.layer, "label", data, cell.row, cell.stat, label);
    const auto p = placePoint(cell.spec, panel, x, y);
    drawTextAt(scene.vertices, label, scene.width, scene.height, p[0], p[1],
               std::max(float(cell.size(1.0)), 0.5f), cell.valueOr("angle", 0),
               withAlpha(cell.color("color", cell.spec.theme.text), cell.alpha()));
}

float defaultStatWidth(const PlotSpec& spec, const Panel& panel, size_t cells, float share) {
    // Under flip the x axis runs vertically, so its extent is the panel's height. The caller must
    // pass a cell count above zero.
    const float extent = spec.coord.flip ? panel.height : panel.width;
    return extent / float(cells) * share;
}

void drawStatRange(PlotScene& scene, const StatCell& cell, const Panel& panel, double x, double lo, double hi,
                   Color fallback) {
    // One missing end drops the whole range, caps included.
    if (!std::isfinite(lo) || !std::isfinite(hi)) return;
    const Rgba color = withAlpha(cell.color("color", fallback), cell.alpha());
    const auto P = placePoint(cell.spec, panel, x, lo), Q = placePoint(cell.spec, panel, x, hi);
    const float width = std::max(float(cell.size(1.5)), 0.5f);
    const uint32_t lineType = mapLineTypeWithStat(cell.spec, cell.layer, cell.row, cell.stat, 0);
    const auto segment = [&](float x0, float y0, float x1, float y1) {
        drawStyledSegment(scene.vertices, lineType, scene.width, scene.height, x0, y0, x1, y1, width, color);
    };
    segment(P[0], P[1], Q[0], Q[1]);
    if (cell.layer.geom != Geom::errorbar) return;
    // capWidth goes before width, and width before 10. A negative value becomes 0, which leaves
    // caps of no length.
    const float cap = std::max(float(cell.valueOr("capWidth", cell.valueOr("width", 10))), 0.0f);
    // Caps lie across the range, centred on its ends: the default of 10 reaches 5 to either side,
    // up and down under flip.
    for (const auto& E : {P, Q}) {
        if (cell.spec.coord.flip)
            segment(E[0], E[1] - cap / 2, E[0], E[1] + cap / 2);
        else
            segment(E[0] - cap / 2, E[1], E[0] + cap / 2, E[1]);
    }
}

} // namespace vx::rk::detail
