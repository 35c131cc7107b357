#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "image/Decoders.h"

namespace vx::rk::bmp {

// The decoder's one allocation for a BMP is its output of four bytes a pixel: it is handed the pixels
// already charged and allocated, so nothing else of the image's size is held. Any other request is
// refused (the decode then fails), and the decoder never frees those pixels.
thread_local uint8_t* tPixels = nullptr;
thread_local size_t tBytes = 0;

void* intoPixels(size_t bytes) {
    if (!tPixels || bytes != tBytes) return nullptr;
    return std::exchange(tPixels, nullptr);
}
void* noReallocation(void*, size_t) {
    return nullptr;
}
void keepPixels(void*) {}

} // namespace vx::rk::bmp

// stb_image's BMP decoder, compiled here with those allocation functions.
#define STBI_MALLOC(bytes) vx::rk::bmp::intoPixels(bytes)
#define STBI_REALLOC(pointer, bytes) vx::rk::bmp::noReallocation(pointer, bytes)
#define STBI_FREE(pointer) vx::rk::bmp::keepPixels(pointer)
#define STB_IMAGE_STATIC
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

namespace vx::rk {
namespace {

uint32_t le16(ImageBytes b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8;
}
uint32_t le32(ImageBytes b, size_t at) {
    return le16(b, at) | le16(b, at + 2) << 16;
}

constexpr size_t cFileHeaderBytes = 14;
constexpr uint32_t cCoreHeaderBytes = 12, cInfoHeaderBytes = 40;
constexpr uint32_t cUncompressed = 0, cBitFields = 3, cAlphaBitFields = 6;

// The decoder reads zeros past the end of its input, so a file too short for its own header's rows is
// refused here. The 12-byte core header has 16-bit width, height and depth and is never compressed;
// every later version has 32-bit width and height (a negative height for rows from the top) and its
// depth and compression at the same places.
bool wholeFile(ImageBytes bytes) {
    if (bytes.size() < cFileHeaderBytes + 4) return false;
    const uint32_t dataAt = le32(bytes, 10), infoBytes = le32(bytes, 14);
    uint64_t width = 0, height = 0, depth = 0;
    if (infoBytes == cCoreHeaderBytes) {
        if (bytes.size() < cFileHeaderBytes + cCoreHeaderBytes) return false;
        width = le16(bytes, 18), height = le16(bytes, 20), depth = le16(bytes, 24);
    } else {
        // Other versions shorter than the 40-byte one are not read by the decoder.
        if (infoBytes < cInfoHeaderBytes || bytes.size() < cFileHeaderBytes + 20) return false;
        const uint32_t compression = le32(bytes, 30);
        if (compression != cUncompressed && compression != cBitFields && compression != cAlphaBitFields)
            return true;
        const int32_t signedWidth = int32_t(le32(bytes, 18)), signedHeight = int32_t(le32(bytes, 22));
        if (signedWidth <= 0 || signedHeight == INT32_MIN) return false;
        width = uint64_t(signedWidth);
        height = uint64_t(signedHeight < 0 ? -int64_t(signedHeight) : signedHeight);
        depth = le16(bytes, 28);
    }
    if (width == 0 || height == 0) return false;
    const uint64_t rowBytes = (width * depth + 31) / 32 * 4;
    return dataAt <= bytes.size() && rowBytes <= (bytes.size() - dataAt) / height;
}

} // namespace

bool isBMP(ImageBytes bytes) {
    return bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
}

bool decodeBMP(ImageBytes bytes, const DecodeBudget& budget, DecodedImage& out) {
    out = {};
    if (!isBMP(bytes) || bytes.size() > size_t(INT_MAX) || !wholeFile(bytes)) return false;
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(bytes.data(), int(bytes.size()), &width, &height, &channels)) return false;
    // The header's height, negative for rows stored from the top.
    if (height < 0 && height != INT_MIN) height = -height;
    if (width <= 0 || height <= 0 || !reservePixels(uint32_t(width), uint32_t(height), budget)) return false;
    out.image.pixels.resize(size_t(width) * size_t(height) * 4);
    bmp::tPixels = out.image.pixels.data();
    bmp::tBytes = out.image.pixels.size();
    int decodedWidth = 0, decodedHeight = 0;
    const stbi_uc* pixels =
        stbi_load_from_memory(bytes.data(), int(bytes.size()), &decodedWidth, &decodedHeight, &channels, 4);
    bmp::tPixels = nullptr;
    if (pixels != out.image.pixels.data() || decodedWidth != width || decodedHeight != height) {
        out = {};
        return false;
    }
    out.image.width = uint32_t(width);
    out.image.height = uint32_t(height);
    return true;
}

} // namespace vx::rk
