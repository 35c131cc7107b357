/*
 * Runs rk::writeFile against a working directory and judges it by what is left there: the bytes,
 * the permissions, the list of entries and the error text. Refusals, plain writes and replacements
 * come first, then targets that are links or directories, then forced failures. Relative paths
 * given to the function and the names from file() and entries() meet in that one directory, so a
 * leftover of any kind shows up in a test's last checks.
 */
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "ClassSupport.h"
#include "classes/WriteFile.h"
#include "platform/File.h"

namespace vx::test {
namespace {

namespace fs = std::filesystem;
using OutputFile = InWorkingDirectory;

const unsigned char cBytes[] = {'a', 'b', 'c'};

TEST_F(OutputFile, RefusalsBeforeAnythingIsOpened) {
    struct Case {
        std::string path;
        const unsigned char* data;
        int64_t count;
        std::string message;
    };
    // The length is given because a string built from the bare literal would end at the NUL and
    // hold just "a".
    const std::string withNul("a\0b", 3);
    // Paths are judged by their text: "sub/../../out.bin" comes down to "../out.bin" and counts as
    // outside although no "sub" exists. "sub/.." comes down to the directory itself and is also
    // called outside, whereas "." gets as far as the failed open.
    const Case cases[] = {
        {withNul, cBytes, 3, "output path contains a NUL byte"},
        {"out.bin", cBytes, -1, "invalid output buffer: out.bin"},
        {"out.bin", nullptr, 3, "invalid output buffer: out.bin"},
        {"/tmp/out.bin", cBytes, 3, "output path is outside the working directory: /tmp/out.bin"},
        {"../out.bin", cBytes, 3, "output path is outside the working directory: ../out.bin"},
        {"sub/../../out.bin", cBytes, 3, "output path is outside the working directory: sub/../../out.bin"},
        {"sub/..", cBytes, 3, "output path is outside the working directory: sub/.."},
        {"", cBytes, 3, "failed to open output file: "},
        {".", cBytes, 3, "failed to open output file: ."},
        {"name/", cBytes, 3, "failed to open output file: name/"},
        {"missing/out.bin", cBytes, 3, "failed to open output file: missing/out.bin"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorOf([&] { rk::writeFile(c.data, c.count, cstr(c.path)); }), c.message) << c.path;
    // Covers the failed opens too: neither a "missing" directory nor a temporary file may have
    // been created on the way.
    EXPECT_TRUE(entries().empty());
}

TEST_F(OutputFile, WritesAndReplaces) {
    rk::writeFile(cBytes, 3, "out.bin");
    EXPECT_EQ(readFile(file("out.bin")), "abc");
    fs::create_directories("a/b");
    rk::writeFile(cBytes, 2, "./a//b/out.bin");
    EXPECT_EQ(readFile(file("a/b/out.bin")), "ab");

    // Count 0 gives an empty file with or without bytes; an existing file keeps its permissions.
    ::chmod("out.bin", 0640);
    rk::writeFile(nullptr, 0, "out.bin");
    EXPECT_EQ(fs::file_size("out.bin"), 0u);
    // 0640 differs from the 0600 of mkstemp and from the 0644 of a plain create under umask 022,
    // so a replacement that dropped the old mode would show.
    EXPECT_EQ(fs::status("out.bin").permissions() & fs::perms::all, fs::perms(0640));
    rk::writeFile(cBytes, 0, "empty.bin");
    EXPECT_EQ(fs::file_size("empty.bin"), 0u);
    // No temporary file is left beside the targets.
    EXPECT_EQ(entries(), (std::vector<std::string>{"a", "empty.bin", "out.bin"}));
}

TEST_F(OutputFile, LinksAndOtherEntriesAreNotWrittenThrough) {
    TempDir outside;
    const std::string victim = outside.file("victim");
    writeFile(victim, "old");
    fs::create_directory_symlink(outside.path(), "linked");
    fs::create_symlink(victim, "final");
    writeFile(file("plain"), "x");
    fs::create_directory("dir");
    // In order: a link in the middle of the path, a link as the target, a regular file used as a
    // directory, and a directory as the target.
    for (const char* path : {"linked/victim", "final", "plain/out.bin", "dir"})
        EXPECT_EQ(errorOf([&] { rk::writeFile(cBytes, 3, path); }),
                  std::string("failed to open output file: ") + path);
    EXPECT_EQ(readFile(victim), "old");
    // A rename onto "final" would spare the victim but replace the link, which the check of the
    // victim's text alone would miss.
    EXPECT_EQ(fs::read_symlink("final"), victim);
    EXPECT_TRUE(fs::is_directory("dir"));
}

TEST_F(OutputFile, FailedWriteLeavesTheOldFile) {
    // A name too long for the temporary file beside it fails before the old file is touched.
    const std::string longName(250, 'n');
    // 250 characters still fit the usual limit of 255 for a name, so this file can be created, but
    // a temporary name more than five characters longer cannot.
    writeFile(file(longName), "old");
    EXPECT_EQ(errorOf([&] { rk::writeFile(cBytes, 3, cstr(longName)); }),
              "failed to open output file: " + longName);
    EXPECT_EQ(readFile(file(longName)), "old");
}

// Fails the file layer's steps named by `failing` while it lives.
class FailingStep {
public:
    // The hook captures nothing and reads the step from the static member, which is therefore set
    // before the hook is installed. A nonzero result is the error for that step; 0 lets the step
    // go on.
    explicit FailingStep(rk::FileStep step) {
        failing = step;
        rk::fileFailureHook = [](rk::FileStep at) { return at == failing ? ENOSPC : 0; };
    }
    // Clears the hook instead of restoring an earlier one, so two of these must not be alive
    // together.
    ~FailingStep() { rk::fileFailureHook = nullptr; }

private:
    static inline rk::FileStep failing;
};

TEST_F(OutputFile, FailedStepsKeepTheOldFileAndLeaveNoTemporary) {
    struct Case {
        rk::FileStep step;
        const char* message;
    };
    const Case cases[] = {
        {rk::FileStep::open, "failed to open output file: out.bin"},
        {rk::FileStep::write, "failed to write output file: out.bin"},
        {rk::FileStep::sync, "failed to write output file: out.bin"},
        {rk::FileStep::rename, "failed to write output file: out.bin"},
    };
    // Written once for all the cases: each must leave "old" in place for the next.
    writeFile(file("out.bin"), "old");
    for (const Case& c : cases) {
        // Needs a name: an unnamed temporary would be destroyed at the semicolon, and the write
        // would then succeed. The hook goes away at the end of each turn of the loop.
        const FailingStep failing(c.step);
        EXPECT_EQ(errorOf([&] { rk::writeFile(cBytes, 3, "out.bin"); }), c.message)
            << rk::fileStepName(c.step);
        EXPECT_EQ(readFile(file("out.bin")), "old");
        EXPECT_EQ(entries(), std::vector<std::string>{"out.bin"});
    }
}

} // namespace
} // namespace vx::test
