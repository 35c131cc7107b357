/*
 * Checks the steps between a list of draw requests and the triangles that are rasterised. Requests
 * are grouped by model, whole models outside the view are culled, and triangles that cross the
 * near or far plane are cut. The culling and clipping tests share one convention: the camera
 * stands at z = 5 looking along -Z, so view depth is 5 - z. The interpolation and rotation helpers
 * that this work relies on are tested on their own at the end.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "RenderFixtures.h"

namespace vx::test {
namespace {

TEST(RenderClip, GroupingKeepsFirstAppearanceAndListOrder) {
    std::vector<rk::DrawRequest> requests;
    // The x position records the request's index in the list, since the size is read before the
    // push. That lets the groups below show whether list order survived.
    for (uint64_t id : {1, 2, 1, 3, 2})
        requests.push_back({id, {double(requests.size()), 0, 0}});
    const std::vector<rk::DrawGroup> groups = rk::groupDrawRequests(requests);
    ASSERT_EQ(groups.size(), 3u);
    const std::vector<std::pair<uint64_t, std::vector<double>>> expected = {
        {1, {0, 2}}, {2, {1, 4}}, {3, {3}}};
    for (size_t g = 0; g < 3; ++g) {
        EXPECT_EQ(groups[g].modelId, expected[g].first);
        std::vector<double> order;
        for (const rk::DrawRequest& r : groups[g].requests)
            order.push_back(r.position[0]);
        EXPECT_EQ(order, expected[g].second);
    }
    EXPECT_TRUE(rk::groupDrawRequests({}).empty());
}

// A unit cube model (bounds -1 to 1) drawn at different places, camera at (0, 0, 5) looking at -Z.
TEST(RenderClip, FrustumTest) {
    Scene scene(100, 100);
    CRender_& r = scene.renderer;
    r.setProjection(90, 0.5, 100);
    rk::RenderModel cube = modelOf({primitiveOf({{-1, -1, -1}, {1, 1, 1}}, {})});
    const uint64_t id = scene.add(std::move(cube));
    const rk::RenderModel& model = r.models.at(id);
    const double s = std::sqrt(0.5);
    struct Case {
        const char* name;
        double3 position, scale;
        double4 rotation;
        bool culled;
    };
    // The culling test uses a radius, not the exact box. For the cube at z = 7.5 the centre depth
    // is -2.5 and the radius 3, the sum of the three half sides, which just reaches the near plane
    // at 0.5; touching counts as outside. The test may therefore keep a model that is not visible:
    // at z = 6 with scale (0, 1, 1) the depth is -1 and the radius 2, so it stays, though its box
    // ends at depth 0.
    const Case cases[] = {
        {"in front", {0, 0, 0}, {1, 1, 1}, {0, 0, 0, 1}, false},
        {"wholly behind the camera", {0, 0, 8}, {1, 1, 1}, {0, 0, 0, 1}, true},
        {"straddling the near plane", {0, 0, 4}, {1, 1, 1}, {0, 0, 0, 1}, false},
        {"reaching exactly the near plane", {0, 0, 7.5}, {1, 1, 1}, {0, 0, 0, 1}, true}, // z + r = near
        {"beyond the far plane", {0, 0, -100}, {1, 1, 1}, {0, 0, 0, 1}, true},
        {"reaching back over the far plane", {0, 0, -95.5}, {1, 1, 1}, {0, 0, 0, 1}, false},
        {"far to the right", {30, 0, 0}, {1, 1, 1}, {0, 0, 0, 1}, true},
        {"right edge overlapping", {5.5, 0, 0}, {1, 1, 1}, {0, 0, 0, 1}, false},
        {"far above", {0, 30, 0}, {1, 1, 1}, {0, 0, 0, 1}, true},
        {"stretched into view", {12, 0, 0}, {10, 1, 1}, {0, 0, 0, 1}, false},
        {"zero scale, in view", {0, 0, 0}, {0, 0, 0}, {0, 0, 0, 1}, false},
        {"zero scale, behind", {0, 0, 7}, {0, 1, 1}, {0, 0, 0, 0}, true},
        {"zero scale, straddling", {0, 0, 6}, {0, 1, 1}, {0, 0, 0, 0}, false},
        {"rotated, far above", {0, 30, -5}, {1, 10, 1}, {s, 0, 0, s}, true},
        {"rotated, reaching down into view", {0, 21, -5}, {1, 10, 1}, {s, 0, 0, s}, false},
        {"rotated length along the view", {0, 0, -5}, {1, 100, 1}, {s, 0, 0, s}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const rk::DrawRequest request{id, c.position, c.scale, c.rotation};
        EXPECT_EQ(r.isCulled(request, model), c.culled);
        // With culling switched off nothing may be culled, wherever it is. The switch is set back
        // because the cases share one renderer.
        r.frustumCulling = false;
        EXPECT_FALSE(r.isCulled(request, model));
        r.frustumCulling = true;
    }
}

// The attributes are tied together: the two uv values add up to 1 and the first emissive value is
// twice u. Linear interpolation preserves both relations, so a cut vertex can be checked without
// knowing where on the edge it lies.
rk::ClipVertex vertexAt(double x, double y, double z, double u = 0) {
    rk::ClipVertex v;
    v.position = {x, y, z};
    v.normal = {0, 0, 1};
    v.uv = {u, 1 - u};
    v.emissiveUv = {2 * u, 0};
    return v;
}

TEST(RenderClip, ClippingAgainstNearAndFar) {
    Scene scene(10, 10);
    CRender_& r = scene.renderer;
    // Depth 1 is at z = 4 and depth 10 at z = -5, so a corner at 4.5 is in front of the near plane
    // and one at -6 is past the far plane.
    r.setProjection(90, 1, 10); // view depth = 5 - z
    struct Case {
        const char* name;
        double za, zb, zc;
        size_t count;
    };
    // Cutting off one corner leaves a quadrilateral, cutting off two leaves a triangle, and losing
    // one corner to each plane leaves five vertices. A corner exactly on a plane counts as
    // outside, so a triangle lying in the near plane disappears entirely.
    const Case cases[] = {
        {"between the planes", 0, 1, 2, 3},
        {"one corner behind the near plane", 4.5, 0, 0, 4},
        {"two corners behind the near plane", 4.5, 4.5, 0, 3},
        {"all behind the near plane", 4.5, 4.5, 4.5, 0},
        {"corner exactly on the near plane", 4, 0, 0, 4}, // the corner comes back twice, as cuts
        {"all on the near plane", 4, 4, 4, 0},
        {"one corner past the far plane", -6, 0, 0, 4},
        {"all past the far plane", -6, -7, -8, 0},
        {"crossing both planes", 4.5, -6, 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const rk::ClipVertex a = vertexAt(0, 0, c.za, 0), b = vertexAt(1, 0, c.zb, 1),
                             cc = vertexAt(0, 1, c.zc, 0.5);
        const std::vector<rk::ClipVertex> polygon = r.clipTriangle(a, b, cc);
        ASSERT_EQ(polygon.size(), c.count);
        for (const rk::ClipVertex& v : polygon) {
            const double depth = r.viewDepth(v.position);
            EXPECT_GE(depth, 1 - 1e-12);
            EXPECT_LE(depth, 10 + 1e-12);
            EXPECT_NEAR(v.uv[0] + v.uv[1], 1, 1e-12); // pairs interpolate linearly
            EXPECT_NEAR(v.emissiveUv[0], 2 * v.uv[0], 1e-12);
            EXPECT_EQ(v.normal, (double3{0, 0, 1}));
        }
    }
    // A triangle between the planes comes back as the same cycle of vertices.
    const rk::ClipVertex corners[] = {vertexAt(0, 0, 0), vertexAt(1, 0, 0), vertexAt(0, 1, 0)};
    const std::vector<rk::ClipVertex> same = r.clipTriangle(corners[0], corners[1], corners[2]);
    ASSERT_EQ(same.size(), 3u);
    // The clipper may start the polygon at another corner, so the test first finds corner 0 and
    // then compares in cyclic order. A reversed order would turn the triangle's facing round and
    // must fail.
    size_t first = 0;
    while (first < 3 && same[first].position != corners[0].position)
        ++first;
    ASSERT_LT(first, 3u);
    for (size_t k = 0; k < 3; ++k)
        EXPECT_EQ(same[(first + k) % 3].position, corners[k].position);
    // The cuts of a corner behind the near plane lie on the plane at the interpolated places.
    const std::vector<rk::ClipVertex> cut =
        r.clipTriangle(vertexAt(0, 0, 6), vertexAt(2, 0, 2), vertexAt(0, 2, 2));
    ASSERT_EQ(cut.size(), 4u);
    size_t onPlane = 0;
    for (const rk::ClipVertex& v : cut)
        if (v.position == double3{1, 0, 4} || v.position == double3{0, 1, 4}) {
            ++onPlane;
            EXPECT_EQ(v.uv[0] + v.uv[1], 1);
        }
    EXPECT_EQ(onPlane, 2u); // t = (1 - (-1)) / (3 - (-1)) = 0.5 on both cut edges
}

TEST(RenderClip, InsideBothPlanesMatchesTheClipper) {
    Scene scene(10, 10);
    CRender_& r = scene.renderer;
    r.setProjection(90, 1, 10);
    // A triangle that passes insideClipPlanes need not go through the clipper, so both routes must
    // give the same vertices in the same order. The clipper starts with the last corner: c, a, b.
    const rk::ClipVertex inside[3] = {vertexAt(0, 0, 0, 0.1), vertexAt(1, 0, 1, 0.2), vertexAt(0, 1, 2, 0.3)};
    ASSERT_TRUE(r.insideClipPlanes(inside));
    const std::vector<rk::ClipVertex> clipped = r.clipTriangle(inside[0], inside[1], inside[2]);
    ASSERT_EQ(clipped.size(), 3u);
    // The order the renderers use for an unclipped triangle.
    EXPECT_EQ(clipped[0].position, inside[2].position);
    EXPECT_EQ(clipped[1].position, inside[0].position);
    EXPECT_EQ(clipped[2].position, inside[1].position);
    // Depths 1 and 10 lie exactly on the planes, 0.5 and 11 beyond them. All four must be refused,
    // because the clipper also treats a corner on a plane as outside.
    for (double z : {4.0, 4.5, -5.0, -6.0}) {
        const rk::ClipVertex touching[3] = {vertexAt(0, 0, z), vertexAt(1, 0, 0), vertexAt(0, 1, 0)};
        EXPECT_FALSE(r.insideClipPlanes(touching)) << z;
    }
}

TEST(RenderClip, InterpolatedNormalsAreRenormalised) {
    rk::ClipVertex a = vertexAt(0, 0, 0), b = vertexAt(1, 0, 0);
    a.normal = {1, 0, 0};
    b.normal = {0, 1, 0};
    // The plain average (0.5, 0.5, 0) has length 0.707, so it is scaled back to length 1.
    const rk::ClipVertex mid = rk::lerpClipVertex(a, b, 0.5);
    EXPECT_NEAR(mid.normal[0], std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(mid.normal[1], std::sqrt(0.5), 1e-15);
    b.normal = {-1, 0, 0};
    // Opposite normals average to zero. The zero vector must be kept, since dividing by its length
    // would give NaN.
    EXPECT_EQ(rk::lerpClipVertex(a, b, 0.5).normal, (double3{0, 0, 0}));
    EXPECT_EQ(rk::lerpClipVertex(a, b, 0.25).position, (double3{0.25, 0, 0}));
}

TEST(RenderClip, RotationMatrices) {
    const double s = std::sqrt(0.5);
    struct Case {
        double4 q;
        double3 in, out;
    };
    // Quaternions are written x, y, z, w. Scaling one leaves the rotation unchanged, so (0, 0, 2,
    // 2) must match (0, 0, s, s), and the all-zero quaternion, which cannot be normalised, acts as
    // no rotation.
    const Case cases[] = {
        {{0, 0, 0, 0}, {1, 2, 3}, {1, 2, 3}},   // zero quaternion: identity
        {{0, 0, 0, 7}, {1, 2, 3}, {1, 2, 3}},   // normalised first
        {{0, 0, s, s}, {1, 0, 0}, {0, 1, 0}},   // 90 degrees about Z
        {{0, 0, 2, 2}, {1, 0, 0}, {0, 1, 0}},   // the same, unnormalised
        {{s, 0, 0, s}, {0, 1, 0}, {0, 0, 1}},   // 90 degrees about X
        {{0, 1, 0, 0}, {1, 0, 1}, {-1, 0, -1}}, // 180 degrees about Y
    };
    for (const Case& c : cases) {
        const double3 out = rk::rotate(rk::rotationMatrix(c.q), c.in);
        for (size_t a = 0; a < 3; ++a)
            EXPECT_NEAR(out[a], c.out[a], 1e-15);
    }
}

} // namespace
} // namespace vx::test
