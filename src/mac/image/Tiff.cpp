/*
 * Turns TIFF bytes in memory into straight RGBA8 pixels, with the embedded ICC profile copied out
 * but not applied. libtiff reaches the bytes through callbacks that share one MemoryReader, whose
 * offset is the file position. decodeTIFF gathers the tags into a Layout, reserves and sizes the
 * pixel buffer, then lets the layout pick the strip reader or the library's own RGBA reader to
 * fill it. Premultiplied alpha is divided out exactly once, at a different place on each path. A
 * decoding failure returns false with the output empty.
 */
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "image/Decoders.h"

namespace vx::rk {
namespace {

// A single allocation of the library (a strip, a tile, a tag) stays under this.
constexpr tmsize_t cMaxTIFFAllocation = tmsize_t(256) << 20;

// A negative count must be stopped before the cast: as a size_t, -1 would ask for nearly the whole
// address space.
tmsize_t readFromMemory(thandle_t handle, void* out, tmsize_t count) {
    return count < 0 ? 0 : tmsize_t(static_cast<MemoryReader*>(handle)->read(out, size_t(count)));
}

tmsize_t refuseWrite(thandle_t, void*, tmsize_t) {
    return 0;
}

toff_t seekInMemory(thandle_t handle, toff_t offset, int whence) {
    auto* reader = static_cast<MemoryReader*>(handle);
    const uint64_t base = whence == SEEK_CUR ? reader->offset : whence == SEEK_END ? reader->bytes.size() : 0;
    // Offsets are unsigned, so a sum past 64 bits would wrap to a low position. With a base of
    // 100, the largest offset accepted is UINT64_MAX - 100.
    if (offset > UINT64_MAX - base) return toff_t(-1);
    reader->offset = base + offset;
    return reader->offset;
}

// The bytes belong to decodeTIFF's caller, so closing has nothing to release.
int closeNothing(thandle_t) {
    return 0;
}

toff_t sizeOfMemory(thandle_t handle) {
    return static_cast<MemoryReader*>(handle)->bytes.size();
}

// Zero says that mapping is unavailable, and the library falls back on the read and seek
// callbacks.
int noMapping(thandle_t, void**, toff_t*) {
    return 0;
}

void noUnmapping(thandle_t, void*, toff_t) {}

// Bad data is an answer, not a message.
int quiet(TIFF*, void*, const char*, const char*, va_list) {
    // A nonzero result marks the message as handled, which keeps libtiff from passing it on to its
    // global handlers.
    return 1;
}

// extraTypes points into memory of the open TIFF, so a Layout must not be used after the handle is
// closed.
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
    // The number of colour samples a pixel has, 0 meaning a layout left to the RGBA reader. A
    // 16-bit palette gets 0, since paletteRow indexes with single bytes.
    const int colours = l.photometric == PHOTOMETRIC_RGB ? 3
                        : l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_MINISWHITE
                            ? 1
                        : l.photometric == PHOTOMETRIC_PALETTE && l.bits == 8 ? 1
                                                                              : 0;
    // RGB with one extra sample passes as 4 = 3 + 1; RGB with two extras has 5 samples and does
    // not.
    return colours != 0 && l.extraCount <= 1 && l.samples == colours + l.extraCount &&
           (l.photometric != PHOTOMETRIC_PALETTE || l.extraCount == 0);
}

bool hasAlpha(const Layout& l) {
    return l.extraCount > 0;
}

bool associatedAlpha(const Layout& l) {
    return l.extraCount > 0 && l.extraTypes && l.extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
}

// One row of 8-bit samples into RGBA: grey, grey with alpha, RGB, RGB with alpha, palette.
using ConvertRow = void (*)(const uint8_t* in, uint8_t* out, size_t width, const uint16_t* const map[3]);

void greyRow(const uint8_t* in, uint8_t* out, size_t width, const uint16_t* const*) {
    for (size_t x = 0; x < width; ++x, out += 4)
        out[0] = out[1] = out[2] = in[x], out[3] = 255;
}
// Alpha is copied as stored; decodeTIFF divides associated alpha out once all rows are read.
void greyAlphaRow(const uint8_t* in, uint8_t* out, size_t width, const uint16_t* const*) {
    for (size_t x = 0; x < width; ++x, out += 4, in += 2)
        out[0] = out[1] = out[2] = in[0], out[3] = in[1];
}
void rgbRow(const uint8_t* in, uint8_t* out, size_t width, const uint16_t* const*) {
    for (size_t x = 0; x < width; ++x, out += 4, in += 3)
        out[0] = in[0], out[1] = in[1], out[2] = in[2], out[3] = 255;
}
void rgbaRow(const uint8_t* in, uint8_t* out, size_t width, const uint16_t* const*) {
    std::memcpy(out, in, width * 4);
}
// Palette entries are 16-bit, so the high byte is kept: 0x80FF gives 0x80. A one-byte index cannot
// pass the 256 entries.
void paletteRow(const uint8_t* in, uint8_t* out, size_t width, const uint16_t* const map[3]) {
    for (size_t x = 0; x < width; ++x, out += 4)
        out[0] = uint8_t(map[0][in[x]] >> 8), out[1] = uint8_t(map[1][in[x]] >> 8),
        out[2] = uint8_t(map[2][in[x]] >> 8), out[3] = 255;
}

// The strips, each decoded whole; 16-bit samples are first reduced to their high byte (the library has
// put them in this machine's order), and white-is-zero grey is inverted.
bool readRows(TIFF* tiff, const Layout& l, uint32_t width, uint32_t height, const DecodeBudget& budget,
              std::vector<uint8_t>& pixels) {
    const uint16_t* map[3] = {};
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (l.photometric == PHOTOMETRIC_PALETTE) {
        if (!TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue)) return false;
        map[0] = red, map[1] = green, map[2] = blue; // 256 entries for 8 bits
    }
    // Indexed by samples per pixel. directlyReadable leaves only 1 to 4, and 2 can only be grey
    // with alpha, so the count alone identifies the layout.
    static constexpr ConvertRow cRows[] = {nullptr, greyRow, greyAlphaRow, rgbRow, rgbaRow};
    const ConvertRow convert = l.photometric == PHOTOMETRIC_PALETTE ? paletteRow : cRows[l.samples];
    const size_t bytesPer = l.bits / 8, rowSamples = size_t(width) * l.samples,
                 rowBytes = rowSamples * bytesPer;
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // A file without the tag gets a huge default meaning one strip, cut here to the height. The
    // lower bound of 1 keeps the loop over strips advancing.
    rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, height);
    // The strip buffer must hold rowsPerStrip full rows. For 100 by 10 pixels of 16-bit RGB in
    // strips of 4 rows, a row is 600 bytes and a strip at least 2400; the last strip has 2 rows
    // and is asked for 1200.
    const tmsize_t stripBytes = TIFFStripSize(tiff);
    if (stripBytes <= 0 || stripBytes > cMaxTIFFAllocation ||
        uint64_t(stripBytes) < uint64_t(rowBytes) * rowsPerStrip)
        return false;
    HeldCharge stripCharge(budget);
    stripCharge.add(uint64_t(stripBytes));
    std::vector<uint8_t> strip(static_cast<size_t>(stripBytes));
    for (uint32_t top = 0; top < height; top += rowsPerStrip) {
        const uint32_t rows = std::min(rowsPerStrip, height - top);
        const tmsize_t want = tmsize_t(rowBytes * rows);
        // A strip that decodes short fails the whole image, so no stale rows of the previous strip
        // are converted.
        if (TIFFReadEncodedStrip(tiff, TIFFComputeStrip(tiff, top, 0), strip.data(), want) != want)
            return false;
        for (uint32_t r = 0; r < rows; ++r) {
            uint8_t* in = strip.data() + size_t(r) * rowBytes;
            if (bytesPer == 2)
                for (size_t i = 0; i < rowSamples; ++i) {
                    uint16_t v;
                    std::memcpy(&v, in + 2 * i, 2);
                    // Narrowing in place works because sample i is read from bytes 2i and 2i + 1
                    // and written to byte i, which never overtakes unread input. The inversion
                    // below relies on one byte a sample, so it has to follow.
                    in[i] = uint8_t(v >> 8);
                }
            // Stepping by whole pixels inverts the grey sample and leaves an alpha beside it
            // alone.
            if (l.photometric == PHOTOMETRIC_MINISWHITE)
                for (size_t i = 0; i < rowSamples; i += l.samples)
                    in[i] = uint8_t(255 - in[i]);
            convert(in, pixels.data() + size_t(top + r) * width * 4, width, map);
        }
    }
    return true;
}

