// Keyword lookup of the scope loops over the words of a real C++ file (the expression parser's own
// operand reader): the compiled table (symbol hash, binary search on the hash, text confirmed) side by
// side with std::unordered_map keyed by the text and with gperf's perfect hash of the same words.
#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kx/scope/Keywords.h"
#include "kx_keywords_gperf.h"

namespace {

using vx::detail::Keyword;

// The identifiers of the file, in order, repeated as they occur.
const std::vector<std::string_view>& words() {
    static const std::string text = [] {
        std::ifstream in(TESSARIN_BENCH_SOURCE);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }();
    static const std::vector<std::string_view> list = [] {
        std::vector<std::string_view> out;
        for (size_t i = 0; i < text.size();) {
            const unsigned char c = text[i];
            if (std::isalpha(c) || c == '_') {
                size_t j = i + 1;
                while (j < text.size() &&
                       (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_'))
                    ++j;
                out.emplace_back(text.data() + i, j - i);
                i = j;
            } else {
                ++i;
            }
        }
        return out;
    }();
    return list;
}

const std::unordered_map<std::string_view, Keyword>& keywordMap() {
    static const std::unordered_map<std::string_view, Keyword> map = [] {
        std::unordered_map<std::string_view, Keyword> m;
        for (const vx::detail::KeywordEntry& e : vx::detail::keywordList)
            m.emplace(e.spelling, e.word);
        return m;
    }();
    return map;
}

// The three lookups give the same answers on every word, or the comparison means nothing.
void checkAgreement() {
    for (std::string_view w : words()) {
        const vx::detail::KeywordEntry* table = vx::detail::findKeyword(w);
        const auto mapped = keywordMap().find(w);
        const GperfKeyword* perfect = GperfKeywords::find(w.data(), w.size());
        const int a = table ? int(table->word) : -1;
        const int b = mapped != keywordMap().end() ? int(mapped->second) : -1;
        const int c = perfect ? perfect->word : -1;
        if (a != b || a != c) {
            std::fprintf(stderr, "lookups disagree on %.*s: %d %d %d\n", int(w.size()), w.data(), a, b, c);
            std::exit(1);
        }
    }
}

template <class Lookup> void run(benchmark::State& state, Lookup&& lookup) {
    checkAgreement();
    const std::vector<std::string_view>& list = words();
    for (auto _ : state) {
        unsigned hits = 0;
        for (std::string_view w : list)
            hits += lookup(w);
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(list.size()));
    state.counters["ns_per_word"] =
        benchmark::Counter(double(list.size()) * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["words"] = double(list.size());
}

void CompiledTable(benchmark::State& state) {
    run(state, [](std::string_view w) { return vx::detail::findKeyword(w) != nullptr; });
}
void UnorderedMap(benchmark::State& state) {
    const auto& map = keywordMap();
    run(state, [&](std::string_view w) { return map.find(w) != map.end(); });
}
void Gperf(benchmark::State& state) {
    run(state, [](std::string_view w) { return GperfKeywords::find(w.data(), w.size()) != nullptr; });
}

} // namespace

BENCHMARK(CompiledTable);
BENCHMARK(UnorderedMap);
BENCHMARK(Gperf);
BENCHMARK_MAIN();
