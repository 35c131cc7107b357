#pragma once
// Facet levels and panel rows, the training of the position domains, and what every panel carries
// besides its layers: grid and axis lines, tick labels and axis titles.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plot/model/Stats.h"
#include "plot/pipeline/Scene.h"

namespace vx::rk::detail {

struct FacetLevel {
    double value;
    std::string label;
};

std::vector<FacetLevel> facetLevels(const PlotData& data, std::string_view variable);
RowList panelRows(const PlotData& data, std::string_view rowsVariable, std::string_view colsVariable,
                  double rowValue, double colValue);
void trainPositionScales(const PlotSpec& spec, Range& horizontal, Range& vertical,
                         const std::optional<RowList>& subset);
// The widest tick label of the vertical axis over the vertical domain (lo, hi).
float tickLabelWidth(const PlotSpec& spec, double lo, double hi);
float maxTickLabelWidth(const PlotSpec& spec, const std::vector<FacetLevel>& rowLevels,
                        const std::vector<FacetLevel>& colLevels, Range vertical);
void drawPanelGrid(PlotScene& scene, const PlotSpec& spec, const Panel& panel);
void drawPanelAxes(PlotScene& scene, const PlotSpec& spec, const Panel& panel, bool bottomRow,
                   bool leftColumn, bool horizontalTitle, bool verticalTitle);
void drawXTickLabel(PlotScene& scene, const PlotSpec& spec, const Panel& panel, std::string_view label,
                    float px);
void drawYTickLabel(PlotScene& scene, const PlotSpec& spec, const Panel& panel, std::string_view label,
                    float py);

} // namespace vx::rk::detail
