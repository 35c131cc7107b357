// The device raytracing path: per-model shading triangles and packed texels, a primitive structure
// per drawn model, the frame's instances in an instance structure (refitted when only transforms
// change), and the kernel's image read back through the staging buffer. Failures are thrown.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "gpu/Faults.h"
#include "render/CRender_.h"
#include "render/VectorNames.h"

namespace vx {

namespace gpu = rk::gpu;

namespace {

// Turns a failed condition into a std::runtime_error. Within a frame the throw passes through
// renderRaytraced, which drops the instance structure before passing the error on.
void require(bool condition, const char* message) {
    if (!condition) throw std::runtime_error(message);
}

// Copies the list into a new Shared buffer of exactly list.size() * sizeof(T) bytes;
// raytracingUniforms relies on that exact length to get the triangle count back. Callers here
// leave early or skip the call when the list is empty, and check the result for null themselves.
template <class T> std::shared_ptr<gpu::Buffer> bufferOf(gpu::Device& device, const std::vector<T>& list) {
    return device.newBuffer(list.data(), list.size() * sizeof(T), gpu::StorageMode::Shared);
}

} // namespace

// Drops what spans the whole scene but keeps modelRaytracing, so unchanged models need no new
// structure. It does not set sceneDirty: a caller that wants the triangle, image and texel buffers
// back must set it, as invalidateModelGpu does, because buildRaytracingScene refills them only
// when it is set.
void CRender_::releaseRaytracingScene() noexcept {
    instanceAccelerationStructure.reset();
    instanceScratchBuffer.reset();
    triangleBuffer.reset();
    imageInfoBuffer.reset();
    instanceInfoBuffer.reset();
    instanceDescriptorBuffer.reset();
    texelBuffer.reset();
    builtInstanceCount = 0;
    builtInstanceModelIds.clear();
    builtStructureModelIds.clear();
}

// Fills the model's own lists once; they stay until invalidateModelGpu erases the entry. Offsets
// and image numbers are relative to this model, and buildRaytracingBuffers shifts them when it
// joins the models. The lists are cleared first because an earlier call may have thrown halfway,
// leaving them partly filled with `built` still false.
void CRender_::buildModelRaytracingData(const rk::RenderModel& model, ModelRaytracing& data) const {
    if (data.built) return;
    data.cornerPositions.clear();
    data.triangles.clear();
    data.images.clear();
    data.texels.clear();
    data.triangles.reserve(1024);
    data.images.reserve(64);
    data.texels.reserve(4096);
    // An image used by several textures or materials is packed once: -1 means not packed yet, and
    // any other value is the position that later uses share.
    std::vector<int64_t> imageSlot(model.images.size(), -1); // position in data.images
    const uint32_t defaultWrapS = wrapS == CRender::WrapMode::Clamp ? 1 : 0;
    const uint32_t defaultWrapT = wrapT == CRender::WrapMode::Clamp ? 1 : 0;
    // Gives x the image's position in data.images, or cRtNoImage when any link from slot to
    // texture to decoded pixels is missing, and y and z the wrap flags. Without an image the
    // renderer's own wrap modes are returned. w stays 0 here; only the base colour slot gets flags
    // in it later.
    auto textureInfo = [&](const rk::RenderMaterial* material, const rk::RenderTextureSlot& slot) {
        rk::UInt4 info{rk::cRtNoImage, defaultWrapS, defaultWrapT, 0};
        if (!material || int32_t(slot.texture) < 0 || slot.texture >= model.textures.size()) return info;
        const rk::RenderTexture& texture = model.textures[slot.texture];
        if (texture.image < 0 || size_t(texture.image) >= model.images.size()) return info;
        const rk::RenderImage& image = model.images[size_t(texture.image)];
        if (!image.decoded || image.width == 0 || image.height == 0 || image.pixels.empty() ||
            image.width > UINT32_MAX || image.height > UINT32_MAX)
            return info;
        int64_t& position = imageSlot[size_t(texture.image)];
        if (position < 0) {
            // Both the position and the texel offset are read before anything is appended, so they
            // name the entry and the first texel about to be added. If two images with 100 texels
            // together are already packed, the next one gets position 2 and offset 100.
            position = int64_t(data.images.size());
            data.images.push_back(
                {uint32_t(data.texels.size()), uint32_t(image.width), uint32_t(image.height), 0});
            // Pixel data shorter than the image is padded with zero texels.
            const uint64_t count = image.width * image.height;
            for (uint64_t t = 0; t < count; ++t) {
                // A texel counts as present only when all four of its bytes are. A 2 by 2 image
                // with 10 bytes keeps texels 0 and 1 (3 < 10, 7 < 10); texel 2 would need byte 11,
                // so it and texel 3 become 0 and the two spare bytes are ignored.
                const uint8_t* p = t * 4 + 3 < image.pixels.size() ? image.pixels.data() + t * 4 : nullptr;
                // The first byte lands in the lowest eight bits: bytes 1, 2, 3, 4 give 0x04030201.
                data.texels.push_back(p ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                                              uint32_t(p[3]) << 24
                                        : 0);
            }
        }
        info.x = uint32_t(position);
        info.y = texture.wrapS == 1 ? 1 : 0;
        info.z = texture.wrapT == 1 ? 1 : 0;
        return info;
    };
    for (const rk::RenderPrimitive& primitive : model.posedPrimitives) {
        const rk::RenderMaterial* material = rk::primitiveMaterial(model, primitive);
        const size_t count = primitive.positions.size();
        const rk::TexCoordSets sets = rk::texCoordSets(primitive, material);
        const bool meshNormals = primitive.normals.size() == count;
        const bool meshTangents = primitive.tangents.size() == count;
        // What all triangles of the primitive share is worked out once here and copied into each
        // of them below. The values set first stand when the primitive has no valid material.
        rk::RtTriangle base;
        base.baseColor = {0.8f, 0.8f, 0.8f, 1.0f};
        base.emissive = {0, 0, 0, 1.0f};
        base.materialParams = {0.5f, 0.0f, 1.0f, 1.0f};
        if (material) {
            const double4& c = material->baseColorFactor;
            base.baseColor = {float(c[0]), float(c[1]), float(c[2]), float(c[3])};
            base.emissive = packed(
                {material->emissiveFactor[0], material->emissiveFactor[1], material->emissiveFactor[2]},
                material->occlusionStrength);
            base.materialParams = {float(material->alphaCutoff), float(material->metallicFactor),
                                   float(material->roughnessFactor), float(material->normalScale)};
        }
        const rk::RenderTextureSlot none;
        base.textureInfo = textureInfo(material, material ? material->baseColorTexture : none);
        base.normalTextureInfo = textureInfo(material, material ? material->normalTexture : none);
        base.emissiveTextureInfo = textureInfo(material, material ? material->emissiveTexture : none);
        base.occlusionTextureInfo = textureInfo(material, material ? material->occlusionTexture : none);
        base.metallicRoughnessTextureInfo =
            textureInfo(material, material ? material->metallicRoughnessTexture : none);
        // The flags go into the w of the base colour slot, so this has to come after textureInfo
        // has been assigned above, which would otherwise reset them to 0.
        base.textureInfo.w = material ? (material->mask ? rk::kRtAlphaMask : 0) |
                                            (material->blend ? rk::kRtAlphaBlend : 0) |
                                            (material->doubleSided ? rk::kRtDoubleSided : 0)
                                      : 0;
        // Leftover indices that do not make a full triangle are ignored: with 8 indices, t = 0 and
        // 1 pass (2 < 8, 5 < 8) and t = 2 stops the loop (8 < 8 fails).
        for (size_t t = 0; 3 * t + 2 < primitive.indices.size(); ++t) {
            const uint32_t index[3] = {primitive.indices[3 * t], primitive.indices[3 * t + 1],
                                       primitive.indices[3 * t + 2]};
            // The check comes before anything is appended, so a skipped triangle leaves no trace
            // in either list. cornerPositions must hold nine floats for each entry of
            // data.triangles, in the same order, because the structure is built from the one and
            // the shading data read from the other.
            if (index[0] >= count || index[1] >= count || index[2] >= count) continue;
            double3 q[3];
            for (size_t k = 0; k < 3; ++k) {
                for (size_t a = 0; a < 3; ++a) {
                    // Corners are centred and fitted here, while the request's scale, rotation and
                    // position are left to the instance transform, so one structure serves all
                    // draws of the model. With centre 2 and fitScale 0.5, a coordinate of 6
                    // becomes 2.
                    q[k][a] = (primitive.positions[index[k]][a] - model.centre[a]) * model.fitScale;
                    data.cornerPositions.push_back(float(q[k][a]));
                }
            }
            const double3 faceNormal = rk::normalised(cross(sub(q[1], q[0]), sub(q[2], q[0])));
            double3 normals[3];
            double2 uv[3], occlusionUv[3], normalUv[3], emissiveUv[3], mrUv[3];
            for (size_t k = 0; k < 3; ++k) {
                // Mesh normals are used only when there is one for each position; otherwise the
                // three corners share the face normal, which gives flat shading. The fit moves and
                // scales evenly, so the mesh normals need no change for it.
                normals[k] = meshNormals ? primitive.normals[index[k]] : faceNormal;
                uv[k] = sets.base ? (*sets.base)[index[k]] : double2{0, 0};
                // A slot whose own coordinate set is unusable falls back to the base colour
                // coordinates, and those fall back to (0, 0). texCoordSets returns only sets as
                // long as the positions, so the index checked above is also in range here.
                occlusionUv[k] = sets.occlusion ? (*sets.occlusion)[index[k]] : uv[k];
                normalUv[k] = sets.normal ? (*sets.normal)[index[k]] : uv[k];
                emissiveUv[k] = sets.emissive ? (*sets.emissive)[index[k]] : uv[k];
                mrUv[k] = sets.metallicRoughness ? (*sets.metallicRoughness)[index[k]] : uv[k];
            }
            const double4* tangents[3] = {};
            if (meshTangents)
                for (size_t k = 0; k < 3; ++k)
                    tangents[k] = &primitive.tangents[index[k]];
            double3 tangent, bitangent;
            // The frame follows the normal map's coordinates, not the base colour's. The identity
            // matrix keeps it in the model's space, like the normals, since the request's rotation
            // is not known while this shared data is built.
            rk::tangentFrame(q, normals, faceNormal, normalUv, meshTangents ? tangents : nullptr,
                             rk::cIdentity3, tangent, bitangent);
            rk::RtTriangle tri = base;
            tri.normal0 = packed(normals[0]);
            tri.normal1 = packed(normals[1]);
            tri.normal2 = packed(normals[2]);
            tri.uv0 = packedPair(uv[0]), tri.uv1 = packedPair(uv[1]), tri.uv2 = packedPair(uv[2]);
            tri.normalUv0 = packedPair(normalUv[0]), tri.normalUv1 = packedPair(normalUv[1]),
            tri.normalUv2 = packedPair(normalUv[2]);
            tri.emissiveUv0 = packedPair(emissiveUv[0]), tri.emissiveUv1 = packedPair(emissiveUv[1]),
            tri.emissiveUv2 = packedPair(emissiveUv[2]);
            tri.occlusionUv0 = packedPair(occlusionUv[0]), tri.occlusionUv1 = packedPair(occlusionUv[1]),
            tri.occlusionUv2 = packedPair(occlusionUv[2]);
            tri.metallicRoughnessUv0 = packedPair(mrUv[0]), tri.metallicRoughnessUv1 = packedPair(mrUv[1]),
            tri.metallicRoughnessUv2 = packedPair(mrUv[2]);
            tri.tangent = packed(tangent);
            tri.bitangent = packed(bitangent);
            data.triangles.push_back(tri);
        }
    }
    // Set last, so that a build cut short by an exception is started again on the next call.
    data.built = true;
}

// Joins the data of all loaded models, drawn or not, into one triangle, one image and one texel
// buffer, and records in triangleOffset where each model's triangles begin. Drawing a different
// choice of the same models therefore needs no new buffers, only new instances.
void CRender_::buildRaytracingBuffers() {
    triangleBuffer.reset();
    imageInfoBuffer.reset();
    texelBuffer.reset();
    std::vector<rk::RtTriangle> triangles;
    std::vector<rk::RtImageInfo> images;
    std::vector<uint32_t> texels;
    triangles.reserve(1024);
    images.reserve(64);
    texels.reserve(4096);
    for (auto& [id, model] : models) {
        ModelRaytracing& data = modelRaytracing[id];
        buildModelRaytracingData(model, data);
        data.triangleOffset = uint32_t(triangles.size());
        // The bases are the list sizes before this model is added. If the earlier models brought 3
        // images and 100 texels, this model's image 0 becomes image 3 and a texel offset of 0
        // becomes 100.
        const uint32_t imageBase = uint32_t(images.size()), texelBase = uint32_t(texels.size());
        for (rk::RtImageInfo info : data.images) {
            info.offset += texelBase;
            images.push_back(info);
        }
        texels.insert(texels.end(), data.texels.begin(), data.texels.end());
        // Images and triangles are copied by value before they are shifted. The cached lists have
        // to stay relative to their model, or the next join would add the bases a second time.
        for (rk::RtTriangle tri : data.triangles) {
            // The no-image marker must not be shifted, or it would turn into an ordinary image
            // number.
            for (rk::UInt4* info : {&tri.textureInfo, &tri.normalTextureInfo, &tri.emissiveTextureInfo,
                                    &tri.occlusionTextureInfo, &tri.metallicRoughnessTextureInfo})
                if (info->x != rk::cRtNoImage) info->x += imageBase;
            triangles.push_back(tri);
        }
    }
    // An empty list leaves its buffer null, and the code that uses the buffers tests for that.
    if (!triangles.empty()) {
        triangleBuffer = bufferOf(*device, triangles);
        require(triangleBuffer != nullptr, "Failed to allocate Metal raytracing triangle buffer");
    }
    if (!images.empty()) {
        imageInfoBuffer = bufferOf(*device, images);
        require(imageInfoBuffer != nullptr, "Failed to allocate Metal raytracing image info buffer");
    }
    if (!texels.empty()) {
        texelBuffer = bufferOf(*device, texels);
        require(texelBuffer != nullptr, "Failed to allocate Metal raytracing texel buffer");
    }
    // Cleared only once the needed buffers exist: after a failed allocation the scene stays dirty
    // and the next frame tries again.
    sceneDirty = false;
}

// Builds the model's structure the first time it is drawn unculled, on a command buffer of its own
// that is waited for. It is therefore complete before the frame's instance structure, which refers
// to it, is encoded. A model without a usable triangle gets no structure, and buildRaytracingScene
// then leaves its requests out.
void CRender_::buildModelAccelerationStructure(rk::RenderModel& model) {
    ModelRaytracing& data = modelRaytracing[model.id];
    buildModelRaytracingData(model, data);
    if (data.accelerationStructure || data.cornerPositions.empty()) return;
    data.vertexBuffer = bufferOf(*device, data.cornerPositions);
    require(data.vertexBuffer != nullptr, "Failed to allocate Metal model raytracing vertex buffer");
    gpu::PrimitiveStructureDescriptor descriptor;
    // The corners are unindexed and tightly packed, three floats or 12 bytes apart, so triangle n
    // of the structure is data.triangles[n].
    descriptor.geometries.push_back({data.vertexBuffer, 0, 12, uint32_t(data.triangles.size())});
    const gpu::AccelerationStructureSizes sizes = device->accelerationStructureSizes(descriptor);
    std::shared_ptr<gpu::AccelerationStructure> structure =
        device->newAccelerationStructure(sizes.accelerationStructureSize);
    // The scratch size is raised to at least 1 so that no empty buffer is asked for. Without a
    // structure the scratch is not tried, and one check below covers both.
    std::shared_ptr<gpu::Buffer> scratch =
        structure ? device->newBuffer(std::max<uint64_t>(sizes.buildScratchBufferSize, 1),
                                      gpu::StorageMode::Private)
                  : nullptr;
    require(structure && scratch, "Failed to allocate Metal model acceleration structure");
    std::shared_ptr<gpu::CommandBuffer> commands = commandQueue->commandBuffer();
    require(commands != nullptr, "Metal model acceleration structure command buffer unavailable");
    std::shared_ptr<gpu::AccelerationEncoder> encoder = commands->accelerationEncoder();
    require(encoder != nullptr, "Metal model acceleration structure encoder unavailable");
    encoder->build(structure, descriptor, scratch, 0);
    encoder->endEncoding();
    commands->commit();
    commands->waitUntilCompleted();
    require(commands->status() == gpu::CommandBufferStatus::Completed,
            "Metal model acceleration structure build failed");
    // The structure is stored only after the build has completed. A failure above leaves the
    // member null and the corner positions in place, so a later frame can repeat the build.
    data.accelerationStructure = std::move(structure);
    ++modelStructureBuilds;
    // The positions are now in vertexBuffer, and the list is not read again while the structure
    // exists, so its memory is given back. data.triangles stays, because each join of the models
    // copies from it.
    data.cornerPositions.clear();
    data.cornerPositions.shrink_to_fit();
}

// Turns the draw requests into instances and encodes either a refit or a full build of the
// instance structure into the frame's command buffer. Requests whose model is gone, culled or
// without triangles are left out. When nothing remains the instance state is dropped, and
// traceFrame takes its early way out.
void CRender_::buildRaytracingScene(gpu::CommandBuffer& commands) {
    // Read before buildRaytracingBuffers clears the flag; the choice between refit and build below
    // still needs to know that the scene's data changed.
    const bool wasDirty = sceneDirty;
    if (wasDirty) buildRaytracingBuffers();
    std::vector<gpu::InstanceDescriptor> descriptors;
    std::vector<rk::RtInstanceInfo> infos;
    std::vector<uint64_t> instanceIds, structureIds;
    std::vector<std::shared_ptr<gpu::AccelerationStructure>> structures;
    std::unordered_map<uint64_t, uint32_t> structureIndex;
    for (const rk::DrawRequest& request : drawRequests) {
        auto found = models.find(request.modelId);
        if (found == models.end()) continue;
        rk::RenderModel& model = found->second;
        if (isCulled(request, model)) continue;
        buildModelAccelerationStructure(model);
        const ModelRaytracing& data = modelRaytracing[model.id];
        if (!data.accelerationStructure || data.triangles.empty()) continue;
        // Requests for the same model share one structure. Requests for models 5, 7 and 5 give the
        // structure indices 0, 1, 0, with instanceIds {5, 7, 5} and structureIds {5, 7}.
        auto [at, added] = structureIndex.try_emplace(model.id, uint32_t(structures.size()));
        if (added) {
            structures.push_back(data.accelerationStructure);
            structureIds.push_back(model.id);
        }
        const rk::Matrix3 r = rk::rotationMatrix(request.rotation);
        gpu::InstanceDescriptor d{};
        rk::RtInstanceInfo info;
        for (size_t c = 0; c < 3; ++c) {
            const double s = request.scale[c];
            // Normals are carried by the rotation times the inverse scale, so that they stay
            // perpendicular to stretched surfaces: a scale of 2 along x doubles that column of the
            // transform and halves normalX. A scale of 0 gives 0 instead of a division by zero.
            const double inverse = s != 0 ? 1 / s : 0;
            // The transform is stored by columns while r is read by rows, hence the swapped
            // indices. The fourth column, filled below, is the position.
            for (size_t row = 0; row < 3; ++row)
                d.transform[c][row] = float(r[row * 3 + c] * s);
            rk::PackedFloat4& column = c == 0 ? info.normalX : c == 1 ? info.normalY : info.normalZ;
            column = {float(r[c] * inverse), float(r[3 + c] * inverse), float(r[6 + c] * inverse), 0};
        }
        for (size_t row = 0; row < 3; ++row)
            d.transform[3][row] = float(request.position[row]);
        d.options = 0;
        d.mask = 0xFF;
        d.intersectionFunctionTableOffset = 0;
        d.accelerationStructureIndex = at->second;
        // The instance's place in infos, taken before its info is appended, so descriptor and info
        // share one number.
        d.userID = uint32_t(infos.size());
        info.triangleOffset = data.triangleOffset;
        descriptors.push_back(d);
        infos.push_back(info);
        instanceIds.push_back(model.id);
    }
    if (descriptors.empty() || structures.empty() || !triangleBuffer) {
        instanceAccelerationStructure.reset();
        instanceScratchBuffer.reset();
        instanceInfoBuffer.reset();
        instanceDescriptorBuffer.reset();
        builtInstanceCount = 0;
        builtInstanceModelIds.clear();
        builtStructureModelIds.clear();
        return;
    }
    // A refit keeps the structure's layout and only takes in new transforms, so it needs the same
    // instances of the same structures in the same order. A request added, reordered or newly
    // culled changes the ID lists and leads to a full build, as does any change that made the
    // scene dirty.
    const bool refit = !wasDirty && instanceAccelerationStructure && instanceScratchBuffer &&
                       instanceDescriptorBuffer && instanceInfoBuffer &&
                       builtInstanceCount == descriptors.size() && builtInstanceModelIds == instanceIds &&
                       builtStructureModelIds == structureIds;
    if (refit) {
        // The counts are equal, so the new data fits the old buffers exactly. Overwriting them in
        // place relies on traceFrame waiting for its command buffer: the GPU has finished with the
        // last frame's contents.
        std::memcpy(instanceDescriptorBuffer->data(), descriptors.data(),
                    descriptors.size() * sizeof(gpu::InstanceDescriptor));
        std::memcpy(instanceInfoBuffer->data(), infos.data(), infos.size() * sizeof(rk::RtInstanceInfo));
    } else {
        instanceAccelerationStructure.reset();
        instanceScratchBuffer.reset();
        instanceDescriptorBuffer = bufferOf(*device, descriptors);
        instanceInfoBuffer = bufferOf(*device, infos);
        require(instanceDescriptorBuffer && instanceInfoBuffer,
                "Failed to allocate Metal raytracing instance buffers");
    }
    require(!gpu::failureDue(gpu::Step::Descriptor),
            "Failed to create Metal instance acceleration structure descriptor");
    gpu::InstanceStructureDescriptor descriptor;
    // The order must be the one in which structureIndex numbered the structures, since
    // accelerationStructureIndex in each instance points into this list.
    descriptor.structures = structures;
    descriptor.instanceDescriptorBuffer = instanceDescriptorBuffer;
    descriptor.instanceDescriptorOffset = 0;
    descriptor.instanceDescriptorStride = sizeof(gpu::InstanceDescriptor);
    descriptor.instanceCount = uint32_t(descriptors.size());
    const gpu::AccelerationStructureSizes sizes = device->accelerationStructureSizes(descriptor);
    if (!refit) {
        instanceAccelerationStructure = device->newAccelerationStructure(sizes.accelerationStructureSize);
        instanceScratchBuffer = instanceAccelerationStructure
                                    ? device->newBuffer(std::max<uint64_t>(sizes.buildScratchBufferSize, 1),
                                                        gpu::StorageMode::Private)
                                    : nullptr;
        require(instanceAccelerationStructure && instanceScratchBuffer,
                "Failed to allocate Metal acceleration structure");
    }
    std::shared_ptr<gpu::AccelerationEncoder> encoder = commands.accelerationEncoder();
    require(encoder != nullptr, "Metal acceleration structure encoder unavailable");
    if (refit) {
        encoder->refit(instanceAccelerationStructure, descriptor, instanceScratchBuffer, 0);
        ++instanceRefits;
    } else {
        encoder->build(instanceAccelerationStructure, descriptor, instanceScratchBuffer, 0);
        ++instanceBuilds;
    }
    encoder->endEncoding();
    // Noted for the next frame's refit test, although the work is only encoded so far. If the
    // frame fails later, renderRaytraced clears these again.
    builtInstanceCount = uint32_t(descriptors.size());
    builtInstanceModelIds = std::move(instanceIds);
    builtStructureModelIds = std::move(structureIds);
}

rk::RtUniforms CRender_::raytracingUniforms() const {
    // The focal length in pixels. The field of view is in degrees and spans the height; dividing
    // by 360 instead of 180 halves the angle as it is turned into radians. A height of 1080 at 90
    // degrees gives 540 / tan(45 degrees) = 540.
    const double f = (double(height) / 2) / std::tan(fieldOfView * M_PI / 360);
    rk::RtUniforms u;
    u.cameraPos = packed(cameraPosition);
    u.cameraForward = packed(cameraForward);
    u.cameraRight = packed(cameraRight);
    u.cameraUp = packed(cameraUp);
    u.lightDirectionAmbient = packed(lightDirectionUnit, ambient);
    u.projectionClip = {float(f), float(nearClip), float(farClip), float(diffuse)};
    u.backgroundColor = {background[0] / 255.0f, background[1] / 255.0f, background[2] / 255.0f,
                         background[3] / 255.0f};
    u.environmentSkyColor = packed(skyColor, sunGlowStrength);
    u.environmentHorizonColor = packed(horizonColor, 1.0);
    u.environmentGroundColor = packed(groundColor, environmentIntensity);
    u.width = uint32_t(width);
    u.height = uint32_t(height);
    u.triangleCount = triangleBuffer ? uint32_t(triangleBuffer->length() / sizeof(rk::RtTriangle)) : 0;
    u.bounceCount = uint32_t(raytracingBounces);
    u.filterMode = filter == CRender::FilterMode::Linear ? 1 : 0;
    return u;
}

// Encodes the copy of the colour texture into the staging buffer, with rows stagingRowBytes(width)
// apart. Whoever reads the buffer must use the same stride and wait for the command buffer first,
// as traceFrame does.
void CRender_::copyColorToStaging(gpu::CommandBuffer& commands) {
    std::shared_ptr<gpu::BlitEncoder> blit = commands.blitEncoder();
    require(blit != nullptr, "Metal blit encoder unavailable");
    const uint64_t stride = stagingRowBytes(width);
    uint64_t imageBytes = 0;
    if (__builtin_mul_overflow(stride, height, &imageBytes))
        throw std::overflow_error("Render size overflow");
    blit->copyFromTexture(colorTexture, 0, 0, {0, 0, 0}, {width, height, 1}, stagingBuffer, 0, stride,
                          imageBytes);
    blit->endEncoding();
}

void CRender_::renderRaytraced() {
    require(raytracingSupported && raytracingAvailable && raytracePipeline,
            "Metal raytracing is unavailable on this Mac");
    std::shared_ptr<gpu::CommandBuffer> commands = commandQueue->commandBuffer();
    require(commands != nullptr, "Metal raytracing command buffer unavailable");
    try {
        traceFrame(*commands);
    } catch (...) {
        // The instance structure encoded for this frame may never have been built: the next frame
        // builds it afresh instead of refitting it.
        instanceAccelerationStructure.reset();
        instanceScratchBuffer.reset();
        builtInstanceCount = 0;
        builtInstanceModelIds.clear();
        builtStructureModelIds.clear();
        throw;
    }
}

void CRender_::traceFrame(gpu::CommandBuffer& frame) {
    gpu::CommandBuffer* commands = &frame;
    buildRaytracingScene(*commands);
    // With nothing to trace the frame is only cleared, and the command buffer is left uncommitted.
    if (!instanceAccelerationStructure || !triangleBuffer || !instanceInfoBuffer) {
        clear();
        return;
    }
    const rk::RtUniforms uniforms = raytracingUniforms();
    std::shared_ptr<gpu::ComputeEncoder> compute = commands->computeEncoder();
    require(compute != nullptr, "Metal raytracing compute encoder unavailable");
    compute->setComputePipeline(raytracePipeline);
    compute->setTexture(colorTexture, 0);
    compute->setAccelerationStructure(instanceAccelerationStructure, 0);
    compute->setBuffer(triangleBuffer, 0, 1);
    compute->setBytes(&uniforms, sizeof uniforms, 2);
    // These buffers are missing only when no loaded model has a packed image, and then each
    // triangle's texture slots all hold cRtNoImage.
    if (imageInfoBuffer) compute->setBuffer(imageInfoBuffer, 0, 3);
    if (texelBuffer) compute->setBuffer(texelBuffer, 0, 4);
    compute->setBuffer(instanceInfoBuffer, 0, 5);
    const uint64_t w = std::max<uint64_t>(1, raytracePipeline->threadExecutionWidth());
    // The group is as wide as the pipeline's execution width and as high as its thread limit then
    // allows: a width of 32 and a limit of 512 give 32 by 16. The lower bound of 1 also keeps the
    // division from having a zero divisor.
    const uint64_t h = std::max<uint64_t>(1, raytracePipeline->maxTotalThreadsPerThreadgroup() / w);
    compute->dispatchThreads({width, height, 1}, {w, h, 1});
    compute->endEncoding();
    copyColorToStaging(*commands);
    commands->commit();
    commands->waitUntilCompleted();
    require(commands->status() == gpu::CommandBufferStatus::Completed,
            "Metal raytracing command buffer failed");
    const uint8_t* staged = static_cast<const uint8_t*>(stagingBuffer->contents());
    require(staged != nullptr, "Metal raytracing staging buffer unavailable");
    uint64_t rowBytes = 0;
    if (__builtin_mul_overflow(width, uint64_t(4), &rowBytes))
        throw std::overflow_error("Render size overflow");
    const uint64_t stride = stagingRowBytes(width);
    // Staging rows may be further apart than the width * 4 bytes of a row in `pixels`, so the
    // image is copied row by row. At a width of 100 with a staging stride of 512, row 2 is read at
    // byte 1024 and written at byte 800.
    for (uint64_t y = 0; y < height; ++y)
        std::memcpy(pixels + y * rowBytes, staged + y * stride, rowBytes);
}

} // namespace vx
