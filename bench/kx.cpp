// Parse throughput of the dialect parser: the project's own C++ sources end to end (those named in
// tests/kx/corpus/unreadable.txt left out), in bytes and nodes per second, and the cost of the
// declaration-or-expression trial: 10^5 calls `f(x, y);` against 10^5 declarations `T (x);`.
// Beside them, Debian's C++ packages: the parser on their files that parse, and `g++ -fsyntax-only`
// and `clang-14 -fsyntax-only` on the `g++ -std=c++20 -E -P` translation units of their headers, normalised
// as tests/kx/corpus/PreprocessedUnits.h says, so that the compilers read the bytes the parser reads;
// the compilers also analyse what they read, so their rate is an upper bound on the work. At the end the
// parser's rates are printed as ratios to each compiler's.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <vx/CError.h>
#include <vx/KXParser.h>
#include <vx/cvar.h>

#include "CountedAllocations.h"
#include "kx/corpus/DebianPackages.h"
#include "kx/corpus/PreprocessedUnits.h"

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

// Bytes per second of each benchmark's last run, by name, for the ratios.
std::map<std::string, double>& rates() {
    static std::map<std::string, double> r;
    return r;
}

// Times the loop of `state` in wall time, so that work done by child processes counts, and returns
// the heap allocations of one pass.
template <class Body>
double timedLoop(benchmark::State& state, const std::string& name, uint64_t bytes, Body body) {
    const uint64_t allocationsBefore = bench::allocations.load(std::memory_order_relaxed);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        body();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const uint64_t allocated = bench::allocations.load(std::memory_order_relaxed) - allocationsBefore;
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
    if (seconds > 0 && state.iterations() > 0) rates()[name] = double(state.iterations() * bytes) / seconds;
    return state.iterations() > 0 ? double(allocated) / double(state.iterations()) : 0;
}

// One pass parses every text of `corpus`; `name` is its line in the rates printed at the end.
void parseCorpus(benchmark::State& state, const std::string& name, const Corpus& corpus) {
    std::vector<vx::cstr> texts(corpus.texts.begin(), corpus.texts.end());
    vx::KXParser parser;
    const double allocations = timedLoop(state, name, corpus.bytes, [&] {
        for (const vx::cstr& text : texts)
            benchmark::DoNotOptimize(parser.parse(text));
    });
    state.counters["files"] = double(texts.size());
    state.counters["nodes/s"] =
        benchmark::Counter(double(state.iterations() * corpus.nodes), benchmark::Counter::kIsRate);
    state.counters["allocs/node"] = allocations / double(corpus.nodes);
}

