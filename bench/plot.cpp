// The plot build (specification to triangles) and the plot renderer (triangles to pixels on the CPU
// device, four samples), apart, for a scatter of circles and a chart of many lines; beside them Cairo
// drawing the same circles and polylines with antialiasing into an image surface.
//
// Then whole charts as a host draws them, `vx::CPlot::plot` and the PNG written, with the peak memory
// of a process that draws one: 10^5 and 10^6-point scatters plain and colour-mapped, a histogram of
// 10^6 values and a dodged bar chart of 10^5 rows. bench/plot_python.py draws the same charts with
// matplotlib's Agg backend and prints the ratios (scripts/bench plot runs both).

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "image/Png.h"
#include "plot/model/Data.h"
#include "plot/model/Readers.h"
#include "plot/pipeline/Build.h"
#include "plot/pipeline/Plot2.h"
#include "vx/CPlot.h"
#include "vx/KXParser.h"

namespace {

using namespace vx::rk;
using namespace vx::rk::detail;

// The canvas size is repeated as literals in the specifications of scatterSpec and lineSpec. All
// of them must change together, because the Cairo cases draw at pixel positions taken from the
// layout of those specifications.
constexpr uint32_t cWidth = 1200, cHeight = 800;
constexpr int cPoints = 100000;
// 50 series of 2,000 points give 100,000 rows, as many as the scatter has.
constexpr int cSeries = 50, cSeriesPoints = 2000;
// This diameter and the line width below repeat the "size" of the point and line layers; Cairo
// takes half the diameter as its radius, 2 pixels.
constexpr double cPointSize = 4; // diameter in pixels
constexpr double cLineWidth = 2;

vx::cvar readSpec(const std::string& text) {
    vx::KVONParser parser;
    return parser.parse(vx::cstr(text), false);
}

// The seed is fixed, so each call returns the same points. The build, render and Cairo cases each
// call it anew and still draw the same data.
PlotSpec scatterSpec() {
    PlotSpec spec = parsePlotSpec(readSpec(
        R"({width: 1200, height: 800, aes: {x: x, y: y}, layers: {geom: "point", size: 4},
            axes: {x: {grid: false}, y: {grid: false}}})"));
    std::mt19937 random(1);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<double> x(cPoints), y(cPoints);
    // Each pass draws x and then y from the one stream, so changing the order of the draws changes
    // the data set.
    for (int i = 0; i < cPoints; ++i)
        x[size_t(i)] = unit(random), y[size_t(i)] = unit(random);
    setNumericColumn(spec.data, "x", x);
    setNumericColumn(spec.data, "y", y);
    return spec;
}

// Each series is a random walk: its x is the step number and its y the running sum of normal
// steps. The rows are stored series by series, 2,000 at a time, and BM_CairoLines finds its points
// by that order.
PlotSpec lineSpec() {
    PlotSpec spec = parsePlotSpec(readSpec(
        R"({width: 1200, height: 800, aes: {x: x, y: y, group: g}, layers: {geom: "line", size: 2},
            axes: {x: {grid: false}, y: {grid: false}}})"));
    std::mt19937 random(2);
    std::normal_distribution<double> step(0, 1);
    std::vector<double> x, y, g;
    for (int s = 0; s < cSeries; ++s) {
        // The sum restarts for each series, while the generator runs on, so the walks differ from
        // one another.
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

// Times buildPlot alone, since the caller has made the specification and its columns before the
// loop. The vertex count is that of the last pass, and every pass builds from the same input.
void buildScene(benchmark::State& state, const PlotSpec& spec) {
    size_t vertices = 0;
    for (auto _ : state) {
        PlotScene scene = buildPlot(spec);
        vertices = scene.vertices.size();
        benchmark::DoNotOptimize(scene.vertices.data());
    }
    state.counters["vertices"] = double(vertices);
}

// The context and the scene are made once before the loop, so neither their setup nor the build
// counts towards the render time.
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
    // Members are initialised in the order they are declared, so the surface has to stay above the
    // context that is created from it.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cWidth, cHeight);
    cairo_t* cr = cairo_create(surface);
    // The struct owns both handles, so it must not be copied: each copy would release the same
    // pair again.
    ~CairoCanvas() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    // Opaque white covers the whole surface, so each pass starts from the same pixels. The
    // benchmarks call it inside the timed loop.
    void clear() {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
    }
};

// Maps each row linearly from the trained ranges to the panel area. The y axis is flipped because
// pixel rows grow downwards: a y equal to v.lo lands at areaTop + areaHeight, one equal to v.hi at
// areaTop. The x and y columns must have the same length, and neither range may be empty, as its
// width is the divisor.
std::vector<std::array<double, 2>> pixelsOf(const PlotSpec& spec) {
    Range h{}, v{};
    // The ranges have to be trained first: the page layout takes v, and the mapping below divides
    // by the widths of both.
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

// The pixel positions are computed before the loop, so only clearing and drawing are timed. Each
// circle is filled as a path of its own, so overlapping circles are painted one over another in
// row order.
void BM_CairoScatter(benchmark::State& state) {
    const std::vector<std::array<double, 2>> points = pixelsOf(scatterSpec());
    CairoCanvas canvas;
    cairo_set_antialias(canvas.cr, CAIRO_ANTIALIAS_DEFAULT);
    for (auto _ : state) {
        canvas.clear();
        cairo_set_source_rgba(canvas.cr, 47 / 255.0, 107 / 255.0, 1, 1);
        for (const auto& p : points) {
            // With no current point the arc starts its own sub-path; otherwise Cairo would join it
            // to the earlier point with a line.
            cairo_new_path(canvas.cr);
            cairo_arc(canvas.cr, p[0], p[1], cPointSize / 2, 0, 2 * M_PI);
            cairo_fill(canvas.cr);
        }
        // Cairo requires a flush before the pixels of a surface are read directly, so that any
        // pending drawing is finished.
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
    // A square cap carries each end half the line width further, here 1 pixel.
    cairo_set_line_cap(canvas.cr, CAIRO_LINE_CAP_SQUARE);
    for (auto _ : state) {
        canvas.clear();
        cairo_set_source_rgba(canvas.cr, 47 / 255.0, 107 / 255.0, 1, 1);
        for (int s = 0; s < cSeries; ++s) {
            cairo_new_path(canvas.cr);
            for (int i = 0; i < cSeriesPoints; ++i) {
                // Relies on the row order of lineSpec: point 10 of series 3 is row 3 * 2000 + 10 =
                // 6010.
                const auto& p = points[size_t(s * cSeriesPoints + i)];
                if (i == 0)
                    cairo_move_to(canvas.cr, p[0], p[1]);
                else
                    cairo_line_to(canvas.cr, p[0], p[1]);
            }
            // One stroke draws a whole series and clears its path, so a pass makes 50 strokes of
            // 2,000 points.
            cairo_stroke(canvas.cr);
        }
        cairo_surface_flush(canvas.surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(canvas.surface));
    }
}

// The charts beside matplotlib: 960 x 640 pixels, points 5 pixels across, data from one seeded stream.
struct Chart {
    // The specification and the column names are bare pointers, which chartOf sets to string
    // literals, so they stay valid after it returns.
    const char* spec;
    std::vector<std::pair<const char*, std::vector<double>>> columns;
};

// The values depend only on the seed and their position, so a shorter column equals the start of a
// longer one with the same seed and bounds. Columns that should be independent need different
// seeds.
std::vector<double> uniformColumn(size_t n, uint32_t seed, double lo, double hi) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> unit(lo, hi);
    std::vector<double> v(n);
    for (double& x : v)
        x = unit(random);
    return v;
}

// The same kind and row count give the same chart each time, which lets the child process started
// by peakMiB rebuild what the parent timed. A kind that matches none of the names gets the dodged
// bars.
Chart chartOf(const std::string& kind, size_t n) {
    constexpr const char* scatter =
        R"({width: 960, height: 640, aes: {x: x, y: y}, layers: {geom: "point", size: 5}})";
    constexpr const char* mapped =
        R"({width: 960, height: 640, aes: {x: x, y: y, color: z}, layers: {geom: "point", size: 5}})";
    constexpr const char* histogram =
        R"({width: 960, height: 640, aes: {x: x}, layers: {geom: "bar", stat: "bin", bins: 30}})";
    constexpr const char* dodged = R"({width: 960, height: 640, aes: {x: c, fill: g},
        layers: {geom: "bar", stat: "count", position: "dodge"}})";
    if (kind == "scatter")
        return {scatter, {{"x", uniformColumn(n, 1, 0, 1)}, {"y", uniformColumn(n, 2, 0, 1)}}};
    if (kind == "mapped")
        return {mapped,
                {{"x", uniformColumn(n, 1, 0, 1)},
                 {"y", uniformColumn(n, 2, 0, 1)},
                 {"z", uniformColumn(n, 3, 0, 1)}}};
    if (kind == "histogram") {
        std::mt19937_64 random(4);
        std::normal_distribution<double> normal(0, 1);
        std::vector<double> x(n);
        for (double& v : x)
            v = normal(random);
        return {histogram, {{"x", x}}};
    }
    // Flooring turns the uniform values into whole-number levels: c becomes 0 to 9 and g 0 to 3,
    // so 7.83 becomes 7. That gives at most 40 bars.
    std::vector<double> c = uniformColumn(n, 5, 0, 10), g = uniformColumn(n, 6, 0, 4);
    for (double& v : c)
        v = std::floor(v);
    for (double& v : g)
        v = std::floor(v);
    return {dodged, {{"c", c}, {"g", g}}};
}

// Draws the chart and writes its PNG.
void drawChart(vx::CPlot& plot, const std::string& path) {
    plot.plot();
    RGBAImage image;
    // The size must match the width and height in the specifications of chartOf. The copy below
    // takes 960 * 640 * 4 = 2,457,600 bytes from the plot's buffer, whatever size was drawn.
    image.width = 960;
    image.height = 640;
    image.pixels.assign(plot.buffer(), plot.buffer() + size_t(960) * 640 * 4);
    writePNGFile(path, image);
}

// The columns are converted and handed over here, before the timed loop of BM_Chart, which then
// covers only drawing and writing.
std::unique_ptr<vx::CPlot> plotOf(const Chart& chart) {
    auto plot = std::make_unique<vx::CPlot>(readSpec(chart.spec));
    for (const auto& [name, values] : chart.columns)
        plot->setData(vx::cstr(name), vx::CVector<double>(values.begin(), values.end()));
    return plot;
}

// The peak resident memory in MiB (VmHWM) of a fresh process of this program that sets the data, draws
// the chart once and writes it; -1 when it fails.
double peakMiB(const std::string& kind, size_t n, const std::string& path) {
    // readlink does not terminate the text it writes, so the buffer is zeroed and its last byte
    // kept out of reach.
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return -1;
    // With the program's own path this makes the five arguments that main checks for. A fresh
    // process is needed because the high-water mark never falls within a process and would include
    // the earlier benchmarks.
    const std::string command =
        std::string(self) + " --draw-once " + kind + " " + std::to_string(n) + " " + path;
    FILE* child = popen(command.c_str(), "r");
    if (!child) return -1;
    double kib = -1;
    if (std::fscanf(child, "%lf", &kib) != 1) kib = -1;
    // pclose comes first in the condition, so the child is waited for even if its output could not
    // be read. A printed 204800 gives 200 MiB; a non-zero exit or a negative number gives -1.
    return pclose(child) == 0 && kib >= 0 ? kib / 1024 : -1;
}

// The process's peak resident memory in KiB.
long peakResidentKiB() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return -1;
    char line[256];
    long kib = -1;
    // Only the matching line sets kib, so it stays -1 if none matches. The space in the pattern
    // accepts any run of blanks before the number.
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %ld", &kib) == 1) break;
    std::fclose(status);
    return kib;
}

