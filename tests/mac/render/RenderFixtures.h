// Test support for the renderer: hand-made models and access to the frame before its passes.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "render/CRender_.h"

namespace vx::test {

using rk::double2;
using rk::double3;
using rk::double4;

// The message of what `call` throws, or "<no error>".
template <class Call> std::string messageOf(Call call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

inline rk::RenderMaterial colourMaterial(const double4& colour) {
    rk::RenderMaterial material;
    material.baseColorFactor = colour;
    return material;
}

// One primitive over these positions and indices, with the material index given.
inline rk::RenderPrimitive primitiveOf(std::vector<double3> positions, std::vector<uint32_t> indices,
                                       int32_t material = -1) {
    rk::RenderPrimitive primitive;
    primitive.positions = std::move(positions);
    primitive.indices = std::move(indices);
    primitive.material = material;
    return primitive;
}

// A model of these primitives and materials; the registry computes the bounds.
inline rk::RenderModel modelOf(std::vector<rk::RenderPrimitive> primitives,
                               std::vector<rk::RenderMaterial> materials = {}) {
    rk::RenderModel model;
    model.posedPrimitives = std::move(primitives);
    model.materials = std::move(materials);
    return model;
}

// A square facing +Z (counter-clockwise seen from +Z) of half-size h centred on the origin.
inline rk::RenderPrimitive squareFacingCamera(double h, int32_t material = -1) {
    return primitiveOf({{-h, -h, 0}, {h, -h, 0}, {h, h, 0}, {-h, h, 0}}, {0, 1, 2, 0, 2, 3}, material);
}

// A renderer record for direct tests; its camera basis is derived as a frame would.
struct Scene {
    explicit Scene(uint64_t w, uint64_t h) : renderer(w, h, nullptr) { renderer.updateCamera(); }
    CRender_ renderer;

    uint64_t add(rk::RenderModel model) { return renderer.registerModel(std::move(model)); }
    void queue(uint64_t id, double3 position = {0, 0, 0}, double3 scale = {1, 1, 1},
               double4 rotation = rk::cIdentityQuaternion) {
        renderer.draw(id, position, scale, rotation);
    }
    std::vector<uint8_t> pixels() const { return {renderer.pixels, renderer.pixels + renderer.byteCount}; }
    std::array<uint8_t, 4> pixel(uint64_t x, uint64_t y) const {
        const uint8_t* p = renderer.pixels + (y * renderer.width + x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
    // Runs the CPU renderer alone (the frame before its passes).
    std::vector<uint8_t> cpuFrame() {
        renderer.updateCamera();
        renderer.renderCPU();
        return pixels();
    }
    // A full frame; `beforePasses` receives the path's image.
    std::vector<uint8_t> frame(std::vector<uint8_t>* beforePasses = nullptr) {
        renderer.afterPathHook = [](CRender_& r, void* context) {
            if (context)
                *static_cast<std::vector<uint8_t>*>(context) =
                    std::vector<uint8_t>(r.pixels, r.pixels + r.byteCount);
        };
        renderer.afterPathContext = beforePasses;
        renderer.render();
        return pixels();
    }
};

inline std::vector<uint8_t> filledImage(uint64_t pixelCount, std::array<uint8_t, 4> colour) {
    std::vector<uint8_t> out;
    for (uint64_t p = 0; p < pixelCount; ++p)
        out.insert(out.end(), colour.begin(), colour.end());
    return out;
}

} // namespace vx::test
