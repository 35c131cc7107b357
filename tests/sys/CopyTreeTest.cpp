// Tree copies.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/TempDir.h"
#include "sys/SysSupport.h"
#include "vx/cWalkDir.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using test::errorOf;

// a/f, a/.hidden, a/sub/g, a/sub/empty/, a/link -> sub/g, a/dangling -> ../nowhere
class CopyTreeTest : public ::testing::Test {
protected:
    // Directories come first because writeFile does not create them. Link targets are stored as
    // text and resolve from the link's own directory, so "sub/g" means a/sub/g.
    void SetUp() override {
        fs::create_directories(path("a/sub/empty"));
        test::writeFile(path("a/f"), "f");
        test::writeFile(path("a/.hidden"), "h");
        test::writeFile(path("a/sub/g"), "g");
        fs::create_symlink("sub/g", path("a/link"));
        fs::create_symlink("../nowhere", path("a/dangling"));
    }
    std::string path(const std::string& name) const { return dir.file(name); }
    // Links are compared by their stored text, so a copy that followed them or rewrote their
    // targets fails here. The dangling one could not be followed at all.
    void expectCopy(const std::string& to) const {
        EXPECT_EQ(test::readFile(to + "/f"), "f");
        EXPECT_EQ(test::readFile(to + "/.hidden"), "h");
        EXPECT_EQ(test::readFile(to + "/sub/g"), "g");
        EXPECT_TRUE(fs::is_directory(to + "/sub/empty"));
        EXPECT_EQ(fs::read_symlink(to + "/link"), "sub/g");
        EXPECT_EQ(fs::read_symlink(to + "/dangling"), "../nowhere");
    }
    // GoogleTest builds a new fixture for each test, so every test starts with its own tree and
    // may reuse names such as "d" and "o".
    test::TempDir dir;
};

TEST_F(CopyTreeTest, CopiesFilesDirectoriesAndLinks) {
    cCopyTree(cstr(path("a")), cstr(path("a2")), false);
    expectCopy(path("a2"));
    // A destination outside the source given relatively, and a trailing separator on the source.
    const fs::path old = fs::current_path();
    // From a/sub, "../../a/" is the source and "../../x" a sibling of it. The destination is thus
    // outside the source, although the working directory is inside.
    fs::current_path(path("a/sub"));
    cCopyTree("../../a/", "../../x", false);
    // The working directory belongs to the whole process, so it is put back before the checks and
    // before the fixture removes the tree.
    fs::current_path(old);
    expectCopy(path("x"));
}

TEST_F(CopyTreeTest, DestinationInsideTheSourceIsRefused) {
    // The source itself, a new child, the same child spelled with ".", a new child reached through
    // "..", and a directory that already exists. "a/sub/../new" comes down to a/new, still inside.
    for (const char* inside : {"a", "a/b", "a/./b", "a/sub/../new", "a/sub"}) {
        const cstr to(path(inside));
        EXPECT_EQ(errorOf([&] { cCopyTree(cstr(path("a")), to, false); }),
                  "copy destination is inside source: " + to);
    }
    // Through a link to the source as well.
    fs::create_directory_symlink("a", path("alias"));
    // As text this path does not begin with the source's path; only resolving the link shows that
    // it lies inside. Its last part does not exist yet.
    const cstr viaLink(path("alias/deeper"));
    EXPECT_EQ(errorOf([&] { cCopyTree(cstr(path("a")), viaLink, false); }),
              "copy destination is inside source: " + viaLink);
    // The refusal has to come before any directory is made, or the copy would leave traces in its
    // own source.
    EXPECT_FALSE(fs::exists(path("a/b")));
}