// The library's reader gives packed R, G, B, A bytes from the top, its alpha premultiplied. It reads
// a strip or a tile at a time, of each of up to four planes, into one buffer (no larger than the
// library's single allocation), which is charged at that.
bool readThroughRGBA(TIFF* tiff, const Layout& l, uint32_t width, uint32_t height, const DecodeBudget& budget,
                     std::vector<uint8_t>& pixels) {
    const tmsize_t piece = TIFFIsTiled(tiff) ? TIFFTileSize(tiff) : TIFFStripSize(tiff);
    HeldCharge buffer(budget);
    // A 1 MiB tile is charged as 4 MiB; pieces above 64 MiB are charged the full 256 MiB, and a
    // failed size query charges nothing.
    buffer.add(uint64_t(std::clamp<tmsize_t>(piece, 0, cMaxTIFFAllocation / 4)) * 4);
    // The final 1 stops at the first decoding error instead of returning a partly filled image.
    if (!TIFFReadRGBAImageOriented(tiff, width, height, reinterpret_cast<uint32_t*>(pixels.data()),
                                   ORIENTATION_TOPLEFT, 1))
        return false;
    if (hasAlpha(l)) unpremultiply(pixels);
    return true;
}

} // namespace

// Eight bytes is the length of a classic TIFF header. BigTIFF, with version 43 in place of 42, is
// not recognised.
bool isTIFF(ImageBytes bytes) {
    static constexpr uint8_t cLittle[] = {'I', 'I', 42, 0}, cBig[] = {'M', 'M', 0, 42};
    return bytes.size() >= 8 &&
           (std::memcmp(bytes.data(), cLittle, 4) == 0 || std::memcmp(bytes.data(), cBig, 4) == 0);
}

