/*
 * Turns a split GLB container into a RenderModel. readGLBModel moves the container into the model,
 * parses its JSON, then reads the sections in order of dependency: buffer views and accessors,
 * samplers, images, textures, materials, meshes, then nodes, skins, roots and animations. Later
 * sections refer to earlier ones by index, so an image that holds no pixels still keeps its place
 * in the list. One ModelBudget is shared by the image and mesh readers and handed on to the skin
 * and animation readers. buildGLBModel wraps the whole run and reports exhausted memory as a
 * budget failure.
 */
#include <algorithm>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "render/model/Accessors.h"
#include "render/model/Glb.h"
#include "render/model/ModelBudget.h"
#include "render/model/ModelFailure.h"
#include "render/model/ModelLimits.h"
#include "render/model/Nodes.h"
#include "render/model/ScenePrep.h"

namespace vx::rk {
namespace {

using model::fail;

// A list section of the document: absent gives none, present must be an array.
const RenderJSONValue* optionalArray(const RenderJSONValue& root, std::string_view key, const char* message) {
    const RenderJSONValue* value = findMember(root, key);
    if (value && value->kind != RenderJSONKind::Array) fail(message);
    return value;
}

// Per axis, 1 means clamp to edge; 0 stands for repeat and for every other mode, mirrored repeat
// included.
struct GLBSampler {
    uint32_t wrapS = 0;
    uint32_t wrapT = 0;
};

constexpr uint64_t cRepeat = 10497;
constexpr uint64_t cClampToEdge = 33071;

std::vector<GLBSampler> readSamplers(const RenderJSONValue& root) {
    std::vector<GLBSampler> samplers;
    const RenderJSONValue* list = findMember(root, "samplers");
    // A samplers member that is not an array counts as absent here, whereas images, textures and
    // materials of the wrong kind fail the model.
    if (!isArray(list)) return samplers;
    for (const RenderJSONValue& element : list->elements) {
        GLBSampler sampler;
        sampler.wrapS = optionalIndex(element, "wrapS", cRepeat) == cClampToEdge ? 1 : 0;
        sampler.wrapT = optionalIndex(element, "wrapT", cRepeat) == cClampToEdge ? 1 : 0;
        samplers.push_back(sampler);
    }
    return samplers;
}

// The images, each source decoded once: an entry over the same bytes as an earlier one stays empty,
// and `sources` sends its index to the earlier entry.
void readImages(const RenderJSONValue& root, std::span<const GLBBufferView> views, ModelBudget& budget,
                RenderModel& model, std::vector<int32_t>& sources) {
    const RenderJSONValue* list = optionalArray(root, "images", "Render GLB images array is invalid");
    if (!list) return;
    // Keyed by byte range and not by view index, so two views over the same bytes share one
    // decode. If images 0 and 2 both cover offset 100, length 500, sources becomes {0, 1, 0} and
    // images[2] stays empty.
    std::map<std::pair<uint64_t, uint64_t>, int32_t> decodedAt;
    for (const RenderJSONValue& element : list->elements) {
        // Points at the entry about to be appended, so it must run before images grows; a
        // duplicate redirects it below.
        sources.push_back(int32_t(model.images.size()));
        const RenderJSONValue* viewIndex = isObject(element) ? findMember(element, "bufferView") : nullptr;
        if (!viewIndex) {
            model.images.emplace_back(); // by URI, or not an object: kept empty so indices stay aligned
            continue;
        }
        const uint64_t index = indexValue(*viewIndex);
        if (index >= views.size()) fail("Render GLB image bufferView index is out of range");
        const GLBBufferView& view = views[index];
        const uint64_t size = model.binaryChunk.size();
        // Written as a subtraction because offset plus length could wrap. With 1000 bytes, offset
        // 900 and length 200, 200 > 100 fails.
        if (view.byteOffset > size || view.byteLength > size - view.byteOffset)
            fail("Render GLB image bufferView exceeds binary chunk");
        // For a range seen before, try_emplace leaves the map alone and `at` refers to the earlier
        // image's index.
        const auto [at, first] = decodedAt.try_emplace({view.byteOffset, view.byteLength}, sources.back());
        model.images.emplace_back();
        if (!first) {
            sources.back() = at->second;
            continue;
        }
        // Bytes in an unrecognised format, or that fail to decode, give a default image and no
        // error, so the rest of the model still loads.
        model.images.back() = decodeGLBImage(
            ByteSpan(model.binaryChunk).subspan(size_t(view.byteOffset), size_t(view.byteLength)), budget);
    }
}

void readTextures(const RenderJSONValue& root, std::span<const GLBSampler> samplers,
                  std::span<const int32_t> sources, RenderModel& model) {
    const RenderJSONValue* list = optionalArray(root, "textures", "Render GLB textures array is invalid");
    if (!list) return;
    for (const RenderJSONValue& element : list->elements) {
        RenderTexture texture;
        // The fallback 0xFFFFFFFF narrows to -1, which marks a texture without an image and skips
        // the remapping below.
        texture.image = int32_t(uint32_t(optionalIndex(element, "source", uint64_t(uint32_t(-1)))));
        // Sends a duplicate image to the entry that was decoded: with sources {0, 1, 0}, source 2
        // becomes 0. An index past the list is kept as it is.
        if (texture.image >= 0 && size_t(texture.image) < sources.size())
            texture.image = sources[size_t(texture.image)];
        const RenderJSONValue* sampler = findMember(element, "sampler");
        if (sampler) {
            const uint64_t index = indexValue(*sampler);
            // A sampler index past the list is not an error; the texture keeps its default wrap
            // modes.
            if (index < samplers.size()) {
                texture.wrapS = samplers[index].wrapS;
                texture.wrapT = samplers[index].wrapT;
            }
        }
        model.textures.push_back(texture);
    }
}

// A slot that is missing or not an object gives a default slot, and an object without an index
// gets cNoTexture.
RenderTextureSlot readSlot(const RenderJSONValue& material, std::string_view key) {
    RenderTextureSlot slot;
    const RenderJSONValue* value = findMember(material, key);
    if (!value || !isObject(*value)) return slot;
    slot.texture = uint32_t(optionalIndex(*value, "index", cNoTexture));
    slot.texCoord = uint32_t(optionalIndex(*value, "texCoord", 0));
    return slot;
}

// A member of another kind counts as absent, so a number written as a string yields the fallback.
double numberOr(const RenderJSONValue& object, std::string_view key, double fallback) {
    const RenderJSONValue* value = findMember(object, key);
    return value && value->kind == RenderJSONKind::Number ? value->number : fallback;
}

// Texture slots that carry a factor of their own: the slot, then the factor.
double slotFactor(const RenderJSONValue& material, std::string_view key, std::string_view factor) {
    const RenderJSONValue* value = findMember(material, key);
    return value && isObject(*value) ? numberOr(*value, factor, 1.0) : 1.0;
}

// An element that is not an object still yields a default material, which keeps the indices used
// by primitives aligned with the document.
RenderMaterial readMaterial(const RenderJSONValue& element) {
    RenderMaterial material;
    if (!isObject(element)) return material;
    if (const RenderJSONValue* pbr = findMember(element, "pbrMetallicRoughness"); pbr && isObject(*pbr)) {
        // A scalar factor of the wrong kind falls back to its default, but a colour that is not an
        // array of four fails the model.
        if (const RenderJSONValue* factor = findMember(*pbr, "baseColorFactor")) {
            if (!isArray(factor) || factor->elements.size() != 4)
                fail("Render GLB material baseColorFactor is invalid");
            for (size_t i = 0; i < 4; ++i)
                material.baseColorFactor[i] = factor->elements[i].number;
        }
        material.metallicFactor = numberOr(*pbr, "metallicFactor", 1.0);
        material.roughnessFactor = numberOr(*pbr, "roughnessFactor", 1.0);
        material.baseColorTexture = readSlot(*pbr, "baseColorTexture");
        material.metallicRoughnessTexture = readSlot(*pbr, "metallicRoughnessTexture");
    }
    material.occlusionTexture = readSlot(element, "occlusionTexture");
    material.occlusionStrength = slotFactor(element, "occlusionTexture", "strength");
    material.normalTexture = readSlot(element, "normalTexture");
    material.normalScale = slotFactor(element, "normalTexture", "scale");
    if (const RenderJSONValue* emissive = findMember(element, "emissiveFactor")) {
        if (!isArray(emissive) || emissive->elements.size() != 3) fail("Render JSON double3 is invalid");
        for (size_t i = 0; i < 3; ++i)
            material.emissiveFactor[i] = emissive->elements[i].number;
        // The document gives three components; the fourth is set only along with them, so without
        // an emissiveFactor the material's default stands whole.
        material.emissiveFactor[3] = 1.0;
    }
    material.emissiveTexture = readSlot(element, "emissiveTexture");
    material.alphaCutoff = numberOr(element, "alphaCutoff", 0.5);
    const RenderJSONValue* doubleSided = findMember(element, "doubleSided");
    // Anything but a JSON true, including a number or a string, leaves the material single-sided.
    material.doubleSided = doubleSided && doubleSided->kind == RenderJSONKind::Bool && doubleSided->boolean;
    const std::string mode = stringOr(element, "alphaMode", "OPAQUE");
    // At most one of the two flags is set; OPAQUE and any unknown mode leave both false. The
    // cutoff above is read whatever the mode.
    material.blend = mode == "BLEND";
    material.mask = mode == "MASK";
    return material;
}

void readMaterials(const RenderJSONValue& root, RenderModel& model) {
    const RenderJSONValue* list = optionalArray(root, "materials", "Render GLB materials array is invalid");
    if (!list) return;
    for (const RenderJSONValue& element : list->elements)
        model.materials.push_back(readMaterial(element));
}

// The set number of a "TEXCOORD_" attribute, read as std::stoi reads it.
int texCoordSetNumber(const std::string& name) {
    // 9 is the length of "TEXCOORD_". Text after the digits is ignored, so "TEXCOORD_1x" gives 1,
    // while a name with no number throws std::invalid_argument.
    return std::stoi(name.substr(9));
}

// The smallest axis-aligned box around the points added. The first point seeds both corners, so
// the origin is not drawn in: x values 2 and 5 give 2 to 5, not 0 to 5. The corners carry no
// meaning until `started` is true.
struct Bounds {
    bool started = false;
    double3 min{};
    double3 max{};

