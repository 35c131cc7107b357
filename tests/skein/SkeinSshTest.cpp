// vx-skein end to end against a real sshd on 127.0.0.1 and 127.0.0.2, input piped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SshServer.h"
#include "support/TempDir.h"

namespace {

using skein::test::Spawned;

// Each test gets its own sshd and two temporary directories: home_ serves the child as VX_HOME and
// HOME, work_ as its working directory. The hosts are loopback addresses, so the test can read
// what a remote command writes under work_ at the same path.
class SkeinSshTest : public testing::Test {
protected:
    void SetUp() override {
        // A skip or a failed assertion in SetUp keeps the test body from running, so the bodies
        // can use server_ without a null check.
        if (::geteuid() != 0) GTEST_SKIP() << "sshd for the tests runs as root";
        server_ = std::make_unique<skein::test::SshServer>();
        ASSERT_EQ(server_->failure(), "");
        std::filesystem::create_directories(home_.path() / "conf");
    }

    std::unique_ptr<Spawned> start() {
        return std::make_unique<Spawned>(
            std::vector<std::string>{VX_SKEIN_PATH},
            std::vector<std::string>{"VX_HOME=" + home_.path().string(), "HOME=" + home_.path().string()},
            work_.path().string());
    }

    // The settings lines every session starts with.
    std::string setup(const std::string& more = "") const {
        // The group line makes both hosts the target. `more` comes after it, so a test can still
        // narrow the target with a machine line, as the signal test does.
        return "ssh = \"" + server_->ssh() + "\"\ninterruptGrace = 1\n" +
               "groups = {pair: [\"127.0.0.1\", \"127.0.0.2\"]}\ngroup = pair\n" + more;
    }

    std::string file(const std::string& name) const { return work_.file(name); }

    // A remote command that records its process id (complete once the file exists) and sleeps.
    std::string sleeper() const {
        // `exec` replaces the shell but keeps its process id, so the number from `echo $$` is that
        // of the sleep. The rename makes remote.pid appear with its content already in it.
        return "echo $$ >" + file("remote.tmp") + " && mv " + file("remote.tmp") + " " + file("remote.pid") +
               " && exec sleep 300\n";
    }

    pid_t remotePid() const {
        std::ifstream in(file("remote.pid"));
        pid_t pid = -1;
        in >> pid;
        return pid;
    }

