#pragma once
// The few vector operations on double3 that the model code and the renderers share.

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

} // namespace vx::rk
