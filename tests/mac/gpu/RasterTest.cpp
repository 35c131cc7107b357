#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "GpuTestSupport.h"
#include "gpu/Blend.h"
#include "gpu/Execution.h"
#include "gpu/Sample.h"

namespace vx::rk::gpu::test {
namespace {

class RasterTest : public GpuTest {};

constexpr Float4 cWhite{1, 1, 1, 1};
constexpr Float4 cOne{1.0f / 255, 1.0f / 255, 1.0f / 255, 1.0f / 255};

// Rectangles as two triangles sharing the diagonal from (x0, y0) to (x1, y1), in window coordinates.
std::vector<float> rectangle(float x0, float y0, float x1, float y1) {
    return {x0, y0, x1, y0, x1, y1, x0, y0, x1, y1, x0, y1};
}

// Coverage counts of additive draws of `xy` (window coordinates) on a 16 x 16 target.
std::vector<uint8_t> coverage(const std::vector<float>& xy, uint32_t size = 16) {
    Target t(size, size, 1, {}, PixelFormat::R8Unorm);
    auto pipeline = t.pipeline({.color = additive(PixelFormat::R8Unorm)});
    auto buffer = t.run(
        [&](RenderEncoder& e) { drawSolid(e, *t.device, pipeline, windowTriangles(xy, size, size), cOne); });
    EXPECT_EQ(buffer->status(), CommandBufferStatus::Completed);
    return t.bytes();
}

// Pixels whose centres lie in [x0, x1) x [y0, y1): what the top-left rule gives an axis-aligned box.
std::vector<uint8_t> boxCentres(double x0, double y0, double x1, double y1, uint32_t size = 16) {
    std::vector<uint8_t> out(size * size);
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x)
            out[y * size + x] = x + 0.5 >= x0 && x + 0.5 < x1 && y + 0.5 >= y0 && y + 0.5 < y1;
    return out;
}

TEST_F(RasterTest, TwoTrianglesOfAQuadCoverEachPixelOnce) {
    struct Case {
        float x0, y0, x1, y1;
    } cases[] = {
        {1.3f, 2.7f, 9.6f, 11.5f}, // edges between centres
        {2.5f, 2.5f, 8.5f, 6.5f},  // edges through centres: left and top kept, right and bottom not
        {0, 0, 16, 16},            // the whole target
        {-3, 4.5f, 5.5f, 30},      // reaching outside
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x0 << " " << c.y0 << " " << c.x1 << " " << c.y1);
        EXPECT_EQ(coverage(rectangle(c.x0, c.y0, c.x1, c.y1)), boxCentres(c.x0, c.y0, c.x1, c.y1));
        // The other diagonal covers the same pixels.
        EXPECT_EQ(coverage({c.x1, c.y0, c.x1, c.y1, c.x0, c.y1, c.x1, c.y0, c.x0, c.y1, c.x0, c.y0}),
                  boxCentres(c.x0, c.y0, c.x1, c.y1));
    }
}

TEST_F(RasterTest, FansAroundASharedVertexCoverEachPixelOnce) {
    // Eight triangles around a centre, out to a 12 x 12 square; slanted edges pass through centres.
    for (float cx : {8.0f, 8.5f, 7.3f}) {
        SCOPED_TRACE(cx);
        const float ring[8][2] = {{2, 2}, {cx, 2}, {14, 2}, {14, cx}, {14, 14}, {cx, 14}, {2, 14}, {2, cx}};
        std::vector<float> xy;
        for (int k = 0; k < 8; ++k) {
            const float* a = ring[k];
            const float* b = ring[(k + 1) % 8];
            xy.insert(xy.end(), {cx, cx, a[0], a[1], b[0], b[1]});
        }
        EXPECT_EQ(coverage(xy), boxCentres(2, 2, 14, 14));
    }
}

TEST_F(RasterTest, SlantedSharedEdgesNeverCountTwice) {
    // A quad split along either diagonal: the same pixels, each at most once.
    const float q[4][2] = {{1.1f, 1.5f}, {14.5f, 3.2f}, {12.5f, 14.5f}, {2.5f, 12.1f}};
    auto split = [&](int a, int b, int c, int d) {
        return std::vector<float>{q[a][0], q[a][1], q[b][0], q[b][1], q[c][0], q[c][1],
                                  q[a][0], q[a][1], q[c][0], q[c][1], q[d][0], q[d][1]};
    };
    const auto one = coverage(split(0, 1, 2, 3)), other = coverage(split(1, 2, 3, 0));
    EXPECT_EQ(one, other);
    for (uint8_t c : one)
        EXPECT_LE(c, 1);
    EXPECT_GT(std::count(one.begin(), one.end(), 1), 100);
}

TEST_F(RasterTest, SamplePointsAtPixelCentresAndStandardPositions) {
    // Pixel (0, 0) of a white rectangle on black; 4 samples resolve by the mean, half to even.
    struct Case {
        float x0, y0, x1, y1;
        uint8_t single, multi;
    } cases[] = {
        {0, 0, 0.5f, 1, 0, 128},    // samples at x 0.375 and 0.125: 510 / 4 = 127.5 -> 128
        {0, 0, 0.2f, 1, 0, 64},     // only x 0.125: 63.75 -> 64
        {0, 0, 0.51f, 1, 255, 128}, // the centre is inside
        {0, 0, 1, 0.2f, 0, 64},     // only y 0.125
        {0, 0.5f, 1, 1, 255, 128},  // y 0.625 and 0.875 (the centre lies on the top edge: kept)
        {0, 0, 0.9f, 0.9f, 255, 255}, {0.9f, 0.9f, 1, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x0 << " " << c.y0 << " " << c.x1 << " " << c.y1);
        for (uint32_t samples : {1u, 4u}) {
            Target t(4, 4, samples);
            auto pipeline = t.pipeline({});
            t.run([&](RenderEncoder& e) {
                drawSolid(e, *t.device, pipeline, windowTriangles(rectangle(c.x0, c.y0, c.x1, c.y1), 4, 4),
                          cWhite);
            });
            EXPECT_EQ(t.pixel(t.bytes(), 0, 0)[0], samples == 1 ? c.single : c.multi) << samples;
        }
    }
}

