// Creation of one new directory.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/TempDir.h"
#include "vx/CError.h"
#include "vx/cCreateDir.h"

namespace vx {
namespace {

TEST(CreateDirTest, CreatesOneDirectory) {
    test::TempDir dir;
    const cstr path = dir.file("db");
    // Success is reported both ways: the call returns true and the directory is there afterwards.
    EXPECT_TRUE(cCreateDir(path));
    EXPECT_TRUE(std::filesystem::is_directory(path.c_str()));
}

TEST(CreateDirTest, ExistingDirectoryIsAFailure) {
    test::TempDir dir;
    const cstr path = dir.file("db");
    ASSERT_TRUE(cCreateDir(path));
    try {
        cCreateDir(path);
        // FAIL records a failure and returns, so an accepted duplicate is not mistaken for the
        // expected CError.
        FAIL() << "an existing directory was accepted";
    } catch (const CError& e) {
        EXPECT_EQ(e.message(), "failed to create directory: " + path);
    }
}

// Other failures are the file-system library's own errors, not the message above.
TEST(CreateDirTest, OtherFailuresAreFileSystemErrors) {
    test::TempDir dir;
    test::writeFile(dir.file("file"), "x");
    // In order: the parent does not exist, the path is already a regular file, and the parent is a
    // regular file.
    const std::string cases[] = {dir.file("missing/child"), dir.file("file"), dir.file("file/child")};
    for (const std::string& path : cases) {
        try {
            cCreateDir(path);
            ADD_FAILURE() << path << " was created";
        } catch (const std::filesystem::filesystem_error& e) {
            // The error must name the path that was asked for, not its parent.
            EXPECT_EQ(e.path1(), std::filesystem::path(path));
        } catch (const std::exception& e) {
            ADD_FAILURE() << path << ": " << e.what();
        }
    }
    // The first case must not have created the missing parent along the way.
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

} // namespace
} // namespace vx
