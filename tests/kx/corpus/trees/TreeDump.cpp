// Writes the dialect parser's tree of every corpus text to a directory, one file per text, so that two
// builds of the parser can be compared with `diff -r`: the project's own C++ sources (under a source
// root, by default this tree's), the Debian packages' files raw, their preprocessed units and the
// dialect files of tests/kx/corpus/dialect. Each file holds the tree as KVON text (sets sorted, none as
// `none`), then the line stamps of its values in walk order; a refused text holds "error: " and the
// message.
//
//   tessarin_kx_tree_dump <out-dir> [<source-root>]
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <vx/CError.h>
#include <vx/KXParser.h>
#include <vx/cvar.h>

#include "kx/DialectTable.h"
#include "kx/corpus/DebianPackages.h"
#include "kx/corpus/OwnSourceFiles.h"
#include "kx/corpus/PreprocessedUnits.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using vx::cvar;

// The line stamps of a tree's values in pre-order, as runs "line*count".
std::string stampText(const cvar& tree) {
    std::string out;
    uint32_t last = 0, run = 0;
    const auto flush = [&] {
        if (run) out += " " + std::to_string(last) + (run > 1 ? "*" + std::to_string(run) : "");
    };
    std::vector<const cvar*> pending{&tree};
    while (!pending.empty()) {
        const cvar& v = *pending.back();
        pending.pop_back();
        if (v.line_ != 0) {
            if (v.line_ == last) {
                ++run;
            } else {
                flush();
                last = v.line_;
                run = 1;
            }
        }
        const cvar& d = v.deref();
        if (d.tag() == cvar::Function)
            for (size_t i = d.f_->args.size(); i-- > 0;)
                pending.push_back(&d.f_->args[i]);
        else if (d.tag() == cvar::Vector)
            for (size_t i = d.v_->size(); i-- > 0;)
                pending.push_back(&(*d.v_)[i]);
    }
    flush();
    return out;
}

std::string dumpOf(vx::KXParser& parser, const std::string& path) {
    try {
        const cvar tree = parser.parseFile(vx::cstr(path));
        std::string text;
        try {
            text = vx::test::treeText(tree);
        } catch (const std::exception&) {
            text = vx::test::canonical(tree);
        }
        return text + "\nlines:" + stampText(tree) + "\n";
    } catch (const vx::CError& e) {
        return "error: " + std::string(e.message()) + "\n";
    }
}

// The dump of `path` with the path in a message written as `shown`: a unit's temporary folder differs
// from run to run.
std::string dumpOf(vx::KXParser& parser, const std::string& path, const std::string& shown) {
    std::string text = dumpOf(parser, path);
    if (const size_t at = text.find(path); at != std::string::npos) text.replace(at, path.size(), shown);
    return text;
}

size_t written = 0;

void dump(vx::KXParser& parser, const std::string& path, const fs::path& out, const std::string& shown = "") {
    fs::create_directories(out.parent_path());
    std::ofstream(out, std::ios::binary) << dumpOf(parser, path, shown.empty() ? path : shown);
    ++written;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: " << argv[0] << " <out-dir> [<source-root>]\n";
        return 2;
    }
    const fs::path out = argv[1];
    const fs::path root = argc == 3 ? fs::path(argv[2]) : vx::test::ownSourceRoot();
    vx::KXParser parser;
    parser.setFileId(1);

    for (const char* folder : {"include", "src", "tests", "bench", "tools"}) {
        if (!fs::is_directory(root / folder)) continue;
        std::vector<fs::path> files;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(root / folder)) {
            static const char* const extensions[] = {".cpp", ".cc",  ".cxx", ".h",
                                                     ".hh",  ".hpp", ".hxx", ".inl"};
            const std::string ext = e.path().extension().string();
            if (!e.is_regular_file()) continue;
            for (const char* x : extensions)
                if (ext == x) files.push_back(e.path());
        }
        for (const fs::path& f : files)
            dump(parser, f.string(), out / "own" / (f.lexically_relative(root).generic_string() + ".tree"));
    }
    const fs::path dialect = root / "tests/kx/corpus/dialect";
    if (fs::is_directory(dialect))
        for (const fs::directory_entry& e : fs::directory_iterator(dialect))
            if (e.path().extension() == ".kx")
                dump(parser, e.path().string(), out / "dialect" / (e.path().filename().string() + ".tree"));

    for (const vx::DebianPackage& p : vx::debianPackages) {
        if (!fs::is_directory(p.folder)) continue;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(p.folder)) {
            if (!e.is_regular_file()) continue;
            const std::string ext = e.path().extension().string();
            bool cpp = p.everyFile && ext.empty();
            for (const char* x : {".cpp", ".cc", ".cxx", ".h", ".hh", ".hpp", ".hxx", ".inl", ".ipp"})
                cpp |= ext == x;
            if (cpp)
                dump(parser, e.path().string(),
                     out / "debian" / (e.path().lexically_relative("/").generic_string() + ".tree"));
        }
    }
    vx::test::TempDir units;
    for (const vx::PreprocessedUnit& u : vx::preprocessedUnits) {
        if (!fs::is_directory(vx::packageFolder(u.package))) continue;
        const std::string unit = units.file(std::string(u.name) + ".ii");
        if (!vx::test::preprocessedUnit(units.path(), u.name, u.includes, unit)) {
            std::cerr << u.name << ": the preprocessed unit could not be made\n";
            return 1;
        }
        dump(parser, unit, out / "units" / (std::string(u.name) + ".tree"), std::string(u.name) + ".ii");
    }
    std::cout << written << " trees written to " << out.string() << "\n";
    return 0;
}
