#pragma once
// Blending and the conversion of colours to bytes.

#include <cmath>
#include <cstdint>

#include "gpu/Library.h"
#include "gpu/Pipeline.h"

namespace vx::rk::gpu {

// A float in [0, 1] (clamped, NaN as 0) to a byte: x 255, rounded half to even.
inline uint8_t unormByte(float v) {
    v = v > 0.0f ? v : 0.0f;
    v = v < 1.0f ? v : 1.0f;
    // Adding and taking away 1.5 x 2^23 rounds to an integer by the current (nearest-even) mode.
    const float scaled = v * 255.0f + 12582912.0f;
    return uint8_t(int(scaled - 12582912.0f));
}

// Blends a fragment colour into `count` stored channels (4 for RGBA8, 1 for R8).
void blendPixel(const ColorAttachmentDescriptor& attachment, const Float4& source, uint8_t* destination,
                uint32_t channels);
// The same for a run of single-sample pixels, `stride` bytes apart; pixels whose keep is 0 stay.
// With `uniform`, source[0] is the colour of every pixel.
void blendSpan(const ColorAttachmentDescriptor& attachment, const Float4* source, const uint8_t* keep,
               uint8_t* destination, uint32_t count, uint32_t channels, bool uniform = false);

// Blends one colour into the samples of a 4-sample pixel whose bit is set in `mask` (samples side by
// side, `channels` bytes each).
void blendSamples(const ColorAttachmentDescriptor& attachment, const Float4& source, uint8_t mask,
                  uint8_t* destination, uint32_t channels);

// The same for a run of 4-sample pixels (16 bytes apart for RGBA8): pixel i takes source[i], or
// source[0] with `uniform`, into its samples set in masks[i]; the factors are resolved once a run.
void blendSampleSpan(const ColorAttachmentDescriptor& attachment, const Float4* source, const uint8_t* masks,
                     uint8_t* destination, uint32_t count, uint32_t channels, bool uniform);

// An attachment's blending resolved once for the runs of many triangles: each factor as
// k0 + k1 x source alpha, by channel (red, green, blue, alpha).
struct SampleBlend {
    const ColorAttachmentDescriptor* attachment = nullptr;
    uint32_t channels = 0;
    bool lanes = false; // RGBA8 with blending: the four-lane path
    // Source alpha and one minus source alpha in every channel: the factors are then sa and 1 - sa.
    bool sourceOver = false;
    float source0[4] = {}, source1[4] = {}, destination0[4] = {}, destination1[4] = {};
};
SampleBlend resolveBlend(const ColorAttachmentDescriptor& attachment, uint32_t channels);
// blendSampleSpan with the factors resolved before.
void blendSampleSpan(const SampleBlend& blend, const Float4* source, const uint8_t* masks,
                     uint8_t* destination, uint32_t count, bool uniform);

// The mean of four stored bytes, rounded half to even.
inline uint8_t resolveMean(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    uint32_t sum = a + b + c + d, q = sum >> 2, r = sum & 3;
    return uint8_t(q + (r > 2 || (r == 2 && (q & 1))));
}

} // namespace vx::rk::gpu
