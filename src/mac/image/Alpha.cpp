/*
 * Divides each colour by its alpha, in place.
 */
#include "image/Decoders.h"

namespace vx::rk {

void unpremultiply(std::vector<uint8_t>& pixels) {
    for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
        const unsigned a = pixels[i + 3];
        if (a == 0 || a == 255) continue;
        for (size_t c = 0; c < 3; ++c) {
            // Adding a / 2 rounds to nearest: v = 64 at a = 128 gives 16384 / 128 = 128.
            const unsigned v = (pixels[i + c] * 255u + a / 2) / a;
            pixels[i + c] = uint8_t(v > 255 ? 255 : v);
        }
    }
}

} // namespace vx::rk
