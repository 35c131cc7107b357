// The raster stages of the 3D program, in float as the device's shading language computes.
#include "render/Program3D.h"

#include <algorithm>
#include <cmath>

#include "gpu/Library.h"
#include "gpu/RayScene.h"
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
    // The negated test also catches a NaN length, which would otherwise spread into the lighting.
    if (!(length > 0)) return {0, 0, 0};
    return v * (1.0f / length);
}
// NaN passes through, because both comparisons are false for it; code that turns the result into
// an index has to handle that itself.
float clamp01(float v) {
    return std::min(std::max(v, 0.0f), 1.0f);
}
float mix(float a, float b, float t) {
    return a + (b - a) * t;
}

// Varyings, in order.
enum : uint32_t {
    // Each value is the offset of a varying's first float: vectors take three slots and coordinate
    // pairs two. The vertex stage writes and the fragment stage reads at these offsets, so
    // inserting one means moving all that follow, and cVaryingCount must stay one past the last
    // (19 + 3 = 22).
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
    cPlainVaryingCount = vNormal + 3, // all that a draw without textures reads
};

// The vertex stage; the plain one writes only the varyings a draw without textures reads.
template <bool Plain> void rkVertexAs(const gpu::Bindings& b, uint32_t vertexId, gpu::VertexOut& out) {
    // The element count is the id plus one, widened first so that the largest 32-bit id does not
    // wrap to a count of 0.
    const VertexIn& v = b.array<VertexIn>(0, uint64_t(vertexId) + 1)[vertexId];
    const Uniforms& u = b.bytes<Uniforms>(1);
    // Positions are taken relative to the camera and then projected on its three axes, which gives
    // view-space x, y and a distance along forward.
    const F3 r = xyz(v.worldPos) - xyz(u.cameraPosNearClip);
    const float viewX = dot(r, xyz(u.cameraRightFarClip));
    const float viewY = dot(r, xyz(u.cameraUpProjScaleY));
    const float viewZ = dot(r, xyz(u.cameraForwardProjScaleX));
    const float n = u.cameraPosNearClip.w, f = u.cameraRightFarClip.w;
    // After division by w = viewZ these map the near plane to depth 0 and the far plane to 1. With
    // n = 1 and f = 101, a is 1.01 and c is -1.01: viewZ 1 gives 0, and viewZ 101 gives 101 / 101
    // = 1.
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
    // The plain entry is registered with six varyings, so writing the later offsets would go
    // beyond what it declares.
    if constexpr (Plain) return;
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
    // White leaves unchanged any factor it is multiplied into, so a missing colour texture acts
    // like none.
    if (!texture || !sampler) return {1, 1, 1, 1};
    return gpu::sample(*texture, *sampler, uv[0], uv[1]);
}

