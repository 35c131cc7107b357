// Process utilities: running commands to completion, the executable search, host and process facts.
#include "vx/cProcess.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/ErrorOf.h"
#include "support/TempDir.h"

namespace {

using vx::cstr;
using vx::CVector;
namespace fs = std::filesystem;

// Sets or unsets PATH for one test and puts the old value back.
class PathGuard {
public:
    explicit PathGuard(const char* value) {
        if (const char* old = std::getenv("PATH")) saved_ = old;
        if (value)
            ::setenv("PATH", value, 1);
        else
            ::unsetenv("PATH");
    }
    ~PathGuard() {
        if (saved_)
            ::setenv("PATH", saved_->c_str(), 1);
        else
            ::unsetenv("PATH");
    }

private:
    std::optional<std::string> saved_;
};

// Runs the test body in another working directory and returns to the old one.
class CwdGuard {
public:
    explicit CwdGuard(const fs::path& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
    ~CwdGuard() { fs::current_path(saved_); }

private:
    fs::path saved_;
};

void makeProgram(const std::string& path, mode_t mode) {
    vx::test::writeFile(path, "#!/bin/sh\necho found\n");
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

TEST(cRun, EmptyArgumentVectorIsRefused) {
    EXPECT_EQ(errorOf([] { vx::cRun(CVector<cstr>(), cstr()); }),
              "command requires a nonempty executable name");
}

TEST(cRun, FeedsInputAndClosesIt) {
    const std::string input = "first line\nsecond line\n";
    const vx::CRunResult result = vx::cRun(CVector<cstr>{cstr("cat")}, cstr(input));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, input);
    EXPECT_EQ(result.error, "");
}

TEST(cRun, MissingProgramFailsToStart) {
    EXPECT_EQ(errorOf([] { vx::cRun(CVector<cstr>{cstr("tessarin-no-such-program")}, cstr()); }),
              "failed to start command: tessarin-no-such-program (errno " + std::to_string(ENOENT) + ")");
}

TEST(cRunShell, StatusAndStreams) {
    const vx::CRunResult quiet = vx::cRunShell(cstr("exit 3"), cstr());
    EXPECT_EQ(quiet.status, 3);
    EXPECT_EQ(quiet.output, "");
    EXPECT_EQ(quiet.error, "");

    const vx::CRunResult both =
        vx::cRunShell(cstr("echo to-out; echo to-err >&2; read line; echo \"got $line\""), cstr("input\n"));
    EXPECT_EQ(both.status, 0);
    EXPECT_EQ(both.output, "to-out\ngot input\n");
    EXPECT_EQ(both.error, "to-err\n");
}

TEST(cRunShell, ChildKilledBySignal) {
    EXPECT_EQ(vx::cRunShell(cstr("kill -KILL $$"), cstr()).status, 2147483646 - SIGKILL);
}

TEST(cRunShell, CommandsFromManyThreadsAtOnce) {
    std::vector<vx::CRunResult> results(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] {
            results[i] = vx::cRunShell(cstr("cat; exit " + std::to_string(i)), cstr(std::to_string(i)));
        });
    for (std::thread& t : threads)
        t.join();
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].status, int(i));
        EXPECT_EQ(results[i].output, std::to_string(i));
    }
}

TEST(cFindExecutable, RefusesEmptyAndNulNames) {
    EXPECT_EQ(errorOf([] { vx::cFindExecutable(cstr()); }), "invalid executable name");
    EXPECT_EQ(errorOf([] { vx::cFindExecutable(cstr("s\0h", 3)); }), "invalid executable name");
}

