#pragma once
// The marks every layer, legend and panel shares: point glyphs, line-type segments, filled rectangles
// and text labels centred on a point.

#include <array>
#include <cstdint>
#include <string_view>

#include "plot/pipeline/Scene.h"

namespace vx::rk::detail {

using Rgba = std::array<float, 4>;

// The colour and the fill of a mark whose layer maps none.
inline const Color cDefaultColor{47.0f / 255, 107.0f / 255, 1, 1};
inline const Color cDefaultFill{47.0f / 255, 107.0f / 255, 1, 180.0f / 255};

// A circle mark is a fan of this many triangles, the most vertices any point shape takes.
inline constexpr int cCircleTriangles = 18;
inline constexpr uint64_t cPointVertices = 3 * cCircleTriangles;

void drawPoint(VertexList& vertices, uint32_t shape, uint32_t width, uint32_t height, float xc, float yc,
               float radius, Rgba color);
void drawStyledSegment(VertexList& vertices, uint32_t lineType, uint32_t width, uint32_t height, float x0,
                       float y0, float x1, float y1, float lineWidth, Rgba color);
void fillRect(VertexList& vertices, uint32_t width, uint32_t height, float x0, float y0, float x1, float y1,
              Rgba color);
void drawTextAt(VertexList& vertices, std::string_view text, uint32_t width, uint32_t height, float xc,
                float yc, float size, double angle, Rgba color);

// True when an angle in degrees is within 0.01 of a multiple of 360.
bool isUpright(double angle);

Rgba rgba(const Color& color);

} // namespace vx::rk::detail
