// JPEG encoding, decoding and image placement, with fixtures made by the codec itself.
#include "vx/cJPEG.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include <unistd.h>

#include "jpeg/cJPEGInto.h"
#include "support/Child.h"
#include "support/ErrorOf.h"
#include "vx/CError.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Pairs with the buffers of cCreateJPEG and cCreateJPEG_BGRA, which encode() gives back with free;
// the pixels of cReadJPEG are owned in decode() by an array unique_ptr and go through delete[]
// instead. The two kinds of owner must not be swapped.
struct FreeDeleter {
    void operator()(unsigned char* p) const { std::free(p); }
};

// A smooth RGBA test picture: red grows to the right, green downwards, blue is fixed.
Bytes gradient(size_t width, size_t height) {
    Bytes pixels(width * height * 4);
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
            unsigned char* p = &pixels[(y * width + x) * 4];
            // Dividing by width - 1 makes the last column reach the full 255: at width 64, x = 32
            // gives 32 * 255 / 63 = 129 and x = 63 gives 255. A width of 1 divides by 1 instead of
            // by zero; the rows below follow the same scheme.
            p[0] = static_cast<unsigned char>(x * 255 / (width > 1 ? width - 1 : 1));
            p[1] = static_cast<unsigned char>(y * 255 / (height > 1 ? height - 1 : 1));
            p[2] = 40;
            p[3] = 7; // ignored by the encoder
        }
    return pixels;
}

// Runs one of the two encoders, chosen by `bgra`, and copies the result into a vector before the
// codec's buffer is freed. `pixels` must hold width * height * 4 bytes, as nothing here checks it.
Bytes encode(const Bytes& pixels, size_t width, size_t height, int quality, bool bgra = false) {
    size_t size = 0;
    auto* data = const_cast<unsigned char*>(pixels.data());
    std::unique_ptr<unsigned char, FreeDeleter> jpeg(
        bgra ? vx::cCreateJPEG_BGRA(data, width, height, quality, size)
             : vx::cCreateJPEG(data, width, height, quality, size));
    return Bytes(jpeg.get(), jpeg.get() + size);
}

// Pixels are packed RGBA without row padding, so `pixels` has width * height * 4 bytes.
struct Decoded {
    size_t width = 0;
    size_t height = 0;
    Bytes pixels;
};

Decoded decode(const Bytes& jpeg) {
    Decoded d;
    std::unique_ptr<unsigned char[]> pixels(
        vx::cReadJPEG(const_cast<unsigned char*>(jpeg.data()), jpeg.size(), d.width, d.height));
    // The length comes from the width and height that cReadJPEG filled in just above, so the call
    // has to come first.
    d.pixels.assign(pixels.get(), pixels.get() + d.width * d.height * 4);
    return d;
}

// Largest difference of a colour channel between two RGBA buffers; alpha must be 255 in `decoded`.
int colourError(const Bytes& original, const Bytes& decoded) {
    // Walks both buffers by the length of `original`, so `decoded` must be at least as long. The
    // alpha of `original` is not looked at, because the encoder drops it.
    int worst = 0;
    for (size_t i = 0; i < original.size(); ++i) {
        if (i % 4 == 3) {
            // 1000 lies above 255, the largest real difference, so a wrong alpha fails the upper
            // bounds the tests set.
            if (decoded[i] != 255) return 1000;
            continue;
        }
        worst = std::max(worst, std::abs(int(original[i]) - int(decoded[i])));
    }
    return worst;
}

