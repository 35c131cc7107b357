// Directory walks.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "sys/SysSupport.h"
#include "vx/cWalkDir.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using Type = CFileInfo::Type;
using test::errorOf;

// Every visited entry, by path relative to the root, with its reported type.
std::map<std::string, Type> walk(const std::string& root, CWalkOptions options) {
    // A map sorted by path makes the result independent of the order in which the system lists
    // entries.
    std::map<std::string, Type> seen;
    cWalkDir(
        cstr(root),
        [&](const cstr& path, const CFileInfo& info) {
            // The relative path is worked out from the text alone, so an entry reached through a
            // link keeps the link's name. The insertion fails for a path already present, which
            // turns a second visit into a test failure.
            EXPECT_TRUE(
                seen.emplace(fs::path(std::string(path)).lexically_relative(root).string(), info.type).second)
                << "visited twice: " << path;
            return true;
        },
        options);
    return seen;
}

constexpr CWalkOptions kAll{.recursive = true, .includeHidden = true, .followSymlinks = false};

// root/a.txt, root/.hidden, root/.git/config, root/sub/b.txt, root/sub/deep/c.txt
class WalkDirTest : public ::testing::Test {
protected:
    // Makes eight entries below the root: the directories ".git", "sub" and "sub/deep", and five
    // files.
    void SetUp() override {
        fs::create_directories(dir.file("root/.git"));
        fs::create_directories(dir.file("root/sub/deep"));
        for (const char* name : {"a.txt", ".hidden", ".git/config", "sub/b.txt", "sub/deep/c.txt"})
            test::writeFile(dir.file("root/") + name, "x");
    }
    std::string root() const { return dir.file("root"); }
    // The fixture is built anew for each test, so entries added by one test are not seen by
    // another.
    test::TempDir dir;
};

TEST_F(WalkDirTest, VisitsEveryEntryButTheRoot) {
    const std::map<std::string, Type> expected = {
        {".git", Type::directory},     {".git/config", Type::file},    {".hidden", Type::file},
        {"a.txt", Type::file},         {"sub", Type::directory},       {"sub/b.txt", Type::file},
        {"sub/deep", Type::directory}, {"sub/deep/c.txt", Type::file},
    };
    EXPECT_EQ(walk(root(), kAll), expected);
}

TEST_F(WalkDirTest, OptionsLimitTheWalk) {
    const std::map<std::string, Type> top = {
        {".git", Type::directory}, {".hidden", Type::file}, {"a.txt", Type::file}, {"sub", Type::directory}};
    // Without recursion the directories are still reported, just not entered.
    EXPECT_EQ(walk(root(), {.recursive = false, .includeHidden = true, .followSymlinks = false}), top);
    const std::map<std::string, Type> visible = {{"a.txt", Type::file},
                                                 {"sub", Type::directory},
                                                 {"sub/b.txt", Type::file},
                                                 {"sub/deep", Type::directory},
                                                 {"sub/deep/c.txt", Type::file}};
    // Leaving out hidden entries also drops what lies below them: ".hidden", ".git" and
    // ".git/config" go, and five of the eight entries remain.
    EXPECT_EQ(walk(root(), {.recursive = true, .includeHidden = false, .followSymlinks = false}), visible);
}

// Each directory is listed whole before its subdirectories; the last subdirectory pushed comes first.
TEST_F(WalkDirTest, ListsADirectoryBeforeDescending) {
    // Adds two entries to the eight of the fixture, "sub2" and "sub2/x", which gives the 10
    // expected below.
    fs::create_directories(dir.file("root/sub2/x"));
    std::vector<std::string> order;
    cWalkDir(
        cstr(root()),
        [&](const cstr& path, const CFileInfo&) {
            order.push_back(fs::path(std::string(path)).lexically_relative(root()).string());
            return true;
        },
        kAll);
    ASSERT_EQ(order.size(), 10u);
    const auto parentOf = [](const std::string& path) { return fs::path(path).parent_path().string(); };
    // The entries of one directory come together, and never before those of the directory that holds it.
    std::vector<std::string> listed;
    // Reduces the visits to the sequence of directories listed: "a.txt", "sub", "sub/b.txt" gives
    // "" and then "sub". A parent that comes up again after another one means its listing was
    // broken off and resumed.
    for (const std::string& path : order)
        if (listed.empty() || listed.back() != parentOf(path)) {
            EXPECT_EQ(std::count(listed.begin(), listed.end(), parentOf(path)), 0)
                << "listed twice: " << path;
            listed.push_back(parentOf(path));
        }
    // "sub2/x" is empty, so it has no entries that would put it in this list.
    EXPECT_EQ(listed.size(), 5u); // "", ".git", "sub", "sub/deep", "sub2"
    EXPECT_EQ(listed.front(), "");
    // Starts at 1 because the root has no holder in the list. A holder that is missing altogether
    // gives position 5, which fails the check as well.
    for (size_t i = 1; i < listed.size(); ++i) {
        const auto holder = std::find(listed.begin(), listed.end(), parentOf(listed[i]));
        EXPECT_LT(holder - listed.begin(), std::ptrdiff_t(i)) << listed[i];
    }
    // Subdirectories are taken last pushed first: the root's last directory is listed next.
    std::string lastTopDir;
    // The root's own five entries come first in the order. Which directory is last among them
    // depends on the system, so it is looked up here and not named.
    for (int i = 0; i < 5; ++i)
        if (fs::is_directory(dir.file("root/" + order[i]))) lastTopDir = order[i];
    EXPECT_EQ(listed[1], lastTopDir);
}