TEST_F(RasterTest, VerticesSnapToASubpixelGrid) {
    // A right edge within 1/512 of a pixel centre snaps onto it and excludes the pixel.
    struct Case {
        float right;
        bool covered;
    } cases[] = {
        {2.5f, false},
        {2.5f + 1.0f / 1024, false},
        {2.5f + 1.0f / 256, true},
        {2.5f - 1.0f / 1024, false},
        // Exactly half a subpixel off rounds to the even subpixel: 640.5 and 639.5 to 640, 641.5 to 642.
        {2.5f + 1.0f / 512, false},
        {2.5f - 1.0f / 512, false},
        {2.5f + 3.0f / 512, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.right);
        EXPECT_EQ(coverage(rectangle(0, 0, c.right, 16))[2], c.covered);
    }
}

TEST_F(RasterTest, NearClippingKeepsWhatLiesInFront) {
    const uint32_t n = 16;
    // z runs from -1 on the left to 1 on the right: only z >= 0 stays, the right half.
    std::vector<TestVertex> gradient = {{-1, 1, -1, 1, {}}, {1, 1, 1, 1, {}},  {1, -1, 1, 1, {}},
                                        {-1, 1, -1, 1, {}}, {1, -1, 1, 1, {}}, {-1, -1, -1, 1, {}}};
    // A triangle wholly behind the camera, and one with a vertex at negative w.
    std::vector<TestVertex> behind = {{-1, -1, -1, 1, {}}, {1, -1, -1, 1, {}}, {0, 1, -1, 1, {}}};
    // The last vertex has w < 0; clipping at z = 0 leaves (-1, -1), (1, -1), (2, 0), (-2, 0).
    std::vector<TestVertex> crossing = {
        {-1, -1, 0.5f, 1, {}}, {1, -1, 0.5f, 1, {}}, {0, 1, -0.5f, -0.5f, {}}};
    Target t(n, n, 1, {}, PixelFormat::R8Unorm);
    auto pipeline = t.pipeline({.color = additive(PixelFormat::R8Unorm)});
    t.run([&](RenderEncoder& e) { drawSolid(e, *t.device, pipeline, gradient, cOne); });
    auto bytes = t.bytes();
    for (uint32_t y = 0; y < n; ++y)
        for (uint32_t x = 0; x < n; ++x)
            EXPECT_EQ(bytes[y * n + x], x >= 8) << x << " " << y;
    t.run([&](RenderEncoder& e) { drawSolid(e, *t.device, pipeline, behind, cOne); });
    bytes = t.bytes();
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), n * n);
    // The bottom half of the target, nothing above it.
    t.run([&](RenderEncoder& e) { drawSolid(e, *t.device, pipeline, crossing, cOne); });
    bytes = t.bytes();
    for (uint32_t y = 0; y < n; ++y)
        for (uint32_t x = 0; x < n; ++x)
            EXPECT_EQ(bytes[y * n + x], y >= 8) << x << " " << y;
}

TEST_F(RasterTest, HugeCoordinatesAreClippedToTheGuardBand) {
    std::vector<TestVertex> huge = {{-1e7f, -1e7f, 0, 1, {}}, {1e7f, -1e7f, 0, 1, {}}, {0, 1e7f, 0, 1, {}}};
    Target t(16, 16, 1, {}, PixelFormat::R8Unorm);
    auto pipeline = t.pipeline({.color = additive(PixelFormat::R8Unorm)});
    t.run([&](RenderEncoder& e) { drawSolid(e, *t.device, pipeline, huge, cOne); });
    auto bytes = t.bytes();
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 1), 256);
}

TEST_F(RasterTest, VaryingsArePerspectiveCorrect) {
    // Window corners (0, 4), (8, 4), (0, -4) with w 1, 2, 4 and the varying 1 at the second vertex
    // only: at a centre with screen weights l0, l1, l2 it is (l1 / 2) / (l0 + l1 / 2 + l2 / 4).
    const uint32_t n = 4;
    std::vector<TestVertex> tri = {{-1, -1, 0, 1, {0}}, {6, -2, 0, 2, {1}}, {-4, 12, 0, 4, {0}}};
    Target t(n, n);
    auto pipeline = t.pipeline({.fragment = "recordFragment"});
    auto record = t.device->newBuffer(n * n * sizeof(Float4));
    const Float4 size{float(n), 0, 0, 0};
    auto buffer = t.run([&](RenderEncoder& e) {
        e.setRenderPipeline(pipeline);
        e.setVertexBuffer(vertexBuffer(*t.device, tri), 0, 0);
        e.setFragmentBytes(&size, sizeof size, 0);
        e.setFragmentBuffer(record, 0, 1);
        e.drawPrimitives(PrimitiveType::Triangle, 0, 3);
    });
    ASSERT_EQ(buffer->status(), CommandBufferStatus::Completed) << buffer->errorDescription();
    const Float4* r = reinterpret_cast<const Float4*>(record->data());
    struct Case {
        uint32_t x, y;
        double expected;
    } cases[] = {{0, 0, 2.0 / 41}, {1, 2, 6.0 / 49}, {3, 3, 14.0 / 47}};
    for (const Case& c : cases)
        EXPECT_NEAR(r[c.y * n + c.x].x, c.expected, 1e-6) << c.x << " " << c.y;
}

