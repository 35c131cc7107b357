/*
 * Keeps raster records between frames, grouped by model id and then by the exact bits of position,
 * scale and rotation, so that unchanged geometry can reuse them. A frame runs from beginFrame,
 * which resets records when the view differs, through calls to slot, which finds or creates the
 * record of one primitive, to endFrame, which drops the transforms not asked for. Models are
 * compared by content against a private copy of their inputs. Buffers of dropped entries pass
 * through a pool of spares that takeSpare draws from.
 */
#include "render/RasterRecords.h"

#include <cstring>
#include <type_traits>

namespace vx::rk {

namespace {

// Bit-for-bit equality: a NaN equals the same NaN, and 0 and -0 differ.
template <class T> bool sameBits(const T& a, const T& b) {
    // Padding bytes or several encodings of one value would make memcmp report false differences,
    // so other types are refused at compile time.
    static_assert(std::has_unique_object_representations_v<T> || std::is_floating_point_v<T> ||
                  std::is_same_v<T, double2> || std::is_same_v<T, double3> || std::is_same_v<T, double4>);
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}
template <class T> bool sameBits(const std::vector<T>& a, const std::vector<T>& b) {
    // An empty vector may return a null data(), which must not reach memcmp.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

bool sameSlot(const RenderTextureSlot& a, const RenderTextureSlot& b) {
    return a.texture == b.texture && a.texCoord == b.texCoord;
}

// A material field missing from this list can change without the cached records being dropped.
bool sameMaterial(const RenderMaterial& a, const RenderMaterial& b) {
    return sameBits(a.baseColorFactor, b.baseColorFactor) &&
           sameSlot(a.baseColorTexture, b.baseColorTexture) &&
           sameSlot(a.occlusionTexture, b.occlusionTexture) &&
           sameBits(a.occlusionStrength, b.occlusionStrength) && sameSlot(a.normalTexture, b.normalTexture) &&
           sameBits(a.normalScale, b.normalScale) && sameBits(a.emissiveFactor, b.emissiveFactor) &&
           sameSlot(a.emissiveTexture, b.emissiveTexture) &&
           sameSlot(a.metallicRoughnessTexture, b.metallicRoughnessTexture) &&
           sameBits(a.metallicFactor, b.metallicFactor) && sameBits(a.roughnessFactor, b.roughnessFactor) &&
           sameBits(a.alphaCutoff, b.alphaCutoff) && a.blend == b.blend && a.mask == b.mask &&
           a.doubleSided == b.doubleSided;
}

// What the records of a primitive are built from.
bool samePrimitive(const RenderPrimitive& a, const RenderPrimitive& b) {
    // The set counts must match before the loop, which indexes b by the size of a.
    if (a.material != b.material || a.texCoords.size() != b.texCoords.size()) return false;
    for (size_t set = 0; set < a.texCoords.size(); ++set)
        if (!sameBits(a.texCoords[set], b.texCoords[set])) return false;
    return sameBits(a.positions, b.positions) && sameBits(a.normals, b.normals) &&
           sameBits(a.tangents, b.tangents) && sameBits(a.indices, b.indices);
}

bool sameView(const RasterView& a, const RasterView& b) {
    return sameBits(a.cameraPosition, b.cameraPosition) && sameBits(a.cameraForward, b.cameraForward) &&
           sameBits(a.nearClip, b.nearClip) && sameBits(a.farClip, b.farClip) &&
           a.backfaceCulling == b.backfaceCulling;
}

} // namespace

bool RasterRecordCache::Transform::operator==(const Transform& other) const {
    return std::memcmp(values, other.values, sizeof values) == 0;
}

// Hashes the same bytes that operator== compares, so equal keys hash alike; 0 and -0 make separate
// keys.
size_t RasterRecordCache::TransformHash::operator()(const Transform& t) const {
    uint64_t h = 14695981039346656037ull; // FNV-1a over the bytes
    const auto* bytes = reinterpret_cast<const uint8_t*>(t.values);
    for (size_t i = 0; i < sizeof t.values; ++i)
        h = (h ^ bytes[i]) * 1099511628211ull;
    return size_t(h);
}

bool RasterRecordCache::sameInputs(const ModelRecords& kept, const RenderModel& model) {
    if (!sameBits(kept.centre, model.centre) || !sameBits(kept.fitScale, model.fitScale) ||
        kept.primitives.size() != model.posedPrimitives.size() ||
        kept.materials.size() != model.materials.size())
        return false;
    for (size_t i = 0; i < kept.primitives.size(); ++i)
        if (!samePrimitive(kept.primitives[i], model.posedPrimitives[i])) return false;
    for (size_t i = 0; i < kept.materials.size(); ++i)
        if (!sameMaterial(kept.materials[i], model.materials[i])) return false;
    return true;
}

// Copies just the primitive fields that samePrimitive compares. A field added there must be copied
// here too, or the kept default would be compared with the model's value.
void RasterRecordCache::keepInputs(ModelRecords& kept, const RenderModel& model) {
    kept.primitives.clear();
    for (const RenderPrimitive& p : model.posedPrimitives) {
        RenderPrimitive copy;
        copy.positions = p.positions;
        copy.normals = p.normals;
        copy.tangents = p.tangents;
        copy.texCoords = p.texCoords;
        copy.indices = p.indices;
        copy.material = p.material;
        kept.primitives.push_back(std::move(copy));
    }
    kept.materials = model.materials;
    kept.centre = model.centre;
    kept.fitScale = model.fitScale;
}

// Takes the pointer by value, so callers must move theirs in: a copy left behind would raise the
// count to 2 and the buffer would not be pooled.
void RasterRecordCache::spare(std::shared_ptr<gpu::Buffer> buffer) {
    // Only buffers no draw holds any more are written again.
    if (buffer && buffer.use_count() == 1) spare_.emplace(buffer->length(), std::move(buffer));
}

// Leaves the records without buffers, so callers discard the entry afterwards.
void RasterRecordCache::spareBuffersOf(Entry& entry) {
    for (Records& records : entry.primitives)
        spare(std::move(records.buffer));
}

void RasterRecordCache::spareBuffersOf(ModelRecords& model) {
    for (auto& [transform, entry] : model.entries)
        spareBuffersOf(entry);
}

// Gives the shortest spare that is long enough, or null. With spares of 256 and 1024, a request
// for 300 gets the 1024 one and a request for 2000 gets null, so the result can be longer than
// asked.
std::shared_ptr<gpu::Buffer> RasterRecordCache::takeSpare(uint64_t length) {
    auto found = spare_.lower_bound(length);
    if (found == spare_.end()) return nullptr;
    std::shared_ptr<gpu::Buffer> buffer = std::move(found->second);
    spare_.erase(found);
    return buffer;
}

void RasterRecordCache::beginFrame(const RasterView& view) {
    ++frame_;
    // Without an earlier view there is nothing to compare. On a change the entries and their
    // buffers stay in place, and only the record state is reset.
    if (haveView_ && !sameView(view, view_))
        for (auto& [id, model] : models_)
            for (auto& [transform, entry] : model.entries)
                for (Records& records : entry.primitives)
                    records.built = false, records.vertexCount = 0, records.viewMoved = true;
    view_ = view;
    haveView_ = true;
}

RasterRecordCache::Records& RasterRecordCache::slot(const RenderModel& model, const double3& position,
                                                    const double3& scale, const double4& rotation,
                                                    size_t primitive) {
    auto [found, added] = models_.try_emplace(model.id);
    ModelRecords& kept = found->second;
    // The full comparison runs at most once per frame for a model: drawn at three transforms, it
    // is compared on the first call only. A change to its data later in that frame goes unnoticed
    // until the next one.
    if (added || (kept.checkedFrame != frame_ && !sameInputs(kept, model))) {
        spareBuffersOf(kept);
        kept.entries.clear();
        keepInputs(kept, model);
    }
    kept.checkedFrame = frame_;
    // Position starts at element 0, scale at 3 and rotation at 6.
    Transform key;
    std::memcpy(key.values, position.data(), sizeof(double3));
    std::memcpy(key.values + 3, scale.data(), sizeof(double3));
    std::memcpy(key.values + 6, rotation.data(), sizeof(double4));
    Entry& entry = kept.entries[key];
    entry.frame = frame_;
    // Changes the size only for a new entry, since a new primitive count has already cleared the
    // old entries. An index out of range throws from at().
    entry.primitives.resize(kept.primitives.size());
    return entry.primitives.at(primitive);
}

void RasterRecordCache::endFrame() {
    // Must come before the loop: it frees spares left unused in this frame, while those added
    // below stay available through the next.
    spare_.clear();
    for (auto model = models_.begin(); model != models_.end();) {
        auto& entries = model->second.entries;
        for (auto entry = entries.begin(); entry != entries.end();) {
            if (entry->second.frame == frame_) {
                ++entry;
                continue;
            }
            spareBuffersOf(entry->second);
            entry = entries.erase(entry);
        }
        // A model left without entries goes too, along with its copied inputs.
        model = model->second.entries.empty() ? models_.erase(model) : std::next(model);
    }
}

// Buffers are released here rather than pooled; an unknown id does nothing.
void RasterRecordCache::erase(uint64_t modelId) {
    models_.erase(modelId);
}

void RasterRecordCache::clear() {
    models_.clear();
    spare_.clear();
    // Makes the next beginFrame store its view without comparing.
    haveView_ = false;
}

// Counts transforms, not models: one model kept at three transforms adds 3.
size_t RasterRecordCache::size() const {
    size_t count = 0;
    for (const auto& [id, model] : models_)
        count += model.entries.size();
    return count;
}

} // namespace vx::rk
