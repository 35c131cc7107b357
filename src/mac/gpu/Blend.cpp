#include "gpu/Blend.h"

namespace vx::rk::gpu {

namespace {
inline float clamp01(float v) {
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}

inline float factor(BlendFactor f, float sourceAlpha) {
    switch (f) {
    case BlendFactor::Zero: return 0.0f;
    case BlendFactor::One: return 1.0f;
    case BlendFactor::SourceAlpha: return sourceAlpha;
    case BlendFactor::OneMinusSourceAlpha: return 1.0f - sourceAlpha;
    }
    return 0.0f;
}
} // namespace

void blendPixel(const ColorAttachmentDescriptor& a, const Float4& source, uint8_t* d, uint32_t channels) {
    // A unorm target takes the fragment colour clamped to [0, 1].
    const float s[4] = {clamp01(source.x), clamp01(source.y), clamp01(source.z), clamp01(source.w)};
    if (!a.blendingEnabled) {
        for (uint32_t c = 0; c < channels; ++c)
            d[c] = unormByte(s[c]);
        return;
    }
    const float sr = factor(a.sourceRGB, s[3]), dr = factor(a.destinationRGB, s[3]);
    const uint32_t rgb = channels < 3 ? channels : 3;
    for (uint32_t c = 0; c < rgb; ++c)
        d[c] = unormByte(s[c] * sr + (d[c] / 255.0f) * dr);
    if (channels == 4) {
        const float sa = factor(a.sourceAlpha, s[3]), da = factor(a.destinationAlpha, s[3]);
        d[3] = unormByte(s[3] * sa + (d[3] / 255.0f) * da);
    }
}

} // namespace vx::rk::gpu