TEST_F(RasterTest, DepthLessKeepsTheNearest) {
    auto full = [](float z) {
        return std::vector<TestVertex>{{-1, -1, z, 1, {}}, {3, -1, z, 1, {}}, {-1, 3, z, 1, {}}};
    };
    const Float4 red{1, 0, 0, 1}, green{0, 1, 0, 1};
    struct Case {
        float firstZ, secondZ;
        bool write;
        uint8_t red, green;
    } cases[] = {
        {0.2f, 0.6f, true, 255, 0},  // far second: hidden
        {0.6f, 0.2f, true, 0, 255},  // near second: drawn
        {0.4f, 0.4f, true, 255, 0},  // equal is not less
        {0.2f, 0.6f, false, 0, 255}, // nothing written: both pass against the clear depth 1
        {1.0f, 0.9f, true, 0, 255},  // the first fails against 1 and leaves nothing
    };
    for (const Case& c : cases)
        for (uint32_t samples : {1u, 4u}) {
            SCOPED_TRACE(testing::Message()
                         << c.firstZ << " " << c.secondZ << " " << c.write << " " << samples);
            Target t(8, 8, samples, {}, PixelFormat::RGBA8Unorm, true);
            auto pipeline = t.pipeline({.depth = true});
            auto depth = t.device->newDepthState({CompareFunction::Less, c.write});
            t.run([&](RenderEncoder& e) {
                e.setDepthStencilState(depth);
                drawSolid(e, *t.device, pipeline, full(c.firstZ), red);
                drawSolid(e, *t.device, pipeline, full(c.secondZ), green);
            });
            const auto p = t.pixel(t.bytes(), 3, 5);
            EXPECT_EQ(p[0], c.red);
            EXPECT_EQ(p[1], c.green);
        }
}

TEST_F(RasterTest, WindingAndCulling) {
    // Counter-clockwise in clip space (y up), and the same corners in the other order.
    const std::vector<TestVertex> ccw = {{-1, -1, 0, 1, {}}, {1, -1, 0, 1, {}}, {-1, 1, 0, 1, {}}};
    const std::vector<TestVertex> cw = {ccw[0], ccw[2], ccw[1]};
    struct Case {
        bool counterClockwise;
        Winding front;
        CullMode cull;
        bool drawn;
    } cases[] = {
        {true, Winding::CounterClockwise, CullMode::Back, true},
        {false, Winding::CounterClockwise, CullMode::Back, false},
        {true, Winding::CounterClockwise, CullMode::Front, false},
        {false, Winding::CounterClockwise, CullMode::Front, true},
        {true, Winding::Clockwise, CullMode::Back, false},
        {false, Winding::Clockwise, CullMode::Back, true},
        {false, Winding::CounterClockwise, CullMode::None, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.counterClockwise << " " << int(c.front) << " " << int(c.cull));
        Target t(8, 8);
        auto pipeline = t.pipeline({.fragment = "facingFragment"});
        t.run([&](RenderEncoder& e) {
            e.setFrontFacingWinding(c.front);
            e.setCullMode(c.cull);
            drawSolid(e, *t.device, pipeline, c.counterClockwise ? ccw : cw, cWhite);
        });
        // Red marks a front face, green a back face.
        const bool front = c.counterClockwise == (c.front == Winding::CounterClockwise);
        const auto p = t.pixel(t.bytes(), 1, 6);
        EXPECT_EQ(p[3], c.drawn ? 255 : 0);
        if (c.drawn) {
            EXPECT_EQ(p[0], front ? 255 : 0);
        }
    }
}

TEST_F(RasterTest, ScissorIsClampedToTheTarget) {
    struct Case {
        ScissorRect rect;
        uint32_t x0, y0, x1, y1; // expected covered pixels
    } cases[] = {
        {{2, 3, 4, 5}, 2, 3, 6, 8},   {{14, 0, 100, 2}, 14, 0, 16, 2},
        {{20, 20, 5, 5}, 0, 0, 0, 0}, {{0, 0, UINT64_MAX, UINT64_MAX}, 0, 0, 16, 16},
        {{3, 3, 0, 4}, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.rect.x << " " << c.rect.y << " " << c.rect.width << " " << c.rect.height);
        Target t(16, 16, 1, {}, PixelFormat::R8Unorm);
        auto pipeline = t.pipeline({.color = additive(PixelFormat::R8Unorm)});
        t.run([&](RenderEncoder& e) {
            e.setScissorRect(c.rect);
            drawSolid(e, *t.device, pipeline, windowTriangles(rectangle(0, 0, 16, 16), 16, 16), cOne);
        });
        EXPECT_EQ(t.bytes(), boxCentres(c.x0, c.y0, c.x1, c.y1));
    }
}

TEST_F(RasterTest, DrawBoundsLimitShadingToPixelCentresInTheBox) {
    struct Case {
        DrawBounds box;
        double x0, y0, x1, y1; // centres kept: [x0, x1) x [y0, y1)
    } cases[] = {
        {{3.2, 4.7, 9.5, 10.5}, 3, 5, 10, 11}, {{-100, -100, 100, 100}, 0, 0, 16, 16},
        {{0.5, 0.5, 0.5, 0.5}, 0, 0, 1, 1},    {{8, 8, 7, 7}, 0, 0, 0, 0},
        {{NAN, 2, NAN, 3.5}, 0, 2, 16, 4},
    };
    const auto full = windowTriangles({0, 0, 32, 0, 0, 32}, 16, 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.box.minX << " " << c.box.minY << " " << c.box.maxX << " " << c.box.maxY);
        Target t(16, 16, 1, {}, PixelFormat::R8Unorm);
        auto pipeline = t.pipeline({.color = additive(PixelFormat::R8Unorm)});
        t.run([&](RenderEncoder& e) {
            e.setRenderPipeline(pipeline);
            e.setVertexBuffer(vertexBuffer(*t.device, full), 0, 0);
            e.setFragmentBytes(&cOne, sizeof cOne, 0);
            e.drawPrimitives(PrimitiveType::Triangle, 0, 3, c.box);
        });
        EXPECT_EQ(t.bytes(), boxCentres(c.x0, c.y0, c.x1, c.y1));
    }
}

