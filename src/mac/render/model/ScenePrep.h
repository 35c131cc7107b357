#pragma once
// Scene preparation: samples the current animation, composes the node hierarchy, places (and
// skins) the primitives the nodes instantiate, and sets the bounds of what is drawn.

#include <span>
#include <vector>

#include "render/model/Records.h"

namespace vx::rk {

// Poses the model into posedPrimitives and its bounds, and clears poseDirty.
void prepareModel(RenderModel& model);

// The time at which an animation of `duration` is sampled: wrapped when looping, else clamped; 0
// for a duration that is not positive and for a time that is not finite.
double animationSampleTime(double time, double duration, bool loop);
void sampleAnimation(std::vector<GLBNode>& nodes, const GLBAnimation& animation, double time);
double4 slerp(const double4& a, const double4& b, double t);
Matrix4 nodeLocalMatrix(const GLBNode& node);
Matrix4 multiplyMatrices(const Matrix4& a, const Matrix4& b);
// One world matrix per node; every node is visited once, roots first, then the nodes no root reaches.
std::vector<Matrix4> computeWorldMatrices(std::span<const GLBNode> nodes, std::span<const uint64_t> roots);
// A copy of the primitive with positions, normals and tangents transformed by the matrix.
RenderPrimitive transformPrimitive(const RenderPrimitive& source, const Matrix4& matrix);
RenderPrimitive skinPrimitive(const RenderPrimitive& source, const GLBSkin& skin,
                              std::span<const Matrix4> world, const Matrix4& nodeWorld);
// The bounds of every position of posedPrimitives; (0, 0, 0) twice when there is none.
void computePosedBounds(RenderModel& model);

} // namespace vx::rk
