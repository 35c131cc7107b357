// The rasteriser of the CPU device. Vertices go from clip space through near and guard-band clipping
// to window coordinates (y down), snapped to 1/256 pixel; triangles are binned into 64 x 64 tiles in
// submission order and each tile runs its triangles in that order, tiles in parallel. Coverage uses
// 64-bit integer edge functions with the top-left rule, at pixel centres or at the four standard
// sample positions; varyings are interpolated perspective-correct, depth linearly in window space.

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>

#include "gpu/Blend.h"
#include "gpu/CoverageBlit.h"
#include "gpu/Execution.h"
#include "gpu/Sample.h"
#include "gpu/WorkPool.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace vx::rk::gpu {

namespace {

constexpr int64_t cSubpixel = 256;
constexpr int32_t cTile = int32_t(cTileSize);
// Rows of a triangle's box at most this wide take their coverage sample by sample, not by solving
// each edge for its crossing.
constexpr int32_t cNarrowRun = 24;
// Triangles are set up in chunks of at most this many, a batch of chunks in parallel, and the tiles
// run each batch before the next is set up; a pass of up to one batch sets up wholly before any
// tile runs. The kept lists of a chunk stay a few megabytes.
constexpr uint64_t cChunkTriangles = 8192;
// A pass's triangles are spread over the threads in chunks of no fewer than this many.
constexpr uint64_t cMinChunkTriangles = 512;
// Clipping makes at most 7 triangles of one: a chunk's varyings are indexed in 32 bits.
static_assert(cChunkTriangles * 7 * 3 * cMaxVaryings < (uint64_t(1) << 32));
constexpr double cGuardBand = cGuardBandPixels;
// Where projected vertices are clamped: 1.25 x 2^21 pixels is below 2^30 subpixels, so coordinate
// differences stay below 2^31 and products of two below 2^62.
constexpr double cWindowLimit = cGuardBand * 1.25;
// Clip-space w below this is clipped away with the near plane.
constexpr double cMinClipW = 1.0 / 1048576.0;
// A triangle whose vertices span less than this many subpixels both ways has edge functions that fit
// in 32 bits over its box and a few pixels past it: products of two differences stay below 2^28.2.
constexpr int32_t cSmallExtent = 1 << 14;
// How far ahead in a bin the tiles fetch a triangle, and its varyings (once its own lines are in).
constexpr size_t cFetchTriangles = 12;
constexpr size_t cFetchVaryings = 6;

std::atomic<bool> gVectorCoverage{true};

struct SampleOffset {
    int64_t x, y;
};
constexpr SampleOffset cCentre[1] = {{128, 128}};
// (0.375, 0.125), (0.875, 0.375), (0.125, 0.625), (0.625, 0.875) in subpixels.
constexpr SampleOffset cStandard4[4] = {{96, 32}, {224, 96}, {32, 160}, {160, 224}};

struct ClipVertex {
    double c[4];
    float v[cMaxVaryings];
};

// What the tiles read of a triangle; its depths are kept apart (Setup::depths), in passes with a depth
// attachment only.
struct Triangle {
    // Set-up writes every field; an empty constructor keeps the list's emplace_back from zeroing first.
    Triangle() {}
    int32_t x[3], y[3]; // subpixels
    float invW[3];
    uint32_t varyings; // where its 3 x varyingCount floats start, each divided by its w
    int64_t area2;
    int32_t x0, y0, x1, y1;
    uint32_t draw;
    bool front;
    bool topLeft[3];
    bool small;                  // spans less than cSmallExtent subpixels both ways
    CoveragePairShape pairShape; // the first of a quad entry's triangles: what the blit found of both
};

// A bin entry with this bit is a glyph's quad, a triangle and the next, that set-up found the coverage
// blit serves: the tiles blit the two without pairing them.
constexpr uint32_t cQuadEntry = uint32_t(1) << 31;
constexpr uint32_t cNoTriangle = UINT32_MAX;

// The coverage blit's view of a triangle whose varyings start at `varyings`, with its pixels within
// `box`.
inline CoverageTriangle coverageTriangle(const Triangle& t, const float* varyings, const PixelRect& box) {
    return {t.x,
            t.y,
            t.invW,
            varyings,
            t.topLeft,
            t.area2,
            std::max(t.x0, box.x0),
            std::max(t.y0, box.y0),
            std::min(t.x1, box.x1),
            std::min(t.y1, box.y1)};
}

// Fetches the cache lines of `bytes` bytes from p ahead of their use.
inline void fetchLines(const void* p, size_t bytes) {
    const char* c = static_cast<const char*>(p);
    for (size_t b = 0; b < bytes; b += 64)
        __builtin_prefetch(c + b);
    __builtin_prefetch(c + bytes - 1);
}

// Aligned to a cache line: the setups of a batch are filled by different threads side by side.
// Floats appended in runs into storage that is not cleared first; clearing keeps the storage.
class FloatRuns {
public:
    float* append(size_t n) {
        if (size_ + n > capacity_) {
            const size_t capacity = std::max({size_ + n, 2 * capacity_, size_t(4096)});
            std::unique_ptr<float[]> bigger(new float[capacity]);
            if (size_) std::memcpy(bigger.get(), data_.get(), size_ * sizeof(float));
            data_ = std::move(bigger);
            capacity_ = capacity;
        }
        float* p = data_.get() + size_;
        size_ += n;
        return p;
    }
    const float* data() const { return data_.get(); }
    float* data() { return data_.get(); }
    size_t size() const { return size_; }
    // Takes back the last n floats appended.
    void drop(size_t n) { size_ -= n; }
    size_t capacity() const { return capacity_; }
    void clear() { size_ = 0; }

private:
    std::unique_ptr<float[]> data_;
    size_t size_ = 0, capacity_ = 0;
};

struct alignas(64) Setup {
    std::vector<Triangle> triangles;
    FloatRuns varyings;
    FloatRuns depths; // window z of each triangle's vertices, in a pass with a depth attachment
    std::vector<std::vector<uint32_t>> bins;
    int32_t tilesX = 0, tilesY = 0;
};

// A double as a float, saturating at the float range (NaN stays NaN).
inline float narrow(double v) {
    constexpr double most = 3.4028234663852886e38;
    return float(v > most ? most : (v < -most ? -most : v));
}

// Rounds half to even (what nearbyint does in the default mode) for |v| below 2^51: adding and
// taking away 1.5 x 2^52 leaves no fraction bits.
constexpr double cRoundShift = 6755399441055744.0;
inline double roundEven(double v) {
    return (v + cRoundShift) - cRoundShift;
}
static_assert(cGuardBandPixels * 1.25 * 256 < 2251799813685248.0, "snapped coordinates stay below 2^51");

// The pixel a subpixel coordinate lies in (rounding down).
inline int32_t pixelOf(int32_t subpixels) {
    static_assert(cSubpixel == 256);
    return subpixels >> 8;
}

struct Plane {
    double a, b, c, d, e;
    double at(const double* p) const { return a * p[0] + b * p[1] + c * p[2] + d * p[3] + e; }
    // Solves the plane's equation for its first coordinate with a nonzero coefficient.
    void snap(double* p) const {
        if (a != 0)
            p[0] = -(b * p[1] + c * p[2] + d * p[3] + e) / a;
        else if (b != 0)
            p[1] = -(a * p[0] + c * p[2] + d * p[3] + e) / b;
        else if (c != 0)
            p[2] = -(a * p[0] + b * p[1] + d * p[3] + e) / c;
        else if (d != 0)
            p[3] = -(a * p[0] + b * p[1] + c * p[2] + e) / d;
    }
};

// Sutherland-Hodgman against one plane; attributes are linear in clip space.
int clipPolygon(const Plane& plane, const ClipVertex* in, int n, ClipVertex* out, uint32_t varyings) {
    int m = 0;
    for (int i = 0; i < n; ++i) {
        const ClipVertex& a = in[i];
        const ClipVertex& b = in[(i + 1) % n];
        const double da = plane.at(a.c), db = plane.at(b.c);
        if (da >= 0) out[m++] = a;
        if ((da >= 0) != (db >= 0)) {
            const double t = da / (da - db);
            ClipVertex& r = out[m++];
            for (int k = 0; k < 4; ++k)
                r.c[k] = a.c[k] + (b.c[k] - a.c[k]) * t;
            // Onto the plane exactly: with far-off vertices the interpolation alone can miss it widely.
            plane.snap(r.c);
            for (uint32_t k = 0; k < varyings; ++k)
                r.v[k] = narrow(a.v[k] + (double(b.v[k]) - a.v[k]) * t);
        }
    }
    return m;
}

// Copies floats a program has just written one at a time: its stores forward to loads no wider than
// each of them, where a wider load (the compiler's choice for a position) waits for the stores to
// land.
template <size_t N> void takeFloats(float* to, const float* from) {
    const volatile float* p = from;
    for (size_t i = 0; i < N; ++i)
        to[i] = p[i];
}

// Whether the positions taken so far were all finite: the coordinates' exponents are gathered in
// vector lanes and tested once a triangle.
class FiniteTest {
public:
#if defined(__SSE2__)
    void take(__m128i exponents) {
        infinite_ = _mm_or_si128(infinite_, _mm_cmpeq_epi32(exponents, all()));
    }
    bool passed() const {
        return _mm_movemask_ps(_mm_castsi128_ps(infinite_)) == 0;
    }
    static __m128i all() {
        return _mm_set1_epi32(0x7f800000);
    }

private:
    __m128i infinite_ = _mm_setzero_si128(); // lanes whose exponent had every bit set
#else
    void take(bool finite) {
        passed_ = passed_ && finite;
    }
    bool passed() const {
        return passed_;
    }

private:
    bool passed_ = true;
#endif
};

// A program's position (its floats just written one at a time) as clip-space doubles, tested for
// infinities and NaNs.
inline void takePosition(const Float4& from, double* to, FiniteTest& finite) {
#if defined(__SSE2__)
    const volatile float* p = &from.x;
    const __m128 v = _mm_setr_ps(p[0], p[1], p[2], p[3]);
    finite.take(_mm_and_si128(_mm_castps_si128(v), FiniteTest::all()));
    _mm_storeu_pd(to, _mm_cvtps_pd(v));
    _mm_storeu_pd(to + 2, _mm_cvtps_pd(_mm_movehl_ps(v, v)));
#else
    float p[4];
    takeFloats<4>(p, &from.x);
    for (int k = 0; k < 4; ++k)
        to[k] = p[k], finite.take(std::isfinite(p[k]));
#endif
}

// The first N varyings a program has just written, as takeFloats reads them, stored two (where N is
// not a multiple of four) and then four at a time: the groups dividedVaryings loads, so that each of
// its loads takes its bytes from one store.
template <size_t N> void takeVaryings(float* to, const float* from) {
    static_assert(N % 2 == 0);
#if defined(__SSE2__)
    const volatile float* p = from;
    constexpr size_t first = N % 4;
    if constexpr (first != 0) _mm_storel_pi(reinterpret_cast<__m64*>(to), _mm_setr_ps(p[0], p[1], 0, 0));
    for (size_t i = first; i + 4 <= N; i += 4)
        _mm_storeu_ps(to + i, _mm_setr_ps(p[i], p[i + 1], p[i + 2], p[i + 3]));
#else
    takeFloats<N>(to, from);
#endif
}

inline int32_t clampPixel(double v) {
    if (v < -2147483648.0) return INT32_MIN;
    if (v > 2147483647.0) return INT32_MAX;
    return int32_t(v);
}

} // namespace

void setVectorCoverage(bool on) {
    gVectorCoverage.store(on, std::memory_order_relaxed);
}

