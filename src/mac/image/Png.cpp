#include "image/Png.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vx::rk {
namespace {

constexpr size_t cSignatureBytes = 8;

struct MemoryReader {
    const uint8_t* data;
    size_t size;
    size_t offset;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t count) {
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (count > reader->size - reader->offset) png_error(png, "read past the end of the data");
    std::memcpy(out, reader->data + reader->offset, count);
    reader->offset += count;
}

void ignoreWarning(png_structp, png_const_charp) {}

// Bad data is an answer of decodePNG, not a message: errors only unwind to the reading frame.
[[noreturn]] void quietError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

// libpng reports errors by longjmp back to these frames, so they hold only trivially destructible
// state; the buffers they fill are owned by the caller.
bool readHeader(png_structp png, png_infop info, uint32_t& width, uint32_t& height) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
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

bool decodePNG(std::span<const uint8_t> bytes, RGBAImage& image, size_t maxBytes) {
    image = {};
    if (!isPNG(bytes)) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quietError, ignoreWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    MemoryReader reader{bytes.data(), bytes.size(), 0};
    png_set_read_fn(png, &reader, readFromMemory);
    // Ancillary chunks are bounded by the data itself.
    png_set_chunk_malloc_max(png, bytes.size() + 1);
    uint32_t width = 0, height = 0;
    bool ok = readHeader(png, info, width, height);
    if (ok) ok = width > 0 && height > 0 && size_t(width) * height <= maxBytes / 4;
    std::vector<uint8_t> pixels;
    std::vector<png_bytep> rows;
    if (ok) {
        try {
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

std::vector<uint8_t> encodePNG(const RGBAImage& image) {
    if (image.width == 0 || image.height == 0 ||
        image.pixels.size() != size_t(image.width) * image.height * 4)
        throw std::runtime_error("PNG image size does not match its pixels");
    png_image out{};
    out.version = PNG_IMAGE_VERSION;
    out.width = image.width;
    out.height = image.height;
    out.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_get_memory_size(out, size, 0, image.pixels.data(), 0, nullptr))
        throw std::runtime_error(std::string("PNG encoding failed: ") + out.message);
    std::vector<uint8_t> bytes(size);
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
