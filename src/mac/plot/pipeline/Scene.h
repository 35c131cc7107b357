#pragma once
// The plot scene: coloured triangles in painting order, the panel box with its two domains, the text
// size rule and the mapping of a data value to a pixel inside a panel.

#include <array>
#include <cstdint>
#include <vector>

#include "plot/model/PlotDescription.h"

namespace vx::rk::detail {

struct Vertex {
    std::array<float, 4> position; // clip space
    std::array<float, 4> color;    // straight RGBA
};
static_assert(sizeof(Vertex) == 32);

using VertexList = std::vector<Vertex>;

struct PlotScene {
    uint32_t width = 1;
    uint32_t height = 1;
    std::array<float, 4> background{1, 1, 1, 1};
    VertexList vertices;
};

struct Range {
    double lo;
    double hi;
};

struct Panel {
    float left = 0, top = 0, width = 0, height = 0;
    Range x{0, 1};
    Range y{0, 1};
};

// The font size in points of a relative theme text size, and the height in pixels of one line of it.
float textPointSize(float size);
float lineHeight(float size);

// Throws std::runtime_error "Plot2 scene is too large" when `count` more vertices would pass the limit.
void reserveVertices(const VertexList& vertices, uint64_t count);

void addTriangle(VertexList& vertices, uint32_t width, uint32_t height, float x0, float y0, float x1,
                 float y1, float x2, float y2, std::array<float, 4> color);

// True when the scale places values on a logarithmic axis.
bool isLogScale(const ScaleSpec& scale);
// The bounds a logarithmic axis uses for the extent (a, b), a <= b.
std::array<double, 2> logBounds(double a, double b);
// The fraction of the domain at which `value` lies.
double normalisedPosition(const ScaleSpec& scale, double value, double lo, double hi);

float horizontalPixel(const ScaleSpec& scale, double value, double lo, double hi, float left, float top,
                      float width, float height);
float verticalPixel(const ScaleSpec& scale, double value, double lo, double hi, float left, float top,
                    float width, float height);

} // namespace vx::rk::detail