PixelRect pixelsWithin(const DrawBounds& b) {
    PixelRect box{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    if (!std::isnan(b.minX)) box.x0 = clampPixel(std::ceil(b.minX - 0.5));
    if (!std::isnan(b.minY)) box.y0 = clampPixel(std::ceil(b.minY - 0.5));
    if (!std::isnan(b.maxX)) box.x1 = clampPixel(std::floor(b.maxX - 0.5) + 1);
    if (!std::isnan(b.maxY)) box.y1 = clampPixel(std::floor(b.maxY - 0.5) + 1);
    return box;
}

namespace {

// The binding table one stage of a draw sees: the state's own, or a copy with the draw's bytes
// slots in place of the state's. The copy is patched in place while the draws that follow share
// the state.
class StageBindings {
public:
    explicit StageBindings(Stage stage) : stage_(stage) {}
    const Bindings& of(const DrawRecord& d) {
        const Bindings* base = stage_ == Stage::Vertex ? d.state->vertex : d.state->fragment;
        if (!touches(d)) return *base;
        if (base_ != base) {
            table_ = *base;
            base_ = base;
        } else if (applied_ == &d) {
            return table_;
        } else if (applied_) {
            forEachSlot(*applied_,
                        [&](const BytesSlot& s) { table_.buffers[s.index] = base->buffers[s.index]; });
        }
        forEachSlot(d, [&](const BytesSlot& s) {
            table_.buffers[s.index] = {const_cast<uint8_t*>(s.data), s.length, nullptr};
        });
        applied_ = &d;
        return table_;
    }

private:
    template <class F> void forEachSlot(const DrawRecord& d, F&& f) const {
        if (d.bytes.stage == stage_) f(d.bytes);
        if (d.more)
            for (const BytesSlot& s : *d.more)
                if (s.stage == stage_) f(s);
    }
    bool touches(const DrawRecord& d) const {
        bool any = false;
        forEachSlot(d, [&](const BytesSlot&) { any = true; });
        return any;
    }
    Stage stage_;
    const Bindings* base_ = nullptr;
    const DrawRecord* applied_ = nullptr;
    Bindings table_;
};

class SetupBuilder {
public:
    SetupBuilder(const Pass& pass, Setup& setup) : pass_(pass), setup_(setup) {
        const Texture& t = *pass.descriptor.color.texture;
        width_ = int32_t(t.width()), height_ = int32_t(t.height());
        depth_ = pass.descriptor.depth.texture != nullptr;
        centreSampled_ = t.sampleCount() == 1;
        setup.tilesX = (width_ + cTile - 1) / cTile;
        setup.tilesY = (height_ + cTile - 1) / cTile;
        setup.bins.resize(size_t(setup.tilesX) * setup.tilesY); // cleared bins keep their memory
#if defined(__SSE2__)
        const int32_t first = centreSampled_ ? int32_t(cSubpixel / 2) - 1 : 0,
                      last = centreSampled_ ? -int32_t(cSubpixel / 2) : 0;
        pixelBias_ = _mm_setr_epi32(first, first, last, last);
#endif
    }

    // The triangles of draw `index` from vertex `first` (a multiple of 3) to `end`.
    void draw(uint32_t index, uint64_t first, uint64_t end) {
        const DrawRecord& d = pass_.draws[index];
        const DrawState& st = *d.state;
        const Viewport& vp = st.viewport;
        if (!(vp.width > 0) || !(vp.height > 0) || !std::isfinite(vp.width) || !std::isfinite(vp.height) ||
            !std::isfinite(vp.originX) || !std::isfinite(vp.originY))
            return;
        if (st.scissor.x0 >= st.scissor.x1 || st.scissor.y0 >= st.scissor.y1) return;
        box_ = {std::max(st.scissor.x0, 0), std::max(st.scissor.y0, 0), std::min(st.scissor.x1, width_),
                std::min(st.scissor.y1, height_)};
        box_ = {std::max(box_.x0, d.box.x0), std::max(box_.y0, d.box.y0), std::min(box_.x1, d.box.x1),
                std::min(box_.y1, d.box.y1)};
        if (box_.x0 >= box_.x1 || box_.y0 >= box_.y1) return;
#if defined(__SSE2__)
        boxLanes_ = _mm_setr_epi32(box_.x0, box_.y0, box_.x1, box_.y1);
#endif
        const RenderPipeline& p = *st.pipeline;
        varyings_ = p.varyingCount();
        quads_ = quadsOf(d);
        vertexRecord_ = p.vertexRecord();
        planes_[0] = {0, 0, 1, 0, 0};          // z >= 0
        planes_[1] = {0, 0, 0, 1, -cMinClipW}; // w > 0
        const double gxHi = (cGuardBand - vp.originX) * 2 / vp.width - 1;
        const double gxLo = (-cGuardBand - vp.originX) * 2 / vp.width - 1;
        const double gyLo = 1 - (cGuardBand - vp.originY) * 2 / vp.height;
        const double gyHi = 1 - (-cGuardBand - vp.originY) * 2 / vp.height;
        planes_[2] = {-1, 0, 0, gxHi, 0};
        planes_[3] = {1, 0, 0, -gxLo, 0};
        planes_[4] = {0, 1, 0, -gyLo, 0};
        planes_[5] = {0, -1, 0, gyHi, 0};
#if defined(__SSE2__)
        planeE01_ = _mm_setr_pd(0, planes_[1].e);
        planeD23_ = _mm_setr_pd(planes_[2].d, planes_[3].d);
        planeD45_ = _mm_setr_pd(planes_[4].d, planes_[5].d);
#endif
        if (varyings_ <= 4)
            triangles<4>(d, index, first, end);
        else if (varyings_ <= 6) // text
            triangles<6>(d, index, first, end);
        else if (varyings_ <= 8)
            triangles<8>(d, index, first, end);
        else
            triangles<cMaxVaryings>(d, index, first, end);
    }

private:
    // Whether the draw's glyph quads may go to the tiles as quad entries: the coverage blit is on and
    // the tiles would pair and blit them.
    bool quadsOf(const DrawRecord& d) {
        const DrawState& st = *d.state;
        const RenderPipeline& p = *st.pipeline;
        const Texture& target = *pass_.descriptor.color.texture;
        // A pass with a depth attachment keeps depths for every triangle, which quads do not.
        if (depth_ || !centreSampled_ || target.format() != PixelFormat::RGBA8Unorm || !p.coverageFragment())
            return false;
        quadAtlas_ = st.fragment ? st.fragment->texture(0) : nullptr;
        if (quadPipeline_ != &p) {
            quadBlend_ = resolveBlend(p.descriptor().color, bytesPerTexel(target.format()));
            quadPipeline_ = &p;
        }
        return coverageBlitServes(quadAtlas_, quadBlend_);
    }

    // The vertex program over the draw's triangles, each vertex starting from zeros in what is read
    // of it: the position and the first Kept varyings (at least the pipeline's), cleared and copied
    // in fixed-size stores rather than library calls. In a draw of quads, a triangle at an even place
    // and the next that repeat its last two vertices, (a, b, c) then (c, b, d), go as one quad.
    template <uint32_t Kept>
    void triangles(const DrawRecord& d, uint32_t index, uint64_t first, uint64_t end) {
        static_assert(Kept <= cMaxVaryings);
        const VertexFunction vs = d.state->pipeline->vertex();
        const Bindings& bindings = vertexBindings_.of(d);
        const uint64_t start = d.start;
        VertexOut out;
        for (uint64_t v = first; v < end; v += 3) {
            ClipVertex tri[6];
            FiniteTest finite; // a vertex that is not drops the triangle
            // The planes' signs straight from their shapes: the terms with zero coefficients add only
            // zeros to finite values, so every sign is the one Plane::at gives. Bit p: outside plane p.
            unsigned outside[3];
            for (int k = 0; k < 3; ++k)
                takeVertex<Kept>(vs, bindings, start + v + k, out, tri[k], finite, outside[k]);
            const bool inside = finite.passed() && !(outside[0] | outside[1] | outside[2]);
            if (quads_ && inside && v % 6 == 0 && v + 6 <= end) {
                // The next triangle, which a quad's repeats c and b of: those are not taken again.
                FiniteTest next;
                const bool c = sameRecord(bindings, start + v + 3, start + v + 2) ||
                               repeats<Kept>(vs, bindings, start + v + 3, out, tri[2]);
                const bool b = c && (sameRecord(bindings, start + v + 4, start + v + 1) ||
                                     repeats<Kept>(vs, bindings, start + v + 4, out, tri[1]));
                v += 3;
                if (b) {
                    takeVertex<Kept>(vs, bindings, start + v + 2, out, tri[5], next, outside[2]);
                    if (next.passed() && !outside[2]) {
                        emitQuad(d, index, tri);
                        continue;
                    }
                    tri[3] = tri[2], tri[4] = tri[1], outside[0] = outside[1] = 0;
                } else {
                    // repeats() left the vertex it found different in `out`.
                    const int k = c ? 1 : 0;
                    if (c) tri[3] = tri[2], outside[0] = 0;
                    takeOutput<Kept>(out, tri[3 + k], next, outside[k]);
                    for (int j = k + 1; j < 3; ++j)
                        takeVertex<Kept>(vs, bindings, start + v + j, out, tri[3 + j], next, outside[j]);
                }
                emit(d, index, tri[0], tri[1], tri[2]);
                emitTaken(d, index, tri + 3, next, outside);
                continue;
            }
            emitTaken(d, index, tri, finite, outside);
        }
    }

    // A triangle of taken vertices, dropped where one is not finite or all are outside one plane, else
    // emitted through the planes any of them is outside of.
    void emitTaken(const DrawRecord& d, uint32_t index, const ClipVertex* tri, const FiniteTest& finite,
                   const unsigned* outside) {
        if (!finite.passed() || (outside[0] & outside[1] & outside[2])) return;
        const unsigned any = outside[0] | outside[1] | outside[2];
        if (!any)
            emit(d, index, tri[0], tri[1], tri[2]);
        else
            clip(d, index, tri, any);
    }

    // Vertex `id` of the program into `to`, as takeOutput takes it.
    template <uint32_t Kept>
    void takeVertex(VertexFunction vs, const Bindings& bindings, uint64_t id, VertexOut& out, ClipVertex& to,
                    FiniteTest& finite, unsigned& outside) {
        runProgram<Kept>(vs, bindings, id, out);
        takeOutput<Kept>(out, to, finite, outside);
    }

    // The vertex program on vertex `id`, from zeros in the position and the first Kept varyings.
    template <uint32_t Kept>
    static void runProgram(VertexFunction vs, const Bindings& bindings, uint64_t id, VertexOut& out) {
        out.position = {};
        std::fill_n(out.varyings, Kept, 0.0f);
        vs(bindings, uint32_t(id), out);
    }

    // What the program just wrote into `out` as a clip-space vertex, with the planes it is outside of.
    template <uint32_t Kept>
    void takeOutput(const VertexOut& out, ClipVertex& to, FiniteTest& finite, unsigned& outside) const {
        takePosition(out.position, to.c, finite);
        outside = outsidePlanes(to.c);
        takeVaryings<Kept>(to.v, out.varyings);
    }

    // Whether vertices a and b have equal records for a vertex function that declares its record
    // (vertexRecord_): their outputs are then equal, and the program need not run again.
    bool sameRecord(const Bindings& bindings, uint64_t a, uint64_t b) const {
        const uint64_t size = vertexRecord_;
        const BufferSlot& slot = bindings.buffers[0];
        const uint64_t ra = uint32_t(a), rb = uint32_t(b); // the ids the program is given
        if (size == 0 || !slot.data || std::max(ra, rb) >= slot.length / size) return false;
        return std::memcmp(slot.data + ra * size, slot.data + rb * size, size) == 0;
    }

    // Whether vertex `id` holds the bits of `same` (a finite vertex) in its position and first Kept
    // varyings; its output stays in `out`.
    template <uint32_t Kept>
    static bool repeats(VertexFunction vs, const Bindings& bindings, uint64_t id, VertexOut& out,
                        const ClipVertex& same) {
        runProgram<Kept>(vs, bindings, id, out);
#if defined(__SSE2__)
        // A finite double from a float goes back to its bits.
        const volatile float* p = &out.position.x;
        const __m128 position = _mm_setr_ps(p[0], p[1], p[2], p[3]);
        const __m128 known =
            _mm_movelh_ps(_mm_cvtpd_ps(_mm_loadu_pd(same.c)), _mm_cvtpd_ps(_mm_loadu_pd(same.c + 2)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_castps_si128(position), _mm_castps_si128(known))) != 0xFFFF)
            return false;
#else
        const float position[4] = {out.position.x, out.position.y, out.position.z, out.position.w};
        for (int k = 0; k < 4; ++k)
            if (std::bit_cast<uint32_t>(position[k]) != std::bit_cast<uint32_t>(float(same.c[k])))
                return false;
#endif
        float varyings[Kept];
        takeVaryings<Kept>(varyings, out.varyings);
        return std::memcmp(varyings, same.v, Kept * sizeof(float)) == 0;
    }

    // A triangle through the planes of the bits of `crossed`, in order, then emitted as a fan.
    [[gnu::noinline]] void clip(const DrawRecord& d, uint32_t index, const ClipVertex* tri,
                                unsigned crossed) {
        ClipVertex a[9], b[9];
        int n = 3;
        std::copy(tri, tri + 3, a);
        for (int p = 0; p < 6 && n >= 3; ++p) {
            if (!(crossed >> p & 1)) continue;
            n = clipPolygon(planes_[p], a, n, b, varyings_);
            std::copy(b, b + n, a);
        }
        for (int k = 1; k + 1 < n; ++k)
            emit(d, index, a[0], a[k], a[k + 1]);
    }

    // The planes a finite clip-space point is outside of, bit p for plane p: z < 0, w + e1 < 0,
    // -x + d2 w < 0, x + d3 w < 0, y + d4 w < 0, -y + d5 w < 0 (each as written, in doubles).
    unsigned outsidePlanes(const double* c) const {
#if defined(__SSE2__)
        const __m128d xy = _mm_loadu_pd(c), zw = _mm_loadu_pd(c + 2), w = _mm_unpackhi_pd(zw, zw);
        const __m128d zero = _mm_setzero_pd();
        // z + 0 has the sign test of z.
        const __m128d p01 = _mm_add_pd(zw, planeE01_);
        const __m128d p23 =
            _mm_add_pd(_mm_xor_pd(_mm_unpacklo_pd(xy, xy), _mm_setr_pd(-0.0, 0.0)), _mm_mul_pd(planeD23_, w));
        const __m128d p45 =
            _mm_add_pd(_mm_xor_pd(_mm_unpackhi_pd(xy, xy), _mm_setr_pd(0.0, -0.0)), _mm_mul_pd(planeD45_, w));
        return unsigned(_mm_movemask_pd(_mm_cmplt_pd(p01, zero))) |
               unsigned(_mm_movemask_pd(_mm_cmplt_pd(p23, zero))) << 2 |
               unsigned(_mm_movemask_pd(_mm_cmplt_pd(p45, zero))) << 4;
#else
        const double x = c[0], y = c[1], z = c[2], w = c[3];
        return unsigned(z < 0) | unsigned(w + planes_[1].e < 0) << 1 |
               unsigned(-x + planes_[2].d * w < 0) << 2 | unsigned(x + planes_[3].d * w < 0) << 3 |
               unsigned(y + planes_[4].d * w < 0) << 4 | unsigned(-y + planes_[5].d * w < 0) << 5;
#endif
    }

    void emit(const DrawRecord& d, uint32_t index, const ClipVertex& v0, const ClipVertex& v1,
              const ClipVertex& v2) {
        const uint32_t id = place(d, index, v0, v1, v2);
        if (id == cNoTriangle) return;
        const Triangle& t = setup_.triangles[id];
        bin(id, t.x0, t.y0, t.x1, t.y1);
    }

    // The two triangles of a quad, (a, b, c) and (c, b, d) in v[0], v[1], v[2] and v[5], as one quad
    // entry where the blit serves them, else each as emit() makes it.
    void emitQuad(const DrawRecord& d, uint32_t index, const ClipVertex* v) {
#if defined(__SSE2__)
        const uint32_t first = uint32_t(setup_.triangles.size());
        setup_.triangles.emplace_back(), setup_.triangles.emplace_back();
        Triangle& t = setup_.triangles[first];
        Triangle& u = setup_.triangles[first + 1];
        const ClipVertex* corners[4] = {&v[0], &v[1], &v[2], &v[5]};
        if (quadShape(d, index, corners, t, u) && t.small && u.small) {
            // Each triangle's three vertices of varyings, as place() stores them (times 1 / w of 1).
            const ClipVertex* halves[2][3] = {{&v[0], &v[1], &v[2]}, {&v[2], &v[1], &v[5]}};
            const size_t n = 3 * cCoverageVaryings;
            t.varyings = uint32_t(setup_.varyings.size()), u.varyings = t.varyings + uint32_t(n);
            float* out = setup_.varyings.append(2 * n);
            dividedVaryings<cCoverageVaryings>(halves[0], t.invW, out, nullptr);
            dividedVaryings<cCoverageVaryings>(halves[1], u.invW, out + n, nullptr);
            // The two share edge b-c, run the other way by the second: the tiles would pair them.
            // Their pixels are not read.
            const float* varyings = setup_.varyings.data();
            if (checkCoverageQuad(*quadAtlas_, coverageTriangle(t, varyings + t.varyings, {}),
                                  coverageTriangle(u, varyings + u.varyings, {}), t.pairShape)) {
                lastRun_ = u.varyings;
                bin(first | cQuadEntry, std::min(t.x0, u.x0), std::min(t.y0, u.y0), std::max(t.x1, u.x1),
                    std::max(t.y1, u.y1));
                return;
            }
            setup_.varyings.drop(2 * n);
        }
        setup_.triangles.resize(first);
#endif
        emit(d, index, v[0], v[1], v[2]);
        emit(d, index, v[2], v[1], v[5]);
    }

    // The window triangle of three clip-space vertices into the list with its varyings, not binned;
    // its index, or cNoTriangle when it is dropped.
    uint32_t place(const DrawRecord& d, uint32_t index, const ClipVertex& v0, const ClipVertex& v1,
                   const ClipVertex& v2) {
        const ClipVertex* v[3] = {&v0, &v1, &v2};
        // Built in place in the list rather than copied in; a rejected triangle is taken back.
        Triangle& t = setup_.triangles.emplace_back();
        float z[3];
        if (!shape(d, index, v, t, z)) {
            setup_.triangles.pop_back();
            return cNoTriangle;
        }
        if (depth_) std::memcpy(setup_.depths.append(3), z, sizeof z);
        const size_t n = 3 * size_t(varyings_);
        t.varyings = uint32_t(setup_.varyings.size());
        float* out = setup_.varyings.append(n);
        // A triangle whose varyings have the bits of the last one's (the triangles of one mark) shares
        // them: fewer bytes to write and to read back. The common counts (3D and plots, text) compare
        // each value as it is made, not reading back what was just stored.
        const float* last = n && lastRun_ + n == t.varyings ? setup_.varyings.data() + lastRun_ : nullptr;
        bool same = last != nullptr;
        if (varyings_ == 4) {
            same = dividedVaryings<4>(v, t.invW, out, last);
        } else if (varyings_ == 6) {
            same = dividedVaryings<6>(v, t.invW, out, last);
        } else {
            for (int k = 0; k < 3; ++k)
                for (uint32_t j = 0; j < varyings_; ++j)
                    out[k * varyings_ + j] = v[k]->v[j] * t.invW[k];
            same = same && std::memcmp(last, out, n * sizeof(float)) == 0;
        }
        if (same) {
            setup_.varyings.drop(n);
            t.varyings = uint32_t(lastRun_);
        }
        lastRun_ = t.varyings;
        return uint32_t(setup_.triangles.size() - 1);
    }

    // The entry into the bins of the tiles that the pixel box [x0, x1) x [y0, y1) meets; the box lies
    // in the target, so its corners are not negative. Taken by value: the bins' stores might alias a
    // triangle's fields.
    void bin(uint32_t entry, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        const uint32_t tx0 = uint32_t(x0) / cTile, tx1 = uint32_t(x1 - 1) / cTile, ty0 = uint32_t(y0) / cTile,
                       ty1 = uint32_t(y1 - 1) / cTile;
        if (tx0 == tx1 && ty0 == ty1) { // the common case of one tile
            setup_.bins[size_t(ty0) * setup_.tilesX + tx0].push_back(entry);
            return;
        }
        for (uint32_t ty = ty0; ty <= ty1; ++ty) {
            std::vector<uint32_t>* row = setup_.bins.data() + size_t(ty) * setup_.tilesX;
            for (uint32_t tx = tx0; tx <= tx1; ++tx)
                row[tx].push_back(entry);
        }
    }

    // The varyings of three vertices (Count of 4 or 6 each) times each vertex's 1 / w into out; whether
    // last (when given) holds the same bits.
    template <uint32_t Count>
    static bool dividedVaryings(const ClipVertex* const* v, const float* invW, float* out,
                                const float* last) {
        static_assert(Count == 4 || Count == 6);
#if defined(__SSE2__)
        // Four lanes a vertex, after (six) two: the texture coordinates, then the colour, as the checks
        // of the coverage blit load them.
        __m128i differ = _mm_setzero_si128();
        constexpr int first = Count - 4;
        for (int k = 0; k < 3; ++k) {
            const __m128 w = _mm_set1_ps(invW[k]);
            if constexpr (first != 0) {
                const __m128 b = _mm_mul_ps(
                    _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v[k]->v))), w);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k * Count), _mm_castps_si128(b));
                if (last)
                    differ = _mm_or_si128(
                        differ, _mm_move_epi64(_mm_xor_si128(
                                    _mm_castps_si128(b),
                                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(last + k * Count)))));
            }
            const __m128 a = _mm_mul_ps(_mm_loadu_ps(v[k]->v + first), w);
            _mm_storeu_ps(out + k * Count + first, a);
            if (last)
                differ = _mm_or_si128(differ, _mm_xor_si128(_mm_castps_si128(a),
                                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                                                last + k * Count + first))));
        }
        return last && _mm_movemask_epi8(_mm_cmpeq_epi32(differ, _mm_setzero_si128())) == 0xffff;
