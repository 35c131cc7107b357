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

// The memory budget a decode runs under. Every buffer whose size follows the image's declared size is
// charged before it is allocated: the pixels a decoder returns (kept by the caller with the image) and
// the library's own canvases and planes (given back when they go). A charge past the budget throws;
// decoders release what they hold and let it pass. Empty functions charge nothing.
struct DecodeBudget {
    std::function<void(uint64_t bytes)> charge;
    std::function<void(uint64_t bytes)> release;
};

// What a decoder holds charged for a library's buffers while they live: given back at the end of its
// scope, which is declared before the library objects so that they go first.
class HeldCharge {
public:
    explicit HeldCharge(const DecodeBudget& budget) : budget_(budget) {}
    HeldCharge(const HeldCharge&) = delete;
    HeldCharge& operator=(const HeldCharge&) = delete;
    ~HeldCharge() {
        if (held_ && budget_.release) budget_.release(held_);
    }
    void add(uint64_t bytes) {
        if (budget_.charge) budget_.charge(bytes);
        held_ += bytes;
    }

private:
    const DecodeBudget& budget_;
    uint64_t held_ = 0;
};

// False for an empty image or one whose pixels would pass the decode limit; otherwise charges them.
inline bool reservePixels(uint64_t width, uint64_t height, const DecodeBudget& budget) {
    if (width == 0 || height == 0 || width > cMaxDecodedImageBytes / 4 / height) return false;
    if (budget.charge) budget.charge(width * height * 4);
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
using DecodeImage = bool (*)(ImageBytes bytes, const DecodeBudget& budget, DecodedImage& out);

bool isGIF(ImageBytes bytes);
bool decodeGIF(ImageBytes bytes, const DecodeBudget& budget, DecodedImage& out);
bool isTIFF(ImageBytes bytes);
bool decodeTIFF(ImageBytes bytes, const DecodeBudget& budget, DecodedImage& out);
bool isWebP(ImageBytes bytes);
bool decodeWebP(ImageBytes bytes, const DecodeBudget& budget, DecodedImage& out);
bool isHEIF(ImageBytes bytes); // HEIF and AVIF
bool decodeHEIF(ImageBytes bytes, const DecodeBudget& budget, DecodedImage& out);
bool isJPEG2000(ImageBytes bytes); // a .jp2 file or a raw codestream
bool decodeJPEG2000(ImageBytes bytes, const DecodeBudget& budget, DecodedImage& out);
bool isBMP(ImageBytes bytes);
bool decodeBMP(ImageBytes bytes, const DecodeBudget& budget, DecodedImage& out);
bool decodePNGImage(ImageBytes bytes, const DecodeBudget& budget, DecodedImage& out);

// What the markers before a JPEG's first scan say: the frame's size, the bytes of the coefficient
// buffers the decoder keeps for the whole image (progressive and multi-scan images; 0 for one scan of
// every component), and the ICC profile of the APP2 segments.
struct JPEGHeader {
    uint32_t width = 0, height = 0;
    uint64_t coefficientBytes = 0;
    std::vector<uint8_t> icc;
};

// False when the markers before the first scan are not well formed, or the data ends before its
// end-of-image marker.
bool readJPEGHeader(ImageBytes bytes, JPEGHeader& header);

// Converts the colours of an image with a colour description into sRGB with Little CMS, alpha kept. A
// description Little CMS cannot read, or of a colour space other than RGB and grey, leaves the pixels
// as they are.
void convertToSRGB(RGBAImage& image, const ColourDescription& colour);

} // namespace vx::rk
