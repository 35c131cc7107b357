/*
 * Checks blending, texture sampling and texel access against values worked out by hand, and then
 * checks the run versions of blending against the one-pixel version. In those later tests two
 * buffers start with the same random bytes; one goes through the run function, the other through
 * blendPixel, and the whole buffers are compared, so skipped pixels must keep their bytes. Two
 * tests draw through a render pass to show that the same numbers come out of a real draw. The
 * random engines have fixed seeds, so a failure repeats.
 */
#include <cmath>
#include <random>

#include "GpuTestSupport.h"
#include "gpu/Blend.h"
#include "gpu/Sample.h"

namespace vx::rk::gpu::test {
namespace {

class BlendSampleTest : public GpuTest {};

TEST_F(BlendSampleTest, SourceOverBytes) {
    // The alpha channel is weighted by the source alpha as well. In the last row it is 0.25 x 0.25
    // + 1 x 0.75 = 0.8125, which is 207.19 and gives 207, while the colours are 0.75 x 255 =
    // 191.25 and give 191.
    struct Case {
        Float4 source;
        std::array<uint8_t, 4> destination, expected;
    } cases[] = {
        // 0.5 x 255 = 127.5 rounds to even 128; alpha 0.5 x 0.5 + 1 x 0.5 = 0.75 -> 191.25 -> 191.
        {{1, 0, 0, 0.5f}, {0, 0, 255, 255}, {128, 0, 128, 191}},
        {{1, 1, 1, 0}, {10, 20, 30, 40}, {10, 20, 30, 40}},
        {{0.2f, 0.4f, 0.6f, 1}, {10, 20, 30, 40}, {51, 102, 153, 255}},
        {{2, -1, NAN, 1}, {0, 0, 0, 0}, {255, 0, 0, 255}}, // clamped, NaN as 0
        {{0, 0, 0, 0.25f}, {255, 255, 255, 255}, {191, 191, 191, 207}},
    };
    for (const Case& c : cases) {
        std::array<uint8_t, 4> d = c.destination;
        blendPixel(sourceOver(), c.source, d.data(), 4);
        EXPECT_EQ(d, c.expected) << c.source.x << " " << c.source.w;
    }
}

TEST_F(BlendSampleTest, SourceOverThroughARenderPass) {
    Target t(2, 2);
    // The clear colour is the blue destination of the first row in SourceOverBytes, so the draw
    // must give that row's bytes.
    t.clear = {0, 0, 1, 1};
    auto pipeline = t.pipeline({.color = sourceOver()});
    t.run([&](RenderEncoder& e) {
        // The triangle reaches to 4 on both axes and so covers the 2 x 2 target: the centre of the
        // last pixel, (1.5, 1.5), has the sum 3, inside the edge x + y = 4.
        drawSolid(e, *t.device, pipeline, windowTriangles({0, 0, 4, 0, 0, 4}, 2, 2), {1, 0, 0, 0.5f});
    });
    EXPECT_EQ(t.pixel(t.bytes(), 1, 1), (std::array<uint8_t, 4>{128, 0, 128, 191}));
}

TEST_F(BlendSampleTest, OtherFactorsAndSingleChannelTargets) {
    // With only a format given, blending is off and the source replaces the old bytes: 0.25 x 255
    // = 63.75 gives 64.
    const ColorAttachmentDescriptor replace{PixelFormat::RGBA8Unorm};
    std::array<uint8_t, 4> d{9, 9, 9, 9};
    blendPixel(replace, {0.25f, 0.75f, 0.5f, 1}, d.data(), 4);
    EXPECT_EQ(d, (std::array<uint8_t, 4>{64, 191, 128, 255}));
    d = {200, 0, 0, 0};
    blendPixel(additive(), {0.5f, 0, 0, 0}, d.data(), 4);
    EXPECT_EQ(d[0], 255); // clamped after the sum
    uint8_t r = 100;
    // A single-channel target takes one byte per pixel, and the other channels of the source are
    // dropped.
    blendPixel(sourceOver(PixelFormat::R8Unorm), {1, 0, 0, 0.5f}, &r, 1);
    EXPECT_EQ(r, 178); // 0.5 + 100 / 255 x 0.5 = 0.696... -> 177.5 -> 178
}

TEST_F(BlendSampleTest, ByteConversionRoundsHalfToEven) {
    // Two cases sit on a half: 1/510 is 0.5 steps and goes down to 0, 3/510 is 1.5 steps and goes
    // up to 2. Adding 0.5 and truncating would turn the first into 1.
    struct Case {
        float value;
        uint8_t byte;
    } cases[] = {{0.5f, 128}, {0.25f, 64}, {0.75f, 191},    {0, 0},         {1, 255},        {-0.1f, 0},
                 {1.5f, 255}, {NAN, 0},    {INFINITY, 255}, {-INFINITY, 0}, {1.0f / 510, 0}, {3.0f / 510, 2}};
    for (const Case& c : cases)
        EXPECT_EQ(unormByte(c.value), c.byte) << c.value;
}

TEST_F(BlendSampleTest, ResolveMeanRoundsHalfToEven) {
    // The sums decide the rounding: 6 / 4 = 1.5 and 10 / 4 = 2.5 both give 2, and 30 / 4 = 7.5
    // gives 8. Adding 2 before dividing by 4 would give 3 for the second.
    struct Case {
        uint32_t s[4];
        uint8_t mean;
    } cases[] = {{{255, 255, 0, 0}, 128}, {{1, 0, 0, 1}, 0}, {{3, 0, 0, 0}, 1}, {{2, 1, 1, 2}, 2},
                 {{1, 1, 1, 2}, 1},       {{3, 2, 2, 3}, 2}, {{3, 3, 3, 3}, 3}, {{255, 255, 255, 255}, 255},
                 {{2, 2, 1, 0}, 1},       {{7, 7, 7, 9}, 8}};
    for (const Case& c : cases)
        EXPECT_EQ(resolveMean(c.s[0], c.s[1], c.s[2], c.s[3]), c.mean);
}

// A 2 x 2 single-channel texture: 0, 100 on the top row, 200, 50 below.
std::shared_ptr<Texture> checker(Device& device) {
    auto t = device.newTexture({PixelFormat::R8Unorm, 2, 2});
    const uint8_t bytes[4] = {0, 100, 200, 50};
    EXPECT_TRUE(t->replaceRegion({{0, 0, 0}, {2, 2, 1}}, 0, bytes, 2));
    return t;
}

TEST_F(BlendSampleTest, SamplingNearestBilinearRepeatClamp) {
    Device device({});
    auto t = checker(device);
    const SamplerFilter N = SamplerFilter::Nearest, L = SamplerFilter::Linear;
    const AddressMode C = AddressMode::ClampToEdge, R = AddressMode::Repeat;
    // Texel centres lie at 0.25 and 0.75, and the linear position is 2u - 0.5. For u = 0.375 that
    // is 0.25, a quarter of the way from 0 to 100. With Repeat, u = 0 lies at -0.5, halfway
    // between the wrapped texel 100 and texel 0, which gives 50; Clamp gives 0 there. A NaN
    // coordinate samples like 0.
    struct Case {
        SamplerFilter filter;
        AddressMode mode;
        float u, v;
        float expected; // in units of 1/255
    } cases[] = {
        {N, C, 0.25f, 0.25f, 0},
        {N, C, 0.75f, 0.25f, 100},
        {N, C, 0.74f, 0.76f, 50},
        {N, C, -3, 0.25f, 0},
        {N, C, 7, 0.75f, 50},
        {N, R, 1.25f, 0.25f, 0},
        {N, R, -0.25f, 0.25f, 100},
        {N, R, 0.75f, 1.75f, 50},
        {L, C, 0.25f, 0.25f, 0},
        {L, C, 0.5f, 0.25f, 50},
        {L, C, 0.5f, 0.5f, 87.5f},
        {L, C, 0.375f, 0.25f, 25},
        {L, C, 0, 0, 0},
        {L, C, 1, 1, 50},
        {L, R, 0, 0.25f, 50},
        {L, R, 0, 0, 87.5f},
        {L, R, 1.25f, 0.25f, 0},
        {L, C, NAN, 0.25f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.filter) << " " << int(c.mode) << " " << c.u << " " << c.v);
        // Both filters are the same, so the result does not depend on which of them the sampler
        // picks.
        const Sampler s({c.filter, c.filter, c.mode, c.mode, true});
        const Float4 r = sample(*t, s, c.u, c.v);
        EXPECT_FLOAT_EQ(r.x, c.expected / 255.0f);
        // The texture has no alpha channel, and the missing value reads as 1.
        EXPECT_EQ(r.w, 1.0f);
    }
}

TEST_F(BlendSampleTest, BilinearWeightsAreExactFloats) {
    Device device({});
    auto t = device.newTexture({PixelFormat::RGBA8Unorm, 4, 1});
    // Four texels in a row: black, red, green and blue.
    const uint8_t bytes[16] = {0, 0, 0, 255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255};
    ASSERT_TRUE(t->replaceRegion({{0, 0, 0}, {4, 1, 1}}, 0, bytes, 16));
    const Sampler s({SamplerFilter::Linear, SamplerFilter::Linear});
    // u = 0.3: x = 1.2 - 0.5 = 0.7 between texels 0 and 1.
    const Float4 r = sample(*t, s, 0.3f, 0.5f);
    // The weight is formed with the same float steps and not written as 0.7, because the
    // comparison below is exact.
    const float a = 0.3f * 4 - 0.5f;
    EXPECT_EQ(r.x, a * 1.0f);
    EXPECT_EQ(r.y, 0.0f);
    // Texel units without normalised coordinates: the centre of texel 2.
    const Sampler texels({SamplerFilter::Linear, SamplerFilter::Linear, AddressMode::ClampToEdge,
                          AddressMode::ClampToEdge, false});
    // Position 2.5 - 0.5 = 2 falls on texel 2 itself, so green gets the full weight and its
    // neighbours none.
    EXPECT_EQ(sample(*t, texels, 2.5f, 0.5f).y, 1.0f);
}

TEST_F(BlendSampleTest, TexelReadsAndWritesByFormat) {
    Device device({});
    auto depth = device.newTexture({PixelFormat::Depth32Float, 2, 1});
    // 0.375 is exact in binary, so the depth must come back unchanged, without being rounded to a
    // byte.
    writeTexel(*depth, 1, 0, {0.375f, 0, 0, 0});
    EXPECT_EQ(readTexel(*depth, 1, 0).x, 0.375f);
    auto rgba = device.newTexture({PixelFormat::RGBA8Unorm, 1, 1});
    writeTexel(*rgba, 0, 0, {0.5f, NAN, 2, 0.25f});
    uint8_t p[4];
    ASSERT_TRUE(rgba->getBytes(p, 4, {{0, 0, 0}, {1, 1, 1}}, 0));
    EXPECT_EQ((std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]}), (std::array<uint8_t, 4>{128, 0, 255, 64}));
    writeTexel(*rgba, 5, 5, {1, 1, 1, 1}); // outside: nothing
    // A read outside the texture gives zero even for alpha, and the write just before it has left
    // no trace.
    EXPECT_EQ(readTexel(*rgba, 5, 5).w, 0.0f);
}