#else
        uint32_t differ = 0;
        for (int k = 0; k < 3; ++k)
            for (uint32_t j = 0; j < Count; ++j) {
                const float value = v[k]->v[j] * invW[k];
                out[k * Count + j] = value;
                if (last)
                    differ |= std::bit_cast<uint32_t>(value) ^ std::bit_cast<uint32_t>(last[k * Count + j]);
            }
        return last && differ == 0;
#endif
    }

    // The window triangle of three clip-space vertices, wound so its area is positive (v follows);
    // false when it is culled, degenerate or outside the box.
    bool shape(const DrawRecord& d, uint32_t index, const ClipVertex** v, Triangle& t, float* z) const {
        const Viewport& vp = d.state->viewport;
        const double w[3] = {v[0]->c[3], v[1]->c[3], v[2]->c[3]};
        // Dividing by a w of exactly 1 changes nothing, so three of them skip the divisions.
#if defined(__SSE2__)
        const __m128d ones = _mm_set1_pd(1.0);
        const bool unit = _mm_movemask_pd(_mm_and_pd(_mm_cmpeq_pd(_mm_setr_pd(w[0], w[1]), ones),
                                                     _mm_cmpeq_pd(_mm_set1_pd(w[2]), ones))) == 3;
#else
        const bool unit = w[0] == 1 && w[1] == 1 && w[2] == 1;
#endif
        if (!unit && (!(w[0] > 0) || !(w[1] > 0) || !(w[2] > 0))) return false;
        int32_t x[3], y[3];
#if defined(__SSE2__)
        __m128d finite = _mm_castsi128_pd(_mm_set1_epi32(-1));
        __m128d lowest = _mm_set1_pd(HUGE_VAL), highest = _mm_set1_pd(-HUGE_VAL); // of the snapped (x, y)
        for (int k = 0; k < 3; ++k) {
            const __m128d snapped = snap(vp, *v[k], unit, w[k], finite);
            // Whole numbers: their bounds as doubles are those of the subpixels.
            lowest = _mm_min_pd(lowest, snapped), highest = _mm_max_pd(highest, snapped);
            const __m128i subpixels = _mm_cvttpd_epi32(snapped);
            t.x[k] = x[k] = _mm_cvtsi128_si32(subpixels);
            t.y[k] = y[k] = _mm_cvtsi128_si32(_mm_shuffle_epi32(subpixels, 1));
        }
        if (_mm_movemask_pd(finite) != 3) return false;
#else
        for (int k = 0; k < 3; ++k) {
            const double xn = unit ? v[k]->c[0] : v[k]->c[0] / w[k],
                         yn = unit ? v[k]->c[1] : v[k]->c[1] / w[k];
            const double xw = vp.originX + (xn + 1) * vp.width / 2;
            const double yw = vp.originY + (1 - yn) * vp.height / 2;
            if (!std::isfinite(xw) || !std::isfinite(yw)) return false;
            // Clipping leaves the guard band only by rounding; the clamp keeps edge products in 64 bits.
            t.x[k] = x[k] = int32_t(roundEven(std::clamp(xw, -cWindowLimit, cWindowLimit) * cSubpixel));
            t.y[k] = y[k] = int32_t(roundEven(std::clamp(yw, -cWindowLimit, cWindowLimit) * cSubpixel));
        }
#endif
        // Depth is read only where the pass has a depth attachment.
        if (depth_)
            for (int k = 0; k < 3; ++k) {
                const double zn = unit ? v[k]->c[2] : v[k]->c[2] / w[k];
                z[k] = narrow(vp.znear + zn * (vp.zfar - vp.znear));
            }
        for (int k = 0; k < 3; ++k)
            t.invW[k] = unit ? 1.0f : narrow(1 / w[k]);
        int64_t area2 = doubledArea(x, y);
        if (area2 == 0) return false;
        // Window y points down: a negative area is counter-clockwise as seen from the camera (y up).
        const DrawState& st = *d.state;
        t.front = st.winding == Winding::CounterClockwise ? area2 < 0 : area2 > 0;
        if (culled(st, t.front)) return false;
        if (area2 < 0) {
            std::swap(x[1], x[2]), std::swap(y[1], y[2]);
            std::swap(t.x[1], t.x[2]), std::swap(t.y[1], t.y[2]);
            if (depth_) std::swap(z[1], z[2]);
            std::swap(t.invW[1], t.invW[2]);
            std::swap(v[1], v[2]);
            area2 = -area2;
        }
        t.area2 = area2;
#if defined(__SSE2__)
        topLeftEdges(t, _mm_setr_epi32(x[0], x[1], x[2], 0), _mm_setr_epi32(y[0], y[1], y[2], 0));
        if (!pixelBox(lowest, highest, t)) return false;
#else
        topLeftEdges(t);
        const int32_t minX = std::min(std::min(x[0], x[1]), x[2]),
                      maxX = std::max(std::max(x[0], x[1]), x[2]);
        const int32_t minY = std::min(std::min(y[0], y[1]), y[2]),
                      maxY = std::max(std::max(y[0], y[1]), y[2]);
        t.x0 = std::max(box_.x0, firstPixelFrom(minX));
        t.x1 = std::min(box_.x1, lastPixelTo(maxX) + 1);
        t.y0 = std::max(box_.y0, firstPixelFrom(minY));
        t.y1 = std::min(box_.y1, lastPixelTo(maxY) + 1);
        if (t.x0 >= t.x1 || t.y0 >= t.y1) return false;
        t.small = (maxX - minX < cSmallExtent) & (maxY - minY < cSmallExtent);
#endif
        t.draw = index;
        return true;
    }

    // Twice the signed area of the snapped triangle (x, y): snapped coordinates lie within 2^30
    // subpixels of 0, so their differences fit in 32 bits.
    static int64_t doubledArea(const int32_t* x, const int32_t* y) {
        return int64_t(x[1] - x[0]) * (y[2] - y[0]) - int64_t(y[1] - y[0]) * (x[2] - x[0]);
    }

    // Whether the draw's culling drops a triangle facing the camera (`front`) or not.
    static bool culled(const DrawState& st, bool front) {
        return (st.cull == CullMode::Back && !front) || (st.cull == CullMode::Front && front);
    }

