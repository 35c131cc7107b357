/*
 * Builds simple closed or flat shapes as RenderModels centred on the origin, with Y as the axis of
 * the round ones. Each builder first checks its arguments, then tallies vertices and indices, and
 * only then reserves and fills, so the narrowing of indices to uint32_t relies on the tally having
 * passed. The sphere, capsule and plane lay out rows of vertices for addGridTriangles; the torus,
 * cylinder and cone index their own. Triangles wind counter-clockwise as seen from the side the
 * normals point to.
 */
#include "render/model/Generators.h"

#include <vector>

#include "render/model/GeneratorFrame.h"

namespace vx::rk {
using namespace generate;
namespace {

// Rows of columns + 1 vertices; two triangles per cell, rows outer, columns inner.
void addGridTriangles(RenderPrimitive& primitive, uint64_t rows, uint64_t columns) {
    // Vertex r * (columns + 1) + c must already be, or be about to be, at row r and column c. With
    // 3 columns, row 1 and column 2 give a = 6 and b = 10, hence triangles 6, 10, 11 and 6, 11, 7.
    // The face points along row direction cross column direction, so swapping rows and columns
    // would turn the surface inside out.
    primitive.indices.reserve(6 * rows * columns);
    for (uint64_t r = 0; r < rows; ++r)
        for (uint64_t c = 0; c < columns; ++c) {
            const uint32_t a = uint32_t(r * (columns + 1) + c);
            const uint32_t b = uint32_t(a + columns + 1);
            addTriangle(primitive, a, b, b + 1);
            addTriangle(primitive, a, b + 1, a + 1);
        }
}

// A cap at height y with normal (0, ny, 0): centre, then the rim for j = 0 ... slices.
RenderPrimitive cap(double radius, double y, double ny, uint64_t slices, bool top) {
    RenderPrimitive primitive;
    primitive.positions.reserve(slices + 2);
    primitive.normals.reserve(slices + 2);
    addVertex(primitive, {0, y, 0}, {0, ny, 0});
    // The last rim vertex repeats the angle of the first, so the triangles below need no
    // wrap-around: with 4 slices, k = 3 uses vertices 4 and 5, and 5 lies where 1 does.
    for (uint64_t j = 0; j <= slices; ++j) {
        const double theta = stepAngle(j, slices);
        addVertex(primitive, {radius * std::cos(theta), y, radius * std::sin(theta)}, {0, ny, 0});
    }
    for (uint64_t k = 0; k < slices; ++k) {
        const uint32_t a = uint32_t(k + 1), b = uint32_t(k + 2);
        // Angles run from +X towards +Z, which is clockwise seen from above, so the upper cap
        // takes the rim backwards to face up.
        if (top)
            addTriangle(primitive, 0, b, a);
        else
            addTriangle(primitive, 0, a, b);
    }
    return primitive;
}

// One row of the capsule's outline: height y and distance rho from the Y axis, then the normal
// split the same way into its vertical and radial parts.
struct ProfileEntry {
    double y, rho, ny, nrho;
};

} // namespace

RenderModel buildSphereModel(const double4& colour, double radius, uint64_t rings, uint64_t segments) {
    require(positive(radius), "Render sphere radius must be positive");
    require(rings >= 2 && segments >= 3, "Render sphere tessellation is too small");
    // For 2 rings and 3 segments this counts 3 * 4 = 12 vertices and 6 * 2 * 3 = 36 indices. A
    // wrapped rings + 1 is still refused, because the index product overflows.
    requireFits(Tally().add(rings + 1, segments + 1), Tally().add(6, rings, segments), "sphere");
    RenderModel model = modelWithMaterial(colour);
    RenderPrimitive primitive;
    primitive.positions.reserve((rings + 1) * (segments + 1));
    primitive.normals.reserve((rings + 1) * (segments + 1));
    for (uint64_t i = 0; i <= rings; ++i) {
        // Latitude from the south pole to the north: with 4 rings, i = 1 gives -π/4. Each pole is
        // a full row of vertices at practically one point, which keeps the grid regular.
        const double phi = double(i) * cPi / double(rings) - cPi / 2;
        const double y = radius * std::sin(phi), rho = radius * std::cos(phi);
        for (uint64_t j = 0; j <= segments; ++j) {
            const double theta = stepAngle(j, segments);
            const double3 position = {rho * std::cos(theta), y, rho * std::sin(theta)};
            // The sphere is centred on the origin, so the direction of a position is also its
            // normal.
            addVertex(primitive, position, normalise(position));
        }
    }
    addGridTriangles(primitive, rings, segments);
    addPrimitive(model, std::move(primitive));
    return model;
}

RenderModel buildCapsuleModel(const double4& colour, double radius, double height, uint64_t segments,
                              uint64_t rings) {
    require(positive(radius) && positive(height), "Render capsule radius and height must be positive");
    require(segments >= 3 && rings != 0, "Render capsule tessellation is too small");
    require(height >= 2 * radius, "Render capsule height must be at least twice the radius");
    // The length of the cylindrical part between the two half spheres; 0 when the height is
    // exactly twice the radius.
    const double straight = height - 2 * radius;
    requireFits(Tally().add(rings, 2), Tally(), "capsule"); // keeps the profile count below from wrapping
    // Counts the profile rows: a pole, rings - 1 rows and an equator for each half, where the
    // halves share one equator if there is no straight part. With 2 rings that is 6 rows, or 5
    // without it.
    const uint64_t entries = 2 * rings + (straight > 0 ? 2 : 1);
    requireFits(Tally().add(entries, segments + 1), Tally().add(6, entries - 1, segments), "capsule");
    const double half = straight / 2;
    std::vector<ProfileEntry> profile;
    profile.reserve(entries);
    // The poles are written out rather than computed, so rho is exactly 0 and the normal exactly
    // vertical. Rows must go from bottom to top, the order the grid winding expects.
    profile.push_back({-half - radius, 0, -1, 0});
    for (uint64_t k = 1; k < rings; ++k) {
        // A quarter circle in rings steps: with 2 rings, k = 1 gives π/4 - π/2 = -π/4. The ends k
        // = 0 and k = rings are the pole and the equator pushed separately.
        const double phi = (double(k) / 2) * cPi / double(rings) - cPi / 2;
        profile.push_back(
            {-half + radius * std::sin(phi), radius * std::cos(phi), std::sin(phi), std::cos(phi)});
    }
    profile.push_back({-half, radius, 0, 1});
    // With radius 1 and height 3 the equators lie at -0.5 and 0.5, and the band between them is
    // the straight side. Without a straight part a second equator would only add triangles of no
    // area.
    if (straight > 0) profile.push_back({half, radius, 0, 1});
    for (uint64_t k = 1; k < rings; ++k) {
        const double phi = (double(k) / 2) * cPi / double(rings);
        profile.push_back(
            {half + radius * std::sin(phi), radius * std::cos(phi), std::sin(phi), std::cos(phi)});
    }
    profile.push_back({half + radius, 0, 1, 0});

    RenderModel model = modelWithMaterial(colour);
    RenderPrimitive primitive;
    primitive.positions.reserve(profile.size() * (segments + 1));
    primitive.normals.reserve(profile.size() * (segments + 1));
    for (const ProfileEntry& entry : profile)
        for (uint64_t j = 0; j <= segments; ++j) {
            const double theta = stepAngle(j, segments);
            const double c = std::cos(theta), s = std::sin(theta);
            addVertex(primitive, {entry.rho * c, entry.y, entry.rho * s},
                      normalise({entry.nrho * c, entry.ny, entry.nrho * s}));
        }
    addGridTriangles(primitive, profile.size() - 1, segments);
    addPrimitive(model, std::move(primitive));
    return model;
}

RenderModel buildCylinderModel(const double4& colour, double radius, double height, uint64_t slices) {
    require(positive(radius) && positive(height), "Render cylinder radius and height must be positive");
    require(slices >= 3, "Render cylinder slices must be at least 3");
    // The side has two vertices per angle, and each cap has a centre and slices + 1 rim vertices.
    // For 3 slices that is 8 + 10 = 18 vertices and 18 + 18 = 36 indices.
    requireFits(Tally().add(2, slices + 1).add(2, slices + 2), Tally().add(6, slices).add(6, slices),
                "cylinder");
    const double h = height * 0.5;
    RenderModel model = modelWithMaterial(colour);
    RenderPrimitive side;
    side.positions.reserve(2 * (slices + 1));
    side.normals.reserve(2 * (slices + 1));
    for (uint64_t j = 0; j <= slices; ++j) {
        const double theta = stepAngle(j, slices);
        const double c = std::cos(theta), s = std::sin(theta);
        // Bottom and top alternate, so the even vertices are the lower edge and the odd ones the
        // upper; the indexing below depends on that order.
        addVertex(side, {radius * c, -h, radius * s}, {c, 0, s});
        addVertex(side, {radius * c, h, radius * s}, {c, 0, s});
    }
    side.indices.reserve(6 * slices);
    for (uint64_t j = 0; j < slices; ++j) {
        const uint32_t b = uint32_t(2 * j);
        addTriangle(side, b, b + 1, b + 3);
        addTriangle(side, b, b + 3, b + 2);
    }
    addPrimitive(model, std::move(side));
    // The caps are primitives with their own rim vertices, because at the edge the side needs a
    // horizontal normal and the cap a vertical one.
    addPrimitive(model, cap(radius, h, 1, slices, true));
    addPrimitive(model, cap(radius, -h, -1, slices, false));
    return model;
}

RenderModel buildConeModel(const double4& colour, double radius, double height, uint64_t slices) {
    require(positive(radius) && positive(height), "Render cone radius and height must be positive");
    require(slices >= 3, "Render cone slices must be at least 3");
    requireFits(Tally().add(3, slices).add(slices + 2), Tally().add(3, slices).add(3, slices), "cone");
    // The slant of the side normal. The edge from apex to rim runs (radius, -height) and the
    // normal is (1, radius / height), whose product is radius - radius = 0. With radius 1 and
    // height 2 the slope is 0.5.
    const double h = height * 0.5, slope = radius / height;
    RenderModel model = modelWithMaterial(colour);
    RenderPrimitive side;
    side.positions.reserve(3 * slices);
    side.normals.reserve(3 * slices);
    side.indices.reserve(3 * slices);
    for (uint64_t k = 0; k < slices; ++k) {
        const double t0 = stepAngle(k, slices), t1 = stepAngle(k + 1, slices), tm = (t0 + t1) * 0.5;
        // The apex has no single normal, so every slice gets its own copy, pointing along the
        // middle angle of that slice.
        addVertex(side, {0, h, 0}, normalise({std::cos(tm), slope, std::sin(tm)}));
        addVertex(side, {radius * std::cos(t0), -h, radius * std::sin(t0)},
                  normalise({std::cos(t0), slope, std::sin(t0)}));
        addVertex(side, {radius * std::cos(t1), -h, radius * std::sin(t1)},
                  normalise({std::cos(t1), slope, std::sin(t1)}));
        const uint32_t a = uint32_t(3 * k);
        // The later rim vertex comes before the earlier one so that the face points outwards.
        addTriangle(side, a, a + 2, a + 1);
    }
    addPrimitive(model, std::move(side));
    addPrimitive(model, cap(radius, -h, -1, slices, false));
    return model;
}

RenderModel buildPlaneModel(const double4& colour, const double2& size, uint64_t xSubdivisions,
                            uint64_t zSubdivisions) {
    require(positive(size[0]) && positive(size[1]), "Render plane size components must be positive");
    require(xSubdivisions != 0 && zSubdivisions != 0, "Render plane subdivisions must be positive");
    requireFits(Tally().add(xSubdivisions + 1, zSubdivisions + 1),
                Tally().add(6, xSubdivisions, zSubdivisions), "plane");
    RenderModel model = modelWithMaterial(colour);
    RenderPrimitive primitive;
    primitive.positions.reserve((xSubdivisions + 1) * (zSubdivisions + 1));
    primitive.normals.reserve((xSubdivisions + 1) * (zSubdivisions + 1));
    for (uint64_t i = 0; i <= zSubdivisions; ++i) {
        // Runs from -size / 2 to +size / 2: a size of 10 in 4 parts puts i = 1 at 2.5 - 5 = -2.5.
        // Rows go along Z and columns along X, which makes the grid triangles face up like the
        // normal.
        const double z = size[1] * double(i) / double(zSubdivisions) - size[1] * 0.5;
        for (uint64_t j = 0; j <= xSubdivisions; ++j) {
            const double x = size[0] * double(j) / double(xSubdivisions) - size[0] * 0.5;
            addVertex(primitive, {x, 0, z}, {0, 1, 0});
        }
    }
    addGridTriangles(primitive, zSubdivisions, xSubdivisions);
    addPrimitive(model, std::move(primitive));
    return model;
}

RenderModel buildTorusModel(const double4& colour, double majorRadius, double minorRadius,
                            uint64_t majorSegments, uint64_t minorSegments) {
    require(positive(majorRadius) && positive(minorRadius), "Render torus radii must be positive");
    require(majorSegments >= 3 && minorSegments >= 3, "Render torus tessellation is too small");
    requireFits(Tally().add(majorSegments + 1, minorSegments + 1),
                Tally().add(6, majorSegments, minorSegments), "torus");
    RenderModel model = modelWithMaterial(colour);
    RenderPrimitive primitive;
    primitive.positions.reserve((majorSegments + 1) * (minorSegments + 1));
    primitive.normals.reserve((majorSegments + 1) * (minorSegments + 1));
    for (uint64_t i = 0; i <= majorSegments; ++i) {
        const double theta = stepAngle(i, majorSegments);
        const double ct = std::cos(theta), st = std::sin(theta);
        for (uint64_t j = 0; j <= minorSegments; ++j) {
            const double phi = stepAngle(j, minorSegments);
            const double cp = std::cos(phi), sp = std::sin(phi);
            // Distance from the Y axis: majorRadius + minorRadius on the outside, where phi is 0,
            // and majorRadius - minorRadius on the inside, where it is π.
            const double d = majorRadius + minorRadius * cp;
            addVertex(primitive, {d * ct, minorRadius * sp, d * st}, normalise({ct * cp, sp, st * cp}));
        }
    }
    // addGridTriangles does not fit here: rows run around the axis and columns around the tube,
    // the reverse of the sphere, so its winding would face inwards. These triangles cover the same
    // cells in the opposite order.
    primitive.indices.reserve(6 * majorSegments * minorSegments);
    for (uint64_t i = 0; i < majorSegments; ++i)
        for (uint64_t j = 0; j < minorSegments; ++j) {
            const uint32_t a = uint32_t(i * (minorSegments + 1) + j);
            const uint32_t b = uint32_t(a + minorSegments + 1);
            addTriangle(primitive, a, b + 1, b);
            addTriangle(primitive, a, a + 1, b + 1);
        }
    addPrimitive(model, std::move(primitive));
    return model;
}

} // namespace vx::rk
