// Glyph quads drawn with the device's coverage blit and with the general path give the same bytes.
#include "mac/DeviceTest.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <vector>

#include "TextSupport.h"
#include "draw/DrawProgram.h"
#include "gpu/CoverageBlit.h"
#include "gpu/Device.h"

namespace vx {
namespace {

namespace gpu = rk::gpu;
using Bytes = std::vector<uint8_t>;

class CoverageBlit : public gpu::test::DeviceTest {
protected:
    void TearDown() override {
        gpu::setCoverageBlit(true);
        DeviceTest::TearDown();
    }
};

constexpr uint32_t cAtlas = 128, cWidth = 96, cHeight = 80;

// An atlas of 12 x 14 cells, each with a zero border, some wholly empty, the others random ink with
// runs of zeros and full coverage.
Bytes atlasTexels() {
    Bytes texels(cAtlas * cAtlas, 0);
    std::mt19937 random(11);
    for (uint32_t y = 0; y < cAtlas; ++y)
        for (uint32_t x = 0; x < cAtlas; ++x) {
            const uint32_t cx = x % 12, cy = y % 14, cell = x / 12 + 11 * (y / 14);
            if (cx == 0 || cy == 0 || cx == 11 || cy == 13 || cell % 5 == 3) continue;
            const uint32_t r = random() % 8;
            texels[y * cAtlas + x] = r < 2 ? 0 : (r < 4 ? 255 : uint8_t(random()));
        }
    return texels;
}

struct Quad {
    double x, y, w, h; // pixels
    double turn;       // about (x, y)
    uint32_t cell;     // atlas cell, its ink 10 x 12 texels from (1, 1)
    double texelsWide, texelsHigh;
    rk::float4 colour;
    // Set: the right corners take this colour, and the texels start here instead of at the cell's.
    std::optional<rk::float4> rightColour = std::nullopt;
    std::optional<rk::float2> texelOrigin = std::nullopt;
    bool otherDiagonal = false;  // split from the top left to the bottom right corner
    bool flatSecondHalf = false; // the second triangle's last corner is the top right one: no area
    // Set: the second triangle's first corner is the bottom left one's position and texels in this
    // colour, so that its record differs from that corner's in the colour alone.
    std::optional<rk::float4> repeatColour = std::nullopt;
};

void append(std::vector<rk::TextVertex>& out, const Quad& q) {
    const double c = std::cos(q.turn), s = std::sin(q.turn);
    const auto at = [&](double dx, double dy) {
        return rk::float2{float(q.x + dx * c - dy * s), float(q.y + dx * s + dy * c)};
    };
    const double cx = q.texelOrigin ? double(q.texelOrigin->x) : double(q.cell % 10 * 12 + 1);
    const double cy = q.texelOrigin ? double(q.texelOrigin->y) : double(q.cell / 10 % 9 * 14 + 1);
    const float u0 = float(cx / cAtlas), v0 = float(cy / cAtlas);
    const float u1 = float((cx + q.texelsWide) / cAtlas), v1 = float((cy + q.texelsHigh) / cAtlas);
    const rk::float2 p00 = at(0, 0), p10 = at(q.w, 0), p01 = at(0, q.h), p11 = at(q.w, q.h);
    const rk::float4 right = q.rightColour.value_or(q.colour);
    const rk::TextVertex v00{p00, {u0, v0}, q.colour}, v10{p10, {u1, v0}, right},
        v01{p01, {u0, v1}, q.colour}, v11{p11, {u1, v1}, right};
    const rk::TextVertex repeat{v01.position, v01.uv, q.repeatColour.value_or(q.colour)};
    const rk::TextVertex quad[6] = {v00, v10, v01, repeat, v10, q.flatSecondHalf ? v10 : v11};
    const rk::TextVertex other[6] = {v00, v10, v11, v00, v11, v01};
    out.insert(out.end(), q.otherDiagonal ? other : quad, (q.otherDiagonal ? other : quad) + 6);
}

// A run of glyph quads laid side by side on lines from (x, y), `scale` pixels per texel.
std::vector<Quad> run(double x, double y, int count, double scale, double turn, rk::float4 colour,
                      double advance = 8.5) {
    std::vector<Quad> quads;
    for (int k = 0; k < count; ++k) {
        const double w = 3 + (k * 7) % 8, h = 5 + (k * 5) % 8;
        quads.push_back({x + (k % 10) * advance * scale, y + (k / 10) * 15 * scale, w * scale, h * scale,
                         turn, uint32_t(k * 13 % 90), w, h, colour});
    }
    return quads;
}

// Three glyphs again and again, whole pixels apart, some a quarter pixel off, some in another colour,
// across the tiles' edges and the surface's.
std::vector<Quad> repeated(double x, double y, rk::float4 colour, rk::float4 other) {
    std::vector<Quad> quads;
    for (int k = 0; k < 132; ++k) {
        const int glyph = k % 3;
        const double w = 4 + glyph * 3, h = 6 + glyph * 3, fraction = k % 7 == 6 ? 0.25 : 0;
        quads.push_back({x + fraction + (k % 12) * 9, y + (k / 12) * 8, w, h, 0, uint32_t(glyph * 17), w, h,
                         k % 5 == 4 ? other : colour});
    }
    return quads;
}

struct RunCase {
    const char* name;
    std::vector<Quad> quads;
    bool scissored = false;
    bool leadingTriangle = false; // a lone triangle before the quads, so that none starts a draw's pair
};

// Many glyphs heaped on one another, more triangles than the set-up of one thread takes: its chunks
// end inside quads.
std::vector<Quad> heaped(int count, rk::float4 colour, rk::float4 other) {
    std::vector<Quad> quads;
    for (int k = 0; k < count; ++k) {
        const double w = 3 + (k * 7) % 8, h = 5 + (k * 5) % 8;
        quads.push_back({1.3 + (k % 10) * 8.5 + (k / 50) % 3 * 0.25, 2.6 + (k / 10) % 5 * 15, w, h, 0,
                         uint32_t(k * 13 % 90), w, h, k % 7 == 3 ? other : colour});
    }
    return quads;
}

std::vector<RunCase> runCases() {
    const rk::float4 gold{1, 0.85f, 0.3f, 0.9f}, blue{0.1f, 0.4f, 1, 0.6f};
    std::vector<RunCase> cases = {
        {"plain", run(2, 3, 40, 1, 0, gold)},
        {"fractional positions", run(2.37, 3.81, 40, 1, 0, gold)},
        {"half pixels", run(2.5, 3.5, 40, 1, 0, blue)},
        {"clipped by the surface", run(-4.3, -6.6, 60, 1, 0, gold, 10.7)},
        {"clipped by a clip rectangle", run(1.2, 0.7, 50, 1, 0, blue), true},
        {"rotated", run(20.3, 6.1, 30, 1, 0.35, gold)},
        {"turned upside down", run(10.6, 40.2, 30, 1, 3.0, blue)},
        {"scaled up", run(1.6, 2.2, 20, 1.7, 0, gold)},
        {"scaled down", run(3.1, 4.9, 40, 0.6, 0, blue)},
        {"repeated glyphs", repeated(-7.6, -3.3, gold, blue)},
        {"repeated glyphs clipped by a clip rectangle", repeated(-2.4, 1.1, blue, gold), true},
    };
    RunCase overlapping{"overlapping", run(4.2, 5.3, 40, 1, 0, gold, 3.1)};
    for (const Quad& q : run(5.7, 6.1, 40, 1, 0, blue, 2.9))
        overlapping.quads.push_back(q);
    cases.push_back(std::move(overlapping));
    RunCase colours{"colours and alphas", {}};
    const rk::float4 palette[] = {{0, 0, 0, 1},
                                  {1, 1, 1, 1},
                                  {1, 0, 0, 0.05f},
                                  {0, 1, 0, 0.5f},
                                  {0.3f, 0.6f, 0.9f, 0.0002f},
                                  {0.99f, 0.01f, 0.5f, 0.73f}};
    for (int k = 0; k < 6; ++k)
        for (const Quad& q : run(1.3 + 0.7 * k, 2.9 + 12.7 * k, 10, 1, 0, palette[k], 8.9))
            colours.quads.push_back(q);
    cases.push_back(std::move(colours));
    // Colours that change across each quad (the colour of every fragment interpolated), among quads of
    // one colour.
    RunCase shaded{"colours across quads", run(2.2, 3.4, 40, 1, 0, gold)};
    for (size_t k = 0; k < shaded.quads.size(); k += 2)
        shaded.quads[k].rightColour =
            k % 4 ? rk::float4{0.2f, 0.9f, 0.6f, 0.35f} : rk::float4{1, 0.85f, 0.3f, 0.2f};
    cases.push_back(std::move(shaded));
    // Glyphs whose texels reach the atlas's first or last rows and columns, where the sample clamps
    // its addresses, among glyphs well inside.
    RunCase edges{"texels at the atlas's edges", run(1.7, 2.6, 40, 1, 0, blue)};
    for (size_t k = 0; k < edges.quads.size(); k += 3) {
        const Quad& q = edges.quads[k];
        const float far[2] = {float(cAtlas - q.texelsWide), float(cAtlas - q.texelsHigh)};
        const rk::float2 origins[4] = {{0, 0}, {far[0], far[1]}, {far[0], 7}, {31, far[1] + 0.5f}};
        edges.quads[k].texelOrigin = origins[k / 3 % 4];
    }
    cases.push_back(std::move(edges));
    // Quads split along the other diagonal, so that the shared edge is another pair of the triangles'
    // edges, plain, at fractional positions and turned.
    RunCase diagonal{"split along the other diagonal", run(2.5, 3.5, 20, 1, 0, gold)};
    for (const Quad& q : run(3.37, 44.81, 20, 1, 0, blue))
        diagonal.quads.push_back(q);
    for (const Quad& q : run(60.2, 20.1, 12, 1, 0.4, gold))
        diagonal.quads.push_back(q);
    for (Quad& q : diagonal.quads)
        q.otherDiagonal = true;
    cases.push_back(std::move(diagonal));
    // Quads drawn mirrored (both triangles wound the other way), quads whose second half has no area,
    // quads after a lone triangle, and heaps of quads whose set-up splits between threads.
    RunCase mirrored{"mirrored", run(80.3, 3.2, 30, 1, 0, gold)};
    for (Quad& q : mirrored.quads)
        q.w = -q.w;
    cases.push_back(std::move(mirrored));
    RunCase flat{"second halves without area", run(2.6, 3.1, 40, 1, 0, blue)};
    for (size_t k = 0; k < flat.quads.size(); k += 3)
        flat.quads[k].flatSecondHalf = true;
    cases.push_back(std::move(flat));
    // Every other quad's repeated corner in another colour: two triangles, not one quad, though the
    // records start alike.
    RunCase recoloured{"repeated corners in another colour", run(2.37, 3.81, 40, 1, 0, blue)};
    for (size_t k = 0; k < recoloured.quads.size(); k += 2)
        recoloured.quads[k].repeatColour = rk::float4{0.9f, 0.2f, 0.1f, 0.7f};
    cases.push_back(std::move(recoloured));
    RunCase leading{"after a lone triangle", run(2.37, 3.81, 40, 1, 0, gold)};
    leading.leadingTriangle = true;
    cases.push_back(std::move(leading));
    // 8 threads: 2,404 quads set up in chunks of 601 triangles.
    cases.push_back({"heaped across the set-up's chunks", heaped(2404, gold, blue)});
    return cases;
}

// The quads through the text program on a target of `samples` (resolved), the blit on or off; the
// number of pairs the blit took into `blitted`.
Bytes draw(const RunCase& c, uint32_t samples, bool blit, uint64_t& blitted) {
    gpu::setCoverageBlit(blit);
    // Eight workers, a pool other tests share (a forking test keeps the count 3 for itself).
    auto device = std::make_shared<gpu::Device>(gpu::DeviceOptions{.threads = 8});
    auto library = device->newLibrary(rk::drawShaderSource);
    gpu::RenderPipelineDescriptor desc;
    desc.vertexFunction = library->newFunction("textVsMain");
    desc.fragmentFunction = library->newFunction("textFsMain");
    desc.sampleCount = samples;
    desc.color = {gpu::PixelFormat::RGBA8Unorm,  true,
                  gpu::BlendFactor::SourceAlpha, gpu::BlendFactor::OneMinusSourceAlpha,
                  gpu::BlendFactor::SourceAlpha, gpu::BlendFactor::OneMinusSourceAlpha};
    auto pipeline = device->newRenderPipeline(desc);
    auto atlas = device->newTexture({gpu::PixelFormat::R8Unorm, cAtlas, cAtlas, 1, 1, gpu::cUsageShaderRead});
    const Bytes texels = atlasTexels();
    atlas->replaceRegion({{0, 0, 0}, {cAtlas, cAtlas, 1}}, 0, texels.data(), cAtlas);
    auto target = device->newTexture(
        {gpu::PixelFormat::RGBA8Unorm, cWidth, cHeight, 1, samples, gpu::cUsageRenderTarget});
    auto resolved =
        device->newTexture({gpu::PixelFormat::RGBA8Unorm, cWidth, cHeight, 1, 1, gpu::cUsageRenderTarget});
    gpu::RenderPassDescriptor pass;
    pass.color.texture = target;
    if (samples == 1) {
        Bytes background(size_t(cWidth) * cHeight * 4);
        std::mt19937 random(3);
        for (uint8_t& b : background)
            b = uint8_t(random());
        target->replaceRegion({{0, 0, 0}, {cWidth, cHeight, 1}}, 0, background.data(), cWidth * 4);
        pass.color.loadAction = gpu::LoadAction::Load;
    } else {
        pass.color.resolveTexture = resolved;
        pass.color.loadAction = gpu::LoadAction::Clear;
        pass.color.storeAction = gpu::StoreAction::MultisampleResolve;
        pass.color.clearColor = {0.2, 0.5, 0.7, 0.4};
    }
    std::vector<rk::TextVertex> vertices;
    for (const Quad& q : c.quads)
        append(vertices, q);
    if (c.leadingTriangle && vertices.size() >= 3) {
        const std::vector<rk::TextVertex> lone(vertices.begin(), vertices.begin() + 3);
        vertices.insert(vertices.begin(), lone.begin(), lone.end());
    }
    auto buffer = device->newBuffer(vertices.data(), vertices.size() * sizeof(rk::TextVertex));
    const rk::TextUniforms uniforms{{float(cWidth), float(cHeight)}};
    auto commands = device->newCommandQueue()->commandBuffer();
    auto encoder = commands->renderEncoder(pass);
    if (c.scissored) encoder->setScissorRect({13, 9, 47, 38});
    encoder->setRenderPipeline(pipeline);
    encoder->setVertexBuffer(buffer, 0, 0);
    encoder->setVertexBytes(&uniforms, sizeof uniforms, 1);
    encoder->setFragmentTexture(atlas, 0);
    // Two draws, so that the order of draws over one pixel counts too.
    const uint64_t half = vertices.size() / 12 * 6;
    encoder->drawPrimitives(gpu::PrimitiveType::Triangle, 0, half);
    encoder->drawPrimitives(gpu::PrimitiveType::Triangle, half, vertices.size() - half);
    encoder->endEncoding();
    const uint64_t before = gpu::coverageBlits();
    commands->commit();
    commands->waitUntilCompleted();
    blitted = gpu::coverageBlits() - before;
    EXPECT_EQ(commands->status(), gpu::CommandBufferStatus::Completed) << c.name;
    Bytes out(size_t(cWidth) * cHeight * 4);
    (samples == 1 ? target : resolved)
        ->getBytes(out.data(), cWidth * 4, {{0, 0, 0}, {cWidth, cHeight, 1}}, 0);
    return out;
}

TEST_F(CoverageBlit, GlyphRunsGiveTheGeneralPathsBytes) {
    for (const RunCase& c : runCases())
        for (uint32_t samples : {1u, 4u}) {
            uint64_t fast = 0, general = 0;
            const Bytes blitted = draw(c, samples, true, fast);
            const Bytes reference = draw(c, samples, false, general);
            EXPECT_EQ(general, 0u) << c.name;
            const size_t differ = size_t(
                std::mismatch(blitted.begin(), blitted.end(), reference.begin()).first - blitted.begin());
            EXPECT_EQ(blitted, reference)
                << c.name << ", " << samples << " samples, first differing byte " << differ;
            // The comparison is real: the blit took the pairs of single-sample targets (those the
            // surface or the clip do not cut away), and they drew.
            if (samples == 1 && gpu::coverageBlitLanes()) {
                EXPECT_GE(fast, c.quads.size() / 4) << c.name;
            }
            if (samples == 4) {
                EXPECT_EQ(fast, 0u) << c.name;
            }
            uint64_t empty = 0;
            const Bytes nothing = draw(RunCase{c.name, {}, c.scissored}, samples, false, empty);
            EXPECT_GT(std::count_if(blitted.begin(), blitted.end(),
                                    [&, i = size_t(0)](uint8_t b) mutable { return b != nothing[i++]; }),
                      200)
                << c.name << ", " << samples << " samples";
        }
}

TEST_F(CoverageBlit, SurfaceTextGivesTheGeneralPathsBytes) {
    // Texts at fractional positions, partly off the surface, overlapping, in several colours and
    // alphas, a few turned, between shapes, under a clip rectangle or none.
    for (bool clipped : {false, true}) {
        const auto page = [&](bool blit, uint64_t& blitted) {
            gpu::setCoverageBlit(blit);
            Bytes buffer(220 * 150 * 4, 40);
            CDraw d(220, 150, buffer.data());
            if (clipped) d.setClipRect({17.6, 12.2}, {150.3, 101.7});
            std::mt19937 random(8);
            std::uniform_real_distribution<double> x(-20, 210), y(-10, 145), unit(0, 1);
            for (int k = 0; k < 60; ++k) {
                d.setFont(test::cFamily, 8 + 0.43 * (k % 17));
                d.setFillColor({unit(random), unit(random), unit(random), k % 9 == 0 ? 1 : unit(random)});
                const double turn = k % 11 == 0 ? unit(random) * 6.3 : 0;
                const double ax = x(random), ay = y(random);
                d.text("Quick glyphs 0123 jumpy @#%", {ax, ay}, {1e4, 1e4}, {0, 0}, turn);
                // The same text whole pixels away.
                if (k % 4 == 1)
                    d.text("Quick glyphs 0123 jumpy @#%", {ax + 37, ay - 11}, {1e4, 1e4}, {0, 0}, turn);
                if (k % 13 == 0) d.fillRect({x(random), y(random)}, {30, 12});
            }
            // Glyphs of more pixels than the blit shades in one band, across tiles' edges.
            d.setFont(test::cFamily, 47.3);
            d.setFillColor({0.3, 0.8, 0.1, 0.7});
            d.text("WM@g", {41.37, 30.81}, {1e4, 1e4}, {0, 0});
            d.text("WM@g", {-7.5, 96.25}, {1e4, 1e4}, {0, 0});
            const uint64_t before = gpu::coverageBlits();
            d.render();
            blitted = gpu::coverageBlits() - before;
            return buffer;
        };
        uint64_t fast = 0, general = 0;
        const Bytes blitted = page(true, fast), reference = page(false, general);
        EXPECT_EQ(blitted, reference) << (clipped ? "clipped" : "whole surface");
        EXPECT_EQ(general, 0u);
        if (gpu::coverageBlitLanes()) {
            EXPECT_GT(fast, 500u);
        }
        EXPECT_GT(std::count_if(blitted.begin(), blitted.end(), [](uint8_t b) { return b != 40; }), 10000);
    }
}

} // namespace
} // namespace vx
