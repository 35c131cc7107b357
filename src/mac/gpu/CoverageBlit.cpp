#include "gpu/CoverageBlit.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>

#include "gpu/GpuLimits.h"
#include "gpu/Sample.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vx::rk::gpu {

namespace {
std::atomic<bool> gCoverageBlit{true};
std::atomic<uint64_t> gCoverageBlits{0};
} // namespace

uint64_t coverageBlits() {
    return gCoverageBlits.load(std::memory_order_relaxed);
}

void countCoverageBlits(uint64_t pairs) {
    gCoverageBlits.fetch_add(pairs, std::memory_order_relaxed);
}

void setCoverageBlit(bool on) {
    gCoverageBlit.store(on, std::memory_order_relaxed);
}

bool coverageBlit() {
    return gCoverageBlit.load(std::memory_order_relaxed);
}

#if defined(__x86_64__)

namespace {

#define VX_BLIT __attribute__((target("avx2")))

const bool cBlitLanes = __builtin_cpu_supports("avx2");

// How far inside its exact range a vertex's texel coordinate stays, more than the float rounding of
// any interpolated one inside the triangle.
constexpr double cTexelMargin = 1.0 / 64;

inline int64_t edgeValue(const CoverageTriangle& t, int i, int64_t xs, int64_t ys) {
    const int j = (i + 1) % 3;
    return (int64_t(t.x[j]) - t.x[i]) * (ys - t.y[i]) - (int64_t(t.y[j]) - t.y[i]) * (xs - t.x[i]);
}

constexpr int64_t cSpan = int64_t(1) << 14;

// Whether the pair's values stay where the eight lanes compute exactly what the general path does.
bool blitFits(const CoverageDraw& d, const CoverageTriangle* const* tri) {
    const Texture& atlas = *d.atlas;
    if (atlas.format() != PixelFormat::R8Unorm || atlas.sampleCount() != 1 || atlas.width() < 16 ||
        atlas.height() < 4 || uint64_t(atlas.rowBytes()) * atlas.height() > (uint64_t(1) << 30))
        return false;
    // Every sample's texels lie inside, no address is clamped, and the four bytes read at a sample's
    // first texel and the row below stay inside the texture: floor(x) in [0, w - 2], floor(y) in
    // [0, h - 3] for texel coordinates x = u w - 0.5, y = v h - 0.5.
    const double size[2] = {double(atlas.width()), double(atlas.height())};
    const double highest[2] = {size[0] - 1 - cTexelMargin, size[1] - 2 - cTexelMargin};
    for (int k = 0; k < 2; ++k) {
        const CoverageTriangle& t = *tri[k];
        for (int v = 0; v < 3; ++v) {
            // w of 1, and a colour alpha that keeps a zero sample's fragment discarded.
            if (t.invW[v] != 1.0f || !std::isfinite(t.varyings[v * cCoverageVaryings + 5])) return false;
            for (int c = 0; c < 2; ++c) {
                const double texel = double(t.varyings[v * cCoverageVaryings + c]) * size[c] - 0.5;
                if (!(texel >= cTexelMargin && texel <= highest[c])) return false;
            }
        }
    }
    // Edge functions in 32 bits: the pair's vertices span less than 2^14 subpixels each way, so over
    // its pixel centres (at most half a pixel past them) each product of an edge's extent and a
    // distance stays below 2^28.1, and their difference below 2^29.1.
    int32_t lowX = INT32_MAX, highX = INT32_MIN, lowY = INT32_MAX, highY = INT32_MIN;
    for (const CoverageTriangle* t : {tri[0], tri[1]})
        for (int v = 0; v < 3; ++v) {
            lowX = std::min(lowX, t->x[v]), highX = std::max(highX, t->x[v]);
            lowY = std::min(lowY, t->y[v]), highY = std::max(highY, t->y[v]);
        }
    return int64_t(highX) - lowX < cSpan && int64_t(highY) - lowY < cSpan;
}

VX_BLIT inline __m256 lambda(__m256i e, __m256d invLow, __m256d invHigh) {
    const __m128 low = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(e)), invLow));
    const __m128 high =
        _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(e, 1)), invHigh));
    return _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1);
}