#if defined(__SSE2__)
    // Which of t's edges (from vertex i to the next) are top or left ones, from its vertices' x and y
    // in lanes 0 to 2 (lane 3 is dropped): dy < 0, or dy == 0 and dx > 0. The lanes come in registers,
    // not from t, whose coordinates were just stored one at a time: a wider load would wait for them.
    static void topLeftEdges(Triangle& t, __m128i x, __m128i y) {
        const __m128i dx = _mm_sub_epi32(_mm_shuffle_epi32(x, _MM_SHUFFLE(3, 0, 2, 1)), x);
        const __m128i dy = _mm_sub_epi32(_mm_shuffle_epi32(y, _MM_SHUFFLE(3, 0, 2, 1)), y);
        const __m128i zero = _mm_setzero_si128();
        const __m128i edge = _mm_or_si128(
            _mm_cmpgt_epi32(zero, dy), _mm_and_si128(_mm_cmpeq_epi32(dy, zero), _mm_cmpgt_epi32(dx, zero)));
        const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(edge, edge), zero);
        const uint32_t flags = uint32_t(_mm_cvtsi128_si32(_mm_and_si128(bytes, _mm_set1_epi8(1))));
        for (int i = 0; i < 3; ++i)
            t.topLeft[i] = flags >> (8 * i) & 1;
    }
#else
    // Which of t's edges (from vertex i to the next) are top or left ones.
    static void topLeftEdges(Triangle& t) {
        for (int i = 0; i < 3; ++i) {
            const int j = i == 2 ? 0 : i + 1;
            const int32_t dx = t.x[j] - t.x[i], dy = t.y[j] - t.y[i];
            t.topLeft[i] = (dy < 0) | ((dy == 0) & (dx > 0));
        }
    }
#endif

#if defined(__SSE2__)
    // A vertex's window position in subpixels, snapped: (x, y) as whole doubles, each lane with the
    // operations of shape()'s scalar lines in order; `finite` loses the lanes where the position is
    // not finite. `unit`: w is 1, and the division by it is left out.
    static __m128d snap(const Viewport& vp, const ClipVertex& v, bool unit, double w, __m128d& finite) {
        const __m128d origin = _mm_setr_pd(vp.originX, vp.originY), size = _mm_setr_pd(vp.width, vp.height);
        const __m128d flip = _mm_setr_pd(1.0, -1.0), one = _mm_set1_pd(1.0), half = _mm_set1_pd(0.5);
        const __m128d sign = _mm_set1_pd(-0.0), infinity = _mm_set1_pd(HUGE_VAL);
        __m128d n = _mm_loadu_pd(v.c);
        if (!unit) n = _mm_div_pd(n, _mm_set1_pd(w));
        // (xn + 1, -yn + 1) x (width, height) / 2 + (originX, originY)
        const __m128d window =
            _mm_add_pd(origin, _mm_mul_pd(_mm_mul_pd(_mm_add_pd(_mm_mul_pd(n, flip), one), size), half));
        finite = _mm_and_pd(finite, _mm_cmplt_pd(_mm_andnot_pd(sign, window), infinity));
        // Clipping leaves the guard band only by rounding; the clamp keeps edge products in 64 bits.
        const __m128d clamped =
            _mm_min_pd(_mm_max_pd(window, _mm_set1_pd(-cWindowLimit)), _mm_set1_pd(cWindowLimit));
        const __m128d shift = _mm_set1_pd(cRoundShift);
        return _mm_sub_pd(_mm_add_pd(_mm_mul_pd(clamped, _mm_set1_pd(double(cSubpixel))), shift), shift);
    }

    // t's pixels within the draw's box, from its snapped vertices' bounds, and whether it is small;
    // false when no pixel is left. The lanes take shape()'s scalar lines.
    bool pixelBox(__m128d lowest, __m128d highest, Triangle& t) const {
        // (minX, minY, maxX, maxY), then the pixels from the first to past the last, within the box.
        const __m128i extent = _mm_unpacklo_epi64(_mm_cvttpd_epi32(lowest), _mm_cvttpd_epi32(highest));
        const __m128i pixels =
            _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(extent, pixelBias_), 8), _mm_setr_epi32(0, 0, 1, 1));
        const __m128i low = _mm_setr_epi32(-1, -1, 0, 0);
        const __m128i take = _mm_or_si128(_mm_and_si128(low, _mm_cmpgt_epi32(pixels, boxLanes_)),
                                          _mm_andnot_si128(low, _mm_cmpgt_epi32(boxLanes_, pixels)));
        const __m128i within = _mm_or_si128(_mm_and_si128(take, pixels), _mm_andnot_si128(take, boxLanes_));
        static_assert(offsetof(Triangle, y0) == offsetof(Triangle, x0) + 4 &&
                      offsetof(Triangle, x1) == offsetof(Triangle, x0) + 8 &&
                      offsetof(Triangle, y1) == offsetof(Triangle, x0) + 12);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&t.x0), within);
        // x1 > x0 and y1 > y0, then maxX - minX and maxY - minY below cSmallExtent.
        const __m128i ends = _mm_shuffle_epi32(within, _MM_SHUFFLE(3, 2, 3, 2));
        if ((_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(ends, within))) & 3) != 3) return false;
        const __m128i span = _mm_sub_epi32(_mm_shuffle_epi32(extent, _MM_SHUFFLE(3, 2, 3, 2)), extent);
        t.small =
            (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(span, _mm_set1_epi32(cSmallExtent)))) & 3) == 3;
        return true;
    }

    // The triangles (a, b, c) and (c, b, d) of a quad's corners (w of 1 each) into t and u as shape()
    // makes them, without the vertices snapped twice; false where shape() would drop either or wind
    // either the other way (a quad then goes as two triangles).
    bool quadShape(const DrawRecord& d, uint32_t index, const ClipVertex* const* corner, Triangle& t,
                   Triangle& u) const {
        for (int k = 0; k < 4; ++k)
            if (corner[k]->c[3] != 1.0) return false;
        const Viewport& vp = d.state->viewport;
        __m128d finite = _mm_castsi128_pd(_mm_set1_epi32(-1)), snapped[4];
        __m128i subpixels[4];
        int32_t x[4], y[4];
        for (int k = 0; k < 4; ++k) {
            snapped[k] = snap(vp, *corner[k], true, 1.0, finite);
            subpixels[k] = _mm_cvttpd_epi32(snapped[k]);
            x[k] = _mm_cvtsi128_si32(subpixels[k]);
            y[k] = _mm_cvtsi128_si32(_mm_shuffle_epi32(subpixels[k], 1));
        }
        if (_mm_movemask_pd(finite) != 3) return false;
        // The corners' x and y in lanes 0 to 3, then in each half's order.
        const __m128i low = _mm_unpacklo_epi32(subpixels[0], subpixels[1]),
                      high = _mm_unpacklo_epi32(subpixels[2], subpixels[3]);
        const __m128i xs = _mm_unpacklo_epi64(low, high), ys = _mm_unpackhi_epi64(low, high);
        const __m128i laneX[2] = {xs, _mm_shuffle_epi32(xs, _MM_SHUFFLE(3, 3, 1, 2))},
                      laneY[2] = {ys, _mm_shuffle_epi32(ys, _MM_SHUFFLE(3, 3, 1, 2))};
        // Both halves wound as drawn (positive areas), front or back alike.
        const DrawState& st = *d.state;
        const bool front = st.winding != Winding::CounterClockwise;
        if (culled(st, front)) return false;
        constexpr int cOrder[2][3] = {{0, 1, 2}, {2, 1, 3}};
        Triangle* halves[2] = {&t, &u};
        for (int h = 0; h < 2; ++h) {
            Triangle& r = *halves[h];
            const int* o = cOrder[h];
            for (int k = 0; k < 3; ++k)
                r.x[k] = x[o[k]], r.y[k] = y[o[k]], r.invW[k] = 1.0f;
            const int64_t area2 = doubledArea(r.x, r.y);
            if (area2 <= 0) return false;
            r.front = front;
            r.area2 = area2;
            topLeftEdges(r, laneX[h], laneY[h]);
            const __m128d lowest = _mm_min_pd(_mm_min_pd(snapped[o[0]], snapped[o[1]]), snapped[o[2]]);
            const __m128d highest = _mm_max_pd(_mm_max_pd(snapped[o[0]], snapped[o[1]]), snapped[o[2]]);
            if (!pixelBox(lowest, highest, r)) return false;
            r.draw = index;
        }
        return true;
    }
