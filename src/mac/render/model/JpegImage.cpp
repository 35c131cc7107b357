#include "render/model/JpegImage.h"

#include <new>

#include "jpeg/cJPEGInto.h"

namespace vx::rk {

bool isJPEG(ImageBytes bytes) {
    return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

// The size, the decoder's whole-image buffers and the profile come from the markers, so all are
// charged before the decoder allocates them; the rows are decoded straight into the image's pixels.
bool decodeJPEG(ImageBytes bytes, const DecodeBudget& budget, DecodedImage& out) {
    out = {};
    JPEGHeader header;
    if (!readJPEGHeader(bytes, header) || !reservePixels(header.width, header.height, budget)) return false;
    HeldCharge coefficients(budget);
    coefficients.add(header.coefficientBytes);
    out.image.pixels.resize(size_t(header.width) * header.height * 4);
    try {
        // The decoder only reads its input.
        cReadJPEGInto(const_cast<uint8_t*>(bytes.data()), bytes.size(), out.image.pixels.data(), header.width,
                      header.height);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        out = {};
        return false;
    }
    out.image.width = header.width;
    out.image.height = header.height;
    out.colour.icc = std::move(header.icc);
    return true;
}

} // namespace vx::rk