VX_BLIT inline __m256 clamp01(__m256 v) {
    return _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.0f)); // NaN gives 0
}

VX_BLIT inline __m256i toByte(__m256 v) {
    const __m256 magic = _mm256_set1_ps(12582912.0f);
    return _mm256_cvttps_epi32(
        _mm256_sub_ps(_mm256_add_ps(_mm256_mul_ps(clamp01(v), _mm256_set1_ps(255.0f)), magic), magic));
}

VX_BLIT inline __m256 unorm(__m256i bytes) {
    return _mm256_div_ps(_mm256_cvtepi32_ps(bytes), _mm256_set1_ps(255.0f));
}

// Barycentric weights, w and the lanes' choice of triangle for one group of eight pixels.
struct Weights {
    __m256 l0, l1, l2, w, pick; // pick: the lanes of the first triangle
};

// Varying j of both triangles' vertices, perspective-correct as the general path interpolates it.
// `flat`: all six vertices hold the same bits, which each lane then takes whatever its triangle.
VX_BLIT inline __m256 varying(const Weights& k, const float* first, const float* second, uint32_t j,
                              bool flat) {
    constexpr uint32_t n = cCoverageVaryings;
    if (flat) {
        const __m256 v = _mm256_set1_ps(first[j]);
        return _mm256_mul_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(k.l0, v), _mm256_mul_ps(k.l1, v)),
                                           _mm256_mul_ps(k.l2, v)),
                             k.w);
    }
    const __m256 a = _mm256_blendv_ps(_mm256_set1_ps(second[j]), _mm256_set1_ps(first[j]), k.pick);
    const __m256 b = _mm256_blendv_ps(_mm256_set1_ps(second[n + j]), _mm256_set1_ps(first[n + j]), k.pick);
    const __m256 c =
        _mm256_blendv_ps(_mm256_set1_ps(second[2 * n + j]), _mm256_set1_ps(first[2 * n + j]), k.pick);
    return _mm256_mul_ps(
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(k.l0, a), _mm256_mul_ps(k.l1, b)), _mm256_mul_ps(k.l2, c)),
        k.w);
}

// A texture coordinate kept far inside the integer range; NaN counts as 0.
VX_BLIT inline __m256 tame(__m256 v) {
    return _mm256_and_ps(_mm256_cmp_ps(v, v, _CMP_ORD_Q),
                         _mm256_min_ps(_mm256_max_ps(v, _mm256_set1_ps(-1.0e9f)), _mm256_set1_ps(1.0e9f)));
}

VX_BLIT inline __m256i clampTo(__m256i v, int32_t last) {
    return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(last));
}

// Byte `shift / 8` of each stored pixel as a float in [0, 1].
VX_BLIT inline __m256 channel(__m256i pixels, int shift) {
    return unorm(_mm256_and_si256(_mm256_srli_epi32(pixels, shift), _mm256_set1_epi32(0xFF)));
}

// Pixels of a pair's box are shaded in bands of whole rows of at most this many pixels, eight at a
// time in row-major order whatever the box's width, then blended row by row.
constexpr int32_t cBandPixels = 512;

// The shaded fragments of a band, by pixel in row-major order over the box: alpha, the colour's
// varyings, and whether the fragment is kept (all bits set).
struct Band {
    alignas(32) float alpha[cBandPixels + 8];
    alignas(32) float red[cBandPixels + 8], green[cBandPixels + 8], blue[cBandPixels + 8];
    alignas(32) int32_t keep[cBandPixels + 8];
};

// Where the texels of an axis-aligned pair sampled texel for texel lie: the sample of the box's pixel
// (dx, dy) has its first texel at (x + dx, y + dy); the band's texels, as unorm floats, are laid out
// as its pixels are (row-major, the box's width apart), once for the first texel of each sample and
// once for the one right of it, with one row more below.
struct Window {
    bool on = false;
    int32_t x = 0, y = 0;
    // A band's pixels and a row below it: a box is at most a tile wide.
    alignas(32) float left[cBandPixels + cTileSize + 16];
    alignas(32) float right[cBandPixels + cTileSize + 16];
};