void rkFragment(const gpu::Bindings& b, const gpu::FragmentSpan& span, gpu::FragmentOut& out) {
    const Uniforms& u = b.bytes<Uniforms>(0);
    // The material comes from the first vertex record of the draw and holds for the whole span.
    // This works because every record of a draw repeats the same material.
    const VertexIn& m = b.bytes<VertexIn>(cFragmentVertexBuffer);
    // Both fragment entries share this function. The plain one carries no texture coordinates, so
    // a draw may use it only while its texture flags are all clear; otherwise the reads below go
    // past its six varyings.
    const uint32_t flags = m.flags.x;
    const float ambient = u.lightDirectionAmbientStrength.w, diffuse = u.diffuseStrengthPad.x;
    const F3 light = normalise(xyz(u.lightDirectionAmbientStrength));
    const F3 camera = xyz(u.cameraPosNearClip);
    for (uint32_t i = 0; i < span.count; ++i) {
        // Varyings lie fragment after fragment, span.varyingCount floats apart, so the stride
        // follows whichever entry is in use.
        const float* v = span.varyings + size_t(i) * span.varyingCount;
        gpu::Float4 base = {m.color.x, m.color.y, m.color.z, m.color.w};
        if (flags & kHasTexture) {
            const gpu::Float4 s = sampleSlot(b, 0, v + vUv);
            base = {base.x * s.x, base.y * s.y, base.z * s.z, base.w * s.w};
        }
        if ((flags & kAlphaMask) && base.w < m.materialParams.x) {
            // This stage only ever writes 0 to keep. A fragment that passes leaves its entry as it
            // was, so the entries must be set before the call.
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
            // The green channel scales roughness and the blue one metallic, the channel layout
            // glTF uses.
            roughness = clamp01(roughness * s.y);
            metallic = clamp01(metallic * s.z);
        }
        float occlusion = 1;
        // Strength fades the effect in: a sample of 0.2 at strength 0.5 gives mix(1, 0.2, 0.5) =
        // 0.6, and strength 0 leaves 1.
        if (flags & kHasOcclusionTexture)
            occlusion = mix(1.0f, sampleSlot(b, 4, v + vOcclusionUv).x, clamp01(m.misc.x));
        // Interpolating unit normals between vertices shortens them, so the length is restored for
        // each fragment.
        F3 normal = normalise({v[vNormal], v[vNormal + 1], v[vNormal + 2]});
        if (flags & kHasNormalTexture) {
            const gpu::Float4 s = sampleSlot(b, 3, v + vNormalUv);
            const float k = m.materialParams.w;
            const F3 t = normalise({v[vTangent], v[vTangent + 1], v[vTangent + 2]});
            const F3 bt = normalise({v[vBitangent], v[vBitangent + 1], v[vBitangent + 2]});
            // Texel channels go from 0..1 to -1..1. The scale k applies to the two tangent
            // directions and not to the normal's own part, so a k of 0 with blue at 1 keeps the
            // surface normal.
            normal = normalise(t * ((s.x * 2 - 1) * k) + bt * ((s.y * 2 - 1) * k) + normal * (s.z * 2 - 1));
        }
        const F3 world = {v[vWorld], v[vWorld + 1], v[vWorld + 2]};
        const F3 view = normalise(camera - world);
        const float nl = std::max(0.0f, dot(normal, light));
        const F3 half = normalise(light + view);
        // A surface turned away from the light gets no highlight, even where the half vector would
        // line up with its normal.
        const float nh = nl > 0 ? std::max(0.0f, dot(normal, half)) : 0.0f;
        // Roughness 1 gives exponent 4, a broad highlight, and roughness 0 gives 128, a tight one.
        // The exponent stays positive, so pow of a zero nh is 0.
        const float shininess = mix(4.0f, 128.0f, 1 - roughness);
        const float specular = std::pow(nh, shininess) * diffuse * (0.04f + 0.96f * metallic);
        const float diffuseTerm = nl * diffuse * (1 - 0.5f * metallic);
        // Non-metals reflect a white highlight and metals one tinted by their base colour, with
        // metallic blending between the two.
        const F3 specularColour = {mix(1, base.x, metallic), mix(1, base.y, metallic),
                                   mix(1, base.z, metallic)};
        const float lit = ambient + diffuseTerm;
        // Occlusion darkens the diffuse, ambient and specular light but not the emissive part,
        // which is added afterwards. Alpha is forced to 1 unless the material blends.
        out.color[i] = {(base.x * lit + specularColour.x * specular) * occlusion + emissive.x,
                        (base.y * lit + specularColour.y * specular) * occlusion + emissive.y,
                        (base.z * lit + specularColour.z * specular) * occlusion + emissive.z,
                        (flags & kAlphaBlend) ? base.w : 1.0f};
    }
}

// Raytracing.

F3 operator*(F3 a, F3 b) {
    return {a.x * b.x, a.y * b.y, a.z * b.z};
}
float saturate(float v) {
    return clamp01(v);
}
F3 mix3(F3 a, F3 b, float t) {
    return {mix(a.x, b.x, t), mix(a.y, b.y, t), mix(a.z, b.z, t)};
}
F3 reflect(F3 d, F3 n) {
    // The normal must have unit length. For d = (1, -1, 0) and n = (0, 1, 0) the dot product is -1
    // and the result (1, 1, 0).
    return d - n * (2 * dot(n, d));
}