TEST_F(BlendSampleTest, TexturedDrawSamplesAtFragmentVaryings) {
    // A 2 x 2 texture stretched over 4 x 4 pixels with bilinear clamp: pixel centres sample at u =
    // (x + 0.5) / 4.
    Target t(4, 4);
    auto texture = checker(*t.device);
    auto sampler = t.device->newSampler({SamplerFilter::Linear, SamplerFilter::Linear});
    auto pipeline = t.pipeline({.fragment = "textureFragment"});
    std::vector<TestVertex> quad;
    // The corners serve as texture coordinates and, scaled to -1 to 1, as positions. y is flipped,
    // so the top row of the texture lands on the top row of the target.
    for (auto [x, y] :
         std::initializer_list<std::pair<float, float>>{{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}})
        quad.push_back({x * 2 - 1, 1 - y * 2, 0, 1, {x, y, 0, 0}});
    t.run([&](RenderEncoder& e) {
        e.setRenderPipeline(pipeline);
        e.setVertexBuffer(vertexBuffer(*t.device, quad), 0, 0);
        e.setFragmentTexture(texture, 0);
        e.setFragmentSampler(sampler, 0);
        e.drawPrimitives(PrimitiveType::Triangle, 0, 6);
    });
    const auto bytes = t.bytes();
    // (1, 0): u = 0.375 -> 25 between 0 and 100 on the clamped top row.
    EXPECT_EQ(t.pixel(bytes, 1, 0)[0], 25);
    // Pixel 0 samples at u = 0.125, which is position -0.25 and is clamped to texel 0. Pixel 3
    // lies at 1.25 and is clamped to texel 1, so the corners show the plain texels 0 and 50.
    EXPECT_EQ(t.pixel(bytes, 0, 0)[0], 0);
    EXPECT_EQ(t.pixel(bytes, 3, 3)[0], 50);
    // (1, 1): u = v = 0.375 -> 0.75 x 0.75 x 0 + 0.25 x 0.75 x 100 + 0.75 x 0.25 x 200 + 0.0625 x 50.
    EXPECT_EQ(t.pixel(bytes, 1, 1)[0], 59); // 59.375
}

} // namespace
} // namespace vx::rk::gpu::test