// The texel a pixel centre samples first, when both triangles map pixels to texels by a translation
// (two edges of each, and so the third, span as many texels as pixels each way, to within a small
// tolerance): the map of the first triangle's first vertex at the box's first pixel; false otherwise.
bool windowOrigin(const Texture& atlas, const CoverageTriangle* const* tri, int32_t left, int32_t top,
                  int32_t& x, int32_t& y) {
    constexpr double tolerance = 4; // subpixels: vertices snap to the subpixel grid
    const double size[2] = {double(atlas.width()) * 256, double(atlas.height()) * 256};
    for (int k = 0; k < 2; ++k) {
        const CoverageTriangle& t = *tri[k];
        for (int i = 0; i < 2; ++i) {
            const int j = i + 1;
            const float *vi = t.varyings + i * cCoverageVaryings, *vj = t.varyings + j * cCoverageVaryings;
            if (!(std::abs((double(vj[0]) - vi[0]) * size[0] - (double(t.x[j]) - t.x[i])) < tolerance &&
                  std::abs((double(vj[1]) - vi[1]) * size[1] - (double(t.y[j]) - t.y[i])) < tolerance))
                return false;
        }
    }
    const CoverageTriangle& t = *tri[0];
    const double at[2] = {(double(t.varyings[0]) * size[0] + (double(left) * 256 + 128 - t.x[0])) / 256 - 0.5,
                          (double(t.varyings[1]) * size[1] + (double(top) * 256 + 128 - t.y[0])) / 256 - 0.5};
    if (!(std::abs(at[0]) < 1e9 && std::abs(at[1]) < 1e9)) return false;
    x = int32_t(std::floor(at[0])), y = int32_t(std::floor(at[1]));
    return true;
}

// The band's texels from atlas rows y.. y + rows (inclusive) and columns x.. x + width; false, with
// nothing read, when they do not all lie inside the atlas with room for the eight-byte reads.
VX_BLIT bool fillWindow(Window& win, const Texture& atlas, int32_t x, int32_t y, int32_t width,
                        int32_t rows) {
    if (!(x >= 0 && y >= 0 && int64_t(x) + width + 9 <= int64_t(atlas.rowBytes()) &&
          int64_t(y) + rows + 1 <= int64_t(atlas.height())))
        return false;
    const uint8_t* texels = atlas.data();
    for (int32_t r = 0; r <= rows; ++r) {
        const uint8_t* source = texels + size_t(y + r) * atlas.rowBytes() + size_t(x);
        // Eight at a time; a row's last store reaches into the next row's start, which that row writes.
        for (int32_t c = 0; c < width; c += 8) {
            const __m128i here = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + c));
            const __m128i next = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + c + 1));
            _mm256_storeu_ps(win.left + r * width + c, unorm(_mm256_cvtepu8_epi32(here)));
            _mm256_storeu_ps(win.right + r * width + c, unorm(_mm256_cvtepu8_epi32(next)));
        }
    }
    return true;
}

// The four texels of each lane's sample as unorm floats, read from the atlas one lane at a time
// (lanes not covered are kept at addresses inside): above left, above right, below left, below right.
VX_BLIT inline void gatherTexels(const Texture& atlas, __m256i ix, __m256i iy, __m256 (&t)[4]) {
    const __m256i rowBytes = _mm256_set1_epi32(int32_t(atlas.rowBytes())), byte = _mm256_set1_epi32(0xFF);
    const __m256i cx = clampTo(ix, int32_t(atlas.width()) - 2), cy = clampTo(iy, int32_t(atlas.height()) - 3);
    const __m256i offset = _mm256_add_epi32(_mm256_mullo_epi32(cy, rowBytes), cx);
    const auto* base = reinterpret_cast<const int*>(atlas.data());
    // A texel and its right neighbour in the low bytes of four read at once.
    const __m256i above = _mm256_i32gather_epi32(base, offset, 1);
    const __m256i below = _mm256_i32gather_epi32(base, _mm256_add_epi32(offset, rowBytes), 1);
    t[0] = unorm(_mm256_and_si256(above, byte)),
    t[1] = unorm(_mm256_and_si256(_mm256_srli_epi32(above, 8), byte));
    t[2] = unorm(_mm256_and_si256(below, byte)),
    t[3] = unorm(_mm256_and_si256(_mm256_srli_epi32(below, 8), byte));
}

