/*
 * Decodes small pictures made in memory and checks size and pixels, or that nothing at all is
 * returned. PNG, JPEG and BMP inputs must come out as RGBA8 rows from the top, while damaged,
 * unsupported or oversized ones must give an undecoded image without throwing. The calls go
 * through a local one-argument decoder that supplies the memory budget.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>

#include "images/TestImages.h"
#include "render/model/Accessors.h"
#include "render/model/ModelBudget.h"
#include "render/model/ModelLimits.h"
#include "support/GlbBuilder.h"
#include "vx/cJPEG.h"

namespace vx::rk {
namespace {

using vx::test::writeTestPNG;

// Each call gets a fresh budget, so what one picture uses cannot make a later one fail. The
// qualified name is needed to reach the real decoder past this function.
RenderImage decodeGLBImage(ByteSpan bytes) {
    ModelBudget budget(cDefaultModelMemoryBudget);
    return vx::rk::decodeGLBImage(bytes, budget);
}

TEST(GlbImages, PNGOfEveryColourTypeBecomesStraightRGBA8) {
    // 3 x 2 with alpha: straight, not premultiplied.
    const RenderImage rgba = decodeGLBImage(writeTestPNG(
        3, 2, 8, PNG_COLOR_TYPE_RGBA,
        {{255, 0, 0, 128, 0, 255, 0, 0, 0, 0, 255, 255}, {10, 20, 30, 40, 50, 60, 70, 80, 1, 2, 3, 4}}));
    ASSERT_TRUE(rgba.decoded);
    EXPECT_EQ(rgba.width, 3u);
    EXPECT_EQ(rgba.height, 2u);
    // The second pixel keeps its green of 255 at alpha 0; premultiplying would have turned it to
    // 0.
    EXPECT_EQ(rgba.pixels, (std::vector<uint8_t>{255, 0,  0,  128, 0,  255, 0,  0,  0, 0, 255, 255,
                                                 10,  20, 30, 40,  50, 60,  70, 80, 1, 2, 3,   4}));
    EXPECT_EQ(rgba.gpuTexture, nullptr);

    // The row holds palette indices 1 and 0, so the second colour comes out first. Without
    // transparency entries alpha is 255.
    const RenderImage palette =
        decodeGLBImage(writeTestPNG(2, 1, 8, PNG_COLOR_TYPE_PALETTE, {{1, 0}}, {9, 8, 7, 200, 100, 50}));
    ASSERT_TRUE(palette.decoded);
    EXPECT_EQ(palette.pixels, (std::vector<uint8_t>{200, 100, 50, 255, 9, 8, 7, 255}));

    // 16-bit grey: the high byte, alpha 255.
    const RenderImage grey =
        decodeGLBImage(writeTestPNG(2, 1, 16, PNG_COLOR_TYPE_GRAY, {{0x12, 0x34, 0xFE, 0x01}}));
    ASSERT_TRUE(grey.decoded);
    EXPECT_EQ(grey.pixels, (std::vector<uint8_t>{0x12, 0x12, 0x12, 255, 0xFE, 0xFE, 0xFE, 255}));

    const RenderImage rgb = decodeGLBImage(writeTestPNG(1, 1, 8, PNG_COLOR_TYPE_RGB, {{5, 6, 7}}));
    EXPECT_EQ(rgb.pixels, (std::vector<uint8_t>{5, 6, 7, 255}));
}

TEST(GlbImages, JPEGDecodesThroughTheLibraryDecoder) {
    std::vector<uint8_t> pixels;
    for (int i = 0; i < 16 * 8; ++i)
        pixels.insert(pixels.end(), {200, 40, 90, 255});
    size_t size = 0;
    unsigned char* jpeg = vx::cCreateJPEG(pixels.data(), 16, 8, 95, size);
    ASSERT_NE(jpeg, nullptr);
    // Copied so that the encoder's buffer, which the caller has to release with free, can go
    // before any later check ends the test.
    const std::vector<uint8_t> bytes(jpeg, jpeg + size);
    std::free(jpeg);
    const RenderImage image = decodeGLBImage(bytes);
    ASSERT_TRUE(image.decoded);
    EXPECT_EQ(image.width, 16u);
    EXPECT_EQ(image.height, 8u);
    ASSERT_EQ(image.pixels.size(), pixels.size());
    // JPEG is lossy, so even one flat colour may come back slightly changed.
    for (size_t i = 0; i < pixels.size(); ++i)
        EXPECT_NEAR(image.pixels[i], pixels[i], 3) << "byte " << i;
    // A JPEG cut short is not decoded either.
    EXPECT_FALSE(decodeGLBImage(std::span(bytes).first(bytes.size() / 2)).decoded);
}

// Every version of the BMP header, the 12-byte core one with its 16-bit fields among them: whole, the
// picture; cut anywhere after the signature, nothing, as the decoder would read zeros for what is missing.
TEST(GlbImages, BMPsOfEveryHeaderVersionCutShortStayUndecoded) {
    // Opaque, so the 24-bit files show it all.
    const vx::test::Picture picture = vx::test::testPicture(32, 32, vx::test::PictureKind::Colour);
    const struct {
        const char* header;
        std::vector<uint8_t> file;
    } cases[] = {
        {"core, 12 bytes", vx::test::pictureAsCoreBMP(picture)},
        {"info, 40 bytes", vx::test::pictureAsBMP(picture, 3)},
        {"info, 40 bytes, rows from the top", vx::test::pictureAsTopDownBMP(picture, false)},
        {"V4, 108 bytes, bit fields", vx::test::pictureAsTopDownBMP(picture, true)},
    };
    // 14 bytes of file header, 12 of core header and 32 x 32 x 3 = 3072 of pixels; a row of 96
    // bytes needs no padding. This confirms that the short header is really being tested.
    ASSERT_EQ(cases[0].file.size(), 3098u);
    for (const auto& [header, file] : cases) {
        SCOPED_TRACE(header);
        const RenderImage whole = decodeGLBImage(file);
        ASSERT_TRUE(whole.decoded);
        EXPECT_EQ(whole.width, 32u);
        EXPECT_EQ(whole.height, 32u);
        EXPECT_EQ(whole.pixels, picture.rgba);
        // Runs up to one byte less than the whole file, so the loss of a single final byte must be
        // noticed too.
        for (size_t length = 2; length < file.size(); ++length) {
            const RenderImage cut = decodeGLBImage(std::span(file).first(length));
            EXPECT_FALSE(cut.decoded) << "cut at " << length;
            EXPECT_TRUE(cut.pixels.empty()) << "cut at " << length;
        }
    }
}

// A PNG whose header claims this size, with a correct header checksum.
std::vector<uint8_t> withHeaderSize(std::vector<uint8_t> png, uint32_t width, uint32_t height) {
    // In a PNG the width is at byte 16 and the height at byte 20, both big-endian: 100000 is
    // stored as 00 01 86 A0.
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = uint8_t(width >> (24 - 8 * i));
        png[20 + i] = uint8_t(height >> (24 - 8 * i));
    }
    // The checksum covers the 4-byte chunk type and 13 bytes of data, and is stored right behind
    // them at byte 29. Left stale, it could get the file refused before its size matters.
    const uint32_t crc = uint32_t(crc32(0, png.data() + 12, 17));
    for (int i = 0; i < 4; ++i)
        png[29 + i] = uint8_t(crc >> (24 - 8 * i));
    return png;
}

TEST(GlbImages, WhatCannotBeDecodedStaysEmptyWithoutAnException) {
    const std::vector<uint8_t> png =
        writeTestPNG(2, 2, 8, PNG_COLOR_TYPE_RGB, {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}});
    // In order: no bytes, plain text, a GIF header, half a PNG, a PNG claiming 100000 x 100000
    // pixels, which would take 40,000,000,000 bytes as RGBA8, and the mere start of a JPEG.
    const std::vector<std::vector<uint8_t>> cases = {
        {},
        {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'},
        {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0},
        std::vector<uint8_t>(png.begin(), png.begin() + long(png.size() / 2)),
        withHeaderSize(png, 100000, 100000),
        {0xFF, 0xD8, 0xFF, 0xE0, 0, 0},
    };
    for (const std::vector<uint8_t>& bytes : cases) {
        const RenderImage image = decodeGLBImage(bytes);
        EXPECT_FALSE(image.decoded) << bytes.size() << " bytes";
        // A size read from a header must not remain either, so callers never see dimensions
        // without pixels.
        EXPECT_EQ(image.width, 0u);
        EXPECT_EQ(image.height, 0u);
        EXPECT_TRUE(image.pixels.empty());
    }
}

} // namespace
} // namespace vx::rk
