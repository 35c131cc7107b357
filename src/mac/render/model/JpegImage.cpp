#include "render/model/JpegImage.h"

#include <cstring>
#include <memory>
#include <new>

#include "vx/cJPEG.h"

namespace vx::rk {

bool isJPEG(ImageBytes bytes) {
    return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

// The size and the profile come from the markers, so the pixels are reserved before the decoder
// allocates them.
bool decodeJPEG(ImageBytes bytes, const ReservePixels& reserve, DecodedImage& out) {
    out = {};
    uint32_t headerWidth = 0, headerHeight = 0;
    if (!readJPEGHeader(bytes, headerWidth, headerHeight, out.colour.icc) ||
        !reservePixels(headerWidth, headerHeight, reserve)) {
        out = {};
        return false;
    }
    size_t width = 0, height = 0;
    std::unique_ptr<unsigned char[]> pixels;
    try {
        // The decoder only reads its input.
        pixels.reset(cReadJPEG(const_cast<uint8_t*>(bytes.data()), bytes.size(), width, height));
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        pixels.reset();
    }
    if (!pixels || width != headerWidth || height != headerHeight) {
        out = {};
        return false;
    }
    out.image.pixels.assign(pixels.get(), pixels.get() + width * height * 4);
    out.image.width = headerWidth;
    out.image.height = headerHeight;
    return true;
}

} // namespace vx::rk