    std::unique_ptr<skein::test::SshServer> server_;
    vx::test::TempDir home_;
    vx::test::TempDir work_;
};

bool sshContains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string hostName() {
    // The last byte is never handed to gethostname, so the buffer stays terminated. Without a dot
    // in the name, find returns npos below and substr keeps all of it.
    char buffer[1024] = {};
    ::gethostname(buffer, sizeof buffer - 1);
    std::string name(buffer);
    return name.substr(0, name.find('.'));
}

TEST_F(SkeinSshTest, RunsInstancesOnAGroupOfTwoHosts) {
    auto skein = start();
    // `hello` is instanced, so it runs 2 + 3 = 5 times; the plain sh line is expected once on each
    // host, as instance 0.
    skein->write(setup("instances = {\"127.0.0.1\": 2, \"127.0.0.2\": 3}\n"
                       "commands = {hello: {command: \"echo hello-$host; echo warn >&2\", instanced: true}}\n"
                       "hello!\n"
                       "sh -c 'echo bad >&2; exit 3'\n"));
    const int status = skein->finish();
    const std::string& out = skein->output();
    const std::string& err = skein->error();
    EXPECT_EQ(status, 1) << out << err;
    EXPECT_TRUE(sshContains(out, "echo hello-" + hostName() + "; echo warn >&2\n")) << out;
    for (const char* label :
         {"127.0.0.1[0]", "127.0.0.1[1]", "127.0.0.2[0]", "127.0.0.2[1]", "127.0.0.2[2]"}) {
        EXPECT_TRUE(sshContains(out, std::string(label) + " out: hello-" + hostName() + "\n"))
            << label << out;
        EXPECT_TRUE(sshContains(out, std::string(label) + " err: warn\n")) << label << out;
        EXPECT_TRUE(sshContains(out, std::string(label) + ": SUCCESS; ")) << label << out;
    }
    EXPECT_FALSE(sshContains(out, "127.0.0.1[2]"));
    for (const char* label : {"127.0.0.1[0]", "127.0.0.2[0]"}) {
        EXPECT_TRUE(sshContains(out, std::string(label) + ": FAILED (status 3); ")) << out;
        EXPECT_TRUE(sshContains(err, std::string(label) + " err: bad\n")) << err;
    }
}

// SIGINT is 2 and SIGTERM 15, giving 128 + 2 = 130 and 128 + 15 = 143. Spawned::finish returns the
// same numbers for a child killed by the signal, so it is the INTERRUPTED line that shows vx-skein
// handled it.
struct SignalCase {
    int signal;
    int status;
};

TEST_F(SkeinSshTest, ASignalDuringARunStopsTheRemoteCommand) {
    for (const SignalCase c : {SignalCase{SIGINT, 130}, SignalCase{SIGTERM, 143}}) {
        // Without this the second pass would find the first pass's file, stop waiting at once and
        // check a process that has already ended.
        std::filesystem::remove(file("remote.pid"));
        auto skein = start();
        skein->write(setup("machine = \"127.0.0.2\"\n") + sleeper() + "echo never\n");
        ASSERT_TRUE(skein->waitFor([&](auto&, auto&) { return std::filesystem::exists(file("remote.pid")); }))
            << skein->error();
        const pid_t remote = remotePid();
        skein->signal(c.signal);
        // The input stays open, so the session has to end because of the signal and not because
        // its input ran out.
        EXPECT_EQ(skein->finish(false), c.status) << skein->output() << skein->error();
        EXPECT_TRUE(sshContains(skein->output(), "127.0.0.2[0]: INTERRUPTED; ")) << skein->output();
        EXPECT_FALSE(sshContains(skein->output(), "never"));
        EXPECT_TRUE(skein::test::processGone(remote));
    }
}

TEST_F(SkeinSshTest, UnreachableHostsFail) {
    auto skein = start();
    // `true` succeeds wherever it runs, so a failure can only come from the connection; 255 is the
    // status ssh uses for its own errors.
    skein->write(setup("connectTimeout = 1\nmachine = closed\ntrue\nmachine = silent\ntrue\n"));
    EXPECT_EQ(skein->finish(), 1);
    const std::string& out = skein->output();
    const std::string& err = skein->error();
    EXPECT_TRUE(sshContains(out, "closed[0]: FAILED (status 255); ")) << out;
    EXPECT_TRUE(sshContains(out, "silent[0]: FAILED (status 255); ")) << out;
    EXPECT_TRUE(sshContains(err, "closed[0] err: ")) << err;
    EXPECT_TRUE(sshContains(err, "Connection refused")) << err;
    EXPECT_TRUE(sshContains(err, "silent[0] err: ")) << err;
    EXPECT_TRUE(sshContains(err, "timed out")) << err;
}

TEST_F(SkeinSshTest, LoggingWritesTheRunDirectory) {
    const std::string logs = file("logs");
    auto skein = start();
    // `partial` has no newline, which tests an unfinished last line: it is expected unchanged in
    // the .out file but closed with a newline in collective.log.
    skein->write(setup("logging = true\nlogPath = \"" + logs + "\"\nsilent = true\n") +
                 "echo out-line; printf partial; echo err-line >&2\n");
    EXPECT_EQ(skein->finish(), 0) << skein->error();
    const std::string& out = skein->output();
    ASSERT_TRUE(sshContains(out, "Logs: " + logs + "/run-")) << out;
    // Successes are silent: the Logs line is all there is.
    EXPECT_FALSE(sshContains(out, "SUCCESS"));

    std::vector<std::filesystem::path> runs;
    for (const auto& entry : std::filesystem::directory_iterator(logs))
        runs.push_back(entry.path());
    // One command line makes one run. This has to be an assertion, since runs[0] is used from here
    // on.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].filename().string().size(), std::string("run-XXXXXXXX").size());
    EXPECT_TRUE(sshContains(out, "Logs: " + runs[0].string() + "\n"));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(runs[0]))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"127%2e0%2e0%2e1.0.err", "127%2e0%2e0%2e1.0.out",
                                        "127%2e0%2e0%2e2.0.err", "127%2e0%2e0%2e2.0.out", "collective.log"}));
    EXPECT_EQ(vx::test::readFile((runs[0] / "127%2e0%2e0%2e2.0.out").string()), "out-line\npartial");
    EXPECT_EQ(vx::test::readFile((runs[0] / "127%2e0%2e0%2e1.0.err").string()), "err-line\n");
    const std::string collective = vx::test::readFile((runs[0] / "collective.log").string());
    for (const char* label : {"127.0.0.1[0]", "127.0.0.2[0]"}) {
        EXPECT_TRUE(sshContains(collective, std::string(label) + " out: out-line\n")) << collective;
        EXPECT_TRUE(sshContains(collective, std::string(label) + " out: partial\n")) << collective;
        EXPECT_TRUE(sshContains(collective, std::string(label) + " err: err-line\n")) << collective;
        EXPECT_TRUE(sshContains(collective, std::string(label) + ": SUCCESS; ")) << collective;
    }
}

} // namespace
