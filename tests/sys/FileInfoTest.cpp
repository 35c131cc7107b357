// The metadata of one file-system entry.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "support/TempDir.h"
#include "sys/SysSupport.h"
#include "vx/CFileInfo.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using Type = CFileInfo::Type;
using test::errorOf;

// A missing entry is described by a result, not by an error: besides the type, each of the other
// fields must be zero.
void expectMissing(const CFileInfo& info) {
    EXPECT_EQ(info.type, Type::missing);
    EXPECT_EQ(info.size, 0);
    EXPECT_EQ(info.modified, 0);
    EXPECT_EQ(info.permissions, 0);
}

TEST(FileInfoTest, MissingEntriesAreAllZero) {
    test::TempDir dir;
    test::writeFile(dir.file("file.txt"), "x");
    expectMissing(cFileInfo(cstr(dir.file("nothing")), true));
    // Here a regular file stands where a directory is needed. The system reports ENOTDIR instead
    // of ENOENT, and both count as missing, with links followed or not.
    expectMissing(cFileInfo(cstr(dir.file("file.txt/x")), false));
    expectMissing(cFileInfo(cstr(dir.file("file.txt/x")), true));
}

TEST(FileInfoTest, RegularFile) {
    test::TempDir dir;
    const cstr path(dir.file("f"));
    test::writeFile(path, "12345");
    // The mode is set explicitly because the one given at creation depends on the umask.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    // The first entry is the access time and the second the modification time. They differ widely,
    // so mixing them up would show. 250000000 ns are 0.25 s, a fraction a double holds exactly.
    const timespec times[2] = {{1000, 0}, {1700000000, 250000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    const CFileInfo info = cFileInfo(path, false);
    EXPECT_EQ(info.type, Type::file);
    EXPECT_EQ(info.size, 5);
    EXPECT_EQ(info.permissions, 0644);
    EXPECT_DOUBLE_EQ(info.modified, 1700000000.25);
    // The leading 4 is the set-user-id bit: the permissions cover more than the nine read, write
    // and execute bits.
    ASSERT_EQ(::chmod(path.c_str(), 04751), 0);
    EXPECT_EQ(cFileInfo(path, true).permissions, 04751);
}

TEST(FileInfoTest, LinksDescribeThemselvesUnlessFollowed) {
    test::TempDir dir;
    fs::create_directory(dir.file("d"));
    fs::create_directory_symlink("d", dir.file("link"));
    const cstr link(dir.file("link"));
    EXPECT_EQ(cFileInfo(link, false).type, Type::symlink);
    EXPECT_EQ(cFileInfo(link, true).type, Type::directory);
    // For the system a trailing slash means "follow the link", even in lstat. The slashes
    // therefore have to be removed before the query, or this would report a directory.
    EXPECT_EQ(cFileInfo(link + "/", false).type, Type::symlink);
    EXPECT_EQ(cFileInfo(link + "//", true).type, Type::directory);
    EXPECT_TRUE(cIsSymlink(link));
    EXPECT_TRUE(cIsSymlink(link + "/"));
    EXPECT_FALSE(cIsSymlink(cstr(dir.file("d"))));
    fs::create_symlink("nowhere", dir.file("dangling"));
    EXPECT_EQ(cFileInfo(cstr(dir.file("dangling")), false).type, Type::symlink);
    // A followed link whose target does not exist counts as missing; only the unfollowed query
    // above sees the link.
    expectMissing(cFileInfo(cstr(dir.file("dangling")), true));
}

TEST(FileInfoTest, SpecialEntriesAreOther) {
    test::TempDir dir;
    test::makeFifo(dir.file("fifo"));
    test::makeSocket(dir.file("sock"));
    // Neither query may open the entry: opening a FIFO for reading can block until a writer
    // appears.
    EXPECT_EQ(cFileInfo(cstr(dir.file("fifo")), false).type, Type::other);
    EXPECT_EQ(cFileInfo(cstr(dir.file("sock")), true).type, Type::other);
    EXPECT_EQ(cFileInfo("/dev/null", true).type, Type::other);
}

// Failures other than a missing entry are reported (made here without permission bits, which do not
// stop root): a link loop and an over-long name.
TEST(FileInfoTest, OtherFailuresAreReported) {
    test::TempDir dir;
    // The link points to itself, so following it cannot end and the system gives up with ELOOP.
    // Asked about the link itself, the call succeeds.
    fs::create_symlink("loop", dir.file("loop"));
    const cstr loop(dir.file("loop"));
    EXPECT_EQ(errorOf([&] { cFileInfo(loop, true); }), test::systemError("read file metadata", loop, ELOOP));
    EXPECT_EQ(cFileInfo(loop, false).type, Type::symlink);
    // 300 bytes exceed the limit of 255 for one name on the usual Linux file systems. The expected
    // message contains the path with its trailing slash, as the caller wrote it.
    const cstr longName(dir.file(std::string(300, 'n')) + "/");
    EXPECT_EQ(errorOf([&] { cFileInfo(longName, false); }),
              test::systemError("read file metadata", longName, ENAMETOOLONG));
    EXPECT_EQ(errorOf([] { cFileInfo("", false); }), "empty path");
    EXPECT_EQ(errorOf([] { cIsSymlink(cstr("a\0", 2)); }), "path contains a NUL byte");
}

} // namespace
} // namespace vx
