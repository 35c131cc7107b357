/*
 * Builds box, rounded box and icosphere models from sizes, colours and levels of detail. Each
 * builder checks its arguments before it generates anything, then fills primitives through
 * addVertex and addTriangle and hands them to addPrimitive. Triangles run counter-clockwise seen
 * from outside, in agreement with the outward normals. The plain box has a primitive and a
 * material per face, while the other two shapes use one of each.
 */
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "render/model/GeneratorFrame.h"
#include "render/model/Generators.h"
#include "render/model/VectorMath.h"

namespace vx::rk {
using namespace generate;

void checkPositiveSize(const double3& size, std::string_view prefix) {
    for (double component : size)
        if (!positive(component))
            throw std::invalid_argument(std::string(prefix) + " size components must be positive");
}

// The corners must follow the outline in order, since the quad is split along p0 to p2. base is
// taken before the vertices are added: with 4 already present, the triangles are 4, 5, 6 and 4, 6,
// 7.
void addQuad(RenderPrimitive& primitive, const double3& p0, const double3& p1, const double3& p2,
             const double3& p3, const double3& normal) {
    const uint32_t base = uint32_t(primitive.positions.size());
    for (const double3* p : {&p0, &p1, &p2, &p3})
        addVertex(primitive, *p, normal);
    addTriangle(primitive, base, base + 1, base + 2);
    addTriangle(primitive, base, base + 2, base + 3);
}

RenderModel buildBoxModel(std::span<const double4> faceColors, const double3& size) {
    require(faceColors.size() == 6, "Render box faceColors must contain exactly 6 colors");
    checkPositiveSize(size, "Render box");
    RenderModel model;
    for (const double4& colour : faceColors) {
        RenderMaterial material;
        material.baseColorFactor = colour;
        model.materials.push_back(material);
    }
    const double x = size[0] * 0.5, y = size[1] * 0.5, z = size[2] * 0.5;
    struct Face {
        double3 p0, p1, p2, p3, normal;
    };
    // The order decides which colour each side gets: +x, -x, +y, -y, +z, -z.
    const Face faces[6] = {
        {{x, -y, -z}, {x, y, -z}, {x, y, z}, {x, -y, z}, {1, 0, 0}},
        {{-x, -y, z}, {-x, y, z}, {-x, y, -z}, {-x, -y, -z}, {-1, 0, 0}},
        {{-x, y, -z}, {-x, y, z}, {x, y, z}, {x, y, -z}, {0, 1, 0}},
        {{-x, -y, z}, {-x, -y, -z}, {x, -y, -z}, {x, -y, z}, {0, -1, 0}},
        {{-x, -y, z}, {x, -y, z}, {x, y, z}, {-x, y, z}, {0, 0, 1}},
        {{x, -y, -z}, {-x, -y, -z}, {-x, y, -z}, {x, y, -z}, {0, 0, -1}},
    };
    for (int32_t i = 0; i < 6; ++i) {
        RenderPrimitive primitive;
        const Face& face = faces[i];
        addQuad(primitive, face.p0, face.p1, face.p2, face.p3, face.normal);
        addPrimitive(model, std::move(primitive), i);
    }
    return model;
}

namespace {

double clampTo(double v, double limit) {
    return std::min(std::max(v, -limit), limit);
}

} // namespace

// Lays a grid over each side of the plain box, then moves each point to `radius` from the nearest
// point of an inner box, which is the full one shrunk by the radius. Flat middles stay in place
// while edges and corners become round.
RenderModel buildRoundedBoxModel(const double4& colour, const double3& size, double radius,
                                 uint64_t segments) {
    checkPositiveSize(size, "Render roundedBox");
    require(positive(radius), "Render roundedBox radius must be positive");
    require(segments != 0, "Render roundedBox segments must be at least 1");
    const double3 h = {size[0] * 0.5, size[1] * 0.5, size[2] * 0.5};
    // Keeps the inner half extents from going negative; at equality a cube turns into a sphere.
    require(radius <= std::min({h[0], h[1], h[2]}), "Render roundedBox radius exceeds half extent");
    // With 4 segments this is 6 * 25 = 150 vertices and 36 * 16 = 576 indices. The check has to
    // come before the reserves and the 32-bit index casts.
    requireFits(Tally().add(6, segments + 1, segments + 1), Tally().add(36, segments, segments),
                "roundedBox");
    const double3 inner = {h[0] - radius, h[1] - radius, h[2] - radius};
    RenderModel model = modelWithMaterial(colour);
    RenderPrimitive primitive;
    const uint64_t side = segments + 1;
    primitive.positions.reserve(6 * side * side);
    primitive.normals.reserve(6 * side * side);
    primitive.indices.reserve(36 * segments * segments);
    for (size_t k = 0; k < 3; ++k) {
        // Cyclic order makes k1 cross k2 point along +k, which the winding below relies on.
        const size_t k1 = (k + 1) % 3, k2 = (k + 2) % 3;
        for (const double s : {1.0, -1.0}) {
            const uint32_t base = uint32_t(primitive.positions.size());
            for (uint64_t i = 0; i <= segments; ++i) {
                const double u = 2.0 * double(i) / double(segments) - 1;
                for (uint64_t j = 0; j <= segments; ++j) {
                    const double v = 2.0 * double(j) / double(segments) - 1;
                    double3 p{}, q{};
                    p[k] = s * h[k];
                    p[k1] = v * h[k1];
                    p[k2] = u * h[k2];
                    q[k] = s * inner[k];
                    q[k1] = clampTo(p[k1], inner[k1]);
                    q[k2] = clampTo(p[k2], inner[k2]);
                    // With half extents 1 and radius 0.5, the corner (1, 1, 1) has q at 0.5 on
                    // each axis and dl 0.866, so it moves to 0.789 on each axis.
                    const double3 d = {p[0] - q[0], p[1] - q[1], p[2] - q[2]};
                    const double dl = length(d);
                    double3 position = p;
                    if (dl > 1e-12) {
                        const double rho = h[k] - inner[k];
                        for (size_t a = 0; a < 3; ++a)
                            position[a] = q[a] + d[a] * (rho / dl);
                    }
                    // The offset from the inner box gives the normal: along k on flat parts,
                    // fanning out on curved ones.
                    const double3 e = {position[0] - clampTo(position[0], inner[0]),
                                       position[1] - clampTo(position[1], inner[1]),
                                       position[2] - clampTo(position[2], inner[2])};
                    double3 normal{};
                    if (length(e) > 1e-12)
                        normal = normalise(e);
                    else
                        normal[k] = s;
                    addVertex(primitive, position, normal);
                }
            }
            for (uint64_t i = 0; i < segments; ++i)
                for (uint64_t j = 0; j < segments; ++j) {
                    const uint32_t a = uint32_t(base + i * side + j), b = uint32_t(a + side);
                    // j steps along k1 and i along k2, so a, a + 1, b + 1 turns about +k; the
                    // opposite side needs the reverse order to face outward.
                    if (s > 0) {
                        addTriangle(primitive, a, a + 1, b + 1);
                        addTriangle(primitive, a, b + 1, b);
                    } else {
                        addTriangle(primitive, a, b, b + 1);
                        addTriangle(primitive, a, b + 1, a + 1);
                    }
                }
        }
    }
    addPrimitive(model, std::move(primitive));
    return model;
}

RenderModel buildIcosphereModel(const double4& colour, double radius, uint64_t subdivisions) {
    require(positive(radius), "Render icosphere radius must be positive");
    // The vertex count is 10 * 4^n + 2: 2684354562 at 14 levels, which fits a uint32_t, but over
    // 10 billion at 15.
    if (subdivisions > cMaxIcosphereSubdivisions)
        throw std::invalid_argument("Render icosphere subdivisions are too large");
    constexpr double p = 0.5257311121191336, q = 0.85065080835204;
    std::vector<double3> vertices = {{-p, q, 0}, {p, q, 0}, {-p, -q, 0}, {p, -q, 0},
                                     {0, -p, q}, {0, p, q}, {0, -p, -q}, {0, p, -q},
                                     {q, 0, -p}, {q, 0, p}, {-q, 0, -p}, {-q, 0, p}};
    using Face = std::array<uint32_t, 3>;
    std::vector<Face> faces = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                               {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                               {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                               {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
    // Each level splits a triangle into four with the same winding and pushes new points out to
    // the unit sphere; the first turns 20 faces and 12 vertices into 80 and 42.
    for (uint64_t level = 0; level < subdivisions; ++level) {
        std::unordered_map<uint64_t, uint32_t> midpoints;
        auto midpoint = [&](uint32_t i, uint32_t j) {
            // Putting the smaller index in the upper half gives edges 1-5 and 5-1 one key, so
            // neighbouring triangles share the midpoint vertex.
            const uint64_t key = (uint64_t(std::min(i, j)) << 32) | std::max(i, j);
            const auto found = midpoints.find(key);
            if (found != midpoints.end()) return found->second;
            const double3& a = vertices[i];
            const double3& b = vertices[j];
            const uint32_t index = uint32_t(vertices.size());
            // push_back may reallocate the storage a and b refer to; the argument is computed
            // before that, and neither may be used afterwards.
            vertices.push_back(normalise({(a[0] + b[0]) * 0.5, (a[1] + b[1]) * 0.5, (a[2] + b[2]) * 0.5}));
            midpoints.emplace(key, index);
            return index;
        };
        std::vector<Face> next;
        next.reserve(faces.size() * 4);
        for (const Face& f : faces) {
            const uint32_t m01 = midpoint(f[0], f[1]);
            const uint32_t m12 = midpoint(f[1], f[2]);
            const uint32_t m20 = midpoint(f[2], f[0]);
            next.push_back({f[0], m01, m20});
            next.push_back({f[1], m12, m01});
            next.push_back({f[2], m20, m12});
            next.push_back({m01, m12, m20});
        }
        faces = std::move(next);
    }
    RenderModel model = modelWithMaterial(colour);
    RenderPrimitive primitive;
    primitive.positions.reserve(vertices.size());
    primitive.normals.reserve(vertices.size());
    // On a sphere about the origin the unit position is also the normal, so only the position is
    // scaled.
    for (const double3& u : vertices)
        addVertex(primitive, {u[0] * radius, u[1] * radius, u[2] * radius}, u);
    primitive.indices.reserve(faces.size() * 3);
    for (const Face& f : faces)
        addTriangle(primitive, f[0], f[1], f[2]);
    addPrimitive(model, std::move(primitive));
    return model;
}

} // namespace vx::rk