#endif

    // The first pixel whose sample points may lie at or past a subpixel coordinate, and the last at or
    // before it: with one sample only the centre counts.
    int32_t firstPixelFrom(int32_t subpixels) const {
        return pixelOf(centreSampled_ ? subpixels + int32_t(cSubpixel / 2) - 1 : subpixels);
    }
    int32_t lastPixelTo(int32_t subpixels) const {
        return pixelOf(centreSampled_ ? subpixels - int32_t(cSubpixel / 2) : subpixels);
    }

    const Pass& pass_;
    Setup& setup_;
    int32_t width_ = 0, height_ = 0;
    bool depth_ = false;
    bool centreSampled_ = false; // a single-sample target
    PixelRect box_;
    Plane planes_[6];
#if defined(__SSE2__)
    // The coefficients outsidePlanes takes two at a time: (0, e1), (d2, d3), (d4, d5).
    __m128d planeE01_, planeD23_, planeD45_;
    // The draw's box as (x0, y0, x1, y1), and what firstPixelFrom and lastPixelTo add to a subpixel
    // coordinate before its shift to a pixel, as (first, first, last, last).
    __m128i boxLanes_, pixelBias_;
#endif
    uint32_t varyings_ = 0;
    uint32_t vertexRecord_ = 0;     // the draw's vertex function's record (RenderPipeline::vertexRecord)
    size_t lastRun_ = SIZE_MAX / 2; // where the last triangle's varyings start
    StageBindings vertexBindings_{Stage::Vertex};
    // The current draw's quads (quadsOf), with the atlas the blit checks them against and the blending
    // of the pipeline last seen.
    bool quads_ = false;
    const Texture* quadAtlas_ = nullptr;
    const RenderPipeline* quadPipeline_ = nullptr;
    SampleBlend quadBlend_;
};

// Along a row, an edge function is E(px) = A + B px (B = -256 dy). The first px in [l, h] with
// E >= need for B > 0, or the last one for B < 0: a floating-point guess corrected exactly.
inline int64_t firstInside(int64_t A, int64_t B, int64_t need, int64_t l, int64_t h) {
    if (A + B * l >= need) return l;
    if (A + B * h < need) return h + 1;
    int64_t c = int64_t(double(need - A) / double(B)); // within one of the answer; corrected below
    c = std::clamp(c, l + 1, h);
    while (A + B * (c - 1) >= need)
        --c;
    while (A + B * c < need)
        ++c;
    return c;
}
inline int64_t lastInside(int64_t A, int64_t B, int64_t need, int64_t l, int64_t h) {
    if (A + B * h >= need) return h;
    if (A + B * l < need) return l - 1;
    int64_t c = int64_t(double(A - need) / double(-B));
    c = std::clamp(c, l, h - 1);
    while (A + B * (c + 1) >= need)
        ++c;
    while (A + B * c < need)
        --c;
    return c;
}

// The columns [lo, hi] of row samples at (px * 256 + sx, ys) inside the triangle.
inline void rowSpan(const Triangle& t, int64_t ys, int64_t sx, int32_t& lo, int32_t& hi) {
    int64_t l = lo, h = hi;
    for (int i = 0; i < 3 && l <= h; ++i) {
        const int j = (i + 1) % 3;
        const int64_t dx = int64_t(t.x[j]) - t.x[i], dy = int64_t(t.y[j]) - t.y[i];
        const int64_t need = t.topLeft[i] ? 0 : 1; // E >= need
        // E = dx (ys - yi) - dy (256 px + sx - xi)
        const int64_t A = dx * (ys - t.y[i]) - dy * (sx - t.x[i]), B = -cSubpixel * dy;
        if (B == 0) {
            if (A < need) h = l - 1;
        } else if (B > 0) {
            l = firstInside(A, B, need, l, h);
        } else {
            h = lastInside(A, B, need, l, h);
        }
    }
    lo = int32_t(l), hi = int32_t(h);
}

inline int64_t edgeAt(const Triangle& t, int i, int64_t xs, int64_t ys) {
    const int j = (i + 1) % 3;
    return (int64_t(t.x[j]) - t.x[i]) * (ys - t.y[i]) - (int64_t(t.y[j]) - t.y[i]) * (xs - t.x[i]);
}

// Depth at a sample, linear in window space.
inline float depthAt(const Triangle& t, const float* z, int64_t xs, int64_t ys) {
    const double a = double(t.area2);
    const double l2 = edgeAt(t, 0, xs, ys) / a, l0 = edgeAt(t, 1, xs, ys) / a, l1 = edgeAt(t, 2, xs, ys) / a;
    return narrow(l0 * z[0] + l1 * z[1] + l2 * z[2]);
}

class TileRunner {
public:
    TileRunner(const Pass& pass, const Setup* chunks, size_t count)
        : pass_(pass), chunks_(chunks), count_(count) {
        color_ = pass.descriptor.color.texture.get();
        depth_ = pass.descriptor.depth.texture.get();
        samples_ = color_->sampleCount();
        offsets_ = samples_ == 4 ? cStandard4 : cCentre;
        channels_ = bytesPerTexel(color_->format());
        // One sample: the lanes are the next pixels' centres, for the vector path's four at once.
        for (uint32_t s = 0; s < 4; ++s) {
            laneX_[s] = uint32_t(samples_ == 1 ? int64_t(s) * cSubpixel + cCentre[0].x : offsets_[s].x);
            laneY_[s] = uint32_t(samples_ == 1 ? cCentre[0].y : offsets_[s].y);
        }
        vectorShading_ = vectorShading();
    }

    // One tile over the batch's chunks in order; the first batch loads the tile, the last stores it.
    void run(size_t tile, bool first, bool last) {
        const int32_t tx = int32_t(tile % chunks_[0].tilesX), ty = int32_t(tile / chunks_[0].tilesX);
        x0_ = tx * cTile, y0_ = ty * cTile;
        x1_ = std::min<int32_t>(x0_ + cTile, int32_t(color_->width()));
        y1_ = std::min<int32_t>(y0_ + cTile, int32_t(color_->height()));
        if (first) load();
        uint64_t blits = 0;
        // Several chunks were set up by as many threads: their bins and triangles are fetched from
        // the other cores well ahead (the bins' first lines before any triangle). One chunk was set
        // up by this thread, whose caches hold it.
        const bool remote = count_ > 1;
        if (remote)
            for (size_t c = 0; c < count_; ++c)
                if (!chunks_[c].bins[tile].empty()) __builtin_prefetch(chunks_[c].bins[tile].data());
        for (size_t c = 0; c < count_; ++c) {
            const Setup& setup = chunks_[c];
            const std::vector<uint32_t>& bin = setup.bins[tile];
            const uint32_t* ids = bin.data();
            const size_t count = bin.size();
            // The triangle of an entry (a quad entry's first).
            const auto entry = [&](size_t k) -> const Triangle& {
                return setup.triangles[ids[k] & ~cQuadEntry];
            };
            // An entry's triangles (a quad entry's two) and their varyings, fetched ahead: the
            // triangles further, their varyings once the triangles' lines are in. A quad entry's
            // varyings are its six vertices' coverage varyings; of another entry's, the first two lines.
            const auto fetchTriangles = [&](size_t f) {
                fetchLines(&entry(f), (ids[f] & cQuadEntry ? 2 : 1) * sizeof(Triangle));
            };
            const auto fetchVaryings = [&](size_t f) {
                fetchLines(setup.varyings.data() + entry(f).varyings,
                           ids[f] & cQuadEntry ? 6 * sizeof(float) * cCoverageVaryings : 128);
            };
            for (size_t k = 0; k < count; ++k) {
                if (!remote) {
                    if (k + 4 < count) fetchTriangles(k + 4);
                } else {
                    // A pair takes two steps at once: the entries that far ahead.
                    if (k + cFetchTriangles + 1 < count)
                        for (size_t f = k + cFetchTriangles; f < k + cFetchTriangles + 2; ++f)
                            fetchTriangles(f);
                    if (k + cFetchVaryings + 1 < count)
                        for (size_t f = k + cFetchVaryings; f < k + cFetchVaryings + 2; ++f)
                            fetchVaryings(f);
                }
                const Triangle& t = entry(k);
                if (ids[k] & cQuadEntry) {
                    blitQuad(setup, t, (&t)[1]);
                    ++blits;
                    continue;
                }
                // Two halves of a quad (a glyph's, an image's) run row by row together.
                if (k + 1 < count && !(ids[k + 1] & cQuadEntry) && pairs(t, setup.triangles[ids[k + 1]])) {
                    const Triangle& u = setup.triangles[ids[k + 1]];
                    if (blitPair(setup, t, u))
                        ++blits;
                    else
                        pair(setup, t, u);
                    ++k;
                    continue;
                }
                triangle(setup, t);
            }
        }
        if (blits) countCoverageBlits(blits);
        if (last) store();
    }

    // Whether the pass's first batch writes tiles before any triangle (clears), and its last after
    // every triangle (resolves); a tile without triangles in a batch that does neither needs no run.
    static bool loads(const Pass& pass) {
        return pass.descriptor.color.loadAction == LoadAction::Clear ||
               (pass.descriptor.depth.texture && pass.descriptor.depth.loadAction == LoadAction::Clear);
    }
    static bool stores(const Pass& pass) {
        const StoreAction a = pass.descriptor.color.storeAction;
        return a == StoreAction::MultisampleResolve || a == StoreAction::StoreAndMultisampleResolve;
    }

private:
    void load() {
        const RenderPassColorAttachment& c = pass_.descriptor.color;
        if (c.loadAction == LoadAction::Clear) {
            const uint8_t bytes[4] = {
                unormByte(narrow(c.clearColor.red)), unormByte(narrow(c.clearColor.green)),
                unormByte(narrow(c.clearColor.blue)), unormByte(narrow(c.clearColor.alpha))};
            for (int32_t y = y0_; y < y1_; ++y)
                for (int32_t x = x0_; x < x1_; ++x) {
                    uint8_t* p = color_->texel(uint32_t(x), uint32_t(y));
                    for (uint32_t s = 0; s < samples_; ++s)
                        std::memcpy(p + s * channels_, bytes, channels_);
                }
        }
        const RenderPassDepthAttachment& d = pass_.descriptor.depth;
        if (depth_ && d.loadAction == LoadAction::Clear) {
            const float z = narrow(d.clearDepth);
            for (int32_t y = y0_; y < y1_; ++y)
                for (int32_t x = x0_; x < x1_; ++x) {
                    uint8_t* p = depth_->texel(uint32_t(x), uint32_t(y));
                    for (uint32_t s = 0; s < samples_; ++s)
                        std::memcpy(p + s * 4, &z, 4);
                }
        }
    }

