/*
 * Works out the facet levels and each panel's rows, trains the ranges of the two position axes,
 * and turns grid lines, axis lines, tick labels and titles into triangles in the scene's vertex
 * list. Levels from facetLevels are the values panelRows compares against, and the row list it
 * returns can be passed to trainPositionScales to train one panel alone. The drawing functions
 * expect a panel whose rectangle and ranges are already set, and map values to pixels through
 * them. Label sizes are measured with the same text functions that draw them, so the room reserved
 * on the left follows the tick angle.
 */
#include "plot/pipeline/Panels.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>
#include <unordered_set>

#include "plot/model/AesMap.h"
#include "plot/model/Data.h"
#include "plot/pipeline/Marks.h"
#include "plot/pipeline/PlotText.h"
#include "plot/pipeline/Stroke.h"
#include "plot/pipeline/Ticks.h"
#include "plot/pipeline/Training.h"

namespace vx::rk::detail {
namespace {

constexpr float cGridHalfWidth = 0.5f;
constexpr float cAxisHalfWidth = 0.75f;
// Grid lines and labels come from separate tickValues calls with these two counts, so a grid line
// need not have a label.
constexpr int32_t cGridTicks = 6;
constexpr int32_t cLabelTicks = 4;

double radians(double degrees) {
    return degrees * std::numbers::pi / 180;
}

void line(PlotScene& scene, float x0, float y0, float x1, float y1, float halfWidth, const Color& c) {
    strokePolyline(scene.vertices,
                   {{x0, y0, halfWidth, c.r, c.g, c.b, c.a}, {x1, y1, halfWidth, c.r, c.g, c.b, c.a}},
                   scene.width, scene.height);
}

// The value of a facet column at a row: its last value past the end, NaN when empty.
double facetValue(const std::vector<double>& column, uint64_t row) {
    // Tested first because size() - 1 would wrap round on an empty column. The NaN equals no
    // level, so such a row lands in no panel.
    if (column.empty()) return NAN;
    // With three values, row 5 reads index 2, so a one-value column applies to every row.
    return column[std::min<uint64_t>(row, column.size() - 1)];
}

// The labelled ticks of one axis: the column's categories for a text column, else the scale's values.
std::vector<Tick> axisTicks(const PlotSpec& spec, const ScaleSpec& scale, const std::string& column,
                            double lo, double hi) {
    if (!column.empty() && isCategoricalColumn(spec.data, column))
        return categoryTicks(spec.data, column, scale);
    std::vector<Tick> ticks;
    const std::vector<double> values = tickValues(scale, cLabelTicks, lo, hi);
    // Labels pair with values by index. With two labels and four values, the third and fourth are
    // formatted from the number.
    for (size_t i = 0; i < values.size(); ++i)
        ticks.push_back(
            {values[i], i < scale.labels.size() ? scale.labels[i] : formatTick(scale, values[i])});
    return ticks;
}

// The extent of a label of width w and line height h turned by `angle` degrees, across (cos w, sin h).
float turnedExtent(float w, float h, double angle) {
    // An empty label returns 0 here, as its line height would otherwise add to the extent. A 40 by
    // 12 label turned 90 degrees reaches about 12 across.
    if (w == 0 || isUpright(angle)) return w;
    const double t = radians(angle);
    return float(double(w) * std::fabs(std::cos(t)) + double(h) * std::fabs(std::sin(t)));
}

} // namespace

// Levels keep the order in which their values first appear, not sorted order: 3, NaN, 1, 3 gives 3
// then 1.
std::vector<FacetLevel> facetLevels(const PlotData& data, std::string_view variable) {
    std::vector<FacetLevel> levels;
    if (!variable.empty() && hasColumn(data, variable)) {
        // Values compare with ==, as the hash of a double treats 0 and -0 alike.
        std::unordered_set<double> seen;
        for (double v : columnValues(data, variable)) {
            // The finite test must precede the insert: NaN is not equal to itself, so the set
            // would accept each one as new.
            if (!std::isfinite(v) || !seen.insert(v).second) continue;
            levels.push_back({v, categoryLabel(data, variable, v)});
        }
    }
    // The list is never empty, so there is at least one level to lay out. If the variable has no
    // column, panelRows does not compare the 0 and keeps the rows.
    if (levels.empty()) levels.push_back({0, ""});
    return levels;
}

// Returns ascending row indices that match both facet variables. A variable that is empty or names
// no column puts no condition on its side, so with neither present the list holds every row.
RowList panelRows(const PlotData& data, std::string_view rowsVariable, std::string_view colsVariable,
                  double rowValue, double colValue) {
    RowList rows;
    const uint64_t n = defaultLength(data);
    const bool byRow = !rowsVariable.empty() && hasColumn(data, rowsVariable);
    const bool byCol = !colsVariable.empty() && hasColumn(data, colsVariable);
    const std::vector<double>* rowColumn = byRow ? &columnValues(data, rowsVariable) : nullptr;
    const std::vector<double>* colColumn = byCol ? &columnValues(data, colsVariable) : nullptr;
    for (uint64_t i = 0; i < n; ++i) {
        // The test is exact equality, which works because the level values were taken unchanged
        // from the same column.
        if (rowColumn && !(facetValue(*rowColumn, i) == rowValue)) continue;
        if (colColumn && !(facetValue(*colColumn, i) == colValue)) continue;
        rows.push_back(i);
    }
    return rows;
}

// Computes both ranges from nothing, so what the caller passes in is overwritten. The steps depend
// on their order: data extent, zero, expansion, discrete ranges, then fixed domain, log bounds and
// direction. A subset limits the layers to one panel's rows.
void trainPositionScales(const PlotSpec& spec, Range& horizontal, Range& vertical,
                         const std::optional<RowList>& subset) {
    horizontal = emptyRange();
    vertical = emptyRange();
    for (const LayerSpec& layer : spec.layers)
        trainLayerExtent(spec, horizontal, vertical, layer, subset);
    // Annotations train on row 0 whatever the subset, so they widen the range of each panel alike.
    for (const LayerSpec& layer : spec.annotations)
        trainLayerExtent(spec, horizontal, vertical, layer, RowList{0});
    const auto zero = [](const ScaleSpec& scale, Range& r) {
        if (scale.includeZero) r = {std::min(r.lo, 0.0), std::max(r.hi, 0.0)};
    };
    // Zero is added before the expansion, so the expansion works on a range that already holds it:
    // 3 to 8 becomes 0 to 8 first.
    zero(spec.x, horizontal);
    zero(spec.y, vertical);
    expandRange(spec.x, horizontal);
    expandRange(spec.y, vertical);
    trainDiscreteRanges(spec, horizontal, vertical);
    const auto finish = [](const ScaleSpec& scale, Range& r) {
        // A fixed domain replaces everything trained so far, the zero and the expansion included.
        // It may be descending.
        if (scale.hasDomain) r = {scale.domainMin, scale.domainMax};
        if (isLogScale(scale)) {
            // logBounds gets its bounds in ascending order, and the direction is put back
            // afterwards: a domain of 100 to 1 goes in as 1 and 100 and comes out descending.
            const bool reversed = r.lo > r.hi;
            const auto [a, b] = logBounds(std::min(r.lo, r.hi), std::max(r.lo, r.hi));
            r = reversed ? Range{b, a} : Range{a, b};
        }
        // Only an ascending range is swapped, so a domain given as 10 to 0 on a reversed scale
        // stays 10 to 0 and is not turned back.
        if (scale.reverse && r.lo < r.hi) std::swap(r.lo, r.hi);
    };
    finish(spec.x, horizontal);
    finish(spec.y, vertical);
}

// A flipped plot shows the "x" column on the vertical axis, so categories come from there while
// the scale and tick angle stay those of the vertical axis. Gives 0 when there are no ticks.
float tickLabelWidth(const PlotSpec& spec, double lo, double hi) {
    const std::string column = positionColumn(spec, spec.coord.flip ? "x" : "y");
    const float size = spec.theme.tickLabelSize;
    const float h = lineHeight(size);
    float widest = 0;
    for (const Tick& tick : axisTicks(spec, spec.y, column, lo, hi))
        widest = std::max(widest, turnedExtent(textWidth(tick.label, size), h, spec.yAxis.tickAngle));
    return widest;
}

// Starts from the shared range and, when facets have a free vertical scale, retrains once per row
// level to find wider labels. Only the first column's panels are tried. This costs a full training
// pass per row.
float maxTickLabelWidth(const PlotSpec& spec, const std::vector<FacetLevel>& rowLevels,
                        const std::vector<FacetLevel>& colLevels, Range vertical) {
    float widest = tickLabelWidth(spec, vertical.lo, vertical.hi);
    if (!spec.facet.freeY || (spec.facet.rows.empty() && spec.facet.cols.empty())) return widest;
    const double colValue = colLevels.empty() ? 0 : colLevels.front().value;
    for (const FacetLevel& level : rowLevels) {
        // The horizontal range is trained along with the vertical one but not used here.
        Range h{}, v{};
        trainPositionScales(spec, h, v,
                            panelRows(spec.data, spec.facet.rows, spec.facet.cols, level.value, colValue));
        widest = std::max(widest, tickLabelWidth(spec, v.lo, v.hi));
    }
    return widest;
}

// Grid lines go into the vertex list before the axis lines, so an axis line covers a grid line at
// the same place.
void drawPanelGrid(PlotScene& scene, const PlotSpec& spec, const Panel& p) {
    const float right = p.left + p.width, bottom = p.top + p.height;
    if (spec.xAxis.grid)
        for (double v : tickValues(spec.x, cGridTicks, p.x.lo, p.x.hi)) {
            const float x = horizontalPixel(spec.x, v, p.x.lo, p.x.hi, p.left, p.top, p.width, p.height);
            line(scene, x, p.top, x, bottom, cGridHalfWidth, spec.theme.grid);
        }
    if (spec.yAxis.grid)
        for (double v : tickValues(spec.y, cGridTicks, p.y.lo, p.y.hi)) {
            const float y = verticalPixel(spec.y, v, p.y.lo, p.y.hi, p.left, p.top, p.width, p.height);
            line(scene, p.left, y, right, y, cGridHalfWidth, spec.theme.grid);
        }
    if (spec.yAxis.visible) line(scene, p.left, p.top, p.left, bottom, cAxisHalfWidth, spec.theme.axis);
    if (spec.xAxis.visible) line(scene, p.left, bottom, right, bottom, cAxisHalfWidth, spec.theme.axis);
}

void drawXTickLabel(PlotScene& scene, const PlotSpec& spec, const Panel& p, std::string_view label,
                    float px) {
    const float size = spec.theme.tickLabelSize;
    const float w = textWidth(label, size);
    const float h = lineHeight(size);
    const double angle = spec.xAxis.tickAngle;
    const float bottom = p.top + p.height;
    if (isUpright(angle)) {
        float x = px - w / 2;
        // Keeps the label 2 pixels inside the scene. In a scene 400 wide, a label 40 wide centred
        // at 395 would start at 375 and is moved to 358. The inner max makes a label wider than
        // the scene start at 2.
        x = x < 2 ? 2 : std::min(x, std::max(float(scene.width) - w - 2, 2.0f));
        drawText(scene.vertices, label, scene.width, scene.height, x, bottom + 6, size,
                 rgba(spec.theme.text));
        return;
    }
    const double t = radians(angle);
    // Here e is the height of the turned label. Centring at e / 2 below bottom + 8 keeps its upper
    // edge 8 pixels under the panel at any angle: 40 by 12 at 90 degrees gives e near 40 and a
    // centre at bottom + 28.
    const float e =
        w == 0 ? h : float(double(w) * std::fabs(std::sin(t)) + double(h) * std::fabs(std::cos(t)));
    drawTextAt(scene.vertices, label, scene.width, scene.height, px, bottom + 8 + e / 2, size, angle,
               rgba(spec.theme.text));
}

void drawYTickLabel(PlotScene& scene, const PlotSpec& spec, const Panel& p, std::string_view label,
                    float py) {
    const float size = spec.theme.tickLabelSize;
    const float w = textWidth(label, size);
    const float h = lineHeight(size);
    const double angle = spec.yAxis.tickAngle;
    if (isUpright(angle)) {
        // The label ends 8 pixels left of the panel, but its start is held at 2 when the margin is
        // too narrow.
        drawText(scene.vertices, label, scene.width, scene.height, std::max(p.left - w - 8, 2.0f), py - 3.5f,
                 size, rgba(spec.theme.text));
        return;
    }
    const double t = radians(angle);
    const float e =
        w != 0 ? float(double(w) * std::fabs(std::cos(t)) + double(h) * std::fabs(std::sin(t))) : 0;
    // The same two limits as for upright text, written for a centre: e is the turned width, so e /
    // 2 + 2 puts the left edge at 2.
    drawTextAt(scene.vertices, label, scene.width, scene.height, std::max(e / 2 + 2, p.left - 8 - e / 2), py,
               size, angle, rgba(spec.theme.text));
}

// The row and column flags let inner panels skip tick labels, and the title flags let the caller
// choose which panel places each title.
void drawPanelAxes(PlotScene& scene, const PlotSpec& spec, const Panel& p, bool bottomRow, bool leftColumn,
                   bool horizontalTitle, bool verticalTitle) {
    // Flipping swaps only the columns that supply categories; scales, axis settings and titles
    // stay with their screen direction.
    const bool flip = spec.coord.flip;
    if (bottomRow && spec.xAxis.ticks)
        for (const Tick& tick :
             axisTicks(spec, spec.x, positionColumn(spec, flip ? "y" : "x"), p.x.lo, p.x.hi))
            drawXTickLabel(
                scene, spec, p, tick.label,
                horizontalPixel(spec.x, tick.position, p.x.lo, p.x.hi, p.left, p.top, p.width, p.height));
    if (leftColumn && spec.yAxis.ticks)
        for (const Tick& tick :
             axisTicks(spec, spec.y, positionColumn(spec, flip ? "x" : "y"), p.y.lo, p.y.hi))
            drawYTickLabel(
                scene, spec, p, tick.label,
                verticalPixel(spec.y, tick.position, p.y.lo, p.y.hi, p.left, p.top, p.width, p.height));
    const float size = spec.theme.labelSize;
    const float h = lineHeight(size);
    const float W = float(scene.width), H = float(scene.height);
    // The callback receives the turned width and height and returns the centre. The vertical
    // position is clamped here for both titles; only the horizontal title clamps its x, in its own
    // callback.
    const auto title = [&](const std::string& text, double angle, auto&& centre) {
        const float w = textWidth(text, size);
        float ew = w, eh = h;
        if (w != 0 && !isUpright(angle)) {
            const double t = radians(angle);
            const double c = std::fabs(std::cos(t)), s = std::fabs(std::sin(t));
            ew = float(w * c + h * s);
            eh = float(h * c + w * s);
        }
        auto [xc, yc] = centre(ew, eh);
        // std::clamp needs its low bound no greater than its high one, so the high bound is raised
        // when the title is taller than the scene: height 20 with eh 30 gives 17 for both.
        yc = std::clamp(yc, eh / 2 + 2, std::max(H - eh / 2 - 2, eh / 2 + 2));
        drawTextAt(scene.vertices, text, scene.width, scene.height, xc, yc, size, angle,
                   rgba(spec.theme.text));
    };
    if (horizontalTitle && spec.xAxis.label && !spec.labels.x.empty())
        title(spec.labels.x, spec.xAxis.labelAngle, [&](float ew, float eh) {
            const float xc =
                std::clamp(p.left + p.width / 2, ew / 2 + 2, std::max(W - ew / 2 - 2, ew / 2 + 2));
            // Puts the title's top 18 pixels above the scene's bottom. Once eh exceeds 16, the
            // clamp in title moves it up.
            return std::pair<float, float>{xc, H - 18 + eh / 2};
        });
    if (verticalTitle && spec.yAxis.label && !spec.labels.y.empty())
        title(spec.labels.y, spec.yAxis.labelAngle, [&](float ew, float) {
            return std::pair<float, float>{ew / 2 + 6, p.top + p.height / 2};
        });
}

} // namespace vx::rk::detail