bool decodeTIFF(ImageBytes bytes, const DecodeBudget& budget, DecodedImage& out) {
    out = {};
    const std::unique_ptr<TIFFOpenOptions, Release<TIFFOpenOptionsFree>> options(TIFFOpenOptionsAlloc());
    if (!options) return false;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), cMaxTIFFAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), quiet, nullptr);
    // Declared before the handle so that it is destroyed after it: TIFFClose may still use the
    // callbacks.
    MemoryReader reader{bytes};
    // "m": never mapped, read through the functions above only.
    const std::unique_ptr<TIFF, Release<TIFFClose>> tiff(
        TIFFClientOpenExt("", "rm", &reader, readFromMemory, refuseWrite, seekInMemory, closeNothing,
                          sizeOfMemory, noMapping, noUnmapping, options.get()));
    if (!tiff) return false;
    uint32_t width = 0, height = 0;
    if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height))
        return false;
    Layout l;
    // Defaulted reads supply the standard's values for absent tags. Missing bits per sample means
    // 1, which sends the file to the RGBA reader.
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &l.bits);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &l.samples);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_PLANARCONFIG, &l.planar);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLEFORMAT, &l.format);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_EXTRASAMPLES, &l.extraCount, &l.extraTypes);
    // 0xFFFF matches none of the photometric values tested, so a file without the tag is never
    // read directly.
    if (!TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &l.photometric)) l.photometric = 0xFFFF;
    uint32_t iccBytes = 0;
    void* icc = nullptr;
    if (TIFFGetField(tiff.get(), TIFFTAG_ICCPROFILE, &iccBytes, &icc) && icc && iccBytes)
        out.colour.icc.assign(static_cast<const uint8_t*>(icc), static_cast<const uint8_t*>(icc) + iccBytes);
    // Comes before the pixel vector, so a refused size allocates nothing. The profile is already
    // in the output by now, hence the reset here and after a failed read.
    if (!reservePixels(width, height, budget)) {
        out = {};
        return false;
    }
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    const bool ok = directlyReadable(tiff.get(), l)
                        ? readRows(tiff.get(), l, width, height, budget, pixels)
                        : readThroughRGBA(tiff.get(), l, width, height, budget, pixels);
    if (!ok) {
        out = {};
        return false;
    }
    // Only for direct reads, as readThroughRGBA has already divided. A premultiplied 64 at alpha
    // 128 becomes about 128; a second pass would push it to about 255.
    if (associatedAlpha(l) && directlyReadable(tiff.get(), l)) unpremultiply(pixels);
    out.image.width = width;
    out.image.height = height;
    out.image.pixels = std::move(pixels);
    return true;
}

} // namespace vx::rk