    void store() {
        const RenderPassColorAttachment& c = pass_.descriptor.color;
        if (!stores(pass_)) return;
        Texture& r = *c.resolveTexture;
        for (int32_t y = y0_; y < y1_; ++y)
            for (int32_t x = x0_; x < x1_; ++x) {
                const uint8_t* p = color_->texel(uint32_t(x), uint32_t(y));
                uint8_t* q = r.texel(uint32_t(x), uint32_t(y));
                const uint32_t n = channels_;
                for (uint32_t k = 0; k < n; ++k)
                    q[k] = resolveMean(p[k], p[n + k], p[2 * n + k], p[3 * n + k]);
            }
    }

    void triangle(const Setup& setup, const Triangle& t) {
        const int32_t rx0 = std::max(t.x0, x0_), rx1 = std::min(t.x1, x1_);
        const int32_t ry0 = std::max(t.y0, y0_), ry1 = std::min(t.y1, y1_);
        if (rx0 >= rx1 || ry0 >= ry1) return;
        select(t.draw);
        const ColorAttachmentDescriptor& blend = *draw_.blend;
        const bool depthTest = draw_.depthTest, depthWrite = draw_.depthWrite;
        const uint32_t vc = draw_.varyings;
        const float* tv = setup.varyings.data() + t.varyings;
        // Read only where the pass has a depth attachment.
        const float* depths =
            depth_ ? setup.depths.data() + 3 * size_t(&t - setup.triangles.data()) : nullptr;
        uint8_t mask[cTile];
        Float4* colors = colors_;
        uint32_t zeroed = 0; // colours a program leaves unwritten read as 0 until written in this triangle
        uint8_t keep[cTile];
        float varyings[cTile * cMaxVaryings];
        float tested[cTile * 4]; // depths of the samples the depth test passed
        FragmentOut out{colors, keep};
        const uint8_t all = uint8_t((1u << samples_) - 1);
        const bool inside = !t.small && covers(t, rx0, ry0, rx1, ry1);
        SmallEdges small;
        if (t.small) small = smallEdges(t, rx0, ry0);
        for (int32_t py = ry0; py < ry1; ++py) {
            int32_t lo = rx0, hi = rx1 - 1;
            if (t.small) {
                const bool any = smallRow(small, lo, hi, mask);
                small.nextRow();
                if (!any) continue;
            } else if (inside) {
                std::memset(mask, all, size_t(hi - lo + 1));
            } else if (rx1 - rx0 <= cNarrowRun) {
                if (!narrowRow(t, py, lo, hi, mask)) continue;
            } else if (samples_ == 1) {
                rowSpan(t, int64_t(py) * cSubpixel + cCentre[0].y, cCentre[0].x, lo, hi);
                if (lo > hi) continue;
                std::memset(mask, 1, size_t(hi - lo + 1));
            } else {
                int32_t sl[4], sh[4], ulo = INT32_MAX, uhi = INT32_MIN;
                for (uint32_t s = 0; s < samples_; ++s) {
                    sl[s] = rx0, sh[s] = rx1 - 1;
                    rowSpan(t, int64_t(py) * cSubpixel + offsets_[s].y, offsets_[s].x, sl[s], sh[s]);
                    if (sl[s] <= sh[s]) ulo = std::min(ulo, sl[s]), uhi = std::max(uhi, sh[s]);
                }
                if (ulo > uhi) continue;
                lo = ulo, hi = uhi;
                for (int32_t px = lo; px <= hi; ++px) {
                    uint8_t m = 0;
                    for (uint32_t s = 0; s < samples_; ++s)
                        m |= uint8_t((px >= sl[s] && px <= sh[s]) << s);
                    mask[px - lo] = m;
                }
            }
            const uint32_t count = uint32_t(hi - lo + 1);
            if (depthTest) {
                for (uint32_t i = 0; i < count; ++i) {
                    const float* stored =
                        reinterpret_cast<const float*>(depth_->texel(uint32_t(lo + i), uint32_t(py)));
                    for (uint32_t s = 0; s < samples_; ++s) {
                        if (!(mask[i] >> s & 1)) continue;
                        const float z = depthAt(t, depths, int64_t(lo + i) * cSubpixel + offsets_[s].x,
                                                int64_t(py) * cSubpixel + offsets_[s].y);
                        tested[4 * i + s] = z; // the depth a write stores, kept rather than computed again
                        if (!(z < stored[s])) mask[i] &= uint8_t(~(1u << s));
                    }
                }
            }
            if (vc) interpolate(t, tv, vc, lo, py, count, varyings);
            if (samples_ == 1 && !depthWrite) {
                shadeRow(t.front, py, lo, count, mask, varyings, zeroed);
                continue;
            }
            const bool allKept = shadeColors(t.front, py, lo, count, varyings, out, zeroed);
            if (samples_ == 4 && !depthWrite) {
                if (!allKept)
                    for (uint32_t i = 0; i < count; ++i)
                        mask[i] = keep[i] ? mask[i] : 0;
                blendSampleSpan(draw_.sampleBlend, colors, mask, color_->texel(uint32_t(lo), uint32_t(py)),
                                count, out.uniformColor);
                continue;
            }
            if (allKept) std::memset(keep, 1, count);
            if (out.uniformColor)
                for (uint32_t i = 1; i < count; ++i)
                    colors[i] = colors[0];
            for (uint32_t i = 0; i < count; ++i) {
                const uint8_t m = mask[i];
                if (!m || !keep[i]) continue;
                uint8_t* px = color_->texel(uint32_t(lo + i), uint32_t(py));
                if (samples_ == 4) {
                    blendSamples(blend, colors[i], m, px, channels_);
                } else {
                    blendPixel(blend, colors[i], px, channels_);
                }
                if (depthWrite) {
                    float* stored = reinterpret_cast<float*>(depth_->texel(uint32_t(lo + i), uint32_t(py)));
                    for (uint32_t s = 0; s < samples_; ++s)
                        if (m >> s & 1)
                            stored[s] = depthTest
                                            ? tested[4 * i + s]
                                            : depthAt(t, depths, int64_t(lo + i) * cSubpixel + offsets_[s].x,
                                                      int64_t(py) * cSubpixel + offsets_[s].y);
                }
            }
        }
    }

    // Whether t and u, next to each other in a bin, are small triangles of one draw that share an
    // edge (u runs it the other way) and may run as a pair: one sample, no depth. The scalar paths
    // run every triangle alone, the reference the pairs are tested against.
    bool pairs(const Triangle& t, const Triangle& u) {
        if (samples_ != 1 || !t.small || !u.small || t.draw != u.draw || t.front != u.front) return false;
        if (!vectorShading_) return false;
        select(t.draw);
        if (draw_.depthTest || draw_.depthWrite) return false;
        for (int i = 0; i < 3; ++i) {
            const int j = (i + 1) % 3;
            for (int k = 0; k < 3; ++k) {
                const int l = (k + 1) % 3;
                if (t.x[i] == u.x[l] && t.y[i] == u.y[l] && t.x[j] == u.x[k] && t.y[j] == u.y[k]) return true;
            }
        }
        return false;
    }

    // Two triangles of one draw as pairs() accepts them, row by row: where a row's covered pixels of
    // the two meet without overlapping they shade and blend as one span, each pixel with its own
    // triangle's varyings; elsewhere the first's run, then the second's. Pixels are shaded and
    // blended independently, so each gets the bytes of running the triangles one after the other.
    void pair(const Setup& setup, const Triangle& t, const Triangle& u) {
        const Triangle* tri[2] = {&t, &u};
        int32_t rx0[2], rx1[2], ry0[2], ry1[2], top = INT32_MAX, bottom = INT32_MIN;
        SmallEdges edges[2];
        for (int k = 0; k < 2; ++k) {
            rx0[k] = std::max(tri[k]->x0, x0_), rx1[k] = std::min(tri[k]->x1, x1_);
            ry0[k] = std::max(tri[k]->y0, y0_), ry1[k] = std::min(tri[k]->y1, y1_);
            if (rx0[k] >= rx1[k]) ry1[k] = ry0[k]; // nothing in this tile
            if (ry0[k] >= ry1[k]) continue;
            edges[k] = smallEdges(*tri[k], rx0[k], ry0[k]);
            top = std::min(top, ry0[k]), bottom = std::max(bottom, ry1[k]);
        }
        const uint32_t vc = draw_.varyings;
        const float* tv[2] = {setup.varyings.data() + t.varyings, setup.varyings.data() + u.varyings};
        uint8_t masks[2][cTile];
        float varyings[cTile * cMaxVaryings];
        uint32_t zeroed = 0;
        for (int32_t py = top; py < bottom; ++py) {
            int32_t lo[2], hi[2];
            bool any[2];
            for (int k = 0; k < 2; ++k) {
                any[k] = false;
                if (py < ry0[k] || py >= ry1[k]) continue;
                lo[k] = rx0[k], hi[k] = rx1[k] - 1;
                any[k] = smallRow(edges[k], lo[k], hi[k], masks[k]);
                edges[k].nextRow();
            }
            if (any[0] && any[1] && (hi[0] + 1 == lo[1] || hi[1] + 1 == lo[0])) {
                const int left = lo[0] < lo[1] ? 0 : 1;
                const uint32_t n[2] = {uint32_t(hi[0] - lo[0] + 1), uint32_t(hi[1] - lo[1] + 1)};
                uint8_t mask[cTile];
                const int32_t first = lo[left];
                // The left part first: a padded interpolation's spill is then overwritten.
                for (int k : {left, 1 - left}) {
                    std::memcpy(mask + (lo[k] - first), masks[k], n[k]);
                    if (vc)
                        interpolate(*tri[k], tv[k], vc, lo[k], py, n[k],
                                    varyings + size_t(lo[k] - first) * vc);
                }
                shadeRow(t.front, py, first, n[0] + n[1], mask, varyings, zeroed);
                continue;
            }
            for (int k = 0; k < 2; ++k) {
                if (!any[k]) continue;
                const uint32_t count = uint32_t(hi[k] - lo[k] + 1);
                if (vc) interpolate(*tri[k], tv[k], vc, lo[k], py, count, varyings);
                shadeRow(tri[k]->front, py, lo[k], count, masks[k], varyings, zeroed);
            }
        }
    }

    // A pair as pairs() accepts it whose program makes coverage fragments, straight into the target
    // rows where the blit gives the general path's bytes; false when it does not (nothing written).
    bool blitPair(const Setup& setup, const Triangle& t, const Triangle& u) const {
        if (!draw_.coverage) return false;
        return blitCoveragePair(coverageDraw(), inTile(setup, t), inTile(setup, u));
    }

    // A quad entry's triangles, which set-up found the blit serves.
    void blitQuad(const Setup& setup, const Triangle& t, const Triangle& u) {
        select(t.draw);
        blitCheckedCoveragePair(coverageDraw(), inTile(setup, t), inTile(setup, u), t.pairShape);
    }

    CoverageDraw coverageDraw() const {
        return {draw_.coverageAtlas, &draw_.sampleBlend, draw_.discardAlpha, color_, x1_};
    }

    // The blit's view of a triangle in this tile.
    CoverageTriangle inTile(const Setup& setup, const Triangle& t) const {
        return coverageTriangle(t, setup.varyings.data() + t.varyings, {x0_, y0_, x1_, y1_});
    }

