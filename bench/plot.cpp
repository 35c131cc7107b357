// The plot build (specification to triangles) and the plot renderer (triangles to pixels on the CPU
// device, four samples), apart, for a scatter of circles and a chart of many lines; beside them Cairo
// drawing the same circles and polylines with antialiasing into an image surface.

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "plot/model/Data.h"
#include "plot/model/Readers.h"
#include "plot/pipeline/Build.h"
#include "plot/pipeline/Plot2.h"
#include "vx/KXParser.h"

namespace {

using namespace vx::rk;
using namespace vx::rk::detail;

constexpr uint32_t cWidth = 1200, cHeight = 800;
constexpr int cPoints = 100000;
constexpr int cSeries = 50, cSeriesPoints = 2000;
constexpr double cPointSize = 4; // diameter in pixels
constexpr double cLineWidth = 2;

vx::cvar readSpec(const std::string& text) {
    vx::KVONParser parser;
    return parser.parse(vx::cstr(text), false);
}

PlotSpec scatterSpec() {
    PlotSpec spec = parsePlotSpec(readSpec(
        R"({width: 1200, height: 800, aes: {x: x, y: y}, layers: {geom: "point", size: 4},
            axes: {x: {grid: false}, y: {grid: false}}})"));
    std::mt19937 random(1);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<double> x(cPoints), y(cPoints);
    for (int i = 0; i < cPoints; ++i)
        x[size_t(i)] = unit(random), y[size_t(i)] = unit(random);
    setNumericColumn(spec.data, "x", x);
    setNumericColumn(spec.data, "y", y);
    return spec;
}

PlotSpec lineSpec() {
    PlotSpec spec = parsePlotSpec(readSpec(
        R"({width: 1200, height: 800, aes: {x: x, y: y, group: g}, layers: {geom: "line", size: 2},
            axes: {x: {grid: false}, y: {grid: false}}})"));
    std::mt19937 random(2);
    std::normal_distribution<double> step(0, 1);
    std::vector<double> x, y, g;
    for (int s = 0; s < cSeries; ++s) {
        double v = 0;
        for (int i = 0; i < cSeriesPoints; ++i) {
            v += step(random);
            x.push_back(i);
            y.push_back(v);
            g.push_back(s);
        }
    }
    setNumericColumn(spec.data, "x", x);
    setNumericColumn(spec.data, "y", y);
    setNumericColumn(spec.data, "g", g);
    return spec;
}

void buildScene(benchmark::State& state, const PlotSpec& spec) {
    size_t vertices = 0;
    for (auto _ : state) {
        PlotScene scene = buildPlot(spec);
        vertices = scene.vertices.size();
        benchmark::DoNotOptimize(scene.vertices.data());
    }
    state.counters["vertices"] = double(vertices);
}

void renderScene(benchmark::State& state, const PlotSpec& spec) {
    PlotMetalContext context;
    const PlotScene scene = buildPlot(spec);
    for (auto _ : state) {
        PlotImage image = renderPlot(context, scene);
        benchmark::DoNotOptimize(image.pixels.data());
    }
}

void BM_PlotScatterBuild(benchmark::State& state) {
    buildScene(state, scatterSpec());
}
void BM_PlotScatterRender(benchmark::State& state) {
    renderScene(state, scatterSpec());
}
void BM_PlotLinesBuild(benchmark::State& state) {
    buildScene(state, lineSpec());
}
void BM_PlotLinesRender(benchmark::State& state) {
    renderScene(state, lineSpec());
}

// Cairo draws the same marks at the same pixels: the panel's pixel positions of the data.
struct CairoCanvas {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cWidth, cHeight);
    cairo_t* cr = cairo_create(surface);
    ~CairoCanvas() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    void clear() {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
    }
};

std::vector<std::array<double, 2>> pixelsOf(const PlotSpec& spec) {
    Range h{}, v{};
    trainPositionScales(spec, h, v, std::nullopt);
    const PageLayout l = pageLayout(spec, {}, facetLevels(spec.data, ""), facetLevels(spec.data, ""), v);
    const std::vector<double>& x = columnValues(spec.data, "x");
    const std::vector<double>& y = columnValues(spec.data, "y");
    std::vector<std::array<double, 2>> out;
    for (size_t i = 0; i < x.size(); ++i)
        out.push_back({l.areaLeft + l.areaWidth * (x[i] - h.lo) / (h.hi - h.lo),
                       l.areaTop + l.areaHeight * (1 - (y[i] - v.lo) / (v.hi - v.lo))});
    return out;
}

void BM_CairoScatter(benchmark::State& state) {
    const std::vector<std::array<double, 2>> points = pixelsOf(scatterSpec());
    CairoCanvas canvas;
    cairo_set_antialias(canvas.cr, CAIRO_ANTIALIAS_DEFAULT);
    for (auto _ : state) {
        canvas.clear();
        cairo_set_source_rgba(canvas.cr, 47 / 255.0, 107 / 255.0, 1, 1);
        for (const auto& p : points) {
            cairo_new_path(canvas.cr);
            cairo_arc(canvas.cr, p[0], p[1], cPointSize / 2, 0, 2 * M_PI);
            cairo_fill(canvas.cr);
        }
        cairo_surface_flush(canvas.surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(canvas.surface));
    }
}

void BM_CairoLines(benchmark::State& state) {
    const std::vector<std::array<double, 2>> points = pixelsOf(lineSpec());
    CairoCanvas canvas;
    cairo_set_antialias(canvas.cr, CAIRO_ANTIALIAS_DEFAULT);
    cairo_set_line_width(canvas.cr, cLineWidth);
    cairo_set_line_join(canvas.cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_line_cap(canvas.cr, CAIRO_LINE_CAP_SQUARE);
    for (auto _ : state) {
        canvas.clear();
        cairo_set_source_rgba(canvas.cr, 47 / 255.0, 107 / 255.0, 1, 1);
        for (int s = 0; s < cSeries; ++s) {
            cairo_new_path(canvas.cr);
            for (int i = 0; i < cSeriesPoints; ++i) {
                const auto& p = points[size_t(s * cSeriesPoints + i)];
                if (i == 0)
                    cairo_move_to(canvas.cr, p[0], p[1]);
                else
                    cairo_line_to(canvas.cr, p[0], p[1]);
            }
            cairo_stroke(canvas.cr);
        }
        cairo_surface_flush(canvas.surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(canvas.surface));
    }
}

BENCHMARK(BM_PlotScatterBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlotScatterRender)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CairoScatter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlotLinesBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlotLinesRender)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CairoLines)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