// One thread's view of the bindings; the kernel sets every field.
struct RtScene {
    const gpu::AccelerationStructure* structure;
    const RtTriangle* triangles;
    uint64_t triangleCount;
    const RtUniforms* u;
    const RtImageInfo* images;
    uint64_t imageCount;
    const uint32_t* texels;
    uint64_t texelCount;
    const RtInstanceInfo* instances;
    uint64_t instanceCount;
    float bias;
    // The unit light direction, worked out on first use: most rays of a frame meet no surface.
    const F3& light() const {
        // Const methods may fill this cache because the two fields are mutable. Each kernel call
        // has its own RtScene, so no other thread writes them.
        if (!lightReady) {
            lightValue = normalise(xyz(u->lightDirectionAmbient));
            lightReady = true;
        }
        return lightValue;
    }
    mutable F3 lightValue;
    // There is no initial value: it must be set to false before the first call of light(), as
    // rkRaytrace does.
    mutable bool lightReady;
};

gpu::Float4 unpackTexel(uint32_t t) {
    // Red is in the lowest byte and alpha in the highest, so 0xFF0000FF reads as opaque red.
    return {float(t & 0xFF) / 255.0f, float((t >> 8) & 0xFF) / 255.0f, float((t >> 16) & 0xFF) / 255.0f,
            float(t >> 24) / 255.0f};
}

float wrapCoord(float t, uint32_t mode) {
    // Mode 1 clamps to the edge and every other value repeats: -0.25 becomes -0.25 - (-1) = 0.75.
    return mode == 1 ? clamp01(t) : t - std::floor(t);
}

int64_t wrapIndex(int64_t i, int64_t size, uint32_t mode) {
    if (mode == 1) return std::min(std::max(i, int64_t(0)), size - 1);
    // The % operator keeps the sign of the dividend, so index -1 in a row of 4 gives -1 and is
    // moved to 3. The size must not be 0, which sampleRtTexture checks beforehand.
    const int64_t r = i % size;
    return r < 0 ? r + size : r;
}

// Nearest or bilinear; white without an image. Texels outside the texel array read white.
gpu::Float4 sampleRtTexture(const RtScene& s, const UInt4& info, float u0, float v0) {
    constexpr gpu::Float4 cWhite = {1, 1, 1, 1};
    if (info.x == cRtNoImage || info.x >= s.imageCount) return cWhite;
    const RtImageInfo& image = s.images[info.x];
    if (image.width == 0 || image.height == 0) return cWhite;
    const float u = wrapCoord(u0, info.y), v = wrapCoord(v0, info.z);
    const int64_t w = image.width, h = image.height;
    auto texel = [&](int64_t column, int64_t row) {
        const uint64_t at = uint64_t(image.offset) + uint64_t(row * w + column);
        return at < s.texelCount ? unpackTexel(s.texels[at]) : cWhite;
    };
    // Converting a NaN or infinite float to an integer is undefined, so such coordinates read
    // index 0.
    auto toIndex = [](float f) { return std::isfinite(f) ? int64_t(std::floor(f)) : int64_t(0); };
    // Nearest filtering. A clamped coordinate of exactly 1 would give index w, one past the row,
    // and the min brings it back to w - 1.
    if (s.u->filterMode == 0)
        return texel(std::min(w - 1, std::max<int64_t>(0, toIndex(u * float(w)))),
                     std::min(h - 1, std::max<int64_t>(0, toIndex(v * float(h)))));
    // The half-texel shift puts texel centres on whole numbers. With w = 4 and u = 0, fx is -0.5:
    // the blend is half of column 0 and half of column 3 when repeating, or of column 0 again when
    // clamped.
    const float fx = u * float(w) - 0.5f, fy = v * float(h) - 0.5f;
    const float flx = std::floor(fx), fly = std::floor(fy);
    const int64_t x0 = toIndex(fx), y0 = toIndex(fy);
    const int64_t c0 = wrapIndex(x0, w, info.y), c1 = wrapIndex(x0 + 1, w, info.y);
    const int64_t r0 = wrapIndex(y0, h, info.z), r1 = wrapIndex(y0 + 1, h, info.z);
    const float tx = fx - flx, ty = fy - fly;
    auto mix4 = [](gpu::Float4 a, gpu::Float4 b, float t) {
        return gpu::Float4{mix(a.x, b.x, t), mix(a.y, b.y, t), mix(a.z, b.z, t), mix(a.w, b.w, t)};
    };
    return mix4(mix4(texel(c0, r0), texel(c1, r0), tx), mix4(texel(c0, r1), texel(c1, r1), tx), ty);
}

