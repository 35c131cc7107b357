#pragma once
// Polylines with a width and a colour at every point, stroked into triangles with square caps and
// mitred joins.

#include <vector>

#include "plot/pipeline/Scene.h"

namespace vx::rk::detail {

struct StrokePoint {
    float x, y;
    float halfWidth;
    float r, g, b, a;
};

void appendTriangle(VertexList& vertices, const StrokePoint& p0, const StrokePoint& p1, const StrokePoint& p2,
                    uint32_t width, uint32_t height);
void strokePolyline(VertexList& vertices, const std::vector<StrokePoint>& points, uint32_t width,
                    uint32_t height);

} // namespace vx::rk::detail
