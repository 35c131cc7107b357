// The raster stages of the 3D program, in float as the device's shading language computes.
#include "render/Program3D.h"

#include <algorithm>
#include <cmath>

#include "gpu/Library.h"
#include "gpu/Sample.h"

namespace vx::rk {

namespace {

struct F3 {
    float x = 0, y = 0, z = 0;
};

F3 xyz(const PackedFloat4& v) {
    return {v.x, v.y, v.z};
}
F3 operator+(F3 a, F3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
F3 operator-(F3 a, F3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
F3 operator*(F3 a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}
float dot(F3 a, F3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
// A zero vector stays zero.
F3 normalise(F3 v) {
    const float length = std::sqrt(dot(v, v));
    if (!(length > 0)) return {0, 0, 0};
    return v * (1.0f / length);
}
float clamp01(float v) {
    return std::min(std::max(v, 0.0f), 1.0f);
}
float mix(float a, float b, float t) {
    return a + (b - a) * t;
}

// Varyings, in order.
enum : uint32_t {
    vWorld = 0,
    vNormal = 3,
    vUv = 6,
    vOcclusionUv = 8,
    vNormalUv = 10,
    vEmissiveUv = 12,
    vMetallicRoughnessUv = 14,
    vTangent = 16,
    vBitangent = 19,
    cVaryingCount = 22,
};

void rkVertex(const gpu::Bindings& b, uint32_t vertexId, gpu::VertexOut& out) {
    const VertexIn& v = b.array<VertexIn>(0, uint64_t(vertexId) + 1)[vertexId];
    const Uniforms& u = b.bytes<Uniforms>(1);
    const F3 r = xyz(v.worldPos) - xyz(u.cameraPosNearClip);
    const float viewX = dot(r, xyz(u.cameraRightFarClip));
    const float viewY = dot(r, xyz(u.cameraUpProjScaleY));
    const float viewZ = dot(r, xyz(u.cameraForwardProjScaleX));
    const float n = u.cameraPosNearClip.w, f = u.cameraRightFarClip.w;
    const float a = f / (f - n), c = -f * n / (f - n);
    out.position = {viewX * u.cameraForwardProjScaleX.w, viewY * u.cameraUpProjScaleY.w, a * viewZ + c,
                    viewZ};
    float* o = out.varyings;
    auto put3 = [&](uint32_t at, const PackedFloat4& p) {
        o[at] = p.x;
        o[at + 1] = p.y;
        o[at + 2] = p.z;
    };
    auto put2 = [&](uint32_t at, const PackedFloat4& p) {
        o[at] = p.x;
        o[at + 1] = p.y;
    };
    put3(vWorld, v.worldPos);
    put3(vNormal, v.normal);
    put2(vUv, v.uv);
    put2(vOcclusionUv, v.occlusionUv);
    put2(vNormalUv, v.normalUv);
    put2(vEmissiveUv, v.emissiveUv);
    put2(vMetallicRoughnessUv, v.metallicRoughnessUv);
    put3(vTangent, v.tangent);
    put3(vBitangent, v.bitangent);
}

gpu::Float4 sampleSlot(const gpu::Bindings& b, uint32_t slot, const float* uv) {
    const gpu::Texture* texture = b.texture(slot);
    const gpu::Sampler* sampler = b.sampler(slot);
    if (!texture || !sampler) return {1, 1, 1, 1};
    return gpu::sample(*texture, *sampler, uv[0], uv[1]);
}

void rkFragment(const gpu::Bindings& b, const gpu::FragmentSpan& span, gpu::FragmentOut& out) {
    const Uniforms& u = b.bytes<Uniforms>(0);
    const VertexIn& m = b.bytes<VertexIn>(cFragmentVertexBuffer);
    const uint32_t flags = m.flags.x;
    const float ambient = u.lightDirectionAmbientStrength.w, diffuse = u.diffuseStrengthPad.x;
    const F3 light = normalise(xyz(u.lightDirectionAmbientStrength));
    const F3 camera = xyz(u.cameraPosNearClip);
    for (uint32_t i = 0; i < span.count; ++i) {
        const float* v = span.varyings + size_t(i) * span.varyingCount;
        gpu::Float4 base = {m.color.x, m.color.y, m.color.z, m.color.w};
        if (flags & kHasTexture) {
            const gpu::Float4 s = sampleSlot(b, 0, v + vUv);
            base = {base.x * s.x, base.y * s.y, base.z * s.z, base.w * s.w};
        }
        if ((flags & kAlphaMask) && base.w < m.materialParams.x) {
            out.keep[i] = 0;
            continue;
        }
        F3 emissive = xyz(m.emissive);
        if (flags & kHasEmissiveTexture) {
            const gpu::Float4 s = sampleSlot(b, 1, v + vEmissiveUv);
            emissive = {emissive.x * s.x, emissive.y * s.y, emissive.z * s.z};
        }
        float metallic = clamp01(m.materialParams.y), roughness = clamp01(m.materialParams.z);
        if (flags & kHasMetallicRoughnessTexture) {
            const gpu::Float4 s = sampleSlot(b, 2, v + vMetallicRoughnessUv);
            roughness = clamp01(roughness * s.y);
            metallic = clamp01(metallic * s.z);
        }
        float occlusion = 1;
        if (flags & kHasOcclusionTexture)
            occlusion = mix(1.0f, sampleSlot(b, 4, v + vOcclusionUv).x, clamp01(m.misc.x));
        F3 normal = normalise({v[vNormal], v[vNormal + 1], v[vNormal + 2]});
        if (flags & kHasNormalTexture) {
            const gpu::Float4 s = sampleSlot(b, 3, v + vNormalUv);
            const float k = m.materialParams.w;
            const F3 t = normalise({v[vTangent], v[vTangent + 1], v[vTangent + 2]});
            const F3 bt = normalise({v[vBitangent], v[vBitangent + 1], v[vBitangent + 2]});
            normal = normalise(t * ((s.x * 2 - 1) * k) + bt * ((s.y * 2 - 1) * k) + normal * (s.z * 2 - 1));
        }
        const F3 world = {v[vWorld], v[vWorld + 1], v[vWorld + 2]};
        const F3 view = normalise(camera - world);
        const float nl = std::max(0.0f, dot(normal, light));
        const F3 half = normalise(light + view);
        const float nh = nl > 0 ? std::max(0.0f, dot(normal, half)) : 0.0f;
        const float shininess = mix(4.0f, 128.0f, 1 - roughness);
        const float specular = std::pow(nh, shininess) * diffuse * (0.04f + 0.96f * metallic);
        const float diffuseTerm = nl * diffuse * (1 - 0.5f * metallic);
        const F3 specularColour = {mix(1, base.x, metallic), mix(1, base.y, metallic),
                                   mix(1, base.z, metallic)};
        const float lit = ambient + diffuseTerm;
        out.color[i] = {(base.x * lit + specularColour.x * specular) * occlusion + emissive.x,
                        (base.y * lit + specularColour.y * specular) * occlusion + emissive.y,
                        (base.z * lit + specularColour.z * specular) * occlusion + emissive.z,
                        (flags & kAlphaBlend) ? base.w : 1.0f};
    }
}

constexpr gpu::FunctionEntry cRenderFunctions[] = {
    gpu::FunctionEntry::vertex(cVertexEntry, rkVertex, cVaryingCount),
    gpu::FunctionEntry::fragment(cFragmentEntry, rkFragment, cVaryingCount),
};
const gpu::ProgramRegistration cRenderProgram{{cRenderProgramName, cRenderFunctions}};

} // namespace

} // namespace vx::rk
