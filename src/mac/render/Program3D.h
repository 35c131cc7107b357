#pragma once
// The 3D program: the records the CPU side fills for the device, byte for byte, and the names of the
// program and its entry points.
#include <array>
#include <cstdint>
#include <string_view>

namespace vx::rk {

struct PackedFloat4 {
    float x = 0, y = 0, z = 0, w = 0;
};
struct UInt4 {
    uint32_t x = 0, y = 0, z = 0, w = 0;
};

// Doubles narrowed into a record field: a vector with its fourth component, a pair with zeros.
inline PackedFloat4 packed(const std::array<double, 3>& v, double w = 0) {
    return {float(v[0]), float(v[1]), float(v[2]), float(w)};
}
inline PackedFloat4 packedPair(const std::array<double, 2>& v) {
    return {float(v[0]), float(v[1]), 0, 0};
}

// One raster vertex.
struct VertexIn {
    PackedFloat4 worldPos;
    PackedFloat4 normal;
    PackedFloat4 uv;
    PackedFloat4 occlusionUv;
    PackedFloat4 normalUv;
    PackedFloat4 emissiveUv;
    PackedFloat4 metallicRoughnessUv;
    PackedFloat4 tangent;
    PackedFloat4 bitangent;
    PackedFloat4 color;
    PackedFloat4 emissive;
    PackedFloat4 materialParams; // alpha cutoff, metallic, roughness, normal scale
    PackedFloat4 misc;           // x: occlusion strength
    UInt4 flags;                 // x: flag word
};
static_assert(sizeof(VertexIn) == 224);

// Raster camera and light.
struct Uniforms {
    PackedFloat4 cameraPosNearClip;
    PackedFloat4 cameraRightFarClip;
    PackedFloat4 cameraUpProjScaleY;
    PackedFloat4 cameraForwardProjScaleX;
    PackedFloat4 lightDirectionAmbientStrength;
    PackedFloat4 diffuseStrengthPad;
};
static_assert(sizeof(Uniforms) == 96);

// Raster flag word.
inline constexpr uint32_t kHasTexture = 1;
inline constexpr uint32_t kAlphaMask = 2;
inline constexpr uint32_t kHasEmissiveTexture = 4;
inline constexpr uint32_t kHasMetallicRoughnessTexture = 8;
inline constexpr uint32_t kAlphaBlend = 16;
inline constexpr uint32_t kHasNormalTexture = 32;
inline constexpr uint32_t kHasOcclusionTexture = 64;
// The flags of the textures whose coordinates the fragment stage reads as varyings.
inline constexpr uint32_t kTextureFlags = kHasTexture | kHasEmissiveTexture | kHasMetallicRoughnessTexture |
                                          kHasNormalTexture | kHasOcclusionTexture;

// Raytracing records.
struct RtTriangle {
    PackedFloat4 normal0, normal1, normal2;
    PackedFloat4 uv0, uv1, uv2;
    PackedFloat4 normalUv0, normalUv1, normalUv2;
    PackedFloat4 emissiveUv0, emissiveUv1, emissiveUv2;
    PackedFloat4 occlusionUv0, occlusionUv1, occlusionUv2;
    PackedFloat4 metallicRoughnessUv0, metallicRoughnessUv1, metallicRoughnessUv2;
    PackedFloat4 tangent, bitangent;
    PackedFloat4 baseColor;
    PackedFloat4 emissive;       // w: occlusion strength
    PackedFloat4 materialParams; // alpha cutoff, metallic, roughness, normal scale
    UInt4 textureInfo, normalTextureInfo, emissiveTextureInfo, occlusionTextureInfo,
        metallicRoughnessTextureInfo;
};
static_assert(sizeof(RtTriangle) == 448);

struct RtImageInfo {
    uint32_t offset = 0, width = 0, height = 0, flags = 0;
};
static_assert(sizeof(RtImageInfo) == 16);

struct RtInstanceInfo {
    PackedFloat4 normalX, normalY, normalZ;
    uint32_t triangleOffset = 0, pad0 = 0, pad1 = 0, pad2 = 0;
};
static_assert(sizeof(RtInstanceInfo) == 64);

struct RtUniforms {
    PackedFloat4 cameraPos, cameraForward, cameraRight, cameraUp;
    PackedFloat4 lightDirectionAmbient;
    PackedFloat4 projectionClip; // focal length in pixels, near, far, diffuse strength
    PackedFloat4 backgroundColor;
    PackedFloat4 environmentSkyColor;     // w: sun glow strength
    PackedFloat4 environmentHorizonColor; // w: glow factor
    PackedFloat4 environmentGroundColor;  // w: environment intensity
    uint32_t width = 0, height = 0, triangleCount = 0, bounceCount = 0, filterMode = 0;
    uint32_t environmentMapWidth = 0, environmentMapHeight = 0, environmentMapEnabled = 0;
};
static_assert(sizeof(RtUniforms) == 192);

inline constexpr uint32_t kRtAlphaMask = 1;
inline constexpr uint32_t kRtAlphaBlend = 2;
inline constexpr uint32_t kRtDoubleSided = 4;
inline constexpr uint32_t cRtNoImage = 0xFFFFFFFFu;

// The program's name and entry points. The fragment stage reads the per-draw material fields from
// the first VertexIn of the draw, bound at fragment buffer index cFragmentVertexBuffer: every record
// of one draw carries the same material, so they need not travel as varyings.
inline constexpr std::string_view cRenderProgramName = "render3dShaderSource";
inline constexpr std::string_view cVertexEntry = "rkVertex";
inline constexpr std::string_view cFragmentEntry = "rkFragment";
// The same stages with only the varyings a draw without textures reads (world position and
// normal), so the rasteriser carries and interpolates no others.
inline constexpr std::string_view cPlainVertexEntry = "rkVertexPlain";
inline constexpr std::string_view cPlainFragmentEntry = "rkFragmentPlain";
inline constexpr std::string_view cRaytraceEntry = "rkRaytrace";
inline constexpr uint32_t cFragmentVertexBuffer = 1;

} // namespace vx::rk
