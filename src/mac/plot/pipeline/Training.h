#pragma once
// Training of the horizontal and vertical position domains from the layers, their expansion, the
// domains of text columns and discrete scales, and the slots of text levels.

#include <optional>
#include <string>
#include <string_view>

#include "plot/model/PlotDescription.h"
#include "plot/model/Stats.h"
#include "plot/pipeline/Scene.h"

namespace vx::rk::detail {

// The domain training starts from: (+inf, -inf).
Range emptyRange();
// Widens the domain with a finite value; others are ignored.
void widenRange(Range& range, double v);

RowList layerRows(const LayerSpec& layer, const PlotData& data, const std::optional<RowList>& subset);
std::string positionColumn(const PlotSpec& plot, std::string_view aesthetic);
double scalePosition(const PlotData& data, const ScaleSpec& scale, std::string_view column, double value);

void trainLayerExtent(const PlotSpec& plot, Range& horizontal, Range& vertical, const LayerSpec& layer,
                      const std::optional<RowList>& subset);
void expandRange(const ScaleSpec& scale, Range& domain);
void discreteRange(const PlotData& data, std::string_view column, const ScaleSpec& scale, Range& domain);
void trainDiscreteRanges(const PlotSpec& plot, Range& horizontal, Range& vertical);

} // namespace vx::rk::detail