// Draws that bind again what a slot holds, bind another buffer or the same one further on, or bytes
// of their own, each draw with what was bound when it was encoded (the target is one tile, so the
// draws run one after the other in it).
TEST_F(RasterTest, EachDrawSeesWhatWasBoundForIt) {
    Target t(16, 16);
    auto pipeline = t.pipeline({});
    std::vector<TestVertex> quads; // the four 8 x 8 quarters, row by row
    for (float y : {0.0f, 8.0f})
        for (float x : {0.0f, 8.0f}) {
            const std::vector<TestVertex> q = windowTriangles(rectangle(x, y, x + 8, y + 8), 16, 16);
            quads.insert(quads.end(), q.begin(), q.end());
        }
    const std::shared_ptr<Buffer> vertices = vertexBuffer(*t.device, quads);
    const Float4 red{1, 0, 0, 1}, green{0, 1, 0, 1}, blue{0, 0, 1, 1};
    const auto reds = t.device->newBuffer(&red, sizeof red),
               greens = t.device->newBuffer(&green, sizeof green);
    auto buffer = t.run([&](RenderEncoder& e) {
        e.setRenderPipeline(pipeline);
        e.setVertexBuffer(vertices, 0, 0);
        e.setFragmentBuffer(reds, 0, 0);
        e.drawPrimitives(PrimitiveType::Triangle, 0, 6);
        e.setRenderPipeline(pipeline);
        e.setVertexBuffer(vertices, 0, 0);
        e.setFragmentBuffer(reds, 0, 0);
        e.setFragmentBuffer(greens, 0, 0);
        e.drawPrimitives(PrimitiveType::Triangle, 6, 6);
        e.setVertexBuffer(vertices, 12 * sizeof(TestVertex), 0);
        e.drawPrimitives(PrimitiveType::Triangle, 0, 6);
        e.setFragmentBytes(&blue, sizeof blue, 0);
        e.drawPrimitives(PrimitiveType::Triangle, 6, 6);
    });
    ASSERT_EQ(buffer->status(), CommandBufferStatus::Completed);
    const std::array<uint8_t, 4> expected[4] = {
        {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
    const std::vector<uint8_t> bytes = t.bytes();
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            ASSERT_EQ(t.pixel(bytes, x, y), expected[y / 8 * 2 + x / 8]) << x << " " << y;
}

TEST_F(RasterTest, DiscardedFragmentsLeaveThePixel) {
    Target t(8, 2);
    t.clear = {0, 0, 1, 1};
    auto pipeline = t.pipeline({.fragment = "evenColumnsFragment"});
    t.run([&](RenderEncoder& e) {
        drawSolid(e, *t.device, pipeline, windowTriangles(rectangle(0, 0, 8, 2), 8, 2), cWhite);
    });
    const auto bytes = t.bytes();
    for (uint32_t x = 0; x < 8; ++x)
        EXPECT_EQ(t.pixel(bytes, x, 1)[0], x % 2 == 0 ? 255 : 0) << x;
    for (uint32_t x = 0; x < 8; ++x)
        EXPECT_EQ(t.pixel(bytes, x, 1)[2], 255) << x;
}

TEST_F(RasterTest, LoadActionsKeepOrClear) {
    Target t(4, 4);
    auto pipeline = t.pipeline({});
    t.clear = {0.5, 0.25, 1, 0.75};
    t.run([](RenderEncoder&) {});
    const std::vector<uint8_t> cleared = t.bytes();
    EXPECT_EQ(std::vector<uint8_t>(cleared.begin(), cleared.begin() + 4),
              (std::vector<uint8_t>{128, 64, 255, 191}));
    t.clear = {0, 0, 0, 0};
    t.run([](RenderEncoder&) {}, LoadAction::Load);
    EXPECT_EQ(t.bytes(), cleared);
    // Out-of-range clear values saturate, NaN gives 0.
    t.clear = {1e300, -1e300, NAN, 0.5};
    t.run([](RenderEncoder&) {});
    EXPECT_EQ(t.pixel(t.bytes(), 3, 3), (std::array<uint8_t, 4>{255, 0, 0, 128}));
}

TEST_F(RasterTest, ProgramFailuresEndInErrorStatus) {
    Target t(4, 4);
    auto throwing = t.pipeline({.fragment = "throwingFragment"});
    auto tri = windowTriangles(rectangle(0, 0, 4, 4), 4, 4);
    auto buffer = t.run([&](RenderEncoder& e) { drawSolid(e, *t.device, throwing, tri, cWhite); });
    EXPECT_EQ(buffer->status(), CommandBufferStatus::Error);
    EXPECT_EQ(buffer->errorDescription(), "fragment program failed");
    // A pipeline made for 4 samples does not fit a single-sample pass.
    Target four(4, 4, 4);
    auto mismatched = four.pipeline({});
    buffer = t.run([&](RenderEncoder& e) { drawSolid(e, *t.device, mismatched, tri, cWhite); });
    EXPECT_EQ(buffer->status(), CommandBufferStatus::Error);
    EXPECT_EQ(buffer->errorDescription(), "render pipeline does not match the render pass");
    // Vertex ids are 32-bit: a draw past them fails before any vertex runs.
    auto tooMany = t.pipeline({});
    buffer = t.run([&](RenderEncoder& e) {
        e.setRenderPipeline(tooMany);
        e.setFragmentBytes(&cWhite, sizeof cWhite, 0);
        e.drawPrimitives(PrimitiveType::Triangle, UINT32_MAX - 1, 6);
    });
    EXPECT_EQ(buffer->errorDescription(), "draw exceeds the vertex id range");
    // Missing vertex data is an error of the program's bindings, not a crash.
    auto solid = t.pipeline({});
    buffer = t.run([&](RenderEncoder& e) {
        e.setRenderPipeline(solid);
        e.setFragmentBytes(&cWhite, sizeof cWhite, 0);
        e.drawPrimitives(PrimitiveType::Triangle, 0, 3);
    });
    EXPECT_EQ(buffer->status(), CommandBufferStatus::Error);
}

// A seeded scene of blended triangles across many tiles.
std::vector<uint8_t> scene(uint32_t threads, uint32_t samples, const char* fragment = "solidFragment") {
    Target t(200, 150, samples, {.threads = threads});
    auto pipeline = t.pipeline({.fragment = fragment, .color = sourceOver()});
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coord(-20, 220), unit(0, 1);
    t.run([&](RenderEncoder& e) {
        for (int i = 0; i < 300; ++i) {
            std::vector<float> xy;
            for (int k = 0; k < 6; ++k)
                xy.push_back(coord(random));
            drawSolid(e, *t.device, pipeline, windowTriangles(xy, 200, 150),
                      {unit(random), unit(random), unit(random), unit(random)});
        }
    });
    return t.bytes();
}

TEST_F(RasterTest, OneAndEightThreadsGiveTheSameBytes) {
    for (uint32_t samples : {1u, 4u}) {
        const auto one = scene(1, samples);
        EXPECT_EQ(one, scene(8, samples)) << samples;
        EXPECT_GT(std::count_if(one.begin(), one.end(), [](uint8_t b) { return b != 0; }), 10000);
    }
}

TEST_F(RasterTest, OneColourPerRunGivesTheBytesOfOnePerPixel) {
    for (uint32_t samples : {1u, 4u}) {
        const auto uniform = scene(2, samples, "uniformFragment");
        EXPECT_EQ(uniform, scene(2, samples, "perPixelFragment")) << samples;
        EXPECT_NE(uniform, scene(2, samples)) << samples; // the discards took effect
    }
}

// Many small triangles (most within a pixel or a few, some slivers, some across tile corners) and a
// few large ones, blended in draws of one colour each.
std::vector<uint8_t> smallScene(uint32_t samples) {
    Target t(150, 100, samples, {.threads = 3});
    auto pipeline = t.pipeline({.color = sourceOver()});
    std::mt19937 random(19);
    std::uniform_real_distribution<float> centre(-6, 156), unit(0, 1);
    t.run([&](RenderEncoder& e) {
        for (int d = 0; d < 60; ++d) {
            const float reach = d % 10 == 9 ? 40.0f : (d % 3 == 0 ? 0.8f : 4.0f);
            std::uniform_real_distribution<float> offset(-reach, reach);
            std::vector<float> xy;
            for (int i = 0; i < 80; ++i) {
                const float x = centre(random), y = centre(random) * 2 / 3;
                for (int k = 0; k < 3; ++k)
                    xy.push_back(x + offset(random)), xy.push_back(y + offset(random));
            }
            drawSolid(e, *t.device, pipeline, windowTriangles(xy, 150, 100),
                      {unit(random), unit(random), unit(random), 0.3f + 0.7f * unit(random)});
        }
    });
    return t.bytes();
}

TEST_F(RasterTest, VectorAndScalarCoverageGiveTheSameBytes) {
    struct Restore {
        ~Restore() { setVectorCoverage(true); }
    } restore;
    for (uint32_t samples : {1u, 4u}) {
        setVectorCoverage(true);
        const auto vector = smallScene(samples);
        setVectorCoverage(false);
        const auto scalar = smallScene(samples);
        EXPECT_EQ(vector, scalar) << samples;
        EXPECT_GT(std::count_if(vector.begin(), vector.end(), [](uint8_t b) { return b != 0; }), 20000);
    }
}

TEST_F(RasterTest, VectorAndScalarShadingGiveTheSameVaryings) {
    // Perspective triangles and quads, small and large, with the varyings each pixel received
    // recorded as floats: four pixels' barycentrics at once, and the halves of a quad run together,
    // must give every bit of the one-pixel, one-triangle-at-a-time path.
    struct Restore {
        ~Restore() { setVectorShading(true); }
    } restore;
    const uint32_t w = 96, h = 64;
    const auto record = [&] {
        std::mt19937 random(23);
        std::uniform_real_distribution<float> unit(0, 1), clip(-1.4f, 1.4f), depth(0.3f, 5);
        std::vector<TestVertex> tris;
        for (int i = 0; i < 400; ++i) {
            const float cx = clip(random), cy = clip(random), reach = i % 10 == 0 ? 1.5f : 0.12f;
            TestVertex v[4];
            for (TestVertex& c : v) {
                const float ww = depth(random);
                c = {(cx + reach * (unit(random) - 0.5f)) * ww,
                     (cy + reach * (unit(random) - 0.5f)) * ww,
                     0,
                     ww,
                     {unit(random), 10 * unit(random) - 5, unit(random), 1e3f * unit(random)}};
            }
            tris.insert(tris.end(), {v[0], v[1], v[2]});
            // Every other one a quad: a second triangle across the first one's last edge.
            if (i % 2) tris.insert(tris.end(), {v[2], v[1], v[3]});
        }
        Target t(w, h);
        auto pipeline = t.pipeline({.fragment = "recordFragment"});
        auto out = t.device->newBuffer(w * h * sizeof(Float4));
        std::memset(out->data(), 0, w * h * sizeof(Float4));
        const Float4 size{float(w), 0, 0, 0};
        t.run([&](RenderEncoder& e) {
            e.setRenderPipeline(pipeline);
            e.setVertexBuffer(vertexBuffer(*t.device, tris), 0, 0);
            e.setFragmentBytes(&size, sizeof size, 0);
            e.setFragmentBuffer(out, 0, 1);
            e.drawPrimitives(PrimitiveType::Triangle, 0, tris.size());
        });
        const uint8_t* bytes = static_cast<const uint8_t*>(out->data());
        return std::vector<uint8_t>(bytes, bytes + w * h * sizeof(Float4));
    };
    setVectorShading(true);
    const auto vector = record();
    setVectorShading(false);
    EXPECT_EQ(record(), vector);
    EXPECT_GT(std::count(vector.begin(), vector.end(), 0), 0);
    EXPECT_LT(std::count(vector.begin(), vector.end(), 0), int64_t(vector.size() / 2)); // most pixels drawn
}

} // namespace
} // namespace vx::rk::gpu::test

