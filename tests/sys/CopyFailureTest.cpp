// File copies that the source or the destination cuts short: every byte to the source's end, or an
// error naming both paths and nothing of the copy left at a destination it created.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/File.h"
#include "support/TempDir.h"
#include "sys/SysSupport.h"
#include "vx/cFileOps.h"
#include "vx/cWalkDir.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using rk::FileStep;
using test::errorOf;

// The step kind and the 1-based call of it that fails (with EIO), for the file layer's hook.
FileStep copyFailStep;
int copyFailCall = 0;
int copyStepsSeen = 0;
int failNthCopyStep(FileStep step) {
    if (step != copyFailStep) return 0;
    return ++copyStepsSeen == copyFailCall ? EIO : 0;
}

// Runs `f` with the `call`-th step of kind `step` failing and returns the message of its error.
template <class F> std::string failingCall(FileStep step, int call, F&& f) {
    copyFailStep = step;
    copyFailCall = call;
    copyStepsSeen = 0;
    rk::fileFailureHook = failNthCopyStep;
    std::string message = errorOf(f);
    rk::fileFailureHook = nullptr;
    return message;
}

// Bytes 0, 1, ... 250, 0, ...: no run of them repeats at a chunk boundary.
std::string patterned(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = char(i % 251);
    return bytes;
}

// What reading the file gives, as a stream does (the size stat reports is not used).
std::string streamed(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

const std::string kEIO = " (" + std::generic_category().message(EIO) + ")";

TEST(CopyFailureTest, ProcFilesCopyTheirBytesOrFail) {
    test::TempDir dir;
    // stat gives 0 bytes for both; status reads as text, mem fails its first read at address 0.
    const cstr status(dir.file("status"));
    cCopyFile("/proc/self/status", status, false);
    const std::string copied = test::readFile(status);
    ASSERT_GT(copied.size(), 0u);
    EXPECT_TRUE(copied.starts_with("Name:")) << copied;
    EXPECT_EQ(firstLine(copied), firstLine(streamed("/proc/self/status")));
    EXPECT_EQ(copied.back(), '\n');

    const cstr mem(dir.file("mem"));
    for (bool overwrite : {false, true}) {
        EXPECT_EQ(errorOf([&] { cCopyFile("/proc/self/mem", mem, overwrite); }),
                  "failed to copy file: /proc/self/mem to " + mem + ": read input file: /proc/self/mem" +
                      kEIO);
        EXPECT_FALSE(fs::exists(mem.c_str()));
    }
}

TEST(CopyFailureTest, LargeFileCopiesWhole) {
    test::TempDir dir;
    const cstr from(dir.file("from")), to(dir.file("to"));
    const std::string bytes = patterned(150000);
    test::writeFile(from, bytes);
    fs::permissions(from.c_str(), fs::perms(0640));
    cCopyFile(from, to, false);
    EXPECT_EQ(test::readFile(to), bytes);
    EXPECT_EQ(test::modeOf(to), 0640u);
    // Over a longer file, which ends up the source's length.
    test::writeFile(to, patterned(200000));
    cCopyFile(from, to, true);
    EXPECT_EQ(test::readFile(to), bytes);
}

TEST(CopyFailureTest, FailedReadWriteOrCloseFailsTheCopy) {
    test::TempDir dir;
    const cstr from(dir.file("from")), to(dir.file("to"));
    const std::string bytes = patterned(150000);
    test::writeFile(from, bytes);
    struct Case {
        FileStep step;
        int call;
        std::string failure; // the failed call, after the paths
    };
    const Case cases[] = {
        {FileStep::read, 1, "read input file: " + from + kEIO},
        {FileStep::read, 2, "read input file: " + from + kEIO}, // after a first piece was written
        {FileStep::write, 1, "write file: " + to + kEIO},
        {FileStep::write, 2, "write file: " + to + kEIO}, // part-way
        {FileStep::close, 1, "close file: " + to + kEIO}, // the destination's close
        {FileStep::close, 2, "close file: " + from + kEIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(rk::fileStepName(c.step)) + " " + std::to_string(c.call));
        const std::string expected = "failed to copy file: " + from + " to " + to + ": " + c.failure;
        // A new destination: nothing of the copy is left.
        EXPECT_EQ(failingCall(c.step, c.call, [&] { cCopyFile(from, to, false); }), expected);
        EXPECT_FALSE(fs::exists(to.c_str()));
        // Over an existing file it stays, changed as far as the copy came (as cp leaves it).
        test::writeFile(to, "old");
        EXPECT_EQ(failingCall(c.step, c.call, [&] { cCopyFile(from, to, true); }), expected);
        ASSERT_TRUE(fs::is_regular_file(to.c_str()));
        EXPECT_TRUE(bytes.starts_with(test::readFile(to)));
        fs::remove(to.c_str());
    }
    EXPECT_EQ(test::readFile(from), bytes);
}

TEST(CopyFailureTest, TreeCopyStopsAtAFailedFile) {
    test::TempDir dir;
    fs::create_directories(dir.file("a/sub"));
    test::writeFile(dir.file("a/small"), "s");
    test::writeFile(dir.file("a/sub/big"), patterned(150000));
    const cstr big(dir.file("a/sub/big")), target(dir.file("d/sub/big"));
    // The small file takes one write call and comes first, the big one three: the second call is the
    // big file's first.
    EXPECT_EQ(
        failingCall(FileStep::write, 2, [&] { cCopyTree(cstr(dir.file("a")), cstr(dir.file("d")), false); }),
        "failed to copy file: " + big + " to " + target + ": write file: " + target + kEIO);
    EXPECT_EQ(test::readFile(dir.file("d/small")), "s");
    EXPECT_TRUE(fs::is_directory(dir.file("d/sub")));
    EXPECT_FALSE(fs::exists(target.c_str()));
    // Without the failure the same copy, merged over what is there, completes.
    cCopyTree(cstr(dir.file("a")), cstr(dir.file("d")), true);
    EXPECT_EQ(test::readFile(target), patterned(150000));
}

} // namespace
} // namespace vx
