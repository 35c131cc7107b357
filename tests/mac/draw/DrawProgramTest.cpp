/*
 * Calls the drawing program's own functions on the CPU and compares them with values worked out by
 * hand or with each other. The shape() helper fills the uniforms that the coverage tests hand to
 * shapeCovers, the one-pixel answer. The random test then holds the row version and the bounding
 * box to that answer, so a mistake in shapeCovers itself has to be caught by the hand-made table.
 * Entry points, angle helpers and the text functions are checked on their own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "draw/DrawProgram.h"
#include "gpu/Device.h"

namespace vx::rk {
namespace {

// The meaning of the fields depends on the type. Types 1 and 2 take a corner and a size; 3 and 4
// take topLeft as the centre and size.x as the radius; 5 takes topLeft as one end of a segment.
// The default span is a full turn.
DrawUniforms shape(uint32_t type, float2 topLeft, float2 size, float rotation = 0, float lineWidth = 1,
                   float start = 0, float span = 6.2831855f) {
    DrawUniforms u{};
    u.color = {1, 1, 1, 1};
    u.topLeft = topLeft;
    u.size = size;
    u.rotation = rotation;
    u.lineWidth = lineWidth;
    u.startAngle = start;
    u.spanAngle = span;
    u.shapeType = type;
    return u;
}

TEST(DrawProgram, TheLibraryHoldsEveryEntryPoint) {
    const auto device = gpu::defaultDevice();
    ASSERT_NE(device, nullptr);
    const auto library = device->newLibrary(drawShaderSource);
    ASSERT_NE(library, nullptr);
    const gpu::FunctionKind kinds[] = {gpu::FunctionKind::Vertex, gpu::FunctionKind::Fragment};
    // The list must alternate vertex and fragment names, since the expected kind comes from the
    // index: even is vertex, odd is fragment.
    for (size_t i = 0; i < std::size(drawEntryPoints); ++i) {
        const auto function = library->newFunction(drawEntryPoints[i]);
        ASSERT_NE(function, nullptr) << drawEntryPoints[i];
        EXPECT_EQ(function->kind(), kinds[i % 2]) << drawEntryPoints[i];
    }
    EXPECT_EQ(library->newFunction("vsmain"), nullptr);
}

TEST(DrawProgram, AngleHelpers) {
    EXPECT_EQ(kProgramTurn, 6.2831855f);
    // Angles are brought into one turn: -1 becomes about 5.283, and 7 becomes about 0.717.
    EXPECT_EQ(normalizeAngle(-1), kProgramTurn - 1);
    EXPECT_EQ(normalizeAngle(7), std::fmod(7.0f, kProgramTurn));
    EXPECT_EQ(normalizeAngle(0), 0);
    // A span within 0.000001 of a turn is the whole circle.
    EXPECT_TRUE(angleInArc(3, 0, kProgramTurn - 0.0000009f));
    EXPECT_FALSE(angleInArc(3, 0, 2));
    // The end of the arc belongs to it.
    EXPECT_TRUE(angleInArc(2, 0, 2));
    // The arc from 6 with span 1 ends at 7, which is about 0.717 after the seam, so 0.5 lies
    // inside; 5.9 comes just before the start.
    EXPECT_TRUE(angleInArc(0.5f, 6, 1)); // across the 2 pi seam
    EXPECT_FALSE(angleInArc(5.9f, 6, 1));
    // Segments shorter than the tolerance measure from their start.
    EXPECT_EQ(distanceToSegment({3, 4}, {0, 0}, {0.0002f, 0}), 5);
    EXPECT_EQ(distanceToSegment({5, 3}, {0, 0}, {10, 0}), 3);
    // The nearest point of the line would be (-3, 0), before the start, so the distance is taken
    // from (0, 0): the root of 9 + 16.
    EXPECT_EQ(distanceToSegment({-3, 4}, {0, 0}, {10, 0}), 5);
    // A quarter turn takes +x to +y, which is down in pixel coordinates. The cosine of the rounded
    // angle is not exactly 0, hence the tolerance.
    const float2 r = rotatePoint({1, 0}, float(M_PI / 2));
    EXPECT_NEAR(r.x, 0, 1e-7);
    EXPECT_NEAR(r.y, 1, 1e-7);
    EXPECT_EQ(shapeVertex(1).x, 3);
    EXPECT_EQ(shapeVertex(2).y, 3);
    EXPECT_EQ(shapeVertex(0).w, 1);
}

TEST(DrawProgram, CoverageByShapeType) {
    struct Row {
        const char* what;
        DrawUniforms u;
        // Unused places are (0, 0) and the loop below skips them, so the origin cannot be tested
        // as a covered point. The `out` list has no such skip: fill all three places.
        float2 in[3];
        float2 out[3];
    };
    // Points sit just either side of an edge. The square turned by 45 degrees about its centre (5,
    // 5) has a half diagonal of 7.07, so its top is at y -2.07: -1.9 is in, -2.2 is out. A stroke
    // of width 2 reaches 1 to each side of the edge. Segments turn about their first point
    // instead, so (10, 0) goes to (0, 10).
    const Row rows[] = {
        {"fill rect edges inclusive",
         shape(1, {0, 0}, {10, 10}),
         {{0.5f, 0.5f}, {9.5f, 9.5f}, {10, 10}},
         {{10.5f, 0.5f}, {0.5f, 10.5f}, {-0.5f, 5}}},
        {"zero width", shape(1, {0, 0}, {0, 10}), {}, {{0, 5}, {0.5f, 5}, {-0.5f, 5}}},
        {"rotated square",
         shape(1, {0, 0}, {10, 10}, float(M_PI / 4)),
         {{5, -1.9f}, {12, 5}, {5, 5}},
         {{0.5f, 0.5f}, {9.5f, 9.5f}, {5, -2.2f}}},
        {"stroke ring",
         shape(2, {0, 0}, {10, 10}, 0, 2),
         {{-0.9f, 5}, {0.9f, 5}, {10.9f, 10.9f}},
         {{1.1f, 5}, {5, 5}, {-1.1f, 5}}},
        {"stroke width 0", shape(2, {0, 0}, {10, 10}, 0, 0), {}, {{0, 5}, {5, 0}, {10, 10}}},
        {"lower half disc",
         shape(3, {8, 8}, {5, 0}, 0, 1, 0, float(M_PI)),
         {{8, 12}, {4, 8.5f}, {12, 8.1f}},
         {{8, 4}, {4, 7.5f}, {8, 13.5f}}},
        {"arc rotation shifts",
         shape(3, {8, 8}, {5, 0}, float(M_PI), 1, 0, float(M_PI)),
         {{8, 4}, {5, 7}, {11, 7}},
         {{8, 12}, {5, 9}, {11, 9}}},
        {"arc ring",
         shape(4, {8, 8}, {5, 0}, 0, 2),
         {{8, 2.1f}, {12.9f, 8}, {8, 13.9f}},
         {{8, 8}, {8, 1.9f}, {14.1f, 8}}},
        {"round segment ends",
         shape(5, {0, 0}, {10, 0}, 0, 4),
         {{-1.9f, 0}, {11.4f, 1.4f}, {5, 2}},
         {{-2.1f, 0}, {5, 2.1f}, {12.1f, 0}}},
        {"turned segment",
         shape(5, {0, 0}, {10, 0}, float(M_PI / 2), 2),
         {{0, 9.5f}, {0.9f, 5}, {0, -0.9f}},
         {{9, 0}, {5, 0.5f}, {0, 11.1f}}},
        {"unknown type", shape(9, {0, 0}, {10, 10}), {}, {{5, 5}, {1, 1}, {0, 0}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (const float2& p : row.in)
            if (p.x != 0 || p.y != 0) {
                EXPECT_TRUE(shapeCovers(row.u, p)) << p.x << "," << p.y;
            }
        for (const float2& p : row.out)
            EXPECT_FALSE(shapeCovers(row.u, p)) << p.x << "," << p.y;
    }
}

// The bounding box given to the device holds every pixel centre that the shape covers, and the row
// test agrees with the pixel test.
TEST(DrawProgram, BoundsHoldEveryCoveredPixel) {
    std::mt19937 random(7);
    // The ranges go past the sensible ones on purpose: negative sizes and widths, and angles
    // beyond a full turn either way.
    std::uniform_real_distribution<float> at(-8, 40), extent(-2, 24), angle(-7, 7), width(-1, 6);
    for (int n = 0; n < 1000; ++n) {
        const uint32_t type = 1 + n % 5;
        // Every third shape is unturned; as 3 and 5 share no factor, each type occurs both turned
        // and unturned within 15 rounds.
        const DrawUniforms u =
            shape(type, {at(random), at(random)},
                  {type == 5 ? at(random) : extent(random), type == 5 ? at(random) : extent(random)},
                  n % 3 ? angle(random) : 0, width(random), angle(random), std::fabs(angle(random)));
        long long box[4];
        ASSERT_TRUE(shapeBounds(u, box));
        const ShapeTest test(u);
        uint8_t keep[80];
        for (int y = -16; y < 64; ++y) {
            // The row takes x as a whole pixel but y as a centre. Pixel x lands in keep[x + 16],
            // and the 80 places span -16 to 63.
            test.coverRow(-16, y + 0.5f, 80, keep);
            for (int x = -16; x < 64; ++x)
                ASSERT_EQ(keep[x + 16], shapeCovers(u, {x + 0.5f, y + 0.5f}))
                    << "type " << type << " pixel " << x << "," << y;
        }
        // The box is half open: left and top belong to it, right and bottom do not. Just a box
        // that is too small fails here; a larger one than needed passes.
        for (int y = -16; y < 64; ++y)
            for (int x = -16; x < 64; ++x)
                if (shapeCovers(u, {x + 0.5f, y + 0.5f})) {
                    ASSERT_TRUE(x >= box[0] && x < box[2] && y >= box[1] && y < box[3])
                        << "type " << type << " pixel " << x << "," << y;
                }
    }
    // A corner that is not a number must be reported by the result; the box is not looked at.
    DrawUniforms bad = shape(1, {NAN, 0}, {4, 4});
    long long box[4];
    EXPECT_FALSE(shapeBounds(bad, box));
}

TEST(DrawProgram, TextFragmentsAndClipPositions) {
    float4 out{};
    EXPECT_FALSE(textFragment(0.0001f, {1, 1, 1, 1}, out));
    EXPECT_TRUE(textFragment(0.5f, {0.2f, 0.4f, 0.6f, 0.5f}, out));
    // Coverage scales the alpha alone, 0.5 * 0.5, and the colour stays unmultiplied at 0.4.
    EXPECT_EQ(out.w, 0.25f);
    EXPECT_EQ(out.y, 0.4f);
    // Pixel y runs down and clip y runs up, so the top left pixel corner maps to (-1, 1) and the
    // bottom right one to (1, -1).
    const float4 c = pixelToClip({0, 0}, {16, 8});
    EXPECT_EQ(c.x, -1);
    EXPECT_EQ(c.y, 1);
    const float4 d = pixelToClip({16, 8}, {16, 8});
    EXPECT_EQ(d.x, 1);
    EXPECT_EQ(d.y, -1);
}

} // namespace
} // namespace vx::rk
