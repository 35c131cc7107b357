#include <exception>
#include <new>

#include "image/Png.h"
#include "render/model/Accessors.h"
#include "vx/cJPEG.h"

namespace vx::rk {
namespace {

bool isJPEG(ByteSpan bytes) {
    return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

bool decodeJPEG(ByteSpan bytes, RenderImage& image) {
    size_t width = 0, height = 0;
    unsigned char* pixels = nullptr;
    try {
        // The decoder only reads its input.
        pixels = cReadJPEG(const_cast<uint8_t*>(bytes.data()), bytes.size(), width, height);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return false;
    }
    if (!pixels) return false;
    const uint64_t count = uint64_t(width) * height * 4;
    bool kept = false;
    if (width != 0 && height != 0 && count / 4 / width == height && count <= cMaxDecodedImageBytes) {
        try {
            image.pixels.assign(pixels, pixels + count);
        } catch (...) {
            delete[] pixels;
            throw;
        }
        image.width = width;
        image.height = height;
        kept = true;
    }
    delete[] pixels;
    return kept;
}

} // namespace

RenderImage decodeGLBImage(ByteSpan bytes) {
    RenderImage image;
    if (bytes.empty()) return image;
    if (isPNG(bytes)) {
        RGBAImage decoded;
        // Bad data is an undecoded image; memory that runs out is the caller's failure.
        if (!decodePNG(bytes, decoded)) return image;
        image.width = decoded.width;
        image.height = decoded.height;
        image.pixels = std::move(decoded.pixels);
        image.decoded = true;
        return image;
    }
    if (isJPEG(bytes) && decodeJPEG(bytes, image)) image.decoded = true;
    return image;
}

} // namespace vx::rk
