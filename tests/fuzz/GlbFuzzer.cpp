// GLB files end to end: container, document, accessors, nodes, skins, animations, and posing the
// model at a few animation times. A model or a standard exception, never a crash.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "render/model/Glb.h"
#include "render/model/ScenePrep.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    try {
        vx::rk::GLBContainer container = vx::rk::parseGLBContainer(bytes);
        vx::rk::RenderModel model =
            vx::rk::buildGLBModel(0, "fuzz.glb", std::move(container), std::move(bytes));
        for (int32_t a = 0; a < int32_t(model.animations.size()) && a < 4; ++a) {
            model.currentAnimation = a;
            for (const double time : {-0.5, 0.0, 0.7, 1e9}) {
                model.animationTime = time;
                model.animationLoop = time < 1;
                vx::rk::prepareModel(model);
            }
        }
    } catch (const std::exception&) {
    }
    return 0;
}
