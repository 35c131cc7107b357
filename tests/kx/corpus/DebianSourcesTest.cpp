// Debian's C++ sources, read by the dialect parser: each package's files raw, and small translation
// units that include its headers, preprocessed by `g++ -std=c++20 -E -P` and normalised as
// PreprocessedUnits.h says. Tracked, not a gate: a parse
// error only counts against the package's pass rate; the run fails on anything but a tree that keeps
// the invariants of CorpusChecks.h or a positioned `CParseError`. TESSARIN_CORPUS_VERBOSE=1 prints
// each failure with its class.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <vx/CError.h>
#include <vx/KXParser.h>

#include "kx/corpus/CorpusChecks.h"
#include "kx/corpus/DebianPackages.h"
#include "kx/corpus/PreprocessedUnits.h"
#include "support/TempDir.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

constexpr uint16_t packageFileId = 4343;

const char* const cppExtensions[] = {".cpp", ".cc", ".cxx", ".h", ".hh", ".hpp", ".hxx", ".inl", ".ipp"};

// Spellings of GNU and vendor extensions the dialect does not read where they stand.
const char* const gnuSpellings[] = {
    "__attribute__", "__extension__", "__asm",        "asm(",       "asm ",     "__typeof",
    "__restrict",    "__inline",      "__builtin_",   "__declspec", "__int128", "_Complex",
    "__label__",     "__thread",      "__volatile__", "__const",    "__cdecl"};
// Words the dialect reserves that C++ may use as names; the last five only before a blank.
const char* const dialectWords[] = {"handlers", "executors", "phase",   "packed", "kernel",
                                    "task",     "discrete",  "generic", "guard",  "dispatch",
                                    "forever",  "as",        "forge"};
const char* const dialectStatements[] = {"print", "log", "error", "output", "assert"};

bool identChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// True when `word` stands in `line` as a whole identifier, followed by a blank if `blankAfter`.
bool hasWord(std::string_view line, std::string_view word, bool blankAfter) {
    for (size_t at = line.find(word); at != std::string_view::npos; at = line.find(word, at + 1)) {
        const size_t end = at + word.size();
        if (at > 0 && identChar(line[at - 1])) continue;
        if (end < line.size() && identChar(line[end])) continue;
        if (blankAfter && (end >= line.size() || line[end] != ' ')) continue;
        return true;
    }
    return false;
}

// An identifier of three or more characters in capitals, digits and underscores: a macro's name.
bool hasMacroName(std::string_view line) {
    for (size_t i = 0; i < line.size();) {
        if (!identChar(line[i]) || (i > 0 && identChar(line[i - 1]))) {
            ++i;
            continue;
        }
        size_t end = i;
        bool lower = false, letter = false;
        while (end < line.size() && identChar(line[end])) {
            lower |= std::islower(static_cast<unsigned char>(line[end])) != 0;
            letter |= std::isupper(static_cast<unsigned char>(line[end])) != 0;
            ++end;
        }
        if (!lower && letter && end - i >= 3 && !std::isdigit(static_cast<unsigned char>(line[i])))
            return true;
        i = end;
    }
    return false;
}

// The likely reason a text fails at `line` (the lines before, at and after the error, newline-separated):
// what the lines show, in order of certainty. "dialect-form" is C++ the dialect reads as one of its
// own forms, here a declaration broken after its type.
std::string failureClass(std::string_view line, bool preprocessed) {
    for (const char* s : gnuSpellings)
        if (line.find(s) != std::string_view::npos) return "gnu-extension";
    for (const char* w : dialectWords)
        if (hasWord(line, w, false)) return "dialect-word";
    for (const char* w : dialectStatements)
        if (hasWord(line, w, true)) return "dialect-word";
    if (!preprocessed && (hasMacroName(line) || line.find('#') != std::string_view::npos)) return "macro";
    // A line end the dialect takes as the end of a statement: a declaration split after its type.
    size_t begin = 0;
    for (size_t split = line.find('\n'); split != std::string_view::npos;
         begin = split + 1, split = line.find('\n', begin)) {
        const std::string_view own = line.substr(begin, split - begin);
        const size_t last = own.find_last_not_of(" \t\r");
        const size_t first = own.find_first_not_of(" \t");
        if (last == std::string_view::npos) continue;
        if ((identChar(own[last]) || own[last] == '>') && own[first] != '#') return "dialect-form";
    }
    return "parser-fault";
}

