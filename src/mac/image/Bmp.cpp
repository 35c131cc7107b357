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

uint32_t le32(ImageBytes b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

constexpr size_t cFileHeaderBytes = 14;
constexpr uint32_t cUncompressed = 0, cBitFields = 3, cAlphaBitFields = 6;

// The decoder reads zeros past the end of its input, so a file too short for its own header's rows is
// refused here (the header of every version has its size, depth and compression at the same places).
bool wholeFile(ImageBytes bytes) {
    if (bytes.size() < cFileHeaderBytes + 16) return false;
    const uint32_t dataAt = le32(bytes, 10), infoBytes = le32(bytes, 14);
    if (infoBytes < 40) return true; // the OS/2 header: the decoder checks it
    if (bytes.size() < cFileHeaderBytes + 20) return false;
    const int32_t width = int32_t(le32(bytes, 18)), height = int32_t(le32(bytes, 22));
    const uint32_t depth = uint32_t(bytes[28]) | uint32_t(bytes[29]) << 8, compression = le32(bytes, 30);
    if (compression != cUncompressed && compression != cBitFields && compression != cAlphaBitFields)
        return true;
    if (width <= 0 || height == 0 || height == INT32_MIN) return false;
    const uint64_t rowBytes = (uint64_t(width) * depth + 31) / 32 * 4;
    return dataAt + rowBytes * uint64_t(height < 0 ? -int64_t(height) : height) <= bytes.size();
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
