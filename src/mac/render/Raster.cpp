// The device raster path: world-space vertices built on the CPU, an opaque and a blended pass into
// the offscreen targets, and the read-back through the staging buffer.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <unordered_set>

#include "gpu/Faults.h"
#include "gpu/WorkPool.h"
#include "render/CRender_.h"
#include "render/VectorNames.h"

namespace vx {

namespace gpu = rk::gpu;

namespace {

bool slotSet(const rk::RenderTextureSlot& slot) {
    // The index is read as signed, so 0xFFFFFFFF counts as unset while 0 names the first texture.
    return int32_t(slot.texture) >= 0;
}

// The default tangent frame about a normal.
void defaultFrame(const double3& n, double3& t, double3& b) {
    // The helper axis must not be parallel to the normal, or the cross product vanishes; x
    // replaces y once the normal is nearly vertical. For a normal of +z this gives tangent +x and
    // bitangent +y.
    const double3 axis = std::fabs(n[1]) < 0.999 ? double3{0, 1, 0} : double3{1, 0, 0};
    t = rk::normalised(cross(axis, n));
    b = rk::normalised(cross(n, t));
}

struct TriangleMaterial {
    // These defaults are what a primitive without a material is drawn with: light grey, opaque,
    // not metallic and fully rough.
    rk::PackedFloat4 color{0.8f, 0.8f, 0.8f, 1.0f};
    rk::PackedFloat4 emissive{0, 0, 0, 1.0f};
    rk::PackedFloat4 materialParams{0.5f, 0.0f, 1.0f, 1.0f};
    rk::PackedFloat4 misc{1.0f, 0, 0, 0};
    uint32_t flags = 0;
};

TriangleMaterial triangleMaterial(const rk::RenderMaterial* m) {
    TriangleMaterial out;
    if (!m) return out;
    const double4& c = m->baseColorFactor;
    out.color = {float(c[0]), float(c[1]), float(c[2]), float(c[3])};
    out.emissive = {float(m->emissiveFactor[0]), float(m->emissiveFactor[1]), float(m->emissiveFactor[2]),
                    float(m->occlusionStrength)};
    out.materialParams = {float(m->alphaCutoff), float(m->metallicFactor), float(m->roughnessFactor),
                          float(m->normalScale)};
    out.misc = {float(m->occlusionStrength), 0, 0, 0};
    // A texture bit says only that the slot names a texture. If its image cannot be bound,
    // encodeDrawGroup puts the default texture in its place and the shader still samples it.
    out.flags = (slotSet(m->baseColorTexture) ? rk::kHasTexture : 0) | (m->mask ? rk::kAlphaMask : 0) |
                (slotSet(m->emissiveTexture) ? rk::kHasEmissiveTexture : 0) |
                (slotSet(m->metallicRoughnessTexture) ? rk::kHasMetallicRoughnessTexture : 0) |
                (m->blend ? rk::kAlphaBlend : 0) | (slotSet(m->normalTexture) ? rk::kHasNormalTexture : 0) |
                (slotSet(m->occlusionTexture) ? rk::kHasOcclusionTexture : 0);
    return out;
}

void emitRasterVertex(std::vector<rk::VertexIn>& vertices, std::vector<uint32_t>& indices,
                      const rk::ClipVertex& v, const double3& t, const double3& b,
                      const TriangleMaterial& m) {
    rk::VertexIn record;
    record.worldPos = packed(v.position, 1.0);
    record.normal = packed(v.normal);
    record.uv = packedPair(v.uv);
    record.occlusionUv = packedPair(v.occlusionUv);
    record.normalUv = packedPair(v.normalUv);
    record.emissiveUv = packedPair(v.emissiveUv);
    record.metallicRoughnessUv = packedPair(v.metallicRoughnessUv);
    record.tangent = packed(t);
    record.bitangent = packed(b);
    // The material is repeated in every record, because the fragment stage reads it from whichever
    // record comes first in the buffer.
    record.color = m.color;
    record.emissive = m.emissive;
    record.materialParams = m.materialParams;
    record.misc = m.misc;
    record.flags = {m.flags, 0, 0, 0};
    // Vertices are not shared, so the index is simply the place the record is about to take and
    // must be read before the push.
    indices.push_back(uint32_t(vertices.size()));
    vertices.push_back(record);
}

void emitRasterTriangle(std::vector<rk::VertexIn>& vertices, std::vector<uint32_t>& indices,
                        const rk::ClipVertex& a, const rk::ClipVertex& b, const rk::ClipVertex& c,
                        const double3& t, const double3& bt, const TriangleMaterial& m) {
    emitRasterVertex(vertices, indices, a, t, bt, m);
    emitRasterVertex(vertices, indices, b, t, bt, m);
    emitRasterVertex(vertices, indices, c, t, bt, m);
}

} // namespace

namespace rk {

// Chooses a frame from the mesh's tangents if given, else from how the normal map's coordinates
// run across the triangle. The corners and normals must already be in world space, while the
// tangents are still in model space and are turned here by the rotation.
void tangentFrame(const double3 (&corners)[3], const double3 (&normals)[3], const double3& faceNormal,
                  const double2 (&normalUvs)[3], const double4* const* tangents, const Matrix3& rotation,
                  double3& tangent, double3& bitangent) {
    // Set first so that every early return below leaves a usable frame behind.
    defaultFrame(faceNormal, tangent, bitangent);
    if (tangents) {
        double3 mean = {0, 0, 0};
        double handedness = 0;
        for (size_t k = 0; k < 3; ++k) {
            for (size_t a = 0; a < 3; ++a)
                mean[a] += (*tangents[k])[a];
            handedness += (*tangents[k])[3];
        }
        const double3 t = normalised(rotate(rotation, scaled(mean, 1.0 / 3)));
        // The corners vote on the sign: 1, 1 and -1 add up to 1 and keep the bitangent as it is,
        // and a sum of 0 counts as positive.
        const double sign = handedness < 0 ? -1 : 1;
        double3 sum;
        for (size_t a = 0; a < 3; ++a)
            sum[a] = normals[0][a] + normals[1][a] + normals[2][a];
        const double3 n = normalised(sum);
        if (length(t) > 1e-12 && length(n) > 1e-12) {
            // Taking out the part along n makes the tangent perpendicular to the averaged normal
            // again.
            double3 tt = normalised(sub(t, scaled(n, dot(n, t))));
            // A tangent parallel to the normal has no length left at this point, so an arbitrary
            // perpendicular one stands in.
            if (length(tt) <= 1e-12) {
                double3 unused;
                defaultFrame(n, tt, unused);
            }
            tangent = tt;
            bitangent = normalised(scaled(cross(n, tt), sign));
        }
        // A mesh with tangents never falls through to the texture coordinates. If its tangents
        // average to zero, the default frame stays.
        return;
    }
    const double du1 = normalUvs[1][0] - normalUvs[0][0], dv1 = normalUvs[1][1] - normalUvs[0][1];
    const double du2 = normalUvs[2][0] - normalUvs[0][0], dv2 = normalUvs[2][1] - normalUvs[0][1];
    const double d = du1 * dv2 - dv1 * du2;
    // Coordinates that cover no area, for instance when all three are equal, give no direction,
    // and dividing by d would blow up.
    if (std::fabs(d) <= 1e-12) return;
    const double3 e1 = sub(corners[1], corners[0]), e2 = sub(corners[2], corners[0]);
    // Solves for the directions in which the two coordinates grow. With coordinates (0, 0), (1, 0)
    // and (0, 1), d is 1, the tangent follows the first edge and the bitangent the second.
    tangent = normalised(scaled(sub(scaled(e1, dv2), scaled(e2, dv1)), 1 / d));
    bitangent = normalised(scaled(sub(scaled(e2, du1), scaled(e1, du2)), 1 / d));
}

} // namespace rk

namespace {

// One triangle of a primitive before the view's culling and clipping.
struct PreparedTriangle {
    // World positions as doubles; narrowing to float waits until the records are written.
    double3 world[3];
    double3 faceNormal, centroid;
    rk::ClipVertex corners[3];
    double3 tangent, bitangent;
};

// The view-free work of a primitive's triangles for one request.
class TriangleBuilder {
public:
    // The request, the model and the primitive are held by reference and must outlive the builder.
    // What depends on the whole primitive is worked out once here, so prepare can run per triangle
    // without repeating it.
    TriangleBuilder(const rk::DrawRequest& request, const rk::RenderModel& model,
                    const rk::RenderPrimitive& primitive, const rk::RenderMaterial* material)
        : request_(request), model_(model), primitive_(primitive), r_(rk::rotationMatrix(request.rotation)),
          count_(primitive.positions.size()), sets_(rk::texCoordSets(primitive, material)),
          meshNormals_(primitive.normals.size() == count_),
          meshTangents_(primitive.tangents.size() == count_), material_(triangleMaterial(material)) {}

