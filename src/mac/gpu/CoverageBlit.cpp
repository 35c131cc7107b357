#include "gpu/CoverageBlit.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <span>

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

// 1/255 as a 17-bit high part (exact times any byte) and the float nearest the rest, 2^-24 / 255.
constexpr float cUnormHigh = 0x1.0101p-8f, cUnormLow = 0x1.010102p-32f;

constexpr bool unormsExact() {
    for (int b = 0; b <= 255; ++b) {
        const float f = float(b), high = f * cUnormHigh, low = f * cUnormLow;
        if (double(high) != double(f) * double(cUnormHigh) || high + low != f / 255.0f) return false;
    }
    return true;
}
static_assert(unormsExact(), "a byte's unorm float must equal its division by 255");

constexpr int32_t cSpan = int32_t(1) << 14;

// What the lanes need of a pair in a tile: edge i of triangle k in lane 4k + i (lanes 3 and 7 hold
// zero edges). Each edge at the box's first pixel centre (modulo 2^32), its steps a pixel right and a
// row down, and the value it must be above inside (-1 on a top-left edge, else 0).
struct PairEdges {
    __m256i start, stepX, stepY, floor;
};

VX_BLIT inline void storeLanes(int32_t (&to)[8], __m256i v) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(to), v);
}

// The vertices' coordinates in the lanes of their edges: 4k + i holds vertex i of triangle k, lanes 3
// and 7 repeat vertex 0.
VX_BLIT inline __m256i vertexLanes(const int32_t* t, const int32_t* u) {
    return _mm256_setr_epi32(t[0], t[1], t[2], t[0], u[0], u[1], u[2], u[0]);
}

// Lane `lane` of v in every lane.
VX_BLIT inline __m256i laneOf(__m256i v, int lane) {
    return _mm256_permutevar8x32_epi32(v, _mm256_set1_epi32(lane));
}

// Each edge's extent, to the next vertex from its own, in the lanes of vertexLanes.
VX_BLIT inline __m256i edgeExtents(__m256i v) {
    return _mm256_sub_epi32(_mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(1, 2, 0, 3, 5, 6, 4, 7)), v);
}

// Each edge function at the pixel centre (left, top), modulo 2^32.
VX_BLIT inline __m256i edgeStarts(__m256i x, __m256i y, __m256i dx, __m256i dy, int32_t left, int32_t top) {
    const __m256i xs = _mm256_set1_epi32(left * 256 + 128), ys = _mm256_set1_epi32(top * 256 + 128);
    return _mm256_sub_epi32(_mm256_mullo_epi32(dx, _mm256_sub_epi32(ys, y)),
                            _mm256_mullo_epi32(dy, _mm256_sub_epi32(xs, x)));
}

// The value each edge must be above inside, in the lanes of vertexLanes.
VX_BLIT inline __m256i edgeFloors(const CoverageTriangle& t, const CoverageTriangle& u) {
    return _mm256_setr_epi32(-int32_t(t.topLeft[0]), -int32_t(t.topLeft[1]), -int32_t(t.topLeft[2]), 0,
                             -int32_t(u.topLeft[0]), -int32_t(u.topLeft[1]), -int32_t(u.topLeft[2]), 0);
}

// Texture coordinates (u, v) of two vertices as four doubles.
VX_BLIT inline __m256d texturePair(const float* a, const float* b) {
    const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a));
    const __m128i high = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b));
    return _mm256_cvtps_pd(_mm_castsi128_ps(_mm_unpacklo_epi64(low, high)));
}

VX_BLIT inline int32_t laneSpan(__m256i v) {
    __m128i low = _mm_min_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    __m128i high = _mm_max_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    low = _mm_min_epi32(low, _mm_shuffle_epi32(low, 0x4E)),
    high = _mm_max_epi32(high, _mm_shuffle_epi32(high, 0x4E));
    low = _mm_min_epi32(low, _mm_shuffle_epi32(low, 0xB1)),
    high = _mm_max_epi32(high, _mm_shuffle_epi32(high, 0xB1));
    return _mm_cvtsi128_si32(high) - _mm_cvtsi128_si32(low);
}

bool atlasServes(const Texture& atlas) {
    return atlas.format() == PixelFormat::R8Unorm && atlas.sampleCount() == 1 && atlas.width() >= 16 &&
           atlas.height() >= 4 && uint64_t(atlas.rowBytes()) * atlas.height() <= (uint64_t(1) << 30);
}