    void add(const double3& p) {
        if (!started) {
            min = max = p;
            started = true;
            return;
        }
        for (size_t a = 0; a < 3; ++a) {
            min[a] = std::min(min[a], p[a]);
            max[a] = std::max(max[a], p[a]);
        }
    }
};

struct Attribute {
    const char* name;
    const char* outOfRange;
};

// Decodes one mesh primitive per call. It keeps a reference to the GLBData, which must outlive it,
// and holds no state between calls; bounds build up in the caller's object.
class PrimitiveReader {
public:
    PrimitiveReader(const GLBData& data) : data_(data) {}

    const GLBAccessor& accessor(const RenderJSONValue& index, const char* outOfRange) const {
        const uint64_t i = indexValue(index);
        if (i >= data_.accessors.size()) fail(outOfRange);
        return data_.accessors[i];
    }

    // A kept primitive, or false when it is skipped or dropped.
    bool read(const RenderJSONValue& element, Bounds& bounds, RenderPrimitive& primitive) const {
        // Only mode 4, triangles, is kept, and a missing mode means triangles as in glTF. The test
        // comes before any decoding, so other modes charge nothing to the budget.
        if (isObject(element))
            if (const RenderJSONValue* mode = findMember(element, "mode"); mode && indexValue(*mode) != 4)
                return false;
        const RenderJSONValue& attributes = requiredMember(element, "attributes");
        const ByteSpan chunk = data_.chunk;
        const BufferViews views = data_.views;
        primitive.positions =
            readPositionAccessor(chunk, views,
                                 accessor(requiredMember(attributes, "POSITION"),
                                          "Render GLB POSITION accessor index is out of range"));
        if (const RenderJSONValue* v = findMember(attributes, "NORMAL"))
            primitive.normals = readNormalAccessor(
                chunk, views, accessor(*v, "Render GLB NORMAL accessor index is out of range"));
        if (const RenderJSONValue* v = findMember(attributes, "TANGENT"))
            primitive.tangents = readTangentAccessor(
                chunk, views, accessor(*v, "Render GLB TANGENT accessor index is out of range"));
        if (const RenderJSONValue* v = findMember(attributes, "JOINTS_0"))
            primitive.joints = readJointAccessor(
                chunk, views, accessor(*v, "Render GLB JOINTS accessor index is out of range"));
        if (const RenderJSONValue* v = findMember(attributes, "WEIGHTS_0"))
            primitive.weights = readWeightAccessor(
                chunk, views, accessor(*v, "Render GLB WEIGHTS accessor index is out of range"));
        readTexCoords(attributes, primitive);
        if (const RenderJSONValue* v = findMember(element, "indices")) {
            primitive.indices = readIndexAccessor(
                chunk, views, accessor(*v, "Render GLB index accessor index is out of range"));
        } else {
            // Without indices the vertices are taken in order, so later code can rely on an index
            // list: six positions give 0 to 5, two triangles.
            primitive.indices.resize(primitive.positions.size());
            for (size_t i = 0; i < primitive.indices.size(); ++i)
                primitive.indices[i] = uint32_t(i);
        }
        // As with a texture's source, the fallback narrows to -1, meaning no material.
        primitive.material = int32_t(uint32_t(optionalIndex(element, "material", uint64_t(uint32_t(-1)))));
        // Charged once the decoded sizes are known and before the tests below, so a primitive they
        // drop is counted too.
        if (data_.budget) data_.budget->charge(primitiveBytes(primitive));
        if (primitive.positions.empty()) return false;
        // The box takes in every position, whether or not an index refers to it, in the mesh's own
        // space before any node transform.
        for (const double3& p : primitive.positions)
            bounds.add(p);
        // Fewer than three indices cannot form a triangle.
        return primitive.indices.size() >= 3;
    }

private:
    // Collects the sets first and decodes them afterwards, so the list is sized once. A gap stays
    // as an empty list: TEXCOORD_0 and TEXCOORD_2 give three lists with the middle one empty.
    void readTexCoords(const RenderJSONValue& attributes, RenderPrimitive& primitive) const {
        constexpr std::string_view cPrefix = "TEXCOORD_";
        struct Set {
            int number;
            uint64_t accessor;
        };
        std::vector<Set> sets;
        if (!isObject(attributes)) return;
        for (const RenderJSONMember& member : attributes.members) {
            // A bare "TEXCOORD_" is passed over here, before the number is read.
            if (member.key.size() <= cPrefix.size() || member.key.compare(0, cPrefix.size(), cPrefix) != 0)
                continue;
            const int number = texCoordSetNumber(member.key);
            const uint64_t index = indexValue(member.value);
            // Limits the resize below to cMaxTexCoordSet + 1 lists, whatever number the document
            // names.
            if (number < 0 || number > cMaxTexCoordSet) continue;
            sets.push_back({number, index});
        }
        if (sets.empty()) return;
        // Stable, so names with the same number, such as TEXCOORD_1 and TEXCOORD_01, stay in
        // document order and the later one overwrites the earlier.
        std::stable_sort(sets.begin(), sets.end(),
                         [](const Set& a, const Set& b) { return a.number < b.number; });
        primitive.texCoords.resize(size_t(sets.back().number) + 1);
        for (const Set& set : sets) {
            if (set.accessor >= data_.accessors.size())
                fail("Render GLB TEXCOORD accessor index is out of range");
            primitive.texCoords[size_t(set.number)] =
                readTexCoordAccessor(data_.chunk, data_.views, data_.accessors[set.accessor]);
        }
    }