// The plot object is built once and drawn again in each pass, so the time covers drawing, encoding
// and writing the file. The process id in the path keeps runs side by side from overwriting each
// other's file.
void BM_Chart(benchmark::State& state, const std::string& kind) {
    const size_t n = size_t(state.range(0));
    const std::string path = "/tmp/bench_plot_" + kind + "_" + std::to_string(getpid()) + ".png";
    const std::unique_ptr<vx::CPlot> plot = plotOf(chartOf(kind, n));
    for (auto _ : state)
        drawChart(*plot, path);
    // Google Benchmark runs a case more than once; one measurement per case serves them all.
    static std::map<std::string, double> peaks;
    // The row count is part of the key, as in "scatter/100000", because the peak depends on it.
    const std::string key = kind + "/" + std::to_string(n);
    // The child runs after the timed loop and writes to the same path, so the file is removed only
    // after this. A failed measurement is kept as -1 and not tried again.
    if (!peaks.count(key)) peaks[key] = peakMiB(kind, n, path);
    state.counters["peak_MiB"] = peaks[key];
    std::remove(path.c_str());
}

// The build alone of layers that map over whole columns: a size scale with a range, dodging by a numeric
// group of 100 levels, the moving mean over a window of 65,536. Each grows linearly with the rows.
void BM_WholeColumnBuild(benchmark::State& state, const char* spec) {
    // All four columns are set whichever of them the specification maps, so the three cases share
    // one data set. g holds the whole numbers 0 to 99.
    const size_t n = size_t(state.range(0));
    PlotSpec plot = parsePlotSpec(readSpec(spec));
    std::vector<double> g = uniformColumn(n, 7, 0, 100);
    for (double& v : g)
        v = std::floor(v);
    setNumericColumn(plot.data, "x", uniformColumn(n, 1, 0, 1));
    setNumericColumn(plot.data, "y", uniformColumn(n, 2, 0, 1));
    setNumericColumn(plot.data, "z", uniformColumn(n, 3, 0, 1));
    setNumericColumn(plot.data, "g", g);
    for (auto _ : state) {
        PlotScene scene = buildPlot(plot);
        benchmark::DoNotOptimize(scene.vertices.data());
    }
    // Reports rows per second, so growth in step with the rows shows as about the same rate at
    // 30,000 and 60,000 rows.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}

BENCHMARK_CAPTURE(BM_WholeColumnBuild, size, R"({aes: {x: x, y: y, size: z}, layers: {geom: "point"},
    scales: {size: {range: [2, 9]}}})")
    ->Arg(30000)
    ->Arg(60000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WholeColumnBuild, dodge, R"({aes: {x: x, y: y, group: g}, layers: {geom: "point",
    position: "dodge"}})")
    ->Arg(30000)
    ->Arg(60000)
    ->Unit(benchmark::kMillisecond);