namespace vx::rk::gpu::test {
namespace {

TEST_F(RasterTest, HostileCoordinatesAndViewportsDrawSafely) {
    // Extreme, non-finite and behind-the-camera values: the pass completes, every pixel is counted
    // at most once per draw, and the run repeats byte for byte.
    const float values[] = {0,      1,     -1,  0.5f,     1e-30f,    -1e-30f, 1e30f,
                            -1e30f, 3e38f, NAN, INFINITY, -INFINITY, 1e7f,    -1e7f};
    std::mt19937 random(11);
    std::uniform_int_distribution<size_t> pick(0, std::size(values) - 1);
    const Viewport viewports[] = {{0, 0, 16, 16, 0, 1},          {-1e9, 5, 16, 16, 0, 1},
                                  {3.5, -2.25, 1e-9, 1e9, 0, 1}, {0, 0, 1e30, 1e30, -1, 2},
                                  {NAN, 0, 16, 16, 0, 1},        {0, 0, -4, 16, 0, 1},
                                  {2e9, 2e9, 16, 16, 0, 1},      {0, 0, 16, INFINITY, 0, 1}};
    auto render = [&](uint32_t samples) {
        std::mt19937 r = random;
        Target t(16, 16, samples, {}, PixelFormat::R8Unorm);
        auto pipeline = t.pipeline({.color = additive(PixelFormat::R8Unorm)});
        auto buffer = t.run([&](RenderEncoder& e) {
            for (const Viewport& v : viewports) {
                e.setViewport(v);
                // A plain triangle and one reaching far out, then random ones.
                std::vector<TestVertex> tris = {{-1, -1, 0, 1, {}},    {1, -1, 0, 1, {}},
                                                {-1, 1, 0, 1, {}},     {-1, -1, 0, 1, {}},
                                                {1e30f, -1, 0, 1, {}}, {-1, 1, 0.5f, 1e-30f, {}}};
                for (int k = 0; k < 30; ++k) {
                    const float w = values[pick(r)];
                    tris.push_back({values[pick(r)], values[pick(r)], values[pick(r)], k % 3 ? w : 1, {}});
                }
                drawSolid(e, *t.device, pipeline, tris, cOne);
            }
        });
        EXPECT_EQ(buffer->status(), CommandBufferStatus::Completed) << buffer->errorDescription();
        return t.bytes();
    };
    for (uint32_t samples : {1u, 4u}) {
        const auto bytes = render(samples);
        for (uint8_t c : bytes)
            EXPECT_LE(c, std::size(viewports) * 12);
        EXPECT_GT(std::count_if(bytes.begin(), bytes.end(), [](uint8_t c) { return c != 0; }), 0);
        EXPECT_EQ(bytes, render(samples));
    }
}

} // namespace
} // namespace vx::rk::gpu::test

