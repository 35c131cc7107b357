// Building, copying and moving values, and MurmurHash3 throughput, beside nlohmann::json.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "vx/cvar.h"

using vx::cvar;

namespace {

// Builds the small cvar fixture: four entries holding a string, an integer, a double and a
// three-element vector. The build, copy, move and lookup benchmarks share it, and smallJson
// mirrors it, so an entry changed here must change there too or the paired timings stop being
// comparable.
cvar smallMap() {
    cvar::map_t m;
    m.emplace("name", cvar("tessarin"));
    m.emplace("port", cvar(int64_t(8080)));
    m.emplace("ratio", cvar(0.75));
    m.emplace("tags", cvar(cvar::vector_t(cvar("a"), cvar("b"), cvar("c"))));
    return cvar(std::move(m));
}

nlohmann::json smallJson() {
    // nlohmann::json reads a braced list as an object when every element is a two-element list
    // starting with a string. The outer list qualifies, while the three plain strings under "tags"
    // do not and become an array.
    return nlohmann::json{{"name", "tessarin"}, {"port", 8080}, {"ratio", 0.75}, {"tags", {"a", "b", "c"}}};
}

void BM_BuildScalar_cvar(benchmark::State& state) {
    for (auto _ : state) {
        // The value is both built and destroyed inside the loop body, so the time covers its
        // release as well. DoNotOptimize keeps the compiler from dropping a value nothing else
        // reads.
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
        // At 45 characters the text is too long for the inline buffer of the common std::string
        // implementations, so this build includes a heap allocation for the characters.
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
    for (auto _ : state)
        benchmark::DoNotOptimize(smallMap());
}
void BM_BuildMap_json(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(smallJson());
}

// A parse tree: a chain of `depth` binary nodes, each over the chain so far and a symbol.
cvar nodeChain(int64_t depth) {
    // The innermost leaf. A depth of 0 returns this bare symbol; a depth of 2 gives And(And(a, a),
    // a), so the chain grows down the first argument.
    cvar tree = cvar::csym("a");
    for (int64_t i = 0; i < depth; ++i)
        tree = cvar(cvar::cfunc("And", std::move(tree), cvar::csym("a")));
    return tree;
}

// Building and releasing node chains: shallow ones are released by recursion, deep ones from a list.
void BM_NodeChain_cvar(benchmark::State& state) {
    for (auto _ : state) {
        cvar tree = nodeChain(state.range(0));
        benchmark::DoNotOptimize(tree);
    }
    // Counts one item per node, so the reported rate is nodes per second and can be compared
    // across depths.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_CopyMap_cvar(benchmark::State& state) {
    // Built once, outside the timed loop; an iteration then covers one copy and the release of
    // that copy.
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
        // Moving the value back leaves a full for the next iteration. One iteration therefore
        // times two move assignments, not one.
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
    for (auto _ : state)
        benchmark::DoNotOptimize(vx::cMurmurHash3(data.data(), data.size(), 0));
    // Set after the loop, when the iteration count is final: iterations times the text length
    // gives bytes per second.
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
void BM_StdStringHash(benchmark::State& state) {
    const std::string data(size_t(state.range(0)), 'x');
    for (auto _ : state)
        benchmark::DoNotOptimize(std::hash<std::string>{}(data));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// A nested record: a map of vectors of maps, the same data for both libraries.
cvar nestedValue() {
    // Builds 64 rows, each a map of its own; row 3 is id 3, name "row 3", score 1.5. nestedJson
    // must keep the same rows and types for the equality and hash pairs to do equal work.
    cvar::vector_t rows;
    for (int i = 0; i < 64; ++i) {
        cvar::map_t row;
        row.emplace("id", cvar(int64_t(i)));
        row.emplace("name", cvar(vx::cstr("row " + std::to_string(i))));
        row.emplace("score", cvar(i * 0.5));
        rows.push_back(cvar(std::move(row)));
    }
    cvar::map_t top;
    top.emplace("rows", cvar(std::move(rows)));
    top.emplace("title", cvar("nested"));
    return cvar(std::move(top));
}

nlohmann::json nestedJson() {
    // Starts as an explicit empty array, so each braced row pushed below becomes one object
    // element.
    nlohmann::json rows = nlohmann::json::array();
    for (int i = 0; i < 64; ++i)
        rows.push_back({{"id", i}, {"name", "row " + std::to_string(i)}, {"score", i * 0.5}});
    return nlohmann::json{{"rows", rows}, {"title", "nested"}};
}

void BM_TypedAccess_cvar(benchmark::State& state) {
    const cvar v(int64_t(12345));
    for (auto _ : state) {
        // The target type selects the conversion: the same stored integer is read once as an
        // integer and once as a double, so an iteration covers two reads.
        const long long n = v;
        const double d = v;
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(d);
    }
}
void BM_TypedAccess_json(benchmark::State& state) {
    const nlohmann::json v(12345);
    for (auto _ : state) {
        const long long n = v.get<long long>();
        const double d = v.get<double>();
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(d);
    }
}

void BM_MapLookup_cvar(benchmark::State& state) {
    const cvar v = smallMap();
    // The key is built before the loop, so only the lookup is timed. Taking the address of the
    // result avoids copying the element found.
    const vx::cstr key("port");
    for (auto _ : state)
        benchmark::DoNotOptimize(&v.at(key));
}
void BM_MapLookup_json(benchmark::State& state) {
    const nlohmann::json v = smallJson();
    const std::string key("port");
    for (auto _ : state)
        benchmark::DoNotOptimize(&v.at(key));
}

void BM_DeepEquality_cvar(benchmark::State& state) {
    // Two separately built but equal values: no difference lets the comparison stop early, so it
    // has to reach the last row.
    const cvar a = nestedValue(), b = nestedValue();
    for (auto _ : state)
        benchmark::DoNotOptimize(a == b);
}
void BM_DeepEquality_json(benchmark::State& state) {
    const nlohmann::json a = nestedJson(), b = nestedJson();
    for (auto _ : state)
        benchmark::DoNotOptimize(a == b);
}

void BM_DeepHash_cvar(benchmark::State& state) {
    const cvar v = nestedValue();
    for (auto _ : state)
        benchmark::DoNotOptimize(cvar::hash(v, 0));
}
void BM_DeepHash_json(benchmark::State& state) {
    const nlohmann::json v = nestedJson();
    // The two libraries hash differently, so only the times are comparable, not the results.
    for (auto _ : state)
        benchmark::DoNotOptimize(std::hash<nlohmann::json>{}(v));
}

} // namespace

// Benchmarks run in the order they are registered, so each cvar case is reported directly above
// its json counterpart. A function without a line here never runs.
BENCHMARK(BM_TypedAccess_cvar);
BENCHMARK(BM_TypedAccess_json);
BENCHMARK(BM_MapLookup_cvar);
BENCHMARK(BM_MapLookup_json);
BENCHMARK(BM_DeepEquality_cvar);
BENCHMARK(BM_DeepEquality_json);
BENCHMARK(BM_DeepHash_cvar);
BENCHMARK(BM_DeepHash_json);
BENCHMARK(BM_BuildScalar_cvar);
BENCHMARK(BM_BuildScalar_json);
BENCHMARK(BM_BuildString_cvar);
BENCHMARK(BM_BuildString_json);
BENCHMARK(BM_BuildVector_cvar);
BENCHMARK(BM_BuildVector_json);
BENCHMARK(BM_BuildMap_cvar);
BENCHMARK(BM_BuildMap_json);
BENCHMARK(BM_NodeChain_cvar)->Arg(16)->Arg(200)->Arg(10000);
BENCHMARK(BM_CopyMap_cvar);
BENCHMARK(BM_CopyMap_json);
BENCHMARK(BM_MoveMap_cvar);
BENCHMARK(BM_MoveMap_json);
// Both hashes take the same three lengths, so their rates can be compared size by size.
BENCHMARK(BM_MurmurHash3)->Arg(8)->Arg(64)->Arg(4096);
BENCHMARK(BM_StdStringHash)->Arg(8)->Arg(64)->Arg(4096);

BENCHMARK_MAIN();
