// Building, copying and moving values, and MurmurHash3 throughput, beside nlohmann::json.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "vx/cvar.h"

using vx::cvar;

namespace {

cvar smallMap() {
    cvar::map_t m;
    m.emplace("name", cvar("tessarin"));
    m.emplace("port", cvar(int64_t(8080)));
    m.emplace("ratio", cvar(0.75));
    m.emplace("tags", cvar(cvar::vector_t(cvar("a"), cvar("b"), cvar("c"))));
    return cvar(std::move(m));
}

nlohmann::json smallJson() {
    return nlohmann::json{{"name", "tessarin"}, {"port", 8080}, {"ratio", 0.75}, {"tags", {"a", "b", "c"}}};
}

void BM_BuildScalar_cvar(benchmark::State& state) {
    for (auto _ : state) {
        cvar v(int64_t(42));
        benchmark::DoNotOptimize(v);
    }
}
void BM_BuildScalar_json(benchmark::State& state) {
    for (auto _ : state) {
        nlohmann::json v(42);
        benchmark::DoNotOptimize(v);
    }
}

void BM_BuildString_cvar(benchmark::State& state) {
    for (auto _ : state) {
        cvar v("a string of moderate length for the benchmark");
        benchmark::DoNotOptimize(v);
    }
}
void BM_BuildString_json(benchmark::State& state) {
    for (auto _ : state) {
        nlohmann::json v("a string of moderate length for the benchmark");
        benchmark::DoNotOptimize(v);
    }
}

void BM_BuildVector_cvar(benchmark::State& state) {
    for (auto _ : state) {
        cvar v = cvar::vector_t(cvar(1), cvar(2), cvar(3));
        benchmark::DoNotOptimize(v);
    }
}
void BM_BuildVector_json(benchmark::State& state) {
    for (auto _ : state) {
        nlohmann::json v = nlohmann::json::array({1, 2, 3});
        benchmark::DoNotOptimize(v);
    }
}

void BM_BuildMap_cvar(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(smallMap());
}
void BM_BuildMap_json(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(smallJson());
}

void BM_CopyMap_cvar(benchmark::State& state) {
    const cvar source = smallMap();
    for (auto _ : state) {
        cvar copy(source);
        benchmark::DoNotOptimize(copy);
    }
}
void BM_CopyMap_json(benchmark::State& state) {
    const nlohmann::json source = smallJson();
    for (auto _ : state) {
        nlohmann::json copy(source);
        benchmark::DoNotOptimize(copy);
    }
}

void BM_MoveMap_cvar(benchmark::State& state) {
    cvar a = smallMap(), b;
    for (auto _ : state) {
        b = std::move(a);
        a = std::move(b);
        benchmark::DoNotOptimize(a);
    }
}
void BM_MoveMap_json(benchmark::State& state) {
    nlohmann::json a = smallJson(), b;
    for (auto _ : state) {
        b = std::move(a);
        a = std::move(b);
        benchmark::DoNotOptimize(a);
    }
}

void BM_MurmurHash3(benchmark::State& state) {
    const std::string data(size_t(state.range(0)), 'x');
    for (auto _ : state) benchmark::DoNotOptimize(vx::cMurmurHash3(data.data(), data.size(), 0));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
void BM_StdStringHash(benchmark::State& state) {
    const std::string data(size_t(state.range(0)), 'x');
    for (auto _ : state) benchmark::DoNotOptimize(std::hash<std::string>{}(data));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

} // namespace

BENCHMARK(BM_BuildScalar_cvar);
BENCHMARK(BM_BuildScalar_json);
BENCHMARK(BM_BuildString_cvar);
BENCHMARK(BM_BuildString_json);
BENCHMARK(BM_BuildVector_cvar);
BENCHMARK(BM_BuildVector_json);
BENCHMARK(BM_BuildMap_cvar);
BENCHMARK(BM_BuildMap_json);
BENCHMARK(BM_CopyMap_cvar);
BENCHMARK(BM_CopyMap_json);
BENCHMARK(BM_MoveMap_cvar);
BENCHMARK(BM_MoveMap_json);
BENCHMARK(BM_MurmurHash3)->Arg(8)->Arg(64)->Arg(4096);
BENCHMARK(BM_StdStringHash)->Arg(8)->Arg(64)->Arg(4096);

BENCHMARK_MAIN();