namespace vx::rk::gpu::test {
namespace {

// Whether the sample (sx, sy) in 1/256 pixels lies inside the triangle by the top-left rule,
// evaluated point by point.
bool insideByRule(const int64_t (&x)[3], const int64_t (&y)[3], int64_t sx, int64_t sy) {
    int64_t area = (x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]);
    if (area == 0) return false;
    int order[3] = {0, 1, 2};
    if (area < 0) std::swap(order[1], order[2]);
    for (int i = 0; i < 3; ++i) {
        const int a = order[i], b = order[(i + 1) % 3];
        const int64_t dx = x[b] - x[a], dy = y[b] - y[a];
        const int64_t e = dx * (sy - y[a]) - dy * (sx - x[a]);
        const bool topLeft = dy < 0 || (dy == 0 && dx > 0);
        if (e < (topLeft ? 0 : 1)) return false;
    }
    return true;
}

TEST_F(RasterTest, CoverageMatchesThePointRuleForRandomTriangles) {
    // Corners on the 1/256 grid (so snapping keeps them), many on pixel centres and edges.
    std::mt19937 random(5);
    std::uniform_int_distribution<int> coord(-2 * 256, 18 * 256), coarse(-2, 36);
    const int64_t samples4[4][2] = {{96, 32}, {224, 96}, {32, 160}, {160, 224}};
    for (int round = 0; round < 60; ++round) {
        int64_t x[3], y[3];
        for (int k = 0; k < 3; ++k) {
            x[k] = round % 2 ? coord(random) : coarse(random) * 128;
            y[k] = round % 2 ? coord(random) : coarse(random) * 128;
        }
        std::vector<float> xy;
        for (int k = 0; k < 3; ++k)
            xy.insert(xy.end(), {x[k] / 256.0f, y[k] / 256.0f});
        for (uint32_t samples : {1u, 4u}) {
            Target t(16, 16, samples);
            auto pipeline = t.pipeline({});
            t.run([&](RenderEncoder& e) {
                drawSolid(e, *t.device, pipeline, windowTriangles(xy, 16, 16), cWhite);
            });
            const auto bytes = t.bytes();
            for (int py = 0; py < 16; ++py)
                for (int px = 0; px < 16; ++px) {
                    uint32_t s[4] = {};
                    for (uint32_t k = 0; k < samples; ++k) {
                        const int64_t sx = px * 256 + (samples == 1 ? 128 : samples4[k][0]);
                        const int64_t sy = py * 256 + (samples == 1 ? 128 : samples4[k][1]);
                        s[k] = insideByRule(x, y, sx, sy) ? 255 : 0;
                    }
                    const uint8_t expected =
                        samples == 1 ? uint8_t(s[0]) : resolveMean(s[0], s[1], s[2], s[3]);
                    ASSERT_EQ(t.pixel(bytes, px, py)[0], expected)
                        << round << " " << samples << " " << px << " " << py;
                }
        }
    }
}

} // namespace
} // namespace vx::rk::gpu::test

