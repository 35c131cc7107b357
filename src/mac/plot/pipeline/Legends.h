#pragma once
// Legends: one per data column that colour, fill, size, shape or line type is mapped to, merged by
// column, and the legend block drawn beside, above or below the panels.

#include <array>
#include <string>
#include <vector>

#include "plot/pipeline/Scene.h"

namespace vx::rk::detail {

struct LegendEntry {
    std::array<float, 4> color{};
    std::string label;
    float size = 10;
    uint32_t shape = 0;
    uint32_t lineType = 0;
    float lineWidth = 2;
};

struct Legend {
    std::string title;
    std::string key;
    bool hasColor = false;
    bool hasPoint = false;
    bool hasLine = false;
    std::vector<LegendEntry> entries;
};

std::vector<Legend> buildLegends(const PlotSpec& spec);
std::string legendKey(const PlotSpec& spec, const char* aesthetic);
std::vector<LegendEntry> legendEntries(const PlotSpec& spec, const char* aesthetic);
std::string legendTitle(const PlotSpec& spec, const char* aesthetic, std::string key);
const std::vector<std::string>* legendOrder(const PlotSpec& spec, const std::string& key);
void mergeLegendEntries(std::vector<LegendEntry>& existing, const std::vector<LegendEntry>& entries,
                        bool takesColor, bool takesSizeShape, bool takesLine);
// The width reserved for the legend column.
float legendWidth(const std::vector<Legend>& legends);
// The height of the legend block.
float legendHeight(const std::vector<Legend>& legends);
void drawLegends(PlotScene& scene, const PlotSpec& spec, const std::vector<Legend>& legends, float left,
                 float top, float width, float height);

} // namespace vx::rk::detail
