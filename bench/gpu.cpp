// The CPU device drawing many small shapes the way the 2D surface does: each shape one triangle over
// the whole target with a conservative box, the fragment program deciding coverage per pixel, then
// source-over blending. Beside it Cairo (no antialiasing) and a plain loop over the same rectangles.

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "gpu/Device.h"

namespace {

using namespace vx::rk::gpu;

// Positions are drawn below cSize - 64 and sides up to 64, so a rectangle ends at 960 + 64 = 1024
// at the latest and stays inside the target.
constexpr uint32_t cSize = 1024;
constexpr int cShapes = 10000;

struct Rect {
    float x, y, w, h;
    float color[4];
};

// The fixed seed gives every caller the same rectangles in the same order, so the device, Cairo
// and the plain loop do equal work. Braced initialisers are evaluated left to right, which fixes
// which draw becomes which field. Alpha runs from 0.2 to 1, so no shape is invisible.
std::vector<Rect> rectangles() {
    std::mt19937 random(1);
    std::uniform_real_distribution<float> pos(0, cSize - 64), side(8, 64), unit(0, 1);
    std::vector<Rect> out;
    for (int i = 0; i < cShapes; ++i)
        out.push_back({pos(random),
                       pos(random),
                       side(random),
                       side(random),
                       {unit(random), unit(random), unit(random), 0.2f + 0.8f * unit(random)}});
    return out;
}

void fullSurface(const Bindings&, uint32_t id, VertexOut& out) {
    // The corner (1, 1) of clip space lies exactly on the long side, x + y = 2, so this one
    // triangle covers the whole square. The table has three entries, so id must stay below 3.
    static constexpr float xy[3][2] = {{-1, -1}, {3, -1}, {-1, 3}};
    out.position = {xy[id][0], xy[id][1], 0, 1};
}

// Rectangle coverage at pixel centres in float, with the rotation path of the surface's program.
void rectangleFragment(const Bindings& b, const FragmentSpan& span, FragmentOut& out) {
    const Rect& r = b.bytes<Rect>(0);
    // The angle is zero, so lx equals px and ly equals py, while the formula keeps its rotated
    // form.
    const float cx = r.x + r.w / 2, cy = r.y + r.h / 2, c = std::cos(0.0f), s = std::sin(-0.0f);
    // A span is a piece of one row, so py holds for all its pixels.
    const float py = span.y + 0.5f - cy;
    for (uint32_t i = 0; i < span.count; ++i) {
        const float px = span.x0 + i + 0.5f - cx;
        const float lx = px * c - py * s, ly = px * s + py * c;
        // Both edges are inclusive. With x = 10 and w = 8 the centre is 14: pixel 10 gives -3.5
        // and pixel 17 gives 3.5, both kept, while pixel 18 gives 4.5 and is dropped.
        out.keep[i] = std::fabs(lx) <= r.w / 2 && std::fabs(ly) <= r.h / 2;
    }
    // Only color[0] is filled in, so the flag has to be set with it.
    out.uniformColor = true;
    out.color[0] = {r.color[0], r.color[1], r.color[2], r.color[3]};
}

// The same, writing the colour at every pixel.
void rectanglePerPixelFragment(const Bindings& b, const FragmentSpan& span, FragmentOut& out) {
    rectangleFragment(b, span, out);
    // Coverage in keep stays as computed; with the flag cleared each pixel needs its own colour,
    // and index 0 already has it.
    out.uniformColor = false;
    for (uint32_t i = 1; i < span.count; ++i)
        out.color[i] = out.color[0];
}

// A plot-like triangle list: clip position and colour per vertex, the colour interpolated.
struct ColorVertex {
    float position[4];
    float color[4];
};

void colorVertex(const Bindings& b, uint32_t id, VertexOut& out) {
    // Asks for id + 1 elements so that element id is included; widening to 64 bits first keeps the
    // largest id from wrapping to zero.
    const ColorVertex& v = b.array<ColorVertex>(0, uint64_t(id) + 1)[id];
    out.position = {v.position[0], v.position[1], v.position[2], v.position[3]};
    for (int k = 0; k < 4; ++k)
        out.varyings[k] = v.color[k];
}

void colorFragment(const Bindings&, const FragmentSpan& span, FragmentOut& out) {
    for (uint32_t i = 0; i < span.count; ++i) {
        // Varyings lie four floats to a pixel, so pixel 2 starts at float 8. The 4 must agree with
        // colorVertex and with the counts in cFunctions.
        const float* v = span.varyings + i * 4;
        out.color[i] = {v[0], v[1], v[2], v[3]};
    }
}

// newFunction finds the programs by these strings, and the trailing 4 is the number of varyings
// that colorVertex writes and colorFragment reads.
constexpr FunctionEntry cFunctions[] = {
    FunctionEntry::vertex("fullSurface", fullSurface),
    FunctionEntry::fragment("rectangleFragment", rectangleFragment),
    FunctionEntry::fragment("rectanglePerPixelFragment", rectanglePerPixelFragment),
    FunctionEntry::vertex("colorVertex", colorVertex, 4),
    FunctionEntry::fragment("colorFragment", colorFragment, 4)};
const ProgramRegistration cProgram{{"benchProgram", cFunctions}};

// Device, pipeline and target are made once outside the timed loop; each iteration encodes,
// commits and waits for one pass of 10,000 draws.
void deviceRectangles(benchmark::State& state) {
    const auto rects = rectangles();
    auto device = std::make_shared<Device>(DeviceOptions{.threads = uint32_t(state.range(0))});
    auto queue = device->newCommandQueue();
    auto library = device->newLibrary("benchProgram");
    // Alpha is weighted by source alpha as colour is, giving a * a + dst * (1 - a);
    // plainLoopRectangles repeats this.
    ColorAttachmentDescriptor color{PixelFormat::RGBA8Unorm,  true,
                                    BlendFactor::SourceAlpha, BlendFactor::OneMinusSourceAlpha,
                                    BlendFactor::SourceAlpha, BlendFactor::OneMinusSourceAlpha};
    auto pipeline = device->newRenderPipeline(
        {library->newFunction("fullSurface"),
         library->newFunction(state.range(1) ? "rectangleFragment" : "rectanglePerPixelFragment"), 1, color});
    auto target = device->newTexture({PixelFormat::RGBA8Unorm, cSize, cSize, 1, 1, cUsageRenderTarget});
    for (auto _ : state) {
        auto commands = queue->commandBuffer();
        RenderPassDescriptor pass;
        pass.color.texture = target;
        // Each iteration draws over the result of the last, so no clear is timed.
        pass.color.loadAction = LoadAction::Load;
        auto encoder = commands->renderEncoder(pass);
        encoder->setRenderPipeline(pipeline);
        for (const Rect& r : rects) {
            encoder->setFragmentBytes(&r, sizeof r, 0);
            // The box limits work to the shape's surroundings; the triangle alone would cover 1024
            // x 1024 pixels for every shape.
            encoder->drawPrimitives(PrimitiveType::Triangle, 0, 3, {r.x, r.y, r.x + r.w, r.y + r.h});
        }
        encoder->endEncoding();
        commands->commit();
        // Waiting inside the loop puts the drawing itself into the measured time, not just its
        // submission.
        commands->waitUntilCompleted();
    }
}
// Arguments: threads, and whether the program hands over one colour per run.
BENCHMARK(deviceRectangles)
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({4, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// 100,000 small triangles with interpolated colours in one draw on 800 x 600, four samples, resolved.
void deviceTriangleList(benchmark::State& state) {
    const uint32_t w = 800, h = 600;
    std::mt19937 random(2);
    // An offset of 0.02 in clip space is 8 pixels across 800 and 6 pixels down 600, so each
    // triangle fits in a box of 16 x 12 pixels. Centres near the border let some corners fall
    // outside the target.
    std::uniform_real_distribution<float> pos(-1, 1), offset(-0.02f, 0.02f), unit(0, 1);
    std::vector<ColorVertex> vertices;
    for (int i = 0; i < 100000; ++i) {
        const float x = pos(random), y = pos(random);
        for (int k = 0; k < 3; ++k)
            vertices.push_back({{x + offset(random), y + offset(random), 0, 1},
                                {unit(random), unit(random), unit(random), 0.8f}});
    }
    auto device = std::make_shared<Device>(DeviceOptions{.threads = uint32_t(state.range(0))});
    auto queue = device->newCommandQueue();
    auto library = device->newLibrary("benchProgram");
    ColorAttachmentDescriptor color{PixelFormat::RGBA8Unorm,  true,
                                    BlendFactor::SourceAlpha, BlendFactor::OneMinusSourceAlpha,
                                    BlendFactor::SourceAlpha, BlendFactor::OneMinusSourceAlpha};
    // The sample count 4 has to match the multi texture; resolve has one sample and receives the
    // averaged result.
    auto pipeline = device->newRenderPipeline(
        {library->newFunction("colorVertex"), library->newFunction("colorFragment"), 4, color});
    auto multi = device->newTexture({PixelFormat::RGBA8Unorm, w, h, 1, 4, cUsageRenderTarget});
    auto resolve = device->newTexture({PixelFormat::RGBA8Unorm, w, h, 1, 1, cUsageRenderTarget});
    // Holds 300,000 vertices of 32 bytes, 9.6 MB, uploaded once before timing.
    auto buffer = device->newBuffer(vertices.data(), vertices.size() * sizeof(ColorVertex));
    for (auto _ : state) {
        auto commands = queue->commandBuffer();
        RenderPassDescriptor pass;
        // Clearing to white makes every iteration start from the same picture.
        pass.color = {multi, resolve, LoadAction::Clear, StoreAction::MultisampleResolve, {1, 1, 1, 1}};
        auto encoder = commands->renderEncoder(pass);
        encoder->setRenderPipeline(pipeline);
        encoder->setVertexBuffer(buffer, 0, 0);
        encoder->drawPrimitives(PrimitiveType::Triangle, 0, vertices.size());
        encoder->endEncoding();
        commands->commit();
        commands->waitUntilCompleted();
    }
}
BENCHMARK(deviceTriangleList)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void cairoRectangles(benchmark::State& state) {
    const auto rects = rectangles();
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cSize, cSize);
    cairo_t* cr = cairo_create(surface);
    // Without antialiasing a pixel is either in or out, as in the fragment programs.
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    for (auto _ : state) {
        for (const Rect& r : rects) {
            cairo_set_source_rgba(cr, r.color[0], r.color[1], r.color[2], r.color[3]);
            cairo_rectangle(cr, r.x, r.y, r.w, r.h);
            // Filling also clears the path, so the next rectangle starts a new one.
            cairo_fill(cr);
        }
        cairo_surface_flush(surface);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}
BENCHMARK(cairoRectangles)->Unit(benchmark::kMillisecond)->UseRealTime();

void plainLoopRectangles(benchmark::State& state) {
    const auto rects = rectangles();
    std::vector<uint8_t> pixels(size_t(cSize) * cSize * 4);
    for (auto _ : state) {
        for (const Rect& r : rects) {
            // First and last column whose centre lies inside, matching rectangleFragment: x = 10.2
            // and w = 8 give ceil(9.7) = 10 and floor(17.7) = 17. Nothing clips here, so the loop
            // relies on the ranges used in rectangles().
            const int x0 = int(std::ceil(r.x - 0.5f)), x1 = int(std::floor(r.x + r.w - 0.5f));
            const int y0 = int(std::ceil(r.y - 0.5f)), y1 = int(std::floor(r.y + r.h - 0.5f));
            const float a = r.color[3];
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x) {
                    uint8_t* p = &pixels[(size_t(y) * cSize + x) * 4];
                    // The blend is a weighted mean of values from 0 to 1, so the rounded result
                    // fits a byte: colour 1 at alpha 0.5 over 0 gives 127.5, stored as 128.
                    for (int c = 0; c < 3; ++c)
                        p[c] = uint8_t(std::nearbyint((r.color[c] * a + p[c] / 255.0f * (1 - a)) * 255));
                    p[3] = uint8_t(std::nearbyint((a * a + p[3] / 255.0f * (1 - a)) * 255));
                }
        }
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(plainLoopRectangles)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
