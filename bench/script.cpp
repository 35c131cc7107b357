// Script objects called by method name beside the libraries a program would call directly: random
// draws beside the standard library's MT19937-64 and distribution, whole-text matches beside
// Boost.Regex itself and std::regex.
#include <benchmark/benchmark.h>

#include <boost/regex.hpp>

#include <random>
#include <regex>
#include <string>

#include "vx/cvar.h"

using vx::cvar;

namespace {

// Times each draw or match with its object, engine or expression built before the loop, so
// construction is not measured. The script side makes its object here from a class name and
// arguments, then passes it a node holding the method name and arguments; its peers use the same
// seed and bounds, or the same pattern and text.
cvar makeObject(const char* className, cvar::vector_t args) {
    return cvar(cvar::construct_(className, std::move(args)));
}

// The doubled backslashes reach the regex as escaped dots, so they match only a literal dot. On
// kText the three groups are "first", "last" and "org".
const char* const kPattern = "([a-z]+)\\.([a-z]+)@example\\.(com|org)";
const char* const kText = "first.last@example.org";

void BM_Uniform_Random_drv(benchmark::State& state) {
    const cvar random = makeObject("Random_drv", {cvar(5489)});
    const cvar::cfunc node("uniform");
    for (auto _ : state)
        benchmark::DoNotOptimize(random.call(node));
}
void BM_Uniform_std(benchmark::State& state) {
    std::mt19937_64 engine(5489);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (auto _ : state)
        benchmark::DoNotOptimize(unit(engine));
}

void BM_Integer_Random_drv(benchmark::State& state) {
    const cvar random = makeObject("Random_drv", {cvar(5489)});
    // Both bounds are inclusive in the standard distribution of the peer below, which gets the
    // same 1 and 6.
    const cvar::cfunc node("integer", 1, 6);
    for (auto _ : state)
        benchmark::DoNotOptimize(random.call(node));
}
void BM_Integer_std(benchmark::State& state) {
    std::mt19937_64 engine(5489);
    std::uniform_int_distribution<int64_t> dice(1, 6);
    for (auto _ : state)
        benchmark::DoNotOptimize(dice(engine));
}

void BM_Match_Regex_drv(benchmark::State& state) {
    const cvar regex = makeObject("Regex_drv", {cvar(kPattern)});
    const cvar::cfunc node("match", kText);
    for (auto _ : state)
        benchmark::DoNotOptimize(regex.call(node));
}
void BM_Match_boost(benchmark::State& state) {
    const boost::regex expression(kPattern);
    const std::string text(kText);
    // match_any accepts whichever match is found first, enough here because only the yes or no is
    // used.
    for (auto _ : state)
        benchmark::DoNotOptimize(boost::regex_match(text, expression, boost::match_any));
}
void BM_Match_std(benchmark::State& state) {
    const std::regex expression(kPattern);
    const std::string text(kText);
    for (auto _ : state)
        benchmark::DoNotOptimize(std::regex_match(text, expression));
}

void BM_Captures_Regex_drv(benchmark::State& state) {
    const cvar regex = makeObject("Regex_drv", {cvar(kPattern)});
    for (auto _ : state) {
        cvar captures = cvar(cvar::vector_t());
        // The node refers to this iteration's captures, so it is built inside the loop and its
        // cost is timed, unlike in BM_Match_Regex_drv.
        benchmark::DoNotOptimize(regex.call(cvar::cfunc("match", kText, cvar::reference(captures))));
    }
}
void BM_Captures_boost(benchmark::State& state) {
    const boost::regex expression(kPattern);
    // The groups hold iterators into this string, so it must outlive them.
    const std::string text(kText);
    for (auto _ : state) {
        boost::smatch groups;
        std::vector<std::string> captures;
        // Group 0 is the whole match, so four strings are copied.
        if (boost::regex_match(text, groups, expression))
            for (const auto& g : groups)
                captures.emplace_back(g.first, g.second);
        benchmark::DoNotOptimize(captures);
    }
}

} // namespace

BENCHMARK(BM_Uniform_Random_drv);
BENCHMARK(BM_Uniform_std);
BENCHMARK(BM_Integer_Random_drv);
BENCHMARK(BM_Integer_std);
BENCHMARK(BM_Match_Regex_drv);
BENCHMARK(BM_Match_boost);
BENCHMARK(BM_Match_std);
BENCHMARK(BM_Captures_Regex_drv);
BENCHMARK(BM_Captures_boost);
BENCHMARK_MAIN();
