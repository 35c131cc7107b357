#include "image/Decoders.h"
#include "render/model/Accessors.h"
#include "render/model/JpegImage.h"
#include "render/model/ModelBudget.h"

namespace vx::rk {
namespace {

struct ImageFormat {
    bool (*matches)(ImageBytes bytes);
    DecodeImage decode;
};

// Recognised by signature only, never by the declared MIME type.
constexpr ImageFormat cFormats[] = {
    {isPNG, decodePNGImage}, {isJPEG, decodeJPEG}, {isGIF, decodeGIF},           {isWebP, decodeWebP},
    {isTIFF, decodeTIFF},    {isHEIF, decodeHEIF}, {isJPEG2000, decodeJPEG2000}, {isBMP, decodeBMP},
};

} // namespace

RenderImage decodeGLBImage(ByteSpan bytes, ModelBudget& budget) {
    RenderImage image;
    const ImageFormat* format = nullptr;
    for (const ImageFormat& f : cFormats)
        if (!format && f.matches(bytes)) format = &f;
    if (!format) return image;
    // The decoder charges its pixels and its library's buffers before they are allocated and gives
    // the library's back; what it still holds charged afterwards is its pixels. An image that then
    // fails to decode holds nothing, so its charge is given back.
    uint64_t held = 0;
    const DecodeBudget decodeBudget{[&](uint64_t bytes) {
                                        budget.charge(bytes);
                                        held += bytes;
                                    },
                                    [&](uint64_t bytes) {
                                        budget.release(bytes);
                                        held -= bytes < held ? bytes : held;
                                    }};
    DecodedImage decoded;
    if (!format->decode(bytes, decodeBudget, decoded)) {
        budget.release(held);
        return image;
    }
    // A cropped image holds less than its declared size.
    if (held > decoded.image.pixels.size()) budget.release(held - decoded.image.pixels.size());
    convertToSRGB(decoded.image, decoded.colour);
    image.width = decoded.image.width;
    image.height = decoded.image.height;
    image.pixels = std::move(decoded.image.pixels);
    image.decoded = true;
    return image;
}

} // namespace vx::rk