TEST_F(WalkDirTest, VisitorEndsTheWalk) {
    int calls = 0;
    // The visitor's result decides whether the walk goes on; false on the first entry stops it
    // with seven still unvisited.
    cWalkDir(
        cstr(root()),
        [&](const cstr&, const CFileInfo&) {
            ++calls;
            return false;
        },
        kAll);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(errorOf([&] { cWalkDir(cstr(root()), nullptr, kAll); }), "directory visitor is empty");
    // An error thrown by the visitor must reach the caller of the walk unchanged.
    EXPECT_EQ(errorOf([&] {
                  cWalkDir(
                      cstr(root()), [](const cstr&, const CFileInfo&) -> bool { throw CError("visitor"); },
                      kAll);
              }),
              "visitor");
}

TEST_F(WalkDirTest, RootMustBeADirectory) {
    const cstr file(dir.file("root/a.txt")), missing(dir.file("missing")), link(dir.file("link"));
    fs::create_directory_symlink("root", link.c_str());
    EXPECT_EQ(errorOf([&] { walk(file, kAll); }), "walk root is not a directory: " + file);
    EXPECT_EQ(errorOf([&] { walk(missing, kAll); }), "walk root is not a directory: " + missing);
    // A link to a directory counts as a root only when links are followed; the next check walks
    // the same link and finds all eight entries.
    EXPECT_EQ(errorOf([&] { walk(link, kAll); }), "walk root is not a directory: " + link);
    EXPECT_EQ(walk(link, {.recursive = true, .includeHidden = true, .followSymlinks = true}).size(), 8u);
    // The root is used as written: a trailing separator makes no doubled one.
    std::vector<std::string> paths;
    cWalkDir(
        cstr(root() + "/sub/deep/"),
        [&](const cstr& path, const CFileInfo&) {
            paths.push_back(path);
            return true;
        },
        kAll);
    EXPECT_EQ(paths, std::vector<std::string>{root() + "/sub/deep/c.txt"});
}

TEST_F(WalkDirTest, LinksAreReportedAsLinksAndFollowedOnlyWhenAsked) {
    // The link text is resolved from ".git", where the link lies, so it leads to "root/sub".
    fs::create_directory_symlink("../sub", dir.file("root/.git/tosub"));
    fs::create_symlink("a.txt", dir.file("root/filelink"));
    fs::create_symlink("nowhere", dir.file("root/dangling"));
    const std::map<std::string, Type> plain = walk(root(), kAll);
    EXPECT_EQ(plain.at(".git/tosub"), Type::symlink);
    EXPECT_EQ(plain.at("filelink"), Type::symlink);
    EXPECT_EQ(plain.at("dangling"), Type::symlink);
    EXPECT_EQ(plain.count(".git/tosub/b.txt"), 0u);
    // Following links: "sub" is reached twice but listed once; which path lists it depends on the order.
    const std::map<std::string, Type> followed =
        walk(root(), {.recursive = true, .includeHidden = true, .followSymlinks = true});
    EXPECT_EQ(followed.at(".git/tosub"), Type::symlink);
    // The sum is 1 whichever way the walk reaches the directory first; 2 would mean it was listed
    // under both names.
    EXPECT_EQ(followed.count("sub/b.txt") + followed.count(".git/tosub/b.txt"), 1u);
    EXPECT_EQ(followed.at("dangling"), Type::symlink);
    // Both walks see 11 entries, the eight of the fixture and the three links. Following moves the
    // contents of "sub" under one of its two names but adds none.
    EXPECT_EQ(followed.size(), plain.size());
}

TEST_F(WalkDirTest, LinkBackToAnAncestorIsNotListedAgain) {
    // From "root/sub/deep" this leads back to the root, so a walk that did not remember the
    // directories it had listed would go round in circles.
    fs::create_directory_symlink("../..", dir.file("root/sub/deep/up"));
    const std::map<std::string, Type> followed =
        walk(root(), {.recursive = true, .includeHidden = false, .followSymlinks = true});
    EXPECT_EQ(followed.at("sub/deep/up"), Type::symlink);
    EXPECT_EQ(followed.count("sub/deep/up/a.txt"), 0u);
    // Five visible entries of the fixture and the link itself.
    EXPECT_EQ(followed.size(), 6u);
}

TEST_F(WalkDirTest, SpecialEntriesAreVisitedNotEntered) {
    // Opening a FIFO for reading can block until a writer appears, so the walk has to get by with
    // the entry's metadata.
    test::makeFifo(dir.file("root/fifo"));
    test::makeSocket(dir.file("root/sock"));
    const std::map<std::string, Type> seen =
        walk(root(), {.recursive = true, .includeHidden = false, .followSymlinks = true});
    EXPECT_EQ(seen.at("fifo"), Type::other);
    EXPECT_EQ(seen.at("sock"), Type::other);
}

// A link that loops onto itself cannot be followed; the walk reports it when it must follow links.
TEST_F(WalkDirTest, SelfLoopingLinkFailsOnlyWhenFollowing) {
    fs::create_symlink("loop", dir.file("root/loop"));
    // Without following, the link's own metadata is enough and the loop does not matter.
    EXPECT_EQ(walk(root(), kAll).at("loop"), Type::symlink);
    const cstr loop(dir.file("root/loop"));
    // Following needs the metadata of the link's target, which fails with ELOOP and ends the walk.
    // A dangling link is different: the test above expects it to be reported as a plain link even
    // when links are followed.
    EXPECT_EQ(
        errorOf([&] { walk(root(), {.recursive = true, .includeHidden = false, .followSymlinks = true}); }),
        test::systemError("read file metadata", loop, ELOOP));
}

} // namespace
} // namespace vx
