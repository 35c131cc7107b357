/*
 * Turns the rows of one layer into triangles inside one panel. drawLayer picks the rows, gives the
 * condensing statistics to their own draw functions and sends the rest on by geometry. Lines,
 * areas and ribbons are first split into series by splitRowGroups, while the other geometries go
 * row by row through drawRows. These paths share placePoint, which takes data values through the
 * scales to pixels, and they append to scene.vertices, so marks come out in row order.
 */
#include "plot/pipeline/Layers.h"

#include <algorithm>
#include <cmath>

#include "plot/model/AesMap.h"
#include "plot/model/Data.h"
#include "plot/pipeline/BuildLimits.h"
#include "plot/pipeline/Marks.h"
#include "plot/pipeline/Positions.h"
#include "plot/pipeline/Stroke.h"
#include "plot/pipeline/Training.h"

namespace vx::rk::detail {
namespace {

// The two alphas apply only where the layer maps none; the bar width is the filled share of a
// bar's slot.
constexpr double cSeriesAlpha = 0.55;
constexpr double cRibbonAlpha = 0.45;
constexpr double cBarWidth = 0.72;

// The alpha multiplies the color's own, so a color at 0.5 with alpha 0.5 ends at 0.25.
Rgba tinted(const Color& c, double alpha) {
    return {c.r, c.g, c.b, float(double(c.a) * alpha)};
}

// The moving mean of a series: at position j, the mean over the positions j - hw to j + hw inside the
// series of the "y" value where it is finite, else of the raw y at j.
class MovingMean {
public:
    // Reads the values once up front, because each is needed by many windows. Those that are not
    // finite stay in the list, so positions still match the series.
    MovingMean(const LayerSpec& layer, const PlotData& data, const RowList& series, int64_t hw)
        : hw_(hw), n_(int64_t(series.size())) {
        values_.reserve(series.size());
        for (uint64_t r : series)
            values_.push_back(aesValue(layer, "y", data, r, NAN));
    }

    // Positions are asked in increasing order.
    double at(int64_t j, double fallback) {
        // The window is cut at the ends of the series: with hw 2, position 0 averages the three
        // positions 0 to 2.
        const int64_t lo = std::max<int64_t>(j - hw_, 0), hi = std::min(j + hw_, n_ - 1);
        if (hw_ <= cDirectHalfWindow) {
            // Summed left to right, as the window reads.
            double sum = 0;
            for (int64_t k = lo; k <= hi; ++k)
                sum += std::isfinite(values_[size_t(k)]) ? values_[size_t(k)] : fallback;
            return sum / double(hi - lo + 1);
        }
        // Running sums: the finite values entering and leaving the window, and how many are not finite.
        for (; next_ <= hi; ++next_)
            enter(values_[size_t(next_)], 1);
        // Each value enters once and leaves once, so the cost does not grow with the window. This
        // is why a position cannot be asked again after a later one.
        for (; gone_ < lo; ++gone_)
            enter(-values_[size_t(gone_)], -1);
        // Missing values count in the divisor and are all replaced by the fallback of the current
        // position, the same rule as in the direct sum above.
        return (sum_ + compensation_ + double(missing_) * fallback) / double(hi - lo + 1);
    }

private:
    // Wider windows than this use running sums, whose last bits can differ from a left-to-right sum.
    static constexpr int64_t cDirectHalfWindow = 32;

    // A leaving value arrives negated with sign -1. The sign matters only for values that are not
    // finite, where it lowers the missing count; they must stay out of the sum, since one NaN
    // would spoil it for good.
    void enter(double v, int64_t sign) {
        if (!std::isfinite(v)) {
            missing_ += sign;
            return;
        }
        // Neumaier's compensated sum keeps the rounding of every step.
        const double t = sum_ + v;
        // Recovers the low bits lost in t by starting from the larger operand. It relies on the
        // operations being done as written; a compiler allowed to reorder floating point could
        // reduce the term to zero.
        compensation_ += std::fabs(sum_) >= std::fabs(v) ? (sum_ - t) + v : (v - t) + sum_;
        sum_ = t;
    }

