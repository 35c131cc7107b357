// The script parser over generated modules of 1 to 16 MiB, over one long sum `1 + 1 + … + 1`, and the
// growth table: the time per MB of hostile shapes and of ordinary modules at 100 KB, 1 MB and 10 MB,
// which stays flat when the parse is linear. bench/xv_python.py times CPython's ast.parse on the same
// shapes of Python text.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

#include <vx/CError.h>
#include <vx/XVParser.h>
#include <vx/cLimits.h>

using vx::cstr;
using vx::XVParser;

namespace {

// One unit of the generated module: assignments, calls, a function with an if/else, a class with a
// constructor and a method, a for loop and a while loop. Names carry the unit's number.
std::string unitText(uint64_t n) {
    const std::string i = std::to_string(n);
    std::string out;
    out += "v" + i + " := " + i + " + 2 * w\n";
    out += "total = total + v" + i + " - 1\n";
    out += "f" + i + "(a, b = 2)\n";
    out += "  x := a + b\n";
    out += "  if x > 10\n";
    out += "    % x\n";
    out += "  else\n";
    out += "    % b\n";
    out += "class C" + i + "\n";
    out += "  n := 1\n";
    out += "  C" + i + "(x)\n";
    out += "    n := x\n";
    out += "  area(w = 1, h = 2) w * h\n";
    out += "for 0, 10\n";
    out += "  total = total + __\n";
    out += "while k < 5\n";
    out += "  k = k + 1\n";
    out += "print(f" + i + "(1, v" + i + "), \"unit " + i + "\")\n";
    return out;
}

// Whole units up to the given size; the parser reads at most cMaxSourceSize bytes, one short of 16 MiB.
std::string moduleText(uint64_t bytes) {
    bytes = std::min(bytes, vx::cMaxSourceSize);
    std::string out;
    out.reserve(bytes);
    for (uint64_t n = 0;; ++n) {
        const std::string unit = unitText(n);
        if (out.size() + unit.size() > bytes) return out;
        out += unit;
    }
}

std::string sumText(int64_t terms) {
    std::string out = "1";
    out.reserve(static_cast<size_t>(terms) * 4);
    for (int64_t t = 1; t < terms; ++t)
        out += " + 1";
    return out;
}

// False, with the benchmark skipped, when the text does not parse.
bool parsesOnce(benchmark::State& state, XVParser& parser, const cstr& text, bool expression) {
    try {
        if (expression)
            parser.parseExpr(text);
        else
            parser.parse(text);
        return true;
    } catch (const vx::CError& e) {
        state.SkipWithError(e.what());
        return false;
    }
}

void BM_Module(benchmark::State& state) {
    const cstr text(moduleText(static_cast<uint64_t>(state.range(0)) << 20));
    XVParser parser;
    if (!parsesOnce(state, parser, text, false)) return;
    for (auto _ : state)
        benchmark::DoNotOptimize(parser.parse(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_Sum(benchmark::State& state) {
    const cstr text(sumText(state.range(0)));
    XVParser parser;
    if (!parsesOnce(state, parser, text, true)) return;
    for (auto _ : state)
        benchmark::DoNotOptimize(parser.parseExpr(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// Texts of about the given size for the growth table: one long statement that repeats a piece, or
// ordinary modules.
std::string repeated(const std::string& head, const std::string& piece, const std::string& tail,
                     uint64_t bytes) {
    std::string out = head;
    out.reserve(bytes + tail.size());
    while (out.size() + piece.size() + tail.size() <= bytes)
        out += piece;
    return out + tail;
}

struct GrowthShape {
    const char* name;
    std::string (*text)(uint64_t bytes);
};

const GrowthShape growthShapes[] = {
    {"ordinary", [](uint64_t bytes) { return moduleText(bytes); }},
    {"member_chain", [](uint64_t bytes) { return repeated("x := a", ".a", "\n", bytes); }},
    {"nested_conditionals", [](uint64_t bytes) { return repeated("x := ", "c ? a : ", "a\n", bytes); }},
    {"field_defaults", [](uint64_t bytes) { return repeated("x := a.b|c", " + a.b|c", "\n", bytes); }},
    {"lines_before_string", [](uint64_t bytes) { return repeated("x := \"a\"", "\n", "\"b\"\n", bytes); }},
};

// range(0) is the shape, range(1) the size in KB.
void BM_Growth(benchmark::State& state) {
    const GrowthShape& shape = growthShapes[state.range(0)];
    const cstr text(shape.text(static_cast<uint64_t>(state.range(1)) * 1000));
    state.SetLabel(shape.name);
    XVParser parser;
    if (!parsesOnce(state, parser, text, false)) return;
    for (auto _ : state)
        benchmark::DoNotOptimize(parser.parse(text));
    const double megabytes = static_cast<double>(text.size()) / 1e6;
    state.counters["s_per_MB"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * megabytes,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void growthArguments(benchmark::internal::Benchmark* b) {
    for (int64_t shape = 0; shape < int64_t(std::size(growthShapes)); ++shape)
        for (int64_t kilobytes : {100, 1000, 10000})
            b->Args({shape, kilobytes});
}

} // namespace

// Module sizes in MiB.
BENCHMARK(BM_Module)->RangeMultiplier(2)->Range(1, 16)->Unit(benchmark::kMillisecond);
// Terms of the sum.
BENCHMARK(BM_Sum)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Growth)->Apply(growthArguments)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