// A JPEG in a colour space the library's encoder does not offer, made by the codec directly.
Bytes codecJPEG(J_COLOR_SPACE space, int components, size_t width, size_t height, const Bytes& samples) {
    jpeg_compress_struct codec{};
    jpeg_error_mgr errors{};
    // The error manager has to be in place before jpeg_create_compress, which already reports its
    // errors through it.
    codec.err = jpeg_std_error(&errors);
    jpeg_create_compress(&codec);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // With a null pointer and size 0 the codec allocates the output itself and enlarges it as
    // needed; the buffer then belongs to the caller.
    jpeg_mem_dest(&codec, &out, &size);
    codec.image_width = JDIMENSION(width);
    codec.image_height = JDIMENSION(height);
    codec.input_components = components;
    codec.in_color_space = space;
    // The defaults depend on in_color_space, so that is set before; they also reset the quality
    // tables, so the quality is set after.
    jpeg_set_defaults(&codec);
    jpeg_set_quality(&codec, 95, TRUE);
    jpeg_start_compress(&codec, TRUE);
    // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
    while (codec.next_scanline < codec.image_height) {
        // Rows are packed: with 16 CMYK pixels of 4 components a row takes 64 bytes, so row 2
        // starts at sample 128.
        JSAMPROW row = const_cast<unsigned char*>(&samples[codec.next_scanline * width * components]);
        jpeg_write_scanlines(&codec, &row, 1);
    }
    // Finishing flushes the last bytes and settles `out` and `size`, so they are read only
    // afterwards. Destroying the codec does not release `out`, hence the free below.
    jpeg_finish_compress(&codec);
    jpeg_destroy_compress(&codec);
    Bytes result(out, out + size);
    std::free(out);
    return result;
}

// Rewrites the image size in the baseline frame header, leaving the rest of the data as it was.
Bytes withClaimedSize(Bytes jpeg, unsigned width, unsigned height) {
    // The bound keeps i + 8, the last byte written, inside the data.
    for (size_t i = 0; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            // After the FF C0 marker come two length bytes and one precision byte, then height and
            // width, high byte first. A height of 16385 (0x4001) is stored as 0x40, 0x01.
            jpeg[i + 5] = static_cast<unsigned char>(height >> 8);
            jpeg[i + 6] = static_cast<unsigned char>(height);
            jpeg[i + 7] = static_cast<unsigned char>(width >> 8);
            jpeg[i + 8] = static_cast<unsigned char>(width);
            return jpeg;
        }
    // Marks the running test as failed but lets it go on with the unchanged data.
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    // A text shorter than the prefix compares as different and does not throw, since position 0 is
    // valid even in an empty string.
    return text.compare(0, prefix.size(), prefix) == 0;
}

TEST(JPEG, RoundTripOfRGBA) {
    const Bytes pixels = gradient(64, 48);
    const Bytes jpeg = encode(pixels, 64, 48, 95);
    ASSERT_GT(jpeg.size(), 2u);
    // FF D8 is the start-of-image marker that opens a JPEG stream.
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    const Decoded d = decode(jpeg);
    EXPECT_EQ(d.width, 64u);
    EXPECT_EQ(d.height, 48u);
    // JPEG is lossy, so the colours are held to a tolerance and not to equality.
    EXPECT_LE(colourError(pixels, d.pixels), 12);
}

TEST(JPEG, BGRAInputComesBackAsRGBA) {
    const Bytes rgba = gradient(32, 32);
    Bytes bgra = rgba;
    // Swaps red and blue in each pixel, so a correct BGRA encode must decode to the colours of
    // `rgba`.
    for (size_t i = 0; i < bgra.size(); i += 4)
        std::swap(bgra[i], bgra[i + 2]);
    const Decoded d = decode(encode(bgra, 32, 32, 95, true));
    EXPECT_LE(colourError(rgba, d.pixels), 12);
    // The same bytes read as RGBA give other colours.
    EXPECT_GT(colourError(rgba, decode(encode(bgra, 32, 32, 95)).pixels), 100);
}

TEST(JPEG, OnePixel) {
    const Bytes pixels{200, 10, 90, 0};
    const Decoded d = decode(encode(pixels, 1, 1, 100));
    EXPECT_EQ(d.width, 1u);
    EXPECT_EQ(d.height, 1u);
    EXPECT_LE(colourError(pixels, d.pixels), 8);
}

