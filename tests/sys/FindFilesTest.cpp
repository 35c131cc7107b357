// File search by name pattern.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/TempDir.h"
#include "sys/SysSupport.h"
#include "vx/cWalkDir.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using test::errorOf;

using Paths = std::vector<std::string>;

// Builds a fresh tree below "r" for each test, since googletest makes a new fixture object every
// time; links added by one test are not seen by another.
class FindFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(path("r/b"));
        // A directory whose name looks like a text file. It matches patterns such as "*.txt" and
        // "?.txt" but is in no expected list, because the search returns files, not directories.
        fs::create_directories(path("r/x.txt"));
        // Created out of order, so the listing order is not the sorted one.
        for (const char* name : {"b/d.txt", "b/c.txt", "a.txt", ".h.txt", "b/e.log", "B.txt"})
            test::writeFile(path("r/") + name, "x");
    }
    // Searches below "r" and keeps the order of the results, so the comparisons check the sorting
    // as well as the selection.
    Paths find(const std::string& pattern, CWalkOptions options) const {
        Paths paths;
        for (const cstr& p : cFindFiles(cstr(path("r")), cstr(pattern), options))
            paths.push_back(p);
        return paths;
    }
    std::string path(const std::string& name) const { return dir.file(name); }
    test::TempDir dir;
};

// The options are spelled out one by one, so the expectations do not depend on the defaults of the
// type.
constexpr CWalkOptions kRecursive{.recursive = true, .includeHidden = false, .followSymlinks = false};

TEST_F(FindFilesTest, MatchesNamesAndSortsByBytes) {
    // Sorting compares the bytes of the whole path: "B" (0x42) comes before "a" (0x61), and
    // "r/a.txt" before "r/b/c.txt". With hidden files included, ".h.txt" leads, as "." is 0x2e.
    EXPECT_EQ(find("*.txt", kRecursive),
              (Paths{path("r/B.txt"), path("r/a.txt"), path("r/b/c.txt"), path("r/b/d.txt")}));
    EXPECT_EQ(find("*.txt", {.recursive = false, .includeHidden = false, .followSymlinks = false}),
              (Paths{path("r/B.txt"), path("r/a.txt")}));
    EXPECT_EQ(
        find("*.txt", {.recursive = true, .includeHidden = true, .followSymlinks = false}),
        (Paths{path("r/.h.txt"), path("r/B.txt"), path("r/a.txt"), path("r/b/c.txt"), path("r/b/d.txt")}));
}

TEST_F(FindFilesTest, PatternSyntax) {
    // A pattern has to match the whole file name, case included: "[!a-c].txt" accepts B.txt, since
    // the capital lies outside the range a to c. A backslash makes the next character literal, so
    // "\\a.txt" finds a.txt. Even "*" leaves out .h.txt, because hidden files depend on the option
    // and not on the pattern.
    const std::pair<const char*, Paths> cases[] = {
        {"?.txt", {path("r/B.txt"), path("r/a.txt"), path("r/b/c.txt"), path("r/b/d.txt")}},
        {"?.*", {path("r/B.txt"), path("r/a.txt"), path("r/b/c.txt"), path("r/b/d.txt"), path("r/b/e.log")}},
        {"[cd].txt", {path("r/b/c.txt"), path("r/b/d.txt")}},
        {"[!a-c].txt", {path("r/B.txt"), path("r/b/d.txt")}},
        {"*", {path("r/B.txt"), path("r/a.txt"), path("r/b/c.txt"), path("r/b/d.txt"), path("r/b/e.log")}},
        {"b/*", {}}, // the directory part is never matched
        {"\\a.txt", {path("r/a.txt")}},
        {"e.log", {path("r/b/e.log")}},
    };
    for (const auto& [pattern, paths] : cases)
        EXPECT_EQ(find(pattern, kRecursive), paths) << pattern;
}

TEST_F(FindFilesTest, LinksToFilesCountOnlyWhenFollowed) {
    fs::create_symlink("a.txt", path("r/link.txt"));
    fs::create_symlink("nowhere.txt", path("r/dangling.txt"));
    // link.txt matches by name, but an unfollowed link is not a regular file, so nothing is found.
    EXPECT_EQ(find("l*", kRecursive), Paths{});
    // Following turns link.txt into a result under its own path, not that of its target.
    // dangling.txt leads to no file and is left out without an error.
    EXPECT_EQ(
        find("*.txt", {.recursive = true, .includeHidden = false, .followSymlinks = true}),
        (Paths{path("r/B.txt"), path("r/a.txt"), path("r/b/c.txt"), path("r/b/d.txt"), path("r/link.txt")}));
}

TEST_F(FindFilesTest, Refusals) {
    EXPECT_EQ(errorOf([&] { find(std::string("*\0", 2), kRecursive); }), "glob pattern contains a NUL byte");
    const cstr missing(path("missing"));
    // Both the root and the pattern are bad, and the pattern is the one reported: it is checked
    // before the file system is consulted.
    EXPECT_EQ(errorOf([&] { cFindFiles(missing, cstr("\0", 1), kRecursive); }),
              "glob pattern contains a NUL byte");
    // A root that does not exist is an error and not an empty result, so a mistyped directory is
    // noticed.
    EXPECT_EQ(errorOf([&] { cFindFiles(missing, "*", kRecursive); }),
              "walk root is not a directory: " + missing);
}

} // namespace
} // namespace vx