    int64_t hw_, n_;
    std::vector<double> values_;
    int64_t next_ = 0, gone_ = 0, missing_ = 0;
    double sum_ = 0, compensation_ = 0;
};

void drawSeries(PlotScene& scene, const PlotSpec& spec, const LayerSpec& layer, const RowList& series,
                const Panel& panel) {
    const PlotData& data = spec.data;
    std::vector<StrokePoint> points;
    points.reserve(series.size());
    // Integer halving makes the window odd: 5 and 4 both give hw 2, hence five positions, while 0
    // and 1 leave each value alone. A negative window counts as 0.
    const int64_t hw = std::max<int64_t>(layer.window, 0) / 2;
    const int64_t n = int64_t(series.size());
    std::optional<MovingMean> mean;
    if (layer.stat == Stat::mean) mean.emplace(layer, data, series, hw);
    const RawPosition raw(layer, data);
    for (int64_t j = 0; j < n; ++j) {
        const uint64_t r = series[size_t(j)];
        AdjustedPosition a = adjustedPosition(layer, data, raw, r);
        double y = raw.y(r);
        // Every position moves the window, also one whose point is left out.
        if (mean) y = mean->at(j, y);
        // The point is left out, but the line is not broken: its neighbours are joined directly.
        if (!std::isfinite(a.x)) continue;
        // This overwrites the adjusted y with the raw or averaged one, so the vertical nudge and
        // jitter have to be added again below.
        a.y = y;
        if (layer.position == Position::nudge) a.y += layer.nudgeY;
        // Maps the unit number to both sides of zero: 0.75 with a height of 2 moves the point by
        // (1.5 - 1) * 2 = 1.
        if (layer.position == Position::jitter) a.y += (2 * jitterUnit(r, 53) - 1) * layer.jitterHeight;
        const auto [px, py] = placePoint(spec, panel, a.x, a.y);
        // The mapped size is the full line width, kept at 1 or more; the stroke wants half of it.
        const float half = std::max(float(mapSize(spec, layer, r, 2)), 1.0f) * 0.5f;
        const Color c = mapColor(spec, layer, "color", r, cDefaultColor);
        points.push_back({px, py, half, c.r, c.g, c.b, c.a});
    }
    // A single point has no segment, so such a series draws nothing.
    if (points.size() < 2) return;
    // Fill, alpha and line type come from the first row for the whole series, while color and size
    // were read point by point above.
    const uint64_t first = series.front();
    if (layer.geom == Geom::area) {
        const float base = zeroPixelY(spec, panel);
        const Color fill = mapColor(spec, layer, "fill", first, cDefaultFill);
        const Rgba color = tinted(fill, aesValue(layer, "alpha", data, first, cSeriesAlpha));
        for (size_t i = 0; i + 1 < points.size(); ++i) {
            const StrokePoint& p = points[i];
            const StrokePoint& q = points[i + 1];
            // The strip between two points and the zero line is cut into two triangles along the
            // diagonal from p to the base under q.
            addTriangle(scene.vertices, scene.width, scene.height, p.x, p.y, p.x, base, q.x, base, color);
            addTriangle(scene.vertices, scene.width, scene.height, p.x, p.y, q.x, base, q.x, q.y, color);
        }
    }
    // An area also gets here, so its upper edge is stroked after the fill.
    const uint32_t lineType = mapLineType(spec, layer, first, 0);
    if (lineType == 0) {
        strokePolyline(scene.vertices, points, scene.width, scene.height);
        return;
    }
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        const StrokePoint& p = points[i];
        // Each styled segment takes the color and width of its starting point, so the last point
        // gives only its position.
        drawStyledSegment(scene.vertices, lineType, scene.width, scene.height, p.x, p.y, points[i + 1].x,
                          points[i + 1].y, std::max(2 * p.halfWidth, 1.0f), {p.r, p.g, p.b, p.a});
    }
}

void drawRibbon(PlotScene& scene, const PlotSpec& spec, const LayerSpec& layer, const RowList& series,
                const Panel& panel) {
    if (series.size() < 2) return;
    const PlotData& data = spec.data;
    const uint64_t first = series.front();
    const Color fill = mapColor(spec, layer, "fill", first, cDefaultFill);
    const Rgba color = tinted(fill, aesValue(layer, "alpha", data, first, cRibbonAlpha));
    const RawPosition raw(layer, data);
    for (size_t i = 0; i + 1 < series.size(); ++i) {
        const uint64_t r = series[i], s = series[i + 1];
        const double xr = adjustedPosition(layer, data, raw, r).x,
                     xs = adjustedPosition(layer, data, raw, s).x;
        const double yr = raw.y(r), ys = raw.y(s);
        // An edge that is not mapped falls back to the raw y, so mapping just ymax fills from the
        // line up to it.
        const double lor = aesValue(layer, "ymin", data, r, yr), hir = aesValue(layer, "ymax", data, r, yr);
        const double los = aesValue(layer, "ymin", data, s, ys), his = aesValue(layer, "ymax", data, s, ys);
        // One bad corner drops only the strip between these two rows and leaves a gap, unlike
        // drawSeries, which joins across it.
        if (!(std::isfinite(xr) && std::isfinite(xs) && std::isfinite(lor) && std::isfinite(hir) &&
              std::isfinite(los) && std::isfinite(his)))
            continue;
        // The corners run around the strip: lower and upper at r, then upper and lower at s. Both
        // triangles share the diagonal from a to c.
        const auto a = placePoint(spec, panel, xr, lor), b = placePoint(spec, panel, xr, hir);
        const auto c = placePoint(spec, panel, xs, his), d = placePoint(spec, panel, xs, los);
        addTriangle(scene.vertices, scene.width, scene.height, a[0], a[1], b[0], b[1], c[0], c[1], color);
        addTriangle(scene.vertices, scene.width, scene.height, a[0], a[1], c[0], c[1], d[0], d[1], color);
    }
}

void drawRows(PlotScene& scene, const PlotSpec& spec, const LayerSpec& layer, const RowList& rows,
              const Panel& panel) {
    const PlotData& data = spec.data;
    const bool flip = spec.coord.flip;
    const uint32_t W = scene.width, H = scene.height;
    VertexList& v = scene.vertices;
    std::optional<StackPiles> piles;
    // A bar's base depends on the other bars at its place, so the piles are built from all rows
    // before the loop. They are addressed by the position i in `rows`, not by the row number.
    if (layer.geom == Geom::bar) piles.emplace(layer.position, rowMarks(data, layer, rows));
    // Marks of the common shape (a circle) take the most vertices; the scene's limit bounds the room.
    if (layer.geom == Geom::point)
        v.expect(std::min<uint64_t>(uint64_t(rows.size()) * cPointVertices, cMaxSceneVertices - v.size()));
    // An aesthetic the layer does not map gives its fallback on every row, so it is looked up once.
    const bool mapsColor = findAesthetic(layer, "color"), mapsFill = findAesthetic(layer, "fill");
    const bool mapsAlpha = findAesthetic(layer, "alpha"), mapsShape = findAesthetic(layer, "shape");
    // A size given as a number is the same on every row, so it is mapped once too.
    const cvar* size = findAesthetic(layer, "size");
    // An unmapped size counts as a number here, because its fallback is as constant as a literal.
    const uint8_t sizeTag = size ? size->deref().tag() : uint8_t(cvar::Integer);
    const bool sizeVaries = sizeTag != cvar::Integer && sizeTag != cvar::Float;
    // Row 0 can stand for all rows because the size does not vary; when it does vary, this value
    // is not used.
    const double pointSize = sizeVaries ? 5 : mapSize(spec, layer, 0, 5);
    const RawPosition raw(layer, data);
    for (size_t i = 0; i < rows.size(); ++i) {
        const uint64_t r = rows[i];
        const AdjustedPosition a = adjustedPosition(layer, data, raw, r);
        if (!std::isfinite(a.x) || !std::isfinite(a.y)) continue;
        const Color color = mapsColor ? mapColor(spec, layer, "color", r, cDefaultColor) : cDefaultColor;
        // Without a fill mapping the row's color is used, so mapping color alone also colors bars
        // and tiles.
        const Color fill = mapsFill ? mapColor(spec, layer, "fill", r, color) : color;
        const double alpha = mapsAlpha ? aesValue(layer, "alpha", data, r, 1) : 1;
        const Rgba inColor = tinted(color, alpha), inFill = tinted(fill, alpha);
        const auto value = [&](const char* name, double fallback) {
            return aesValue(layer, name, data, r, fallback);
        };
        const auto segment = [&](std::array<float, 2> p, std::array<float, 2> q) {
            // Evaluated inside the helper, so only marks that draw lines pay for the size lookup.
            const float lineWidth = std::max(float(mapSize(spec, layer, r, 1.5)), 0.5f);
            drawStyledSegment(v, mapLineType(spec, layer, r, 0), W, H, p[0], p[1], q[0], q[1], lineWidth,
                              inColor);
        };
        const auto rect = [&](double x0, double y0, double x1, double y1) {
            const auto p = placePoint(spec, panel, x0, y0), q = placePoint(spec, panel, x1, y1);
            fillRect(v, W, H, p[0], p[1], q[0], q[1], inFill);
        };
        switch (layer.geom) {
        case Geom::point: {
            const auto p = placePoint(spec, panel, a.x, a.y);
            // The size is a diameter, so drawPoint receives half of it.
            drawPoint(v, mapsShape ? mapShape(spec, layer, r, 0) : 0, W, H, p[0], p[1],
                      0.5f * float(sizeVaries ? mapSize(spec, layer, r, 5) : pointSize), inColor);
            break;
        }
        case Geom::bar: {
            const float extent = flip ? panel.height : panel.width;
            // By default the panel is shared out among the rows: 10 bars on 500 pixels are 500 /
            // 10 * 0.72 = 36 wide. A mapped width is taken in pixels, not in data units.
            const float w =
                float(value("width", double(extent) / double(std::max<size_t>(rows.size(), 1)) * cBarWidth));
            const double b = piles->base(i), h = piles->height(i);
            // The centre gives the place across the bar, and p and q the two ends along its value.
            // When flipped, the two pixel axes trade these roles.
            const auto centre = placePoint(spec, panel, a.x, a.y);
            const auto p = placePoint(spec, panel, a.x, b), q = placePoint(spec, panel, a.x, b + h);
            if (flip)
                fillRect(v, W, H, p[0], centre[1] - w / 2, q[0], centre[1] + w / 2, inFill);
            else
                fillRect(v, W, H, centre[0] - w / 2, p[1], centre[0] + w / 2, q[1], inFill);
            break;
        }
        case Geom::rect:
            // Edges that are not mapped fall back to the row's point, so mapping only xmin and
            // xmax gives a rectangle without height.
            rect(value("xmin", a.x), value("ymin", a.y), value("xmax", a.x), value("ymax", a.y));
            break;
        case Geom::text: {
            // The label mapping comes first, then text, then an empty string.
            const std::string label = mapLabel(layer, "label", data, r, mapLabel(layer, "text", data, r, ""));
            const auto p = placePoint(spec, panel, a.x, a.y);
            drawTextAt(v, label, W, H, p[0], p[1], std::max(float(mapSize(spec, layer, r, 1)), 0.5f),
                       value("angle", 0), inColor);
            break;
        }
        case Geom::rule: {
            const float right = panel.left + panel.width, bottom = panel.top + panel.height;
            // An intercept takes precedence over x, and a value that is not finite draws nothing
            // instead of falling back to x. The y pair is handled apart, so one row can give both
            // a vertical and a horizontal rule.
            if (findAesthetic(layer, "xintercept")) {
                const double x = value("xintercept", NAN);
                if (std::isfinite(x)) {
                    const float px = placePoint(spec, panel, x, 0)[0];
                    segment({px, panel.top}, {px, bottom});
                }
            } else if (findAesthetic(layer, "x")) {
                const float px = placePoint(spec, panel, a.x, a.y)[0];
                segment({px, panel.top}, {px, bottom});
            }
            if (findAesthetic(layer, "yintercept")) {
                const double y = value("yintercept", NAN);
                if (std::isfinite(y)) {
                    const float py = placePoint(spec, panel, 0, y)[1];
                    segment({panel.left, py}, {right, py});
                }
            } else if (findAesthetic(layer, "y")) {
                const float py = placePoint(spec, panel, a.x, a.y)[1];
                segment({panel.left, py}, {right, py});
            }
            break;
        }
        case Geom::segment: {
            // An end that is not mapped stays at the row's own value, so mapping only yend changes
            // y alone.
            const double xend = value("xend", a.x), yend = value("yend", a.y);
            if (std::isfinite(xend) && std::isfinite(yend))
                segment(placePoint(spec, panel, a.x, a.y), placePoint(spec, panel, xend, yend));
            break;
        }
        case Geom::tile: {
            // Sizes are in data units, unlike a bar's width: a tile at x = 3 with width 1 covers
            // 2.5 to 3.5 and scales with the axis.
            const double w = value("width", 1), t = value("height", 1);
            rect(a.x - w / 2, a.y - t / 2, a.x + w / 2, a.y + t / 2);
            break;
        }
        case Geom::errorbar:
        case Geom::linerange: {
            const double lo = value("ymin", a.y), hi = value("ymax", a.y);
            // A range with a missing end is skipped whole, including its caps.
            if (!std::isfinite(lo) || !std::isfinite(hi)) break;
            const auto A = placePoint(spec, panel, a.x, lo), B = placePoint(spec, panel, a.x, hi);
            segment(A, B);
            if (layer.geom != Geom::errorbar) break;
            // The cap is in pixels: capWidth if mapped, else width, else 10. A negative length
            // becomes 0.
            const float c = std::max(float(value("capWidth", value("width", 10))), 0.0f);
            for (const auto& P : {A, B}) {
                // Caps lie across the range, so they turn with the coordinates.
                if (flip)
                    segment({P[0], P[1] - c / 2}, {P[0], P[1] + c / 2});
                else
                    segment({P[0] - c / 2, P[1]}, {P[0] + c / 2, P[1]});
            }
            break;
        }
        default: break;
        }
    }
}

} // namespace

