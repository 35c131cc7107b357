#pragma once
// Drawing one layer into one panel: series, ribbons and row-by-row marks, and the statistic layers.

#include <array>
#include <optional>
#include <vector>

#include "plot/model/Stats.h"
#include "plot/pipeline/Scene.h"

namespace vx::rk::detail {

void drawLayer(PlotScene& scene, const PlotSpec& spec, const LayerSpec& layer,
               const std::optional<RowList>& subset, const Panel& panel);
std::vector<RowList> splitRowGroups(const LayerSpec& layer, const PlotData& data, const RowList& rows);

void drawCountLayer(PlotScene& scene, const PlotSpec& spec, const LayerSpec& layer, const RowList& rows,
                    const Panel& panel);
void drawBinLayer(PlotScene& scene, const PlotSpec& spec, const LayerSpec& layer, const RowList& rows,
                  const Panel& panel);
void drawSummaryLayer(PlotScene& scene, const PlotSpec& spec, const LayerSpec& layer, const RowList& rows,
                      const Panel& panel);
void drawBoxplotLayer(PlotScene& scene, const PlotSpec& spec, const LayerSpec& layer, const RowList& rows,
                      const Panel& panel);

// The pixels of a data point (x, y) in the panel, through the coordinate flip.
std::array<float, 2> placePoint(const PlotSpec& spec, const Panel& panel, double x, double y);
// The pixel row of the vertical value 0.
float zeroPixelY(const PlotSpec& spec, const Panel& panel);

} // namespace vx::rk::detail