// Decoding into the caller's pixels gives cReadJPEG's bytes, and only for the size they have room for.
TEST(JPEG, DecodingIntoTheCallersPixels) {
    Bytes jpeg = encode(gradient(40, 24), 40, 24, 90);
    const Decoded alone = decode(jpeg);
    // The filler 7 differs from the decoded alpha of 255, so a pixel left unwritten would break
    // the comparison below.
    Bytes pixels(40 * 24 * 4, 7);
    vx::cReadJPEGInto(jpeg.data(), jpeg.size(), pixels.data(), 40, 24);
    EXPECT_EQ(pixels, alone.pixels);
    // 24 x 40 has the same 960 pixels as 40 x 24, so comparing only the total would let it
    // through; 40 x 23 is one row short.
    for (const auto& [width, height] : {std::pair<size_t, size_t>{24, 40}, {40, 23}})
        EXPECT_EQ(errorOf([&] { vx::cReadJPEGInto(jpeg.data(), jpeg.size(), pixels.data(), width, height); }),
                  "JPEG decoding failed: image size does not match its buffer");
    EXPECT_EQ(errorOf([&] { vx::cReadJPEGInto(nullptr, 10, pixels.data(), 40, 24); }), "invalid JPEG data");
}

TEST(JPEG, QualityAndSizeLimitsOfTheEncoder) {
    // One buffer serves both extremes, as 65500 x 1 and 1 x 65500 need the same number of bytes.
    const Bytes row = gradient(65500, 1);
    for (int quality : {0, 1, 50, 100})
        EXPECT_FALSE(encode(gradient(8, 8), 8, 8, quality).empty()) << quality;
    EXPECT_EQ(decode(encode(row, 65500, 1, 50)).width, 65500u);
    EXPECT_EQ(decode(encode(row, 1, 65500, 50)).height, 65500u);

    // Large enough for the biggest shape in the table, so the refusals are about the limits and
    // not about a short buffer.
    const Bytes big(65501 * 4);
    auto* data = const_cast<unsigned char*>(big.data());
    // Each entry breaks a single limit: quality must lie in 0 to 100 and both sides in 1 to 65500.
    const struct {
        size_t width, height;
        int quality;
    } refused[] = {{8, 8, 101}, {8, 8, -1}, {0, 8, 50}, {8, 0, 50}, {65501, 1, 50}, {1, 65501, 50}};
    for (const auto& c : refused) {
        // Starts at a nonzero value so that the reset to 0 on refusal can be seen.
        size_t size = 99;
        EXPECT_EQ(errorOf([&] { vx::cCreateJPEG(data, c.width, c.height, c.quality, size); }),
                  "invalid JPEG image or quality");
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(errorOf([&] { vx::cCreateJPEG_BGRA(data, c.width, c.height, c.quality, size); }),
                  "invalid JPEG image or quality");
    }
    size_t size = 99;
    EXPECT_EQ(errorOf([&] { vx::cCreateJPEG(nullptr, 8, 8, 50, size); }), "invalid JPEG image or quality");
}

TEST(JPEG, DecodingRefusesMissingAndForeignData) {
    // Nonzero starting values show that a refused decode clears both sizes.
    size_t width = 5, height = 5;
    unsigned char byte = 0xFF;
    EXPECT_EQ(errorOf([&] { vx::cReadJPEG(nullptr, 10, width, height); }), "invalid JPEG data");
    EXPECT_EQ(errorOf([&] { vx::cReadJPEG(&byte, 0, width, height); }), "invalid JPEG data");
    EXPECT_EQ(width, 0u);
    EXPECT_EQ(height, 0u);

    std::string garbage = "this is not a JPEG image at all, only text";
    // The calls above have cleared the sizes, so they are set again before the next check.
    width = height = 5;
    const std::string message =
        errorOf([&] { vx::cReadJPEG(garbage.data(), garbage.size(), width, height); });
    EXPECT_TRUE(startsWith(message, "JPEG decoding failed: ")) << message;
    // Something must follow the prefix: a reason, not just the fixed words.
    EXPECT_GT(message.size(), std::string("JPEG decoding failed: ").size());
    EXPECT_EQ(width, 0u);
    EXPECT_EQ(height, 0u);
}

