/*
 * Lays out the page and builds the whole scene of a plot. buildPlot makes the legends and trains
 * the shared scales first, because pageLayout needs both to size the legend band and the left
 * margin. It then fills the panels row by row, and the title and the legends follow. The vertex
 * list in the scene is shared by the drawing calls, so their order is the order of the triangles.
 */
#include "plot/pipeline/Build.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "plot/pipeline/BuildLimits.h"
#include "plot/pipeline/Layers.h"
#include "plot/pipeline/Marks.h"
#include "plot/pipeline/PlotText.h"

namespace vx::rk::detail {
namespace {

// Space between neighbouring panels; the facet label of a lower row is drawn inside it.
constexpr float cFacetGap = 28;

} // namespace

Insets plotMargins(const PlotSpec& spec, uint32_t width, const std::vector<FacetLevel>& rowLevels,
                   const std::vector<FacetLevel>& colLevels, Range vertical) {
    Insets m = spec.margin;
    const float tick = maxTickLabelWidth(spec, rowLevels, colLevels, vertical);
    float t = 0;
    if (!spec.labels.y.empty()) {
        const float size = spec.theme.labelSize;
        t = textWidth(spec.labels.y, size);
        // A turned title needs the width of its bounding box, |w cos| + |h sin|. At 90 degrees a
        // title 80 wide with a line height of 14 needs only 14.
        const double angle = spec.yAxis.labelAngle;
        if (t != 0 && !isUpright(angle)) {
            const double r = angle * std::numbers::pi / 180;
            t = float(double(t) * std::fabs(std::cos(r)) + double(lineHeight(size)) * std::fabs(std::sin(r)));
        }
    }
    // Tick labels 30 wide and a title 14 wide need 30 + 14 + 6 + 10 + 8 = 68; without a title it
    // is 30 + 2 + 8 = 40.
    const float needed = tick + (t > 0 ? t + 6 + 10 : 2) + 8;
    // The margin set in the spec is a minimum that grows to fit the labels. The cap keeps 24 units
    // for the panels beside the right margin, and the margin never drops below 1.
    m[3] = std::min(std::max(m[3], needed), std::max(float(width) - m[1] - 24, 1.0f));
    return m;
}

void checkFacetGrid(uint64_t rowLevels, uint64_t colLevels) {
    // Each side is tested before the product, so the multiplication cannot overflow and slip past
    // the limit.
    if (rowLevels > cMaxFacetPanels || colLevels > cMaxFacetPanels || rowLevels * colLevels > cMaxFacetPanels)
        throw std::runtime_error("Plot2 facet grid is too large");
}

PageLayout pageLayout(const PlotSpec& spec, const std::vector<Legend>& legends,
                      const std::vector<FacetLevel>& rowLevels, const std::vector<FacetLevel>& colLevels,
                      Range vertical) {
    const float W = float(std::max(spec.width, 1u)), H = float(std::max(spec.height, 1u));
    const float titleBand = spec.labels.title.empty() ? 0 : lineHeight(spec.theme.titleSize) + 8;
    float leftBand = 0, rightBand = 0, topBand = 0, bottomBand = 0;
    if (!legends.empty()) {
        const float lw = legendWidth(legends);
        const float lh = legendHeight(legends);
        switch (spec.guides.position) {
        case GuidePosition::right: rightBand = lw + 18; break;
        case GuidePosition::left: leftBand = lw + 18; break;
        case GuidePosition::top: topBand = lh + 12; break;
        case GuidePosition::bottom: bottomBand = lh + 12; break;
        default: break;
        }
    }
    // Only the left margin is fitted to its text; the other three come from the spec as they are.
    const Insets m = plotMargins(spec, uint32_t(W), rowLevels, colLevels, vertical);
    PageLayout l;
    l.areaLeft = leftBand + m[3];
    l.areaTop = topBand + titleBand + m[0];
    l.areaWidth = std::max(W - m[3] - m[1] - leftBand - rightBand, 1.0f);
    l.areaHeight = std::max(H - m[0] - m[2] - titleBand - topBand - bottomBand, 1.0f);
    l.rows = uint32_t(rowLevels.size());
    l.cols = uint32_t(colLevels.size());
    l.gap = l.rows > 1 || l.cols > 1 ? cFacetGap : 0;
    // Two columns in an area 528 wide with a gap of 28 get (528 - 28) / 2 = 250 each. Both level
    // lists must have at least one entry, as their sizes are divisors and are reduced by one.
    l.panelWidth = std::max((l.areaWidth - l.gap * float(l.cols - 1)) / float(l.cols), 1.0f);
    l.panelHeight = std::max((l.areaHeight - l.gap * float(l.rows - 1)) / float(l.rows), 1.0f);
    return l;
}

PlotScene buildPlot(const PlotSpec& spec, VertexSink* sink) {
    PlotScene scene;
    scene.vertices = VertexList(sink);
    scene.width = std::max(spec.width, 1u);
    scene.height = std::max(spec.height, 1u);
    const Color& bg = spec.theme.background;
    scene.background = {bg.r, bg.g, bg.b, bg.a};
    // The sink has to know the size and background before the first triangles reach it.
    if (sink) sink->begin(scene.width, scene.height, scene.background);
    const std::vector<Legend> legends = buildLegends(spec);
    Range horizontal{}, vertical{};
    // These ranges cover the whole data, and panels share them unless an axis is free. The left
    // margin is measured with the shared vertical range.
    trainPositionScales(spec, horizontal, vertical, std::nullopt);
    const FacetSpec& facet = spec.facet;
    const std::vector<FacetLevel> rowLevels = facetLevels(spec.data, facet.rows);
    const std::vector<FacetLevel> colLevels = facetLevels(spec.data, facet.cols);
    // Checked before the layout and the loop, so an oversized grid fails before any panel is
    // drawn.
    checkFacetGrid(rowLevels.size(), colLevels.size());
    const PageLayout l = pageLayout(spec, legends, rowLevels, colLevels, vertical);
    const bool faceted = !facet.rows.empty() || !facet.cols.empty();
    const bool multi = l.rows > 1 || l.cols > 1;
    const Rgba text = rgba(spec.theme.text);
    for (uint32_t r = 0; r < l.rows; ++r)
        for (uint32_t c = 0; c < l.cols; ++c) {
            // Left unset when there are no facets, which tells drawLayer that no subset applies.
            std::optional<RowList> rows;
            if (faceted)
                rows = panelRows(spec.data, facet.rows, facet.cols, rowLevels[r].value, colLevels[c].value);
            Panel panel;
            panel.x = horizontal;
            panel.y = vertical;
            // Training on the panel's own rows is done only when an axis is free, and only the
            // free axis takes the new range.
            if (facet.freeX || facet.freeY) {
                Range h{}, v{};
                trainPositionScales(spec, h, v, rows);
                if (facet.freeX) panel.x = h;
                if (facet.freeY) panel.y = v;
            }
            panel.left = l.areaLeft + float(c) * (l.gap + l.panelWidth);
            panel.top = l.areaTop + float(r) * (l.gap + l.panelHeight);
            panel.width = l.panelWidth;
            panel.height = l.panelHeight;
            // Grid, layers, annotations, label and axes are emitted in this order, so marks come
            // after the grid lines and before the axes.
            drawPanelGrid(scene, spec, panel);
            for (const LayerSpec& layer : spec.layers)
                drawLayer(scene, spec, layer, rows, panel);
            // Annotations get row 0 alone instead of the panel's rows, so they repeat in each
            // panel whatever the facet holds.
            for (const LayerSpec& layer : spec.annotations)
                drawLayer(scene, spec, layer, RowList{0}, panel);
            if (multi) {
                std::string label = facet.rows.empty() ? "" : rowLevels[r].label;
                if (!facet.cols.empty()) {
                    if (!label.empty()) label += " / ";
                    label += colLevels[c].label;
                }
                // The label sits just above its panel, but not closer than 2 to the top of the
                // page.
                const float lh = lineHeight(spec.theme.facetLabelSize);
                drawText(scene.vertices, label, scene.width, scene.height, panel.left + 4,
                         std::max(panel.top - lh - 2, 2.0f), spec.theme.facetLabelSize, text);
            }
            // The first two flags pick the bottom row and the left column. The last two are true
            // for one panel each, the middle one of that row or column: with three columns it is
            // column 1.
            drawPanelAxes(scene, spec, panel, r == l.rows - 1, c == 0, r == l.rows - 1 && c == l.cols / 2,
                          c == 0 && r == l.rows / 2);
        }
    if (!spec.labels.title.empty()) {
        const float size = spec.theme.titleSize;
        drawText(scene.vertices, spec.labels.title, scene.width, scene.height,
                 float(scene.width) * 0.5f - textWidth(spec.labels.title, size) * 0.5f, 8, size, text);
    }
    drawLegends(scene, spec, legends, l.areaLeft, l.areaTop, l.areaWidth, l.areaHeight);
    // Must come after the last drawing call, since it closes the vertex list.
    scene.vertices.settle();
    return scene;
}

} // namespace vx::rk::detail
