#pragma once
// PNG images in memory and in files, as straight (not premultiplied) RGBA8.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vx::rk {

// Rows top to bottom, four bytes a pixel in the order R, G, B, A.
struct RGBAImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
};

// Pixels of an image larger than this are never decoded.
inline constexpr size_t cMaxDecodedImageBytes = size_t(1) << 30;

// True when the bytes start with the PNG signature.
bool isPNG(std::span<const uint8_t> bytes);

// Decodes a whole PNG: palettes and grey expanded to RGB, transparency chunks to alpha, 16-bit
// channels reduced to their high byte, a missing alpha 255. No gamma or colour-space conversion
// (decodePNGImage of image/Decoders.h also gives the colour description).
// Returns false and leaves `image` empty for anything that is not a decodable PNG, or whose pixels
// would pass `maxBytes`; never throws for bad input.
bool decodePNG(std::span<const uint8_t> bytes, RGBAImage& image, size_t maxBytes = cMaxDecodedImageBytes);

// Encodes 8-bit RGBA. Throws std::runtime_error when the image is inconsistent or encoding fails.
std::vector<uint8_t> encodePNG(const RGBAImage& image);

// Reads and decodes a file (false when it cannot be read or decoded); writes one, throwing
// std::runtime_error with the path on failure.
bool readPNGFile(const std::string& path, RGBAImage& image);
void writePNGFile(const std::string& path, const RGBAImage& image);

} // namespace vx::rk
