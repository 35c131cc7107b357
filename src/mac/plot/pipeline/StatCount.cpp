// Count and bin layers: one bar, point or label per cell; bars pile up under stack and fill.
#include <cmath>

#include "plot/pipeline/Positions.h"
#include "plot/pipeline/StatLayers.h"

namespace vx::rk::detail {
namespace {

// The bar of cell i between the data points (x0, base) and (x1, base + height), filled.
Rgba barFill(const StatCell& cell) {
    // The cell's fill colour has its own alpha multiplied by the mapped alpha, so an unmapped
    // alpha of 1 keeps the default fill's 180/255.
    return withAlpha(cell.color("fill", cStatBlueFill), cell.alpha());
}

} // namespace

// Runs over the cells twice, because StackPiles needs the complete list of marks before it can
// give the base of one of them. The first pass resolves x and y, the second draws mark i at
// piles.base(i). cells, marks and piles share the index i, so a cell must not be skipped in either
// pass.
void drawCountLayer(PlotScene& scene, const PlotSpec& spec, const LayerSpec& layer, const RowList& rows,
                    const Panel& panel) {
    const std::vector<CountCell> cells = countStat(spec.data, layer, rows);
    // Besides saving work, this keeps defaultStatWidth from dividing by a cell count of zero.
    if (cells.empty()) return;
    const double total = statTotal(cells);
    // This width is in scene units, not data units: 6 cells on a panel 600 wide give 600 / 6 *
    // 0.72 = 72.
    const float defaultWidth = defaultStatWidth(spec, panel, cells.size(), cBarShare);
    std::vector<StackPiles::Mark> marks;
    marks.reserve(cells.size());
    for (const CountCell& c : cells) {
        const StatCell cell{spec, layer, c.row, statValuesOf(c, total)};
        // A mapped x or y replaces the computed one; where it is unmapped or not finite, the
        // cell's own x and count stand in.
        marks.push_back({cell.valueOr("x", c.x), cell.valueOr("y", c.count)});
    }
    const StackPiles piles(layer.position, marks);
    for (size_t i = 0; i < cells.size(); ++i) {
        const StatCell cell{spec, layer, cells[i].row, statValuesOf(cells[i], total)};
        const auto [x, y] = marks[i];
        if (layer.geom == Geom::point) {
            // Points and labels sit at the mark's own y, not on top of its pile.
            drawStatPoint(scene, cell, panel, x, y, cStatBlue);
        } else if (layer.geom == Geom::text) {
            drawStatLabel(scene, cell, panel, x, y, cells[i].count);
        } else {
            const float w = float(cell.valueOr("width", defaultWidth));
            const double base = piles.base(i), height = piles.height(i);
            // Both corners have the same x and differ in the value direction. placePoint swaps the
            // axes under flip, so the width is then laid out around p[1] instead of p[0].
            const auto p = placePoint(spec, panel, x, base), q = placePoint(spec, panel, x, base + height);
            if (spec.coord.flip)
                fillRect(scene.vertices, scene.width, scene.height, p[0], p[1] - w / 2, q[0], p[1] + w / 2,
                         barFill(cell));
            else
                fillRect(scene.vertices, scene.width, scene.height, p[0] - w / 2, p[1], p[0] + w / 2, q[1],
                         barFill(cell));
        }
    }
}

// Follows the same two passes as drawCountLayer, but a bar takes its edges from data values. Its
// thickness therefore follows the bin, and no default width is needed.
void drawBinLayer(PlotScene& scene, const PlotSpec& spec, const LayerSpec& layer, const RowList& rows,
                  const Panel& panel) {
    const std::vector<BinCell> cells = binStat(spec.data, layer, rows);
    if (cells.empty()) return;
    const double total = statTotal(cells);
    std::vector<StackPiles::Mark> marks;
    marks.reserve(cells.size());
    for (const BinCell& c : cells) {
        const StatCell cell{spec, layer, c.row, statValuesOf(c, total)};
        // The mark is the middle of the bin, such as 3 for a bin from 2 to 4. Mapped edges do not
        // move it, and trainBins must compute it the same way.
        marks.push_back({c.xmin + (c.xmax - c.xmin) / 2, cell.valueOr("y", c.count)});
    }
    const StackPiles piles(layer.position, marks);
    for (size_t i = 0; i < cells.size(); ++i) {
        const BinCell& c = cells[i];
        const StatCell cell{spec, layer, c.row, statValuesOf(c, total)};
        if (layer.geom == Geom::point || layer.geom == Geom::text) {
            // A plain column mapped to x would be evaluated at the bin's first row and pull the
            // mark off the centre, so a mapping counts here only when it refers to stat values.
            const double x = cell.statOnlyOr("x", marks[i].x);
            if (layer.geom == Geom::point)
                drawStatPoint(scene, cell, panel, x, marks[i].y, cStatBlue);
            else
                drawStatLabel(scene, cell, panel, x, marks[i].y, c.count);
            continue;
        }
        const double xl = cell.valueOr("xmin", c.xmin), xr = cell.valueOr("xmax", c.xmax);
        const double base = piles.base(i), height = piles.height(i);
        // The two opposite corners are both converted from data, so flip needs no branch here.
        const auto p = placePoint(spec, panel, xl, base), q = placePoint(spec, panel, xr, base + height);
        fillRect(scene.vertices, scene.width, scene.height, p[0], p[1], q[0], q[1], barFill(cell));
    }
}

} // namespace vx::rk::detail
