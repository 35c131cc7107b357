// Operations on single file-system entries.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/TempDir.h"
#include "sys/SysSupport.h"
#include "vx/cFileOps.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using test::errorOf;

TEST(FileOpsTest, CreateDirsMakesTheWholeChain) {
    test::TempDir dir;
    const cstr deep(dir.file("a/b/c"));
    // The result tells whether anything was created: true for the new chain, false when the
    // directory is already there, also when it is written with a trailing slash.
    EXPECT_TRUE(cCreateDirs(deep));
    EXPECT_TRUE(fs::is_directory(deep.c_str()));
    EXPECT_FALSE(cCreateDirs(deep));
    EXPECT_FALSE(cCreateDirs(cstr(dir.file("a/b/"))));
    test::writeFile(dir.file("plain"), "x");
    // A regular file in the middle of the chain is an error, not a plain false.
    EXPECT_NE(errorOf<CExternalError>([&] { cCreateDirs(cstr(dir.file("plain/sub"))); }), "<no error>");
    EXPECT_EQ(errorOf([] { cCreateDirs(""); }), "empty path");
}

TEST(FileOpsTest, RemoveTakesOneEntry) {
    test::TempDir dir;
    // A missing entry gives false instead of an error, so callers can remove without checking
    // first.
    EXPECT_FALSE(cRemove(cstr(dir.file("missing"))));
    test::writeFile(dir.file("f"), "x");
    EXPECT_TRUE(cRemove(cstr(dir.file("f"))));
    EXPECT_FALSE(fs::exists(dir.file("f")));
    // A link is removed, not the directory it points to; also when written with a trailing separator.
    fs::create_directory(dir.file("d"));
    test::writeFile(dir.file("d/keep"), "x");
    fs::create_directory_symlink("d", dir.file("link"));
    // The trailing slash would make the system resolve the link to its directory, so it must be
    // stripped before the removal.
    EXPECT_TRUE(cRemove(cstr(dir.file("link") + "/")));
    EXPECT_FALSE(fs::is_symlink(dir.file("link")));
    EXPECT_TRUE(fs::exists(dir.file("d/keep")));
    // The directory still holds "keep", and a single removal does not descend into it. Once that
    // file is gone, the last call below removes the empty directory.
    EXPECT_NE(errorOf<CExternalError>([&] { cRemove(cstr(dir.file("d"))); }), "<no error>");
    EXPECT_TRUE(cRemove(cstr(dir.file("d/keep"))));
    EXPECT_TRUE(cRemove(cstr(dir.file("d/"))));
}

TEST(FileOpsTest, RemoveTreeCountsEntries) {
    test::TempDir dir;
    // Nothing to remove is a count of zero, not an error.
    EXPECT_EQ(cRemoveTree(cstr(dir.file("missing"))), 0u);
    fs::create_directories(dir.file("t/sub"));
    test::writeFile(dir.file("t/a"), "x");
    test::writeFile(dir.file("t/sub/b"), "x");
    fs::create_directory(dir.file("outside"));
    test::writeFile(dir.file("outside/keep"), "x");
    fs::create_directory_symlink("../outside", dir.file("t/sub/link"));
    // The five entries are t, t/a, t/sub, t/sub/b and t/sub/link: the top directory counts, and
    // the link counts as one entry of its own.
    EXPECT_EQ(cRemoveTree(cstr(dir.file("t/"))), 5u);
    EXPECT_FALSE(fs::exists(dir.file("t")));
    EXPECT_TRUE(fs::exists(dir.file("outside/keep")));
}

TEST(FileOpsTest, LinksStoreTheirTextVerbatim) {
    test::TempDir dir;
    const cstr link(dir.file("l"));
    // The target does not have to exist, and its text is stored without normalization: "./" and
    // ".." come back as they were written.
    cCreateSymlink("../no/./such", link);
    EXPECT_EQ(cReadLink(link), "../no/./such");
    // An existing link is not replaced, even though its target does not exist.
    EXPECT_NE(errorOf<CExternalError>([&] { cCreateSymlink("x", link); }), "<no error>");
    test::writeFile(dir.file("f"), "x");
    // Reading a link from a regular file is an error, not an empty result.
    EXPECT_NE(errorOf<CExternalError>([&] { cReadLink(cstr(dir.file("f"))); }), "<no error>");
    EXPECT_EQ(errorOf([&] { cCreateSymlink("", link); }), "empty path");
    EXPECT_EQ(errorOf([] { cReadLink(cstr("\0", 1)); }), "path contains a NUL byte");
}

TEST(FileOpsTest, CopyFile) {
    test::TempDir dir;
    const cstr from(dir.file("from")), to(dir.file("to"));
    test::writeFile(from, "source");
    cCopyFile(from, to, false);
    EXPECT_EQ(test::readFile(to), "source");
    test::writeFile(to, "old");
    // Without permission to overwrite, the copy fails, and the next check shows that it does so
    // before touching the old content.
    EXPECT_NE(errorOf<CExternalError>([&] { cCopyFile(from, to, false); }), "<no error>");
    EXPECT_EQ(test::readFile(to), "old");
    cCopyFile(from, to, true);
    EXPECT_EQ(test::readFile(to), "source");
    // Permission to overwrite concerns the destination only; a missing source still fails.
    EXPECT_NE(
        errorOf<CExternalError>([&] { cCopyFile(cstr(dir.file("missing")), cstr(dir.file("x")), true); }),
        "<no error>");
}

TEST(FileOpsTest, CopyFileNeverWritesThroughALink) {
    test::TempDir dir;
    const cstr from(dir.file("from")), link(dir.file("link"));
    test::writeFile(from, "source");
    test::writeFile(dir.file("victim"), "victim");
    fs::create_symlink("victim", link.c_str());
    fs::create_symlink("nowhere", dir.file("dangling"));
    // Both modes are tried because permission to overwrite covers regular files but does not lift
    // the refusal of links.
    for (bool overwrite : {false, true}) {
        EXPECT_EQ(errorOf([&] { cCopyFile(from, link, overwrite); }),
                  "copy destination is a symlink: " + link);
        // A check that follows links would find nothing at a dangling link and take the
        // destination for free; the copy would then create "nowhere". The link itself has to be
        // examined.
        EXPECT_EQ(errorOf([&] { cCopyFile(from, cstr(dir.file("dangling")), overwrite); }),
                  "copy destination is a symlink: " + dir.file("dangling"));
    }
    // The refusals must come before any writing: the target of the first link keeps its content,
    // and the target of the second is not created.
    EXPECT_EQ(test::readFile(dir.file("victim")), "victim");
    EXPECT_FALSE(fs::exists(dir.file("nowhere")));
}

} // namespace
} // namespace vx
