#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "image/Decoders.h"

namespace vx::rk {
namespace {

// A single allocation of the library (a strip, a tile, a tag) stays under this.
constexpr tmsize_t cMaxTIFFAllocation = tmsize_t(256) << 20;

struct Reader {
    ImageBytes bytes;
    uint64_t offset = 0;
};

tmsize_t readFromMemory(thandle_t handle, void* out, tmsize_t count) {
    auto* reader = static_cast<Reader*>(handle);
    if (count < 0 || reader->offset > reader->bytes.size()) return 0;
    const size_t n = std::min(size_t(count), size_t(reader->bytes.size() - reader->offset));
    std::memcpy(out, reader->bytes.data() + reader->offset, n);
    reader->offset += n;
    return tmsize_t(n);
}

tmsize_t refuseWrite(thandle_t, void*, tmsize_t) {
    return 0;
}

toff_t seekInMemory(thandle_t handle, toff_t offset, int whence) {
    auto* reader = static_cast<Reader*>(handle);
    const uint64_t base = whence == SEEK_CUR ? reader->offset : whence == SEEK_END ? reader->bytes.size() : 0;
    if (offset > UINT64_MAX - base) return toff_t(-1);
    reader->offset = base + offset;
    return reader->offset;
}

int closeNothing(thandle_t) {
    return 0;
}

toff_t sizeOfMemory(thandle_t handle) {
    return static_cast<Reader*>(handle)->bytes.size();
}

int noMapping(thandle_t, void**, toff_t*) {
    return 0;
}

void noUnmapping(thandle_t, void*, toff_t) {}

// Bad data is an answer, not a message.
int quiet(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

struct CloseTIFF {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
struct FreeOptions {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

struct Layout {
    uint16_t bits = 0, samples = 0, photometric = 0, planar = 0, format = 0;
    uint16_t extraCount = 0;
    const uint16_t* extraTypes = nullptr;
};

// The common layouts, read row by row: 8 or 16 bits of unsigned grey, RGB or palette in strips, with
// at most one extra sample as alpha. Others go through the library's RGBA reader.
bool directlyReadable(TIFF* tiff, const Layout& l) {
    if (TIFFIsTiled(tiff) || l.planar != PLANARCONFIG_CONTIG || l.format != SAMPLEFORMAT_UINT) return false;
    if (l.bits != 8 && l.bits != 16) return false;
    const int colours = l.photometric == PHOTOMETRIC_RGB                                           ? 3
                        : l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_MINISWHITE ? 1
                        : l.photometric == PHOTOMETRIC_PALETTE && l.bits == 8                      ? 1
                                                                                                   : 0;
    return colours != 0 && l.extraCount <= 1 && l.samples == colours + l.extraCount &&
           (l.photometric != PHOTOMETRIC_PALETTE || l.extraCount == 0);
}

bool hasAlpha(const Layout& l) {
    return l.extraCount > 0;
}

bool associatedAlpha(const Layout& l) {
    return l.extraCount > 0 && l.extraTypes && l.extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
}

bool readRows(TIFF* tiff, const Layout& l, uint32_t width, uint32_t height, std::vector<uint8_t>& pixels) {
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (l.photometric == PHOTOMETRIC_PALETTE && !TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue))
        return false;
    const tmsize_t lineBytes = TIFFScanlineSize(tiff);
    const size_t bytesPer = l.bits / 8;
    if (lineBytes < tmsize_t(size_t(width) * l.samples * bytesPer)) return false;
    std::vector<uint8_t> line(static_cast<size_t>(lineBytes));
    // The high byte of a 16-bit sample, which the library has put in this machine's order.
    const auto sample = [&](size_t index) -> uint8_t {
        if (bytesPer == 1) return line[index];
        uint16_t v;
        std::memcpy(&v, line.data() + 2 * index, 2);
        return uint8_t(v >> 8);
    };
    for (uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tiff, line.data(), y, 0) < 0) return false;
        uint8_t* out = pixels.data() + size_t(y) * width * 4;
        for (size_t x = 0; x < width; ++x, out += 4) {
            const size_t at = x * l.samples;
            if (l.photometric == PHOTOMETRIC_PALETTE) {
                const size_t index = line[at]; // the map has 256 entries for 8 bits
                out[0] = uint8_t(red[index] >> 8), out[1] = uint8_t(green[index] >> 8), out[2] = uint8_t(blue[index] >> 8);
            } else if (l.photometric == PHOTOMETRIC_RGB) {
                out[0] = sample(at), out[1] = sample(at + 1), out[2] = sample(at + 2);
            } else {
                const uint8_t grey = l.photometric == PHOTOMETRIC_MINISWHITE ? uint8_t(255 - sample(at)) : sample(at);
                out[0] = out[1] = out[2] = grey;
            }
            out[3] = hasAlpha(l) ? sample(at + l.samples - 1) : 255;
        }
    }
    return true;
}

// The library's reader gives packed R, G, B, A bytes from the top, its alpha premultiplied.
bool readThroughRGBA(TIFF* tiff, const Layout& l, uint32_t width, uint32_t height, std::vector<uint8_t>& pixels) {
    if (!TIFFReadRGBAImageOriented(tiff, width, height, reinterpret_cast<uint32_t*>(pixels.data()), ORIENTATION_TOPLEFT, 1))
        return false;
    if (hasAlpha(l)) unpremultiply(pixels);
    return true;
}

} // namespace

bool isTIFF(ImageBytes bytes) {
    static constexpr uint8_t cLittle[] = {'I', 'I', 42, 0}, cBig[] = {'M', 'M', 0, 42};
    return bytes.size() >= 8 && (std::memcmp(bytes.data(), cLittle, 4) == 0 || std::memcmp(bytes.data(), cBig, 4) == 0);
}

bool decodeTIFF(ImageBytes bytes, const ReservePixels& reserve, DecodedImage& out) {
    out = {};
    const std::unique_ptr<TIFFOpenOptions, FreeOptions> options(TIFFOpenOptionsAlloc());
    if (!options) return false;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), cMaxTIFFAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), quiet, nullptr);
    Reader reader{bytes};
    // "m": never mapped, read through the functions above only.
    const std::unique_ptr<TIFF, CloseTIFF> tiff(TIFFClientOpenExt("", "rm", &reader, readFromMemory, refuseWrite,
                                                                  seekInMemory, closeNothing, sizeOfMemory,
                                                                  noMapping, noUnmapping, options.get()));
    if (!tiff) return false;
    uint32_t width = 0, height = 0;
    if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height))
        return false;
    Layout l;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &l.bits);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &l.samples);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_PLANARCONFIG, &l.planar);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLEFORMAT, &l.format);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_EXTRASAMPLES, &l.extraCount, &l.extraTypes);
    if (!TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &l.photometric)) l.photometric = 0xFFFF;
    uint32_t iccBytes = 0;
    void* icc = nullptr;
    if (TIFFGetField(tiff.get(), TIFFTAG_ICCPROFILE, &iccBytes, &icc) && icc && iccBytes)
        out.colour.icc.assign(static_cast<const uint8_t*>(icc), static_cast<const uint8_t*>(icc) + iccBytes);
    if (!reservePixels(width, height, reserve)) {
        out = {};
        return false;
    }
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    const bool ok = directlyReadable(tiff.get(), l) ? readRows(tiff.get(), l, width, height, pixels)
                                                    : readThroughRGBA(tiff.get(), l, width, height, pixels);
    if (!ok) {
        out = {};
        return false;
    }
    if (associatedAlpha(l) && directlyReadable(tiff.get(), l)) unpremultiply(pixels);
    out.image.width = width;
    out.image.height = height;
    out.image.pixels = std::move(pixels);
    return true;
}

} // namespace vx::rk
