#pragma once
// Texture reads and sampling as the device's programs do them: texel centres at (i + 0.5) / size,
// nearest or bilinear with exact float weights, clamp-to-edge or repeat.

#include <cstddef>

#include "gpu/Library.h"
#include "gpu/Resources.h"

namespace vx::rk::gpu {

// The texel at (x, y) of a single-sample texture (or sample 0) as floats: RGBA8 bytes / 255, R8 as
// (r, 0, 0, 1), Depth32Float as (d, 0, 0, 1). Coordinates outside give zero.
Float4 readTexel(const Texture& texture, uint32_t x, uint32_t y);
// Writes a colour: each channel clamped to [0, 1] (NaN to 0) and rounded half to even to a byte;
// Depth32Float stores the red channel. Coordinates outside write nothing.
void writeTexel(Texture& texture, uint32_t x, uint32_t y, const Float4& color);
// Samples at (u, v): normalised coordinates when the sampler says so, else texel units.
Float4 sample(const Texture& texture, const Sampler& sampler, float u, float v);
// The red channel of sample(), the others not computed.
float sampleRed(const Texture& texture, const Sampler& sampler, float u, float v);
// sampleRed at `count` coordinate pairs `stride` floats apart, into `red`.
void sampleRedRun(const Texture& texture, const Sampler& sampler, const float* uv, size_t stride,
                  uint32_t count, float* red);

// Whether varyings and sampling runs use the processor's vector instructions (the default) or the
// scalar paths that give the same bytes; process-wide, for tests that compare the two.
void setVectorShading(bool on);
bool vectorShading();

} // namespace vx::rk::gpu
