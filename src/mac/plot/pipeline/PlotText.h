#pragma once
// Plot text: a line shaped in "Helvetica Neue" and rendered into a cropped coverage raster, drawn as
// one square of two triangles per covered pixel; a 5 x 7 dot font where no face can render it.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "plot/pipeline/Scene.h"

namespace vx::rk::detail {

struct TextRaster {
    int32_t width = 0;
    int32_t height = 0;
    float offsetX = 0; // first column relative to the pen origin
    std::vector<uint8_t> coverage;
};

// The typographic measures of one laid-out line.
struct TextLine {
    double width = 0;
    double ascent = 0;
    double descent = 0;
    double leading = 0;
};

// The line laid out at the size's font, or none when no face or no valid UTF-8 allows it.
std::optional<TextLine> makeTextLine(std::string_view text, float size);
TextRaster rasterizeTextLine(std::string_view text, float size);
void drawText(VertexList& vertices, std::string_view text, uint32_t width, uint32_t height, float x, float y,
              float size, std::array<float, 4> color);
void drawFallbackText(VertexList& vertices, std::string_view text, uint32_t width, uint32_t height, float x,
                      float y, float cell, std::array<float, 4> color);
std::array<uint8_t, 7> fallbackGlyph(char c);
float textWidth(std::string_view text, float size);

} // namespace vx::rk::detail