namespace vx::rk::gpu::test {
namespace {

// Factor sets for the run paths against the one-pixel rule.
std::vector<ColorAttachmentDescriptor> factorSets() {
    // The entry with only a format does no blending. The entries with Zero and One factors let one
    // side of the sum drop out, a case that a run path could be tempted to shortcut.
    return {
        sourceOver(),
        additive(),
        {PixelFormat::RGBA8Unorm},
        {PixelFormat::RGBA8Unorm, true, BlendFactor::SourceAlpha, BlendFactor::OneMinusSourceAlpha,
         BlendFactor::One, BlendFactor::OneMinusSourceAlpha},
        {PixelFormat::RGBA8Unorm, true, BlendFactor::Zero, BlendFactor::SourceAlpha,
         BlendFactor::OneMinusSourceAlpha, BlendFactor::Zero},
        {PixelFormat::RGBA8Unorm, true, BlendFactor::One, BlendFactor::Zero, BlendFactor::SourceAlpha,
         BlendFactor::OneMinusSourceAlpha},
        {PixelFormat::RGBA8Unorm, true, BlendFactor::SourceAlpha, BlendFactor::SourceAlpha, BlendFactor::One,
         BlendFactor::Zero},
    };
}

TEST_F(BlendSampleTest, SpanBlendingMatchesThePixelRule) {
    // The run path must give the bytes of the one-pixel rule for every factor set and odd inputs.
    std::mt19937 random(3);
    // The range goes past 0 and 1 on both sides, so that clamping is exercised too.
    std::uniform_real_distribution<float> unit(-0.25f, 1.25f);
    std::uniform_int_distribution<int> byte(0, 255);
    for (const auto& a : factorSets()) {
        Float4 colors[64];
        uint8_t keep[64], span[256], single[256];
        for (int i = 0; i < 64; ++i) {
            colors[i] = {unit(random), unit(random), unit(random), unit(random)};
            // Two fixed pixels carry NaN and the infinities, one in its colours and one in its
            // alpha. A vector path can easily treat these differently from the scalar rule.
            if (i == 5) colors[i] = {NAN, INFINITY, -INFINITY, 0.5f};
            if (i == 6) colors[i].w = NAN;
            // Pixels 3, 10, 17 and so on are skipped, so the gaps fall at changing places within
            // groups of four or eight.
            keep[i] = i % 7 != 3;
        }
        for (int k = 0; k < 256; ++k)
            span[k] = single[k] = uint8_t(byte(random));
        blendSpan(a, colors, keep, span, 64, 4);
        for (int i = 0; i < 64; ++i)
            if (keep[i]) blendPixel(a, colors[i], single + 4 * i, 4);
        EXPECT_EQ(std::vector<uint8_t>(span, span + 256), std::vector<uint8_t>(single, single + 256));
        // One colour for a run of 61 pixels (groups of eight and four, then single pixels).
        for (const Float4& c : {colors[0], colors[5], colors[6], colors[9]}) {
            for (int k = 0; k < 256; ++k)
                span[k] = single[k] = uint8_t(byte(random));
            // The final true makes the pointer refer to one colour for the whole run. 61 is 7 x 8
            // + 4 + 1, so each group size is used, and the last three pixels of the buffer must
            // stay as they were.
            blendSpan(a, &c, keep, span, 61, 4, true);
            for (int i = 0; i < 61; ++i)
                if (keep[i]) blendPixel(a, c, single + 4 * i, 4);
            EXPECT_EQ(std::vector<uint8_t>(span, span + 256), std::vector<uint8_t>(single, single + 256));
        }
    }
}

} // namespace
} // namespace vx::rk::gpu::test