TEST_F(CopyTreeTest, SourceAndDestinationChecks) {
    // The link leads to a real directory and is refused all the same: a source must itself be a
    // directory.
    const cstr file(path("a/f")), link(path("alias")), missing(path("missing"));
    fs::create_directory_symlink("a", link.c_str());
    EXPECT_EQ(errorOf([&] { cCopyTree(file, cstr(path("o")), false); }),
              "copy source is not a directory: " + file);
    EXPECT_EQ(errorOf([&] { cCopyTree(link, cstr(path("o")), false); }),
              "copy source is not a directory: " + link);
    EXPECT_EQ(errorOf([&] { cCopyTree(missing, cstr(path("o")), false); }),
              "copy source is not a directory: " + missing);
    fs::create_directory(path("target"));
    fs::create_directory_symlink("target", path("tlink"));
    const cstr tlink(path("tlink"));
    // Overwriting does not permit a link as the root of the destination either. The empty target
    // afterwards shows that nothing was written through it.
    for (bool overwrite : {false, true})
        EXPECT_EQ(errorOf([&] { cCopyTree(cstr(path("a")), tlink, overwrite); }),
                  "copy destination is a symlink: " + tlink);
    EXPECT_TRUE(fs::is_empty(path("target")));
}

TEST_F(CopyTreeTest, SpecialFilesAreRefused) {
    // Each special file is the only entry of its own source directory, so the error can only come
    // from that entry.
    for (const char* name : {"pipe", "sock"}) {
        fs::create_directory(path(std::string("s-") + name));
        const std::string entry = path(std::string("s-") + name + "/" + name);
        name == std::string("pipe") ? test::makeFifo(entry) : test::makeSocket(entry);
        EXPECT_EQ(errorOf([&] { cCopyTree(cstr(path(std::string("s-") + name)), cstr(path("o")), false); }),
                  "cannot copy special file: " + entry);
    }
}

TEST_F(CopyTreeTest, ExistingDestinationWithoutOverwrite) {
    fs::create_directories(path("d/sub"));
    // The one file that clashes with the source; d/other has no counterpart there and must survive
    // the merge.
    test::writeFile(path("d/sub/g"), "old");
    test::writeFile(path("d/other"), "kept");
    // Directories merge; the existing file stops the copy at that entry.
    EXPECT_NE(errorOf<CExternalError>([&] { cCopyTree(cstr(path("a")), cstr(path("d")), false); }),
              "<no error>");
    EXPECT_EQ(test::readFile(path("d/sub/g")), "old");
    EXPECT_EQ(test::readFile(path("d/other")), "kept");
    // The root's own entries were copied before the walk went down into "sub".
    EXPECT_EQ(test::readFile(path("d/f")), "f");
    fs::remove_all(path("d"));
    fs::create_directory(path("d"));
    // The link's target does not exist, so a check that followed links would find the place free.
    // The entry itself has to count as existing.
    fs::create_symlink("elsewhere", path("d/link"));
    const cstr link(path("d/link"));
    EXPECT_EQ(errorOf([&] { cCopyTree(cstr(path("a")), cstr(path("d")), false); }),
              "copy destination already exists: " + link);
}

TEST_F(CopyTreeTest, OverwriteReplacesFilesAndLinks) {
    fs::create_directories(path("d/sub"));
    test::writeFile(path("d/sub/g"), "old");
    test::writeFile(path("d/link"), "a file where the link goes");
    test::writeFile(path("victim"), "victim");
    // The link resolves from d to the victim file beside it. Opening d/f for writing would follow
    // it and change the victim, so the copy has to replace the link itself, as the last two checks
    // confirm.
    fs::create_symlink("../victim", path("d/f"));
    cCopyTree(cstr(path("a")), cstr(path("d")), true);
    expectCopy(path("d"));
    EXPECT_FALSE(fs::is_symlink(path("d/f")));
    EXPECT_EQ(test::readFile(path("victim")), "victim");
}

TEST_F(CopyTreeTest, OverwriteNeverPutsALinkOrFileWhereADirectoryStands) {
    // The directory is empty, so it could be removed without losing anything, yet overwriting
    // still has to refuse it.
    fs::create_directories(path("d/link"));
    const cstr link(path("d/link"));
    EXPECT_EQ(errorOf([&] { cCopyTree(cstr(path("a")), cstr(path("d")), true); }),
              "copy destination already exists: " + link);
    fs::remove_all(path("d"));
    fs::create_directory(path("d"));
    // The opposite clash: the source has a directory where the destination has a file, and the
    // file is not replaced even with overwrite on.
    test::writeFile(path("d/sub"), "a file where a directory goes");
    const cstr sub(path("d/sub"));
    EXPECT_EQ(errorOf([&] { cCopyTree(cstr(path("a")), cstr(path("d")), true); }),
              "copy destination is not a directory: " + sub);
}

} // namespace
} // namespace vx
