#include "gpu/CoverageBlit.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>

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

// One triangle's edge functions for eight pixels of a row and its values for the lanes.
struct LaneTriangle {
    __m256i e[3], step[3], floor[3]; // inside where e > floor (need - 1) on all three edges; step: 8 pixels
    __m256i beforeX0, x1;            // columns (beforeX0, x1) of the tile it may shade
    __m256i lane[3];                 // each lane's step from the group's first pixel
    bool rows;                       // whether the current row is in its range
};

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

VX_BLIT bool blitLanes(const CoverageDraw& d, const CoverageTriangle* const* tri, int32_t left, int32_t top,
                       int32_t right, int32_t bottom) {
    const Texture& atlas = *d.atlas;
    const uint8_t* texels = atlas.data();
    const int32_t lastX = int32_t(atlas.width()) - 1, lastY = int32_t(atlas.height()) - 1;
    const __m256i rowBytes = _mm256_set1_epi32(int32_t(atlas.rowBytes()));
    const __m256 fw = _mm256_set1_ps(float(atlas.width())), fh = _mm256_set1_ps(float(atlas.height()));
    const __m256 half = _mm256_set1_ps(0.5f), one = _mm256_set1_ps(1.0f);
    const __m256 discard = _mm256_set1_ps(d.discardAlpha);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), byte = _mm256_set1_epi32(0xFF);
    const SampleBlend& b = *d.blend;
    const __m256 s0 = _mm256_set1_ps(b.source0[0]), s1 = _mm256_set1_ps(b.source1[0]);
    const __m256 d0 = _mm256_set1_ps(b.destination0[0]), d1 = _mm256_set1_ps(b.destination1[0]);
    const __m256 sa0 = _mm256_set1_ps(b.source0[3]), sa1 = _mm256_set1_ps(b.source1[3]);
    const __m256 da0 = _mm256_set1_ps(b.destination0[3]), da1 = _mm256_set1_ps(b.destination1[3]);
    const __m256d inv[2] = {_mm256_set1_pd(1.0 / double(tri[0]->area2)),
                            _mm256_set1_pd(1.0 / double(tri[1]->area2))};
    Texture& target = *d.target;

    bool flat[cCoverageVaryings];
    for (uint32_t j = 0; j < cCoverageVaryings; ++j) {
        flat[j] = true;
        for (const CoverageTriangle* t : {tri[0], tri[1]})
            for (uint32_t v = 0; v < 3; ++v)
                flat[j] = flat[j] &&
                          std::memcmp(&t->varyings[v * cCoverageVaryings + j], tri[0]->varyings + j, 4) == 0;
    }
    LaneTriangle lt[2];
    for (int k = 0; k < 2; ++k) {
        const CoverageTriangle& t = *tri[k];
        for (int i = 0; i < 3; ++i) {
            const int j = (i + 1) % 3;
            const int32_t stepX = -256 * (t.y[j] - t.y[i]);
            lt[k].step[i] = _mm256_set1_epi32(int32_t(8 * uint32_t(stepX)));
            lt[k].floor[i] = _mm256_set1_epi32(t.topLeft[i] ? -1 : 0);
            lt[k].lane[i] = _mm256_mullo_epi32(lanes, _mm256_set1_epi32(stepX));
        }
        lt[k].beforeX0 = _mm256_set1_epi32(t.x0 - 1);
        lt[k].x1 = _mm256_set1_epi32(t.x1);
    }

    // Each edge at the first pixel of the top row, then a row further down at each step; values are
    // taken modulo 2^32, exact where they fit (over the box they all do).
    uint32_t rowStart[2][3], rowStep[2][3];
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < 3; ++i) {
            const CoverageTriangle& t = *tri[k];
            rowStart[k][i] = uint32_t(edgeValue(t, i, int64_t(left) * 256 + 128, int64_t(top) * 256 + 128));
            rowStep[k][i] = uint32_t(256 * (int64_t(t.x[(i + 1) % 3]) - t.x[i]));
        }
    for (int32_t py = top; py < bottom; ++py) {
        for (int k = 0; k < 2; ++k) {
            const CoverageTriangle& t = *tri[k];
            lt[k].rows = t.x0 < t.x1 && py >= t.y0 && py < t.y1;
            for (int i = 0; i < 3; ++i) {
                // Lanes past the row may wrap; they are masked off.
                lt[k].e[i] = _mm256_add_epi32(_mm256_set1_epi32(int32_t(rowStart[k][i])), lt[k].lane[i]);
                rowStart[k][i] += rowStep[k][i];
            }
        }
        if (!lt[0].rows && !lt[1].rows) continue;
        uint8_t* row = target.texel(0, uint32_t(py));
        for (int32_t g = left; g < right; g += 8) {
            const __m256i column = _mm256_add_epi32(_mm256_set1_epi32(g), lanes);
            __m256i in[2], here[2][3];
            for (int k = 0; k < 2; ++k) {
                LaneTriangle& l = lt[k];
                in[k] = _mm256_and_si256(_mm256_cmpgt_epi32(column, l.beforeX0),
                                         _mm256_cmpgt_epi32(l.x1, column));
                for (int i = 0; i < 3; ++i) {
                    here[k][i] = l.e[i];
                    in[k] = _mm256_and_si256(in[k], _mm256_cmpgt_epi32(l.e[i], l.floor[i]));
                    l.e[i] = _mm256_add_epi32(l.e[i], l.step[i]);
                }
                if (!l.rows) in[k] = _mm256_setzero_si256();
            }
            const __m256i covered = _mm256_or_si256(in[0], in[1]);
            if (_mm256_testz_si256(covered, covered)) continue;
            // Each lane takes the triangle that covers it (two triangles with a shared edge never both do).
            const __m256i first = in[0];
            const __m256 pick = _mm256_castsi256_ps(first);
            __m256i e[3];
            for (int i = 0; i < 3; ++i)
                e[i] = _mm256_blendv_epi8(here[1][i], here[0][i], first);
            const __m256d invLow = _mm256_blendv_pd(
                inv[1], inv[0], _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(first))));
            const __m256d invHigh = _mm256_blendv_pd(
                inv[1], inv[0],
                _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm256_extracti128_si256(first, 1))));
            const __m256 l2 = lambda(e[0], invLow, invHigh), l0 = lambda(e[1], invLow, invHigh),
                         l1 = lambda(e[2], invLow, invHigh);
            const __m256 w = _mm256_div_ps(one, _mm256_add_ps(_mm256_add_ps(l0, l1), l2));
            const Weights weights{l0, l1, l2, w, pick};
            const float *tv = tri[0]->varyings, *uv = tri[1]->varyings;
            const __m256 x =
                _mm256_sub_ps(_mm256_mul_ps(tame(varying(weights, tv, uv, 0, flat[0])), fw), half);
            const __m256 y =
                _mm256_sub_ps(_mm256_mul_ps(tame(varying(weights, tv, uv, 1, flat[1])), fh), half);
            const __m256 fx = _mm256_floor_ps(x), fy = _mm256_floor_ps(y);
            const __m256 ax = _mm256_sub_ps(x, fx), ay = _mm256_sub_ps(y, fy);
            const __m256i ix = _mm256_cvttps_epi32(fx), iy = _mm256_cvttps_epi32(fy);
            // Each sample's four texels as 32-bit lanes: left and right above, left and right below.
            __m256i texel[4];
            const __m256i cx = clampTo(ix, lastX - 1), cy = clampTo(iy, lastY - 2);
            const int32_t x0 = _mm256_cvtsi256_si32(cx), y0 = _mm256_cvtsi256_si32(cy);
            const __m256i run = _mm256_add_epi32(_mm256_set1_epi32(x0), lanes);
            const __m256i along =
                _mm256_and_si256(_mm256_cmpeq_epi32(cx, run), _mm256_cmpeq_epi32(cy, _mm256_set1_epi32(y0)));
            if (_mm256_testc_si256(along, covered)) {
                // The covered lanes sample one row pair at consecutive columns (unturned, unscaled
                // glyphs): two reads of sixteen bytes. Nine of them are used; the sixteen stay inside.
                const uint8_t* above = texels + size_t(y0) * uint32_t(_mm256_cvtsi256_si32(rowBytes)) + x0;
                const uint8_t* below = above + _mm256_cvtsi256_si32(rowBytes);
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(below));
                texel[0] = _mm256_cvtepu8_epi32(a), texel[1] = _mm256_cvtepu8_epi32(_mm_srli_si128(a, 1));
                texel[2] = _mm256_cvtepu8_epi32(b), texel[3] = _mm256_cvtepu8_epi32(_mm_srli_si128(b, 1));
            } else {
                // A texel and its right neighbour in the low bytes of four read at once (lanes not
                // covered are kept at addresses inside too).
                const __m256i offset = _mm256_add_epi32(_mm256_mullo_epi32(cy, rowBytes), cx);
                const auto* base = reinterpret_cast<const int*>(texels);
                const __m256i above = _mm256_i32gather_epi32(base, offset, 1);
                const __m256i below = _mm256_i32gather_epi32(base, _mm256_add_epi32(offset, rowBytes), 1);
                texel[0] = _mm256_and_si256(above, byte),
                texel[1] = _mm256_and_si256(_mm256_srli_epi32(above, 8), byte);
                texel[2] = _mm256_and_si256(below, byte),
                texel[3] = _mm256_and_si256(_mm256_srli_epi32(below, 8), byte);
            }
            const __m256i ink =
                _mm256_or_si256(_mm256_or_si256(texel[0], texel[1]), _mm256_or_si256(texel[2], texel[3]));
            // No ink under any lane: every sample is 0, every fragment is discarded.
            if (_mm256_testz_si256(ink, ink)) continue;
            const __m256 t00 = unorm(texel[0]), t01 = unorm(texel[1]), t10 = unorm(texel[2]),
                         t11 = unorm(texel[3]);
            const __m256 wx0 = _mm256_sub_ps(one, ax), wy0 = _mm256_sub_ps(one, ay);
            __m256 red = _mm256_add_ps(_mm256_setzero_ps(), _mm256_mul_ps(_mm256_mul_ps(wx0, wy0), t00));
            red = _mm256_add_ps(red, _mm256_mul_ps(_mm256_mul_ps(ax, wy0), t01));
            red = _mm256_add_ps(red, _mm256_mul_ps(_mm256_mul_ps(wx0, ay), t10));
            red = _mm256_add_ps(red, _mm256_mul_ps(_mm256_mul_ps(ax, ay), t11));
            const __m256 alpha = _mm256_mul_ps(red, varying(weights, tv, uv, 5, flat[5]));
            // Kept unless alpha <= the threshold (NaN is kept, as the program keeps it).
            const __m256i keep =
                _mm256_and_si256(covered, _mm256_castps_si256(_mm256_cmp_ps(alpha, discard, _CMP_NLE_UQ)));
            if (_mm256_testz_si256(keep, keep)) continue;
            // Pixels past the tile belong to another thread: a group that reaches past it reads and
            // writes only its kept pixels.
            uint8_t* pixels = row + size_t(g) * 4;
            const bool inside = g + 8 <= d.tileX1;
            const __m256i old =
                inside ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels))
                       : _mm256_mask_i32gather_epi32(_mm256_setzero_si256(),
                                                     reinterpret_cast<const int*>(pixels), lanes, keep, 4);
            const __m256 sr = clamp01(varying(weights, tv, uv, 2, flat[2])),
                         sg = clamp01(varying(weights, tv, uv, 3, flat[3])),
                         sb = clamp01(varying(weights, tv, uv, 4, flat[4]));
            const __m256 sa = clamp01(alpha);
            const __m256 fs = _mm256_add_ps(s0, _mm256_mul_ps(s1, sa)),
                         fd = _mm256_add_ps(d0, _mm256_mul_ps(d1, sa));
            const __m256 fsa = _mm256_add_ps(sa0, _mm256_mul_ps(sa1, sa));
            const __m256 fda = _mm256_add_ps(da0, _mm256_mul_ps(da1, sa));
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