TEST(JPEG, TruncatedData) {
    const Bytes jpeg = encode(gradient(64, 64), 64, 64, 90);
    // Cut inside the headers: no image can be had.
    Bytes head(jpeg.begin(), jpeg.begin() + 30);
    size_t width = 5, height = 5;
    EXPECT_TRUE(startsWith(errorOf([&] { vx::cReadJPEG(head.data(), head.size(), width, height); }),
                           "JPEG decoding failed: "));
    EXPECT_EQ(width, 0u);
    // Cut inside the scan: the codec warns and the image still decodes at full size.
    const Bytes cut(jpeg.begin(), jpeg.begin() + jpeg.size() * 2 / 3);
    const Decoded d = decode(cut);
    EXPECT_EQ(d.width, 64u);
    EXPECT_EQ(d.height, 64u);
}

TEST(JPEG, WarningsGoToTheErrorStreamOrNowhere) {
    const Bytes jpeg = encode(gradient(64, 64), 64, 64, 90);
    const Bytes cut(jpeg.begin(), jpeg.begin() + jpeg.size() * 2 / 3);
    // Whatever the decoding writes on standard error, with and without an error stream set.
    const auto standardError = [&](bool withStream) {
        // Runs in a child process because it redirects descriptor 2 and sets the global error
        // stream, which would otherwise affect the tests that follow.
        return vx::test::runInChildWithReport(60, [&] {
            std::FILE* captured = std::tmpfile();
            ::dup2(::fileno(captured), 2);
            std::ostringstream errors;
            if (withStream) vx::_xv_error_stream = &errors;
            decode(cut);
            // Cleared before `errors` goes out of scope, so the global does not keep pointing at a
            // dead stream.
            vx::_xv_error_stream = nullptr;
            // Descriptor 2 is a duplicate of the temporary file's and shares its offset, so the
            // position reached equals the number of bytes written to standard error.
            std::string written(size_t(std::ftell(captured)), '\0');
            std::rewind(captured);
            written.resize(std::fread(written.data(), 1, written.size(), captured));
            return "stderr: [" + written + "] stream: [" + errors.str() + "]";
        });
    };
    const vx::test::ChildReport silent = standardError(false);
    EXPECT_EQ(silent.ending(), "exit 0");
    EXPECT_EQ(silent.text, "stderr: [] stream: []");
    const vx::test::ChildReport echoed = standardError(true);
    EXPECT_EQ(echoed.ending(), "exit 0");
    EXPECT_EQ(echoed.text, "stderr: [] stream: [Premature end of JPEG file\n]");
}

TEST(JPEG, GrayscaleDecodesToEqualChannels) {
    Bytes samples(40 * 30);
    // The cast wraps modulo 256: sample 37 is 259 and becomes 3.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<unsigned char>(i * 7);
    const Decoded d = decode(codecJPEG(JCS_GRAYSCALE, 1, 40, 30, samples));
    ASSERT_EQ(d.width, 40u);
    ASSERT_EQ(d.height, 30u);
    // The three channels must match exactly, whatever the coding loss did to the grey value
    // itself.
    for (size_t i = 0; i < d.pixels.size(); i += 4) {
        ASSERT_EQ(d.pixels[i], d.pixels[i + 1]);
        ASSERT_EQ(d.pixels[i], d.pixels[i + 2]);
        ASSERT_EQ(d.pixels[i + 3], 255);
    }
}