// False when the pair's values leave the range where the lanes compute exactly what the general path
// does; otherwise its shape. Nothing here depends on the tile. The draw's atlas is one
// coverageBlitServes accepts; `quad`: the pair is a quad's, as checkCoverageQuad takes it.
template <bool quad>
VX_BLIT bool checkPair(const Texture& atlas, const CoverageTriangle& t, const CoverageTriangle& u,
                       CoveragePairShape& s) {
    // w of 1.
    if (!quad)
        for (const CoverageTriangle* c : {&t, &u})
            if (c->invW[0] != 1.0f || c->invW[1] != 1.0f || c->invW[2] != 1.0f) return false;
    // The colour (with its alpha) of every vertex against the first's, and an alpha that keeps a zero
    // sample's fragment discarded. A quad's second triangle repeats two vertices of the first.
    const float* vertex[6] = {t.varyings, t.varyings + cCoverageVaryings, t.varyings + 2 * cCoverageVaryings,
                              u.varyings, u.varyings + cCoverageVaryings, u.varyings + 2 * cCoverageVaryings};
    const float* distinct[4] = {vertex[0], vertex[1], vertex[2], vertex[5]};
    const __m128i exponent = _mm_set1_epi32(0x7F800000);
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(vertex[0] + 2));
    __m128i same = _mm_set1_epi32(-1), infinite = _mm_setzero_si128();
    for (const float* v : std::span<const float* const>(quad ? distinct : vertex, quad ? 4 : 6)) {
        const __m128i colour = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 2));
        same = _mm_and_si128(same, _mm_cmpeq_epi32(colour, first));
        infinite = _mm_or_si128(infinite, _mm_cmpeq_epi32(_mm_and_si128(colour, exponent), exponent));
    }
    if (_mm_movemask_ps(_mm_castsi128_ps(infinite)) & 8) return false;
    s.colourFlat = _mm_movemask_epi8(same) == 0xFFFF;
    // Every sample's texels lie inside, no address is clamped, and the four bytes read at a sample's
    // first texel and the row below stay inside the texture: floor(x) in [0, w - 2], floor(y) in
    // [0, h - 3] for texel coordinates x = u w - 0.5, y = v h - 0.5.
    const double width = double(atlas.width()), height = double(atlas.height());
    const __m256d size = _mm256_setr_pd(width, height, width, height);
    const __m256d lowest = _mm256_set1_pd(cTexelMargin), half = _mm256_set1_pd(0.5);
    const __m256d highest = _mm256_setr_pd(width - 1 - cTexelMargin, height - 2 - cTexelMargin,
                                           width - 1 - cTexelMargin, height - 2 - cTexelMargin);
    const __m256d a = texturePair(vertex[0], vertex[1]), b = texturePair(vertex[2], vertex[3]),
                  c = texturePair(vertex[4], vertex[5]);
    __m256d inside = _mm256_castsi256_pd(_mm256_set1_epi32(-1));
    for (const __m256d& pair : {a, b, c}) {
        const __m256d texel = _mm256_sub_pd(_mm256_mul_pd(pair, size), half);
        inside = _mm256_and_pd(inside, _mm256_and_pd(_mm256_cmp_pd(texel, lowest, _CMP_GE_OQ),
                                                     _mm256_cmp_pd(texel, highest, _CMP_LE_OQ)));
    }
    if (_mm256_movemask_pd(inside) != 0xF) return false;
    // Edge functions in 32 bits: the pair's vertices span less than 2^14 subpixels each way, so over
    // its pixel centres (at most half a pixel past them) each product of an edge's extent and a
    // distance stays below 2^28.1, and their difference below 2^29.1.
    const __m256i x = vertexLanes(t.x, u.x), y = vertexLanes(t.y, u.y);
    if (!(laneSpan(x) < cSpan && laneSpan(y) < cSpan)) return false;
    const __m256i dx = edgeExtents(x), dy = edgeExtents(y);
    if (quad) {
        // Edge 0 of (c, b, d) is edge 1 of (a, b, c), b to c, run the other way; of the two directions of
        // an edge exactly one is top-left.
        s.shared = true;
    } else {
        // Edge 0 of the second triangle and edge 1 of the first sum to zero at one pixel centre (any:
        // the sum is linear and its steps cancel), with steps and floors that cancel too.
        alignas(32) int32_t start[8], ex[8], ey[8], floor[8];
        storeLanes(start, edgeStarts(x, y, dx, dy, 0, 0));
        storeLanes(ex, dx), storeLanes(ey, dy), storeLanes(floor, edgeFloors(t, u));
        s.shared = uint32_t(start[1]) + uint32_t(start[4]) == 0 && ey[1] == -ey[4] && ex[1] == -ex[4] &&
                   floor[1] + floor[4] == -1;
    }
    // The texel window may serve the pair when both triangles map pixels to texels by a translation:
    // two edges of each (and so the third) span as many texels as pixels each way, to within a small
    // tolerance (vertices snap to the subpixel grid).
    const __m256d texels = _mm256_mul_pd(size, _mm256_set1_pd(256));
    const __m256i extents = _mm256_unpacklo_epi32(dx, dy); // (dx, dy) of edges 0 and 1 of each triangle
    const __m256d spans[2] = {_mm256_sub_pd(_mm256_permute2f128_pd(a, b, 0x21), a),
                              _mm256_sub_pd(c, _mm256_permute2f128_pd(b, c, 0x21))};
    const __m256d subpixels[2] = {_mm256_cvtepi32_pd(_mm256_castsi256_si128(extents)),
                                  _mm256_cvtepi32_pd(_mm256_extracti128_si256(extents, 1))};
    const __m256d sign = _mm256_set1_pd(-0.0), tolerance = _mm256_set1_pd(4);
    __m256d translated = _mm256_castsi256_pd(_mm256_set1_epi32(-1));
    for (int k = 0; k < 2; ++k) {
        const __m256d off =
            _mm256_andnot_pd(sign, _mm256_sub_pd(_mm256_mul_pd(spans[k], texels), subpixels[k]));
        translated = _mm256_and_pd(translated, _mm256_cmp_pd(off, tolerance, _CMP_LT_OQ));
    }
    s.translated = _mm256_movemask_pd(translated) == 0xF;
    return true;
}