F3 sampleRtEnvironment(const RtScene& s, F3 dir) {
    const RtUniforms& u = *s.u;
    const F3 sky = xyz(u.environmentSkyColor), horizon = xyz(u.environmentHorizonColor),
             ground = xyz(u.environmentGroundColor);
    // Both halves start from the horizon colour at y = 0. The square root makes the change fastest
    // there: a y of 0.25 is already halfway to the sky colour.
    if (dir.y >= 0) {
        F3 c = mix3(horizon, sky, std::sqrt(clamp01(dir.y)));
        // The glow term is at most its strength, so a strength of 0 adds nothing.
        const float glow = u.environmentSkyColor.w * u.environmentHorizonColor.w;
        if (glow != 0)
            c = c + F3{1, 1, 1} * (std::pow(std::max(0.0f, dot(normalise(dir), s.light())), 256.0f) * glow);
        return c * u.environmentGroundColor.w;
    }
    return mix3(horizon, ground, std::sqrt(clamp01(-dir.y))) * u.environmentGroundColor.w;
}

struct Interpolated {
    // The weights of the three corners, which the callers make add up to 1 by taking b0 as 1 - b1
    // - b2.
    float b0, b1, b2;
    F3 operator()(const PackedFloat4& a, const PackedFloat4& b, const PackedFloat4& c) const {
        return xyz(a) * b0 + xyz(b) * b1 + xyz(c) * b2;
    }
};

const RtTriangle* candidateTriangle(const RtScene& s, const gpu::Candidate& c,
                                    const RtInstanceInfo** instance) {
    // Instance and triangle numbers are checked against the bound buffers before use. Null tells
    // the caller to ignore the candidate, and *instance is written only on success.
    if (c.instanceUserID >= s.instanceCount) return nullptr;
    const RtInstanceInfo& info = s.instances[c.instanceUserID];
    // The primitive index counts within its instance, so the instance's offset turns it into a
    // place in the shared triangle array. The sum is 64-bit so that it cannot wrap.
    const uint64_t at = uint64_t(info.triangleOffset) + c.primitiveIndex;
    if (at >= s.triangleCount) return nullptr;
    *instance = &info;
    return &s.triangles[at];
}

float shadowRtVisibility(const RtScene& s, F3 p, F3 n) {
    // The start is lifted off the surface along its normal so that the ray does not meet the
    // surface it leaves.
    const F3 origin = p + normalise(n) * s.bias;
    const F3 dir = s.light();
    gpu::Ray ray{{origin.x, origin.y, origin.z}, {dir.x, dir.y, dir.z}};
    float visibility = 1;
    const float tmin = std::max(s.u->projectionClip.y, s.bias * 0.5f);
    // The callback returns true to go on and false to end the walk. It ends early only once the
    // light is fully blocked.
    s.structure->forEachCandidate(ray, tmin, s.u->projectionClip.z, [&](const gpu::Candidate& c) {
        const RtInstanceInfo* instance = nullptr;
        const RtTriangle* tri = candidateTriangle(s, c, &instance);
        if (!tri) return true;
        const Interpolated at{1 - c.b1 - c.b2, c.b1, c.b2};
        const F3 uv = at(tri->uv0, tri->uv1, tri->uv2);
        const gpu::Float4 texel = sampleRtTexture(s, tri->textureInfo, uv.x, uv.y);
        const float alpha = tri->baseColor.w * texel.w;
        const uint32_t flags = tri->textureInfo.w;
        // A masked-out texel is a hole, so light goes through it undimmed.
        if ((flags & kRtAlphaMask) && alpha < tri->materialParams.x) return true;
        if (flags & kRtAlphaBlend) {
            // Blended layers multiply: two of alpha 0.5 let 0.5 * 0.5 = 0.25 of the light through.
            // Below a thousandth it counts as dark and the walk stops.
            visibility *= 1 - alpha;
            if (visibility <= 0.001f) {
                visibility = 0;
                return false;
            }
            return true;
        }
        visibility = 0;
        return false;
    });
    return visibility;
}

