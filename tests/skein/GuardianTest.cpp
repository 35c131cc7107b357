// The remote guardian script run on its own with bash: arguments, statuses, cancellation and cleanup.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Spawned.h"
#include "SshCommand.h"
#include "support/TempDir.h"

namespace {

using skein::test::Spawned;

std::vector<std::string> guardian(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/bin/bash", "-c", skein::kGuardianScript, "vx-skein-run"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

bool exists(const std::string& path) {
    return std::filesystem::exists(path);
}

pid_t readPid(const std::string& path) {
    std::ifstream in(path);
    pid_t pid = -1;
    in >> pid;
    return pid;
}

bool isEmptyDirectory(const std::filesystem::path& path) {
    return std::filesystem::directory_iterator(path) == std::filesystem::directory_iterator();
}

struct ArgumentCase {
    std::vector<std::string> args;
    int status;
    std::string message;
};

TEST(GuardianTest, ArgumentsAndGrace) {
    const std::string usage = "Usage: vx-skein-run [--control] COMMAND [INTERRUPT_GRACE_SECONDS]\n";
    const std::string invalid = "vx-skein-run: invalid interrupt grace\n";
    const std::string range = "vx-skein-run: interrupt grace must be between 0 and 60\n";
    const ArgumentCase cases[] = {
        {{}, 2, usage},
        {{"--control"}, 2, usage},
        {{"--control", "exit 4", "1", "extra"}, 2, usage},
        {{"exit 4", "abc"}, 2, invalid},
        {{"exit 4", "1.5"}, 2, invalid},
        {{"exit 4", "-1"}, 2, invalid},
        {{"exit 4", "61"}, 2, range},
        {{"exit 4", "100"}, 2, range},
        {{"exit 4", "060"}, 2, range},
        {{"exit 4", ""}, 4, ""},
        {{"exit 4", "0"}, 4, ""},
        {{"exit 4", "60"}, 4, ""},
        {{"exit 4", "09"}, 4, ""},
        {{"exit 4"}, 4, ""},
    };
    vx::test::TempDir temp;
    for (const ArgumentCase& c : cases) {
        const auto result = skein::test::runToEnd(guardian(c.args), "", {"TMPDIR=" + temp.path().string()});
        EXPECT_EQ(result.status, c.status) << testing::PrintToString(c.args);
        EXPECT_EQ(result.error, c.message) << testing::PrintToString(c.args);
    }
    EXPECT_TRUE(isEmptyDirectory(temp.path()));
}

TEST(GuardianTest, PassesTheStatusAndOutputAndRemovesItsDirectory) {
    vx::test::TempDir temp;
    const auto result = skein::test::runToEnd(guardian({"echo out; echo err >&2; exit 3", "1"}), "",
                                              {"TMPDIR=" + temp.path().string()});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.output, "out\n");
    EXPECT_EQ(result.error, "err\n");
    EXPECT_TRUE(isEmptyDirectory(temp.path()));
}

// How a running job is asked to stop.
enum class Request { CancelLine, EndOfInput, Terminate, Interrupt };

TEST(GuardianTest, CancelStopsTheJobGroupAndCleansUp) {
    for (Request request :
         {Request::CancelLine, Request::EndOfInput, Request::Terminate, Request::Interrupt}) {
        vx::test::TempDir temp;
        vx::test::TempDir work;
        const std::string pidFile = work.file("pid");
        const std::string command = "echo $PPID >" + work.file("wrapper") + "; sleep 300 & echo $! >" +
                                    work.file("background") + "; echo $$ >" + pidFile + ".tmp; mv " +
                                    pidFile + ".tmp " + pidFile + "; exec sleep 300";
        Spawned child(guardian({"--control", command, "1"}), {"TMPDIR=" + temp.path().string()});
        ASSERT_TRUE(child.waitFor([&](auto&, auto&) { return exists(pidFile); }));
        child.write("ignored line\n");
        switch (request) {
        case Request::CancelLine: child.write("cancel\n"); break;
        case Request::EndOfInput: child.closeInput(); break;
        case Request::Terminate: child.signal(SIGTERM); break;
        case Request::Interrupt: child.signal(SIGINT); break;
        }
        EXPECT_EQ(child.finish(), 130) << int(request) << child.error();
        EXPECT_TRUE(skein::test::processGone(readPid(pidFile)));
        EXPECT_TRUE(skein::test::processGone(readPid(work.file("background"))));
        EXPECT_TRUE(skein::test::processGone(readPid(work.file("wrapper"))));
        EXPECT_TRUE(isEmptyDirectory(temp.path()));
    }
}

TEST(GuardianTest, ACommandThatIgnoresInterruptGetsTerminate) {
    vx::test::TempDir temp;
    vx::test::TempDir work;
    const std::string ready = work.file("ready");
    const std::string command = "trap '' INT; trap 'echo term >" + work.file("term") + "; exit 9' TERM; : >" +
                                ready + "; while :; do sleep 1; done";
    Spawned child(guardian({"--control", command, "1"}), {"TMPDIR=" + temp.path().string()});
    ASSERT_TRUE(child.waitFor([&](auto&, auto&) { return exists(ready); }));
    child.write("cancel\n");
    EXPECT_EQ(child.finish(), 130);
    std::ifstream term(work.file("term"));
    std::string text;
    std::getline(term, text);
    EXPECT_EQ(text, "term");
    EXPECT_TRUE(isEmptyDirectory(temp.path()));
}

TEST(GuardianTest, BackgroundProcessesGoWithTheJob) {
    vx::test::TempDir temp;
    vx::test::TempDir work;
    Spawned child(guardian({"sleep 300 >/dev/null 2>&1 & echo $! >" + work.file("second") + "; exit 6", "1"}),
                  {"TMPDIR=" + temp.path().string()});
    EXPECT_EQ(child.finish(), 6);
    EXPECT_TRUE(skein::test::processGone(readPid(work.file("second"))));
    EXPECT_TRUE(isEmptyDirectory(temp.path()));
}

TEST(GuardianTest, AWrapperKilledFromOutsideIsReported) {
    vx::test::TempDir temp;
    const auto result = skein::test::runToEnd(guardian({"kill -9 $PPID; exec sleep 300", "1"}), "",
                                              {"TMPDIR=" + temp.path().string()});
    EXPECT_EQ(result.status, 125);
    EXPECT_NE(result.error.find("vx-skein: remote guardian exited without a status"), std::string::npos)
        << result.error;
    EXPECT_TRUE(isEmptyDirectory(temp.path()));
}

TEST(GuardianTest, AnUncreatableDirectoryIs125) {
    vx::test::TempDir temp;
    const std::string file = temp.file("plain");
    std::ofstream(file) << "x";
    const auto result = skein::test::runToEnd(guardian({"exit 0", "1"}), "", {"TMPDIR=" + file});
    EXPECT_EQ(result.status, 125);
}

} // namespace
