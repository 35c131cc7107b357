#pragma once
// The limits of the CPU device in one place.

#include <cstdint>

namespace vx::rk::gpu {

// Texture width and height without and with the Apple 10 family answer.
inline constexpr uint32_t cMaxTextureDimension = 16384;
inline constexpr uint32_t cMaxTextureDimensionApple10 = 32768;
// The default largest buffer (a device option).
inline constexpr uint64_t cDefaultMaxBufferLength = uint64_t(1) << 40;
// Binding indices of each stage.
inline constexpr uint32_t cMaxBufferBindings = 31;
inline constexpr uint32_t cMaxTextureBindings = 31;
inline constexpr uint32_t cMaxSamplerBindings = 16;
// Varying floats a vertex function may hand to its fragment function.
inline constexpr uint32_t cMaxVaryings = 32;
// The rasteriser's tile side, which is also the longest run one fragment call receives.
inline constexpr uint32_t cTileSize = 64;
inline constexpr uint32_t cMaxFragmentSpan = cTileSize;
// Window coordinates are clipped to +-2^21 pixels, so that 1/256-pixel edge products fit 64 bits.
inline constexpr double cGuardBandPixels = 2097152.0;
// Candidates one ray query gathers; a query with more delivers the nearest ones.
inline constexpr uint32_t cMaxRayCandidates = 1u << 20;

} // namespace vx::rk::gpu
