// 10,000 filled rectangles (8 to 64 pixels), 10,000 filled arcs, 10,000 segments of width 3 and
// 1,000 stroked paths (two cubic curves and a line each, width 3), each set queued and rendered on a
// 1024 x 1024 surface; beside Cairo (image surface, no antialiasing, the same shapes) and, for
// rectangles, a plain loop that fills them straight into the buffer.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "gpu/Device.h"
#include "vx/CDraw.h"

namespace {

// The side of the square surface in pixels, used for both targets and the plain buffer, whose size
// is 1024 x 1024 x 4 = 4,194,304 bytes. The shape generators take their ranges from it too.
constexpr unsigned long kSide = 1024;
constexpr size_t kShapes = 10000;
constexpr size_t kPaths = 1000;

struct Shape {
    double x, y, w, h; // rectangle; arc centre and radius (w), start (h); segment ends (x, y)-(w, h)
    double end;        // arc end angle
    double r, g, b, a;
};

enum class Set { Rects, Arcs, Segments, Paths };

// A path from p[0]: curves to p[3] (controls p[1], p[2]) and to p[6] (p[4], p[5]), a line to p[7].
struct Path {
    double p[8][2];
    double r, g, b, a;
};

// Filled on the first call and returned unchanged afterwards, so both renderers stroke the same
// paths. An empty vector marks "not yet filled" and no lock guards the filling, so the first call
// must not race with another.
const std::vector<Path>& paths() {
    static std::vector<Path> all;
    if (!all.empty()) return all;
    std::mt19937 random(7);
    // Start points keep 64 pixels from the edges, but each of the seven later points moves up to
    // 48 pixels per axis from the one before. The end can drift 7 x 48 = 336 pixels, so some paths
    // may run off the surface and need clipping.
    std::uniform_real_distribution<double> unit(0, 1), position(64, kSide - 64), step(-48, 48);
    for (size_t i = 0; i < kPaths; ++i) {
        Path e{};
        // The comma operator fixes the order of the random draws. As function arguments they could
        // be evaluated in either order, giving other shapes.
        e.p[0][0] = position(random), e.p[0][1] = position(random);
        for (int k = 1; k < 8; ++k)
            e.p[k][0] = e.p[k - 1][0] + step(random), e.p[k][1] = e.p[k - 1][1] + step(random);
        e.r = unit(random), e.g = unit(random), e.b = unit(random), e.a = 0.5 + unit(random) / 2;
        all.push_back(e);
    }
    return all;
}

size_t countOf(Set set) {
    return set == Set::Paths ? kPaths : kShapes;
}

// The shapes of a set (none for Paths).
const std::vector<Shape>& shapes(Set set) {
    // One vector per enumerator, indexed by its value, so a new kind of set needs a larger array.
    // The slot for Paths stays empty, which lets the callers loop over the result for any set.
    static std::vector<Shape> sets[4];
    std::vector<Shape>& s = sets[int(set)];
    if (!s.empty() || set == Set::Paths) return s;
    std::mt19937 random(42 + int(set));
    // A corner lies at most at 960 and an extent is at most 64, so a rectangle ends within 1024
    // and none is clipped.
    std::uniform_real_distribution<double> unit(0, 1), position(0, kSide - 64), extent(8, 64),
        angle(0, 6.283185307179586);
    for (size_t i = 0; i < kShapes; ++i) {
        Shape e{};
        e.x = position(random), e.y = position(random);
        // Alpha lies between 0.5 and 1, so the shapes have to be blended with what is below them.
        e.r = unit(random), e.g = unit(random), e.b = unit(random), e.a = 0.5 + unit(random) / 2;
        if (set == Set::Rects) {
            e.w = extent(random), e.h = extent(random);
        } else if (set == Set::Arcs) {
            // The centre moves to 32..992 and the radius is 4..32, which keeps the whole disc on
            // the surface. The end angle is the start plus up to one turn, so it can exceed a full
            // circle: start 5 and sweep 4 give 9.
            e.x += 32, e.y += 32;
            e.w = extent(random) / 2;
            e.h = angle(random);
            e.end = e.h + angle(random);
        } else {
            // Here w and h hold the end point, not a size. It lies 8 to 64 pixels to the right and
            // between 24 above and 32 below the start, so a segment near the top can leave the
            // surface.
            e.w = e.x + extent(random), e.h = e.y + extent(random) - 32;
        }
        s.push_back(e);
    }
    return s;
}

// The surface's device has range(0) workers (0: one per hardware thread).
void drawSurface(benchmark::State& state, Set set) {
    // The surface is given a bare pointer into this buffer, so the buffer is declared first and
    // destroyed last.
    std::vector<unsigned char> buffer(kSide * kSide * 4, 0);
    // The worker count goes in through the default options around the constructor; the second call
    // puts the plain defaults back for devices made later.
    vx::rk::gpu::setDefaultDeviceOptions({.threads = uint32_t(state.range(0))});
    vx::CDraw draw(kSide, kSide, buffer.data());
    vx::rk::gpu::setDefaultDeviceOptions({});
    draw.setLineWidth(3);
    for (auto _ : state) {
        if (set == Set::Paths) {
            for (const Path& e : paths()) {
                draw.setStrokeColor({e.r, e.g, e.b, e.a});
                draw.beginPath();
                draw.moveTo({e.p[0][0], e.p[0][1]});
                draw.curveTo({e.p[1][0], e.p[1][1]}, {e.p[2][0], e.p[2][1]}, {e.p[3][0], e.p[3][1]});
                draw.curveTo({e.p[4][0], e.p[4][1]}, {e.p[5][0], e.p[5][1]}, {e.p[6][0], e.p[6][1]});
                draw.lineTo({e.p[7][0], e.p[7][1]});
            }
        }
        for (const Shape& e : shapes(set)) {
            if (set == Set::Rects) {
                draw.setFillColor({e.r, e.g, e.b, e.a});
                draw.fillRect({e.x, e.y}, {e.w, e.h});
            } else if (set == Set::Arcs) {
                draw.setFillColor({e.r, e.g, e.b, e.a});
                draw.fillArc({e.x, e.y}, e.w, e.h, e.end);
            } else {
                draw.setStrokeColor({e.r, e.g, e.b, e.a});
                draw.line({e.x, e.y}, {e.w, e.h});
            }
        }
        // One render for the whole set, inside the timed loop. The loop does not clear the buffer
        // between iterations.
        draw.render();
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * countOf(set)));
}

