// Parse throughput of the dialect parser: the project's own C++ sources end to end (those named in
// tests/kx/corpus/unreadable.txt left out), in bytes and nodes per second, and the cost of the
// declaration-or-expression trial: 10^5 calls `f(x, y);` against 10^5 declarations `T (x);`.
// Beside them, Debian's C++ packages: the parser on their files that parse, and `g++ -fsyntax-only`
// and `clang-14 -fsyntax-only` on the `g++ -std=c++20 -E -P` translation units of their headers, normalised
// as tests/kx/corpus/PreprocessedUnits.h says, so that the compilers read the bytes the parser reads;
// the compilers also analyse what they read, so their rate is an upper bound on the work. At the end the
// parser's rates are printed as ratios to each compiler's.
// The growth table: each hostile shape of declarator and declaration, the own sources concatenated and the
// preprocessed units concatenated, as one text of 100 KB, 1 MB and 10 MB, in time per MB; at the end the
// table with the ratio of the time per MB at 10 MB to that at 100 KB.
#include <benchmark/benchmark.h>

#include <time.h>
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

// A shape of text for the growth table: `unit` repeated to the size between `head` and `tail`, or the
// texts of a corpus that parse, concatenated.
struct GrowthShape {
    const char* name;
    std::string head, unit, tail;
    const Corpus* (*corpus)();
};

std::string repeated(char c, int n) {
    return std::string(size_t(n), c);
}

std::string repeatedWord(const std::string& w, int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += w;
    return s;
}

const std::vector<GrowthShape>& growthShapes() {
    static const std::vector<GrowthShape> shapes = {
        {"pointer declarators", "", "int " + repeated('*', 100) + "p;\n", "", nullptr},
        {"cv pointer declarators", "", "int " + repeatedWord("*const ", 50) + "p;\n", "", nullptr},
        {"array declarators", "", "int p" + repeatedWord("[1]", 100) + ";\n", "", nullptr},
        {"member pointer declarators", "", "int A::*B::*C::*p;\n", "", nullptr},
        {"local pointer declarations", "void f() {\n", "    const char **p = list;\n", "}\n", nullptr},
        {"qualified constructor arguments", "", "Pool State::kDefaultPool(\"\", 0);\n", "", nullptr},
        {"own sources", "", "", "", [] { return &ownSources(); }},
        {"preprocessed units", "", "", "", [] { return &debianSources().unitsRead; }},
    };
    return shapes;
}

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

std::string growthText(const GrowthShape& shape, uint64_t size) {
    std::string text = shape.head;
    if (shape.corpus) {
        // Whole texts in turn, each that still fits, until a round adds none.
        const Corpus& corpus = *shape.corpus();
        for (bool added = true; added;) {
            added = false;
            for (const std::string& t : corpus.texts)
                if (text.size() + t.size() + 1 <= size) {
                    (text += t) += "\n";
                    added = true;
                }
        }
    } else {
        while (text.size() + shape.tail.size() < size)
            text += shape.unit;
    }
    return text + shape.tail;
}

// Milliseconds per MB, by shape and text size.
std::map<std::string, std::map<uint64_t, double>>& growthTimes() {
    static std::map<std::string, std::map<uint64_t, double>> t;
    return t;
}

void BM_Growth(benchmark::State& state) {
    const GrowthShape& shape = growthShapes()[size_t(state.range(0))];
    const uint64_t size = uint64_t(state.range(1));
    const vx::cstr text(growthText(shape, size));
    state.SetLabel(shape.name);
    if (text.empty()) {
        state.SkipWithError("no text of the shape");
        return;
    }
    vx::KXParser parser;
    try {
        parser.parse(text);
    } catch (const vx::CError& e) {
        state.SkipWithError(e.message().c_str());
        return;
    }
    // Thread CPU time: the machine may be shared.
    const double start = threadSeconds();
    for (auto _ : state)
        benchmark::DoNotOptimize(parser.parse(text));
    const double seconds = threadSeconds() - start;
    state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
    if (state.iterations() > 0)
        growthTimes()[shape.name][size] =
            1e3 * seconds / double(state.iterations()) / (double(text.size()) / 1e6);
}

void growthArguments(benchmark::internal::Benchmark* b) {
    for (int64_t shape = 0; shape < int64_t(growthShapes().size()); ++shape)
        for (int64_t size : {100'000, 1'000'000, 10'000'000})
            b->Args({shape, size});
}
BENCHMARK(BM_Growth)->Apply(growthArguments)->Unit(benchmark::kMillisecond);

void printGrowthTable() {
    if (growthTimes().empty()) return;
    std::printf("%-32s %10s %10s %10s %8s\n", "CPU ms/MB", "100 KB", "1 MB", "10 MB", "10MB/100KB");
    for (const GrowthShape& shape : growthShapes()) {
        const auto t = growthTimes().find(shape.name);
        if (t == growthTimes().end()) continue;
        const auto cell = [&](uint64_t size) {
            const auto c = t->second.find(size);
            return c == t->second.end() ? 0.0 : c->second;
        };
        const double small = cell(100'000), large = cell(10'000'000);
        std::printf("%-32s %10.1f %10.1f %10.1f %8.2fx\n", shape.name, small, cell(1'000'000), large,
                    small > 0 ? large / small : 0.0);
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printGrowthTable();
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
