// Temporary files and directories, and their owners.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "support/TempDir.h"
#include "sys/CTempFileDetail.h"
#include "sys/SysSupport.h"
#include "vx/CTempFile.h"
#include "vx/cEnv.h"
#include "vx/cPath.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using test::errorOf;

cstr nameOf(const cstr& path) {
    return cstr(fs::path(std::string(path)).filename().string());
}
// Works on the text alone and resolves no links, so the tests compare its result with a canonical
// path.
cstr parentOf(const cstr& path) {
    return cstr(fs::path(std::string(path)).parent_path().string());
}

TEST(TempFileTest, NamesArePrefixAndSixCharacters) {
    test::TempDir dir;
    // The returned names have links in the directory resolved, so the expected parent must be
    // canonical too.
    const cstr real = cCanonicalPath(cstr(dir.path().string()));
    const cstr file = cCreateTempFile(cstr(dir.path().string()), "");
    EXPECT_EQ(parentOf(file), real);
    EXPECT_EQ(nameOf(file).size(), 6u);
    const cstr named = cCreateTempDir(cstr(dir.path().string()), "job-");
    EXPECT_EQ(parentOf(named), real);
    // Four characters of prefix and six generated ones make 10.
    EXPECT_EQ(nameOf(named).size(), 10u);
    EXPECT_TRUE(nameOf(named).starts_with("job-"));
    EXPECT_NE(cCreateTempFile(real, "x"), cCreateTempFile(real, "x"));
}

TEST(TempFileTest, EmptyDirectoryMeansTheTemporaryDirectory) {
    // These entries land in the shared temporary directory, which no test::TempDir clears, so the
    // owners delete them at the end of the test.
    CTempFile file(cCreateTempFile("", "vx-test-"));
    EXPECT_EQ(parentOf(file.path()), cTempDir());
    CTempDir dir(cCreateTempDir("", "vx-test-"));
    EXPECT_EQ(parentOf(dir.path()), cTempDir());
}

TEST(TempFileTest, ModesAndContent) {
    test::TempDir dir;
    const cstr file = cCreateTempFile(cstr(dir.path().string()), "f");
    EXPECT_TRUE(fs::is_regular_file(file.c_str()));
    EXPECT_EQ(fs::file_size(file.c_str()), 0u);
    EXPECT_EQ(test::modeOf(file), 0600u);
    const cstr sub = cCreateTempDir(cstr(dir.path().string()), "d");
    EXPECT_TRUE(fs::is_directory(sub.c_str()));
    EXPECT_TRUE(fs::is_empty(sub.c_str()));
    // Only the owner gets access. A directory also needs the execute bit to be entered, hence 0700
    // against 0600 for the file.
    EXPECT_EQ(test::modeOf(sub), 0700u);
}

TEST(TempFileTest, PrefixAndDirectoryChecks) {
    test::TempDir dir;
    const cstr base(dir.path().string());
    EXPECT_EQ(errorOf([&] { cCreateTempFile(base, "a/b"); }),
              "temporary resource prefix must not contain a slash");
    EXPECT_EQ(errorOf([&] { cCreateTempDir(base, cstr("a\0", 2)); }),
              "temporary resource prefix contains a NUL byte");
    // Both prefixes must be refused before anything is created.
    EXPECT_TRUE(fs::is_empty(dir.path()));
    EXPECT_NE(errorOf<CExternalError>([&] { cCreateTempFile(cstr(dir.file("missing")), "x"); }),
              "<no error>");
    // The platform may have filled in the pattern before it failed.
    test::writeFile(dir.file("plain"), "x");
    // "plain" is a regular file used as a directory, hence ENOTDIR. The six characters after "x"
    // cannot be foretold, so only the start and the end of the message are checked.
    const std::string start = "create temporary directory: " + cCanonicalPath(cstr(dir.file("plain"))) + "/x";
    const std::string end = " (" + std::generic_category().message(ENOTDIR) + ")";
    const std::string message = errorOf([&] { cCreateTempDir(cstr(dir.file("plain")), "x"); });
    EXPECT_TRUE(message.starts_with(start) && message.ends_with(end)) << message;
    // Here the complete pattern is passed straight to the lower function, so the message names the
    // directory as written and not in its canonical form.
    cstr pattern = cstr(dir.file("plain")) + "/XXXXXX";
    const std::string fileMessage = errorOf([&] { detail::openTempFile(pattern); });
    EXPECT_TRUE(fileMessage.starts_with("create temporary file: " + dir.file("plain") + "/") &&
                fileMessage.ends_with(end))
        << fileMessage;
}