// The edges of a checked pair for its box from (left, top).
VX_BLIT inline PairEdges pairEdges(const CoverageTriangle& t, const CoverageTriangle& u, int32_t left,
                                   int32_t top) {
    const __m256i x = vertexLanes(t.x, u.x), y = vertexLanes(t.y, u.y);
    const __m256i dx = edgeExtents(x), dy = edgeExtents(y);
    return {edgeStarts(x, y, dx, dy, left, top),
            _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_slli_epi32(dy, 8)), _mm256_slli_epi32(dx, 8),
            edgeFloors(t, u)};
}

// Where the texel window of a translated pair starts: the texel the box's first pixel centre (left,
// top) samples first, by the map of the first triangle's first vertex, (u w, v h) there less half a
// texel. False when that is not a small finite texel.
VX_BLIT bool windowOrigin(const CoverageDraw& d, const CoverageTriangle& t, int32_t left, int32_t top,
                          int32_t& x, int32_t& y) {
    const __m128d texels =
        _mm_mul_pd(_mm_setr_pd(double(d.atlas->width()), double(d.atlas->height())), _mm_set1_pd(256));
    const __m128d at = _mm_sub_pd(
        _mm_mul_pd(_mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_castsi128_ps(
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t.varyings)))),
                                         texels),
                              _mm_sub_pd(_mm_setr_pd(double(left) * 256 + 128, double(top) * 256 + 128),
                                         _mm_cvtepi32_pd(_mm_setr_epi32(t.x[0], t.y[0], 0, 0)))),
                   _mm_set1_pd(1.0 / 256)),
        _mm_set1_pd(0.5));
    if (_mm_movemask_pd(_mm_cmplt_pd(_mm_andnot_pd(_mm_set1_pd(-0.0), at), _mm_set1_pd(1e9))) != 3)
        return false;
    const __m128i origin = _mm_cvttpd_epi32(_mm_floor_pd(at));
    x = _mm_cvtsi128_si32(origin), y = _mm_cvtsi128_si32(_mm_shuffle_epi32(origin, 1));
    return true;
}

// Below this doubled area, a triangle's weights are one float division each (see lambdaNarrow).
constexpr int64_t cNarrowArea = int64_t(1) << 24;

// A barycentric weight as the general path makes it: the edge value times 1 / area2, in doubles,
// rounded to a float.
VX_BLIT inline __m256 lambda(__m256i e, __m256d invLow, __m256d invHigh) {
    const __m128 low = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(e)), invLow));
    const __m128 high =
        _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(e, 1)), invHigh));
    return _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1);
}

// The same weight for a triangle with area2 below cNarrowArea, where a covered pixel's edge value lies
// in [0, area2]: e / area2 in floats, both exact, is the quotient rounded once, and the general path's
// rounds to the same float. Its double is within 2^-52 of the quotient, which, with a divisor below
// 2^24, is at least 2^-49 from any float's rounding midpoint (an exact midpoint would need e >= 2^24).
VX_BLIT inline __m256 lambdaNarrow(__m256i e, __m256 area) {
    return _mm256_div_ps(_mm256_cvtepi32_ps(e), area);
}

VX_BLIT inline __m256 clamp01(__m256 v) {
    return _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.0f)); // NaN gives 0
}

// The byte of v (clamped, times 255, rounded to nearest even) in the low eight bits of its lane: adding
// 1.5 * 2^23 leaves the rounded integer in the low mantissa bits, above which the lane holds 0x4B40.
// `clamp` false: v is known to lie in [0, 1 + 2^-23], where the clamp changes no byte.
template <bool clamp = true> VX_BLIT inline __m256i byteBits(__m256 v) {
    return _mm256_castps_si256(_mm256_add_ps(_mm256_mul_ps(clamp ? clamp01(v) : v, _mm256_set1_ps(255.0f)),
                                             _mm256_set1_ps(12582912.0f)));
}

// Four lanes of byteBits as the bytes of RGBA8 pixels: the shifts drop the high bits of G, B and A, and
// the upper half of each pixel comes from B and A alone.
VX_BLIT inline __m256i packBytes(__m256i r, __m256i g, __m256i b, __m256i a) {
    return _mm256_blend_epi16(_mm256_or_si256(r, _mm256_slli_epi32(g, 8)),
                              _mm256_or_si256(_mm256_slli_epi32(b, 16), _mm256_slli_epi32(a, 24)), 0xAA);
}

// A byte's b / 255.0f without the division: b times 1/255 in two parts, the first short enough that
// its product with a byte is exact, the sum rounded once; equal bit for bit for every byte.
VX_BLIT inline __m256 unorm(__m256i bytes) {
    const __m256 b = _mm256_cvtepi32_ps(bytes);
    return _mm256_add_ps(_mm256_mul_ps(b, _mm256_set1_ps(cUnormHigh)),
                         _mm256_mul_ps(b, _mm256_set1_ps(cUnormLow)));
}

