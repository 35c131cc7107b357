/*
 * Adds up the bytes that decoded primitives and animation samplers hold, and raises the failure
 * that ModelBudget::charge ends in when a sum would pass the limit.
 */
#include "render/model/ModelBudget.h"

#include "render/model/ModelFailure.h"

namespace vx::rk {
namespace {

// Counts elements, not capacity, so spare room left by reserve is not charged; three uint32_t
// indices count as 12 bytes.
template <class T> uint64_t bytesOf(const std::vector<T>& list) {
    return uint64_t(list.size()) * sizeof(T);
}

} // namespace

uint64_t primitiveBytes(const RenderPrimitive& p) {
    uint64_t bytes = bytesOf(p.positions) + bytesOf(p.normals) + bytesOf(p.tangents) + bytesOf(p.joints) +
                     bytesOf(p.weights) + bytesOf(p.indices);
    for (const std::vector<double2>& set : p.texCoords)
        bytes += bytesOf(set);
    return bytes;
}

uint64_t samplerBytes(const GLBAnimationSampler& s) {
    return bytesOf(s.times) + bytesOf(s.vec3Values) + bytesOf(s.vec4Values) + bytesOf(s.vec3InTangents) +
           bytesOf(s.vec3OutTangents) + bytesOf(s.vec4InTangents) + bytesOf(s.vec4OutTangents);
}

void failModelBudget() {
    model::fail("Render GLB model exceeds its memory budget");
}

} // namespace vx::rk