struct SurfaceHit {
    bool hit = false;
    F3 position, normal, baseNormal, color;
    float alpha = 0, metallic = 0, roughness = 1;
};

SurfaceHit traceRtSurface(const RtScene& s, F3 origin, F3 dir, float tmin) {
    // Transparent layers gather in blended from front to back, while the opaque surface that ends
    // them is kept apart and merged after the walk.
    SurfaceHit blended, opaque;
    float nearest = s.u->projectionClip.z;
    const float ambient = s.u->lightDirectionAmbient.w, diffuse = s.u->projectionClip.w;
    gpu::Ray ray{{origin.x, origin.y, origin.z}, {dir.x, dir.y, dir.z}};
    s.structure->forEachCandidate(ray, tmin, s.u->projectionClip.z, [&](const gpu::Candidate& c) {
        // Candidates come in ascending distance: once one lies at or behind the nearest opaque
        // surface, so do all the rest, and none of them can change the result.
        if (c.distance >= nearest) return false;
        const RtInstanceInfo* instance = nullptr;
        const RtTriangle* tri = candidateTriangle(s, c, &instance);
        if (!tri) return true;
        const Interpolated at{1 - c.b1 - c.b2, c.b1, c.b2};
        auto world = [&](F3 l) {
            return normalise(xyz(instance->normalX) * l.x + xyz(instance->normalY) * l.y +
                             xyz(instance->normalZ) * l.z);
        };
        const F3 localNormal = normalise(at(tri->normal0, tri->normal1, tri->normal2));
        F3 baseNormal = world(localNormal);
        F3 normal = baseNormal;
        if (tri->normalTextureInfo.x != cRtNoImage) {
            const F3 nuv = at(tri->normalUv0, tri->normalUv1, tri->normalUv2);
            const gpu::Float4 t = sampleRtTexture(s, tri->normalTextureInfo, nuv.x, nuv.y);
            const float k = tri->materialParams.w;
            const F3 tangent = normalise(xyz(tri->tangent)), bitangent = normalise(xyz(tri->bitangent));
            // The normal map is applied in the model's own space, where the stored tangents are,
            // and the sum is then turned to world space by the instance's axes.
            normal = world(normalise(tangent * ((t.x * 2 - 1) * k) + bitangent * ((t.y * 2 - 1) * k) +
                                     localNormal * (t.z * 2 - 1)));
        }
        // Back faces are lit as if they faced the ray. The unperturbed normal decides, so a strong
        // normal map cannot flip the surface, and both normals turn together.
        if (dot(baseNormal, dir) > 0) {
            baseNormal = baseNormal * -1.0f;
            normal = normal * -1.0f;
        }
        float metallic = tri->materialParams.y, roughness = tri->materialParams.z;
        if (tri->metallicRoughnessTextureInfo.x != cRtNoImage) {
            const F3 muv =
                at(tri->metallicRoughnessUv0, tri->metallicRoughnessUv1, tri->metallicRoughnessUv2);
            const gpu::Float4 t = sampleRtTexture(s, tri->metallicRoughnessTextureInfo, muv.x, muv.y);
            roughness *= t.y;
            metallic *= t.z;
        }
        // Clamping comes after the texture factors, so the product is limited and not just the
        // material value.
        metallic = clamp01(metallic);
        roughness = clamp01(roughness);
        float occlusion = 1;
        if (tri->occlusionTextureInfo.x != cRtNoImage) {
            const F3 ouv = at(tri->occlusionUv0, tri->occlusionUv1, tri->occlusionUv2);
            occlusion = mix(1.0f, sampleRtTexture(s, tri->occlusionTextureInfo, ouv.x, ouv.y).x,
                            clamp01(tri->emissive.w));
        }
        const F3 uv = at(tri->uv0, tri->uv1, tri->uv2);
        const gpu::Float4 texel = sampleRtTexture(s, tri->textureInfo, uv.x, uv.y);
        const gpu::Float4 base = {tri->baseColor.x * texel.x, tri->baseColor.y * texel.y,
                                  tri->baseColor.z * texel.z, tri->baseColor.w * texel.w};
        F3 emissive = xyz(tri->emissive);
        if (tri->emissiveTextureInfo.x != cRtNoImage) {
            const F3 euv = at(tri->emissiveUv0, tri->emissiveUv1, tri->emissiveUv2);
            const gpu::Float4 t = sampleRtTexture(s, tri->emissiveTextureInfo, euv.x, euv.y);
            emissive = emissive * F3{t.x, t.y, t.z};
        }
        const uint32_t flags = tri->textureInfo.w;
        // This test comes before the shadow ray, so holes cost no second trace and never become
        // the nearest surface.
        if ((flags & kRtAlphaMask) && base.w < tri->materialParams.x) return true;
        const F3 p = origin + dir * c.distance;
        // The shadow ray starts from the geometric normal, since a perturbed one could push the
        // start through the surface.
        const float visibility = shadowRtVisibility(s, p, baseNormal);
        const float lighting =
            saturate(ambient + std::max(0.0f, dot(normal, s.light())) * diffuse * visibility);
        const F3 shaded = F3{base.x, base.y, base.z} * lighting * occlusion + emissive;
        if (flags & kRtAlphaBlend) {
            blended.hit = true;
            // Each layer is weighted by what the layers in front let through. Two layers of alpha
            // 0.5 add 0.5 and then 0.25 of their colours, bringing alpha to 0.75.
            blended.color = blended.color + shaded * ((1 - blended.alpha) * base.w);
            blended.alpha += (1 - blended.alpha) * base.w;
            blended.position = p;
            blended.normal = normal;
            blended.baseNormal = baseNormal;
            // With metallic 0 the kernel's throughput is 0, so a ray that meets only blended
            // layers spawns no reflection.
            blended.metallic = 0;
            blended.roughness = roughness;
            return true;
        }
        // Lowering the limit ends the walk at the next candidate that is as far away or farther.
        nearest = c.distance;
        // The values go by position, so they must keep the order in which SurfaceHit declares its
        // fields.
        opaque = {true, p, normal, baseNormal, shaded, 1, metallic, roughness};
        return true;
    });
    if (opaque.hit) {
        blended.hit = true;
        // The opaque surface fills whatever coverage the layers in front left. Reflection then
        // starts from its position, normals and material, not from those of a layer before it.
        blended.color = blended.color + opaque.color * (1 - blended.alpha);
        blended.alpha = 1;
        blended.position = opaque.position;
        blended.normal = opaque.normal;
        blended.baseNormal = opaque.baseNormal;
        blended.metallic = opaque.metallic;
        blended.roughness = opaque.roughness;
    }
    return blended;
}

