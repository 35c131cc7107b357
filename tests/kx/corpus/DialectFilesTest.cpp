// The dialect's own forms, one hand-written file each under dialect/: every name.kx is read by the
// parser and its tree, written as KVON text (sets sorted, the none value as `none`), must equal the reviewed
// name.tree beside it. The tree also keeps the invariants of CorpusChecks.h. Set TESSARIN_PRINT_TREES to
// print each tree for review; the test still compares, and never writes a golden file.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vx/CError.h>
#include <vx/KXParser.h>

#include "kx/DialectTable.h"
#include "kx/corpus/CorpusChecks.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

constexpr uint16_t dialectFileId = 4343;

fs::path dialectDir() {
    return fs::path(TESSARIN_SOURCE_ROOT) / "tests/kx/corpus/dialect";
}

// The stems of the files in dialect/ with the given extension, sorted.
std::vector<std::string> stems(const char* extension) {
    std::vector<std::string> out;
    if (!fs::is_directory(dialectDir())) return out;
    for (const fs::directory_entry& entry : fs::directory_iterator(dialectDir()))
        if (entry.is_regular_file() && entry.path().extension() == extension)
            out.push_back(entry.path().stem().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(DialectFiles, EverySourceHasItsGoldenTree) {
    const std::vector<std::string> sources = stems(".kx");
    EXPECT_GE(sources.size(), 10u) << "no dialect files at " << dialectDir();
    EXPECT_EQ(sources, stems(".tree"));
}

TEST(DialectFiles, TreesMatchTheirGoldenText) {
    const bool print = std::getenv("TESSARIN_PRINT_TREES") != nullptr;
    KXParser parser;
    parser.setFileId(dialectFileId);
    for (const std::string& stem : stems(".kx")) {
        SCOPED_TRACE(stem + ".kx");
        const fs::path source = dialectDir() / (stem + ".kx");
        const std::string text = test::readText(source);
        const uint64_t lines = test::lineCount(text);
        cvar tree;
        try {
            tree = parser.parseFile(cstr(source.string()));
        } catch (const CParseError& e) {
            ADD_FAILURE() << "refused: " << e.message();
            continue;
        }
        EXPECT_EQ(test::treeFault(tree, dialectFileId, lines), "");
        EXPECT_EQ(test::tokenFault(parser.tokens(), text.size()), "");
        const std::string written = test::treeText(tree) + "\n";
        if (print) std::cout << "== " << stem << ".kx\n" << written;
        EXPECT_EQ(written, test::readText(dialectDir() / (stem + ".tree")));
    }
}

} // namespace
} // namespace vx