// The first eight pixels of a box `width` wide in row-major order (each lane's column and row), and
// the step to the next eight: stepX columns and stepY rows, less a row's width and one row more
// where the column passes the row's end.
struct BoxLanes {
    int32_t width, stepX, stepY;
    __m256i x, y;
};

VX_BLIT BoxLanes boxLanes(int32_t width) {
    alignas(32) int32_t x[9], y[9];
    for (int32_t l = 0, column = 0, row = 0; l <= 8; ++l) {
        x[l] = column, y[l] = row;
        if (++column == width) column = 0, ++row;
    }
    return {width, x[8], y[8], _mm256_load_si256(reinterpret_cast<const __m256i*>(x)),
            _mm256_load_si256(reinterpret_cast<const __m256i*>(y))};
}

// One triangle's three edge functions over the lanes, stepped through the box in row-major order.
struct LaneEdges {
    __m256i e[3], floor[3]; // inside where e > floor (need - 1) on all three edges
    __m256i advance[3];     // eight pixels on, within the row
    __m256i wrap[3];        // added where a lane passes the row's end: a row down, the width back
};

// Shades the `rows` rows of the box from its row `bandTop` into `band`, eight pixels at a time in
// row-major order; the edges start at the band's first pixel.
template <bool colourFlat>
VX_BLIT void shadeBand(const CoverageDraw& d, const CoverageTriangle* const* tri, const BoxLanes& box,
                       LaneEdges* edges, const Window& win, int32_t rows, int32_t bandTop, Band& band) {
    const int32_t width = box.width;
    const Texture& atlas = *d.atlas;
    const __m256 fw = _mm256_set1_ps(float(atlas.width())), fh = _mm256_set1_ps(float(atlas.height()));
    const __m256 half = _mm256_set1_ps(0.5f), one = _mm256_set1_ps(1.0f);
    const __m256 discard = _mm256_set1_ps(d.discardAlpha);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256d inv[2] = {_mm256_set1_pd(1.0 / double(tri[0]->area2)),
                            _mm256_set1_pd(1.0 / double(tri[1]->area2))};
    const float *tv = tri[0]->varyings, *uv = tri[1]->varyings;
    __m256i dx = box.x, dy = box.y;
    const __m256i stepX = _mm256_set1_epi32(box.stepX), stepY = _mm256_set1_epi32(box.stepY);
    const __m256i lastX = _mm256_set1_epi32(width - 1), widthV = _mm256_set1_epi32(width);
    const __m256i windowX = _mm256_set1_epi32(win.x), windowY = _mm256_set1_epi32(win.y + bandTop);
    const int32_t n = width * rows;
    for (int32_t j = 0; j < n; j += 8) {
        __m256i in[2], here[2][3];
        const __m256i valid = _mm256_cmpgt_epi32(_mm256_set1_epi32(n - j), lanes);
        for (int k = 0; k < 2; ++k) {
            in[k] = valid;
            for (int i = 0; i < 3; ++i) {
                here[k][i] = edges[k].e[i];
                in[k] = _mm256_and_si256(in[k], _mm256_cmpgt_epi32(here[k][i], edges[k].floor[i]));
            }
        }
        // The lanes' pixels in the box; then the next eight: a lane that passes the row's end goes a row
        // down, the width back.
        const __m256i boxX = dx, boxY = dy;
        dx = _mm256_add_epi32(dx, stepX), dy = _mm256_add_epi32(dy, stepY);
        const __m256i past = _mm256_cmpgt_epi32(dx, lastX);
        dx = _mm256_sub_epi32(dx, _mm256_and_si256(past, widthV)), dy = _mm256_sub_epi32(dy, past);
        for (int k = 0; k < 2; ++k)
            for (int i = 0; i < 3; ++i)
                edges[k].e[i] = _mm256_add_epi32(_mm256_add_epi32(edges[k].e[i], edges[k].advance[i]),
                                                 _mm256_and_si256(past, edges[k].wrap[i]));
        const __m256i covered = _mm256_or_si256(in[0], in[1]);
        if (_mm256_testz_si256(covered, covered)) {
            _mm256_store_si256(reinterpret_cast<__m256i*>(band.keep + j), _mm256_setzero_si256());
            continue;
        }
        // Each lane takes the triangle that covers it (two triangles with a shared edge never both do).
        const __m256i first = in[0];
        const __m256 pick = _mm256_castsi256_ps(first);
        __m256i e[3];
        for (int i = 0; i < 3; ++i)
            e[i] = _mm256_blendv_epi8(here[1][i], here[0][i], first);
        const __m256d invLow = _mm256_blendv_pd(
            inv[1], inv[0], _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(first))));
        const __m256d invHigh = _mm256_blendv_pd(
            inv[1], inv[0], _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm256_extracti128_si256(first, 1))));
        const __m256 l2 = lambda(e[0], invLow, invHigh), l0 = lambda(e[1], invLow, invHigh),
                     l1 = lambda(e[2], invLow, invHigh);
        const __m256 w = _mm256_div_ps(one, _mm256_add_ps(_mm256_add_ps(l0, l1), l2));
        const Weights weights{l0, l1, l2, w, pick};
        const __m256 x = _mm256_sub_ps(_mm256_mul_ps(tame(varying(weights, tv, uv, 0, false)), fw), half);
        const __m256 y = _mm256_sub_ps(_mm256_mul_ps(tame(varying(weights, tv, uv, 1, false)), fh), half);
        const __m256 fx = _mm256_floor_ps(x), fy = _mm256_floor_ps(y);
        const __m256 ax = _mm256_sub_ps(x, fx), ay = _mm256_sub_ps(y, fy);
        const __m256i ix = _mm256_cvttps_epi32(fx), iy = _mm256_cvttps_epi32(fy);
        __m256 t[4];
        // The window serves the group where every covered lane samples its own pixel's texels.
        const bool windowed =
            win.on &&
            _mm256_testc_si256(_mm256_and_si256(_mm256_cmpeq_epi32(_mm256_sub_epi32(ix, boxX), windowX),
                                                _mm256_cmpeq_epi32(_mm256_sub_epi32(iy, boxY), windowY)),
                               covered);
        if (windowed) {
            t[0] = _mm256_loadu_ps(win.left + j), t[1] = _mm256_loadu_ps(win.right + j);
            t[2] = _mm256_loadu_ps(win.left + j + width), t[3] = _mm256_loadu_ps(win.right + j + width);
        } else {
            gatherTexels(atlas, ix, iy, t);
        }
        const __m256 wx0 = _mm256_sub_ps(one, ax), wy0 = _mm256_sub_ps(one, ay);
        __m256 red = _mm256_add_ps(_mm256_setzero_ps(), _mm256_mul_ps(_mm256_mul_ps(wx0, wy0), t[0]));
        red = _mm256_add_ps(red, _mm256_mul_ps(_mm256_mul_ps(ax, wy0), t[1]));
        red = _mm256_add_ps(red, _mm256_mul_ps(_mm256_mul_ps(wx0, ay), t[2]));
        red = _mm256_add_ps(red, _mm256_mul_ps(_mm256_mul_ps(ax, ay), t[3]));
        const __m256 alpha = _mm256_mul_ps(red, varying(weights, tv, uv, 5, colourFlat));
        // Kept unless alpha <= the threshold (NaN is kept, as the program keeps it).
        const __m256i keep =
            _mm256_and_si256(covered, _mm256_castps_si256(_mm256_cmp_ps(alpha, discard, _CMP_NLE_UQ)));
        _mm256_store_ps(band.alpha + j, alpha);
        _mm256_store_ps(band.red + j, varying(weights, tv, uv, 2, colourFlat));
        _mm256_store_ps(band.green + j, varying(weights, tv, uv, 3, colourFlat));
        _mm256_store_ps(band.blue + j, varying(weights, tv, uv, 4, colourFlat));
        _mm256_store_si256(reinterpret_cast<__m256i*>(band.keep + j), keep);
    }
    // Lanes read past the band's last pixel are not kept.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(band.keep + ((n + 7) & ~7)), _mm256_setzero_si256());
}

