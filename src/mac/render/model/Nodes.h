#pragma once
// Nodes, skins, scene roots and animations of a glTF document.

#include <span>

#include "render/model/Accessors.h"
#include "render/model/ModelBudget.h"
#include "render/model/Records.h"

namespace vx::rk {

struct NodeTransform {
    double3 translation;
    double4 rotation;
    double3 scale;
};

GLBNode readGLBNode(const RenderJSONValue& element);
NodeTransform decomposeNodeMatrix(const Matrix4& matrix);
// The columns of a 3x3 rotation to a unit quaternion (x, y, z, w).
double4 quaternionFromBasis(const double3& c0, const double3& c1, const double3& c2);

// What the document reader needs to read accessors.
struct GLBData {
    std::span<const uint8_t> chunk;
    std::span<const GLBBufferView> views;
    std::span<const GLBAccessor> accessors;
    ModelBudget* budget = nullptr; // charged with what the readers decode, when given
};

// True when the document has nodes (a non-empty "nodes" array); fills model.nodes.
bool readGLBNodes(const RenderJSONValue& root, RenderModel& model);
void readGLBSkins(const RenderJSONValue& root, const GLBData& data, RenderModel& model);
void readGLBRoots(const RenderJSONValue& root, RenderModel& model);
void readGLBAnimations(const RenderJSONValue& root, const GLBData& data, RenderModel& model);

} // namespace vx::rk
