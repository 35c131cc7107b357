#pragma once
// Decoders of the image formats a model may embed, each over its field's library, all giving the same
// record: straight (not premultiplied) RGBA8, rows from the top, and the colour description the file
// carries. Every decoder reads from memory only and never throws for bad data.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <vector>

#include "image/Png.h"

namespace vx::rk {

using ImageBytes = std::span<const uint8_t>;

// How the file describes its colours; neither means sRGB.
struct ColourDescription {
    std::vector<uint8_t> icc; // an embedded ICC profile
    // PNG gAMA with cHRM: the encoding gamma and the CIE xy of white and the red, green and blue primaries.
    bool chromaticities = false;
    double gamma = 0;
    double white[2] = {}, red[2] = {}, green[2] = {}, blue[2] = {};
};

struct DecodedImage {
    RGBAImage image;
    ColourDescription colour;
};

// Told the bytes an image's pixels will take once its size is known and before they are allocated. It
// may throw (the caller's memory budget); decoders release what they hold and let it pass.
using ReservePixels = std::function<void(uint64_t bytes)>;

// False for an empty image or one whose pixels would pass the decode limit; otherwise reserves them.
inline bool reservePixels(uint64_t width, uint64_t height, const ReservePixels& reserve) {
    if (width == 0 || height == 0 || width > cMaxDecodedImageBytes / 4 / height) return false;
    if (reserve) reserve(width * height * 4);
    return true;
}

// Where a decoder's library reads from: the bytes, and how far it has read.
struct MemoryReader {
    ImageBytes bytes;
    uint64_t offset = 0;
    // Copies up to `count` bytes from the offset on; the number copied.
    size_t read(void* out, size_t count) {
        const size_t n = offset < bytes.size() ? std::min(count, size_t(bytes.size() - offset)) : 0;
        if (n) std::memcpy(out, bytes.data() + offset, n);
        offset += n;
        return n;
    }
};

// A std::unique_ptr deleter that calls a library's release function.
template <auto release> struct Release {
    template <class T> void operator()(T* object) const { release(object); }
};

// Straight alpha from colours premultiplied by it.
void unpremultiply(std::vector<uint8_t>& pixels);

// Each: true when the bytes carry the format's signature; then the decoder, true with `out` filled
// or false with it empty.
using DecodeImage = bool (*)(ImageBytes bytes, const ReservePixels& reserve, DecodedImage& out);

bool isGIF(ImageBytes bytes);
bool decodeGIF(ImageBytes bytes, const ReservePixels& reserve, DecodedImage& out);
bool isTIFF(ImageBytes bytes);
bool decodeTIFF(ImageBytes bytes, const ReservePixels& reserve, DecodedImage& out);
bool isWebP(ImageBytes bytes);
bool decodeWebP(ImageBytes bytes, const ReservePixels& reserve, DecodedImage& out);
bool isHEIF(ImageBytes bytes); // HEIF and AVIF
bool decodeHEIF(ImageBytes bytes, const ReservePixels& reserve, DecodedImage& out);
bool isJPEG2000(ImageBytes bytes); // a .jp2 file or a raw codestream
bool decodeJPEG2000(ImageBytes bytes, const ReservePixels& reserve, DecodedImage& out);
bool isBMP(ImageBytes bytes);
bool decodeBMP(ImageBytes bytes, const ReservePixels& reserve, DecodedImage& out);
bool decodePNGImage(ImageBytes bytes, const ReservePixels& reserve, DecodedImage& out);

// A JPEG's size from its frame header and its ICC profile from the APP2 segments; false when the
// markers before the first scan are not well formed or the data ends before its end-of-image marker.
bool readJPEGHeader(ImageBytes bytes, uint32_t& width, uint32_t& height, std::vector<uint8_t>& icc);

// Converts the colours of an image with a colour description into sRGB with Little CMS, alpha kept. A
// description Little CMS cannot read, or of a colour space other than RGB and grey, leaves the pixels
// as they are.
void convertToSRGB(RGBAImage& image, const ColourDescription& colour);

} // namespace vx::rk
