// The model table, the draw queue and the animation controls.
#include <algorithm>
#include <stdexcept>

#include "render/CRender_.h"
#include "render/model/ScenePrep.h"

namespace vx {

namespace {

// The negated comparison also rejects NaN, which a test for min > max would let through. Equal
// bounds, as in a flat model, are valid.
bool validBounds(const rk::RenderModel& model) {
    for (size_t a = 0; a < 3; ++a)
        if (!(model.boundsMin[a] <= model.boundsMax[a])) return false;
    return true;
}

} // namespace

namespace rk {

// Null stands for no material, which covers negative and out-of-range numbers alike. The pointer
// leads into model.materials and lasts only as long as that list is left unchanged.
const RenderMaterial* primitiveMaterial(const RenderModel& model, const RenderPrimitive& primitive) {
    return primitive.material >= 0 && size_t(primitive.material) < model.materials.size()
               ? &model.materials[size_t(primitive.material)]
               : nullptr;
}

TexCoordSets texCoordSets(const RenderPrimitive& primitive, const RenderMaterial* material) {
    // Picks the coordinate set the slot names, or set 0 without a material, and accepts it only
    // with one coordinate per position. Callers can then index it with any checked vertex index;
    // null tells them to fall back.
    auto usable = [&](const RenderTextureSlot RenderMaterial::*slot) -> const std::vector<double2>* {
        const uint32_t set = material ? (material->*slot).texCoord : 0;
        if (set < primitive.texCoords.size() && primitive.texCoords[set].size() == primitive.positions.size())
            return &primitive.texCoords[set];
        return nullptr;
    };
    return {usable(&RenderMaterial::baseColorTexture), usable(&RenderMaterial::occlusionTexture),
            usable(&RenderMaterial::normalTexture), usable(&RenderMaterial::emissiveTexture),
            usable(&RenderMaterial::metallicRoughnessTexture)};
}

} // namespace rk

uint64_t CRender_::registerModel(rk::RenderModel&& record) {
    if (!validBounds(record)) rk::computePosedBounds(record);
    const uint64_t id = nextModelId;
    record.id = id;
    rk::RenderModel& stored = models.insert_or_assign(id, std::move(record)).first->second;
    // The ID is used up only once the model is stored. If the texture upload then fails, the model
    // is unloaded but its number is not given out again.
    ++nextModelId;
    sceneDirty = true;
    if (rasterAvailable) {
        try {
            uploadModelTextures(stored);
        } catch (...) {
            // Nobody receives the ID: nothing stays registered under it.
            unload(id);
            throw;
        }
    }
    return id;
}

void CRender_::draw(uint64_t id, const rk::double3& position, const rk::double3& scale,
                    const rk::double4& rotation) {
    // An unknown ID is refused here, and unload removes a model's queued requests, so the queue
    // does not outlive the models it names.
    if (!models.contains(id)) throw std::runtime_error("Render model ID is not loaded");
    drawRequests.push_back({id, position, scale, rotation});
}

void CRender_::unload(uint64_t id) {
    auto found = models.find(id);
    if (found == models.end()) return;
    // Textures and GPU data are released while the record still exists, because both steps read
    // it. An unknown ID returns above without effect, so a second unload does nothing.
    for (rk::RenderImage& image : found->second.images)
        releaseImageTexture(image);
    invalidateModelGpu(found->second);
    models.erase(found);
    sceneDirty = true;
    std::erase_if(drawRequests, [id](const rk::DrawRequest& request) { return request.modelId == id; });
}

void CRender_::invalidateModelGpu(rk::RenderModel& model) {
    rasterRecords.erase(model.id);
    // The instance structure refers to the model's own structure, so the scene goes together with
    // the model's entry. Other models keep theirs; the dirty flag makes the next raytraced frame
    // join the buffers again.
    releaseRaytracingScene();
    modelRaytracing.erase(model.id);
    sceneDirty = true;
}

rk::RenderModel& CRender_::model(uint64_t id) {
    auto found = models.find(id);
    if (found == models.end()) throw std::runtime_error("Render model ID is not loaded");
    return found->second;
}

const rk::RenderModel& CRender_::model(uint64_t id) const {
    return const_cast<CRender_*>(this)->model(id);
}

const rk::GLBAnimation& CRender_::animation(uint64_t id, uint64_t index) const {
    const rk::RenderModel& record = model(id);
    if (index >= record.animations.size()) throw std::runtime_error("Render animation ID is out of range");
    return record.animations[index];
}

namespace {

// The raster records and raytracing data were built from the old pose, so they are dropped along
// with marking the pose as out of date.
void mark(CRender_& renderer, rk::RenderModel& model) {
    model.poseDirty = true;
    renderer.invalidateModelGpu(model);
}

} // namespace

void CRender_::setAnimation(uint64_t id, uint64_t index) {
    // Called only for its checks: an unknown model or index throws before anything has changed.
    animation(id, index);
    rk::RenderModel& record = model(id);
    // Choosing the current animation again keeps the pose and the GPU data built from it.
    if (int64_t(index) == record.currentAnimation) return;
    record.currentAnimation = int32_t(index);
    mark(*this, record);
}

void CRender_::clearAnimation(uint64_t id) {
    rk::RenderModel& record = model(id);
    if (record.currentAnimation == -1) return;
    record.currentAnimation = -1;
    mark(*this, record);
}

// Unlike setAnimation, this marks the model even when the value is the same, so each call costs a
// rebuild of its GPU data. The speed, loop and pause setters do the same.
void CRender_::setAnimationTime(uint64_t id, double seconds) {
    rk::RenderModel& record = model(id);
    record.animationTime = seconds;
    mark(*this, record);
}

void CRender_::setAnimationSpeed(uint64_t id, double speed) {
    rk::RenderModel& record = model(id);
    record.animationSpeed = speed;
    mark(*this, record);
}

void CRender_::setAnimationLoop(uint64_t id, bool loop) {
    rk::RenderModel& record = model(id);
    record.animationLoop = loop;
    mark(*this, record);
}

void CRender_::setAnimationPaused(uint64_t id, bool paused) {
    rk::RenderModel& record = model(id);
    record.animationPaused = paused;
    mark(*this, record);
}

void CRender_::playAnimation(uint64_t id, uint64_t index, double speed, bool loop) {
    // Comes first because it checks both model and index: if it throws, speed, loop and pause are
    // untouched. The animation time is not reset here.
    setAnimation(id, index);
    setAnimationSpeed(id, speed);
    setAnimationLoop(id, loop);
    setAnimationPaused(id, false);
}

} // namespace vx
