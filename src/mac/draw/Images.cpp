// drawImage: the rectangle checks in their order, the copy of the region and the queued item.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "draw/CDraw_.h"
#include "draw/DrawLimits.h"

namespace vx {

namespace {

// The finite test is needed because the floor of infinity equals infinity.
bool whole(double v) {
    return std::isfinite(v) && std::floor(v) == v;
}

// A finite double can still be too large for a float: 1e39 is refused, as FLT_MAX is about 3.4e38.
bool inFloatRange(double v) {
    return std::isfinite(v) && std::fabs(v) <= double(FLT_MAX);
}

} // namespace

void CDraw::drawImage(unsigned char* data, const CPVector<double, 2>& srcOrigin,
                      const CPVector<double, 2>& imageSize, const CPVector<double, 2>& dstPosition,
                      const CPVector<double, 2>& dstSize) {
    CDraw_& d = *impl_;
    if (!data) throw std::invalid_argument("Image data pointer must not be null");
    const double limit = double(d.textureLimit());
    // Per axis: the image side, the origin, the destination position and size; x before y.
    for (size_t axis = 0; axis < 2; ++axis) {
        const double side = imageSize[axis], origin = srcOrigin[axis];
        // The side > 0 test also turns away NaN. Whole, non-negative values make the integer casts
        // below exact, and origin < side leaves at least one pixel to copy.
        const bool ok = side > 0 && whole(side) && side <= limit && whole(origin) && origin >= 0 &&
                        origin < side && std::isfinite(dstPosition[axis]) && std::isfinite(dstSize[axis]) &&
                        dstSize[axis] >= 0;
        if (!ok) throw std::invalid_argument("Invalid source or destination image rectangle");
    }
    // This comes after the checks, so an invalid rectangle throws even when the destination is
    // empty.
    if (dstSize[0] == 0 || dstSize[1] == 0) return;

    // Only the position goes through the transform; the size is stored as given. Both the near and
    // the far edge must fit in a float.
    const Point2 at = d.transformPoint(dstPosition);
    for (size_t axis = 0; axis < 2; ++axis)
        if (!inFloatRange(at[axis]) || !inFloatRange(at[axis] + dstSize[axis]))
            throw std::invalid_argument("Image destination is outside the drawing range");

    const uint64_t imageWidth = uint64_t(imageSize[0]);
    const uint64_t x0 = uint64_t(srcOrigin[0]), y0 = uint64_t(srcOrigin[1]);
    const uint64_t w = imageWidth - x0, h = uint64_t(imageSize[1]) - y0;
    uint64_t bytes = 0;
    // The width tests come first because w * 4 is computed before the builtin sees it; the builtin
    // itself guards only the product with h.
    if (imageWidth >= rk::cMaxDrawPixels || w >= rk::cMaxDrawPixels ||
        __builtin_mul_overflow(w * 4, h, &bytes))
        throw std::overflow_error("Draw buffer size overflow");

    ImageItem item;
    item.pixels.resize(bytes);
    // For an image 10 pixels wide with origin (2, 3), the copy starts at byte (3 * 10 + 2) * 4 =
    // 128, then takes 32 bytes from each 40-byte row.
    const uint8_t* source = data + (y0 * imageWidth + x0) * 4;
    for (uint64_t row = 0; row < h; ++row)
        std::memcpy(item.pixels.data() + row * w * 4, source + row * imageWidth * 4, w * 4);
    // The address is taken after the resize, which may allocate a new buffer.
    item.address = item.pixels.data();
    item.width = w;
    item.height = h;
    item.position = at;
    item.size = dstSize;
    d.imageItems.push_back(std::move(item));
    // If the command cannot be added, the item is taken back so that none is left without its
    // command.
    try {
        d.commands.push_back({kImage, {}, {}, 0, {1, 1, 1, 1}, 0, 0, 0, true});
    } catch (...) {
        d.imageItems.pop_back();
        throw;
    }
}

} // namespace vx