// Barycentric weights, w and the lanes' choice of triangle for one group of eight pixels.
struct Weights {
    __m256 l0, l1, l2, w, pick; // pick: the lanes of the first triangle
};

// Varying j of the three vertices of both triangles, for varying() below to pick by lane.
struct VertexPicks {
    __m256 first[3], second[3];
};

VX_BLIT inline VertexPicks vertexPicks(const float* first, const float* second, uint32_t j) {
    VertexPicks p;
    for (uint32_t v = 0; v < 3; ++v) {
        p.first[v] = _mm256_set1_ps(first[v * cCoverageVaryings + j]);
        p.second[v] = _mm256_set1_ps(second[v * cCoverageVaryings + j]);
    }
    return p;
}

// The varying of VertexPicks, each lane with its own triangle's vertices, perspective-correct as the
// general path interpolates it.
VX_BLIT inline __m256 varying(const Weights& k, const VertexPicks& p) {
    __m256 at[3];
    for (int v = 0; v < 3; ++v)
        at[v] = _mm256_blendv_ps(p.second[v], p.first[v], k.pick);
    return _mm256_mul_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(k.l0, at[0]), _mm256_mul_ps(k.l1, at[1])),
                                       _mm256_mul_ps(k.l2, at[2])),
                         k.w);
}

// Varying j of both triangles' vertices as above. `flat`: all six vertices hold the same bits, which
// each lane then takes whatever its triangle.
VX_BLIT inline __m256 varying(const Weights& k, const float* first, const float* second, uint32_t j,
                              bool flat) {
    if (!flat) return varying(k, vertexPicks(first, second, j));
    const __m256 v = _mm256_set1_ps(first[j]);
    return _mm256_mul_ps(
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(k.l0, v), _mm256_mul_ps(k.l1, v)), _mm256_mul_ps(k.l2, v)),
        k.w);
}

VX_BLIT inline __m256i clampTo(__m256i v, int32_t last) {
    return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(last));
}

// Byte `index` of each stored pixel as a float in [0, 1], moved to the low byte by one shuffle.
VX_BLIT inline __m256 channel(__m256i pixels, int index) {
    const int8_t z = -128, i = int8_t(index);
    return unorm(_mm256_shuffle_epi8(pixels, _mm256_setr_epi8(i, z, z, z, i + 4, z, z, z, i + 8, z, z, z,
                                                              i + 12, z, z, z, i, z, z, z, i + 4, z, z, z,
                                                              i + 8, z, z, z, i + 12, z, z, z)));
}

// Pixels of a pair's box are shaded in bands of whole rows of at most this many pixels, eight at a
// time in row-major order whatever the box's width, then blended row by row.
constexpr int32_t cBandPixels = 512;

// The shaded fragments of a band, by pixel in row-major order over the box: alpha and the colour's
// varyings, each clamped to [0, 1] as the blend takes them, and whether the fragment is kept (all
// bits set).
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

// The band's texels from atlas rows y.. y + rows (inclusive) and columns x.. x + width; false, with
// nothing read, when they do not all lie inside the atlas with room for the eight-byte reads.
VX_BLIT bool fillWindow(Window& win, const Texture& atlas, int32_t x, int32_t y, int32_t width,
                        int32_t rows) {
    if (!(x >= 0 && y >= 0 && int64_t(x) + width + 9 <= int64_t(atlas.rowBytes()) &&
          int64_t(y) + rows + 1 <= int64_t(atlas.height())))
        return false;
    // Taken into locals: the stores below may alias the texture's fields.
    const size_t pitch = atlas.rowBytes();
    const uint8_t* source = atlas.data() + size_t(y) * pitch + size_t(x);
    float *left = win.left, *right = win.right;
    // A row narrower than eight: its right texels are its left ones a lane on.
    const __m256i nextLane = _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 7);
    for (int32_t r = 0; r <= rows; ++r, source += pitch, left += width, right += width) {
        // Eight at a time; a row's last store reaches into the next row's start, which that row writes.
        if (width < 8) {
            const __m256 texels =
                unorm(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(source))));
            _mm256_storeu_ps(left, texels);
            _mm256_storeu_ps(right, _mm256_permutevar8x32_ps(texels, nextLane));
            continue;
        }
        for (int32_t c = 0; c < width; c += 8) {
            const __m128i here = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + c));
            const __m128i next = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + c + 1));
            _mm256_storeu_ps(left + c, unorm(_mm256_cvtepu8_epi32(here)));
            _mm256_storeu_ps(right + c, unorm(_mm256_cvtepu8_epi32(next)));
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

// The bilinear sum of a sample's four texels with weights ax and ay right and down (wx0 = 1 - ax,
// wy0 = 1 - ay); every product is at least +0, so the sum starts from the first rather than from 0.
VX_BLIT inline __m256 bilinear(__m256 ax, __m256 ay, __m256 wx0, __m256 wy0, __m256 aboveLeft,
                               __m256 aboveRight, __m256 belowLeft, __m256 belowRight) {
    __m256 sum = _mm256_mul_ps(_mm256_mul_ps(wx0, wy0), aboveLeft);
    sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_mul_ps(ax, wy0), aboveRight));
    sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_mul_ps(wx0, ay), belowLeft));
    return _mm256_add_ps(sum, _mm256_mul_ps(_mm256_mul_ps(ax, ay), belowRight));
}