    // The colours of a run into out: the varyings themselves, every fragment kept (true, out.keep left
    // as it is), or what the draw's fragment program makes of them, with the fragments it keeps in
    // out.keep (false). Colours a program leaves unwritten read as 0 until written in this triangle
    // (or pair): `zeroed` counts those cleared so far.
    bool shadeColors(bool front, int32_t py, int32_t lo, uint32_t count, const float* varyings,
                     FragmentOut& out, uint32_t& zeroed) {
        const uint32_t vc = draw_.varyings;
        out.uniformColor = false;
        if (draw_.colorIsVaryings) {
            for (uint32_t i = 0; i < count; ++i) {
                const float* v = varyings + i * vc;
                out.color[i] = {v[0], v[1], v[2], v[3]};
            }
            return true;
        }
        std::memset(out.keep, 1, count);
        FragmentSpan span{py, lo, count, front, vc ? varyings : nullptr, vc};
        if (count > zeroed) std::fill(out.color + zeroed, out.color + count, Float4{}), zeroed = count;
        draw_.fragment(*draw_.bindings, span, out);
        return false;
    }

    // Shading and blending of a single-sample run that writes no depth, its coverage in mask.
    void shadeRow(bool front, int32_t py, int32_t lo, uint32_t count, const uint8_t* mask,
                  const float* varyings, uint32_t& zeroed) {
        uint8_t keep[cTile];
        FragmentOut out{colors_, keep};
        const bool allKept = shadeColors(front, py, lo, count, varyings, out, zeroed);
        if (!allKept)
            for (uint32_t i = 0; i < count; ++i)
                keep[i] = keep[i] && mask[i];
        // One sample: a covered pixel's mask is 1, as a kept fragment's keep is.
        blendSpan(*draw_.blend, colors_, allKept ? mask : keep, color_->texel(uint32_t(lo), uint32_t(py)),
                  count, channels_, out.uniformColor);
    }

    // What the triangles of one draw share, looked up once for a run of them.
    struct DrawView {
        uint32_t index = UINT32_MAX;
        const DrawState* state = nullptr;
        const ColorAttachmentDescriptor* blend = nullptr;
        SampleBlend sampleBlend;
        const Bindings* bindings = nullptr;
        FragmentFunction fragment = nullptr;
        uint32_t varyings = 0;
        bool depthTest = false, depthWrite = false, colorIsVaryings = false;
        bool coverage = false; // coverage fragments over a single-sample RGBA8 target, no depth
        const Texture* coverageAtlas = nullptr;
        float discardAlpha = 0;
    };

    // The view of draw `index` into draw_. Draws of one state differ only in the bytes slots they
    // bind (the text of a surface is many draws of one state, as are its shapes).
    void select(uint32_t index) {
        if (index == draw_.index) return;
        const DrawRecord& d = pass_.draws[index];
        if (d.state != draw_.state) {
            draw_ = drawOf(index);
            return;
        }
        draw_.index = index;
        draw_.bindings = &fragmentBindings_.of(d);
        draw_.coverageAtlas = draw_.bindings->texture(0);
    }

    DrawView drawOf(uint32_t index) {
        const DrawRecord& d = pass_.draws[index];
        const DrawState& st = *d.state;
        const RenderPipeline& p = *st.pipeline;
        DrawView v;
        v.index = index;
        v.state = &st;
        v.blend = &p.descriptor().color;
        v.sampleBlend = resolveBlend(*v.blend, channels_);
        v.bindings = &fragmentBindings_.of(d);
        v.fragment = p.fragment();
        v.varyings = p.varyingCount();
        v.depthTest = depth_ && st.depth && st.depth->descriptor().compare == CompareFunction::Less;
        v.depthWrite = depth_ && st.depth && st.depth->descriptor().depthWriteEnabled;
        v.colorIsVaryings = p.colorIsVaryings();
        v.coverage = p.coverageFragment() && samples_ == 1 && color_->format() == PixelFormat::RGBA8Unorm &&
                     !v.depthTest && !v.depthWrite;
        v.coverageAtlas = v.bindings->texture(0);
        v.discardAlpha = p.discardAlpha();
        return v;
    }

    // The edge functions of a small triangle in 32 bits, at the samples of one pixel of a row, with
    // their steps to the next pixel and row.
    struct SmallEdges {
        alignas(16) int32_t e[3][4];
        int32_t stepX[3], stepY[3], need[3];
        uint32_t samples;
        bool vector; // the vector path, looked up once a triangle
        void nextRow() {
#if defined(__SSE2__)
            if (vector) {
                for (int i = 0; i < 3; ++i) {
                    __m128i* lanes = reinterpret_cast<__m128i*>(e[i]);
                    _mm_store_si128(lanes, _mm_add_epi32(_mm_load_si128(lanes), _mm_set1_epi32(stepY[i])));
                }
                return;
            }
#endif
            for (int i = 0; i < 3; ++i)
                for (int s = 0; s < 4; ++s)
                    e[i][s] = int32_t(uint32_t(e[i][s]) + uint32_t(stepY[i]));
        }
    };

    SmallEdges smallEdges(const Triangle& t, int32_t x, int32_t y) const {
        SmallEdges r; // every field is set below; zeroing it first costs a string store per triangle
        r.samples = samples_;
        r.vector = gVectorCoverage.load(std::memory_order_relaxed);
        const int64_t xc = int64_t(x) * cSubpixel, yc = int64_t(y) * cSubpixel;
        for (int i = 0; i < 3; ++i) {
            const int j = (i + 1) % 3;
            const int64_t dx = int64_t(t.x[j]) - t.x[i], dy = int64_t(t.y[j]) - t.y[i];
            r.stepX[i] = -int32_t(cSubpixel) * (t.y[j] - t.y[i]);
            r.stepY[i] = int32_t(cSubpixel) * (t.x[j] - t.x[i]);
            r.need[i] = t.topLeft[i] ? 0 : 1;
            // The edge function at the pixel's corner, then at each lane's offset from it; every
            // value fits in 32 bits, so the steps to the lanes are taken in 32 bits too.
            const uint32_t corner = uint32_t(dx * (yc - t.y[i]) - dy * (xc - t.x[i]));
#if defined(__SSE2__)
            if (r.vector) {
                const __m128i lanes =
                    _mm_sub_epi32(_mm_add_epi32(_mm_set1_epi32(int32_t(corner)), times(uint32_t(dx), laneY_)),
                                  times(uint32_t(dy), laneX_));
                _mm_store_si128(reinterpret_cast<__m128i*>(r.e[i]), lanes);
                continue;
            }
#endif
            for (uint32_t s = 0; s < 4; ++s)
                r.e[i][s] = int32_t(corner + uint32_t(dx) * laneY_[s] - uint32_t(dy) * laneX_[s]);
        }
        return r;
    }

#if defined(__SSE2__)
    // k x each of four lanes, modulo 2^32 (SSE2 multiplies two lanes at a time into 64 bits).
    static __m128i times(uint32_t k, const uint32_t* lanes) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes)),
                      m = _mm_set1_epi32(int32_t(k));
        const __m128i even = _mm_mul_epu32(v, m), odd = _mm_mul_epu32(_mm_srli_epi64(v, 32), m);
        return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                  _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
    }
