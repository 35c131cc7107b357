/*
 * Turns basic marks (rectangles, point shapes, solid and dashed segments, centred text) into
 * triangles appended to the caller's vertex list. Positions are pixels with y growing downwards,
 * and the scene's width and height go along with them to the vertex helpers. Filled shapes are
 * built from triangles directly, lines go through strokePolyline, and text is either drawn upright
 * by drawText or rasterized and rotated pixel by pixel.
 */
#include "plot/pipeline/Marks.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "plot/pipeline/PlotText.h"
#include "plot/pipeline/Stroke.h"

namespace vx::rk::detail {
namespace {

// Keeps a point of radius 0 visible, as a mark 1.5 pixels across.
constexpr float cMinRadius = 0.75f;
constexpr float cMinSegment = 0.001f;

void stroke(VertexList& vertices, uint32_t width, uint32_t height, float x0, float y0, float x1, float y1,
            float halfWidth, Rgba c) {
    strokePolyline(vertices,
                   {{x0, y0, halfWidth, c[0], c[1], c[2], c[3]}, {x1, y1, halfWidth, c[0], c[1], c[2], c[3]}},
                   width, height);
}

// Cosine and sine of the fan's corner angles 2 pi i / 18, i = 0 to 18, in single precision.
const std::array<std::array<float, 2>, cCircleTriangles + 1>& circleFan() {
    // Computed on the first call and reused afterwards. The last corner repeats the first at a
    // full turn, so the fan closes without wrapping an index.
    static const auto fan = [] {
        std::array<std::array<float, 2>, cCircleTriangles + 1> corners{};
        for (int i = 0; i <= cCircleTriangles; ++i) {
            const float a = 2 * std::numbers::pi_v<float> * float(i) / cCircleTriangles;
            corners[size_t(i)] = {std::cos(a), std::sin(a)};
        }
        return corners;
    }();
    return fan;
}

} // namespace

Rgba rgba(const Color& color) {
    return {color.r, color.g, color.b, color.a};
}

// Whole turns in either direction count as upright, with a tolerance of 0.01 degrees on both
// sides: 0.005, 359.995 and -720 pass, 180 does not.
bool isUpright(double angle) {
    const double a = std::fmod(std::fabs(angle), 360.0);
    return a < 0.01 || std::fabs(a - 360) < 0.01;
}

void fillRect(VertexList& vertices, uint32_t width, uint32_t height, float x0, float y0, float x1, float y1,
              Rgba color) {
    // Corners may come in any order; sorting them gives both triangles the same winding.
    const float left = std::min(x0, x1), right = std::max(x0, x1);
    const float top = std::min(y0, y1), bottom = std::max(y0, y1);
    addTriangle(vertices, width, height, left, top, right, top, right, bottom, color);
    addTriangle(vertices, width, height, left, top, right, bottom, left, bottom, color);
}

// Codes 1 to 5 select the other shapes; 0 and any unknown code draw the circle.
void drawPoint(VertexList& vertices, uint32_t shape, uint32_t width, uint32_t height, float xc, float yc,
               float radius, Rgba color) {
    const float r = std::max(radius, cMinRadius);
    switch (shape) {
    case 1: fillRect(vertices, width, height, xc - r, yc - r, xc + r, yc + r, color); break;
    case 2:
        addTriangle(vertices, width, height, xc, yc - 1.08f * r, xc + 0.94f * r, yc + 0.82f * r,
                    xc - 0.94f * r, yc + 0.82f * r, color);
        break;
    case 3:
        addTriangle(vertices, width, height, xc, yc - r, xc + r, yc, xc, yc + r, color);
        addTriangle(vertices, width, height, xc, yc - r, xc, yc + r, xc - r, yc, color);
        break;
    case 4: {
        // The arm is at least 1 pixel thick, halved because stroke takes a half width: r = 5 gives
        // 1.9 / 2 = 0.95.
        const float hw = std::max(0.38f * r, 1.0f) / 2;
        stroke(vertices, width, height, xc - r, yc, xc + r, yc, hw, color);
        stroke(vertices, width, height, xc, yc - r, xc, yc + r, hw, color);
        break;
    }
    case 5: {
        const float hw = std::max(0.34f * r, 1.0f) / 2;
        const float d = 0.78f * r;
        stroke(vertices, width, height, xc - d, yc - d, xc + d, yc + d, hw, color);
        stroke(vertices, width, height, xc - d, yc + d, xc + d, yc - d, hw, color);
        break;
    }
    default: {
        // The centre and each corner are made once and shared by the triangles that meet there.
        const auto& fan = circleFan();
        reserveVertices(vertices, 3 * cCircleTriangles);
        const float w = float(width), h = float(height);
        const Vertex centre = sceneVertex(w, h, xc, yc, color);
        Vertex corner = sceneVertex(w, h, xc + r * fan[0][0], yc + r * fan[0][1], color);
        // The loop writes straight through this pointer, so nothing else may be appended to the
        // list until it is done.
        Vertex* v = vertices.append(3 * cCircleTriangles);
        for (size_t i = 1; i <= cCircleTriangles; ++i, v += 3) {
            v[0] = centre;
            v[1] = corner;
            // The new corner ends this triangle and starts the next one, so neighbours share
            // exactly the same edge.
            corner = sceneVertex(w, h, xc + r * fan[i][0], yc + r * fan[i][1], color);
            v[2] = corner;
        }
        break;
    }
    }
}

void drawStyledSegment(VertexList& vertices, uint32_t lineType, uint32_t width, uint32_t height, float x0,
                       float y0, float x1, float y1, float lineWidth, Rgba color) {
    const float h = std::max(lineWidth, 1.0f) / 2;
    if (lineType == 0) {
        stroke(vertices, width, height, x0, y0, x1, y1, h, color);
        return;
    }
    const float dx = x1 - x0, dy = y1 - y0;
    const float length = std::sqrt(dx * dx + dy * dy);
    // Also guards the division by length below.
    if (length <= cMinSegment) return;
    float dash = 9, period = 14;
    if (lineType == 2) {
        // Type 2 scales with the width: a width of 2 gives marks of 2 with a period of 2 + 4 = 6.
        // Other non-zero types use the fixed 9 on, 5 off.
        dash = std::max(lineWidth, 2.0f);
        period = dash + std::max(1.8f * lineWidth, 4.0f);
    }
    const float ux = dx / length, uy = dy / length;
    for (float s = 0; s < length; s += period) {
        // Cuts the last dash at the end point: a length of 22 gives dashes 0 to 9 and 14 to 22.
        const float e = std::min(length, s + dash);
        stroke(vertices, width, height, x0 + s * ux, y0 + s * uy, x0 + e * ux, y0 + e * uy, h, color);
    }
}

void drawTextAt(VertexList& vertices, std::string_view text, uint32_t width, uint32_t height, float xc,
                float yc, float size, double angle, Rgba color) {
    if (text.empty()) return;
    const auto upright = [&] {
        const float w = textWidth(text, size);
        const float hl = lineHeight(size);
        drawText(vertices, text, width, height, xc - w / 2, yc - hl / 2, size, color);
    };
    if (isUpright(angle)) return upright();
    const TextRaster raster = rasterizeTextLine(text, size);
    // Without a raster to rotate, the text is still drawn, but unrotated.
    if (raster.coverage.empty()) return upright();
    const double theta = angle * std::numbers::pi / 180;
    const float c = float(std::cos(theta)), s = float(std::sin(theta));
    const float rw = float(raster.width), rh = float(raster.height);
    // Rotates an offset from the text centre. At 90 degrees a step to the right becomes a step
    // down, so positive angles turn clockwise.
    const auto at = [&](float u, float v) {
        return std::array<float, 2>{xc + u * c - v * s, yc + u * s + v * c};
    };
    for (int32_t i = 0; i < raster.height; ++i)
        for (int32_t j = 0; j < raster.width; ++j) {
            const uint8_t b = raster.coverage[size_t(i) * size_t(raster.width) + size_t(j)];
            // Every pixel kept costs two triangles, so nearly empty ones, below about 3.5 percent
            // coverage, are skipped.
            if (b < 9) continue;
            const float left = float(j) - rw / 2, right = float(j + 1) - rw / 2;
            const float top = float(i) - rh / 2, bottom = float(i + 1) - rh / 2;
            const auto lt = at(left, top), rt = at(right, top), rb = at(right, bottom), lb = at(left, bottom);
            // Coverage scales the alpha, which keeps glyph edges soft: 128 on an opaque colour
            // gives about 0.5.
            const Rgba tint{color[0], color[1], color[2], color[3] * float(b) / 255.0f};
            addTriangle(vertices, width, height, lt[0], lt[1], rt[0], rt[1], rb[0], rb[1], tint);
            addTriangle(vertices, width, height, lt[0], lt[1], rb[0], rb[1], lb[0], lb[1], tint);
        }
}

} // namespace vx::rk::detail