std::array<float, 2> placePoint(const PlotSpec& spec, const Panel& p, double x, double y) {
    // The data values become scale positions first, and those become pixels within the panel's own
    // ranges, so free facets place the same value differently.
    const double h = horizontalPosition(spec, x, y);
    const double v = verticalPosition(spec, x, y);
    return {horizontalPixel(spec.x, h, p.x.lo, p.x.hi, p.left, p.top, p.width, p.height),
            verticalPixel(spec.y, v, p.y.lo, p.y.hi, p.left, p.top, p.width, p.height)};
}

float zeroPixelY(const PlotSpec& spec, const Panel& p) {
    const double v = scalePosition(spec.data, spec.y, positionColumn(spec, spec.coord.flip ? "x" : "y"), 0);
    return verticalPixel(spec.y, v, p.y.lo, p.y.hi, p.left, p.top, p.width, p.height);
}

std::vector<RowList> splitRowGroups(const LayerSpec& layer, const PlotData& data, const RowList& rows) {
    const cvar* group = summaryGroupAes(layer, data);
    // Without grouping the whole list is one series in its given order.
    if (!group) return {rows};
    std::vector<RowList> groups;
    std::vector<double> keys;
    for (uint64_t r : rows) {
        double key = evalExpr(*group, data, r);
        // Such rows join group 0, together with those whose key really is 0. Keys 2, NaN, 2, 0
        // give two series: positions 0 and 2, then 1 and 3.
        if (!std::isfinite(key)) key = 0;
        // A linear search is made for each row, so the time grows with rows times groups. Series
        // come out in order of first appearance, and rows keep their order inside each.
        const auto it = std::find(keys.begin(), keys.end(), key);
        if (it == keys.end()) {
            keys.push_back(key);
            groups.push_back({r});
        } else {
            groups[size_t(it - keys.begin())].push_back(r);
        }
    }
    return groups;
}

