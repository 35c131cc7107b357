// vx-skein with piped input and an ssh stand-in that runs the remote command locally: the command
// line, setting lines, builtins, command selection, labelled output and signals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Spawned.h"
#include "support/TempDir.h"

namespace {

using skein::test::Spawned;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class SkeinShellTest : public testing::Test {
protected:
    SkeinShellTest() {
        std::filesystem::create_directories(home_.path() / "conf");
        // Runs the remote command here, as sshd would through the user's shell; on request the
        // connection timeout goes to standard error so that tests can see it.
        ssh_ = work_.file("fake-ssh");
        vx::test::writeFile(ssh_,
                            "#!/bin/bash\nif [ -n \"$SKEIN_SHOW_TIMEOUT\" ]; then\n"
                            "  for a; do case $a in ConnectTimeout=*) echo \"$a\" >&2;; esac; done\nfi\n"
                            "while [ \"$1\" != -- ]; do shift; done\nexec /bin/bash -c \"$3\"\n");
        ::chmod(ssh_.c_str(), 0755);
    }

    // The home directory is the test's own, so login shells read no profile of the machine.
    std::vector<std::string> environment() const {
        return {"VX_HOME=" + home_.path().string(), "HOME=" + home_.path().string()};
    }

    skein::test::Finished run(const std::string& input, const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv = {VX_SKEIN_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return skein::test::runToEnd(argv, input, environment(), work_.path().string());
    }

    // Settings for one machine m1 through the stand-in.
    std::string setup() const { return "ssh = \"" + ssh_ + "\"\nmachine = m1\n"; }

    vx::test::TempDir home_;
    vx::test::TempDir work_;
    std::string ssh_;
};

TEST_F(SkeinShellTest, HelpAndCommandLine) {
    for (const char* help : {"-h", "--help", "-help"}) {
        const auto result = run("", {"-machine", "x", help});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output.rfind("Usage: vx-skein [options]\n", 0), 0u) << result.output;
        EXPECT_TRUE(contains(result.output, "Remote working directory")) << result.output;
    }
    const auto positional = run("", {"extra"});
    EXPECT_EQ(positional.status, 1);
    EXPECT_EQ(positional.error, "vx-skein: vx-skein reads commands from standard input\n");
    const auto notHelp = run("", {"--helpme"});
    EXPECT_EQ(notHelp.status, 1);
    EXPECT_EQ(notHelp.error.rfind("vx-skein: ", 0), 0u);
    const auto badSetting = run("", {"-connectTimeout", "0"});
    EXPECT_EQ(badSetting.status, 1);
    EXPECT_EQ(badSetting.error, "vx-skein: connectTimeout must be an integer in [1, 3600]\n");
}

struct LineCase {
    std::string input;
    int status;
    std::vector<std::string> output;  // parts standard output holds
    std::vector<std::string> missing; // parts it does not hold
    std::string error;                // a part of standard error
};

TEST_F(SkeinShellTest, LinesAndTheirStatus) {
    const LineCase cases[] = {
        {"", 0, {}, {}, ""},
        {" \t \n\n", 0, {}, {}, ""},
        {"echo a=b!\n", 0, {"m1[0] out: a=b\n", "m1[0]: SUCCESS; "}, {}, ""},
        {"echo quiet\n", 0, {"m1[0]: SUCCESS; "}, {"out: quiet"}, ""},
        {"echo '!'\n", 0, {"m1[0]: SUCCESS; "}, {"out: "}, ""},
        {"echo \\!\n", 0, {}, {"out: "}, ""},
        {"echo 'a! \n", 1, {"m1[0]: FAILED (status 2); "}, {}, "m1[0] err: "},
        {"!\n", 0, {}, {"m1[0]"}, ""},
        {"verbose = [1\n", 1, {}, {}, "vx-skein: "},
        {"verbose = [1\necho ok!\n", 0, {"m1[0] out: ok\n"}, {}, "vx-skein: "},
        {"verbose = true\necho streamed\n", 0, {"m1[0] out: streamed\n"}, {}, ""},
        {"false\n", 1, {"m1[0]: FAILED (status 1); "}, {}, ""},
        {"echo printed!\nexit now\necho never!\n", 0, {"out: printed"}, {"never"}, ""},
        {"quit\nfalse\n", 0, {}, {"FAILED"}, ""},
        {"Exit 0\n", 1, {"m1[0]: FAILED (status 127); "}, {}, ""},
        {"machine = \"\"\ngroup = web\ntrue\n", 1, {}, {}, "vx-skein: unknown machine group: web\n"},
        {"machine = \"\"\ngroups = {web: []}\ngroup = web\ntrue\n",
         1,
         {},
         {},
         "vx-skein: no machines selected\n"},
        {"commands = {t: {command: \"true\", instances: {m1: 0}}}\nt\n",
         1,
         {},
         {},
         "vx-skein: all selected instance counts are zero\n"},
        {"printf 'one\\ntwo\\nthree'!\n", 0, {"m1[0] out: one\nm1[0] out: two\nm1[0] out: three\n"}, {}, ""},
        {"echo; echo x!\n", 0, {"m1[0] out: \nm1[0] out: x\n"}, {}, ""},
        {"echo out; echo err >&2; exit 4\n",
         1,
         {"m1[0]: FAILED (status 4); "},
         {"out: out"},
         "m1[0] err: err\n"},
    };
    for (const LineCase& c : cases) {
        const auto result = run(setup() + c.input);
        EXPECT_EQ(result.status, c.status) << c.input << result.output << result.error;
        for (const std::string& part : c.output)
            EXPECT_TRUE(contains(result.output, part)) << c.input << "\n" << part << "\n" << result.output;
        for (const std::string& part : c.missing)
            EXPECT_FALSE(contains(result.output, part)) << c.input << "\n" << part << "\n" << result.output;
        EXPECT_TRUE(contains(result.error, c.error)) << c.input << result.error;
    }
}

TEST_F(SkeinShellTest, NamedCommandsBuildTheRemoteText) {
    const auto result =
        run(setup() +
            "commands = {build: {command: \"echo make $host\", args: {m1: \"-k\"}, threaded: true}}\n"
            "threads = {m1: 8}\n"
            "directory = \"" +
            work_.path().string() + "\"\nbuild -j 4!\npwd!\n");
    EXPECT_EQ(result.status, 0) << result.error;
    char name[1024] = {};
    ::gethostname(name, sizeof name - 1);
    std::string host(name);
    host = host.substr(0, host.find('.'));
    EXPECT_TRUE(contains(result.output, "echo make " + host + " -j 4\n")) << result.output;
    EXPECT_TRUE(contains(result.output, "m1[0] out: make " + host + " -j 4 -threads 8 -k\n"))
        << result.output;
    EXPECT_TRUE(contains(result.output, "m1[0] out: " + work_.path().string() + "\n")) << result.output;

    const auto missing = run(setup() + "directory = \"" + work_.file("nowhere") + "\"\ntrue\n");
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(contains(missing.output, "m1[0]: FAILED (status 1); ")) << missing.output;
}

TEST_F(SkeinShellTest, InstancesAndTheLocalReserve) {
    char name[1024] = {};
    ::gethostname(name, sizeof name - 1);
    std::string host(name);
    host = host.substr(0, host.find('.'));
    const unsigned threads = std::max(std::thread::hardware_concurrency(), 1u);
    const std::string plan =
        "ssh = \"" + ssh_ + "\"\ngroups = {g: [\"" + host + "\", m2]}\ngroup = g\nreserve = 1\n";
    const auto full = run(plan + "commands = {c: {command: \"true\", instances: {\"" + host +
                          "\": " + std::to_string(threads) + ", m2: 0}}}\nc\n");
    EXPECT_EQ(full.status, 0) << full.error;
    const unsigned expected = threads > 1 ? threads - 1 : threads;
    EXPECT_TRUE(contains(full.output, host + "[" + std::to_string(expected - 1) + "]: SUCCESS"));
    EXPECT_FALSE(contains(full.output, host + "[" + std::to_string(expected) + "]: SUCCESS"));
    EXPECT_FALSE(contains(full.output, "m2["));
}

TEST_F(SkeinShellTest, BuiltinsChangeTheDirectory) {
    std::filesystem::create_directories(work_.path() / "a b" / "c");
    const std::string base = work_.path().string();
    const auto result =
        run(setup() + "directory = \"" + base + "\"\ncd \"a b\"\npwd!\ncd c\npwd!\ncd ..\npwd!\n" +
            "change /tmp\npwd!\ncd \"\"\ncd \"x\ncd\npwd!\n");
    EXPECT_EQ(result.status, 0) << result.error;
    EXPECT_TRUE(contains(result.output, "m1[0] out: " + base + "/a b\n")) << result.output;
    EXPECT_TRUE(contains(result.output, "m1[0] out: " + base + "/a b/c\n")) << result.output;
    EXPECT_TRUE(contains(result.output, "m1[0] out: " + base + "/a b\n")) << result.output;
    EXPECT_TRUE(contains(result.output, "m1[0] out: /tmp\n")) << result.output;
    EXPECT_TRUE(contains(result.output, "m1[0] out: " + home_.path().string() + "\n")) << result.output;
    EXPECT_TRUE(contains(result.error, "vx-skein: directory must not be empty\n")) << result.error;
}

TEST_F(SkeinShellTest, ReconfigureRestoresSettingsButKeepsTheDirectory) {
    vx::test::writeFile((home_.path() / "conf" / "vx-skein.kcfg").string(),
                        "{ssh: \"" + ssh_ + "\", machine: \"m1\", connectTimeout: 5}");
    std::vector<std::string> env = environment();
    env.push_back("SKEIN_SHOW_TIMEOUT=1");
    const auto result =
        skein::test::runToEnd({VX_SKEIN_PATH}, "connectTimeout = 7\ncd /tmp\ntrue!\nreconfigure\npwd!\n", env,
                              work_.path().string());
    EXPECT_EQ(result.status, 0) << result.error;
    EXPECT_TRUE(contains(result.output, "m1[0] err: ConnectTimeout=7\n")) << result.output;
    EXPECT_TRUE(contains(result.output, "m1[0] err: ConnectTimeout=5\n")) << result.output;
    EXPECT_TRUE(contains(result.output, "m1[0] out: /tmp\n")) << result.output;
}

TEST_F(SkeinShellTest, LongLinesAreCut) {
    const auto result = run(setup() + "head -c 100000 /dev/zero | tr '\\0' x; echo!\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(contains(result.output, "m1[0] out: " + std::string(65536, 'x') + "\n"));
    EXPECT_TRUE(contains(result.output, "m1[0] out: " + std::string(34464, 'x') + "\n"));
}

TEST_F(SkeinShellTest, AFailedJobShowsTheLastBytesOfItsErrorOutput) {
    const auto result =
        run(setup() + "head -c 5000 /dev/zero | tr '\\0' a >&2; printf 'b%.0s' $(seq 4000) >&2; exit 1\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.error, "m1[0] err: " + std::string(96, 'a') + std::string(4000, 'b') + "\n");
}

TEST_F(SkeinShellTest, InputFaults) {
    const auto nul = run(setup() + std::string("echo a\0b\n", 9));
    EXPECT_EQ(nul.status, 1);
    EXPECT_EQ(nul.error, "vx-skein: NUL byte in command input\n");
    const auto last = run(setup() + "echo last!");
    EXPECT_EQ(last.status, 0);
    EXPECT_TRUE(contains(last.output, "m1[0] out: last\n"));
    // Bytes that are not text in the locale are passed on as they are.
    const auto bytes = run(setup() + "printf '%s' \"\xff\xfe\"!\n", {});
    EXPECT_EQ(bytes.status, 0);
    EXPECT_TRUE(contains(bytes.output, "m1[0] out: \xff\xfe\n"));
}

// Where the shell's standard output goes.
enum class Console { Readable, Full, ReaderGone };

struct ConsoleCase {
    const char* name;
    std::vector<std::string> args;
    std::string input; // after the settings for m1
    Console console;
    int status;
    std::string error; // all of standard error
};

const std::string kFullDevice = "vx-skein: failed to write standard output: No space left on device\n";
const std::string kReaderGone = "vx-skein: failed to write standard output: Broken pipe\n";

TEST_F(SkeinShellTest, AConsoleThatCannotBeWrittenEndsWithStatusOne) {
    const ConsoleCase cases[] = {
        {"output shown", {}, "echo hello!\n", Console::Readable, 0, ""},
        {"output shown", {}, "echo hello!\n", Console::Full, 1, kFullDevice},
        {"output shown", {}, "echo hello!\n", Console::ReaderGone, 1, kReaderGone},
        {"status line only", {}, "true\n", Console::Full, 1, kFullDevice},
        {"later lines succeed", {}, "echo hello!\ntrue\nexit\n", Console::Full, 1, kFullDevice},
        {"named command echoed",
         {},
         "commands = {t: {command: \"true\"}}\nt\n",
         Console::ReaderGone,
         1,
         kReaderGone},
        {"failed run", {}, "echo no >&2; exit 3\n", Console::Full, 1, "m1[0] err: no\n" + kFullDevice},
        {"silent success", {}, "silent = true\ntrue\n", Console::Full, 0, ""},
        {"usage", {"-h"}, "", Console::Readable, 0, ""},
        {"usage", {"-h"}, "", Console::Full, 1, kFullDevice},
        {"usage", {"-h"}, "", Console::ReaderGone, 1, kReaderGone},
    };
    for (const ConsoleCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(int(c.console)));
        std::vector<std::string> argv = {VX_SKEIN_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Spawned skein(argv, environment(), work_.path().string(),
                      c.console == Console::Full ? "/dev/full" : "");
        if (c.console == Console::ReaderGone) skein.closeOutput();
        skein.write(setup() + c.input);
        EXPECT_EQ(skein.finish(), c.status);
        EXPECT_EQ(skein.error(), c.error);
        if (c.console == Console::Readable) {
            EXPECT_FALSE(skein.output().empty());
        }
    }
}

TEST_F(SkeinShellTest, ARunWhoseConsoleFailsStillWritesItsLogsAndTheShellGoesOn) {
    const std::string logs = work_.file("logs");
    Spawned skein({VX_SKEIN_PATH}, environment(), work_.path().string(), "/dev/full");
    skein.write(setup() + "logging = true\nlogPath = \"" + logs + "\"\nverbose = true\n" +
                "printf 'one\\ntwo\\n'; echo three >&2\n");
    // Reported as soon as the line is done, while the shell waits for the next one.
    ASSERT_TRUE(skein.waitFor([](const std::string&, const std::string& error) {
        return error == kFullDevice;
    })) << skein.error();
    skein.write("logging = false\ntouch " + work_.file("after") + "\n");
    EXPECT_EQ(skein.finish(), 1);
    EXPECT_EQ(skein.error(), kFullDevice);
    EXPECT_TRUE(std::filesystem::exists(work_.file("after")));

    std::vector<std::filesystem::path> runs;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(logs))
        if (entry.path().filename() == "collective.log") runs.push_back(entry.path().parent_path());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(vx::test::readFile((runs[0] / "m1.0.out").string()), "one\ntwo\n");
    EXPECT_EQ(vx::test::readFile((runs[0] / "m1.0.err").string()), "three\n");
    const std::string collective = vx::test::readFile((runs[0] / "collective.log").string());
    EXPECT_TRUE(contains(collective, "m1[0] out: one\nm1[0] out: two\n")) << collective;
    EXPECT_TRUE(contains(collective, "m1[0] err: three\n")) << collective;
    EXPECT_TRUE(contains(collective, "m1[0]: SUCCESS; ")) << collective;
}

TEST_F(SkeinShellTest, ASignalStatusOutlastsAFailedConsole) {
    Spawned skein({VX_SKEIN_PATH}, environment(), work_.path().string(), "/dev/full");
    skein.write(setup() + "echo hello!\n");
    ASSERT_TRUE(skein.waitFor([](const std::string&, const std::string& error) {
        return error == kFullDevice;
    })) << skein.error();
    skein.signal(SIGTERM);
    EXPECT_EQ(skein.finish(false), 143);
    EXPECT_EQ(skein.error(), kFullDevice);
}

struct IdleSignal {
    int signal;
    int status;
};

TEST_F(SkeinShellTest, SignalsWhileWaitingForInput) {
    for (const IdleSignal c : {IdleSignal{SIGINT, 130}, IdleSignal{SIGTERM, 143}, IdleSignal{SIGHUP, 129},
                               IdleSignal{SIGUSR1, 0}}) {
        Spawned skein({VX_SKEIN_PATH}, environment(), work_.path().string());
        skein.write(setup() + "echo ready!\n");
        ASSERT_TRUE(skein.waitForOutput("m1[0]: SUCCESS"));
        skein.signal(c.signal);
        const bool ignored = c.signal == SIGUSR1;
        if (ignored) {
            // Ignored: the shell still runs the next line, and ends at the end of its input.
            skein.write("echo after!\n");
            ASSERT_TRUE(skein.waitForOutput("m1[0] out: after"));
        }
        // The input stays open until the signal has ended the shell.
        EXPECT_EQ(skein.finish(ignored), c.status) << c.signal << skein.error();
        EXPECT_EQ(skein.error(), "");
    }
}

} // namespace
