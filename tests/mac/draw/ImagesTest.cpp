/*
 * Checks what drawImage refuses, what it queues and when it copies, by reading the recorded queue
 * without rendering. Each test builds a surface with no pixel buffer, issues calls and looks at
 * the commands and image items through recordOf. An accepted image adds a command and an item,
 * while a refused one or one with an empty destination adds neither. The size passed is that of
 * the whole source image, and the region taken runs from the origin to its far corner.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "DrawSupport.h"

namespace vx {
namespace {

using test::failureOf;
using test::kInf;
using test::kNaN;
using test::recordOf;

// Byte i holds i modulo 256. The images here have at most 36 bytes, so their bytes are all
// distinct and a wrong row or column shows in a comparison.
std::vector<uint8_t> numbered(size_t width, size_t height) {
    std::vector<uint8_t> pixels(width * height * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i);
    return pixels;
}

TEST(Images, RefusalsQueueNothing) {
    CDraw d(16, 16, nullptr);
    std::vector<uint8_t> image = numbered(2, 4);
    EXPECT_EQ(failureOf([&] {
                  d.drawImage(nullptr, {0, 0}, {2, 4}, {0, 0}, {4, 4});
              }),
              "invalid: Image data pointer must not be null");
    struct Row {
        Point2 origin, size, position, dstSize;
    };
    const Row rows[] = {
        {{0, 0}, {2.5, 4}, {0, 0}, {4, 4}},  {{0, 0}, {0, 4}, {0, 0}, {4, 4}},
        {{0, 0}, {-1, 4}, {0, 0}, {4, 4}},   {{0, 0}, {16385, 1}, {0, 0}, {4, 4}},
        {{0, 0}, {kNaN, 4}, {0, 0}, {4, 4}}, {{0, 0}, {kInf, 4}, {0, 0}, {4, 4}},
        {{2, 0}, {2, 4}, {0, 0}, {4, 4}},    {{0.5, 0}, {2, 4}, {0, 0}, {4, 4}},
        {{-1, 0}, {2, 4}, {0, 0}, {4, 4}},   {{0, 4}, {2, 4}, {0, 0}, {4, 4}},
        {{0, 0}, {2, 4}, {kNaN, 0}, {4, 4}}, {{0, 0}, {2, 4}, {0, kInf}, {4, 4}},
        {{0, 0}, {2, 4}, {0, 0}, {-1, 10}},  {{0, 0}, {2, 4}, {0, 0}, {4, kInf}},
        {{0, 0}, {2, 4.5}, {0, 0}, {0, 10}}, // checked before the empty destination
    };
    for (const Row& row : rows)
        EXPECT_EQ(
            failureOf([&] { d.drawImage(image.data(), row.origin, row.size, row.position, row.dstSize); }),
            "invalid: Invalid source or destination image rectangle")
            << row.origin.dump() << row.size.dump() << row.position.dump() << row.dstSize.dump();
    // The largest float is about 3.4028e38. 1e39 is past it, and so is the far edge 3.4e38 + 1e38,
    // although both of its parts fit.
    const Row outside[] = {
        {{0, 0}, {2, 4}, {1e39, 0}, {4, 4}},
        {{0, 0}, {2, 4}, {0, 3.4e38}, {1, 1e38}},
        {{0, 0}, {2, 4}, {-3.4028234663852886e38, 0}, {1, 1}}, // exactly the float range passes
    };
    // The third row is the accepted case and waits until the queue has been checked to be empty.
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(failureOf([&] {
                      d.drawImage(image.data(), outside[i].origin, outside[i].size, outside[i].position,
                                  outside[i].dstSize);
                  }),
                  "invalid: Image destination is outside the drawing range");
    // The transformed position is what must fit.
    d.setTransform({1, 0, 1e39, 0, 1, 0, 0, 0, 1});
    EXPECT_EQ(failureOf([&] {
                  d.drawImage(image.data(), {0, 0}, {2, 4}, {0, 0}, {1, 1});
              }),
              "invalid: Image destination is outside the drawing range");
    d.resetTransform();
    EXPECT_TRUE(recordOf(d).commands.empty());
    EXPECT_TRUE(recordOf(d).imageItems.empty());

    // An empty destination queues nothing without failing.
    d.drawImage(image.data(), {0, 0}, {2, 4}, {0, 0}, {0, 10});
    d.drawImage(image.data(), {0, 0}, {2, 4}, {0, 0}, {10, 0});
    EXPECT_TRUE(recordOf(d).commands.empty());
    d.drawImage(image.data(), outside[2].origin, outside[2].size, outside[2].position, outside[2].dstSize);
    EXPECT_EQ(recordOf(d).commands.size(), 1u);
}

TEST(Images, TheRegionIsCopiedAtTheCall) {
    CDraw d(16, 16, nullptr);
    std::vector<uint8_t> image = numbered(3, 3);
    d.setTransform({1, 0, 2, 0, 1, 3, 0, 0, 1});
    d.setGlobalAlpha(0.5);
    // Size minus origin gives 2 x 3 pixels, and -0.0 counts as 0, not as a negative origin. The
    // position (1, 1) moves by (2, 3) to (3, 4).
    d.drawImage(image.data(), {1, -0.0}, {3, 3}, {1, 1}, {6, 5});
    d.drawImage(image.data(), {1, 1}, {3, 3}, {0, 0}, {8, 8});
    // Wiping the source shows that the items hold their own bytes.
    std::fill(image.begin(), image.end(), 0);
    const CDraw_& r = recordOf(d);
    ASSERT_EQ(r.imageItems.size(), 2u);
    const ImageItem& top = r.imageItems[0];
    EXPECT_EQ(top.width, 2u);
    EXPECT_EQ(top.height, 3u);
    EXPECT_EQ(top.position, (Point2{3, 4}));
    EXPECT_EQ(top.size, (Point2{6, 5}));
    const ImageItem& block = r.imageItems[1];
    EXPECT_EQ(block.width, 2u);
    EXPECT_EQ(block.height, 2u);
    // Rows 1 and 2, columns 1 and 2 of the 3 x 3 image (pixel i holds bytes 4i to 4i + 3).
    std::vector<uint8_t> expected;
    for (size_t pixel : {4, 5, 7, 8})
        for (size_t b = 0; b < 4; ++b)
            expected.push_back(uint8_t(pixel * 4 + b));
    EXPECT_EQ(block.pixels, expected);
    EXPECT_EQ(block.address, block.pixels.data());
    ASSERT_EQ(r.commands.size(), 2u);
    EXPECT_EQ(r.commands[1].kind, uint32_t(kImage));
    // The global alpha of 0.5 does not show in the colour of an image command.
    EXPECT_EQ(r.commands[1].colour, (Colour4{1, 1, 1, 1}));
}

} // namespace
} // namespace vx
