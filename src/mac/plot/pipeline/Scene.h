#pragma once
// The plot scene: coloured triangles in painting order, the panel box with its two domains, the text
// size rule and the mapping of a data value to a pixel inside a panel.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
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
    // Storage the sink reads its next batch from without copying, valid until the next batch is
    // handed over; empty when it has none. A list may fill it in place of its own.
    virtual std::span<Vertex> room() { return {}; }
};

// The scene's vertex list. Without a sink it holds every vertex. With one it hands the vertices over in
// batches of at least cBatch vertices (whole triangles) and holds only the batch being filled, so a
// large scene never lies in memory at once; size() still counts every vertex of the scene. Vertices
// are appended a run of whole triangles at a time into storage that is not cleared first.
class VertexList {
public:
    static constexpr uint64_t cBatch = uint64_t(1) << 20;
    // What a sink's room for a batch holds: a batch and the runs appended past it before handing.
    static constexpr uint64_t cRoom = cBatch + 8192;

    VertexList() = default;
    explicit VertexList(VertexSink* sink) : sink_(sink) {}
    VertexList(VertexList&&) noexcept = default;
    VertexList& operator=(VertexList&&) noexcept = default;
    VertexList(const VertexList& o) : sink_(o.sink_), handed_(o.handed_) {
        if (o.held_) grow(o.held_, o.held_), std::memcpy(base_, o.base_, o.held_ * sizeof(Vertex));
        held_ = o.held_;
    }
    VertexList& operator=(const VertexList& o) {
        if (this != &o) *this = VertexList(o);
        return *this;
    }

    // Room for `n` more vertices (a multiple of 3) after the last, for the caller to fill.
    Vertex* append(uint64_t n) {
        settle();
        if (held_ + n > capacity_) grow(held_ + n);
        Vertex* p = base_ + held_;
        held_ += n;
        return p;
    }
    void push_back(const Vertex& v) {
        if (sink_ && held_ >= cBatch && held_ % 3 == 0) flush();
        if (held_ == capacity_) grow(held_ + 1);
        base_[held_++] = v;
    }
    // Makes room for `n` more vertices at once, as far as the list will hold them.
    void expect(uint64_t n) {
        const uint64_t want = held_ + (sink_ ? std::min(n, cRoom - std::min(held_, cRoom)) : n);
        if (want > capacity_) grow(want, want);
    }
    uint64_t size() const { return handed_ + held_; }
    bool empty() const { return size() == 0; }
    // The vertices not handed over yet.
    std::span<const Vertex> held() const { return {base_, held_}; }
    const Vertex* data() const { return base_; }
    const Vertex& operator[](size_t i) const { return base_[i]; }
    const Vertex* begin() const { return base_; }
    const Vertex* end() const { return base_ + held_; }
    // Hands the held vertices to the sink.
    void flush() {
        if (!sink_ || held_ == 0) return;
        sink_->draw(base_, held_);
        handed_ += held_;
        held_ = 0;
        adopt(0);
    }
    // Hands over the full batches held: those of exactly the size the vertex-by-vertex rule hands
    // (the first multiple of 3 from cBatch), keeping the rest.
    void settle() {
        constexpr uint64_t batch = (cBatch + 2) / 3 * 3;
        while (sink_ && held_ >= batch) {
            sink_->draw(base_, batch);
            handed_ += batch;
            held_ -= batch;
            adopt(batch);
        }
    }

private:
    // After a batch: the held vertices from `from` on move to the front of the sink's room when it
    // has enough, so the next batch is written where the sink reads it; else to the front here.
    void adopt(uint64_t from) {
        const std::span<Vertex> room = sink_->room();
        if (room.data() != base_ && room.size() >= std::max(held_, cBatch)) {
            std::memcpy(room.data(), base_ + from, held_ * sizeof(Vertex));
            base_ = room.data();
            capacity_ = room.size();
            own_.reset();
        } else if (held_ && from) {
            std::memmove(base_, base_ + from, held_ * sizeof(Vertex));
        }
    }
    void grow(uint64_t need, uint64_t exact = 0) {
        const uint64_t capacity = exact ? exact : std::max<uint64_t>({need, 2 * capacity_, 4096});
        std::unique_ptr<Vertex[]> bigger(new Vertex[capacity]);
        if (held_) std::memcpy(bigger.get(), base_, held_ * sizeof(Vertex));
        own_ = std::move(bigger);
        base_ = own_.get();
        capacity_ = capacity;
    }

    VertexSink* sink_ = nullptr;
    std::unique_ptr<Vertex[]> own_; // the list's own storage, unless it fills the sink's room
    Vertex* base_ = nullptr;
    uint64_t held_ = 0, capacity_ = 0;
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

// A vertex of a scene of `width` x `height` pixels at pixel (px, py).
inline Vertex sceneVertex(float w, float h, float px, float py, const std::array<float, 4>& color) {
    return Vertex{{2.0f * px / w - 1.0f, 1.0f - 2.0f * py / h, 0.0f, 1.0f}, color};
}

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