// Blends the band's kept fragments into the target rows [top, top + rows) from column `left`.
template <bool over>
VX_BLIT void blendBand(const CoverageDraw& d, const Band& band, int32_t left, int32_t width, int32_t top,
                       int32_t rows) {
    const SampleBlend& b = *d.blend;
    const __m256 s0 = _mm256_set1_ps(b.source0[0]), s1 = _mm256_set1_ps(b.source1[0]);
    const __m256 d0 = _mm256_set1_ps(b.destination0[0]), d1 = _mm256_set1_ps(b.destination1[0]);
    const __m256 sa0 = _mm256_set1_ps(b.source0[3]), sa1 = _mm256_set1_ps(b.source1[3]);
    const __m256 da0 = _mm256_set1_ps(b.destination0[3]), da1 = _mm256_set1_ps(b.destination1[3]);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    Texture& target = *d.target;
    for (int32_t r = 0; r < rows; ++r) {
        uint8_t* row = target.texel(0, uint32_t(top + r));
        for (int32_t g = 0; g < width; g += 8) {
            const int32_t i = r * width + g;
            const __m256i keep =
                _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(band.keep + i)),
                                 _mm256_cmpgt_epi32(_mm256_set1_epi32(width - g), lanes));
            if (_mm256_testz_si256(keep, keep)) continue;
            // Pixels past the tile belong to another thread: a group that reaches past it reads and
            // writes only its kept pixels.
            uint8_t* pixels = row + size_t(left + g) * 4;
            const bool inside = left + g + 8 <= d.tileX1;
            const __m256i old =
                inside ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels))
                       : _mm256_mask_i32gather_epi32(_mm256_setzero_si256(),
                                                     reinterpret_cast<const int*>(pixels), lanes, keep, 4);
            const __m256 sr = clamp01(_mm256_loadu_ps(band.red + i)),
                         sg = clamp01(_mm256_loadu_ps(band.green + i)),
                         sb = clamp01(_mm256_loadu_ps(band.blue + i));
            const __m256 sa = clamp01(_mm256_loadu_ps(band.alpha + i));
            const __m256 fs = over ? sa : _mm256_add_ps(s0, _mm256_mul_ps(s1, sa));
            const __m256 fd = over ? _mm256_sub_ps(d0, sa) : _mm256_add_ps(d0, _mm256_mul_ps(d1, sa));
            const __m256 fsa = over ? fs : _mm256_add_ps(sa0, _mm256_mul_ps(sa1, sa));
            const __m256 fda = over ? fd : _mm256_add_ps(da0, _mm256_mul_ps(da1, sa));
            const __m256i R =
                toByte(_mm256_add_ps(_mm256_mul_ps(sr, fs), _mm256_mul_ps(channel(old, 0), fd)));
            const __m256i G =
                toByte(_mm256_add_ps(_mm256_mul_ps(sg, fs), _mm256_mul_ps(channel(old, 8), fd)));
            const __m256i B =
                toByte(_mm256_add_ps(_mm256_mul_ps(sb, fs), _mm256_mul_ps(channel(old, 16), fd)));
            const __m256i A =
                toByte(_mm256_add_ps(_mm256_mul_ps(sa, fsa), _mm256_mul_ps(channel(old, 24), fda)));
            const __m256i out =
                _mm256_or_si256(_mm256_or_si256(R, _mm256_slli_epi32(G, 8)),
                                _mm256_or_si256(_mm256_slli_epi32(B, 16), _mm256_slli_epi32(A, 24)));
            if (inside) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels), _mm256_blendv_epi8(old, out, keep));
                continue;
            }
            // Lane by lane: a masked store costs more than the few kept pixels of a glyph's row.
            alignas(32) int32_t blended[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(blended), out);
            for (int bits = _mm256_movemask_ps(_mm256_castsi256_ps(keep)); bits; bits &= bits - 1) {
                const int lane = __builtin_ctz(unsigned(bits));
                std::memcpy(pixels + lane * 4, &blended[lane], 4);
            }
        }
    }
}