TEST(TempFileTest, FileOwnerDeletesUnlessReleased) {
    test::TempDir dir;
    const cstr base(dir.path().string());
    cstr path = cCreateTempFile(base, "");
    // Copied first, because moving into the owner empties the original.
    const cstr kept = path;
    {
        CTempFile owner(std::move(path));
        EXPECT_TRUE(path.empty());
        EXPECT_EQ(owner.path(), kept);
    }
    EXPECT_FALSE(fs::exists(kept.c_str()));
    cstr released;
    {
        CTempFile owner(cCreateTempFile(base, ""));
        // Releasing hands the path over and empties the owner, so its destructor has nothing left
        // to delete.
        released = owner.release();
        EXPECT_TRUE(owner.path().empty());
    }
    EXPECT_TRUE(fs::exists(released.c_str()));
}

TEST(TempFileTest, FileOwnerMoves) {
    test::TempDir dir;
    const cstr base(dir.path().string());
    CTempFile a(cCreateTempFile(base, "a"));
    CTempFile b(cCreateTempFile(base, "b"));
    const cstr pathA = a.path(), pathB = b.path();
    // The assignment deletes the file b owned and takes over the one of a. Since a ends up empty,
    // the file has one owner and is deleted once.
    b = std::move(a);
    EXPECT_FALSE(fs::exists(pathB.c_str()));
    EXPECT_EQ(b.path(), pathA);
    EXPECT_TRUE(a.path().empty());
    // Moving onto itself must change nothing; deleting the owned file first would lose the file
    // that is still in use.
    b = std::move(b);
    EXPECT_EQ(b.path(), pathA);
    CTempFile c(std::move(b));
    EXPECT_TRUE(b.path().empty());
    EXPECT_EQ(c.path(), pathA);
    // Assigning an empty owner deletes what was owned and leaves both empty.
    c = std::move(a);
    EXPECT_FALSE(fs::exists(pathA.c_str()));
    EXPECT_TRUE(c.path().empty());
}

TEST(TempFileTest, RemoveReportsFailuresAndEmptiesTheOwner) {
    test::TempDir dir;
    CTempFile file(cCreateTempFile(cstr(dir.path().string()), ""));
    const cstr path = file.path();
    file.remove();
    EXPECT_FALSE(fs::exists(path.c_str()));
    EXPECT_TRUE(file.path().empty());
    // An empty owner has nothing to remove, so a second call does nothing.
    EXPECT_NO_THROW(file.remove());
    // A non-empty directory cannot be removed as one entry.
    fs::create_directory(dir.file("full"));
    test::writeFile(dir.file("full/x"), "x");
    CTempFile wrong(cstr(dir.file("full")));
    EXPECT_NE(errorOf<CExternalError>([&] { wrong.remove(); }), "<no error>");
    // After a failure the owner keeps its path, so the caller still knows what was left; only a
    // successful remove empties it.
    EXPECT_EQ(wrong.path(), dir.file("full"));
    // Without this the destructor would still own the directory path at the end of the test.
    wrong.release();
}

TEST(TempFileTest, DirectoryOwnerRemovesTheWholeTree) {
    test::TempDir dir;
    const cstr base(dir.path().string());
    cstr path;
    {
        CTempDir owner(cCreateTempDir(base, "t"));
        path = owner.path();
        fs::create_directories(std::string(path) + "/a/b");
        test::writeFile(path + "/a/b/ro", "x");
        ::chmod((path + "/a/b/ro").c_str(), 0400);
        // The link's target does not exist; the link must go as an entry of the tree, without
        // being followed.
        fs::create_symlink(dir.file("outside"), std::string(path) + "/link");
    }
    EXPECT_FALSE(fs::exists(path.c_str()));
    CTempDir kept(cCreateTempDir(base, "k"));
    const cstr keptPath = kept.release();
    EXPECT_TRUE(fs::is_directory(keptPath.c_str()));
    CTempDir a(cCreateTempDir(base, "a")), b(cCreateTempDir(base, "b"));
    const cstr pathB = b.path();
    // With a file inside, the directory cannot be removed as a single entry, so the assignment has
    // to delete the tree.
    test::writeFile(pathB + "/x", "x");
    b = std::move(a);
    EXPECT_FALSE(fs::exists(pathB.c_str()));
    CTempDir c(cCreateTempDir(base, "c"));
    const cstr pathC = c.path();
    test::writeFile(pathC + "/x", "x");
    // An explicit remove also has to clear a directory that still holds a file.
    c.remove();
    EXPECT_FALSE(fs::exists(pathC.c_str()));
    EXPECT_TRUE(c.path().empty());
}

} // namespace
} // namespace vx