TEST(JPEG, CMYKCannotBecomeRGBA) {
    const Bytes cmyk = codecJPEG(JCS_CMYK, 4, 16, 16, Bytes(16 * 16 * 4, 100));
    Bytes data = cmyk;
    size_t width = 5, height = 5;
    const std::string message = errorOf([&] { vx::cReadJPEG(data.data(), data.size(), width, height); });
    EXPECT_TRUE(startsWith(message, "JPEG decoding failed: ")) << message;
    EXPECT_EQ(width, 0u);
    EXPECT_EQ(height, 0u);
}

TEST(JPEG, RefusesImagesOverOneGiB) {
    const Bytes small = encode(gradient(16, 16), 16, 16, 80);
    // 16384 x 16384 pixels is exactly 1 GiB; one more row is too much.
    for (auto [w, h] : {std::pair{16384u, 16385u}, std::pair{65500u, 65500u}}) {
        // Only the header changes; the scan is still that of a 16 x 16 picture, so the refusal has
        // to rest on the claimed size.
        Bytes claimed = withClaimedSize(small, w, h);
        size_t width = 5, height = 5;
        EXPECT_EQ(errorOf([&] { vx::cReadJPEG(claimed.data(), claimed.size(), width, height); }),
                  "JPEG decoding failed: image is larger than 1 GiB");
        EXPECT_EQ(width, 0u);
    }
    // A claimed size within the limit gets past the check (and decodes what is there).
    const Decoded d = decode(withClaimedSize(small, 32, 32));
    EXPECT_EQ(d.width, 32u);
}

TEST(cAddImage, PlacesRowsAndRefusesWhatDoesNotFit) {
    const Bytes source = gradient(3, 2);
    Bytes destination(5 * 4 * 4, 0);
    vx::cAddImage(destination.data(), const_cast<unsigned char*>(source.data()), 5, 4, 2, 1, 3, 2);
    for (size_t y = 0; y < 4; ++y)
        for (size_t x = 0; x < 5; ++x) {
            const unsigned char* got = &destination[(y * 5 + x) * 4];
            const bool inside = x >= 2 && y >= 1 && y < 3;
            // Maps a destination pixel back to the source by taking off the placement (2, 1):
            // destination (3, 2) is source pixel (1, 1), at byte (1 * 3 + 1) * 4 = 16.
            const unsigned char* want = inside ? &source[((y - 1) * 3 + (x - 2)) * 4] : nullptr;
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(got[c], want ? want[c] : 0) << x << "," << y;
        }

    const Bytes before = destination;
    auto* src = const_cast<unsigned char*>(source.data());
    // The first two are empty but start past the edge (6 > 5 and 5 > 4), which is refused as well.
    // The others start inside and run over: 3 + 3 = 6 columns of 5, and 3 + 2 = 5 rows of 4.
    const struct { size_t x, y, w, h; } outside[] = {{6, 0, 0, 0}, {0, 5, 0, 0}, {3, 0, 3, 1}, {0, 3, 1, 2}};
    for (const auto& c : outside)
        EXPECT_EQ(errorOf([&] { vx::cAddImage(destination.data(), src, 5, 4, c.x, c.y, c.w, c.h); }),
                  "image placement is outside the destination");
    EXPECT_EQ(errorOf([&] { vx::cAddImage(nullptr, src, 5, 4, 0, 0, 1, 1); }), "null image buffer");
    EXPECT_EQ(errorOf([&] { vx::cAddImage(destination.data(), nullptr, 5, 4, 0, 0, 1, 1); }),
              "null image buffer");
    EXPECT_EQ(destination, before);
    // 2^62 pixels of 4 bytes are 2^64 bytes, one more than size_t can hold. Both buffers are null
    // here, yet the overflow is what gets reported, so the dimensions are checked before the
    // pointers.
    EXPECT_EQ(errorOf([&] { vx::cAddImage(nullptr, nullptr, size_t(1) << 62, 1, 0, 0, 1, 1); }),
              "image dimensions overflow");
    EXPECT_EQ(errorOf([&] { vx::cAddImage(nullptr, nullptr, size_t(1) << 40, size_t(1) << 30, 0, 0, 1, 1); }),
              "image dimensions overflow");
}

