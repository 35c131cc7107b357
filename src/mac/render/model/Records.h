#pragma once
// The value records of a 3D model: images, textures, materials, primitives, nodes, skins,
// animations, and the model record that holds them. Every record is a plain value: copies copy all
// lists, moves leave the source's lists empty.

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace vx::rk {

using double2 = std::array<double, 2>; // (u, v)
using double3 = std::array<double, 3>; // (x, y, z)
using double4 = std::array<double, 4>; // (x, y, z, w); quaternions and RGBA colours
// 4x4 matrix stored column by column: row r, column c at 4c + r; translation at 12, 13, 14.
using Matrix4 = std::array<double, 16>;
using Joints4 = std::array<uint16_t, 4>;

inline constexpr Matrix4 cIdentityMatrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
inline constexpr double4 cIdentityQuaternion = {0, 0, 0, 1};

struct RenderImage {
    uint64_t width = 0;
    uint64_t height = 0;
    std::vector<uint8_t> pixels; // straight RGBA8, rows from the top
    bool decoded = false;
    // GPU texture handle owned by the renderer: null until uploaded, released by the renderer before
    // the record is destroyed, never by the record itself.
    void* gpuTexture = nullptr;
};

struct RenderTexture {
    int32_t image = -1;
    uint32_t wrapS = 0; // 1: clamp to the edge
    uint32_t wrapT = 0;
};

inline constexpr uint32_t cNoTexture = 0xFFFFFFFFu;

struct RenderTextureSlot {
    uint32_t texture = cNoTexture;
    uint32_t texCoord = 0;
};

struct RenderMaterial {
    double4 baseColorFactor = {1, 1, 1, 1};
    RenderTextureSlot baseColorTexture;
    RenderTextureSlot occlusionTexture;
    double occlusionStrength = 1.0;
    RenderTextureSlot normalTexture;
    double normalScale = 1.0;
    double4 emissiveFactor = {0, 0, 0, 1};
    RenderTextureSlot emissiveTexture;
    RenderTextureSlot metallicRoughnessTexture;
    double metallicFactor = 1.0;
    double roughnessFactor = 1.0;
    double alphaCutoff = 0.5;
    bool blend = false;
    bool mask = false;
    bool doubleSided = false;
};

// One indexed triangle list; per-vertex lists run parallel to the positions, an absent attribute
// is an empty list.
struct RenderPrimitive {
    std::vector<double3> positions;
    std::vector<double3> normals;
    std::vector<double4> tangents; // w: handedness sign
    std::vector<Joints4> joints;
    std::vector<double4> weights;
    std::vector<std::vector<double2>> texCoords; // indexed by set number
    std::vector<uint32_t> indices;
    int32_t material = -1;
};

struct GLBNode {
    int32_t mesh = -1;
    int32_t skin = -1;
    std::vector<uint64_t> children;
    bool hasMatrix = false;
    Matrix4 matrix = cIdentityMatrix;
    double3 translation = {0, 0, 0};
    double4 rotation = cIdentityQuaternion;
    double3 scale = {1, 1, 1};
};

struct GLBSkin {
    std::vector<uint64_t> joints;
    std::vector<Matrix4> inverseBindMatrices;
    int32_t skeleton = -1;
};

enum class GLBAnimationPath : uint32_t { Translation = 0, Rotation = 1, Scale = 2 };

struct GLBAnimationSampler {
    std::vector<double> times;
    std::vector<double3> vec3Values;
    std::vector<double4> vec4Values;
    std::vector<double3> vec3InTangents;
    std::vector<double3> vec3OutTangents;
    std::vector<double4> vec4InTangents;
    std::vector<double4> vec4OutTangents;
    std::string interpolation;
    GLBAnimationPath path = GLBAnimationPath::Translation;
};

struct GLBAnimationChannel {
    uint64_t sampler = 0;
    uint64_t node = 0;
    GLBAnimationPath path = GLBAnimationPath::Translation;
};

struct GLBAnimation {
    std::string name;
    std::vector<GLBAnimationSampler> samplers;
    std::vector<GLBAnimationChannel> channels;
    double duration = 0.0;
};

inline constexpr double cEmptyBoundsMin = std::numeric_limits<double>::max();
inline constexpr double cEmptyBoundsMax = -std::numeric_limits<double>::max();

// A model as the renderer keeps it. The renderer's own GPU and raytracing data live beside it in
// the renderer.
struct alignas(32) RenderModel {
    uint64_t id = 0;
    std::string path;
    std::string jsonText;
    std::vector<uint8_t> binaryChunk;
    std::vector<uint8_t> fileBytes;
    std::vector<RenderImage> images;
    std::vector<RenderTexture> textures;
    std::vector<RenderMaterial> materials;
    std::vector<GLBSkin> skins;
    std::vector<RenderPrimitive> sourcePrimitives;
    std::vector<RenderPrimitive> posedPrimitives;
    std::vector<std::vector<uint64_t>> meshes;
    std::vector<GLBNode> nodes;
    std::vector<uint64_t> rootNodes;
    std::vector<GLBAnimation> animations;
    int32_t currentAnimation = -1;
    double animationTime = 0.0;
    double animationSpeed = 1.0;
    bool animationLoop = true;
    bool animationPaused = false;
    bool poseDirty = false;
    double3 centre = {0, 0, 0};
    double fitScale = 1.0;
    double3 boundsMin = {cEmptyBoundsMin, cEmptyBoundsMin, cEmptyBoundsMin};
    double3 boundsMax = {cEmptyBoundsMax, cEmptyBoundsMax, cEmptyBoundsMax};
    // Decoded bytes the model may hold (a GLB model's budget), and those it holds besides the posed
    // primitives; posing checks its copies against what is left.
    uint64_t memoryBudget = std::numeric_limits<uint64_t>::max();
    uint64_t unposedBytes = 0;
};

// Appends one triangle's vertex indices.
inline void addTriangle(RenderPrimitive& primitive, uint32_t a, uint32_t b, uint32_t c) {
    primitive.indices.insert(primitive.indices.end(), {a, b, c});
}

} // namespace vx::rk