namespace vx::rk::gpu::test {
namespace {

TEST_F(RasterTest, WideAndNarrowTrianglesMatchThePointRule) {
    // Boxes from a pixel to the whole target wide, so rows are solved both edge by edge and sample
    // by sample; the triangles are drawn one after another with additive blending.
    constexpr uint32_t W = 96, H = 40;
    std::mt19937 random(11);
    std::uniform_int_distribution<int> corner(-8 * 256, 104 * 256), offset(-30 * 256, 30 * 256);
    std::uniform_int_distribution<int> pick(0, 1);
    const int64_t samples4[4][2] = {{96, 32}, {224, 96}, {32, 160}, {160, 224}};
    constexpr int cTriangles = 80;
    int64_t x[cTriangles][3], y[cTriangles][3];
    int narrow = 0, wide = 0;
    for (int n = 0; n < cTriangles; ++n) {
        // Half the triangles lie within a few pixels of their first corner.
        const int spread = pick(random) == 0 ? 4 * 256 : 0;
        for (int k = 0; k < 3; ++k) {
            x[n][k] = k && spread ? x[n][0] + offset(random) % spread : corner(random);
            y[n][k] = k && spread ? y[n][0] + offset(random) % spread : corner(random) % (H * 256 + 4 * 256);
            // Every other triangle on a grid of 1/8 or 1/2 pixel, so samples lie on its edges and corners.
            const int64_t grid = n % 4 == 1 ? 32 : 128;
            if (n % 2) x[n][k] = x[n][k] / grid * grid, y[n][k] = y[n][k] / grid * grid;
        }
        const int64_t span = std::max({x[n][0], x[n][1], x[n][2]}) - std::min({x[n][0], x[n][1], x[n][2]});
        (span < 16 * 256 ? narrow : wide) += 1;
    }
    ASSERT_GT(narrow, 5);
    ASSERT_GT(wide, 5);
    for (uint32_t samples : {1u, 4u}) {
        Target t(W, H, samples, {}, PixelFormat::R8Unorm);
        auto pipeline = t.pipeline({.color = additive(PixelFormat::R8Unorm)});
        t.run([&](RenderEncoder& e) {
            for (int n = 0; n < cTriangles; ++n) {
                std::vector<float> xy;
                for (int k = 0; k < 3; ++k)
                    xy.insert(xy.end(), {x[n][k] / 256.0f, y[n][k] / 256.0f});
                drawSolid(e, *t.device, pipeline, windowTriangles(xy, W, H), cOne);
            }
        });
        const auto bytes = t.bytes();
        for (uint32_t py = 0; py < H; ++py)
            for (uint32_t px = 0; px < W; ++px) {
                uint32_t s[4] = {};
                for (uint32_t k = 0; k < samples; ++k) {
                    const int64_t sx = px * 256 + (samples == 1 ? 128 : samples4[k][0]);
                    const int64_t sy = py * 256 + (samples == 1 ? 128 : samples4[k][1]);
                    for (int n = 0; n < cTriangles; ++n)
                        s[k] += insideByRule(x[n], y[n], sx, sy);
                }
                const uint8_t expected = samples == 1 ? uint8_t(s[0]) : resolveMean(s[0], s[1], s[2], s[3]);
                ASSERT_EQ(t.pixel(bytes, px, py)[0], expected) << samples << " " << px << " " << py;
            }
    }
}

TEST_F(RasterTest, LargePassesKeepSubmissionOrderAndClearOnce) {
    // 40,000 unit squares (80,000 triangles in draws of uneven size), each opaque in a colour of its
    // own: a pixel ends in the colour of the last square over it. The first 20,000 squares visit the
    // first 4,000 pixels of a 64 x 64 target, the rest only the first 50; the last 96 pixels keep the
    // clear colour. Far more triangles than one pool's setup batch holds, with 1 and 8 threads.
    constexpr uint32_t S = 64;
    constexpr int cSquares = 40000, cFirstPart = 20000, cFirstPixels = 4000, cLatePixels = 50;
    const auto pixelOf = [&](int k) { return k < cFirstPart ? k % cFirstPixels : k % cLatePixels; };
    const auto colourOf = [](int k) {
        return std::array<uint8_t, 4>{uint8_t(k & 255), uint8_t(k >> 8 & 255), uint8_t(k * 7 & 255), 255};
    };
    std::vector<int> last(S * S, -1);
    for (int k = 0; k < cSquares; ++k)
        last[size_t(pixelOf(k))] = k;
    for (uint32_t threads : {1u, 8u})
        for (uint32_t samples : {1u, 4u}) {
            Target t(S, S, samples, {.threads = threads});
            t.clear = {0.2, 0.4, 0.6, 0.8};
            auto pipeline = t.pipeline({.fragment = "varyingFragment", .color = {PixelFormat::RGBA8Unorm}});
            t.run([&](RenderEncoder& e) {
                for (int k0 = 0; k0 < cSquares;) {
                    const int k1 = std::min(cSquares, k0 + 7777);
                    std::vector<TestVertex> vertices;
                    for (int k = k0; k < k1; ++k) {
                        const int p = pixelOf(k);
                        const float x0 = float(p % S), y0 = float(p / S);
                        const auto c = colourOf(k);
                        const float corners[12] = {x0, y0, x0 + 1, y0,     x0 + 1, y0 + 1,
                                                   x0, y0, x0 + 1, y0 + 1, x0,     y0 + 1};
                        for (int i = 0; i < 6; ++i)
                            vertices.push_back({corners[2 * i] / S * 2 - 1,
                                                1 - corners[2 * i + 1] / S * 2,
                                                0,
                                                1,
                                                {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, 1}});
                    }
                    drawSolid(e, *t.device, pipeline, vertices, cWhite);
                    k0 = k1;
                }
            });
            const auto bytes = t.bytes();
            for (uint32_t p = 0; p < S * S; ++p) {
                const std::array<uint8_t, 4> expected =
                    last[p] < 0 ? std::array<uint8_t, 4>{51, 102, 153, 204} : colourOf(last[p]);
                ASSERT_EQ(t.pixel(bytes, p % S, p / S), expected) << threads << " " << samples << " " << p;
            }
        }
}

} // namespace
} // namespace vx::rk::gpu::test

