/*
 * Checks PNG encoding and decoding in memory and through files, using small generated images. Good
 * input must return identical pixels; a failed read or decode returns false and leaves the image
 * empty, while a failed encode or write throws.
 */
#include "image/Png.h"

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace vx::rk {
namespace {

// Channels differ by position, so swapped axes or channels show up. Values wrap at 256: x 7 gives
// 280, stored as 24. Alpha drops below 255 away from the corner, so premultiplied colors would not
// compare equal.
RGBAImage gradient(uint32_t width, uint32_t height) {
    RGBAImage image{width, height, {}};
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            image.pixels.insert(image.pixels.end(),
                                {uint8_t(x * 40), uint8_t(y * 60), uint8_t(x ^ y), uint8_t(255 - x - y)});
    return image;
}

TEST(Png, EncodeAndDecodeGiveTheSameStraightPixels) {
    const RGBAImage image = gradient(5, 3);
    const std::vector<uint8_t> bytes = encodePNG(image);
    ASSERT_TRUE(isPNG(bytes));
    RGBAImage back;
    ASSERT_TRUE(decodePNG(bytes, back));
    EXPECT_EQ(back.width, 5u);
    EXPECT_EQ(back.height, 3u);
    EXPECT_EQ(back.pixels, image.pixels);
}

TEST(Png, FilesRoundTrip) {
    vx::test::TempDir dir;
    const std::string path = dir.file("a.png");
    writePNGFile(path, gradient(4, 4));
    RGBAImage back;
    ASSERT_TRUE(readPNGFile(path, back));
    EXPECT_EQ(back.pixels, gradient(4, 4).pixels);
    EXPECT_FALSE(readPNGFile(dir.file("missing.png"), back));
    EXPECT_TRUE(back.pixels.empty());
    EXPECT_THROW(writePNGFile(dir.file("no/such/dir/a.png"), gradient(1, 1)), std::runtime_error);
}

TEST(Png, BadInputIsRefusedWithoutAnException) {
    const std::vector<uint8_t> good = encodePNG(gradient(6, 6));
    std::vector<uint8_t> truncated(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2));
    std::vector<uint8_t> notPng = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0};
    std::vector<uint8_t> corrupt = good;
    corrupt[good.size() / 2] ^= 0xff;
    for (const auto* bytes : {&truncated, &notPng, &corrupt}) {
        RGBAImage image;
        // A stale width, so the check for 0 proves that a failed decode resets the image.
        image.width = 9;
        EXPECT_FALSE(decodePNG(*bytes, image));
        EXPECT_EQ(image.width, 0u);
        EXPECT_TRUE(image.pixels.empty());
    }
}

TEST(Png, ImagesPastTheLimitAreNotDecoded) {
    const std::vector<uint8_t> bytes = encodePNG(gradient(8, 8));
    RGBAImage image;
    // The limit counts decoded bytes and is inclusive: 256 are needed, so 255 refuses and 256
    // passes.
    EXPECT_FALSE(decodePNG(bytes, image, 8 * 8 * 4 - 1));
    EXPECT_TRUE(decodePNG(bytes, image, 8 * 8 * 4));
}

TEST(Png, EncodingRefusesInconsistentImages) {
    // A 2 by 2 image needs 16 bytes, one more than given.
    RGBAImage image{2, 2, std::vector<uint8_t>(15)};
    EXPECT_THROW(encodePNG(image), std::runtime_error);
    EXPECT_THROW(encodePNG(RGBAImage{}), std::runtime_error);
}

} // namespace
} // namespace vx::rk