void BM_ParseOwnSources(benchmark::State& state) {
    parseCorpus(state, "parser, own sources", ownSources());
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

// The packages' preprocessed units in a directory of their own, removed at exit; and the texts the
// parser reads among the raw files and the units.
struct DebianCorpus {
    fs::path dir;
    std::vector<std::string> units;
    uint64_t unitBytes = 0;
    Corpus parsing;
    // The units the parser reads, by path and as texts: the bytes the compilers are timed on beside it.
    std::vector<std::string> readUnits;
    uint64_t readUnitBytes = 0;
    Corpus unitsRead;

    ~DebianCorpus() {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
};

bool parsesInto(vx::KXParser& parser, const std::string& text, Corpus& corpus) {
    try {
        corpus.nodes += nodeCount(parser.parse(vx::cstr(text)));
    } catch (const vx::CError&) {
        return false;
    }
    corpus.bytes += text.size();
    corpus.texts.push_back(text);
    return true;
}

const DebianCorpus& debianSources() {
    static const DebianCorpus corpus = [] {
        DebianCorpus c;
        c.dir = fs::temp_directory_path() / ("tessarin-bench-kx-" + std::to_string(getpid()));
        fs::create_directories(c.dir);
        vx::KXParser parser;
        for (const vx::DebianPackage& p : vx::debianPackages) {
            if (!fs::is_directory(p.folder)) continue;
            std::vector<fs::path> files;
            for (const fs::directory_entry& e : fs::recursive_directory_iterator(p.folder)) {
                const std::string ext = e.path().extension().string();
                const bool cpp = ext == ".h" || ext == ".hpp" || ext == ".cc" || ext == ".cpp";
                if (e.is_regular_file() && (cpp || (p.everyFile && ext.empty()))) files.push_back(e.path());
            }
            std::sort(files.begin(), files.end());
            for (const fs::path& f : files)
                parsesInto(parser, readText(f), c.parsing);
        }
        for (const vx::PreprocessedUnit& u : vx::preprocessedUnits) {
            if (!fs::is_directory(vx::packageFolder(u.package))) continue;
            const fs::path out = c.dir / (std::string(u.name) + ".ii");
            if (!vx::test::preprocessedUnit(c.dir, u.name, u.includes, out)) continue;
            const std::string text = readText(out);
            c.units.push_back(out.string());
            c.unitBytes += text.size();
            if (parsesInto(parser, text, c.parsing)) {
                parsesInto(parser, text, c.unitsRead);
                c.readUnits.push_back(out.string());
                c.readUnitBytes += text.size();
            }
        }
        return c;
    }();
    return corpus;
}

void BM_ParseDebianSources(benchmark::State& state) {
    const Corpus& corpus = debianSources().parsing;
    if (corpus.texts.empty()) {
        state.SkipWithError("no Debian source that parses");
        return;
    }
    parseCorpus(state, "parser, Debian sources", corpus);
}
BENCHMARK(BM_ParseDebianSources)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParsePreprocessedUnits(benchmark::State& state) {
    const Corpus& corpus = debianSources().unitsRead;
    if (corpus.texts.empty()) {
        state.SkipWithError("no preprocessed unit parses");
        return;
    }
    parseCorpus(state, "parser, preprocessed units", corpus);
}
BENCHMARK(BM_ParsePreprocessedUnits)->Unit(benchmark::kMillisecond)->UseRealTime();

// One compiler over the preprocessed units the parser reads, or over every unit when it reads none
// (the counter "same bytes" says which); an error limit of 0 makes it read each unit to the end even
// where it refuses something of the other compiler's library.
void BM_CompilePreprocessed(benchmark::State& state, const std::string& compiler) {
    const DebianCorpus& corpus = debianSources();
    const bool same = !corpus.readUnits.empty();
    const std::vector<std::string>& units = same ? corpus.readUnits : corpus.units;
    const uint64_t bytes = same ? corpus.readUnitBytes : corpus.unitBytes;
    if (units.empty() || std::system((compiler + " --version >/dev/null 2>&1").c_str()) != 0) {
        state.SkipWithError((compiler + " or the preprocessed units are missing").c_str());
        return;
    }
    const std::string limit = compiler.rfind("clang", 0) == 0 ? " -ferror-limit=0" : "";
    int refused = 0;
    timedLoop(state, compiler, bytes, [&] {
        refused = 0;
        for (const std::string& unit : units)
            refused += std::system((compiler + " -std=c++20 -fsyntax-only -w" + limit + " -x c++ '" + unit +
                                    "' >/dev/null 2>&1")
                                       .c_str()) != 0;
    });
    state.counters["units"] = double(units.size());
    state.counters["same bytes"] = same ? 1 : 0;
    state.counters["refused"] = double(refused);
}
BENCHMARK_CAPTURE(BM_CompilePreprocessed, gxx, std::string("g++"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_CompilePreprocessed, clang14, std::string("clang-14"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const std::map<std::string, double>& r = rates();
    for (const char* compiler : {"g++", "clang-14"}) {
        const auto c = r.find(compiler);
        if (c == r.end()) continue;
        std::printf("%-24s %8.2f MB/s\n", compiler, c->second / 1e6);
        for (const auto& [name, rate] : r)
            if (name.rfind("parser", 0) == 0)
                std::printf("  %-22s %8.2f MB/s, %6.2fx %s\n", name.c_str(), rate / 1e6, rate / c->second,
                            compiler);
    }
    return 0;
}
