#include <stb/stb_image.h>

#include <climits>
#include <cstring>
#include <memory>

#include "image/Decoders.h"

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

bool decodeBMP(ImageBytes bytes, const ReservePixels& reserve, DecodedImage& out) {
    out = {};
    if (!isBMP(bytes) || bytes.size() > size_t(INT_MAX) || !wholeFile(bytes)) return false;
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(bytes.data(), int(bytes.size()), &width, &height, &channels)) return false;
    if (width <= 0 || height <= 0 || !reservePixels(uint32_t(width), uint32_t(height), reserve)) return false;
    const std::unique_ptr<stbi_uc, Release<stbi_image_free>> pixels(
        stbi_load_from_memory(bytes.data(), int(bytes.size()), &width, &height, &channels, 4));
    if (!pixels) return false;
    const size_t count = size_t(width) * size_t(height) * 4;
    out.image.pixels.assign(pixels.get(), pixels.get() + count);
    out.image.width = uint32_t(width);
    out.image.height = uint32_t(height);
    return true;
}

} // namespace vx::rk
