// JPEG images: encoding and decoding of 4-byte-per-pixel buffers, and pasting one image into
// another. Pixel rows run top to bottom with nothing between them; channels are R, G, B, A unless
// a function says BGRA.
#pragma once

#include <cstddef>

namespace vx {

// Decodes JPEG bytes into RGBA pixels (alpha 255). Release the result with delete[].
// `width` and `height` stay 0 unless the call succeeds.
unsigned char* cReadJPEG(void* data, size_t size, size_t& width, size_t& height);
// Encodes RGBA (or BGRA) pixels, ignoring the fourth byte, at a quality of 0 to 100. Release the
// result with free. `size` stays 0 unless the call succeeds.
unsigned char* cCreateJPEG(unsigned char* pixels, size_t width, size_t height, int quality, size_t& size);
unsigned char* cCreateJPEG_BGRA(unsigned char* pixels, size_t width, size_t height, int quality,
                                size_t& size);
// Copies the source image into the destination with its top-left pixel at column x, row y.
void cAddImage(unsigned char* destination, unsigned char* source, size_t destinationWidth,
               size_t destinationHeight, size_t x, size_t y, size_t sourceWidth, size_t sourceHeight);
// Decodes the JPEG bytes and copies the image into the destination at column x, row y.
void cAddJPEG(unsigned char* destination, unsigned char* jpeg, size_t destinationWidth,
              size_t destinationHeight, size_t jpegSize, size_t x, size_t y);

} // namespace vx