// Whether the nearest record head above `line` (a line opening with `class` or `struct`, at most 200
// lines up) names a macro, as `class YAML_CPP_API Emitter {` does: the dialect then reads the head
// wrongly and fails only at a member below it.
bool recordHeadMacro(std::string_view text, int64_t line) {
    std::vector<std::string_view> lines;
    for (size_t begin = 0; begin <= text.size();) {
        const size_t end = std::min(text.find('\n', begin), text.size());
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    for (int64_t n = std::min<int64_t>(line, int64_t(lines.size())); n >= 1 && n > line - 200; --n) {
        std::string_view l = lines[size_t(n - 1)];
        l.remove_prefix(std::min(l.size(), l.find_first_not_of(" \t")));
        if (l.starts_with("class ") || l.starts_with("struct ")) return hasMacroName(l);
    }
    return false;
}

std::string lineOf(const std::string& text, int64_t line) {
    if (line < 1) return "";
    size_t at = 0;
    for (int64_t n = 1; n < line && at != std::string::npos; ++n) {
        at = text.find('\n', at);
        if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos || at >= text.size()) return "";
    const size_t end = text.find('\n', at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// A line without its `//` comment, where one stands at the start or after a blank.
std::string withoutComment(const std::string& line) {
    for (size_t at = line.find("//"); at != std::string::npos; at = line.find("//", at + 2))
        if (at == 0 || line[at - 1] == ' ' || line[at - 1] == '\t') return line.substr(0, at);
    return line;
}

struct Outcome {
    bool parsed = false;
    std::string fault;     // a crash-like outcome, or ""
    std::string failClass; // for a parse error
    std::string message;
};

Outcome readPackageFile(KXParser& parser, const std::string& path, bool preprocessed) {
    const std::string text = test::readText(path);
    const uint64_t lines = test::lineCount(text);
    Outcome o;
    try {
        const cvar tree = parser.parseFile(cstr(path));
        o.fault = test::treeFault(tree, packageFileId, lines);
        if (o.fault.empty()) o.fault = test::tokenFault(parser.tokens(), text.size());
        o.parsed = o.fault.empty();
    } catch (const CParseError& e) {
        if (!test::positioned(e, path, lines)) {
            o.fault = "unpositioned parse error: " + std::string(e.message());
        } else {
            o.message = std::string(e.message());
            // A macro or an attribute the error follows often stands on the line before; a
            // declaration the dialect ends at a line end continues on the line after.
            o.failClass = failureClass(withoutComment(lineOf(text, e.line() - 1)) + "\n" +
                                           withoutComment(lineOf(text, e.line())) + "\n" +
                                           withoutComment(lineOf(text, e.line() + 1)),
                                       preprocessed);
            if (o.failClass == "parser-fault" && !preprocessed && recordHeadMacro(text, e.line()))
                o.failClass = "macro";
        }
    } catch (const std::exception& e) {
        o.fault = std::string("other exception: ") + e.what();
    }
    return o;
}

std::vector<std::string> rawFiles(const DebianPackage& p) {
    std::vector<std::string> files;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(p.folder)) {
        if (!e.is_regular_file()) continue;
        const std::string ext = e.path().extension().string();
        const bool cpp =
            std::find(std::begin(cppExtensions), std::end(cppExtensions), ext) != std::end(cppExtensions);
        if (cpp || (p.everyFile && ext.empty())) files.push_back(e.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The normalised preprocessed unit of `includes` written to `out`, checked to be C++ that g++ still
// accepts; false when a step fails.
bool preprocess(const test::TempDir& dir, const std::string& name, const char* includes,
                const std::string& out) {
    if (!test::preprocessedUnit(dir.path(), name, includes, out)) return false;
    const std::string check = "g++ -std=c++20 -fsyntax-only -w -x c++ '" + out + "' >/dev/null 2>&1";
    return std::system(check.c_str()) == 0;
}

struct Tally {
    size_t parsed = 0, total = 0;
    std::map<std::string, size_t> classes;

    std::string text() const {
        std::string s = std::to_string(parsed) + "/" + std::to_string(total);
        if (total) s += " (" + std::to_string(100 * parsed / total) + "%)";
        for (const auto& [name, count] : classes)
            s += " " + name + "=" + std::to_string(count);
        return s;
    }
};

TEST(DebianSources, EveryPackageGivesTreesOrPositionedErrors) {
    test::TempDir dir;
    KXParser parser;
    parser.setFileId(packageFileId);
    std::string faults;
    size_t packagesRead = 0;
    const bool verbose = std::getenv("TESSARIN_CORPUS_VERBOSE") != nullptr;
    for (const DebianPackage& p : debianPackages) {
        if (!fs::is_directory(p.folder)) {
            std::cout << "[ tier c   ] " << p.name << ": not installed\n";
            continue;
        }
        ++packagesRead;
        Tally raw, unit;
        auto record = [&](Tally& tally, const std::string& path, bool preprocessed) {
            const Outcome o = readPackageFile(parser, path, preprocessed);
            ++tally.total;
            if (!o.fault.empty()) faults += path + ": " + o.fault + "\n";
            if (o.parsed) ++tally.parsed;
            if (!o.failClass.empty()) {
                ++tally.classes[o.failClass];
                if (verbose) std::cout << "  " << o.failClass << " " << o.message << "\n";
            }
        };
        for (const std::string& file : rawFiles(p))
            record(raw, file, false);
        for (const PreprocessedUnit& u : preprocessedUnits) {
            if (std::string_view(u.package) != p.name) continue;
            const std::string out = dir.file(std::string(u.name) + ".ii");
            if (!preprocess(dir, u.name, u.includes, out)) {
                faults +=
                    std::string(u.name) + ": the preprocessed unit could not be made or is refused by g++\n";
                continue;
            }
            if (verbose) std::cout << "  unit " << u.name << ":\n";
            record(unit, out, true);
        }
        std::cout << "[ tier c   ] " << p.name << ": raw " << raw.text() << "; preprocessed " << unit.text()
                  << "\n";
    }
    EXPECT_EQ(faults, "");
    if (packagesRead == 0) GTEST_SKIP() << "none of the Debian source packages is installed";
}

// The classes a failure is put in, by what its line shows.
TEST(DebianSources, FailuresAreClassedByTheirLine) {
    const struct {
        const char* line;
        bool preprocessed;
        const char* expected;
    } cases[] = {
        {"static int f() __attribute__((noinline));", false, "gnu-extension"},
        {"__extension__ typedef long long ll;", true, "gnu-extension"},
        {"int task = 0;", true, "dialect-word"},
        {"void print (const char* s);", true, "dialect-word"},
        {"void printf(const char* s);", true, "parser-fault"},
        {"int tasks = 0;", true, "parser-fault"},
        {"GTEST_API_ void InitGoogleTest();", false, "macro"},
        {"GTEST_API_ void InitGoogleTest();", true, "parser-fault"},
        {"#if defined(X)", false, "macro"},
        {"int x = y +;", false, "parser-fault"},
        {"CLI11_ERROR_SIMPLE(X)\nstatic X f(std::string name) {", false, "macro"},
        {"  constexpr inline bool\n  __is_constant_evaluated() noexcept", true, "dialect-form"},
        // The type may end the error's own line, the middle one of three.
        {"#pragma GCC visibility push(default)\n  constexpr inline bool\n  f() noexcept", true,
         "dialect-form"},
        {"{\n  std::vector<int>\n  f();", true, "dialect-form"},
        {"template <class T>\r\nconstexpr T\r\nf();", false, "dialect-form"},
        {"#include <x>\n  f(a, b);\n  g();", true, "parser-fault"},
        {"    int x = 1;\n    y = );", false, "parser-fault"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureClass(c.line, c.preprocessed), c.expected) << c.line;
}

// A failure below a record head that names a macro is the macro's.
TEST(DebianSources, RecordHeadsWithMacrosAreFound) {
    const struct {
        const char* text;
        int64_t line;
        bool expected;
    } cases[] = {
        {"class YAML_CPP_API Emitter {\n public:\n  Emitter();\n", 3, true},
        {"struct GTEST_API_ S {\n  int x;\n", 2, true},
        {"class Emitter {\n public:\n  Emitter();\n", 3, false},
        // The nearest head decides: a plain one below a macro-named one.
        {"class API_X A {};\nclass B {\n  B();\n", 3, false},
        {"int x;\nint y;\n", 2, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(recordHeadMacro(c.text, c.line), c.expected) << c.text;
}

} // namespace
} // namespace vx
