#pragma once
// A line of UTF-8 text shaped as a whole over HarfBuzz, with the default features (kerning and
// standard ligatures on), and drawn into a coverage bitmap.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "text/Face.h"

namespace vx::rk::text {

// Pen position of a glyph relative to the line's origin (y up) and its advance, in pixels.
struct ShapedGlyph {
    uint32_t glyph = 0;
    double x = 0;
    double y = 0;
    double advance = 0;
};

struct ShapedLine {
    std::vector<ShapedGlyph> glyphs;
    double width = 0; // the typographic width: the sum of the advances
    VerticalMetrics metrics;
};

// The shaped line, or none when `utf8` is not valid UTF-8.
std::optional<ShapedLine> shapeLine(const Face& face, double size, std::string_view utf8);

// Draws every glyph of the line with its origin at (originX, originY) pixels from the bitmap's
// bottom-left corner, y up.
void drawLine(const Face& face, double size, const ShapedLine& line, double originX, double originY,
              const CoverageBitmap& target);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUTF8(std::string_view bytes);

} // namespace vx::rk::text
