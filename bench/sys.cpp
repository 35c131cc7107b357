// System services beside the standard library: reading a text file by lines, and finding files by
// name pattern.
#include <benchmark/benchmark.h>

#include <fnmatch.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vx/cFileIO.h"
#include "vx/cWalkDir.h"

namespace fs = std::filesystem;

namespace {

// A scratch directory for the whole run: a text file of 100000 lines and a tree of 1000 files.
struct Fixture {
    Fixture() {
        // mkdtemp overwrites the six trailing X characters in place, so it needs a writable
        // buffer. After the call, pattern holds the name of the directory it created, which
        // becomes root.
        std::string pattern = (fs::temp_directory_path() / "tessarin-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        root = pattern;
        // Binary mode keeps each "\r\n" exactly as written. The stream closes when the constructor
        // returns, so its last buffered lines are on disk before a benchmark opens the file.
        std::ofstream out(root / "lines.txt", std::ios::binary);
        for (int i = 0; i < 100000; ++i)
            out << "line " << i << " of the benchmark text\r\n";
        for (int d = 0; d < 20; ++d) {
            const fs::path dir = root / "tree" / std::string("d").append(std::to_string(d));
            fs::create_directories(dir);
            // Odd numbers get ".txt" and even ones ".log", so 25 of the 50 files in each directory
            // match "*.txt": 500 of the 1000 in the tree.
            for (int f = 0; f < 50; ++f)
                std::ofstream(dir /
                              std::string("f").append(std::to_string(f)).append(f % 2 ? ".txt" : ".log"));
        }
    }
    ~Fixture() { fs::remove_all(root); }
    fs::path root;
};

// The first call builds the tree and later calls reuse it. Each benchmark calls this before its
// timing loop, so the setup is not measured. The static object's destructor removes the directory
// at normal program exit.
const Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_ReadLines_vx(benchmark::State& state) {
    const vx::cstr path((fixture().root / "lines.txt").string());
    for (auto _ : state) {
        size_t bytes = 0;
        vx::cForEachLine(path, [&](const vx::cstr& line) {
            bytes += line.size();
            return true;
        });
        benchmark::DoNotOptimize(bytes);
    }
}
void BM_ReadLines_getline(benchmark::State& state) {
    const std::string path = (fixture().root / "lines.txt").string();
    for (auto _ : state) {
        size_t bytes = 0;
        std::ifstream in(path, std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            bytes += line.size();
        }
        benchmark::DoNotOptimize(bytes);
    }
}

void BM_FindFiles_vx(benchmark::State& state) {
    const vx::cstr root((fixture().root / "tree").string());
    for (auto _ : state) {
        auto found = vx::cFindFiles(root, "*.txt",
                                    {.recursive = true, .includeHidden = false, .followSymlinks = false});
        benchmark::DoNotOptimize(found.data());
    }
}
void BM_FindFiles_recursive_directory_iterator(benchmark::State& state) {
    const fs::path root = fixture().root / "tree";
    for (auto _ : state) {
        std::vector<std::string> found;
        // With default options the iterator does not descend into symlinked directories, as in the
        // vx call above.
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file() && ::fnmatch("*.txt", entry.path().filename().c_str(), 0) == 0)
                found.push_back(entry.path().string());
        // Directory iteration has no specified order. Sorting gives a repeatable result, and its
        // cost is part of the measured time.
        std::sort(found.begin(), found.end());
        benchmark::DoNotOptimize(found.data());
    }
}

} // namespace

BENCHMARK(BM_ReadLines_vx);
BENCHMARK(BM_ReadLines_getline);
BENCHMARK(BM_FindFiles_vx);
BENCHMARK(BM_FindFiles_recursive_directory_iterator);

BENCHMARK_MAIN();
