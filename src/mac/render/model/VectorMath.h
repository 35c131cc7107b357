#pragma once
// The few vector operations on double3 and quaternions that the model code and the renderers share.

#include <cmath>

#include "render/model/Records.h"

namespace vx::rk {

inline double dot(const double3& a, const double3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline double3 sub(const double3& a, const double3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
inline double3 cross(const double3& a, const double3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double3 scaled(const double3& v, double s) {
    return {v[0] * s, v[1] * s, v[2] * s};
}
inline double length(const double3& v) {
    return std::sqrt(dot(v, v));
}
// `q` scaled to unit length; the identity rotation for the zero quaternion.
inline double4 normalisedQuaternion(const double4& q) {
    const double squared = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    if (squared == 0.0) return cIdentityQuaternion;
    const double length = std::sqrt(squared);
    return {q[0] / length, q[1] / length, q[2] / length, q[3] / length};
}

} // namespace vx::rk
