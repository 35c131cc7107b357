// Parse throughput of the dialect parser: the project's own C++ sources end to end (those named in
// tests/kx/corpus/unreadable.txt left out), in bytes and nodes per second, and the cost of the
// declaration-or-expression trial: 10^5 calls `f(x, y);` against 10^5 declarations `T (x);`.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <vx/CError.h>
#include <vx/KXParser.h>
#include <vx/cvar.h>

namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

// Values of a tree that are nodes, counted without recursion.
uint64_t nodeCount(const vx::cvar& tree) {
    uint64_t nodes = 0;
    std::vector<const vx::cvar*> pending{&tree};
    while (!pending.empty()) {
        const vx::cvar& v = pending.back()->deref();
        pending.pop_back();
        if (v.tag() == vx::cvar::Function) {
            ++nodes;
            for (const vx::cvar& e : v.f_->args)
                pending.push_back(&e);
        } else if (v.tag() == vx::cvar::Vector) {
            for (const vx::cvar& e : *v.v_)
                pending.push_back(&e);
        }
    }
    return nodes;
}

struct Corpus {
    std::vector<std::string> texts;
    uint64_t bytes = 0;
    uint64_t nodes = 0;
};

// The corpus files that parse, with their total size and node count.
const Corpus& ownSources() {
    static const Corpus corpus = [] {
        const fs::path root(TESSARIN_BENCH_SOURCE_ROOT);
        std::set<std::string> listed;
        std::ifstream list(root / "tests/kx/corpus/unreadable.txt");
        for (std::string line; std::getline(list, line);)
            if (!line.empty() && line[0] != '#') listed.insert(line.substr(0, line.find(' ')));
        std::vector<std::string> files;
        for (const char* folder : {"include", "src", "tests", "bench", "tools"}) {
            if (!fs::is_directory(root / folder)) continue;
            for (const fs::directory_entry& e : fs::recursive_directory_iterator(root / folder)) {
                const std::string ext = e.path().extension().string();
                const std::string relative = e.path().lexically_relative(root).generic_string();
                if (e.is_regular_file() && (ext == ".cpp" || ext == ".h") && !listed.count(relative))
                    files.push_back(relative);
            }
        }
        std::sort(files.begin(), files.end());
        Corpus c;
        vx::KXParser parser;
        for (const std::string& f : files) {
            std::string text = readText(root / f);
            try {
                c.nodes += nodeCount(parser.parse(vx::cstr(text)));
            } catch (const vx::CError&) {
                continue;
            }
            c.bytes += text.size();
            c.texts.push_back(std::move(text));
        }
        return c;
    }();
    return corpus;
}

void BM_ParseOwnSources(benchmark::State& state) {
    const Corpus& corpus = ownSources();
    std::vector<vx::cstr> texts(corpus.texts.begin(), corpus.texts.end());
    vx::KXParser parser;
    for (auto _ : state)
        for (const vx::cstr& text : texts)
            benchmark::DoNotOptimize(parser.parse(text));
    state.SetBytesProcessed(int64_t(state.iterations() * corpus.bytes));
    state.counters["files"] = double(texts.size());
    state.counters["nodes/s"] =
        benchmark::Counter(double(state.iterations() * corpus.nodes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseOwnSources)->Unit(benchmark::kMillisecond);

// One function body of 10^5 copies of a statement.
vx::cstr repeatedBody(const std::string& statement) {
    std::string text = "void g() {\n";
    for (int i = 0; i < 100000; ++i)
        text += "    " + statement + "\n";
    return vx::cstr(text + "}\n");
}

void parseRepeated(benchmark::State& state, const std::string& statement) {
    const vx::cstr text = repeatedBody(statement);
    vx::KXParser parser;
    uint64_t nodes = 0;
    for (auto _ : state) {
        const vx::cvar tree = parser.parse(text);
        nodes = nodeCount(tree);
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
    state.counters["statements/s"] =
        benchmark::Counter(1e5 * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["nodes"] = double(nodes);
}

void BM_CallStatements(benchmark::State& state) {
    parseRepeated(state, "f(x, y);");
}
BENCHMARK(BM_CallStatements)->Unit(benchmark::kMillisecond);

void BM_ParenthesisedDeclarations(benchmark::State& state) {
    parseRepeated(state, "T (x);");
}
BENCHMARK(BM_ParenthesisedDeclarations)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
