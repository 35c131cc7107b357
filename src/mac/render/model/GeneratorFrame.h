#pragma once
// What the generators share: the model frame, normalise, and the checks of their arguments.

#include <cmath>
#include <stdexcept>
#include <string>

#include "render/model/ModelLimits.h"
#include "render/model/Records.h"

namespace vx::rk::generate {

inline constexpr double cPi = 3.141592653589793;

// Sizes and radii must be finite and greater than 0.
inline bool positive(double value) {
    return std::isfinite(value) && value > 0;
}

inline void require(bool condition, const char* message) {
    if (!condition) throw std::invalid_argument(message);
}

// Counts in checked arithmetic; a total past 32-bit indices refuses the shape.
class Tally {
public:
    // Adds a * b (* c) elements.
    Tally& add(uint64_t a, uint64_t b = 1, uint64_t c = 1) {
        uint64_t product = 0;
        if (__builtin_mul_overflow(a, b, &product) || __builtin_mul_overflow(product, c, &product) ||
            __builtin_add_overflow(total_, product, &total_))
            overflow_ = true;
        return *this;
    }
    bool fits() const { return !overflow_ && total_ <= cMaxGeneratedElements; }

private:
    uint64_t total_ = 0;
    bool overflow_ = false;
};

inline void requireFits(const Tally& vertices, const Tally& indices, std::string_view shape) {
    if (!vertices.fits() || !indices.fits())
        throw std::invalid_argument("Render " + std::string(shape) + " tessellation is too large");
}

inline double3 normalise(const double3& v) {
    const double squared = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    if (squared == 0.0) return {0, 0, 0};
    const double length = std::sqrt(squared);
    return {v[0] / length, v[1] / length, v[2] / length};
}

// The angle of step j out of n around Y: (2j)·π / n.
inline double stepAngle(uint64_t j, uint64_t n) {
    return (2.0 * double(j)) * cPi / double(n);
}

inline void addVertex(RenderPrimitive& primitive, const double3& position, const double3& normal) {
    primitive.positions.push_back(position);
    primitive.normals.push_back(normal);
}

// A model with one material of this base colour.
inline RenderModel modelWithMaterial(const double4& colour) {
    RenderModel model;
    RenderMaterial material;
    material.baseColorFactor = colour;
    model.materials.push_back(material);
    return model;
}

inline void addPrimitive(RenderModel& model, RenderPrimitive&& primitive, int32_t material = 0) {
    primitive.material = material;
    model.posedPrimitives.push_back(std::move(primitive));
}

} // namespace vx::rk::generate