VX_BLIT bool blitLanes(const CoverageDraw& d, const CoverageTriangle* const* tri, int32_t left, int32_t top,
                       int32_t right, int32_t bottom) {
    // The colour and its alpha take the same bits at every vertex (text), or the general sums run.
    bool colourFlat = true;
    for (const CoverageTriangle* t : {tri[0], tri[1]})
        for (uint32_t v = 0; v < 3; ++v)
            colourFlat = colourFlat && std::memcmp(t->varyings + v * cCoverageVaryings + 2,
                                                   tri[0]->varyings + 2, 4 * sizeof(float)) == 0;
    const int32_t width = right - left;
    const int32_t bandRows = std::max<int32_t>(1, cBandPixels / width);
    const BoxLanes box = boxLanes(width);
    // Each edge at the box's first pixel, then per pixel right and per row down; values are taken
    // modulo 2^32, exact where they fit (over the box they all do).
    uint32_t start[2][3], stepX[2][3], stepY[2][3];
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < 3; ++i) {
            const CoverageTriangle& t = *tri[k];
            const int j = (i + 1) % 3;
            start[k][i] = uint32_t(edgeValue(t, i, int64_t(left) * 256 + 128, int64_t(top) * 256 + 128));
            stepX[k][i] = uint32_t(-256 * (int64_t(t.y[j]) - t.y[i]));
            stepY[k][i] = uint32_t(256 * (int64_t(t.x[j]) - t.x[i]));
        }
    int32_t windowX = 0, windowY = 0;
    const bool aligned = windowOrigin(*d.atlas, tri, left, top, windowX, windowY);
    Band band;
    Window win;
    win.x = windowX, win.y = windowY;
    for (int32_t bandTop = 0; bandTop < bottom - top; bandTop += bandRows) {
        const int32_t rows = std::min(bandRows, bottom - top - bandTop);
        LaneEdges edges[2];
        for (int k = 0; k < 2; ++k)
            for (int i = 0; i < 3; ++i) {
                const uint32_t first = start[k][i] + uint32_t(bandTop) * stepY[k][i];
                edges[k].e[i] = _mm256_add_epi32(
                    _mm256_set1_epi32(int32_t(first)),
                    _mm256_add_epi32(_mm256_mullo_epi32(box.x, _mm256_set1_epi32(int32_t(stepX[k][i]))),
                                     _mm256_mullo_epi32(box.y, _mm256_set1_epi32(int32_t(stepY[k][i])))));
                edges[k].floor[i] = _mm256_set1_epi32(tri[k]->topLeft[i] ? -1 : 0);
                edges[k].advance[i] = _mm256_set1_epi32(
                    int32_t(uint32_t(box.stepX) * stepX[k][i] + uint32_t(box.stepY) * stepY[k][i]));
                edges[k].wrap[i] = _mm256_set1_epi32(int32_t(stepY[k][i] - uint32_t(width) * stepX[k][i]));
            }
        win.on = aligned && fillWindow(win, *d.atlas, windowX, windowY + bandTop, width, rows);
        if (colourFlat)
            shadeBand<true>(d, tri, box, edges, win, rows, bandTop, band);
        else
            shadeBand<false>(d, tri, box, edges, win, rows, bandTop, band);
        // Source-over's factors are sa and 1 - sa with the bits the general factors give (sa is never -0).
        if (d.blend->sourceOver)
            blendBand<true>(d, band, left, width, top + bandTop, rows);
        else
            blendBand<false>(d, band, left, width, top + bandTop, rows);
    }
    return true;
}

#undef VX_BLIT

} // namespace

bool coverageBlitLanes() {
    return cBlitLanes;
}

bool blitCoveragePair(const CoverageDraw& d, const CoverageTriangle& t, const CoverageTriangle& u) {
    if (!cBlitLanes || !coverageBlit() || !vectorShading() || !d.atlas || !d.blend->lanes) return false;
    const CoverageTriangle* tri[2] = {&t, &u};
    int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
    for (const CoverageTriangle* c : tri) {
        if (c->x0 >= c->x1 || c->y0 >= c->y1) continue;
        x0 = std::min(x0, c->x0), x1 = std::max(x1, c->x1);
        y0 = std::min(y0, c->y0), y1 = std::max(y1, c->y1);
    }
    if (x0 >= x1 || y0 >= y1) return true; // nothing of the pair in the tile
    if (!blitFits(d, tri)) return false;
    return blitLanes(d, tri, x0, y0, x1, y1);
}

#else

bool coverageBlitLanes() {
    return false;
}

bool blitCoveragePair(const CoverageDraw&, const CoverageTriangle&, const CoverageTriangle&) {
    return false;
}

#endif

} // namespace vx::rk::gpu