// The first eight pixels of a box `width` wide in row-major order (each lane's column and row), and
// the step to the next eight: stepX columns and stepY rows, less a row's width and one row more
// where the column passes the row's end.
struct BoxLanes {
    int32_t width, stepX, stepY;
    __m256i x, y;
};

// Each lane's column and row in boxes of widths 1 to 8, and where lane 8 would fall (the step); wider
// boxes hold the first eight columns of their first row.
struct BoxPattern {
    alignas(32) int32_t x[8], y[8];
    int32_t stepX, stepY;
};

constexpr std::array<BoxPattern, 9> boxPatterns() {
    std::array<BoxPattern, 9> patterns{};
    for (int32_t width = 1; width <= 8; ++width) {
        BoxPattern& p = patterns[size_t(width)];
        for (int32_t l = 0; l < 8; ++l)
            p.x[l] = l % width, p.y[l] = l / width;
        p.stepX = 8 % width, p.stepY = 8 / width;
    }
    for (int32_t l = 0; l < 8; ++l)
        patterns[0].x[l] = l, patterns[0].y[l] = 0;
    patterns[0].stepX = 8, patterns[0].stepY = 0;
    return patterns;
}

constexpr std::array<BoxPattern, 9> cBoxPatterns = boxPatterns();

VX_BLIT inline BoxLanes boxLanes(int32_t width) {
    const BoxPattern& p = cBoxPatterns[width <= 8 ? size_t(width) : 0];
    return {width, p.stepX, p.stepY, _mm256_load_si256(reinterpret_cast<const __m256i*>(p.x)),
            _mm256_load_si256(reinterpret_cast<const __m256i*>(p.y))};
}

// One triangle's three edge functions over the lanes, stepped through the box in row-major order.
struct LaneEdges {
    __m256i e[3], floor[3]; // inside where e > floor (need - 1) on all three edges
    __m256i advance[3];     // eight pixels on, within the row
    __m256i wrap[3];        // added where a lane passes the row's end: a row down, the width back
};

// Whether edge i of triangle k is the second triangle's edge 0 of a shared pair (CoveragePairShape::shared):
// neither stepped nor tested, its value the negation of the first triangle's edge 1.
constexpr bool sharedCopy(bool shared, int k, int i) {
    return shared && k == 1 && i == 0;
}

