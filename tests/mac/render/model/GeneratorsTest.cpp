/*
 * Builds meshes with the shape generators and checks them from several sides. One test runs a
 * shared list of shapes through rules that hold for all of them: unit normals, triangles wound to
 * face along those normals, indices in range and default material settings. Others pin vertex and
 * index counts, the order in which vertices are laid out, and points worked out by hand. The last
 * ones cover refused arguments and the quad helper. Counts and orders are compared exactly, so a
 * generator that draws the same surface from a different vertex layout fails here.
 */
#include "render/model/Generators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <stdexcept>

namespace vx::rk {
namespace {

constexpr double4 cColour = {0.2, 1.5, -0.5, 0.75}; // stored unchanged, even outside [0, 1]
constexpr double cNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double cInfinity = std::numeric_limits<double>::infinity();

// buildBoxModel takes one colour per face and refuses a list of any other length.
std::vector<double4> sixColours(const double4& c) {
    return std::vector<double4>(6, c);
}

struct Shape {
    const char* name;
    // A function and not a finished model, so the shape is built inside the test that uses it and
    // not during static initialisation.
    std::function<RenderModel()> build;
};

// A shape added here gets the checks on normals, winding and materials without further code,
// provided it uses cColour. The list includes limiting forms: a capsule whose height is twice its
// radius, hemispheres of a single ring, and a cube whose rounding radius equals its half extent.
const Shape cShapes[] = {
    {"sphere 2x3", [] { return buildSphereModel(cColour, 1.5, 2, 3); }},
    {"sphere 5x8", [] { return buildSphereModel(cColour, 1, 5, 8); }},
    {"capsule", [] { return buildCapsuleModel(cColour, 0.5, 3, 6, 3); }},
    {"capsule, no straight part", [] { return buildCapsuleModel(cColour, 1, 2, 5, 2); }},
    {"capsule rings 1", [] { return buildCapsuleModel(cColour, 1, 4, 4, 1); }},
    {"cylinder", [] { return buildCylinderModel(cColour, 1, 2, 5); }},
    {"cone", [] { return buildConeModel(cColour, 1, 3, 7); }},
    {"plane",
     [] {
         return buildPlaneModel(cColour, {4, 2}, 3, 2);
     }},
    {"torus", [] { return buildTorusModel(cColour, 2, 0.5, 6, 5); }},
    {"box",
     [] {
         return buildBoxModel(sixColours(cColour), {2, 4, 6});
     }},
    {"rounded box",
     [] {
         return buildRoundedBoxModel(cColour, {2, 3, 4}, 0.4, 3);
     }},
    {"rounded cube",
     [] {
         return buildRoundedBoxModel(cColour, {2, 2, 2}, 1, 4);
     }},
    {"icosphere", [] { return buildIcosphereModel(cColour, 2, 2); }},
};

double3 sub(const double3& a, const double3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
double dot(const double3& a, const double3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
// The operand order sets the sign. For a triangle a, b, c, cross(b - a, c - a) points toward the
// side from which the corners run counter-clockwise.
double3 cross(const double3& a, const double3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

TEST(Generators, NormalsAreUnitAndFacesWindTowardThem) {
    for (const Shape& shape : cShapes) {
        const RenderModel model = shape.build();
        ASSERT_FALSE(model.posedPrimitives.empty()) << shape.name;
        for (const RenderPrimitive& p : model.posedPrimitives) {
            // The sizes must agree before the loops below, which use one vertex index for both
            // positions and normals.
            ASSERT_EQ(p.normals.size(), p.positions.size()) << shape.name;
            EXPECT_TRUE(p.tangents.empty() && p.joints.empty() && p.weights.empty() && p.texCoords.empty());
            for (const double3& n : p.normals)
                EXPECT_NEAR(std::sqrt(dot(n, n)), 1.0, 1e-12) << shape.name;
            ASSERT_EQ(p.indices.size() % 3, 0u) << shape.name;
            for (size_t t = 0; t < p.indices.size(); t += 3) {
                for (size_t k = 0; k < 3; ++k)
                    ASSERT_LT(p.indices[t + k], p.positions.size()) << shape.name;
                const double3& a = p.positions[p.indices[t]];
                // The length of this vector is twice the triangle's area, so it also serves to
                // spot triangles that have collapsed.
                const double3 face =
                    cross(sub(p.positions[p.indices[t + 1]], a), sub(p.positions[p.indices[t + 2]], a));
                // The squared length is compared, so the limit corresponds to a length of 1e-10. A
                // plain test for zero would not do, as sines and cosines leave tiny remainders
                // where vertices should coincide.
                if (dot(face, face) < 1e-20) continue; // degenerate at a pole
                // Only the sign is tested, because smooth shading gives each corner a normal that
                // leans away from the flat face.
                for (size_t k = 0; k < 3; ++k)
                    EXPECT_GT(dot(face, p.normals[p.indices[t + k]]), 0)
                        << shape.name << " triangle " << t / 3;
            }
        }
        EXPECT_GT(model.boundsMin[0], model.boundsMax[0]) << shape.name; // left for the registry
        EXPECT_TRUE(model.sourcePrimitives.empty() && model.nodes.empty() && model.path.empty());
        EXPECT_EQ(model.fitScale, 1.0);
        // The box brings six materials, so the checks run over the whole list and not just its
        // first entry.
        for (const RenderMaterial& m : model.materials) {
            EXPECT_EQ(m.baseColorFactor, cColour) << shape.name;
            EXPECT_EQ(m.baseColorTexture.texture, cNoTexture);
            EXPECT_EQ(m.metallicFactor, 1.0);
            EXPECT_FALSE(m.blend || m.mask || m.doubleSided);
        }
    }
}

TEST(Generators, CountsOfEveryShape) {
    struct Case {
        const char* name;
        RenderModel model;
        // One pair per primitive, in the order the generator emits them, such as side, top and
        // bottom for the cylinder.
        std::vector<std::pair<size_t, size_t>> primitives; // vertices, indices
    };
    // Round shapes repeat the first column at the seam, so a sphere of 2 rings and 3 slices has 3
    // * 4 = 12 vertices and 6 * 2 * 3 = 36 indices. A capsule taller than twice its radius gains
    // one row for the straight part. A cone has three vertices per slice and a separate base. A
    // rounded box has 6 * (n + 1)^2 vertices for n segments. An icosphere has 10 * 4^n + 2
    // vertices, which works only if neighbouring triangles share their edge midpoints.
    const Case cases[] = {
        {"sphere 2x3", buildSphereModel(cColour, 1, 2, 3), {{12, 36}}},
        {"capsule height 2r", buildCapsuleModel(cColour, 1, 2, 4, 2), {{5 * 5, 6 * 4 * 4}}},
        {"capsule height 3r", buildCapsuleModel(cColour, 1, 3, 4, 2), {{6 * 5, 6 * 5 * 4}}},
        {"capsule rings 1", buildCapsuleModel(cColour, 1, 2, 3, 1), {{3 * 4, 6 * 2 * 3}}},
        {"capsule rings 1, straight", buildCapsuleModel(cColour, 1, 5, 3, 1), {{4 * 4, 6 * 3 * 3}}},
        {"cylinder 3", buildCylinderModel(cColour, 1, 1, 3), {{8, 18}, {5, 9}, {5, 9}}},
        {"cone 3", buildConeModel(cColour, 1, 1, 3), {{9, 9}, {5, 9}}},
        {"plane 10x10", buildPlaneModel(cColour, {1, 1}, 10, 10), {{121, 600}}},
        {"torus 3x4", buildTorusModel(cColour, 2, 1, 3, 4), {{20, 72}}},
        {"torus, minor above major", buildTorusModel(cColour, 0.5, 2, 3, 3), {{16, 54}}}, // self-intersecting
        {"box",
         buildBoxModel(sixColours(cColour), {1, 1, 1}),
         {{4, 6}, {4, 6}, {4, 6}, {4, 6}, {4, 6}, {4, 6}}},
        {"rounded box 1", buildRoundedBoxModel(cColour, {2, 2, 2}, 0.5, 1), {{24, 36}}},
        {"rounded box 3", buildRoundedBoxModel(cColour, {2, 2, 2}, 0.5, 3), {{96, 324}}},
        {"icosphere 0", buildIcosphereModel(cColour, 1, 0), {{12, 60}}},
        {"icosphere 1", buildIcosphereModel(cColour, 1, 1), {{42, 240}}},
        {"icosphere 2", buildIcosphereModel(cColour, 1, 2), {{162, 960}}},
    };
    for (const Case& c : cases) {
        // Stops the test on a mismatch, since the loop indexes the model's primitives by the
        // expected list.
        ASSERT_EQ(c.model.posedPrimitives.size(), c.primitives.size()) << c.name;
        for (size_t i = 0; i < c.primitives.size(); ++i) {
            const RenderPrimitive& p = c.model.posedPrimitives[i];
            EXPECT_EQ(p.positions.size(), c.primitives[i].first) << c.name << " primitive " << i;
            EXPECT_EQ(p.indices.size(), c.primitives[i].second) << c.name << " primitive " << i;
            // With six materials each primitive uses the one at its own position. Otherwise the
            // index is 0, so the three parts of a cylinder share one material.
            EXPECT_EQ(p.material, c.model.materials.size() == 6 ? int32_t(i) : 0) << c.name;
        }
    }
}

// Compares with a tolerance because points computed through sines and cosines miss exact values
// such as 0 by rounding.
void expectNearNamed(const double3& a, const double3& b, const char* what) {
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(a[i], b[i], 1e-12) << what << " component " << i;
}

TEST(Generators, VertexAndIndexOrders) {
    // Four slices make rows of five vertices: 0 to 4 at the south pole, 5 to 9 on the equator and
    // 10 to 14 at the north pole. Vertices 0, 5, 6 and 1 therefore form the first quad between two
    // rows.
    const RenderModel sphere = buildSphereModel(cColour, 2, 2, 4);
    const RenderPrimitive& s = sphere.posedPrimitives[0];
    expectNearNamed(s.positions[0], {0, -2, 0}, "south pole");
    expectNearNamed(s.positions[5], {2, 0, 0}, "equator start");
    expectNearNamed(s.positions[6], {0, 0, 2}, "equator, a quarter turn toward +Z");
    expectNearNamed(s.positions[14], {0, 2, 0}, "north pole");
    EXPECT_EQ(std::vector<uint32_t>(s.indices.begin(), s.indices.begin() + 6),
              (std::vector<uint32_t>{0, 5, 6, 0, 6, 1}));

    // The side stores a bottom and a top vertex for each column, so the first quad uses 0 and 1
    // from one column and 2 and 3 from the next. Height 4 is centred on the origin and spans y
    // from -2 to 2.
    const RenderModel cylinder = buildCylinderModel(cColour, 1, 4, 4);
    const RenderPrimitive& side = cylinder.posedPrimitives[0];
    expectNearNamed(side.positions[0], {1, -2, 0}, "side bottom");
    expectNearNamed(side.positions[1], {1, 2, 0}, "side top");
    EXPECT_EQ(std::vector<uint32_t>(side.indices.begin(), side.indices.begin() + 6),
              (std::vector<uint32_t>{0, 1, 3, 0, 3, 2}));
    // Vertex 0 is the centre and the rim follows. Going from +X toward +Z runs clockwise seen from
    // above, so the top fan takes 0, 2, 1 to face up, while the bottom fan keeps the rim order,
    // with 1 in second place.
    const RenderPrimitive& top = cylinder.posedPrimitives[1];
    expectNearNamed(top.positions[0], {0, 2, 0}, "top centre");
    EXPECT_EQ(std::vector<uint32_t>(top.indices.begin(), top.indices.begin() + 3),
              (std::vector<uint32_t>{0, 2, 1}));
    EXPECT_EQ(cylinder.posedPrimitives[2].indices[1], 1u);
    expectNearNamed(cylinder.posedPrimitives[2].normals[3], {0, -1, 0}, "bottom normal");

    const RenderModel coneModel = buildConeModel(cColour, 1, 2, 4);
    const RenderPrimitive& cone = coneModel.posedPrimitives[0];
    expectNearNamed(cone.positions[0], {0, 1, 0}, "apex");
    // The apex normal points through the middle of its slice: with four slices that is half of 90
    // degrees, hence the angle of M_PI / 4. Radius 1 over height 2 gives an upward part of 0.5 for
    // each unit outward, and the length sqrt(1 + 0.25) scales both.
    expectNearNamed(
        cone.normals[0],
        {std::cos(M_PI / 4) / std::sqrt(1.25), 0.5 / std::sqrt(1.25), std::sin(M_PI / 4) / std::sqrt(1.25)},
        "apex normal");
    EXPECT_EQ(std::vector<uint32_t>(cone.indices.begin(), cone.indices.begin() + 3),
              (std::vector<uint32_t>{0, 2, 1}));

    // Two by one cells give three by two vertices, so index 5 is the last. They run from the
    // corner with the lowest x and z to the opposite one, all at y = 0.
    const RenderModel planeModel = buildPlaneModel(cColour, {4, 2}, 2, 1);
    const RenderPrimitive& plane = planeModel.posedPrimitives[0];
    expectNearNamed(plane.positions[0], {-2, 0, -1}, "plane first");
    expectNearNamed(plane.positions[5], {2, 0, 1}, "plane last");

    // Vertices advance around the tube first: vertex 0 is outermost at 3 + 1 = 4, and vertex 1 is
    // a quarter turn up the tube. With five vertices per tube circle, 5 and 6 belong to the next
    // step around the main ring.
    const RenderModel torusModel = buildTorusModel(cColour, 3, 1, 4, 4);
    const RenderPrimitive& torus = torusModel.posedPrimitives[0];
    expectNearNamed(torus.positions[0], {4, 0, 0}, "torus first");
    expectNearNamed(torus.positions[1], {3, 1, 0}, "torus second");
    EXPECT_EQ(std::vector<uint32_t>(torus.indices.begin(), torus.indices.begin() + 6),
              (std::vector<uint32_t>{0, 6, 5, 0, 1, 6}));

    // Height 4 and radius 1 put the hemisphere centres at y = -1 and y = 1. With rows of five
    // vertices, index 5 starts the ring at 45 degrees, and 10 and 15 start the two equators that
    // bound the straight part.
    const RenderModel capsuleModel = buildCapsuleModel(cColour, 1, 4, 4, 2);
    const RenderPrimitive& capsule = capsuleModel.posedPrimitives[0];
    expectNearNamed(capsule.positions[0], {0, -2, 0}, "capsule bottom pole");
    expectNearNamed(capsule.positions[5], {std::cos(M_PI / 4), -1 - std::sin(M_PI / 4), 0},
                    "capsule lower ring");
    expectNearNamed(capsule.positions[10], {1, -1, 0}, "capsule lower equator");
    expectNearNamed(capsule.positions[15], {1, 1, 0}, "capsule upper equator");
    expectNearNamed(capsule.positions.back(), {0, 2, 0}, "capsule top pole");
}

TEST(Generators, BoxesAndRoundedBoxes) {
    const RenderModel box = buildBoxModel(sixColours(cColour), {2, 4, 6});
    ASSERT_EQ(box.materials.size(), 6u);
    // Primitive 2 is the +Y face of a box with half extents 1, 2 and 3. Exact comparison works
    // because halving these sizes leaves no rounding.
    EXPECT_EQ(box.posedPrimitives[2].positions,
              (std::vector<double3>{{-1, 2, -3}, {-1, 2, 3}, {1, 2, 3}, {1, 2, -3}}));
    EXPECT_EQ(box.posedPrimitives[2].indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
    std::vector<double4> colours = sixColours(cColour);
    // Changing one entry other than the first shows that colours are matched to materials by
    // position and not all taken from the front.
    colours[4] = {0, 0, 1, 1};
    EXPECT_EQ(buildBoxModel(colours, {1, 1, 1}).materials[4].baseColorFactor, (double4{0, 0, 1, 1}));

    // Segments 1: the corners pulled onto the corner spheres.
    const double3 h = {1, 1.5, 2};
    const double r = 0.5;
    const RenderModel cornersModel = buildRoundedBoxModel(cColour, {2, 3, 4}, r, 1);
    const RenderPrimitive& corners = cornersModel.posedPrimitives[0];
    ASSERT_EQ(corners.positions.size(), 24u);
    for (size_t v = 0; v < 24; ++v) {
        const double3& p = corners.positions[v];
        // The centre of the corner sphere lies the radius inside each half extent, here at 0.5, 1
        // and 1.5. copysign picks the centre in the same octant as the vertex.
        const double3 inner = {std::copysign(h[0] - r, p[0]), std::copysign(h[1] - r, p[1]),
                               std::copysign(h[2] - r, p[2])};
        const double3 d = sub(p, inner);
        EXPECT_NEAR(std::sqrt(dot(d, d)), r, 1e-12) << v;
        // The normal is the direction from the sphere centre to the vertex; dividing by the radius
        // makes it unit length.
        expectNearNamed(corners.normals[v], {d[0] / r, d[1] / r, d[2] / r}, "corner normal");
    }

    // A cube rounded by half its edge is a sphere.
    const RenderModel ballModel = buildRoundedBoxModel(cColour, {2, 2, 2}, 1, 4);
    const RenderPrimitive& ball = ballModel.posedPrimitives[0];
    for (size_t v = 0; v < ball.positions.size(); ++v)
        expectNearNamed(ball.normals[v], ball.positions[v], "sphere normal");

    // Even segments: each face's centre vertex stays at the face centre with the face axis.
    const RenderModel evenModel = buildRoundedBoxModel(cColour, {2, 3, 4}, 0.5, 2);
    const RenderPrimitive& even = evenModel.posedPrimitives[0];
    const double3 centres[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1.5, 0}, {0, -1.5, 0}, {0, 0, 2}, {0, 0, -2}};
    for (size_t f = 0; f < 6; ++f) {
        expectNearNamed(even.positions[f * 9 + 4], centres[f], "face centre");
        // One component of each centre is non-zero, so the absolute sum is that component's size:
        // {0, -1.5, 0} divides by 1.5 to give {0, -1, 0}.
        const double3 axis = {centres[f][0] / std::fabs(centres[f][0] + centres[f][1] + centres[f][2]),
                              centres[f][1] / std::fabs(centres[f][0] + centres[f][1] + centres[f][2]),
                              centres[f][2] / std::fabs(centres[f][0] + centres[f][1] + centres[f][2])};
        expectNearNamed(even.normals[f * 9 + 4], axis, "face axis");
    }
}

TEST(Generators, IcosphereVerticesLieOnTheSphereAndAreDistinct) {
    // Three subdivisions give 10 * 4^3 + 2 = 642 vertices.
    const RenderModel pModel = buildIcosphereModel(cColour, 3, 3);
    const RenderPrimitive& p = pModel.posedPrimitives[0];
    EXPECT_EQ(p.positions.size(), 642u);
    std::set<std::array<long long, 3>> seen;
    for (size_t v = 0; v < p.positions.size(); ++v) {
        EXPECT_NEAR(std::sqrt(dot(p.positions[v], p.positions[v])), 3.0, 1e-12);
        // Coordinates are rounded to a millionth and stored as integers, so two copies of a vertex
        // that differ only by rounding collapse into one entry and make the set smaller than the
        // vertex list.
        seen.insert({std::llround(p.positions[v][0] * 1e6), std::llround(p.positions[v][1] * 1e6),
                     std::llround(p.positions[v][2] * 1e6)});
    }
    EXPECT_EQ(seen.size(), p.positions.size());
}

// Catches std::invalid_argument alone, so a generator that refuses its input with another
// exception type, or runs out of memory, fails the test instead of matching a message.
std::string generatorMessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "<no error>";
}

TEST(Generators, Refusals) {
    struct Case {
        std::function<void()> build;
        const char* expected;
    };
    // Squaring 2^40 gives 2^80, which wraps to 0 in 64 bits, so a size check made on the plain
    // product would let it through.
    const uint64_t huge = uint64_t(1) << 40;
    // Some limits follow from 32-bit indices: a cone of 2^31 slices would need three times as many
    // vertices, and an icosphere of 15 subdivisions more than 10 * 2^30. Counts such as UINT64_MAX
    // and UINT64_MAX / 2 + 1 wrap to 0 when one is added or when they are doubled. NaN is false in
    // any ordered comparison, so rejecting values that are <= 0 would miss it.
    const Case cases[] = {
        {[] { buildSphereModel(cColour, 0, 2, 3); }, "Render sphere radius must be positive"},
        {[] { buildSphereModel(cColour, cNaN, 2, 3); }, "Render sphere radius must be positive"},
        {[] { buildSphereModel(cColour, 1, 1, 3); }, "Render sphere tessellation is too small"},
        {[] { buildSphereModel(cColour, 1, 2, 2); }, "Render sphere tessellation is too small"},
        {[=] { buildSphereModel(cColour, 1, huge, huge); }, "Render sphere tessellation is too large"},
        {[] { buildSphereModel(cColour, 1, UINT64_MAX, 3); }, "Render sphere tessellation is too large"},
        {[] { buildCapsuleModel(cColour, 1, -2, 3, 1); },
         "Render capsule radius and height must be positive"},
        {[] { buildCapsuleModel(cColour, cInfinity, 2, 3, 1); },
         "Render capsule radius and height must be positive"},
        {[] { buildCapsuleModel(cColour, 1, 2, 2, 1); }, "Render capsule tessellation is too small"},
        {[] { buildCapsuleModel(cColour, 1, 2, 3, 0); }, "Render capsule tessellation is too small"},
        {[] { buildCapsuleModel(cColour, 1, 1.5, 3, 1); },
         "Render capsule height must be at least twice the radius"},
        {[] { buildCapsuleModel(cColour, 1, 2, 3, UINT64_MAX / 2 + 1); },
         "Render capsule tessellation is too large"},
        {[] { buildCylinderModel(cColour, 1, 0, 3); }, "Render cylinder radius and height must be positive"},
        {[] { buildCylinderModel(cColour, 1, 1, 2); }, "Render cylinder slices must be at least 3"},
        {[] { buildCylinderModel(cColour, 1, 1, UINT64_MAX); }, "Render cylinder tessellation is too large"},
        {[] { buildConeModel(cColour, -1, 1, 3); }, "Render cone radius and height must be positive"},
        {[] { buildConeModel(cColour, 1, 1, 2); }, "Render cone slices must be at least 3"},
        {[] { buildConeModel(cColour, 1, 1, uint64_t(1) << 31); }, "Render cone tessellation is too large"},
        {[] {
             buildPlaneModel(cColour, {1, 0}, 1, 1);
         },
         "Render plane size components must be positive"},
        {[] {
             buildPlaneModel(cColour, {cNaN, 1}, 1, 1);
         },
         "Render plane size components must be positive"},
        {[] {
             buildPlaneModel(cColour, {1, 1}, 0, 1);
         },
         "Render plane subdivisions must be positive"},
        {[] {
             // The grid has 65537 * 65537 = 4295098369 vertices, just more than the 2^32 a 32-bit
             // index can address.
             buildPlaneModel(cColour, {1, 1}, 65536, 65536);
         },
         "Render plane tessellation is too large"},
        {[] { buildTorusModel(cColour, 1, 0, 3, 3); }, "Render torus radii must be positive"},
        {[] { buildTorusModel(cColour, 1, 1, 3, 2); }, "Render torus tessellation is too small"},
        {[=] { buildTorusModel(cColour, 1, 1, huge, 3); }, "Render torus tessellation is too large"},
        {[] {
             // Both arguments are bad here, and the expected text shows that the number of colours
             // is checked before the size.
             buildBoxModel(std::vector<double4>(5, cColour), {0, 0, 0});
         },
         "Render box faceColors must contain exactly 6 colors"},
        {[] {
             buildBoxModel(std::vector<double4>(7, cColour), {1, 1, 1});
         },
         "Render box faceColors must contain exactly 6 colors"},
        {[] {
             buildBoxModel(sixColours(cColour), {1, -1, 1});
         },
         "Render box size components must be positive"},
        {[] {
             buildRoundedBoxModel(cColour, {1, 1, cInfinity}, 0.1, 1);
         },
         "Render roundedBox size components must be positive"},
        {[] {
             buildRoundedBoxModel(cColour, {1, 1, 1}, 0, 1);
         },
         "Render roundedBox radius must be positive"},
        {[] {
             buildRoundedBoxModel(cColour, {1, 1, 1}, 0.1, 0);
         },
         "Render roundedBox segments must be at least 1"},
        {[] {
             // The smallest size is 1, so the largest radius allowed is 0.5. A radius of 0.51 is
             // refused, and the later row with exactly 0.5 is accepted.
             buildRoundedBoxModel(cColour, {1, 2, 3}, 0.51, 1);
         },
         "Render roundedBox radius exceeds half extent"},
        {[] {
             buildRoundedBoxModel(cColour, {1, 2, 3}, 0.1, 1 << 16);
         },
         "Render roundedBox tessellation is too large"},
        {[] { buildIcosphereModel(cColour, -1, 0); }, "Render icosphere radius must be positive"},
        {[] { buildIcosphereModel(cColour, 1, 15); }, "Render icosphere subdivisions are too large"},
        {[] {
             buildRoundedBoxModel(cColour, {1, 2, 3}, 0.5, 1);
         },
         "<no error>"},
        {[] { buildCapsuleModel(cColour, 1, 2, 3, 1); }, "<no error>"},
    };
    // The rows have no names, so a failure is reported by its position in the table.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(generatorMessageOf(cases[i].build), cases[i].expected) << "case " << i;
    // The second argument is the start of the message, which lets each generator report the shared
    // size check under its own shape name.
    EXPECT_EQ(generatorMessageOf([] {
                  checkPositiveSize({1, 1, 0}, "Render thing");
              }),
              "Render thing size components must be positive");
}

TEST(Generators, AddQuadAppendsAfterExistingVertices) {
    RenderPrimitive p;
    addQuad(p, {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1});
    // The second quad's indices start at 4, the number of vertices already present, so one
    // primitive can collect many quads. The single normal passed in is stored for each of the four
    // corners, giving 8 after two calls.
    addQuad(p, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}, {0, 0, 1});
    EXPECT_EQ(p.indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
    EXPECT_EQ(p.normals.size(), 8u);
}

} // namespace
} // namespace vx::rk