TEST(cFindExecutable, SearchesPath) {
    vx::test::TempDir dir;
    fs::create_directory(dir.path() / "bin");
    fs::create_directory(dir.path() / "bin" / "adir");
    makeProgram(dir.file("bin/runnable"), 0755);
    makeProgram(dir.file("bin/plain"), 0644);
    const std::string path = "/nonexistent:" + dir.file("bin") + ":/bin";
    PathGuard guard(path.c_str());
    EXPECT_EQ(vx::cFindExecutable(cstr("sh")), "/bin/sh");
    EXPECT_EQ(vx::cFindExecutable(cstr("runnable")), dir.file("bin/runnable"));
    EXPECT_EQ(vx::cFindExecutable(cstr("adir")), "");  // a directory
    EXPECT_EQ(vx::cFindExecutable(cstr("plain")), ""); // no execute permission
    EXPECT_EQ(vx::cFindExecutable(cstr("tessarin-no-such-program")), "");
}

TEST(cFindExecutable, EmptyPathSearchesTheCurrentDirectoryOnly) {
    vx::test::TempDir dir;
    makeProgram(dir.file("prog"), 0755);
    CwdGuard cwd(dir.path());
    PathGuard guard("");
    const cstr found = vx::cFindExecutable(cstr("prog"));
    ASSERT_FALSE(found.empty());
    EXPECT_TRUE(fs::path(std::string(found)).is_absolute());
    EXPECT_TRUE(fs::equivalent(std::string(found), dir.file("prog")));
    EXPECT_EQ(vx::cFindExecutable(cstr("sh")), "");
}

TEST(cFindExecutable, NameWithSlashIsAPathNotASearch) {
    vx::test::TempDir here;
    vx::test::TempDir elsewhere;
    fs::create_directory(here.path() / "sub");
    fs::create_directory(elsewhere.path() / "sub");
    makeProgram(elsewhere.file("sub/prog"), 0755);
    CwdGuard cwd(here.path());
    const std::string path = elsewhere.path().string();
    PathGuard guard(path.c_str());
    EXPECT_EQ(vx::cFindExecutable(cstr("sub/prog")), "");
    makeProgram(here.file("sub/prog"), 0755);
    // Made absolute against the working directory, nothing normalised.
    EXPECT_EQ(vx::cFindExecutable(cstr("sub/prog")), (fs::current_path() / "sub/prog").string());
    EXPECT_EQ(vx::cFindExecutable(cstr(here.file("sub/prog"))), here.file("sub/prog"));
    EXPECT_EQ(vx::cFindExecutable(cstr(here.file("sub"))), "");
}

TEST(cFindExecutable, UnsetPathUsesTheSystemDefault) {
    PathGuard guard(nullptr);
    const cstr found = vx::cFindExecutable(cstr("sh"));
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.front(), '/');
    EXPECT_EQ(fs::path(std::string(found)).filename(), "sh");
}

TEST(cHostName, IsTheKernelsNodeName) {
    utsname names{};
    ASSERT_EQ(::uname(&names), 0);
    EXPECT_EQ(vx::cHostName(), names.nodename);
}

TEST(cProcessMemory, GrowsWithTouchedMemory) {
    const vx::CMemoryUsage before = vx::cProcessMemory();
    EXPECT_GT(before.resident, 0u);
    EXPECT_GE(before.virtualSize, before.resident);
    const size_t size = 64u << 20;
    std::vector<char> block(size, 1);
    const vx::CMemoryUsage after = vx::cProcessMemory();
    EXPECT_GE(after.resident, before.resident + size / 2);
    EXPECT_EQ(block[size - 1], 1);
}

TEST(cAvailableMemory, WithinPhysicalMemory) {
    const uint64_t available = vx::cAvailableMemory();
    const uint64_t physical = uint64_t(::sysconf(_SC_PHYS_PAGES)) * uint64_t(::sysconf(_SC_PAGESIZE));
    EXPECT_GT(available, 0u);
    EXPECT_LE(available, physical);
}

TEST(cExecutablePath, IsThisTestProgram) {
    const cstr path = vx::cExecutablePath();
    EXPECT_TRUE(fs::path(std::string(path)).is_absolute());
    EXPECT_EQ(fs::path(std::string(path)).filename(), "tessarin_test_proc");
    EXPECT_EQ(fs::canonical(std::string(path)).string(), path);
    EXPECT_TRUE(fs::is_regular_file(std::string(path)));
}

} // namespace