// Shades the `rows` rows of the box from its row `bandTop` into `band`, eight pixels at a time in
// row-major order; the edges start at the band's first pixel. `shared` (CoveragePairShape): the second
// triangle's edge 0 is neither stepped nor tested, as inside it exactly where the first's edge 1 is
// not, and its value is the negation. `narrow`: both triangles' area2 lie below cNarrowArea.
template <bool colourFlat, bool shared, bool narrow>
VX_BLIT void shadeBand(const CoverageDraw& d, const CoverageTriangle* const* tri, const BoxLanes& box,
                       LaneEdges* edges, const Window& win, int32_t rows, int32_t bandTop, Band& band) {
    const int32_t width = box.width;
    const Texture& atlas = *d.atlas;
    const __m256 fw = _mm256_set1_ps(float(atlas.width())), fh = _mm256_set1_ps(float(atlas.height()));
    const __m256 half = _mm256_set1_ps(0.5f), one = _mm256_set1_ps(1.0f);
    const __m256 discard = _mm256_set1_ps(d.discardAlpha);
    // The weights divide by area2 (narrow) or multiply by its reciprocal in doubles, not both.
    const __m256d inv[2] = {_mm256_set1_pd(narrow ? 0.0 : 1.0 / double(tri[0]->area2)),
                            _mm256_set1_pd(narrow ? 0.0 : 1.0 / double(tri[1]->area2))};
    const bool sameArea = tri[0]->area2 == tri[1]->area2;
    const __m256 area[2] = {_mm256_set1_ps(narrow ? float(tri[0]->area2) : 0.0f),
                            _mm256_set1_ps(narrow ? float(tri[1]->area2) : 0.0f)};
    const float *tv = tri[0]->varyings, *uv = tri[1]->varyings;
    const VertexPicks texU = vertexPicks(tv, uv, 0), texV = vertexPicks(tv, uv, 1);
    __m256i dx = box.x, dy = box.y;
    const __m256i stepX = _mm256_set1_epi32(box.stepX), stepY = _mm256_set1_epi32(box.stepY);
    const __m256i lastX = _mm256_set1_epi32(width - 1), widthV = _mm256_set1_epi32(width);
    const __m256i windowX = _mm256_set1_epi32(win.x), windowY = _mm256_set1_epi32(win.y + bandTop);
    const int32_t n = width * rows;
    for (int32_t j = 0; j < n; j += 8) {
        // Lanes past the band's last pixel may count as covered: their fragments are never blended.
        __m256i in[2], here[2][3];
        __m256i inside[2][3];
        for (int k = 0; k < 2; ++k)
            for (int i = 0; i < 3; ++i) {
                if (sharedCopy(shared, k, i)) continue;
                here[k][i] = edges[k].e[i];
                inside[k][i] = _mm256_cmpgt_epi32(here[k][i], edges[k].floor[i]);
            }
        in[0] = _mm256_and_si256(_mm256_and_si256(inside[0][0], inside[0][1]), inside[0][2]);
        in[1] = _mm256_and_si256(inside[1][1], inside[1][2]);
        in[1] = shared ? _mm256_andnot_si256(inside[0][1], in[1]) : _mm256_and_si256(inside[1][0], in[1]);
        // The lanes' pixels in the box; then the next eight: a lane that passes the row's end goes a row
        // down, the width back.
        const __m256i boxX = dx, boxY = dy;
        dx = _mm256_add_epi32(dx, stepX), dy = _mm256_add_epi32(dy, stepY);
        const __m256i past = _mm256_cmpgt_epi32(dx, lastX);
        dx = _mm256_sub_epi32(dx, _mm256_and_si256(past, widthV)), dy = _mm256_sub_epi32(dy, past);
        for (int k = 0; k < 2; ++k)
            for (int i = 0; i < 3; ++i) {
                if (sharedCopy(shared, k, i)) continue;
                edges[k].e[i] = _mm256_add_epi32(_mm256_add_epi32(edges[k].e[i], edges[k].advance[i]),
                                                 _mm256_and_si256(past, edges[k].wrap[i]));
            }
        const __m256i covered = _mm256_or_si256(in[0], in[1]);
        if (_mm256_testz_si256(covered, covered)) {
            _mm256_store_si256(reinterpret_cast<__m256i*>(band.keep + j), _mm256_setzero_si256());
            continue;
        }
        // Each lane takes the triangle that covers it (two triangles with a shared edge never both do).
        const __m256i first = in[0];
        const __m256 pick = _mm256_castsi256_ps(first);
        if (shared) here[1][0] = _mm256_sub_epi32(_mm256_setzero_si256(), here[0][1]);
        __m256i e[3];
        for (int i = 0; i < 3; ++i)
            e[i] = _mm256_blendv_epi8(here[1][i], here[0][i], first);
        __m256d invLow = inv[0], invHigh = inv[0];
        __m256 areas = area[0];
        if (narrow) {
            if (!sameArea) areas = _mm256_blendv_ps(area[1], area[0], pick);
        } else if (!sameArea) {
            invLow = _mm256_blendv_pd(
                inv[1], inv[0], _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(first))));
            invHigh = _mm256_blendv_pd(
                inv[1], inv[0],
                _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm256_extracti128_si256(first, 1))));
        }
        const __m256 l2 = narrow ? lambdaNarrow(e[0], areas) : lambda(e[0], invLow, invHigh),
                     l0 = narrow ? lambdaNarrow(e[1], areas) : lambda(e[1], invLow, invHigh),
                     l1 = narrow ? lambdaNarrow(e[2], areas) : lambda(e[2], invLow, invHigh);
        const __m256 w = _mm256_div_ps(one, _mm256_add_ps(_mm256_add_ps(l0, l1), l2));
        const Weights weights{l0, l1, l2, w, pick};
        // Covered lanes interpolate inside the texel range set-up checked; any value of the others is
        // harmless (the window test masks them, the gather clamps their addresses).
        const __m256 x = _mm256_sub_ps(_mm256_mul_ps(varying(weights, texU), fw), half);
        const __m256 y = _mm256_sub_ps(_mm256_mul_ps(varying(weights, texV), fh), half);
        const __m256 fx = _mm256_floor_ps(x), fy = _mm256_floor_ps(y);
        const __m256 ax = _mm256_sub_ps(x, fx), ay = _mm256_sub_ps(y, fy);
        const __m256i ix = _mm256_cvttps_epi32(fx), iy = _mm256_cvttps_epi32(fy);
        const __m256 wx0 = _mm256_sub_ps(one, ax), wy0 = _mm256_sub_ps(one, ay);
        // The window serves the group where every covered lane samples its own pixel's texels; its
        // texels go straight to the sum, not through memory as the gathered ones do.
        const bool windowed =
            win.on &&
            _mm256_testc_si256(_mm256_and_si256(_mm256_cmpeq_epi32(_mm256_sub_epi32(ix, boxX), windowX),
                                                _mm256_cmpeq_epi32(_mm256_sub_epi32(iy, boxY), windowY)),
                               covered);
        __m256 red;
        if (windowed) {
            red = bilinear(ax, ay, wx0, wy0, _mm256_loadu_ps(win.left + j), _mm256_loadu_ps(win.right + j),
                           _mm256_loadu_ps(win.left + j + width), _mm256_loadu_ps(win.right + j + width));
        } else {
            __m256 t[4];
            gatherTexels(atlas, ix, iy, t);
            red = bilinear(ax, ay, wx0, wy0, t[0], t[1], t[2], t[3]);
        }
        const __m256 alpha = _mm256_mul_ps(red, varying(weights, tv, uv, 5, colourFlat));
        // Kept unless alpha <= the threshold (NaN is kept, as the program keeps it).
        const __m256i keep =
            _mm256_and_si256(covered, _mm256_castps_si256(_mm256_cmp_ps(alpha, discard, _CMP_NLE_UQ)));
        _mm256_store_ps(band.alpha + j, clamp01(alpha));
        _mm256_store_ps(band.red + j, clamp01(varying(weights, tv, uv, 2, colourFlat)));
        _mm256_store_ps(band.green + j, clamp01(varying(weights, tv, uv, 3, colourFlat)));
        _mm256_store_ps(band.blue + j, clamp01(varying(weights, tv, uv, 4, colourFlat)));
        _mm256_store_si256(reinterpret_cast<__m256i*>(band.keep + j), keep);
    }
    // Lanes read past the band's last pixel are not kept.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(band.keep + ((n + 7) & ~7)), _mm256_setzero_si256());
}

