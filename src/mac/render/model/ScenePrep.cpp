/*
 * Turns a model's source primitives into the posed ones that are drawn. prepareModel drives the
 * work: it samples the current animation into a copy of the nodes, composes world matrices from
 * that copy, places or skins a copy of a primitive for each node that names it, and measures the
 * bounds of the result. The order matters, because meshes and joints read the world matrices, and
 * those read the sampled nodes. The model's own nodes and source primitives stay unchanged, so
 * each pose starts from the rest values and not from the pose before.
 */
#include "render/model/ScenePrep.h"

#include "render/model/ModelBudget.h"
#include "render/model/VectorMath.h"

#include <algorithm>
#include <cmath>

namespace vx::rk {
namespace {

double dot4(const double4& a, const double4& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
}

template <size_t N>
std::array<double, N> lerp(const std::array<double, N>& a, const std::array<double, N>& b, double u) {
    std::array<double, N> r;
    for (size_t i = 0; i < N; ++i)
        r[i] = a[i] + (b[i] - a[i]) * u;
    return r;
}

// h00·a + h10·out + h01·b + h11·in
template <size_t N>
std::array<double, N> hermite(const std::array<double, N>& a, const std::array<double, N>& out,
                              const std::array<double, N>& b, const std::array<double, N>& in, double u,
                              double dt) {
    // The weights give exactly a at u = 0 and b at u = 1; halfway they are 0.5 and 0.5 for the
    // values, dt / 8 and -dt / 8 for the tangents. The factor dt is there because tangents are
    // slopes per unit of time while u runs from 0 to 1.
    const double u2 = u * u, u3 = u2 * u;
    const double h00 = 2 * u3 - 3 * u2 + 1, h01 = -2 * u3 + 3 * u2;
    const double h10 = dt * (u3 - 2 * u2 + u), h11 = dt * (u3 - u2);
    std::array<double, N> r;
    for (size_t i = 0; i < N; ++i)
        r[i] = h00 * a[i] + h10 * out[i] + h01 * b[i] + h11 * in[i];
    return r;
}

// The list must not be empty, as size() - 1 would wrap around; sampleAnimation checks that first.
// Clamping lets callers ask for key k + 1 at the last key, and covers value lists shorter than the
// times.
template <class T> const T& clamped(const std::vector<T>& list, size_t index) {
    return list[std::min(index, list.size() - 1)];
}

double4 negated(const double4& q) {
    return {-q[0], -q[1], -q[2], -q[3]};
}

// The interval a sample falls in: k is the key it starts at, u the fraction of the way to key k +
// 1, dt its length. The defaults make a sampler with a single key hold that key.
struct Key {
    size_t k = 0;
    double u = 0.0;
    double dt = 0.0;
};

// Takes the first interval whose end lies after t, so times must ascend. With times 0, 1, 3 and t
// = 2 the result is k = 1, dt = 2, u = 0.5. Before the first key u clamps to 0, after the last to
// 1.
Key findKey(const std::vector<double>& times, double t, bool step) {
    Key key;
    const size_t n = times.size();
    if (n < 2) return key;
    if (t <= times[0]) {
        key.k = 0;
    } else {
        key.k = n - 2;
        for (size_t i = 0; i + 1 < n; ++i)
            if (t < times[i + 1]) {
                key.k = i;
                break;
            }
    }
    if (step) {
        // The search stops at the start of the last interval, n - 2. A stepped sampler has no u to
        // carry it to the final key, so that key is chosen here.
        if (t >= times[n - 1]) key.k = n - 1;
        return key;
    }
    key.dt = times[key.k + 1] - times[key.k];
    // Two keys at the same time give dt = 0; u then stays 0 instead of dividing by zero.
    key.u = times[key.k + 1] > times[key.k] ? (t - times[key.k]) / key.dt : 0.0;
    key.u = std::clamp(key.u, 0.0, 1.0);
    return key;
}

void transformInto(const Matrix4& m, double3& p) {
    // The coordinates are copied first because p is overwritten in place. The bottom row of m is
    // not used, so m must be affine.
    const double x = p[0], y = p[1], z = p[2];
    p = {m[0] * x + m[4] * y + m[8] * z + m[12], m[1] * x + m[5] * y + m[9] * z + m[13],
         m[2] * x + m[6] * y + m[10] * z + m[14]};
}

// The upper-left 3x3 block applied to (x, y, z), normalised; (0, 0, 0) for a zero result.
template <class V> void transformDirection(const Matrix4& m, V& v) {
    const double x = v[0], y = v[1], z = v[2];
    double r[3] = {m[0] * x + m[4] * y + m[8] * z, m[1] * x + m[5] * y + m[9] * z,
                   m[2] * x + m[6] * y + m[10] * z};
    const double length = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    // Just the first three components are written, which keeps the handedness sign in a tangent's
    // w.
    for (size_t i = 0; i < 3; ++i)
        v[i] = length == 0.0 ? 0.0 : r[i] / length;
}

// v must be a valid position index. Normals and tangents may be absent, and are then skipped.
void transformVertex(RenderPrimitive& primitive, size_t v, const Matrix4& m) {
    transformInto(m, primitive.positions[v]);
    if (v < primitive.normals.size()) transformDirection(m, primitive.normals[v]);
    if (v < primitive.tangents.size()) transformDirection(m, primitive.tangents[v]);
}

} // namespace

double animationSampleTime(double time, double duration, bool loop) {
    // Written as a negated comparison so that a NaN duration also ends here.
    if (!(duration > 0) || !std::isfinite(time)) return 0.0;
    if (loop) {
        double r = std::fmod(time, duration);
        // fmod keeps the sign of the time: -0.5 in a duration of 2 gives -0.5, which becomes 1.5.
        // A looping time equal to the duration wraps to 0.
        if (r < 0) r += duration;
        return r;
    }
    return std::clamp(time, 0.0, duration);
}

// Expects unit quaternions, since the dot product is used as the cosine of the angle between them.
// From the identity to 90 degrees about z, theta is 45 degrees; at t = 0.5 both weights are about
// 0.541, which gives z = 0.383 and w = 0.924, a turn of 45 degrees.
double4 slerp(const double4& a, const double4& bIn, double t) {
    double4 b = bIn;
    double d = dot4(a, b);
    // q and -q are the same rotation; flipping one end takes the shorter arc.
    if (d < 0) {
        b = negated(b);
        d = -d;
    }
    d = std::clamp(d, -1.0, 1.0);
    // Below about 1.8 degrees of theta the division by sin(theta) loses precision, and a
    // normalised straight blend is practically the same.
    if (d > 0.9995) return normalisedQuaternion(lerp(a, b, t));
    const double theta = std::acos(d);
    const double s = std::sin(theta);
    if (std::fabs(s) <= 1e-12) return normalisedQuaternion(a);
    const double wa = std::sin((1 - t) * theta) / s, wb = std::sin(t * theta) / s;
    return normalisedQuaternion(
        {a[0] * wa + b[0] * wb, a[1] * wa + b[1] * wb, a[2] * wa + b[2] * wb, a[3] * wa + b[3] * wb});
}

void sampleAnimation(std::vector<GLBNode>& nodes, const GLBAnimation& animation, double t) {
    for (const GLBAnimationChannel& channel : animation.channels) {
        // Channels with an index out of range, and samplers without times, leave the node as it
        // is. Where two channels drive the same property of a node, the later one wins.
        if (channel.node >= nodes.size() || channel.sampler >= animation.samplers.size()) continue;
        const GLBAnimationSampler& sampler = animation.samplers[channel.sampler];
        if (sampler.times.empty()) continue;
        const bool step = sampler.interpolation == "STEP";
        const bool cubic = sampler.interpolation == "CUBICSPLINE";
        const Key key = findKey(sampler.times, t, step);
        GLBNode& node = nodes[channel.node];
        // nodeLocalMatrix returns a fixed matrix ahead of the separate parts, so the sampled
        // values would have no effect with this flag set.
        node.hasMatrix = false;
        if (channel.path == GLBAnimationPath::Rotation) {
            const std::vector<double4>& values = sampler.vec4Values;
            if (values.empty()) continue;
            const double4 a = clamped(values, key.k);
            double4 b = clamped(values, key.k + 1);
            if (dot4(a, b) < 0) b = negated(b);
            if (step) {
                node.rotation = normalisedQuaternion(a);
            } else if (cubic && !sampler.vec4InTangents.empty() && !sampler.vec4OutTangents.empty()) {
                double4 out = clamped(sampler.vec4OutTangents, key.k);
                double4 in = clamped(sampler.vec4InTangents, key.k + 1);
                if (dot4(a, out) < 0) out = negated(out);
                if (dot4(a, in) < 0) in = negated(in);
                node.rotation = normalisedQuaternion(hermite(a, out, b, in, key.u, key.dt));
            } else {
                node.rotation = slerp(a, b, key.u);
            }
            continue;
        }
        const std::vector<double3>& values = sampler.vec3Values;
        if (values.empty()) continue;
        const double3& a = clamped(values, key.k);
        const double3& b = clamped(values, key.k + 1);
        double3 result;
        if (step)
            result = a;
        else if (cubic && !sampler.vec3InTangents.empty() && !sampler.vec3OutTangents.empty())
            result = hermite(a, clamped(sampler.vec3OutTangents, key.k), b,
                             clamped(sampler.vec3InTangents, key.k + 1), key.u, key.dt);
        else
            result = lerp(a, b, key.u);
        (channel.path == GLBAnimationPath::Scale ? node.scale : node.translation) = result;
    }
}

// Builds translation * rotation * scale: each rotation column is multiplied by its axis's scale,
// and the translation fills the last column. The formula holds only for unit quaternions, hence
// the normalising. A turn of 90 degrees about z has z = w = 0.707, so the first column becomes (0,
// 1, 0) * s[0]: x turns into y.
Matrix4 nodeLocalMatrix(const GLBNode& node) {
    if (node.hasMatrix) return node.matrix;
    const double4 q = normalisedQuaternion(node.rotation);
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    const double3& s = node.scale;
    const double3& t = node.translation;
    return {(1 - 2 * (y * y + z * z)) * s[0],
            2 * (x * y + w * z) * s[0],
            2 * (x * z - w * y) * s[0],
            0,
            2 * (x * y - w * z) * s[1],
            (1 - 2 * (x * x + z * z)) * s[1],
            2 * (y * z + w * x) * s[1],
            0,
            2 * (x * z + w * y) * s[2],
            2 * (y * z - w * x) * s[2],
            (1 - 2 * (x * x + y * y)) * s[2],
            0,
            t[0],
            t[1],
            t[2],
            1};
}

// Returns a * b for column vectors, so b acts first. Parent matrices therefore go on the left and
// local ones on the right.
Matrix4 multiplyMatrices(const Matrix4& a, const Matrix4& b) {
    Matrix4 r{};
    for (size_t c = 0; c < 4; ++c)
        for (size_t row = 0; row < 4; ++row) {
            double sum = 0;
            for (size_t k = 0; k < 4; ++k)
                sum += a[4 * k + row] * b[4 * c + k];
            r[4 * c + row] = sum;
        }
    return r;
}

std::vector<Matrix4> computeWorldMatrices(std::span<const GLBNode> nodes, std::span<const uint64_t> roots) {
    const size_t count = nodes.size();
    std::vector<Matrix4> world(count, cIdentityMatrix);
    std::vector<bool> visited(count, false);
    // Depth first without recursion: (node, parent) pairs, children pushed in reverse so that they
    // are visited in list order; the first visit of a node decides its matrix.
    constexpr uint64_t cNoParent = UINT64_MAX;
    struct Visit {
        uint64_t node;
        uint64_t parent;
    };
    std::vector<Visit> stack;
    auto walk = [&](uint64_t start) {
        stack.push_back({start, cNoParent});
        while (!stack.empty()) {
            const Visit visit = stack.back();
            stack.pop_back();
            // A node listed by several parents can be on the stack more than once, so the check is
            // repeated on removal; it also ends cycles. A parent gets its matrix before its
            // children are pushed, so world[visit.parent] is final when read.
            if (visit.node >= count || visited[visit.node]) continue;
            const Matrix4 local = nodeLocalMatrix(nodes[visit.node]);
            world[visit.node] =
                visit.parent == cNoParent ? local : multiplyMatrices(world[visit.parent], local);
            visited[visit.node] = true;
            const std::vector<uint64_t>& children = nodes[visit.node].children;
            for (size_t i = children.size(); i-- > 0;)
                if (children[i] < count && !visited[children[i]]) stack.push_back({children[i], visit.node});
        }
    };
    for (uint64_t root : roots)
        walk(root);
    // Nodes that no root reaches are started in index order, without a parent.
    for (size_t i = 0; i < count; ++i)
        if (!visited[i]) walk(i);
    return world;
}

RenderPrimitive transformPrimitive(const RenderPrimitive& source, const Matrix4& matrix) {
    RenderPrimitive result = source;
    for (size_t v = 0; v < result.positions.size(); ++v)
        transformVertex(result, v, matrix);
    return result;
}

// Blends up to four joint matrices per vertex, each taking the vertex from its bind pose into the
// joint's space and on to the joint's current world place. Joints and weights must run parallel to
// the positions; otherwise the primitive is placed rigidly by its node.
RenderPrimitive skinPrimitive(const RenderPrimitive& source, const GLBSkin& skin,
                              std::span<const Matrix4> world, const Matrix4& nodeWorld) {
    const size_t count = source.positions.size();
    if (source.joints.size() != count || source.weights.size() != count)
        return transformPrimitive(source, nodeWorld);
    RenderPrimitive result = source;
    for (size_t v = 0; v < count; ++v) {
        double4 weights = source.weights[v];
        const double sum = weights[0] + weights[1] + weights[2] + weights[3];
        // Scales the weights to a sum of 1: 2, 1, 1, 0 become 0.5, 0.25, 0.25, 0. A zero sum is
        // left alone to avoid dividing by it.
        if (sum > 0)
            for (double& w : weights)
                w /= sum;
        Matrix4 blended{};
        // Stays false when no slot has both a positive weight and a usable joint. The all-zero
        // blend would collapse such a vertex to the origin, so the node's matrix alone places it.
        bool added = false;
        for (size_t slot = 0; slot < 4; ++slot) {
            if (!(weights[slot] > 0)) continue;
            const uint64_t j = source.joints[v][slot];
            if (j >= skin.joints.size() || skin.joints[j] >= world.size() ||
                j >= skin.inverseBindMatrices.size())
                continue;
            const Matrix4 joint = multiplyMatrices(world[skin.joints[j]], skin.inverseBindMatrices[j]);
            for (size_t i = 0; i < 16; ++i)
                blended[i] += weights[slot] * joint[i];
            added = true;
        }
        transformVertex(result, v, added ? multiplyMatrices(nodeWorld, blended) : nodeWorld);
    }
    return result;
}

void computePosedBounds(RenderModel& model) {
    double3 lo = {cEmptyBoundsMin, cEmptyBoundsMin, cEmptyBoundsMin};
    double3 hi = {cEmptyBoundsMax, cEmptyBoundsMax, cEmptyBoundsMax};
    for (const RenderPrimitive& primitive : model.posedPrimitives)
        for (const double3& p : primitive.positions)
            for (size_t a = 0; a < 3; ++a) {
                if (p[a] < lo[a]) lo[a] = p[a];
                if (p[a] > hi[a]) hi[a] = p[a];
            }
    // Without any position the limits keep their inverted start values, lo above hi, which must
    // not reach the model.
    bool empty = model.posedPrimitives.empty();
    for (size_t a = 0; a < 3; ++a)
        empty = empty || lo[a] > hi[a];
    model.boundsMin = empty ? double3{0, 0, 0} : lo;
    model.boundsMax = empty ? double3{0, 0, 0} : hi;
}

void prepareModel(RenderModel& model) {
    // Without nodes there is nothing to compose: the source primitives serve as the pose, unless
    // one is already there.
    if (model.nodes.empty()) {
        if (model.posedPrimitives.empty() && !model.sourcePrimitives.empty())
            model.posedPrimitives = model.sourcePrimitives;
        computePosedBounds(model);
        model.poseDirty = false;
        return;
    }
    std::vector<GLBNode> nodes = model.nodes;
    if (model.currentAnimation >= 0 && size_t(model.currentAnimation) < model.animations.size()) {
        const GLBAnimation& animation = model.animations[size_t(model.currentAnimation)];
        sampleAnimation(nodes, animation,
                        animationSampleTime(model.animationTime * model.animationSpeed, animation.duration,
                                            model.animationLoop));
    }
    const std::vector<Matrix4> world = computeWorldMatrices(nodes, model.rootNodes);
    // Each node that names a mesh gets copies of its primitives: they must fit the model's budget.
    uint64_t posedBytes = 0;
    for (const GLBNode& node : nodes)
        if (node.mesh >= 0 && size_t(node.mesh) < model.meshes.size())
            for (uint64_t p : model.meshes[size_t(node.mesh)])
                if (p < model.sourcePrimitives.size()) {
                    posedBytes += primitiveBytes(model.sourcePrimitives[p]);
                    // Counted before any copy is made, and once per use: two nodes naming the same
                    // mesh count it twice. The min keeps the unsigned subtraction from wrapping
                    // when unposedBytes already exceeds the budget; 0 bytes are then left.
                    if (posedBytes > model.memoryBudget - std::min(model.memoryBudget, model.unposedBytes))
                        failModelBudget();
                }
    // Built apart from the model, so posedPrimitives is replaced only once the whole pose is
    // complete.
    std::vector<RenderPrimitive> posed;
    posed.reserve(model.sourcePrimitives.size());
    for (size_t n = 0; n < nodes.size(); ++n) {
        const GLBNode& node = nodes[n];
        if (node.mesh < 0 || size_t(node.mesh) >= model.meshes.size()) continue;
        const GLBSkin* skin = node.skin >= 0 && size_t(node.skin) < model.skins.size()
                                  ? &model.skins[size_t(node.skin)]
                                  : nullptr;
        for (uint64_t p : model.meshes[size_t(node.mesh)]) {
            if (p >= model.sourcePrimitives.size()) continue;
            const RenderPrimitive& source = model.sourcePrimitives[p];
            posed.push_back(skin ? skinPrimitive(source, *skin, world, world[n])
                                 : transformPrimitive(source, world[n]));
        }
    }
    // No node named a usable primitive, so the source primitives are shown where they stand.
    if (posed.empty())
        model.posedPrimitives = model.sourcePrimitives;
    else
        model.posedPrimitives = std::move(posed);
    computePosedBounds(model);
    model.poseDirty = false;
}

} // namespace vx::rk
