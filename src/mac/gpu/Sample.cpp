/*
 * Reads and writes single texels as float colours and samples textures with nearest or bilinear
 * filtering. A single sample runs through one template, which bounds the coordinates, scales them
 * to texels, maps them into the texture and fetches. The run function has a direct path for one
 * common setup, four samples at a time where possible and then a scalar loop, and uses the
 * template for the rest. Those paths repeat the template's float operations in the same order, so
 * a change to the arithmetic in one must be made in all. A process-wide atomic flag switches the
 * four-wide loop.
 */
#include "gpu/Sample.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "gpu/Blend.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace vx::rk::gpu {

namespace {

// b / 255.0f for every byte, looked up rather than divided.
struct UnormTable {
    float value[256];
    UnormTable() {
        for (int b = 0; b < 256; ++b)
            value[b] = float(b) / 255.0f;
    }
};
// Constant once constructed, so threads can read it together without locking.
const UnormTable cUnorm;

// Outside the texture the result is zero in all channels, alpha included, whereas a one-channel
// texel inside it reads as (value, 0, 0, 1). A multisample texture yields its first sample.
inline Float4 texelOf(const Texture& texture, uint32_t x, uint32_t y) {
    if (x >= texture.width() || y >= texture.height()) return {};
    const uint8_t* p = texture.texel(x, y);
    const float* unorm = cUnorm.value;
    switch (texture.format()) {
    case PixelFormat::RGBA8Unorm: return {unorm[p[0]], unorm[p[1]], unorm[p[2]], unorm[p[3]]};
    case PixelFormat::R8Unorm: return {unorm[p[0]], 0, 0, 1};
    case PixelFormat::Depth32Float: {
        float d;
        // Copied bytewise because the storage is a byte array, not an array of floats.
        std::memcpy(&d, p, 4);
        return {d, 0, 0, 1};
    }
    case PixelFormat::Invalid: break;
    }
    return {};
}

} // namespace

Float4 readTexel(const Texture& texture, uint32_t x, uint32_t y) {
    return texelOf(texture, x, y);
}

// Writes outside the texture are dropped. R8Unorm keeps red alone, and Depth32Float stores red's
// bits with no clamping. In a multisample texture only the first sample changes.
void writeTexel(Texture& texture, uint32_t x, uint32_t y, const Float4& color) {
    if (x >= texture.width() || y >= texture.height()) return;
    uint8_t* p = texture.texel(x, y);
    switch (texture.format()) {
    case PixelFormat::RGBA8Unorm:
        p[0] = unormByte(color.x), p[1] = unormByte(color.y), p[2] = unormByte(color.z),
        p[3] = unormByte(color.w);
        break;
    case PixelFormat::R8Unorm: p[0] = unormByte(color.x); break;
    case PixelFormat::Depth32Float: std::memcpy(p, &color.x, 4); break;
    case PixelFormat::Invalid: break;
    }
}

namespace {

// Texel coordinates are kept far inside the integer range; NaN counts as 0.
inline float tame(float v) {
    // Only NaN differs from itself. It has to go before the later conversion to an integer, which
    // is undefined for NaN.
    if (!(v == v)) return 0.0f;
    return v < -1.0e9f ? -1.0e9f : (v > 1.0e9f ? 1.0e9f : v);
}

// The size must be above zero. The remainder keeps the sign of i, hence the second step: with size
// 4, Repeat takes -1 to -1, then 3, and takes 4 to 0. Any other mode clamps, giving 0 and 3 for
// the same inputs.
inline int64_t address(int64_t i, int64_t size, AddressMode mode) {
    if (mode == AddressMode::Repeat) return ((i % size) + size) % size;
    return i < 0 ? 0 : (i >= size ? size - 1 : i);
}

inline Float4 texelAt(const Texture& t, int64_t x, int64_t y) {
    return texelOf(t, uint32_t(x), uint32_t(y));
}

} // namespace