TEST(cAddImage, EdgesOfThePlacement) {
    const Bytes source = gradient(4, 3);
    Bytes destination(4 * 3 * 4, 0);
    vx::cAddImage(destination.data(), const_cast<unsigned char*>(source.data()), 4, 3, 0, 0, 4, 3);
    EXPECT_EQ(destination, source);
    // An empty source at the far edge copies nothing, even with null buffers.
    vx::cAddImage(nullptr, nullptr, 4, 3, 4, 3, 0, 0);
    // Zero width alone makes the source empty, even with a height of 3.
    vx::cAddImage(nullptr, nullptr, 4, 3, 4, 0, 0, 3);
}

TEST(cAddImage, SourceInsideTheDestinationsOwnMemory) {
    const size_t w = 6, h = 6;
    const Bytes original = gradient(w, h);
    // The source is the 4 x 2 block of bytes that starts at pixel (1, 1) read as a packed image.
    const size_t offset = (1 * w + 1) * 4;
    const Bytes separate(original.begin() + offset, original.begin() + offset + 4 * 2 * 4);
    Bytes expected = original;
    vx::cAddImage(expected.data(), const_cast<unsigned char*>(separate.data()), w, h, 2, 2, 4, 2);
    Bytes inPlace = original;
    // The source is bytes 28 to 59 and its first row lands on bytes 56 to 71. That covers the last
    // pixel of the second source row, so a plain copy from the top row down would spread
    // overwritten data.
    vx::cAddImage(inPlace.data(), inPlace.data() + offset, w, h, 2, 2, 4, 2);
    EXPECT_EQ(inPlace, expected);
    // And a source that begins before the destination and runs into it.
    Bytes block = gradient(w, h + 2);
    Bytes reference = block;
    const Bytes sourceCopy(block.begin(), block.begin() + 4 * 2 * 4);
    vx::cAddImage(reference.data() + 16, const_cast<unsigned char*>(sourceCopy.data()), w, h, 0, 0, 4, 2);
    // The first row goes from bytes 0 to 15 onto bytes 16 to 31, which are the whole second source
    // row; it must be read before it is overwritten.
    vx::cAddImage(block.data() + 16, block.data(), w, h, 0, 0, 4, 2);
    EXPECT_EQ(block, reference);
}

TEST(cAddJPEG, DecodesIntoPlace) {
    const Bytes pixels = gradient(8, 8);
    Bytes jpeg = encode(pixels, 8, 8, 100);
    // The expected pixels come from the same decoder, so the placed rows can be compared byte for
    // byte despite the lossy coding.
    const Decoded d = decode(jpeg);
    Bytes destination(12 * 10 * 4, 9);
    vx::cAddJPEG(destination.data(), jpeg.data(), 12, 10, jpeg.size(), 3, 2);
    for (size_t y = 0; y < 8; ++y)
        ASSERT_EQ(0, std::memcmp(&destination[((y + 2) * 12 + 3) * 4], &d.pixels[y * 8 * 4], 8 * 4)) << y;
    EXPECT_EQ(destination[0], 9);

    // No room left at (5, 5): refused, nothing changed, and the decoded image is released.
    const Bytes before = destination;
    // The 8 x 8 image would end at column 13 of 12 and row 13 of 10.
    EXPECT_EQ(errorOf([&] { vx::cAddJPEG(destination.data(), jpeg.data(), 12, 10, jpeg.size(), 5, 5); }),
              "image placement is outside the destination");
    EXPECT_EQ(destination, before);
    // Position (0, 0) has room for the image, so the error can only come from the zero data
    // length.
    EXPECT_EQ(errorOf([&] { vx::cAddJPEG(destination.data(), jpeg.data(), 12, 10, 0, 0, 0); }),
              "invalid JPEG data");
}

} // namespace
