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

// Takes a scene's triangles while it is built, in painting order, a batch at a time.
class VertexSink {
public:
    virtual ~VertexSink() = default;
    // Called once, before the first batch, with the scene's size and background.
    virtual void begin(uint32_t width, uint32_t height, const std::array<float, 4>& background) = 0;
    // Whole triangles; the pointer is valid during the call only.
    virtual void draw(const Vertex* vertices, uint64_t count) = 0;
};

// The scene's vertex list. Without a sink it holds every vertex. With one it hands the vertices over in
// batches of at least cBatch vertices (whole triangles) and holds only the batch being filled, so a
// large scene never lies in memory at once; size() still counts every vertex of the scene.
class VertexList {
public:
    static constexpr uint64_t cBatch = uint64_t(1) << 20;

    VertexList() = default;
    explicit VertexList(VertexSink* sink) : sink_(sink) {}

    void push_back(const Vertex& v) {
        if (sink_ && held_.size() >= cBatch && held_.size() % 3 == 0) flush();
        held_.push_back(v);
    }
    uint64_t size() const { return handed_ + held_.size(); }
    bool empty() const { return size() == 0; }
    // The vertices not handed over yet.
    const std::vector<Vertex>& held() const { return held_; }
    const Vertex* data() const { return held_.data(); }
    const Vertex& operator[](size_t i) const { return held_[i]; }
    std::vector<Vertex>::const_iterator begin() const { return held_.begin(); }
    std::vector<Vertex>::const_iterator end() const { return held_.end(); }
    // Hands the held vertices to the sink.
    void flush() {
        if (!sink_ || held_.empty()) return;
        sink_->draw(held_.data(), held_.size());
        handed_ += held_.size();
        held_.clear();
    }

private:
    VertexSink* sink_ = nullptr;
    std::vector<Vertex> held_;
    uint64_t handed_ = 0;
};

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
