#pragma once
// Models made from a few parameters, centred on the origin with +Y up. Each generator checks its
// arguments (std::invalid_argument) and returns a model whose posedPrimitives hold the shape, with
// one material per colour and empty bounds for the registry to compute.

#include <cstdint>
#include <span>
#include <string_view>

#include "render/model/Records.h"

namespace vx::rk {

RenderModel buildSphereModel(const double4& colour, double radius, uint64_t rings, uint64_t segments);
RenderModel buildCapsuleModel(const double4& colour, double radius, double height, uint64_t segments,
                              uint64_t rings);
RenderModel buildCylinderModel(const double4& colour, double radius, double height, uint64_t slices);
RenderModel buildConeModel(const double4& colour, double radius, double height, uint64_t slices);
// size: extent along X, extent along Z.
RenderModel buildPlaneModel(const double4& colour, const double2& size, uint64_t xSubdivisions,
                            uint64_t zSubdivisions);
RenderModel buildTorusModel(const double4& colour, double majorRadius, double minorRadius,
                            uint64_t majorSegments, uint64_t minorSegments);

// Face colours in the order +X, -X, +Y, -Y, +Z, -Z; size: full extents.
RenderModel buildBoxModel(std::span<const double4> faceColors, const double3& size);
RenderModel buildRoundedBoxModel(const double4& colour, const double3& size, double radius,
                                 uint64_t segments);
RenderModel buildIcosphereModel(const double4& colour, double radius, uint64_t subdivisions);

// Throws std::invalid_argument "<prefix> size components must be positive".
void checkPositiveSize(const double3& size, std::string_view prefix);
// Appends four vertices with one normal and the triangles (0, 1, 2) and (0, 2, 3) over them.
void addQuad(RenderPrimitive& primitive, const double3& p0, const double3& p1, const double3& p2,
             const double3& p3, const double3& normal);

} // namespace vx::rk
