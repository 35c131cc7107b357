#pragma once
// The plot build: page layout (title band, legend band, margins, panel grid, strips) and the order in
// which panels, layers, titles and legends become the triangles of one scene.

#include <vector>

#include "plot/pipeline/Legends.h"
#include "plot/pipeline/Panels.h"
#include "plot/pipeline/Scene.h"

namespace vx::rk::detail {

// Top, right, bottom, left.
Insets plotMargins(const PlotSpec& spec, uint32_t width, const std::vector<FacetLevel>& rowLevels,
                   const std::vector<FacetLevel>& colLevels, Range vertical);

// Throws std::runtime_error "Plot2 facet grid is too large" for a grid of more panels than the limit.
void checkFacetGrid(uint64_t rowLevels, uint64_t colLevels);

// The page layout of a plot: the panel area and the panel grid.
struct PageLayout {
    float areaLeft, areaTop, areaWidth, areaHeight;
    uint32_t rows, cols;
    float gap, panelWidth, panelHeight;
};
PageLayout pageLayout(const PlotSpec& spec, const std::vector<Legend>& legends,
                      const std::vector<FacetLevel>& rowLevels, const std::vector<FacetLevel>& colLevels,
                      Range vertical);

// The scene of a plot. With a sink the triangles go to it in batches as they are made (the caller
// hands over what the scene still holds at the end).
PlotScene buildPlot(const PlotSpec& spec, VertexSink* sink = nullptr);

} // namespace vx::rk::detail
