/*
 * Turns the nodes, skins, scene roots and animations of a parsed glTF document into the lists of a
 * RenderModel. readGLBNodes has to run first, because the other readers check or derive their
 * indices from model.nodes. Skins and animations also decode accessors through GLBData and charge
 * the decoded bytes to its budget when there is one. Input that a reader refuses ends in an
 * exception, which can leave the model partly filled.
 */
#include "render/model/Nodes.h"

#include "render/model/ModelFailure.h"
#include "render/model/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

namespace vx::rk {
namespace {

using model::fail;

// An array of exactly N elements; elements of other kinds read as 0.
template <size_t N> std::array<double, N> fixedNumbers(const RenderJSONValue& value, const char* message) {
    if (value.kind != RenderJSONKind::Array || value.elements.size() != N) fail(message);
    std::array<double, N> result{};
    for (size_t i = 0; i < N; ++i)
        result[i] = value.elements[i].number;
    return result;
}

int32_t lowHalf(uint64_t index) {
    return int32_t(uint32_t(index));
}

} // namespace

// Solves first for a component that is not small, so the divisor s, four times that component,
// stays away from zero; the others follow from sums or differences of mirrored entries. The
// columns must be perpendicular unit vectors. A quarter turn about z has trace 1, so s is 2.83 and
// z and w both come out as 0.707.
double4 quaternionFromBasis(const double3& c0, const double3& c1, const double3& c2) {
    // rRC: row R, column C.
    const double r00 = c0[0], r10 = c0[1], r20 = c0[2];
    const double r01 = c1[0], r11 = c1[1], r21 = c1[2];
    const double r02 = c2[0], r12 = c2[1], r22 = c2[2];
    double4 q;
    const double trace = r00 + r11 + r22;
    if (trace > 0) {
        const double s = 2 * std::sqrt(trace + 1);
        q = {(r21 - r12) / s, (r02 - r20) / s, (r10 - r01) / s, s / 4};
    } else if (r00 > r11 && r00 > r22) {
        // Half a turn about x has the diagonal 1, -1, -1: s is 2 * sqrt(4) = 4 and the result (1,
        // 0, 0, 0). The trace formula would divide by zero here.
        const double s = 2 * std::sqrt(1 + r00 - r11 - r22);
        q = {s / 4, (r01 + r10) / s, (r02 + r20) / s, (r21 - r12) / s};
    } else if (r11 > r22) {
        const double s = 2 * std::sqrt(1 + r11 - r00 - r22);
        q = {(r01 + r10) / s, s / 4, (r12 + r21) / s, (r02 - r20) / s};
    } else {
        const double s = 2 * std::sqrt(1 + r22 - r00 - r11);
        q = {(r02 + r20) / s, (r12 + r21) / s, s / 4, (r10 - r01) / s};
    }
    return normalisedQuaternion(q);
}

// Reads the matrix as column-major, with the translation in elements 12 to 14. The length of each
// axis column becomes its scale and the divided column feeds the rotation, so (0, 2, 0) in column
// 1 gives scale 2 and axis (0, 1, 0). The bottom row is not read.
NodeTransform decomposeNodeMatrix(const Matrix4& m) {
    NodeTransform result;
    result.translation = {m[12], m[13], m[14]};
    std::array<double3, 3> columns = {double3{m[0], m[1], m[2]}, double3{m[4], m[5], m[6]},
                                      double3{m[8], m[9], m[10]}};
    for (size_t c = 0; c < 3; ++c) {
        const double norm = length(columns[c]);
        if (norm > 1e-12) {
            for (double& v : columns[c])
                v /= norm;
            result.scale[c] = norm;
        } else {
            // A column this short has no usable direction to divide out, so the matching unit axis
            // with scale 1 takes its place.
            columns[c] = {0, 0, 0};
            columns[c][c] = 1;
            result.scale[c] = 1.0;
        }
    }
    result.rotation = quaternionFromBasis(columns[0], columns[1], columns[2]);
    return result;
}

// Reads only the skin and the transform; readGLBNodes adds mesh and children. A value that is not
// an object yields a default node, not a failure.
GLBNode readGLBNode(const RenderJSONValue& element) {
    GLBNode node;
    if (!isObject(element)) return node;
    if (const RenderJSONValue* skin = findMember(element, "skin")) node.skin = lowHalf(indexValue(*skin));
    // A matrix takes precedence: the early return ignores translation, rotation and scale members
    // beside it. The skin is read above so that this return does not lose it.
    if (const RenderJSONValue* matrix = findMember(element, "matrix")) {
        node.hasMatrix = true;
        node.matrix = fixedNumbers<16>(*matrix, "Render JSON matrix is invalid");
        const NodeTransform parts = decomposeNodeMatrix(node.matrix);
        node.translation = parts.translation;
        node.rotation = parts.rotation;
        node.scale = parts.scale;
        return node;
    }
    const RenderJSONValue* translation = findMember(element, "translation");
    const RenderJSONValue* rotation = findMember(element, "rotation");
    const RenderJSONValue* scale = findMember(element, "scale");
    if (translation) node.translation = fixedNumbers<3>(*translation, "Render JSON double3 is invalid");
    if (rotation)
        node.rotation = normalisedQuaternion(fixedNumbers<4>(*rotation, "Render JSON double4 is invalid"));
    if (scale) node.scale = fixedNumbers<3>(*scale, "Render JSON double3 is invalid");
    return node;
}

bool readGLBNodes(const RenderJSONValue& root, RenderModel& model) {
    const RenderJSONValue* nodes = findMember(root, "nodes");
    if (!isArray(nodes) || nodes->elements.empty()) return false;
    // One node per array element, even for elements that are not objects, keeps positions in
    // model.nodes equal to the node indices used elsewhere in the document.
    model.nodes.assign(nodes->elements.size(), GLBNode{});
    for (size_t i = 0; i < nodes->elements.size(); ++i) {
        const RenderJSONValue& element = nodes->elements[i];
        GLBNode& node = model.nodes[i];
        node = readGLBNode(element);
        if (!isObject(element)) continue;
        if (const RenderJSONValue* mesh = findMember(element, "mesh")) node.mesh = lowHalf(indexValue(*mesh));
        if (const RenderJSONValue* children = findMember(element, "children")) {
            if (!isArray(children)) fail("Render GLB node children are invalid");
            node.children.reserve(children->elements.size());
            for (const RenderJSONValue& child : children->elements)
                node.children.push_back(indexValue(child));
        }
    }
    return true;
}

// Needs model.nodes filled, since joint indices are checked against its size. A missing skins
// member means no skins, while one that is not an array fails.
void readGLBSkins(const RenderJSONValue& root, const GLBData& data, RenderModel& model) {
    const RenderJSONValue* skins = findMember(root, "skins");
    if (!skins) return;
    if (!isArray(skins)) fail("Render GLB skins array is invalid");
    for (const RenderJSONValue& element : skins->elements) {
        const RenderJSONValue* joints = findMember(element, "joints");
        if (!isArray(joints)) fail("Render GLB skin joints are invalid");
        GLBSkin skin;
        skin.joints.reserve(joints->elements.size());
        for (const RenderJSONValue& joint : joints->elements) {
            const uint64_t index = indexValue(joint);
            if (index >= model.nodes.size()) fail("Render GLB skin joint index is out of range");
            skin.joints.push_back(index);
        }
        if (const RenderJSONValue* skeleton = findMember(element, "skeleton"))
            skin.skeleton = lowHalf(indexValue(*skeleton));
        if (const RenderJSONValue* matrices = findMember(element, "inverseBindMatrices")) {
            const uint64_t index = indexValue(*matrices);
            if (index >= data.accessors.size())
                fail("Render GLB inverse bind accessor index is out of range");
            skin.inverseBindMatrices = readMatrixAccessor(data.chunk, data.views, data.accessors[index]);
            if (data.budget) data.budget->charge(skin.inverseBindMatrices.size() * sizeof(Matrix4));
        }
        // With no inverse bind accessor, or one that decodes to nothing, each joint gets an
        // identity matrix. Joints and matrices therefore have equal counts in each stored skin.
        if (skin.inverseBindMatrices.empty())
            skin.inverseBindMatrices.assign(skin.joints.size(), cIdentityMatrix);
        if (skin.inverseBindMatrices.size() != skin.joints.size())
            fail("Render GLB inverse bind matrix count does not match joints");
        model.skins.push_back(std::move(skin));
    }
}

// Tries three sources and stops at the first that yields a root: the chosen scene's node list
// (scene 0 by default), the nodes that no node lists as a child, then all nodes. If node 0 of
// three has child 1, the second source gives 0 and 2.
void readGLBRoots(const RenderJSONValue& root, RenderModel& model) {
    const RenderJSONValue* scenes = findMember(root, "scenes");
    if (isArray(scenes) && !scenes->elements.empty()) {
        const uint64_t scene = optionalIndex(root, "scene", 0);
        if (scene < scenes->elements.size()) {
            const RenderJSONValue* nodes = findMember(scenes->elements[scene], "nodes");
            if (isArray(nodes))
                for (const RenderJSONValue& node : nodes->elements)
                    model.rootNodes.push_back(indexValue(node));
        }
    }
    if (!model.rootNodes.empty()) return;
    const size_t count = model.nodes.size();
    std::vector<bool> isChild(count, false);
    // readGLBNodes stores child indices without a range check, so the bound here keeps the write
    // inside isChild.
    for (const GLBNode& node : model.nodes)
        for (uint64_t child : node.children)
            if (child < count) isChild[child] = true;
    for (size_t i = 0; i < count; ++i)
        if (!isChild[i]) model.rootNodes.push_back(i);
    if (!model.rootNodes.empty()) return;
    // Reached with nodes present only when each is a child of some node, such as two nodes that
    // list each other.
    for (size_t i = 0; i < count; ++i)
        model.rootNodes.push_back(i);
}

namespace {

constexpr std::string_view cInterpolations[] = {"LINEAR", "STEP", "CUBICSPLINE"};

struct PathName {
    std::string_view name;
    GLBAnimationPath path;
};
constexpr PathName cPaths[] = {
    {"translation", GLBAnimationPath::Translation},
    {"rotation", GLBAnimationPath::Rotation},
    {"scale", GLBAnimationPath::Scale},
};

// Cubic-spline output: per key an in-tangent, a value and an out-tangent.
template <class T>
void splitCubic(std::vector<T>&& output, std::vector<T>& in, std::vector<T>& values, std::vector<T>& out) {
    // Two keys arrive as six values: 0 and 3 are in-tangents, 1 and 4 values, 2 and 5
    // out-tangents. The caller has already checked for exactly three per key.
    const size_t keys = output.size() / 3;
    in.reserve(keys);
    values.reserve(keys);
    out.reserve(keys);
    for (size_t k = 0; k < keys; ++k) {
        in.push_back(output[3 * k]);
        values.push_back(output[3 * k + 1]);
        out.push_back(output[3 * k + 2]);
    }
}

// Decodes one sampler and raises `duration` to its last key time if that is later, so repeated
// calls leave the largest one. A VEC3 output fills the vec3 lists and a VEC4 output the vec4
// lists; the other set stays empty.
GLBAnimationSampler readSampler(const RenderJSONValue& element, const GLBData& data, double& duration) {
    const uint64_t input = indexValue(requiredMember(element, "input"));
    const uint64_t output = indexValue(requiredMember(element, "output"));
    if (input >= data.accessors.size() || output >= data.accessors.size())
        fail("Render GLB animation accessor index is out of range");
    GLBAnimationSampler sampler;
    sampler.times = readKeyTimeAccessor(data.chunk, data.views, data.accessors[input]);
    sampler.interpolation = stringOr(element, "interpolation", "LINEAR");
    bool known = false;
    for (std::string_view name : cInterpolations)
        known = known || sampler.interpolation == name;
    if (!known) fail("Render GLB animation interpolation is unsupported");
    duration = std::max(duration, sampler.times.empty() ? 0.0 : sampler.times.back());
    const GLBAccessor& accessor = data.accessors[output];
    const bool vec3 = accessor.type == "VEC3";
    if (!vec3 && accessor.type != "VEC4") fail("Render GLB animation output accessor type is unsupported");
    const bool cubic = sampler.interpolation == "CUBICSPLINE";
    // Generic over the element type, so both vector sizes share these steps. Linear and step
    // output moves across whole and leaves the tangents empty; cubic output is split, and its size
    // check needs sampler.times read beforehand.
    auto place = [&](auto&& values, auto& in, auto& target, auto& out) {
        if (!cubic) {
            target = std::move(values);
            return;
        }
        if (values.size() != 3 * sampler.times.size())
            fail("Render GLB cubic spline animation output size is invalid");
        splitCubic(std::move(values), in, target, out);
    };
    if (vec3)
        place(readKeyVec3Accessor(data.chunk, data.views, accessor), sampler.vec3InTangents,
              sampler.vec3Values, sampler.vec3OutTangents);
    else
        place(readKeyVec4Accessor(data.chunk, data.views, accessor), sampler.vec4InTangents,
              sampler.vec4Values, sampler.vec4OutTangents);
    return sampler;
}

// The sampler a channel names and whether its path is animated; nothing for channels the reader
// below refuses.
struct SamplerUse {
    uint64_t sampler;
    bool kept;
};
std::optional<SamplerUse> samplerUse(const RenderJSONValue& channel) {
    if (!isObject(channel)) return std::nullopt;
    const RenderJSONValue* sampler = findMember(channel, "sampler");
    const RenderJSONValue* target = findMember(channel, "target");
    if (!sampler || !target || !isObject(*target)) return std::nullopt;
    const RenderJSONValue* path = findMember(*target, "path");
    if (!path || path->kind != RenderJSONKind::String) return std::nullopt;
    bool kept = false;
    for (const PathName& row : cPaths)
        kept = kept || row.name == path->string;
    // A bad index is not reported from here: readGLBAnimations reads the same member again in its
    // channel loop and lets the exception through.
    try {
        return SamplerUse{indexValue(*sampler), kept};
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

} // namespace

// Goes through an animation's channels once to see which samplers are needed, decodes those, then
// goes through the channels again to check and store them.
void readGLBAnimations(const RenderJSONValue& root, const GLBData& data, RenderModel& model) {
    const RenderJSONValue* animations = findMember(root, "animations");
    if (!animations) return;
    if (!isArray(animations)) fail("Render GLB animations array is invalid");
    for (const RenderJSONValue& element : animations->elements) {
        GLBAnimation animation;
        animation.name = stringOr(element, "name", "");
        const RenderJSONValue* samplers = findMember(element, "samplers");
        const RenderJSONValue* channels = findMember(element, "channels");
        if (!isArray(samplers) || !isArray(channels))
            fail("Render GLB animation samplers or channels are invalid");
        // A sampler that only dropped channels (morph-target weights, unknown paths) use is skipped,
        // its output type unchecked.
        std::vector<uint8_t> kept(samplers->elements.size(), 0), dropped(samplers->elements.size(), 0);
        // If sampler 0 drives only weights and sampler 1 a rotation, dropped becomes {1, 0} and
        // kept {0, 1}, so only 1 is decoded. A sampler with both kinds of channel is decoded, and
        // so is one that no channel names.
        for (const RenderJSONValue& channel : channels->elements)
            if (const std::optional<SamplerUse> use = samplerUse(channel); use && use->sampler < kept.size())
                (use->kept ? kept : dropped)[use->sampler] = 1;
        for (size_t i = 0; i < samplers->elements.size(); ++i) {
            if (dropped[i] && !kept[i]) {
                // The empty entry holds the place, so the sampler indices in channels still match
                // positions in this list.
                animation.samplers.emplace_back();
                continue;
            }
            animation.samplers.push_back(readSampler(samplers->elements[i], data, animation.duration));
            if (data.budget) data.budget->charge(samplerBytes(animation.samplers.back()));
        }
        for (const RenderJSONValue& channel : channels->elements) {
            const uint64_t sampler = indexValue(requiredMember(channel, "sampler"));
            const RenderJSONValue& target = requiredMember(channel, "target");
            const uint64_t node = indexValue(requiredMember(target, "node"));
            const std::string path = requiredString(target, "path");
            const PathName* found = nullptr;
            for (const PathName& row : cPaths)
                if (row.name == path) found = &row;
            if (!found) continue; // morph-target weights and unknown paths are not animated
            if (sampler >= animation.samplers.size() || node >= model.nodes.size())
                fail("Render GLB animation channel index is out of range");
            // Channels may share a sampler, whose path is then that of the last one stored; each
            // channel also records its own.
            animation.samplers[sampler].path = found->path;
            animation.channels.push_back({sampler, node, found->path});
        }
        model.animations.push_back(std::move(animation));
    }
}

} // namespace vx::rk