using ShadeBand = void (*)(const CoverageDraw&, const CoverageTriangle* const*, const BoxLanes&, LaneEdges*,
                           const Window&, int32_t, int32_t, Band&);

// shadeBand by [colourFlat][shared][narrow].
constexpr ShadeBand cShadeBands[2][2][2] = {{{shadeBand<false, false, false>, shadeBand<false, false, true>},
                                             {shadeBand<false, true, false>, shadeBand<false, true, true>}},
                                            {{shadeBand<true, false, false>, shadeBand<true, false, true>},
                                             {shadeBand<true, true, false>, shadeBand<true, true, true>}}};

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
    // A row's last group of eight keeps only the lanes before the row's end.
    const int32_t last = (width - 1) & ~7;
    const __m256i tail = _mm256_cmpgt_epi32(_mm256_set1_epi32(width - last), lanes);
    // Taken into locals: the stores below may alias the target's and the draw's fields.
    const size_t pitch = d.target->rowBytes();
    const int32_t tileX1 = d.tileX1;
    uint8_t* row = d.target->texel(0, uint32_t(top));
    for (int32_t r = 0; r < rows; ++r, row += pitch) {
        for (int32_t g = 0; g < width; g += 8) {
            const int32_t i = r * width + g;
            __m256i keep = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(band.keep + i));
            if (g == last) keep = _mm256_and_si256(keep, tail);
            if (_mm256_testz_si256(keep, keep)) continue;
            // Pixels past the tile belong to another thread: a group that reaches past it reads and
            // writes only its kept pixels.
            uint8_t* pixels = row + size_t(left + g) * 4;
            const bool inside = left + g + 8 <= tileX1;
            const __m256i old =
                inside ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels))
                       : _mm256_mask_i32gather_epi32(_mm256_setzero_si256(),
                                                     reinterpret_cast<const int*>(pixels), lanes, keep, 4);
            const __m256 sr = _mm256_loadu_ps(band.red + i), sg = _mm256_loadu_ps(band.green + i),
                         sb = _mm256_loadu_ps(band.blue + i), sa = _mm256_loadu_ps(band.alpha + i);
            const __m256 fs = over ? sa : _mm256_add_ps(s0, _mm256_mul_ps(s1, sa));
            const __m256 fd = over ? _mm256_sub_ps(d0, sa) : _mm256_add_ps(d0, _mm256_mul_ps(d1, sa));
            const __m256 fsa = over ? fs : _mm256_add_ps(sa0, _mm256_mul_ps(sa1, sa));
            const __m256 fda = over ? fd : _mm256_add_ps(da0, _mm256_mul_ps(da1, sa));
            // Source-over of values in [0, 1] (the band's are clamped, never NaN): s sa <= sa and
            // d (1 - sa) <= 1 - sa, which is exact for sa >= 1/2 and within 2^-25 of it below, so
            // each sum is at most 1 + 2^-23, whose byte is 255 as 1's is; none is below 0.
            constexpr bool clamp = !over;
            const __m256i out = packBytes(
                byteBits<clamp>(_mm256_add_ps(_mm256_mul_ps(sr, fs), _mm256_mul_ps(channel(old, 0), fd))),
                byteBits<clamp>(_mm256_add_ps(_mm256_mul_ps(sg, fs), _mm256_mul_ps(channel(old, 1), fd))),
                byteBits<clamp>(_mm256_add_ps(_mm256_mul_ps(sb, fs), _mm256_mul_ps(channel(old, 2), fd))),
                byteBits<clamp>(_mm256_add_ps(_mm256_mul_ps(sa, fsa), _mm256_mul_ps(channel(old, 3), fda))));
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

