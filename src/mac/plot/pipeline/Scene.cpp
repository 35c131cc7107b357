/*
 * Converts text sizes to pixels, data values to pixels inside a panel, and pixel triangles to
 * clip-space vertices. Both pixel functions scale the fraction from normalisedPosition, which
 * takes its limits from logBounds on a logarithmic axis. addTriangle checks the vertex limit
 * before appending, so a refused triangle leaves the list unchanged.
 */
#include "plot/pipeline/Scene.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>

#include "plot/pipeline/BuildLimits.h"

namespace vx::rk::detail {

float textPointSize(float size) {
    return std::max(10.0f * size, 6.0f);
}

float lineHeight(float size) {
    return std::ceil(textPointSize(size) * 1.28f);
}

void reserveVertices(const VertexList& vertices, uint64_t count) {
    // The first test keeps the subtraction from wrapping; size plus count could overflow instead.
    if (count > cMaxSceneVertices || vertices.size() > cMaxSceneVertices - count)
        throw std::runtime_error("Plot2 scene is too large");
}

void addTriangle(VertexList& vertices, uint32_t width, uint32_t height, float x0, float y0, float x1,
                 float y1, float x2, float y2, std::array<float, 4> color) {
    reserveVertices(vertices, 3);
    const float w = float(width);
    const float h = float(height);
    Vertex* v = vertices.append(3);
    v[0] = sceneVertex(w, h, x0, y0, color);
    v[1] = sceneVertex(w, h, x1, y1, color);
    v[2] = sceneVertex(w, h, x2, y2, color);
}

bool isLogScale(const ScaleSpec& scale) {
    return scale.log && !scale.discrete && scale.type != ScaleType::discrete &&
           scale.type != ScaleType::categorical;
}

std::array<double, 2> logBounds(double a, double b) {
    if (!(std::isfinite(a) && std::isfinite(b) && b > 0)) return {1, 10};
    // A lower bound of 0 under b = 1000 becomes 1, three decades down; DBL_MIN keeps it positive
    // for tiny b.
    if (a <= 0) a = std::max(b / 1000, DBL_MIN);
    if (a == b) return {a / 10, b * 10};
    return {a, b};
}

double normalisedPosition(const ScaleSpec& scale, double value, double lo, double hi) {
    if (!isLogScale(scale)) return hi == lo ? 0.5 : (value - lo) / (hi - lo);
    const auto [a, b] = logBounds(std::min(lo, hi), std::max(lo, hi));
    // logBounds needs ordered bounds; swapping them back keeps a descending domain descending.
    const double s = lo > hi ? b : a;
    const double e = lo > hi ? a : b;
    if (!(std::isfinite(value) && value > 0) || value < a) value = a;
    const double divisor = std::log10(e) - std::log10(s);
    return divisor == 0 ? 0.5 : (std::log10(value) - std::log10(s)) / divisor;
}

float horizontalPixel(const ScaleSpec& scale, double value, double lo, double hi, float left, float,
                      float width, float) {
    return left + width * float(normalisedPosition(scale, value, lo, hi));
}

float verticalPixel(const ScaleSpec& scale, double value, double lo, double hi, float, float top, float,
                    float height) {
    // Pixel y grows downwards, so the fraction is inverted.
    return top + height * (1.0f - float(normalisedPosition(scale, value, lo, hi)));
}

} // namespace vx::rk::detail