#endif

    // The masks of the pixels [lo, hi] of a small triangle's row; lo and hi narrow to the first and
    // last pixel with a sample inside. False when none is.
    static bool smallRow(const SmallEdges& r, int32_t& lo, int32_t& hi, uint8_t* mask) {
        const uint32_t count = uint32_t(hi - lo + 1);
#if defined(__SSE2__)
        if (r.vector) {
            __m128i e[3], step[3], floor[3];
            for (int i = 0; i < 3; ++i) {
                e[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(r.e[i]));
                step[i] = _mm_set1_epi32(r.samples == 1 ? 4 * r.stepX[i] : r.stepX[i]);
                floor[i] = _mm_set1_epi32(r.need[i] - 1);
            }
            const auto inside = [&] {
                const __m128i in = _mm_and_si128(
                    _mm_and_si128(_mm_cmpgt_epi32(e[0], floor[0]), _mm_cmpgt_epi32(e[1], floor[1])),
                    _mm_cmpgt_epi32(e[2], floor[2]));
                for (int i = 0; i < 3; ++i)
                    e[i] = _mm_add_epi32(e[i], step[i]);
                return _mm_movemask_ps(_mm_castsi128_ps(in));
            };
            if (r.samples == 1) {
                for (uint32_t i = 0; i < count; i += 4) {
                    const int bits = inside();
                    for (uint32_t k = 0; k < 4 && i + k < count; ++k)
                        mask[i + k] = uint8_t(bits >> k & 1);
                }
            } else {
                for (uint32_t i = 0; i < count; ++i)
                    mask[i] = uint8_t(inside());
            }
            return trim(lo, hi, mask);
        }
#endif
        int32_t e[3][4];
        std::memcpy(e, r.e, sizeof e);
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t m = 0;
            if (r.samples == 1) {
                // Lane 0 is this pixel's centre; the others are not needed here.
                m = uint8_t(e[0][0] >= r.need[0] && e[1][0] >= r.need[1] && e[2][0] >= r.need[2]);
                for (int k = 0; k < 3; ++k)
                    e[k][0] += r.stepX[k];
            } else {
                for (uint32_t s = 0; s < 4; ++s)
                    m |= uint8_t((e[0][s] >= r.need[0] && e[1][s] >= r.need[1] && e[2][s] >= r.need[2]) << s);
                for (int k = 0; k < 3; ++k)
                    for (uint32_t s = 0; s < 4; ++s)
                        e[k][s] += r.stepX[k];
            }
            mask[i] = m;
        }
        return trim(lo, hi, mask);
    }

    // Narrows [lo, hi] to the pixels from the first to the last nonzero mask, moving the masks to the
    // front; false when every mask is zero.
    static bool trim(int32_t& lo, int32_t& hi, uint8_t* mask) {
        const uint32_t count = uint32_t(hi - lo + 1);
        uint32_t first = 0, last = count;
        while (first < count && !mask[first])
            ++first;
        if (first == count) return false;
        while (!mask[last - 1])
            --last;
        if (first)
            for (uint32_t i = first; i < last; ++i)
                mask[i - first] = mask[i];
        hi = lo + int32_t(last) - 1;
        lo += int32_t(first);
        return true;
    }

    // The coverage masks of row py over [lo, hi] from the edge functions at every sample of every
    // pixel; lo and hi narrow to the first and last pixel with a sample inside, the ends of the union
    // of the samples' row spans. False when no sample of the row is inside.
    bool narrowRow(const Triangle& t, int32_t py, int32_t& lo, int32_t& hi, uint8_t* mask) const {
        int64_t e[3][4], step[3], need[3];
        for (int i = 0; i < 3; ++i) {
            step[i] = -cSubpixel * (int64_t(t.y[(i + 1) % 3]) - t.y[i]);
            need[i] = t.topLeft[i] ? 0 : 1;
            for (uint32_t s = 0; s < samples_; ++s)
                e[i][s] = edgeAt(t, i, int64_t(lo) * cSubpixel + offsets_[s].x,
                                 int64_t(py) * cSubpixel + offsets_[s].y);
        }
        int32_t first = -1, last = -1;
        for (int32_t px = lo; px <= hi; ++px) {
            uint8_t m = 0;
            for (uint32_t s = 0; s < samples_; ++s) {
                m |= uint8_t((e[0][s] >= need[0] && e[1][s] >= need[1] && e[2][s] >= need[2]) << s);
                for (int i = 0; i < 3; ++i)
                    e[i][s] += step[i];
            }
            mask[px - lo] = m;
            if (m) {
                if (first < 0) first = px;
                last = px;
            }
        }
        if (first < 0) return false;
        if (first > lo) std::memmove(mask, mask + (first - lo), size_t(last - first + 1));
        lo = first, hi = last;
        return true;
    }

    // Whether every sample of the pixels [x0, x1) x [y0, y1) lies inside: the edge functions are
    // linear, so the corners of the sample positions' box decide.
    bool covers(const Triangle& t, int32_t x0, int32_t y0, int32_t x1, int32_t y1) const {
        int64_t loX = INT64_MAX, hiX = INT64_MIN, loY = INT64_MAX, hiY = INT64_MIN;
        for (uint32_t s = 0; s < samples_; ++s) {
            loX = std::min(loX, offsets_[s].x), hiX = std::max(hiX, offsets_[s].x);
            loY = std::min(loY, offsets_[s].y), hiY = std::max(hiY, offsets_[s].y);
        }
        const int64_t xs[2] = {int64_t(x0) * cSubpixel + loX, int64_t(x1 - 1) * cSubpixel + hiX};
        const int64_t ys[2] = {int64_t(y0) * cSubpixel + loY, int64_t(y1 - 1) * cSubpixel + hiY};
        for (int i = 0; i < 3; ++i)
            for (int64_t x : xs)
                for (int64_t y : ys)
                    if (edgeAt(t, i, x, y) < (t.topLeft[i] ? 0 : 1)) return false;
        return true;
    }

    // Perspective-correct varyings at the pixel centres of a run.
    void interpolate(const Triangle& t, const float* tv, uint32_t vc, int32_t lo, int32_t py, uint32_t count,
                     float* out) const {
        // The common counts with the varyings' loop unrolled; larger counts run a padded loop whose
        // extra lanes land on the next pixel's entries before those are written (the buffer has room
        // for a whole padded pixel past the run). The arithmetic is the same.
        switch (vc) {
        case 2: return interpolateAs<2>(t, tv, vc, lo, py, count, out);
        case 4: return interpolateAs<4>(t, tv, vc, lo, py, count, out);
        case 6: return interpolateAs<6>(t, tv, vc, lo, py, count, out);
        case 8: return interpolateAs<8>(t, tv, vc, lo, py, count, out);
        default:
            if (vc <= 16) return interpolateAs<16>(t, tv, vc, lo, py, count, out);
            if (vc <= 24) return interpolateAs<24>(t, tv, vc, lo, py, count, out);
            return interpolateAs<cMaxVaryings>(t, tv, vc, lo, py, count, out);
        }
    }
    template <uint32_t Lanes>
    void interpolateAs(const Triangle& t, const float* tv, uint32_t vc, int32_t lo, int32_t py,
                       uint32_t count, float* out) const {
        static_assert(Lanes <= cMaxVaryings);
        const double inverse = 1.0 / double(t.area2);
        const int64_t ys = int64_t(py) * cSubpixel + cCentre[0].y,
                      xs = int64_t(lo) * cSubpixel + cCentre[0].x;
        int64_t e[3], step[3];
        for (int i = 0; i < 3; ++i) {
            e[i] = edgeAt(t, i, xs, ys);
            step[i] = -cSubpixel * (int64_t(t.y[(i + 1) % 3]) - t.y[i]);
        }
        // Lanes past vc are zero, so the padded loop computes only zeros there.
        float a[Lanes], b[Lanes], c[Lanes];
        for (uint32_t j = 0; j < Lanes; ++j) {
            const bool in = j < vc;
            a[j] = in ? tv[j] : 0.0f, b[j] = in ? tv[vc + j] : 0.0f, c[j] = in ? tv[2 * vc + j] : 0.0f;
        }
        const auto pixel = [&](float l0, float l1, float l2, float w, float* o) {
            for (uint32_t j = 0; j < Lanes; ++j)
                o[j] = (l0 * a[j] + l1 * b[j] + l2 * c[j]) * w;
        };
        uint32_t i = 0;
#if defined(__SSE2__)
        // Four pixels' barycentrics and w at once where every edge value of the run fits 32 bits
        // (then so does each product's input, and the float results are those of narrow()).
        bool fits = vectorShading_;
        for (int k = 0; k < 3 && fits; ++k) {
            const int64_t last = e[k] + step[k] * int64_t(count - 1);
            fits = std::max(std::abs(e[k]), std::abs(last)) <= INT32_MAX;
        }
        if (fits) {
            __m128i E[3], S[3];
            for (int k = 0; k < 3; ++k) {
                const int32_t e0 = int32_t(e[k]), s = int32_t(step[k]);
                // Lanes past the run may wrap; they are not used.
                E[k] = _mm_setr_epi32(e0, int32_t(uint32_t(e0) + uint32_t(s)),
                                      int32_t(uint32_t(e0) + 2 * uint32_t(s)),
                                      int32_t(uint32_t(e0) + 3 * uint32_t(s)));
                S[k] = _mm_set1_epi32(int32_t(4 * uint32_t(s)));
            }
            const __m128d inv = _mm_set1_pd(inverse);
            const auto lambda = [&](__m128i v) {
                const __m128 low = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtepi32_pd(v), inv));
                const __m128 high = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(v, v)), inv));
                return _mm_movelh_ps(low, high);
            };
            const __m128 w0 = _mm_set1_ps(t.invW[0]), w1 = _mm_set1_ps(t.invW[1]),
                         w2 = _mm_set1_ps(t.invW[2]);
            alignas(16) float L0[4], L1[4], L2[4], W[4];
            for (; i < count; i += 4) {
                const __m128 l2 = lambda(E[0]), l0 = lambda(E[1]), l1 = lambda(E[2]);
                const __m128 sum =
                    _mm_add_ps(_mm_add_ps(_mm_mul_ps(l0, w0), _mm_mul_ps(l1, w1)), _mm_mul_ps(l2, w2));
                _mm_store_ps(W, _mm_div_ps(_mm_set1_ps(1.0f), sum));
                _mm_store_ps(L0, l0), _mm_store_ps(L1, l1), _mm_store_ps(L2, l2);
                for (int k = 0; k < 3; ++k)
                    E[k] = _mm_add_epi32(E[k], S[k]);
                const uint32_t n = std::min(4u, count - i);
                for (uint32_t k = 0; k < n; ++k)
                    pixel(L0[k], L1[k], L2[k], W[k], out + (i + k) * vc);
            }
            return;
        }
#endif
        for (; i < count; ++i) {
            const float l2 = narrow(double(e[0]) * inverse), l0 = narrow(double(e[1]) * inverse),
                        l1 = narrow(double(e[2]) * inverse);
            const float w = 1.0f / (l0 * t.invW[0] + l1 * t.invW[1] + l2 * t.invW[2]);
            pixel(l0, l1, l2, w, out + i * vc);
            for (int k = 0; k < 3; ++k)
                e[k] += step[k];
        }
    }

    const Pass& pass_;
    const Setup* chunks_;
    size_t count_;
    Texture* color_;
    Texture* depth_;
    uint32_t samples_, channels_;
    const SampleOffset* offsets_;
    uint32_t laneX_[4], laneY_[4]; // the small-triangle lanes' offsets from a pixel's corner
    bool vectorShading_;           // looked up once a tile
    int32_t x0_ = 0, y0_ = 0, x1_ = 0, y1_ = 0;
    Float4 colors_[cTile]; // fragment colours of a row, kept between triangles
    StageBindings fragmentBindings_{Stage::Fragment};
    DrawView draw_;
};

} // namespace

namespace {
// Setup lists are kept per thread between passes (clearing keeps their memory), up to this size.
constexpr size_t cKeptSetupBytes = size_t(8) << 20;

void reset(Setup& setup) {
    const size_t bytes = setup.triangles.capacity() * sizeof(Triangle) +
                         (setup.varyings.capacity() + setup.depths.capacity()) * sizeof(float);
    if (bytes > cKeptSetupBytes) {
        setup = Setup();
        return;
    }
    setup.triangles.clear();
    setup.varyings.clear();
    setup.depths.clear();
    for (auto& bin : setup.bins)
        bin.clear();
}
} // namespace

namespace {
// A run of whole triangles in submission order: from vertex `firstVertex` of draw `firstDraw` to
// vertex `endVertex` of draw `lastDraw`; no draw when lastDraw < firstDraw.
struct Chunk {
    uint32_t firstDraw = 1, lastDraw = 0;
    uint64_t firstVertex = 0, endVertex = 0;
};
} // namespace

void runRenderPass(Pass& pass, WorkPool& pool) {
    const size_t batch = std::max<size_t>(1, pool.threads());
    // The pass's triangles in as many batches as chunks of cChunkTriangles need, split evenly over
    // the batches' chunks so that no batch sets up with threads idle.
    uint64_t vertices = 0;
    for (const DrawRecord& d : pass.draws)
        vertices += d.count;
    const uint64_t triangles = (vertices + 2) / 3;
    const uint64_t batches =
        std::max<uint64_t>(1, ((triangles + cChunkTriangles - 1) / cChunkTriangles + batch - 1) / batch);
    const uint64_t share = (triangles + batches * batch - 1) / (batches * batch);
    const uint64_t chunkVertices = 3 * std::clamp<uint64_t>(share, cMinChunkTriangles, cChunkTriangles);
    std::vector<Chunk> chunks(1);
    uint64_t room = chunkVertices;
    for (uint32_t i = 0; i < pass.draws.size(); ++i)
        for (uint64_t v = 0, count = pass.draws[i].count; v < count;) {
            if (room == 0) chunks.emplace_back(), room = chunkVertices;
            Chunk& chunk = chunks.back();
            if (chunk.lastDraw < chunk.firstDraw) chunk.firstDraw = i, chunk.firstVertex = v;
            const uint64_t take = std::min(room, count - v);
            v += take, room -= take;
            chunk.lastDraw = i, chunk.endVertex = v;
        }
    // Passes nest on no thread (a program never runs a pass), so one kept set of setups per thread
    // serves; the workers below see this thread's lists, not their own.
    thread_local std::vector<Setup> keptSetups;
    std::vector<Setup>& kept = keptSetups;
    if (kept.size() < std::min(batch, chunks.size())) kept.resize(std::min(batch, chunks.size()));
    std::vector<uint32_t> setupSlots(std::min(batch, chunks.size())), owners;
    for (size_t b = 0; b < chunks.size(); b += batch) {
        const size_t n = std::min(batch, chunks.size() - b);
        // Chunk c's lists stay with one thread from pass to pass, in its caches; a tile goes to the
        // thread that set up most of its triangles (text and shapes come in reading order, so a chunk
        // holds a band of the target), or else stays with one thread too.
        pool.parallelForByThread(n, [&](size_t c) {
            setupSlots[c] = pool.slotOfCaller();
            Setup& setup = kept[c];
            reset(setup);
            SetupBuilder builder(pass, setup);
            const Chunk& chunk = chunks[b + c];
            for (uint32_t i = chunk.firstDraw; i <= chunk.lastDraw; ++i)
                builder.draw(i, i == chunk.firstDraw ? chunk.firstVertex : 0,
                             i == chunk.lastDraw ? chunk.endVertex : pass.draws[i].count);
        });
        const size_t tiles = size_t(kept[0].tilesX) * kept[0].tilesY;
        owners.resize(tiles);
        for (size_t tile = 0; tile < tiles; ++tile) {
            size_t most = 0;
            owners[tile] = uint32_t(tile);
            for (size_t c = 0; c < n; ++c)
                if (kept[c].bins[tile].size() > most)
                    most = kept[c].bins[tile].size(), owners[tile] = setupSlots[c];
        }
        const bool first = b == 0, last = b + n >= chunks.size();
        const bool edges = (first && TileRunner::loads(pass)) || (last && TileRunner::stores(pass));
        pool.parallelForByOwner(owners, [&](size_t tile) {
            bool any = edges;
            for (size_t c = 0; c < n && !any; ++c)
                any = !kept[c].bins[tile].empty();
            if (!any) return;
            TileRunner runner(pass, kept.data(), n);
            runner.run(tile, first, last);
        });
    }
}

} // namespace vx::rk::gpu
