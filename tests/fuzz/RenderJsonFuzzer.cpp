// The model loader's JSON reader over any bytes: a tree or a standard exception, never a crash.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "render/model/Json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const vx::rk::RenderJSONValue root =
            vx::rk::parseRenderJSON(std::string_view(reinterpret_cast<const char*>(data), size));
        (void)vx::rk::findMember(root, "meshes");
    } catch (const std::exception&) {
    }
    return 0;
}