void rkRaytrace(const gpu::KernelThread& thread) {
    const gpu::Bindings& b = *thread.bindings;
    RtScene s;
    s.u = &b.bytes<RtUniforms>(2);
    const RtUniforms& u = *s.u;
    const uint64_t x = thread.position.width, y = thread.position.height;
    // Threads beyond the image size return without writing a texel.
    if (x >= u.width || y >= u.height) return;
    gpu::Texture* output = b.texture(0);
    s.structure = b.structure(0);
    if (!output || !s.structure) return;
    s.triangleCount = b.count<RtTriangle>(1);
    // An empty buffer leaves the pointer null. The count of 0 keeps it from being read, because
    // each lookup compares its index with the count first.
    s.triangles = s.triangleCount ? b.array<RtTriangle>(1, s.triangleCount) : nullptr;
    s.imageCount = b.count<RtImageInfo>(3);
    s.images = s.imageCount ? b.array<RtImageInfo>(3, s.imageCount) : nullptr;
    s.texelCount = b.count<uint32_t>(4);
    s.texels = s.texelCount ? b.array<uint32_t>(4, s.texelCount) : nullptr;
    s.instanceCount = b.count<RtInstanceInfo>(5);
    s.instances = s.instanceCount ? b.array<RtInstanceInfo>(5, s.instanceCount) : nullptr;
    s.lightReady = false;
    const float nearClip = u.projectionClip.y, farClip = u.projectionClip.z;
    // The offset grows with the near distance: 0.01 gives 0.32, and a near distance of 0 still
    // leaves 0.001.
    s.bias = std::max(0.001f, nearClip * 32);
    (void)farClip;

    const float f = u.projectionClip.x;
    // The half aims at the pixel's centre: in an image 4 wide, column 0 lies at 0.5 - 2 = -1.5
    // pixels from the axis. Below, y is subtracted the other way round because rows count
    // downwards.
    const float viewX = (float(x) + 0.5f - float(u.width) * 0.5f) / f;
    const float viewY = (float(u.height) * 0.5f - (float(y) + 0.5f)) / f;
    const F3 origin = xyz(u.cameraPos);
    const F3 dir = normalise(xyz(u.cameraRight) * viewX + xyz(u.cameraUp) * viewY + xyz(u.cameraForward));
    const SurfaceHit surface = traceRtSurface(s, origin, dir, nearClip);
    if (!surface.hit) {
        const F3 sky = sampleRtEnvironment(s, dir);
        gpu::writeTexel(*output, uint32_t(x), uint32_t(y), {sky.x, sky.y, sky.z, u.backgroundColor.w});
        return;
    }
    F3 rgb = surface.color;
    // Only smooth metal reflects: metallic 1 with roughness 0.25 passes on 0.75, and metallic 0
    // never enters the loop.
    float throughput = saturate(surface.metallic * (1 - surface.roughness));
    F3 rayOrigin = surface.position + normalise(surface.baseNormal) * s.bias;
    F3 rayDir = normalise(reflect(dir, surface.normal));
    const float tmin = std::max(nearClip, s.bias * 0.5f);
    for (uint32_t bounce = 0; bounce < u.bounceCount && throughput > 0.001f; ++bounce) {
        const SurfaceHit hit = traceRtSurface(s, rayOrigin, rayDir, tmin);
        if (!hit.hit) {
            // A reflection that leaves the scene collects the environment once and ends the path.
            rgb = rgb + sampleRtEnvironment(s, rayDir) * throughput;
            break;
        }
        rgb = rgb + hit.color * throughput;
        // Throughput shrinks with every surface on the path, so a dull one soon ends the loop
        // before bounceCount does.
        throughput *= saturate(hit.metallic * (1 - hit.roughness));
        rayOrigin = hit.position + normalise(hit.baseNormal) * s.bias;
        rayDir = normalise(reflect(rayDir, hit.normal));
    }
    gpu::writeTexel(*output, uint32_t(x), uint32_t(y), {rgb.x, rgb.y, rgb.z, surface.alpha});
}

// The two stages of a pair must declare the same number of varyings. The plain pair differs in its
// vertex function and count but shares the fragment function.
constexpr gpu::FunctionEntry cRenderFunctions[] = {
    gpu::FunctionEntry::vertex(cVertexEntry, rkVertexAs<false>, cVaryingCount),
    gpu::FunctionEntry::fragment(cFragmentEntry, rkFragment, cVaryingCount),
    gpu::FunctionEntry::vertex(cPlainVertexEntry, rkVertexAs<true>, cPlainVaryingCount),
    gpu::FunctionEntry::fragment(cPlainFragmentEntry, rkFragment, cPlainVaryingCount),
    gpu::FunctionEntry::kernel(cRaytraceEntry, rkRaytrace),
};
const gpu::ProgramRegistration cRenderProgram{{cRenderProgramName, cRenderFunctions}};

} // namespace

} // namespace vx::rk