namespace vx::rk::gpu::test {
namespace {

TEST_F(RasterTest, VaryingsAVertexLeavesUnwrittenAreZero) {
    // The first triangle (upper left) writes white varyings; the second's vertices (upper right)
    // write none, though the vertex before them did, so it shades (0, 0, 0, 0). With four varyings
    // and with six (the count of text, the colour from the last four).
    struct Case {
        const char* vertex;
        const char* fragment;
    };
    for (const Case& c : {Case{"firstTriangleVertex", "varyingFragment"},
                          Case{"firstTriangleSixVertex", "lastFourFragment"}}) {
        Target t(16, 16);
        t.clear = {0.5, 0.5, 0.5, 0.5};
        auto pipeline = t.pipeline({.fragment = c.fragment, .vertex = c.vertex});
        std::vector<TestVertex> vertices = windowTriangles({0, 0, 8, 0, 0, 16, 8, 0, 16, 0, 16, 16}, 16, 16);
        for (TestVertex& v : vertices)
            for (float& value : v.v)
                value = 1;
        t.run([&](RenderEncoder& e) { drawSolid(e, *t.device, pipeline, vertices, cWhite); });
        const auto bytes = t.bytes();
        const std::array<uint8_t, 4> white{255, 255, 255, 255}, zero{0, 0, 0, 0};
        EXPECT_EQ(t.pixel(bytes, 1, 1), white) << c.vertex;
        EXPECT_EQ(t.pixel(bytes, 14, 1), zero) << c.vertex;
        EXPECT_EQ(t.pixel(bytes, 15, 14), zero) << c.vertex;
    }
}

TEST_F(RasterTest, AVertexWithAnInfiniteOrNaNCoordinateDropsItsTriangle) {
    // A z or w that the clip planes and the window transform would let through (w = infinity puts
    // the vertex at the centre): only the test of the program's position drops the triangle.
    Target t(16, 16);
    auto pipeline = t.pipeline({});
    for (int coordinate : {2, 3})
        for (float bad : {NAN, INFINITY, -INFINITY}) {
            std::vector<TestVertex> tri = {{-1, -1, 0.5f, 1, {}}, {3, -1, 0.5f, 1, {}}, {-1, 3, 0.5f, 1, {}}};
            (coordinate == 2 ? tri[1].z : tri[1].w) = bad;
            t.run([&](RenderEncoder& e) { drawSolid(e, *t.device, pipeline, tri, cWhite); });
            const auto bytes = t.bytes();
            EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), std::ptrdiff_t(bytes.size()))
                << "coordinate " << coordinate << " = " << bad;
        }
}

} // namespace
} // namespace vx::rk::gpu::test

namespace vx::rk::gpu::test {
namespace {

TEST_F(RasterTest, AVertexFailureInALaterSetupBatchFailsThePassAndTheNextPassDraws) {
    // The vertex buffer ends 30,000 triangles into a draw of 40,000: the set-up of a later batch
    // fails with the message a short pass gives, and the next pass draws only what it is given.
    for (uint32_t threads : {1u, 8u}) {
        Target t(32, 32, 1, {.threads = threads});
        auto pipeline = t.pipeline({});
        const auto tri = windowTriangles(rectangle(0, 0, 32, 32), 32, 32);
        std::vector<TestVertex> vertices;
        while (vertices.size() < 90000)
            vertices.insert(vertices.end(), tri.begin(), tri.end());
        const auto draw = [&](const std::vector<TestVertex>& from, uint64_t count) {
            return t.run([&](RenderEncoder& e) {
                e.setRenderPipeline(pipeline);
                e.setVertexBuffer(vertexBuffer(*t.device, from), 0, 0);
                e.setFragmentBytes(&cWhite, sizeof cWhite, 0);
                e.drawPrimitives(PrimitiveType::Triangle, 0, count);
            });
        };
        const std::string shortPass = draw(tri, 9)->errorDescription();
        EXPECT_FALSE(shortPass.empty());
        const auto failed = draw(vertices, 120000);
        EXPECT_EQ(failed->status(), CommandBufferStatus::Error) << threads;
        EXPECT_EQ(failed->errorDescription(), shortPass) << threads;
        // The upper right triangle alone, over a cleared target.
        const auto next = draw(vertices, 3);
        EXPECT_EQ(next->status(), CommandBufferStatus::Completed) << threads;
        const auto bytes = t.bytes();
        EXPECT_EQ(t.pixel(bytes, 31, 0), (std::array<uint8_t, 4>{255, 255, 255, 255})) << threads;
        EXPECT_EQ(t.pixel(bytes, 0, 31), (std::array<uint8_t, 4>{0, 0, 0, 0})) << threads;
    }
}

} // namespace
} // namespace vx::rk::gpu::test