void drawLayer(PlotScene& scene, const PlotSpec& spec, const LayerSpec& layer,
               const std::optional<RowList>& subset, const Panel& panel) {
    if (!layer.visible) return;
    const RowList rows = layerRows(layer, spec.data, subset);
    // The code below relies on this: drawSeries, for one, asks for the front row of a series.
    if (rows.empty()) return;
    // The statistic is looked at before the geometry, so these four decide the drawing themselves.
    // Stat::mean falls through, and drawSeries applies it.
    switch (layer.stat) {
    case Stat::bin: return drawBinLayer(scene, spec, layer, rows, panel);
    case Stat::count: return drawCountLayer(scene, spec, layer, rows, panel);
    case Stat::summary: return drawSummaryLayer(scene, spec, layer, rows, panel);
    case Stat::boxplot: return drawBoxplotLayer(scene, spec, layer, rows, panel);
    default: break;
    }
    switch (layer.geom) {
    case Geom::line:
    case Geom::area:
        for (const RowList& series : splitRowGroups(layer, spec.data, rows))
            drawSeries(scene, spec, layer, series, panel);
        break;
    case Geom::ribbon:
        for (const RowList& series : splitRowGroups(layer, spec.data, rows))
            drawRibbon(scene, spec, layer, series, panel);
        break;
    default: drawRows(scene, spec, layer, rows, panel); break;
    }
}

} // namespace vx::rk::detail