    const GLBData& data_;
};

void readMeshes(const RenderJSONValue& meshes, const GLBData& data, Bounds& bounds, RenderModel& model) {
    // Sized up front so that each mesh keeps its document index even if all its primitives are
    // skipped. An entry lists positions in the flat sourcePrimitives: two kept primitives, then
    // one, give {0, 1} and {2}.
    model.meshes.resize(meshes.elements.size());
    const PrimitiveReader reader(data);
    for (size_t m = 0; m < meshes.elements.size(); ++m) {
        const RenderJSONValue& primitives = requiredMember(meshes.elements[m], "primitives");
        if (primitives.kind != RenderJSONKind::Array) fail("Render GLB mesh primitives are invalid");
        for (const RenderJSONValue& element : primitives.elements) {
            RenderPrimitive primitive;
            if (!reader.read(element, bounds, primitive)) continue;
            // Takes the index the primitive is about to get, so it must come before the push_back.
            model.meshes[m].push_back(model.sourcePrimitives.size());
            model.sourcePrimitives.push_back(std::move(primitive));
        }
    }
}

bool boundsSet(const RenderModel& model) {
    // The negated comparison makes a NaN corner count as unset, like an inverted one. A flat axis,
    // with min equal to max, is set.
    for (size_t a = 0; a < 3; ++a)
        if (!(model.boundsMin[a] <= model.boundsMax[a])) return false;
    return true;
}

} // namespace

namespace {

RenderModel readGLBModel(uint64_t id, std::string path, GLBContainer container,
                         std::vector<uint8_t> fileBytes, uint64_t memoryBudget) {
    RenderModel model;
    ModelBudget budget(memoryBudget);
    model.memoryBudget = memoryBudget;
    model.id = id;
    model.path = std::move(path);
    model.jsonText = std::move(container.jsonText);
    model.binaryChunk = std::move(container.binaryData);
    model.fileBytes = std::move(fileBytes);

    const RenderJSONValue root = parseRenderJSON(model.jsonText);
    const RenderJSONValue* bufferViews = findMember(root, "bufferViews");
    const RenderJSONValue* accessors = findMember(root, "accessors");
    const RenderJSONValue* meshes = findMember(root, "meshes");
    // All three sections must be present, even for a document that would leave some of them empty.
    if (!bufferViews || !accessors || !meshes) fail("Render GLB JSON is missing renderable mesh data");
    if (!isArray(bufferViews) || !isArray(accessors) || !isArray(meshes))
        fail("Render GLB mesh arrays are invalid");

    std::vector<GLBBufferView> views;
    views.reserve(bufferViews->elements.size());
    for (const RenderJSONValue& element : bufferViews->elements)
        views.push_back(readGLBBufferView(element));
    std::vector<GLBAccessor> accessorList;
    accessorList.reserve(accessors->elements.size());
    for (const RenderJSONValue& element : accessors->elements)
        accessorList.push_back(readGLBAccessor(element));
    // Built once the views, the accessors and the model's binary chunk have their final contents;
    // the mesh, skin and animation readers below share it together with the budget.
    const GLBData data{model.binaryChunk, views, accessorList, &budget};

    const std::vector<GLBSampler> samplers = readSamplers(root);
    std::vector<int32_t> sources;
    readImages(root, views, budget, model, sources);
    readTextures(root, samplers, sources, model);
    readMaterials(root, model);
    Bounds bounds;
    readMeshes(*meshes, data, bounds, model);

    const bool hasNodes = readGLBNodes(root, model);
    if (hasNodes) {
        readGLBSkins(root, data, model);
        readGLBRoots(root, model);
    }
    readGLBAnimations(root, data, model);
    // Taken before the posed copy below is charged, so that copy is not part of unposedBytes.
    model.unposedBytes = budget.used();
    if (!hasNodes) {
        // Without nodes nothing places the meshes, so the source primitives serve as the posed
        // ones. The copy is charged first, so a model over budget fails before it is allocated.
        for (const RenderPrimitive& primitive : model.sourcePrimitives)
            budget.charge(primitiveBytes(primitive));
        model.posedPrimitives = model.sourcePrimitives;
    }

    // Still empty if no primitive was kept or if posing has yet to happen; when prepareModel adds
    // none either, the model is refused.
    if (model.posedPrimitives.empty()) prepareModel(model);
    if (model.posedPrimitives.empty()) fail("Render GLB file does not contain supported triangle primitives");
    // Bounds already on the model win; the box over the raw positions is only a fallback.
    if (!boundsSet(model) && bounds.started) {
        model.boundsMin = bounds.min;
        model.boundsMax = bounds.max;
    }
    double extent = 0.0;
    for (size_t a = 0; a < 3; ++a) {
        model.centre[a] = (model.boundsMin[a] + model.boundsMax[a]) / 2;
        extent = std::max(extent, model.boundsMax[a] - model.boundsMin[a]);
    }
    // Scales the longest side to 1.5 units. A box from (0, 0, 0) to (4, 2, 1) has its centre at
    // (2, 1, 0.5), extent 4 and scale 0.375. A model reduced to a point keeps scale 1 and avoids a
    // division by zero.
    model.fitScale = extent > 0 ? 1.5 / extent : 1.0;
    return model;
}

} // namespace

RenderModel buildGLBModel(uint64_t id, std::string path, GLBContainer container,
                          std::vector<uint8_t> fileBytes, uint64_t memoryBudget) {
    // Only std::bad_alloc is translated; other exceptions pass through unchanged. The partly built
    // model is already destroyed when the handler runs.
    try {
        return readGLBModel(id, std::move(path), std::move(container), std::move(fileBytes), memoryBudget);
    } catch (const std::bad_alloc&) {
        // What the machine cannot hold is past any budget.
        failModelBudget();
    }
}

} // namespace vx::rk
