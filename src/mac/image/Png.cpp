#include "image/Png.h"

#include "image/Decoders.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vx::rk {
namespace {

constexpr size_t cSignatureBytes = 8;
// Ancillary chunks (an ICC profile is the largest) may inflate to this much past the data's own size.
constexpr size_t cMaxChunkInflation = size_t(8) << 20;

void readFromMemory(png_structp png, png_bytep out, png_size_t count) {
    if (static_cast<MemoryReader*>(png_get_io_ptr(png))->read(out, count) != count)
        png_error(png, "read past the end of the data");
}

void ignoreWarning(png_structp, png_const_charp) {}

// Bad data is an answer of decodePNG, not a message: errors only unwind to the reading frame.
[[noreturn]] void quietError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

// libpng reports errors by longjmp back to these frames, so they hold only trivially destructible
// state; the buffers they fill are owned by the caller.
// An sRGB chunk says nothing beyond the default; an ICC profile comes before gAMA with cHRM.
void readColour(png_structp png, png_infop info, ColourDescription& colour) {
    if (png_get_valid(png, info, PNG_INFO_sRGB)) return;
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &length) && profile && length) {
        colour.icc.assign(profile, profile + length);
        return;
    }
    ColourDescription& c = colour;
    if (png_get_valid(png, info, PNG_INFO_gAMA) && png_get_valid(png, info, PNG_INFO_cHRM) &&
        png_get_gAMA(png, info, &c.gamma) &&
        png_get_cHRM(png, info, &c.white[0], &c.white[1], &c.red[0], &c.red[1], &c.green[0], &c.green[1],
                     &c.blue[0], &c.blue[1]))
        c.chromaticities = c.gamma > 0;
}

bool readHeader(png_structp png, png_infop info, uint32_t& width, uint32_t& height,
                ColourDescription* description) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    if (description) readColour(png, info, *description);
    const int depth = png_get_bit_depth(png, info);
    const int colour = png_get_color_type(png, info);
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (depth == 16) png_set_strip_16(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(png_get_image_width(png, info)) * 4) return false;
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
    return true;
}

bool readRows(png_structp png, png_infop info, png_bytep* rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    png_read_end(png, info);
    return true;
}

} // namespace

bool isPNG(std::span<const uint8_t> bytes) {
    return bytes.size() >= cSignatureBytes && png_sig_cmp(bytes.data(), 0, cSignatureBytes) == 0;
}

namespace {

// The colour description is filled when asked for; the pixels are charged to `budget` before they
// are allocated.
bool decodeInto(std::span<const uint8_t> bytes, RGBAImage& image, size_t maxBytes, ColourDescription* colour,
                const DecodeBudget& budget) {
    image = {};
    if (!isPNG(bytes)) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quietError, ignoreWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    MemoryReader reader{bytes};
    png_set_read_fn(png, &reader, readFromMemory);
    // Ancillary chunks are bounded by the data itself and what a profile may inflate to.
    png_set_chunk_malloc_max(png, bytes.size() + cMaxChunkInflation);
    uint32_t width = 0, height = 0;
    bool ok = false;
    try {
        ok = readHeader(png, info, width, height, colour);
    } catch (...) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw;
    }
    if (ok) ok = width > 0 && height > 0 && size_t(width) * height <= maxBytes / 4;
    std::vector<uint8_t> pixels;
    std::vector<png_bytep> rows;
    if (ok) {
        try {
            if (budget.charge) budget.charge(uint64_t(width) * height * 4);
            pixels.resize(size_t(width) * height * 4);
            rows.resize(height);
        } catch (...) {
            png_destroy_read_struct(&png, &info, nullptr);
            throw;
        }
        for (uint32_t y = 0; y < height; ++y)
            rows[y] = pixels.data() + size_t(y) * width * 4;
        ok = readRows(png, info, rows.data());
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok) return false;
    image.width = width;
    image.height = height;
    image.pixels = std::move(pixels);
    return true;
}

} // namespace

bool decodePNG(std::span<const uint8_t> bytes, RGBAImage& image, size_t maxBytes) {
    return decodeInto(bytes, image, maxBytes, nullptr, {});
}

bool decodePNGImage(ImageBytes bytes, const DecodeBudget& budget, DecodedImage& out) {
    out = {};
    if (decodeInto(bytes, out.image, cMaxDecodedImageBytes, &out.colour, budget)) return true;
    out = {};
    return false;
}

std::vector<uint8_t> encodePNG(const RGBAImage& image) {
    if (image.width == 0 || image.height == 0 ||
        image.pixels.size() != size_t(image.width) * image.height * 4)
        throw std::runtime_error("PNG image size does not match its pixels");
    png_image out{};
    out.version = PNG_IMAGE_VERSION;
    out.width = image.width;
    out.height = image.height;
    out.format = PNG_FORMAT_RGBA;
    // Written once into room for the largest stream the image can make (asking for the size first
    // encodes it twice); the pixels are in memory, so the bound fits in 64 bits.
    std::vector<uint8_t> bytes(PNG_IMAGE_PNG_SIZE_MAX(out));
    png_alloc_size_t size = bytes.size();
    if (!png_image_write_to_memory(&out, bytes.data(), &size, 0, image.pixels.data(), 0, nullptr))
        throw std::runtime_error(std::string("PNG encoding failed: ") + out.message);
    bytes.resize(size);
    return bytes;
}

bool readPNGFile(const std::string& path, RGBAImage& image) {
    image = {};
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return decodePNG(bytes, image);
}

void writePNGFile(const std::string& path, const RGBAImage& image) {
    const std::vector<uint8_t> bytes = encodePNG(image);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("Failed to write PNG file: " + path);
}

} // namespace vx::rk
