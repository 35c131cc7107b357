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
    // The pixels are charged once their size is known and before they are allocated; an image that
    // then fails to decode holds nothing, so its charge is given back.
    uint64_t reserved = 0;
    const ReservePixels reserve = [&](uint64_t pixelBytes) {
        budget.charge(pixelBytes);
        reserved += pixelBytes;
    };
    DecodedImage decoded;
    if (!format->decode(bytes, reserve, decoded)) {
        budget.release(reserved);
        return image;
    }
    // A cropped image holds less than its declared size.
    if (reserved > decoded.image.pixels.size()) budget.release(reserved - decoded.image.pixels.size());
    convertToSRGB(decoded.image, decoded.colour);
    image.width = decoded.image.width;
    image.height = decoded.image.height;
    image.pixels = std::move(decoded.image.pixels);
    image.decoded = true;
    return image;
}

} // namespace vx::rk
