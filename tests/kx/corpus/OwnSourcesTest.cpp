// The project's own C++ sources, each read by the dialect parser end to end. Every file gives a tree
// that keeps the invariants of CorpusChecks.h, or is named in unreadable.txt with the reason it cannot
// be read; only positioned parse errors escape.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vx/CError.h>
#include <vx/KXParser.h>

#include "kx/corpus/CorpusChecks.h"
#include "kx/corpus/OwnSourceFiles.h"
#include "support/TempDir.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

constexpr uint16_t corpusFileId = 4242;
// Why a file cannot be read: a macro the dialect sees unexpanded, a GNU extension, a dialect word
// used as a name, a C++ text that reads as one of the dialect's own forms (string interpolation, a
// line end that ends a statement), or a fault of the parser not mended yet.
const char* const reasonClasses[] = {"macro", "gnu-extension", "dialect-word", "dialect-form",
                                     "parser-fault"};

fs::path sourceRoot() {
    return test::ownSourceRoot();
}

// The list: "<path> <class>: <detail>" per line; blank lines and lines from "#" are comments.
struct Listed {
    std::string reasonClass;
    std::string detail;
};

std::map<std::string, Listed> readList(std::string& faults) {
    std::map<std::string, Listed> list;
    std::ifstream in(sourceRoot() / "tests/kx/corpus/unreadable.txt");
    if (!in) {
        faults += "tests/kx/corpus/unreadable.txt: cannot open\n";
        return list;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        const size_t blank = line.find(' ');
        const size_t colon = line.find(':', blank == std::string::npos ? 0 : blank);
        const std::string where = "unreadable.txt:" + std::to_string(number) + ": ";
        if (blank == std::string::npos || colon == std::string::npos || colon + 2 >= line.size()) {
            faults += where + "expected \"<path> <class>: <detail>\"\n";
            continue;
        }
        const std::string path = line.substr(0, blank);
        const std::string reasonClass = line.substr(blank + 1, colon - blank - 1);
        if (std::find(std::begin(reasonClasses), std::end(reasonClasses), reasonClass) ==
            std::end(reasonClasses))
            faults += where + "unknown class " + reasonClass + "\n";
        if (!fs::is_regular_file(sourceRoot() / path)) faults += where + "no file " + path + "\n";
        if (!list.emplace(path, Listed{reasonClass, line.substr(colon + 2)}).second)
            faults += where + "listed twice: " + path + "\n";
    }
    return list;
}

// The outcome of one file: "" for a tree that keeps the invariants, "error: <message>" for a
// positioned parse error, otherwise the fault.
std::string readOne(KXParser& parser, const std::string& relative) {
    const std::string path = (sourceRoot() / relative).string();
    const std::string text = test::readText(path);
    const uint64_t lines = test::lineCount(text);
    try {
        const cvar tree = parser.parseFile(cstr(path));
        std::string fault = test::treeFault(tree, corpusFileId, lines);
        if (fault.empty()) fault = test::tokenFault(parser.tokens(), text.size());
        return fault.empty() ? "" : "fault: " + fault;
    } catch (const CParseError& e) {
        if (!test::positioned(e, path, lines))
            return "fault: unpositioned parse error: " + std::string(e.message());
        return "error: " + std::string(e.message()).substr(path.size() + 1);
    } catch (const std::exception& e) {
        return std::string("fault: other exception: ") + e.what();
    }
}

TEST(OwnSources, EveryFileParsesOrIsListedWithItsReason) {
    std::string faults;
    const std::map<std::string, Listed> list = readList(faults);
    const std::vector<std::string> files = test::ownSourceFiles();
    ASSERT_GT(files.size(), 100u) << "the source tree was not found at " << sourceRoot();

    KXParser parser;
    parser.setFileId(corpusFileId);
    size_t parsed = 0;
    for (const std::string& file : files) {
        const std::string outcome = readOne(parser, file);
        const auto listed = list.find(file);
        if (outcome.empty()) {
            ++parsed;
            if (listed != list.end()) faults += file + ": parses now; take it off the list\n";
        } else if (outcome.rfind("fault: ", 0) == 0 || listed == list.end()) {
            faults += file + ": " + outcome + "\n";
        }
    }
    for (const auto& [path, entry] : list)
        if (!std::binary_search(files.begin(), files.end(), path))
            faults += path + ": listed, not a corpus file\n";
    EXPECT_EQ(faults, "");
    std::cout << "[ corpus   ] " << parsed << " of " << files.size() << " files parse, " << list.size()
              << " listed\n";
}

// The checks themselves find the faults they look for.
TEST(OwnSources, ChecksFindStaleHashesAndStrayStamps) {
    KXParser parser;
    parser.setFileId(7);
    const std::string text = "int f(int x) {\n    return x + 1;\n}\n";
    cvar tree = parser.parse(cstr(text));
    EXPECT_EQ(test::treeFault(tree, 7, test::lineCount(text)), "");
    EXPECT_EQ(test::tokenFault(parser.tokens(), text.size()), "");
    uint32_t reach = 0;
    for (const KXParser::Token& t : parser.tokens())
        reach = std::max(reach, t.end());
    ASSERT_GT(reach, 0u);
    EXPECT_EQ(test::tokenFault(parser.tokens(), reach), "");
    EXPECT_NE(test::tokenFault(parser.tokens(), reach - 1), "");

    EXPECT_EQ(test::treeFault(tree, 8, 4).substr(0, 19), "file id 7 on line 1");
    EXPECT_EQ(test::treeFault(tree, 7, 1).substr(0, 5), "line ");

    cvar stale(cvar::cfunc("Call", cvar(1)));
    stale.asFunction().push(cvar(2));
    EXPECT_EQ(test::treeFault(stale, 7, 4), "stale hash on Call/2");
    EXPECT_EQ(test::treeFault(cvar(1), 7, 4), "no stamped value");
}

TEST(OwnSources, RefusalsArePositioned) {
    test::TempDir dir;
    const std::string path = dir.file("bad.cpp");
    test::writeFile(path, "int f() {\n    return;\n    x = );\n}\n");
    KXParser parser;
    try {
        parser.parseFile(cstr(path));
        ADD_FAILURE() << "an unbalanced parenthesis parsed";
    } catch (const CParseError& e) {
        EXPECT_EQ(e.line(), 3);
        EXPECT_TRUE(test::positioned(e, path, 5)) << e.message();
        EXPECT_FALSE(test::positioned(e, path, 2));
        EXPECT_FALSE(test::positioned(e, path + "x", 5));
    }
}

} // namespace
} // namespace vx
