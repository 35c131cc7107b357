// Boxplot layers: a box with outline, median line, whiskers and caps per cell; ranges, points and
// labels at the median for those geoms.
#include <algorithm>
#include <cmath>

#include "plot/pipeline/StatLayers.h"
#include "plot/pipeline/Stroke.h"

namespace vx::rk::detail {
namespace {

constexpr float cBoxShare = 0.46f;
constexpr float cCapShare = 0.62f;

// x is the already adjusted position in data units, while the widths are pixels. The five values
// come from c itself, so only x carries the layer's position adjustment.
void drawBox(PlotScene& scene, const StatCell& cell, const BoxCell& c, const Panel& panel, double x,
             float defaultWidth) {
    const PlotSpec& spec = cell.spec;
    const double alpha = cell.alpha();
    const Rgba ink = withAlpha(cell.color("color", cBoxInk), alpha);
    const Rgba fill = withAlpha(cell.color("fill", cBoxFill), alpha);
    const float w = std::max(1.0f, float(cell.valueOr("width", defaultWidth)));
    // The caps follow the box unless "capWidth" is given: a box 50 pixels wide gets caps of 31.
    const float cap = std::max(0.0f, float(cell.valueOr("capWidth", double(cCapShare * w))));
    // Each stroke point takes half the line thickness; a size of 1.4 gives 0.7, and the floor of 1
    // keeps it at 0.5 or more.
    const float half = std::max(1.0f, std::max(float(cell.size(1.4)), 0.5f)) / 2;
    const auto edge = [&](float x0, float y0, float x1, float y1) {
        strokePolyline(
            scene.vertices,
            {{x0, y0, half, ink[0], ink[1], ink[2], ink[3]}, {x1, y1, half, ink[0], ink[1], ink[2], ink[3]}},
            scene.width, scene.height);
    };
    // Pixels of the five values along the value axis, and the centre across it.
    const bool flip = spec.coord.flip;
    // Each value passes through placePoint with the same x, and the flip then tells which pixel
    // coordinate runs along the value axis.
    const auto along = [&](double v) {
        const auto p = placePoint(spec, panel, x, v);
        return flip ? p[0] : p[1];
    };
    const auto centre = placePoint(spec, panel, x, c.median);
    const float m = flip ? centre[1] : centre[0];
    const float lo = along(c.lowerWhisker), q1 = along(c.q1), med = along(c.median), q3 = along(c.q3),
                hi = along(c.upperWhisker);
    const float a = m - w / 2, b = m + w / 2;
    if (!flip) {
        // Painted first, since later triangles cover earlier ones and the outline and median must
        // stay visible.
        fillRect(scene.vertices, scene.width, scene.height, a, q1, b, q3, fill);
        edge(a, q1, b, q1);
        edge(a, q3, b, q3);
        edge(a, q1, a, q3);
        edge(b, q1, b, q3);
        edge(a, med, b, med);
        // The whiskers stop at the box edges, so they do not cross a translucent fill.
        edge(m, lo, m, q1);
        edge(m, q3, m, hi);
        edge(m - cap / 2, lo, m + cap / 2, lo);
        edge(m - cap / 2, hi, m + cap / 2, hi);
    } else {
        fillRect(scene.vertices, scene.width, scene.height, q1, a, q3, b, fill);
        edge(q1, a, q3, a);
        edge(q1, b, q3, b);
        edge(q1, a, q1, b);
        edge(q3, a, q3, b);
        edge(med, a, med, b);
        edge(lo, m, q1, m);
        edge(q3, m, hi, m);
        edge(lo, m - cap / 2, lo, m + cap / 2);
        edge(hi, m - cap / 2, hi, m + cap / 2);
    }
}

} // namespace

void drawBoxplotLayer(PlotScene& scene, const PlotSpec& spec, const LayerSpec& layer, const RowList& rows,
                      const Panel& panel) {
    const std::vector<BoxCell> cells = boxplotStat(spec.data, layer, rows);
    if (cells.empty()) return;
    // Summed over all cells before the loop, because statValuesOf needs the total for each single
    // cell.
    const double total = statTotal(cells);
    const float defaultWidth = defaultStatWidth(spec, panel, cells.size(), cBoxShare);
    for (const BoxCell& c : cells) {
        const StatCell cell{spec, layer, c.row, statValuesOf(c, total)};
        // Mappings can replace the computed x and median before the adjustment. The resulting y
        // places points and labels; ranges and boxes use it only for the finite check below.
        const auto [x, y] = adjustCell(cell, cell.statOnlyOr("x", c.x), cell.statOnlyOr("y", c.median));
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        switch (layer.geom) {
        case Geom::errorbar:
        case Geom::linerange:
            // The whisker ends are defaults here: mapped "ymin" and "ymax" values take precedence.
            drawStatRange(scene, cell, panel, x, cell.valueOr("ymin", c.lowerWhisker),
                          cell.valueOr("ymax", c.upperWhisker), cBoxInk);
            break;
        case Geom::point: drawStatPoint(scene, cell, panel, x, y, cBoxInk); break;
        case Geom::text: drawStatLabel(scene, cell, panel, x, y, c.median); break;
        // Geoms without a case of their own are drawn as full boxes.
        default: drawBox(scene, cell, c, panel, x, defaultWidth); break;
        }
    }
}

} // namespace vx::rk::detail