namespace {

// sample(), or its red channel alone (the others left 0) with the same arithmetic.
template <bool RedOnly> Float4 sampled(const Texture& texture, const Sampler& sampler, float u, float v) {
    const SamplerDescriptor& d = sampler.descriptor();
    const int64_t w = texture.width(), h = texture.height();
    // An empty texture has no texel to clamp to, and Repeat would divide by zero.
    if (w == 0 || h == 0) return {};
    float x = tame(u), y = tame(v);
    if (d.normalizedCoordinates) x *= float(w), y *= float(h);
    // Without mipmaps there is no minification: the magnification filter decides.
    if (d.magFilter == SamplerFilter::Nearest) {
        // Floor, not truncation, keeps texels evenly wide below zero: -0.25 becomes -1, which
        // Repeat maps to the last texel, where truncation would pick texel 0.
        int64_t i = address(int64_t(std::floor(x)), w, d.addressU);
        int64_t j = address(int64_t(std::floor(y)), h, d.addressV);
        return texelAt(texture, i, j);
    }
    // Texel centres lie at half coordinates, so the shift puts centre i at integer i. With width 4
    // and u = 0.5, x goes from 2.0 to 1.5, so texels 1 and 2 each weigh one half.
    x -= 0.5f, y -= 0.5f;
    const float fx = std::floor(x), fy = std::floor(y);
    const float a = x - fx, b = y - fy;
    const int64_t i0 = int64_t(fx), j0 = int64_t(fy);
    // Each neighbour is mapped on its own, so with Repeat and width 4 the pair starting at 3 is
    // texels 3 and 0, blending across the seam.
    const int64_t xs[2] = {address(i0, w, d.addressU), address(i0 + 1, w, d.addressU)};
    const int64_t ys[2] = {address(j0, h, d.addressV), address(j0 + 1, h, d.addressV)};
    const float wx[2] = {1.0f - a, a}, wy[2] = {1.0f - b, b};
    Float4 r;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            const float k = wx[i] * wy[j];
            const Float4 t = texelAt(texture, xs[i], ys[j]);
            r.x += k * t.x;
            if (!RedOnly) r.y += k * t.y, r.z += k * t.z, r.w += k * t.w;
        }
    return r;
}

} // namespace

Float4 sample(const Texture& texture, const Sampler& sampler, float u, float v) {
    return sampled<false>(texture, sampler, u, v);
}

float sampleRed(const Texture& texture, const Sampler& sampler, float u, float v) {
    return sampled<true>(texture, sampler, u, v).x;
}