    const TriangleMaterial& material() const { return material_; }

    // Triangle t; false when one of its indices is out of range.
    bool prepare(size_t t, PreparedTriangle& p) const {
        const rk::RenderPrimitive& primitive = primitive_;
        const uint32_t index[3] = {primitive.indices[3 * t], primitive.indices[3 * t + 1],
                                   primitive.indices[3 * t + 2]};
        // Nothing has been written to p at this point, so callers must not use it after a false.
        if (index[0] >= count_ || index[1] >= count_ || index[2] >= count_) return false;
        double3(&world)[3] = p.world;
        for (size_t k = 0; k < 3; ++k) {
            const double3& q = primitive.positions[index[k]];
            // Recentring and fitting come first, then the request's scale, rotation and position.
            // A coordinate of 3 with centre 1, fit 0.5 and scale 2 becomes (3 - 1) * 0.5 * 2 = 2
            // before it is turned.
            double3 local;
            for (size_t a = 0; a < 3; ++a)
                local[a] = ((q[a] - model_.centre[a]) * model_.fitScale) * request_.scale[a];
            const double3 turned = rk::rotate(r_, local);
            for (size_t a = 0; a < 3; ++a)
                world[k][a] = turned[a] + request_.position[a];
        }
        // The corner order decides which side is the front, and this normal is what back-face
        // culling tests later.
        p.faceNormal = rk::normalised(cross(sub(world[1], world[0]), sub(world[2], world[0])));
        for (size_t a = 0; a < 3; ++a)
            p.centroid[a] = (world[0][a] + world[1][a] + world[2][a]) / 3;
        for (size_t k = 0; k < 3; ++k) {
            rk::ClipVertex& v = p.corners[k];
            v.position = world[k];
            if (meshNormals_) {
                // Normals are divided by the scale so that they stay perpendicular to a stretched
                // surface: (1, 1, 0) under scale (2, 1, 1) becomes (0.5, 1, 0) before normalising.
                // An axis scaled to 0 is left alone to avoid dividing by it.
                double3 n = primitive.normals[index[k]];
                for (size_t a = 0; a < 3; ++a)
                    if (request_.scale[a] != 0) n[a] /= request_.scale[a];
                v.normal = rk::normalised(rk::rotate(r_, n));
            } else {
                v.normal = p.faceNormal;
            }
            v.uv = sets_.base ? (*sets_.base)[index[k]] : double2{0, 0};
            // A texture without a coordinate set of its own uses the base set, which is itself (0,
            // 0) when missing.
            v.occlusionUv = sets_.occlusion ? (*sets_.occlusion)[index[k]] : v.uv;
            v.normalUv = sets_.normal ? (*sets_.normal)[index[k]] : v.uv;
            v.emissiveUv = sets_.emissive ? (*sets_.emissive)[index[k]] : v.uv;
            v.metallicRoughnessUv = sets_.metallicRoughness ? (*sets_.metallicRoughness)[index[k]] : v.uv;
        }
        const double3 normals[3] = {p.corners[0].normal, p.corners[1].normal, p.corners[2].normal};
        const double2 normalUvs[3] = {p.corners[0].normalUv, p.corners[1].normalUv, p.corners[2].normalUv};
        const double4* tangents[3] = {};
        if (meshTangents_)
            for (size_t k = 0; k < 3; ++k)
                tangents[k] = &primitive.tangents[index[k]];
        rk::tangentFrame(world, normals, p.faceNormal, normalUvs, meshTangents_ ? tangents : nullptr, r_,
                         p.tangent, p.bitangent);
        return true;
    }

private:
    const rk::DrawRequest& request_;
    const rk::RenderModel& model_;
    const rk::RenderPrimitive& primitive_;
    const rk::Matrix3 r_;
    const size_t count_;
    const rk::TexCoordSets sets_;
    // Both are computed from count_, so they must stay declared after it. An attribute array whose
    // length differs from the positions is ignored as a whole, and the face normal or a derived
    // frame takes its place.
    const bool meshNormals_, meshTangents_;
    const TriangleMaterial material_;
};

// Whether the view culls a triangle: its material culls back faces, culling is on and the triangle
// faces away from the camera.
bool culledFromView(const CRender_& r, const double3& faceNormal, const double3& centroid, bool cullable) {
    // The direction runs from the centroid to the camera, and a triangle seen exactly edge-on (dot
    // 0) is culled too.
    return cullable && r.backfaceCulling &&
           dot(faceNormal, rk::normalised(sub(r.cameraPosition, centroid))) <= 0;
}

// A triangle's records, clipped to the near and far planes.
void clipAndEmit(const CRender_& r, std::vector<rk::VertexIn>& vertices, std::vector<uint32_t>& indices,
                 const PreparedTriangle& p, const TriangleMaterial& m) {
    if (r.insideClipPlanes(p.corners)) {
        // What the clipper returns for a triangle inside both planes, without its allocation.
        emitRasterTriangle(vertices, indices, p.corners[2], p.corners[0], p.corners[1], p.tangent,
                           p.bitangent, m);
        return;
    }
    // The clipped polygon is cut into a fan around its first corner: five corners give three
    // triangles, and fewer than three give none.
    const std::vector<rk::ClipVertex> polygon = r.clipTriangle(p.corners[0], p.corners[1], p.corners[2]);
    for (size_t k = 2; k < polygon.size(); ++k)
        emitRasterTriangle(vertices, indices, polygon[0], polygon[k - 1], polygon[k], p.tangent, p.bitangent,
                           m);
}

} // namespace

// Appends the records the current view keeps. With keep it also stores every valid triangle before
// culling and clipping, so that rebuildRasterVertices can answer a later camera move without
// posing the vertices again.
void CRender_::buildRasterVertices(std::vector<rk::VertexIn>& vertices, std::vector<uint32_t>& indices,
                                   const rk::DrawRequest& request, const rk::RenderModel& model,
                                   const rk::RenderPrimitive& primitive, const rk::RenderMaterial* material,
                                   rk::ViewFreeRecords* keep) const {
    // Old contents go first. The built mark is set at the very end, so a primitive with fewer than
    // three indices leaves keep unbuilt.
    if (keep) *keep = {};
    if (primitive.indices.size() < 3) return;
    const TriangleBuilder builder(request, model, primitive, material);
    // Without a material no triangle is dropped here, but encodeDrawGroup still sets back-face
    // culling for such a draw.
    const bool cullable = material && !material->doubleSided;
    vertices.reserve(vertices.size() + primitive.indices.size());
    indices.reserve(indices.size() + primitive.indices.size());
    std::vector<uint32_t> unused;
    // Leftover indices that do not complete a triangle are ignored: 7 indices give 2 triangles.
    for (size_t t = 0; 3 * t + 2 < primitive.indices.size(); ++t) {
        PreparedTriangle p;
        if (!builder.prepare(t, p)) continue;
        if (keep) {
            // The triangle's own number is stored because skipped triangles make its place in this
            // list differ from its place in the primitive.
            keep->triangles.push_back(
                {{p.world[0], p.world[1], p.world[2]}, p.faceNormal, p.centroid, uint32_t(t), cullable});
            // Corners go in the order 2, 0, 1, the same as clipAndEmit writes for an uncut
            // triangle, so a rebuild can copy them as they are. Triangle k's records start at 3 *
            // k.
            emitRasterTriangle(keep->vertices, unused, p.corners[2], p.corners[0], p.corners[1], p.tangent,
                               p.bitangent, builder.material());
            unused.clear();
        }
        if (culledFromView(*this, p.faceNormal, p.centroid, cullable)) {
            // Every stored triangle gets exactly one entry in decided, which keeps the two lists
            // in step.
            if (keep) keep->decided.push_back(rk::ViewFreeRecords::Culled);
            continue;
        }
        if (keep)
            keep->decided.push_back(insideClipPlanes(p.corners) ? rk::ViewFreeRecords::Whole
                                                                : rk::ViewFreeRecords::Clipped);
        clipAndEmit(*this, vertices, indices, p, builder.material());
    }
    if (keep) keep->built = true;
}

// Returns true when the buffer's present contents still fit the view, leaving vertices and indices
// untouched; otherwise appends the new records and returns false.
bool CRender_::rebuildRasterVertices(std::vector<rk::VertexIn>& vertices, std::vector<uint32_t>& indices,
                                     rk::ViewFreeRecords& kept, const rk::DrawRequest& request,
                                     const rk::RenderModel& model, const rk::RenderPrimitive& primitive,
                                     const rk::RenderMaterial* material) const {
    std::vector<uint8_t>& fates = kept.decided;
    fates.resize(kept.triangles.size());
    bool clipped = false;
    for (size_t k = 0; k < kept.triangles.size(); ++k) {
        const rk::ViewFreeRecords::Triangle& t = kept.triangles[k];
        if (culledFromView(*this, t.faceNormal, t.centroid, t.cullable)) {
            fates[k] = rk::ViewFreeRecords::Culled;
            continue;
        }
        // Only the positions are filled in, as this corner list serves the plane test and is not
        // emitted.
        rk::ClipVertex corners[3];
        for (size_t c = 0; c < 3; ++c)
            corners[c].position = t.world[c];
        const bool whole = insideClipPlanes(corners);
        fates[k] = whole ? rk::ViewFreeRecords::Whole : rk::ViewFreeRecords::Clipped;
        clipped = clipped || !whole;
    }
    // Uncut records do not depend on the camera, so equal decisions mean equal records. A cut
    // triangle's corners move with the planes, so a single one forces a rebuild.
    if (kept.storedValid && !clipped && fates == kept.stored) return true;
    std::unique_ptr<TriangleBuilder> builder; // made for the first triangle the planes cut
    vertices.reserve(vertices.size() + kept.vertices.size());
    for (size_t k = 0; k < kept.triangles.size(); ++k) {
        if (fates[k] == rk::ViewFreeRecords::Culled) continue;
        if (fates[k] == rk::ViewFreeRecords::Whole) {
            for (size_t c = 0; c < 3; ++c) {
                indices.push_back(uint32_t(vertices.size()));
                // Three copies replace the whole pose and frame computation for a triangle that
                // lies inside both planes.
                vertices.push_back(kept.vertices[3 * k + c]);
            }
            continue;
        }
        if (!builder) builder = std::make_unique<TriangleBuilder>(request, model, primitive, material);
        PreparedTriangle p;
        // The result needs no check: only triangles that passed prepare before were stored, and
        // the stored index leads back to the same one.
        builder->prepare(kept.triangles[k].index, p);
        clipAndEmit(*this, vertices, indices, p, builder->material());
    }
    return false;
}

rk::Uniforms CRender_::rasterUniforms() const {
    // Half the vertical angle in radians is the field of view times pi / 360. At 90 degrees and
    // 1600 x 800, f is 400, so the y scale is 1 and the x scale 400 / 800 = 0.5.
    const double f = (double(height) / 2) / std::tan(fieldOfView * M_PI / 360);
    rk::Uniforms u;
    // Each vector's fourth component carries a scalar, and rkVertexAs and rkFragment take them
    // from these exact places.
    u.cameraPosNearClip = packed(cameraPosition, nearClip);
    u.cameraRightFarClip = packed(cameraRight, farClip);
    u.cameraUpProjScaleY = packed(cameraUp, f / (double(height) / 2));
    u.cameraForwardProjScaleX = packed(cameraForward, f / (double(width) / 2));
    u.lightDirectionAmbientStrength = packed(lightDirectionUnit, ambient);
    u.diffuseStrengthPad = {float(diffuse), 0, 0, 0};
    return u;
}

namespace {

// Visits every draw of a group in one pass, in order: each request's model (skipped when missing or
// culled) and the primitives of the pass's kind, with their kept records.
template <class Visit>
void forEachRasterDraw(CRender_& r, const rk::DrawGroup& group, uint32_t pass, Visit&& visit) {
    for (const rk::DrawRequest& request : group.requests) {
        auto found = r.models.find(request.modelId);
        if (found == r.models.end()) continue;
        rk::RenderModel& model = found->second;
        if (r.isCulled(request, model)) continue;
        for (size_t i = 0; i < model.posedPrimitives.size(); ++i) {
            const rk::RenderPrimitive& primitive = model.posedPrimitives[i];
            const rk::RenderMaterial* material = rk::primitiveMaterial(model, primitive);
            // A primitive without a material counts as opaque, so each one belongs to exactly one
            // of the two passes.
            if ((material && material->blend ? 1u : 0u) != pass) continue;
            // The index counts all posed primitives, including those of the other pass, so a
            // primitive gets the same number in both.
            visit(request, model, primitive, material,
                  r.rasterRecords.slot(model, request.position, request.scale, request.rotation, i));
        }
    }
}

} // namespace

// Works in three steps: collect the draws whose records are not built, build them in parallel,
// then hand out buffers on the calling thread. It must run before encodeDrawGroup, which skips
// records that are not built.
void CRender_::prepareRasterRecords(const std::vector<rk::DrawGroup>& groups, uint32_t pass) {
    struct Job {
        const rk::DrawRequest* request;
        const rk::RenderModel* model;
        const rk::RenderPrimitive* primitive;
        const rk::RenderMaterial* material;
        rk::RasterRecordCache::Records* records;
    };
    // Jobs keep plain pointers to the records, so the cache must not move earlier entries while
    // later ones are being looked up.
    std::vector<Job> jobs;
    std::unordered_set<const rk::RasterRecordCache::Records*> queued; // equal requests share records
    for (const rk::DrawGroup& group : groups)
        forEachRasterDraw(*this, group, pass,
                          [&](const rk::DrawRequest& request, const rk::RenderModel& model,
                              const rk::RenderPrimitive& primitive, const rk::RenderMaterial* material,
                              rk::RasterRecordCache::Records& records) {
                              // Queueing the same records twice would let two workers write them
                              // at once.
                              if (!records.built && queued.insert(&records).second)
                                  jobs.push_back({&request, &model, &primitive, material, &records});
                          });
    if (jobs.empty()) return;
    // Records go straight into the buffer the slot had when it is long enough; the others wait in
    // `vertices` for a buffer made below, in the order of the draws.
    struct Built {
        uint64_t count = 0;
        bool inPlace = false;
        std::vector<rk::VertexIn> vertices;
    };
    std::vector<Built> built(jobs.size());
    // Each worker writes only its own entry of built and the records of its own job, which is why
    // no lock is needed.
    device->pool().parallelFor(jobs.size(), [&](size_t j) {
        // Kept per thread so that its memory serves job after job; clear() empties it without
        // giving the memory back.
        thread_local std::vector<rk::VertexIn> scratch;
        const Job& job = jobs[j];
        std::vector<uint32_t> indices;
        scratch.clear();
        // Records the view moved away from are built again from their view-free form, kept from the
        // first such rebuild on.
        rk::ViewFreeRecords& viewFree = job.records->viewFree;
        if (viewFree.built) {
            if (rebuildRasterVertices(scratch, indices, viewFree, *job.request, *job.model, *job.primitive,
                                      job.material)) {
                // The buffer already holds these records.
                built[j].count = viewFree.storedCount;
                built[j].inPlace = true;
                return;
            }
        } else {
            // The view-free form is collected only after the view has moved, so a still camera
            // does not pay for the extra copy.
            buildRasterVertices(scratch, indices, *job.request, *job.model, *job.primitive, job.material,
                                job.records->viewMoved ? &viewFree : nullptr);
        }
        const uint64_t bytes = scratch.size() * sizeof(rk::VertexIn);
        const std::shared_ptr<gpu::Buffer>& kept = job.records->buffer;
        built[j].count = scratch.size();
        // The buffer may be overwritten only while this cache is its sole owner. Another holder,
        // such as a command buffer still using it, would see its contents change.
        if (bytes != 0 && kept && kept.use_count() == 1 && kept->length() >= bytes) {
            std::memcpy(kept->data(), scratch.data(), bytes);
            built[j].inPlace = true;
        } else if (bytes != 0) {
            // A copy, not a move, so that the thread's scratch keeps its memory for the next job.
            built[j].vertices = scratch;
        }
        // One very large primitive would otherwise keep its memory tied up in every thread that
        // met such a job.
        if (scratch.capacity() * sizeof(rk::VertexIn) > cKeptRasterScratchBytes) scratch = {};
    });
    for (size_t j = 0; j < jobs.size(); ++j) {
        rk::RasterRecordCache::Records& records = *jobs[j].records;
        Built& b = built[j];
        if (!b.inPlace) {
            // The outgrown or shared buffer goes to the spares before a new one is requested. A
            // job with no vertices ends up without a buffer.
            rasterRecords.spare(std::move(records.buffer));
            records.buffer.reset();
            if (b.count != 0) {
                const uint64_t bytes = b.count * sizeof(rk::VertexIn);
                records.buffer = rasterRecords.takeSpare(bytes);
                // New buffers have room for records a little longer, as a moving camera gives, where
                // the device allows.
                const uint64_t roomy = bytes + bytes / cRasterBufferHeadroom;
                // A new buffer is made only when no spare was handed out. If the padded size
                // exceeds the device's limit, the exact size is requested instead.
                if (!records.buffer)
                    records.buffer = device->newBuffer(
                        roomy <= device->limits().maxBufferLength ? roomy : bytes, gpu::StorageMode::Shared);
                if (records.buffer) std::memcpy(records.buffer->data(), b.vertices.data(), bytes);
                // Without a buffer the draw is left out, and its records are built again next frame.
                if (!records.buffer) {
                    // The old buffer has been given away, so the next rebuild must not conclude
                    // that its contents can stay.
                    records.viewFree.storedValid = false;
                    continue;
                }
            }
        }
        rk::ViewFreeRecords& viewFree = records.viewFree;
        // Remembers the decisions that produced the buffer's contents; rebuildRasterVertices
        // compares the next view's decisions with them.
        if (viewFree.built && viewFree.decided.size() == viewFree.triangles.size()) {
            viewFree.stored = viewFree.decided;
            viewFree.storedValid = true;
            viewFree.storedCount = b.count;
        }
        records.vertexCount = b.count;
        // Set even when the view left no vertices, so an entirely culled primitive is not built
        // again as long as its records stay valid.
        records.built = true;
        ++rasterRecordBuilds;
    }
}

void CRender_::encodeDrawGroup(gpu::RenderEncoder& encoder, const rk::DrawGroup& group, uint32_t pass) {
    const std::shared_ptr<gpu::RenderPipeline>& full = pass == 0 ? opaquePipeline : blendPipeline;
    const gpu::RenderPipeline* current = full.get();
    encoder.setRenderPipeline(full);
    // Opaque draws write depth, while blended ones only test against it, so one transparent
    // surface does not hide another drawn later.
    encoder.setDepthStencilState(pass == 0 ? depthWriteState : depthReadState);
    const rk::Uniforms uniforms = rasterUniforms();
    // Index 1 for the vertex stage and 0 for the fragment stage must agree with the
    // b.bytes<Uniforms> calls in Program3D.cpp.
    encoder.setVertexBytes(&uniforms, sizeof uniforms, 1);
    encoder.setFragmentBytes(&uniforms, sizeof uniforms, 0);
    forEachRasterDraw(
        *this, group, pass,
        [&](const rk::DrawRequest&, rk::RenderModel& model, const rk::RenderPrimitive&,
            const rk::RenderMaterial* material, const rk::RasterRecordCache::Records& records) {
            if (!records.built || !records.buffer || records.vertexCount == 0) return;
            const std::shared_ptr<gpu::Buffer>& buffer = records.buffer;
            // The fragment stage reads its flags from the first record: without textures the plain
            // pipeline's varyings are all it reads.
            const uint32_t flags = reinterpret_cast<const rk::VertexIn*>(buffer->data())->flags.x;
            const std::shared_ptr<gpu::RenderPipeline>& plain = plainPipelines[pass == 0 ? 0 : 1];
            const std::shared_ptr<gpu::RenderPipeline>& pipeline =
                plain && !(flags & rk::kTextureFlags) ? plain : full;
            // The pipeline is set again only when it changes, so consecutive draws of one kind
            // share a single call.
            if (pipeline.get() != current) encoder.setRenderPipeline(pipeline), current = pipeline.get();
            encoder.setVertexBuffer(buffer, 0, 0);
            // The same buffer serves both stages: the vertex stage walks its records and the
            // fragment stage reads the material from the first.
            encoder.setFragmentBuffer(buffer, 0, rk::cFragmentVertexBuffer);
            encoder.setCullMode(!backfaceCulling || (material && material->doubleSided)
                                    ? gpu::CullMode::None
                                    : gpu::CullMode::Back);
            // The order is a contract with rkFragment, which samples slot 0 for base colour, 1 for
            // emissive, 2 for metallic-roughness, 3 for the normal and 4 for occlusion.
            const rk::RenderTextureSlot* slots[5] = {};
            if (material)
                slots[0] = &material->baseColorTexture, slots[1] = &material->emissiveTexture,
                slots[2] = &material->metallicRoughnessTexture, slots[3] = &material->normalTexture,
                slots[4] = &material->occlusionTexture;
            for (uint32_t s = 0; s < 5; ++s) {
                const rk::RenderTexture* texture =
                    slots[s] && int32_t(slots[s]->texture) >= 0 && slots[s]->texture < model.textures.size()
                        ? &model.textures[slots[s]->texture]
                        : nullptr;
                std::shared_ptr<gpu::Texture> bound;
                if (texture && texture->image >= 0 && size_t(texture->image) < model.images.size()) {
                    rk::RenderImage& image = model.images[size_t(texture->image)];
                    // Images are uploaded at their first use in a draw, and one call handles every
                    // image of the model that is ready.
                    if (!image.gpuTexture) uploadModelTextures(model);
                    if (image.gpuTexture) bound = imageTextures.at(image.gpuTexture);
                }
                encoder.setFragmentTexture(bound ? bound : defaultTexture, s);
                // A slot without a texture takes the renderer's own wrap settings, so a sampler is
                // bound in all five slots.
                const uint32_t ws = texture ? texture->wrapS : uint32_t(wrapS);
                const uint32_t wt = texture ? texture->wrapT : uint32_t(wrapT);
                encoder.setFragmentSampler(samplerFor(uint32_t(filter), ws, wt), s);
            }
            // No index buffer is needed, since the records already stand in triangle order, three
            // to a triangle.
            encoder.drawPrimitives(gpu::PrimitiveType::Triangle, 0, records.vertexCount);
        });
}

// Draws the frame on the device and copies it back into pixels. Each failed step that reports a
// fallback returns at once and lets renderCPU draw the whole frame instead.
void CRender_::renderRaster() {
    std::shared_ptr<gpu::CommandBuffer> commands = commandQueue->commandBuffer();
    if (!commands) return reportMetalFallback("command buffer unavailable");
    if (gpu::failureDue(gpu::Step::Descriptor))
        return reportMetalFallback("render pass descriptor unavailable");
    gpu::RenderPassDescriptor pass;
    pass.color.texture = colorTexture;
    pass.color.loadAction = gpu::LoadAction::Clear;
    pass.color.storeAction = gpu::StoreAction::Store;
    pass.color.clearColor = {background[0] / 255.0, background[1] / 255.0, background[2] / 255.0,
                             background[3] / 255.0};
    pass.depth.texture = depthTexture;
    pass.depth.loadAction = gpu::LoadAction::Clear;
    // Depth matters only within this pass, so its contents need not outlive it; the colour is
    // stored because the blit reads it.
    pass.depth.storeAction = gpu::StoreAction::DontCare;
    pass.depth.clearDepth = 1.0;
    std::shared_ptr<gpu::RenderEncoder> encoder = commands->renderEncoder(pass);
    if (!encoder) return reportMetalFallback("render encoder unavailable");
    encoder->setViewport({0, 0, double(width), double(height), 0.0, 1.0});
    encoder->setFrontFacingWinding(gpu::Winding::CounterClockwise);
    if (!plainPipelinesTried) makePlainPipelines();
    // Passes the camera values that decide culling and clipping, and must come before any records
    // are looked up.
    rasterRecords.beginFrame({cameraPosition, cameraForward, nearClip, farClip, backfaceCulling});
    const std::vector<rk::DrawGroup> opaque = rk::groupDrawRequests(drawRequests);
    // Records are prepared for all groups at once, so the parallel build spreads over the whole
    // pass and not over one group at a time.
    prepareRasterRecords(opaque, 0);
    for (const rk::DrawGroup& group : opaque)
        encodeDrawGroup(*encoder, group, 0);
    // Blended draws come second, in the order blendOrder gives, so that they mix with finished
    // opaque colours and are tested against complete opaque depth.
    const std::vector<rk::DrawGroup> blended = rk::groupDrawRequests(blendOrder());
    prepareRasterRecords(blended, 1);
    for (const rk::DrawGroup& group : blended)
        encodeDrawGroup(*encoder, group, 1);
    // Metal allows one open encoder per command buffer, so this one must end before the blit
    // encoder is made.
    encoder->endEncoding();
    rasterRecords.endFrame();

    std::shared_ptr<gpu::BlitEncoder> blit = commands->blitEncoder();
    if (!blit) return reportMetalFallback("blit encoder unavailable");
    // Rows in the staging buffer may be longer than width * 4 bytes, so the copies below use two
    // different row lengths.
    const uint64_t stride = stagingRowBytes(width);
    uint64_t imageBytes = 0;
    if (__builtin_mul_overflow(stride, height, &imageBytes))
        throw std::overflow_error("Render size overflow");
    blit->copyFromTexture(colorTexture, 0, 0, {0, 0, 0}, {width, height, 1}, stagingBuffer, 0, stride,
                          imageBytes);
    blit->endEncoding();
    commands->commit();
    // The staging buffer holds the image only once the device has finished, so the read below has
    // to wait for it.
    commands->waitUntilCompleted();
    if (commands->status() != gpu::CommandBufferStatus::Completed)
        return reportMetalFallback("command buffer failed");
    const uint8_t* staged = static_cast<const uint8_t*>(stagingBuffer->contents());
    if (!staged) return reportMetalFallback("staging buffer contents unavailable");
    uint64_t rowBytes = 0;
    if (__builtin_mul_overflow(width, uint64_t(4), &rowBytes))
        throw std::overflow_error("Render size overflow");
    for (uint64_t y = 0; y < height; ++y)
        std::memcpy(pixels + y * rowBytes, staged + y * stride, rowBytes);
    // A frame without requests is expected to be plain background, so the blank check does not
    // apply to it.
    if (drawRequests.empty()) return;
    // The first pixel that differs from the background proves something was drawn. If none does,
    // the CPU path renders the frame again, which also happens when every requested model lies
    // outside the view.
    for (uint64_t p = 0; p < pixelCount; ++p)
        if (std::memcmp(pixels + p * 4, background, 4) != 0) return;
    reportMetalFallback("blank output after Metal render");
}

void CRender_::uploadModelTextures(rk::RenderModel& model) {
    for (rk::RenderImage& image : model.images) {
        // Images already uploaded or not ready yet are passed over, so the function can be called
        // again and uploads only what has become ready since.
        if (image.gpuTexture || !image.decoded || image.width == 0 || image.height == 0 ||
            image.pixels.empty())
            continue;
        if (gpu::failureDue(gpu::Step::Descriptor))
            throw std::runtime_error("Failed to create Metal image texture descriptor");
        gpu::TextureDescriptor descriptor;
        descriptor.format = gpu::PixelFormat::RGBA8Unorm;
        descriptor.width = uint32_t(std::min<uint64_t>(image.width, UINT32_MAX));
        descriptor.height = uint32_t(std::min<uint64_t>(image.height, UINT32_MAX));
        descriptor.usage = gpu::cUsageShaderRead;
        descriptor.storage = gpu::StorageMode::Shared;
        // The limits in the descriptor merely keep the narrowing defined. A larger image never
        // reaches the device and fails at the check below.
        std::shared_ptr<gpu::Texture> texture = image.width <= UINT32_MAX && image.height <= UINT32_MAX
                                                    ? device->newTexture(descriptor)
                                                    : nullptr;
        if (!texture) throw std::runtime_error("Failed to create Metal image texture");
        // Pixel data shorter than the image leaves the texture as created (zero texels).
        if (image.pixels.size() / 4 / image.width >= image.height)
            texture->replaceRegion({{0, 0, 0}, {image.width, image.height, 1}}, 0, image.pixels.data(),
                                   image.width * 4);
        // This pointer does not own the texture: imageTextures does, with the same pointer as its
        // key, so erasing that entry would leave the image pointing at a destroyed texture.
        image.gpuTexture = texture.get();
        imageTextures.emplace(texture.get(), std::move(texture));
    }
}

} // namespace vx