void drawCairo(benchmark::State& state, Set set) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSide, kSide);
    cairo_t* cr = cairo_create(surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_line_width(cr, 3);
    // Cairo's own defaults are butt caps and miter joins, so round ones have to be asked for.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    for (auto _ : state) {
        if (set == Set::Paths) {
            for (const Path& e : paths()) {
                cairo_set_source_rgba(cr, e.r, e.g, e.b, e.a);
                cairo_move_to(cr, e.p[0][0], e.p[0][1]);
                cairo_curve_to(cr, e.p[1][0], e.p[1][1], e.p[2][0], e.p[2][1], e.p[3][0], e.p[3][1]);
                cairo_curve_to(cr, e.p[4][0], e.p[4][1], e.p[5][0], e.p[5][1], e.p[6][0], e.p[6][1]);
                cairo_line_to(cr, e.p[7][0], e.p[7][1]);
                cairo_stroke(cr);
            }
        }
        for (const Shape& e : shapes(set)) {
            cairo_set_source_rgba(cr, e.r, e.g, e.b, e.a);
            if (set == Set::Rects) {
                cairo_rectangle(cr, e.x, e.y, e.w, e.h);
                cairo_fill(cr);
            } else if (set == Set::Arcs) {
                // With the centre as current point, cairo_arc first adds a line to the start of
                // the arc, and closing the path returns to the centre: a pie slice, not a chord.
                cairo_move_to(cr, e.x, e.y);
                cairo_arc(cr, e.x, e.y, e.w, e.h, e.end);
                cairo_close_path(cr);
                cairo_fill(cr);
            } else {
                cairo_move_to(cr, e.x, e.y);
                cairo_line_to(cr, e.w, e.h);
                cairo_stroke(cr);
            }
        }
        // Cairo requires a flush before the pixels of a surface are read directly, since drawing
        // may still be pending.
        cairo_surface_flush(surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
    }
    state.SetItemsProcessed(int64_t(state.iterations() * countOf(set)));
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

// Source-over of straight RGBA colours over every pixel whose centre lies in the rectangle.
void fillLoop(benchmark::State& state) {
    std::vector<unsigned char> buffer(kSide * kSide * 4, 0);
    for (auto _ : state) {
        for (const Shape& e : shapes(Set::Rects)) {
            // Pixel x has its centre at x + 0.5. For x = 10.3 and w = 8, ceil(9.8) = 10 and
            // floor(17.8) + 1 = 18, so pixels 10 to 17 are filled. The clamps keep the indices
            // inside the buffer, and an empty range simply skips the loop.
            const long x0 = std::max(0l, long(std::ceil(e.x - 0.5))),
                       x1 = std::min(long(kSide), long(std::floor(e.x + e.w - 0.5)) + 1);
            const long y0 = std::max(0l, long(std::ceil(e.y - 0.5))),
                       y1 = std::min(long(kSide), long(std::floor(e.y + e.h - 0.5)) + 1);
            // In bytes: source x 255 x alpha, plus destination x (1 - alpha), rounded.
            const float a = float(e.a), k = 1 - a;
            // Worked out once per rectangle, with the 0.5 included so that the truncating cast
            // below rounds. Red 1 at alpha 0.5 gives 128; over a byte of 100 that is 128 + 50 =
            // 178. The sum stays below 256, so the cast cannot overflow.
            const float src[4] = {float(e.r) * a * 255 + 0.5f, float(e.g) * a * 255 + 0.5f,
                                  float(e.b) * a * 255 + 0.5f, a * a * 255 + 0.5f};
            for (long y = y0; y < y1; ++y) {
                unsigned char* p = buffer.data() + (size_t(y) * kSide + size_t(x0)) * 4;
                for (long x = x0; x < x1; ++x, p += 4)
                    for (int c = 0; c < 4; ++c)
                        p[c] = (unsigned char)(src[c] + p[c] * k);
            }
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kShapes);
}

// Runs once with a worker per hardware thread and once with a single worker. Wall time is needed
// because the default CPU time covers the benchmark's main thread and would miss the work of
// others.
BENCHMARK_CAPTURE(drawSurface, rects, Set::Rects)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(drawCairo, rects, Set::Rects)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(fillLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(drawSurface, arcs, Set::Arcs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(drawCairo, arcs, Set::Arcs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(drawSurface, segments, Set::Segments)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(drawCairo, segments, Set::Segments)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(drawSurface, paths, Set::Paths)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(drawCairo, paths, Set::Paths)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