// The window is longer than both row counts, so no window here holds its full number of rows.
BENCHMARK_CAPTURE(BM_WholeColumnBuild, mean, R"({aes: {x: x, y: y}, layers: {geom: "line", stat: "mean",
    window: 65536}})")
    ->Arg(30000)
    ->Arg(60000)
    ->Unit(benchmark::kMillisecond);

// Wall-clock time is used for the charts, so waiting on the file and work on other threads count
// as well.
BENCHMARK_CAPTURE(BM_Chart, scatter, std::string("scatter"))
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Chart, mapped, std::string("mapped"))
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Chart, histogram, std::string("histogram"))
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Chart, dodged, std::string("dodged"))
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Without UseRealTime, the number of passes for these cases is chosen from the CPU time of the
// main thread.
BENCHMARK(BM_PlotScatterBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlotScatterRender)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CairoScatter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlotLinesBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlotLinesRender)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CairoLines)->Unit(benchmark::kMillisecond);

} // namespace

// The child mode is handled before the benchmark library starts, so that the peak is the only
// thing main itself prints there; peakMiB reads the first number on standard output.
int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--draw-once") {
        drawChart(*plotOf(chartOf(argv[2], std::stoul(argv[3]))), argv[4]);
        // The peak is read after the chart is drawn and written. The plot is already destroyed by
        // then, but a high-water mark still includes it.
        std::printf("%ld\n", peakResidentKiB());
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
