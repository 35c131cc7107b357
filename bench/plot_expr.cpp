// Column expressions over a million rows beside the same arithmetic as a C++ lambda, and the reading of a
// specification with about 200 keys.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <vx/KXParser.h>

#include "plot/model/Data.h"
#include "plot/model/Expr.h"
#include "plot/model/Readers.h"

namespace {

// With the step and offset used in data(), a million rows run x from -300 to 699.999, so the
// column covers both clamped ends of the expression as well as the narrow part between them.
constexpr uint64_t kRows = 1000000;

// Ten nodes: clamp, add, sin, two products, two column references and three numbers.
constexpr const char* kExpression = "clamp(sin(x * 0.5) + x * 0.3, 0)";

// The column is built once, on the first call, and shared by both row benchmarks. Each of them
// calls this before its timed loop, so filling the million values is never part of a measurement,
// and the returned reference stays valid until the program ends.
const vx::rk::PlotData& data() {
    static const vx::rk::PlotData columns = [] {
        vx::rk::PlotData d;
        std::vector<double> x(kRows);
        for (uint64_t i = 0; i < kRows; ++i)
            x[i] = double(i) * 0.001 - 300;
        vx::rk::detail::setNumericColumn(d, "x", std::move(x));
        return d;
    }();
    return columns;
}

vx::cvar parse(const std::string& text) {
    vx::KVONParser parser;
    return parser.parse(vx::cstr(text), false);
}

void evalExprRows(benchmark::State& state) {
    // Parsing happens once here, so the loop times only the walk over the parsed expression for
    // each row.
    const vx::cvar expr = parse(kExpression);
    const vx::rk::PlotData& d = data();
    for (auto _ : state) {
        double sum = 0;
        for (uint64_t row = 0; row < kRows; ++row)
            sum += vx::rk::detail::evalExpr(expr, d, row);
        benchmark::DoNotOptimize(sum);
    }
    // Items are rows: 3 iterations count as 3,000,000 items, which makes the reported rate rows
    // per second and comparable between the two benchmarks.
    state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}
BENCHMARK(evalExprRows)->Unit(benchmark::kMillisecond);

void lambdaRows(benchmark::State& state) {
    const std::vector<double>& x = vx::rk::detail::columnValues(data(), "x");
    // Takes the upper bound first and the lower bound second. For v = 1, t is about 0.779 and
    // passes unchanged; for v = 2 it is about 1.441 and becomes 1; for v = -300 it is about -89.3
    // and becomes 0.
    const auto f = [](double v) {
        const double t = std::sin(v * 0.5) + v * 0.3;
        const double hi = 1;
        const double c = hi < t ? hi : t;
        return 0 < c ? c : 0;
    };
    for (auto _ : state) {
        double sum = 0;
        for (uint64_t row = 0; row < kRows; ++row)
            sum += f(x[row]);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}
BENCHMARK(lambdaRows)->Unit(benchmark::kMillisecond);

// 20 layers of 9 keys, their mappings, and the top level: about 200 keys in all.
std::string wideSpec() {
    std::string text =
        "{width: 800, height: 600, title: \"t\", theme: {axis: \"#333\", titleSize: 2}, "
        "scales: {x: {domain: [0, 1], ticks: 5}, color: {palette: [\"red\", \"blue\"]}}, layers: [";
    // Every layer ends in a comma, the last one too, so the text closes with "}, ]}" and needs a
    // parser that accepts a trailing comma.
    for (int i = 0; i < 20; ++i)
        text += "{geom: \"point\", stat: \"identity\", position: \"jitter\", x: x, y: x * 2, color: \"red\", "
                "size: 3, bins: 10, aes: {label: x}}, ";
    return text + "]}";
}

void readWideSpec(benchmark::State& state) {
    const vx::cvar spec = parse(wideSpec());
    for (auto _ : state) {
        // The result is built and destroyed inside the loop, so freeing it is timed too, while
        // turning the text into a value was done before the loop.
        vx::rk::PlotSpec parsed = vx::rk::detail::parsePlotSpec(spec);
        benchmark::DoNotOptimize(parsed.layers.data());
    }
}
BENCHMARK(readWideSpec)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
