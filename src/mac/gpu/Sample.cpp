#include "gpu/Sample.h"

#include <cmath>
#include <cstring>

#include "gpu/Blend.h"

namespace vx::rk::gpu {

Float4 readTexel(const Texture& texture, uint32_t x, uint32_t y) {
    if (x >= texture.width() || y >= texture.height()) return {};
    const uint8_t* p = texture.texel(x, y);
    switch (texture.format()) {
    case PixelFormat::RGBA8Unorm: return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
    case PixelFormat::R8Unorm: return {p[0] / 255.0f, 0, 0, 1};
    case PixelFormat::Depth32Float: {
        float d;
        std::memcpy(&d, p, 4);
        return {d, 0, 0, 1};
    }
    case PixelFormat::Invalid: break;
    }
    return {};
}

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
    if (!(v == v)) return 0.0f;
    return std::fmin(std::fmax(v, -1.0e9f), 1.0e9f);
}

inline int64_t address(int64_t i, int64_t size, AddressMode mode) {
    if (mode == AddressMode::Repeat) return ((i % size) + size) % size;
    return i < 0 ? 0 : (i >= size ? size - 1 : i);
}

inline Float4 texelAt(const Texture& t, int64_t x, int64_t y) {
    return readTexel(t, uint32_t(x), uint32_t(y));
}

} // namespace

Float4 sample(const Texture& texture, const Sampler& sampler, float u, float v) {
    const SamplerDescriptor& d = sampler.descriptor();
    const int64_t w = texture.width(), h = texture.height();
    if (w == 0 || h == 0) return {};
    float x = tame(u), y = tame(v);
    if (d.normalizedCoordinates) x *= float(w), y *= float(h);
    // Without mipmaps there is no minification: the magnification filter decides.
    if (d.magFilter == SamplerFilter::Nearest) {
        int64_t i = address(int64_t(std::floor(x)), w, d.addressU);
        int64_t j = address(int64_t(std::floor(y)), h, d.addressV);
        return texelAt(texture, i, j);
    }
    x -= 0.5f, y -= 0.5f;
    const float fx = std::floor(x), fy = std::floor(y);
    const float a = x - fx, b = y - fy;
    const int64_t i0 = int64_t(fx), j0 = int64_t(fy);
    const int64_t xs[2] = {address(i0, w, d.addressU), address(i0 + 1, w, d.addressU)};
    const int64_t ys[2] = {address(j0, h, d.addressV), address(j0 + 1, h, d.addressV)};
    const float wx[2] = {1.0f - a, a}, wy[2] = {1.0f - b, b};
    Float4 r;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            const float k = wx[i] * wy[j];
            const Float4 t = texelAt(texture, xs[i], ys[j]);
            r.x += k * t.x, r.y += k * t.y, r.z += k * t.z, r.w += k * t.w;
        }
    return r;
}

} // namespace vx::rk::gpu