// Reads a u, v pair every `stride` floats and writes `count` values to `red`, each matching
// sampleRed() for that pair.
void sampleRedRun(const Texture& texture, const Sampler& sampler, const float* uv, size_t stride,
                  uint32_t count, float* red) {
    const SamplerDescriptor& d = sampler.descriptor();
    const int64_t w = texture.width(), h = texture.height();
    // The direct path finds a texel at byte x of its row, which holds only for single-sample
    // R8Unorm. Nonzero sizes give the clamps below a valid upper bound.
    const bool common = texture.format() == PixelFormat::R8Unorm && texture.sampleCount() == 1 && w > 0 &&
                        h > 0 && d.magFilter == SamplerFilter::Linear && d.normalizedCoordinates &&
                        d.addressU == AddressMode::ClampToEdge && d.addressV == AddressMode::ClampToEdge;
    if (!common) {
        for (uint32_t i = 0; i < count; ++i, uv += stride)
            red[i] = sampled<true>(texture, sampler, uv[0], uv[1]).x;
        return;
    }
    // Bilinear over a one-byte texture with clamped addresses: sampled()'s arithmetic with the
    // texel reads made directly (a clamped address is always inside).
    const uint8_t* bytes = texture.data();
    const uint64_t row = texture.rowBytes();
    const float* unorm = cUnorm.value;
    const float fw = float(w), fh = float(h);
    // Shared by both loops: the scalar one resumes wherever the four-wide one stops.
    uint32_t i = 0;
#if defined(__SSE2__)
    // Four samples at once: the same float operations per lane, the texel reads one by one. A group
    // with a coordinate past 2^22 texels (where the integer floor below would not hold) goes on to
    // the scalar loop with the rest.
    if (vectorShading()) {
        const __m128 lowest = _mm_set1_ps(-1.0e9f), highest = _mm_set1_ps(1.0e9f), half = _mm_set1_ps(0.5f);
        const __m128 one = _mm_set1_ps(1.0f), vw = _mm_set1_ps(fw), vh = _mm_set1_ps(fh);
        // `sign` has only the sign bit set, so and-not with it yields the magnitude for the
        // comparison with 2^22.
        const __m128 limit = _mm_set1_ps(4194304.0f), sign = _mm_set1_ps(-0.0f);
        const auto tamed = [&](__m128 v) {
            // The mask is all zero bits in a NaN lane, so that lane ends as 0 whatever min and max
            // made of it.
            const __m128 number = _mm_cmpord_ps(v, v); // NaN counts as 0
            return _mm_and_ps(number, _mm_min_ps(_mm_max_ps(v, lowest), highest));
        };
        const auto floored = [](__m128 v) { // exact below 2^22 in magnitude
            // Conversion truncates toward zero, so 1 is taken off where that rounded up: -1.25
            // becomes -1, which is greater, and then -2.
            const __m128 t = _mm_cvtepi32_ps(_mm_cvttps_epi32(v));
            return _mm_sub_ps(t, _mm_and_ps(_mm_cmpgt_ps(t, v), _mm_set1_ps(1.0f)));
        };
        const int64_t lastX = w - 1, lastY = h - 1;
        for (; i + 4 <= count; i += 4) {
            const float* p = uv + i * stride;
            const __m128 u = _mm_setr_ps(p[0], p[stride], p[2 * stride], p[3 * stride]);
            const __m128 v = _mm_setr_ps(p[1], p[stride + 1], p[2 * stride + 1], p[3 * stride + 1]);
            const __m128 x = _mm_sub_ps(_mm_mul_ps(tamed(u), vw), half);
            const __m128 y = _mm_sub_ps(_mm_mul_ps(tamed(v), vh), half);
            const __m128 far = _mm_or_ps(_mm_cmpge_ps(_mm_andnot_ps(sign, x), limit),
                                         _mm_cmpge_ps(_mm_andnot_ps(sign, y), limit));
            // Nothing of this group has been stored and i still names its first sample, so the
            // scalar loop redoes it whole.
            if (_mm_movemask_ps(far)) break;
            const __m128 fx = floored(x), fy = floored(y);
            const __m128 a = _mm_sub_ps(x, fx), b = _mm_sub_ps(y, fy);
            alignas(16) int32_t ix[4], iy[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(ix), _mm_cvttps_epi32(fx));
            _mm_store_si128(reinterpret_cast<__m128i*>(iy), _mm_cvttps_epi32(fy));
            alignas(16) float t00[4], t01[4], t10[4], t11[4];
            for (int k = 0; k < 4; ++k) {
                // At an edge both columns clamp to the same texel: with width 4 and u = 0, x is
                // -0.5, the floor is -1, and x0 and x1 are both 0, so the edge texel gets the full
                // weight.
                const uint64_t x0 = uint64_t(std::clamp<int64_t>(ix[k], 0, lastX)),
                               x1 = uint64_t(std::clamp<int64_t>(int64_t(ix[k]) + 1, 0, lastX));
                const uint8_t* r0 = bytes + uint64_t(std::clamp<int64_t>(iy[k], 0, lastY)) * row;
                const uint8_t* r1 = bytes + uint64_t(std::clamp<int64_t>(int64_t(iy[k]) + 1, 0, lastY)) * row;
                // In these names the first digit is the row and the second the column.
                t00[k] = unorm[r0[x0]], t01[k] = unorm[r0[x1]], t10[k] = unorm[r1[x0]],
                t11[k] = unorm[r1[x1]];
            }
            const __m128 wx0 = _mm_sub_ps(one, a), wy0 = _mm_sub_ps(one, b);
            // Summing from zero in the template's order, with each weight product formed first,
            // keeps the rounding the same as in the scalar code.
            __m128 r = _mm_setzero_ps();
            r = _mm_add_ps(r, _mm_mul_ps(_mm_mul_ps(wx0, wy0), _mm_load_ps(t00)));
            r = _mm_add_ps(r, _mm_mul_ps(_mm_mul_ps(a, wy0), _mm_load_ps(t01)));
            r = _mm_add_ps(r, _mm_mul_ps(_mm_mul_ps(wx0, b), _mm_load_ps(t10)));
            r = _mm_add_ps(r, _mm_mul_ps(_mm_mul_ps(a, b), _mm_load_ps(t11)));
            // An unaligned store, as `red` may start at any float.
            _mm_storeu_ps(red + i, r);
        }
    }
#endif
    // Skips the pairs already done; i is 0 here when the four-wide loop did not run.
    for (uv += i * stride; i < count; ++i, uv += stride) {
        // Scales without testing the sampler, since only normalized coordinates reach this path.
        float x = tame(uv[0]) * fw - 0.5f, y = tame(uv[1]) * fh - 0.5f;
        const float fx = std::floor(x), fy = std::floor(y);
        const float a = x - fx, b = y - fy;
        const int64_t i0 = int64_t(fx), j0 = int64_t(fy);
        const uint64_t x0 = uint64_t(address(i0, w, AddressMode::ClampToEdge)),
                       x1 = uint64_t(address(i0 + 1, w, AddressMode::ClampToEdge));
        const uint8_t* r0 = bytes + uint64_t(address(j0, h, AddressMode::ClampToEdge)) * row;
        const uint8_t* r1 = bytes + uint64_t(address(j0 + 1, h, AddressMode::ClampToEdge)) * row;
        const float wx0 = 1.0f - a, wy0 = 1.0f - b;
        float r = 0;
        r += wx0 * wy0 * unorm[r0[x0]];
        r += a * wy0 * unorm[r0[x1]];
        r += wx0 * b * unorm[r1[x0]];
        r += a * b * unorm[r1[x1]];
        red[i] = r;
    }
}

namespace {
// Relaxed ordering is enough, because the flag guards no other data and either path may serve a
// call.
std::atomic<bool> gVectorShading{true};
} // namespace

// sampleRedRun() reads the flag once per call, so a change does not affect a run that has already
// passed that test.
void setVectorShading(bool on) {
    gVectorShading.store(on, std::memory_order_relaxed);
}

bool vectorShading() {
    return gVectorShading.load(std::memory_order_relaxed);
}

} // namespace vx::rk::gpu