VX_BLIT void blitLanes(const CoverageDraw& d, const CoverageTriangle* const* tri,
                       const CoveragePairShape& shape, int32_t left, int32_t top, int32_t right,
                       int32_t bottom) {
    const PairEdges pair = pairEdges(*tri[0], *tri[1], left, top);
    // The target rows the blend reads, fetched while the box is shaded.
    const size_t pitch = d.target->rowBytes(), last = size_t(right - 1 - left) * 4;
    const uint8_t* row = d.target->texel(uint32_t(left), uint32_t(top));
    for (int32_t y = top; y < bottom; ++y, row += pitch) {
        __builtin_prefetch(row);
        __builtin_prefetch(row + last);
    }
    const int32_t width = right - left;
    // A box of at most a band's pixels (a glyph's) is one band, without the division.
    const int32_t height = bottom - top;
    const int32_t bandRows =
        width * height <= cBandPixels ? height : std::max<int32_t>(1, cBandPixels / width);
    const BoxLanes box = boxLanes(width);
    // Each edge eight pixels on within a row, and where a lane passes the row's end: a row down, the
    // width back; edge values as the lanes spread them.
    const __m256i advance = _mm256_add_epi32(_mm256_mullo_epi32(pair.stepX, _mm256_set1_epi32(box.stepX)),
                                             _mm256_mullo_epi32(pair.stepY, _mm256_set1_epi32(box.stepY)));
    const __m256i wrap =
        _mm256_sub_epi32(pair.stepY, _mm256_mullo_epi32(pair.stepX, _mm256_set1_epi32(width)));
    LaneEdges edges[2];
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < 3; ++i) {
            if (sharedCopy(shape.shared, k, i)) continue;
            const int lane = 4 * k + i;
            edges[k].floor[i] = laneOf(pair.floor, lane);
            edges[k].advance[i] = laneOf(advance, lane);
            edges[k].wrap[i] = laneOf(wrap, lane);
        }
    const bool narrow = tri[0]->area2 < cNarrowArea && tri[1]->area2 < cNarrowArea;
    const ShadeBand shade = cShadeBands[shape.colourFlat][shape.shared][narrow];
    Band band;
    Window win;
    const bool aligned = shape.translated && windowOrigin(d, *tri[0], left, top, win.x, win.y);
    for (int32_t bandTop = 0; bandTop < bottom - top; bandTop += bandRows) {
        const int32_t rows = std::min(bandRows, bottom - top - bandTop);
        // Each edge at the band's first pixel, then at the lanes' first eight pixels.
        const __m256i start =
            _mm256_add_epi32(pair.start, _mm256_mullo_epi32(pair.stepY, _mm256_set1_epi32(bandTop)));
        for (int k = 0; k < 2; ++k)
            for (int i = 0; i < 3; ++i) {
                if (sharedCopy(shape.shared, k, i)) continue;
                const int lane = 4 * k + i;
                edges[k].e[i] =
                    _mm256_add_epi32(laneOf(start, lane),
                                     _mm256_add_epi32(_mm256_mullo_epi32(box.x, laneOf(pair.stepX, lane)),
                                                      _mm256_mullo_epi32(box.y, laneOf(pair.stepY, lane))));
            }
        win.on = aligned && fillWindow(win, *d.atlas, win.x, win.y + bandTop, width, rows);
        shade(d, tri, box, edges, win, rows, bandTop, band);
        // Source-over's factors are sa and 1 - sa with the bits the general factors give (sa is never -0).
        if (d.blend->sourceOver)
            blendBand<true>(d, band, left, width, top + bandTop, rows);
        else
            blendBand<false>(d, band, left, width, top + bandTop, rows);
    }
}

#undef VX_BLIT

} // namespace

bool coverageBlitLanes() {
    return cBlitLanes;
}

bool coverageBlitServes(const Texture* atlas, const SampleBlend& blend) {
    return cBlitLanes && coverageBlit() && vectorShading() && atlas && blend.lanes && atlasServes(*atlas);
}

bool checkCoveragePair(const Texture* atlas, const SampleBlend& blend, const CoverageTriangle& t,
                       const CoverageTriangle& u, CoveragePairShape& shape) {
    return coverageBlitServes(atlas, blend) && checkPair<false>(*atlas, t, u, shape);
}

bool checkCoverageQuad(const Texture& atlas, const CoverageTriangle& t, const CoverageTriangle& u,
                       CoveragePairShape& shape) {
    return checkPair<true>(atlas, t, u, shape);
}

void blitCheckedCoveragePair(const CoverageDraw& d, const CoverageTriangle& t, const CoverageTriangle& u,
                             const CoveragePairShape& shape) {
    const CoverageTriangle* tri[2] = {&t, &u};
    int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
    for (const CoverageTriangle* c : tri) {
        if (c->x0 >= c->x1 || c->y0 >= c->y1) continue;
        x0 = std::min(x0, c->x0), x1 = std::max(x1, c->x1);
        y0 = std::min(y0, c->y0), y1 = std::max(y1, c->y1);
    }
    if (x0 >= x1 || y0 >= y1) return; // nothing of the pair in the tile
    blitLanes(d, tri, shape, x0, y0, x1, y1);
}

bool blitCoveragePair(const CoverageDraw& d, const CoverageTriangle& t, const CoverageTriangle& u) {
    CoveragePairShape shape;
    if (!checkCoveragePair(d.atlas, *d.blend, t, u, shape)) return false;
    blitCheckedCoveragePair(d, t, u, shape);
    return true;
}

#else

bool coverageBlitLanes() {
    return false;
}

bool coverageBlitServes(const Texture*, const SampleBlend&) {
    return false;
}

bool checkCoveragePair(const Texture*, const SampleBlend&, const CoverageTriangle&, const CoverageTriangle&,
                       CoveragePairShape&) {
    return false;
}

bool checkCoverageQuad(const Texture&, const CoverageTriangle&, const CoverageTriangle&, CoveragePairShape&) {
    return false;
}

void blitCheckedCoveragePair(const CoverageDraw&, const CoverageTriangle&, const CoverageTriangle&,
                             const CoveragePairShape&) {}

bool blitCoveragePair(const CoverageDraw&, const CoverageTriangle&, const CoverageTriangle&) {
    return false;
}

#endif

} // namespace vx::rk::gpu
