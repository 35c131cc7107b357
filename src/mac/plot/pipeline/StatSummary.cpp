// Summary layers: series of the cells of each group, ranges, bars from 0, labels and points.
#include <algorithm>
#include <cmath>

#include "plot/model/AesMap.h"
#include "plot/pipeline/StatLayers.h"
#include "plot/pipeline/Stroke.h"

namespace vx::rk::detail {
namespace {

// Multiplies the fill's own alpha when no alpha is mapped: the default fill ends at 0.55 *
// 180/255, about 0.39.
constexpr double cAreaAlpha = 0.55;

} // namespace

// Lines and areas join cells into one series per group and return early. The other geoms draw one
// independent mark per cell in the loop at the end. Both paths must place cells as trainSummaries
// does, or the marks leave the trained domain.
void drawSummaryLayer(PlotScene& scene, const PlotSpec& spec, const LayerSpec& layer, const RowList& rows,
                      const Panel& panel) {
    const std::vector<SummaryCell> cells = summaryStat(spec.data, layer, rows);
    if (cells.empty()) return;
    const double total = statTotal(cells);
    if (layer.geom == Geom::line || layer.geom == Geom::area) {
        // Series by group, in order of first appearance.
        std::vector<double> groups;
        // members[k] holds the cell indices of groups[k], so the two vectors grow together.
        // Nothing is sorted here: a line joins its cells in the order summaryStat returned them.
        std::vector<std::vector<size_t>> members;
        for (size_t i = 0; i < cells.size(); ++i) {
            const auto it = std::find(groups.begin(), groups.end(), cells[i].group);
            if (it == groups.end()) {
                groups.push_back(cells[i].group);
                members.push_back({i});
            } else {
                members[size_t(it - groups.begin())].push_back(i);
            }
        }
        for (const std::vector<size_t>& series : members) {
            std::vector<StrokePoint> points;
            points.reserve(series.size());
            for (size_t i : series) {
                const SummaryCell& c = cells[i];
                const StatCell cell{spec, layer, c.row, statValuesOf(c, total)};
                // A plain column mapping is the input of the summary, so it must not replace the
                // summarised value; a mapping to stat values may.
                const auto [x, y] =
                    adjustCell(cell, cell.statOnlyOr("x", c.x), cell.statOnlyOr("y", c.value));
                // A dropped cell leaves no gap: the line joins its neighbours directly.
                if (!std::isfinite(x) || !std::isfinite(y)) continue;
                const Rgba color = withAlpha(cell.color("color", cStatBlue), cell.alpha());
                // Sizes below 1 are raised to 1, and half of the width is stored because
                // StrokePoint counts from the centre line.
                const float lineWidth = std::max(1.0f, float(cell.size(2)));
                const auto p = placePoint(spec, panel, x, y);
                points.push_back({p[0], p[1], lineWidth / 2, color[0], color[1], color[2], color[3]});
            }
            // Checked after the dropping above, since a series of several cells can still end with
            // fewer than the two points a segment needs.
            if (points.size() < 2) continue;
            const SummaryCell& first = cells[series.front()];
            // Fill and line type apply to a whole series and come from its first cell, even if
            // that cell's point was dropped. Line colour and width stay per point.
            const StatCell head{spec, layer, first.row, statValuesOf(first, total)};
            if (layer.geom == Geom::area) {
                const float base = zeroPixelY(spec, panel);
                const Rgba fill = withAlpha(head.color("fill", cStatBlueFill), head.alpha(cAreaAlpha));
                // Between neighbours p and q the area is a quad down to the base line, split along
                // the diagonal from p to the base below q.
                for (size_t i = 0; i + 1 < points.size(); ++i) {
                    const StrokePoint& p = points[i];
                    const StrokePoint& q = points[i + 1];
                    addTriangle(scene.vertices, scene.width, scene.height, p.x, p.y, p.x, base, q.x, base,
                                fill);
                    addTriangle(scene.vertices, scene.width, scene.height, p.x, p.y, q.x, base, q.x, q.y,
                                fill);
                }
            }
            // Areas get here as well, so their outline is appended after the fill.
            const uint32_t lineType = mapLineTypeWithStat(spec, layer, first.row, head.stat, 0);
            // Type 0 is stroked as a whole, with joins and blended colours. Other types are drawn
            // segment by segment, where a segment takes the width and colour of its starting
            // point.
            if (lineType == 0) {
                strokePolyline(scene.vertices, points, scene.width, scene.height);
                continue;
            }
            for (size_t i = 0; i + 1 < points.size(); ++i) {
                const StrokePoint& p = points[i];
                drawStyledSegment(scene.vertices, lineType, scene.width, scene.height, p.x, p.y,
                                  points[i + 1].x, points[i + 1].y, std::max(1.0f, 2 * p.halfWidth),
                                  {p.r, p.g, p.b, p.a});
            }
        }
        return;
    }
    // Used by bars without a width mapping. It depends on the number of cells across groups, so
    // more cells make thinner bars.
    const float defaultWidth = defaultStatWidth(spec, panel, cells.size(), cBarShare);
    for (const SummaryCell& c : cells) {
        const StatCell cell{spec, layer, c.row, statValuesOf(c, total)};
        const auto [x, y] = adjustCell(cell, cell.statOnlyOr("x", c.x), cell.statOnlyOr("y", c.value));
        // Tests the value as well as x, so a range with finite ends is still skipped when its
        // summarised value is not finite.
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        switch (layer.geom) {
        case Geom::errorbar:
        case Geom::linerange:
            // Only x carries the position shift; the ends go in unshifted, as trainSummaries
            // assumes.
            drawStatRange(scene, cell, panel, x, cell.valueOr("ymin", c.min), cell.valueOr("ymax", c.max),
                          cStatBlue);
            break;
        case Geom::bar: {
            const Rgba fill = withAlpha(cell.color("fill", cStatBlueFill), cell.alpha());
            const float w = float(cell.valueOr("width", defaultWidth));
            const auto centre = placePoint(spec, panel, x, y);
            // The bar runs from 0 to the adjusted value, while its thickness is measured in scene
            // units around the centre, along the vertical under flip.
            const auto p = placePoint(spec, panel, x, 0), q = placePoint(spec, panel, x, y);
            if (spec.coord.flip)
                fillRect(scene.vertices, scene.width, scene.height, p[0], centre[1] - w / 2, q[0],
                         centre[1] + w / 2, fill);
            else
                fillRect(scene.vertices, scene.width, scene.height, centre[0] - w / 2, p[1],
                         centre[0] + w / 2, q[1], fill);
            break;
        }
        // The text shows the summarised value even when y is mapped to another stat value, unless
        // a label mapping replaces it.
        case Geom::text: drawStatLabel(scene, cell, panel, x, y, c.value); break;
        default: drawStatPoint(scene, cell, panel, x, y, cStatBlue); break;
        }
    }
}

} // namespace vx::rk::detail