namespace vx::rk::gpu::test {
namespace {

// One pixel with four samples of four bytes, tried with the 16 possible masks. Bit k selects
// sample k: mask 5 blends bytes 0 to 3 and 8 to 11, and mask 0 must change nothing.
TEST_F(BlendSampleTest, SampleBlendingMatchesThePixelRule) {
    std::mt19937 random(4);
    std::uniform_real_distribution<float> unit(-0.25f, 1.25f);
    std::uniform_int_distribution<int> byte(0, 255);
    for (const auto& a : {sourceOver(), additive(), ColorAttachmentDescriptor{PixelFormat::RGBA8Unorm}})
        for (uint8_t mask = 0; mask < 16; ++mask) {
            const Float4 c{unit(random), unit(random), unit(random), unit(random)};
            uint8_t samples[16], expected[16];
            for (int k = 0; k < 16; ++k)
                samples[k] = expected[k] = uint8_t(byte(random));
            blendSamples(a, c, mask, samples, 4);
            for (uint32_t k = 0; k < 4; ++k)
                if (mask >> k & 1) blendPixel(a, c, expected + 4 * k, 4);
            EXPECT_EQ(std::vector<uint8_t>(samples, samples + 16),
                      std::vector<uint8_t>(expected, expected + 16))
                << int(mask);
        }
}

TEST_F(BlendSampleTest, SampleSpansMatchThePixelRule) {
    // Opaque colours (alpha at or past 1, and just below it) over stored samples take the path that
    // never reads them; every factor set must still give the bytes of the one-pixel rule.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(-0.25f, 1.25f);
    std::uniform_int_distribution<int> byte(0, 255);
    // The values next to 1 matter most: 1 and 1.5 hide the old sample completely under
    // source-over, while the float just below 1 still lets it count.
    const float alphas[] = {1, 1.5f, std::nextafter(1.0f, 0.0f), 0, -0.0f, 0.5f, NAN};
    for (const auto& a : factorSets()) {
        constexpr uint32_t n = 40;
        Float4 colors[n];
        uint8_t masks[n], span[16 * n], single[16 * n];
        for (uint32_t i = 0; i < n; ++i) {
            // Seven alphas against 16 masks have no common factor, so an alpha meets different
            // masks along the run.
            colors[i] = {unit(random), unit(random), unit(random), alphas[i % std::size(alphas)]};
            // Negative zero and NaN are set on different strides, so they meet different alphas
            // and masks as well.
            if (i % 5 == 2) colors[i].x = -0.0f;
            if (i % 9 == 4) colors[i].y = NAN;
            masks[i] = uint8_t(i % 16);
        }
        for (uint32_t k = 0; k < 16 * n; ++k)
            span[k] = single[k] = uint8_t(byte(random));
        blendSampleSpan(a, colors, masks, span, n, 4, false);
        // Sample k of pixel i starts at byte 16i + 4k, so sample 2 of pixel 3 is at 56. Samples
        // whose mask bit is clear are left alone here and must match in the run's buffer too.
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t k = 0; k < 4; ++k)
                if (masks[i] >> k & 1) blendPixel(a, colors[i], single + 16 * i + 4 * k, 4);
        EXPECT_EQ(std::vector<uint8_t>(span, span + 16 * n), std::vector<uint8_t>(single, single + 16 * n));
    }
}

} // namespace
} // namespace vx::rk::gpu::test
