// Executable files run as programs: output, environment, limits, failures and the process group.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/Loopback.h"
#include "support/TempDir.h"
#include "support/ValueBuilders.h"
#include "web/HTTPServer.h"
#include "web/ServerClient.h"

namespace vx::test {
namespace {

namespace fs = std::filesystem;
using rk::HTTPServer;

// Runs shell scripts through a real server and checks both the answer and what the scripts leave
// behind. Tests write scripts below a root directory, while evidence such as process ids goes to
// files beside it, out of the served tree. The helper `run` starts a fresh server for a single
// request; tests that need the port or several requests on one server start their own. The last
// test opens and runs a program by direct calls, without a connection.
class ServerPrograms : public ::testing::Test {
protected:
    // The root must exist before a test puts a script in it or starts a server on it.
    void SetUp() override { fs::create_directory(root()); }

    fs::path root() const { return dir.path() / "root"; }
    std::string outside(const std::string& name) const { return dir.file(name); }
    // An executable shell script below the root.
    void script(const std::string& name, const std::string& body) {
        const std::string path = (root() / name).string();
        writeFile(path, "#!/bin/sh\n" + body);
        ::chmod(path.c_str(), 0755);
    }
    Response run(const std::string& target, cvar settings = mapOf({}), const std::string& method = "GET") {
        // Fills in the setting only when the caller left it out, so a test can still pass false.
        // The answer is complete before `server` is destroyed on return.
        if (!settings.has("runExecutables")) settings["runExecutables"] = true;
        int port = 0;
        auto server = startServer(root().string(), settings, port);
        return get(port, target, method);
    }
    // The process ids a script wrote to a file outside the root, one a line.
    std::vector<pid_t> pidsIn(const std::string& name) {
        std::ifstream in(outside(name));
        std::vector<pid_t> pids;
        // Reading stops at the end or at the first text that is not a number. A file that cannot
        // be opened gives an empty list.
        for (pid_t pid; in >> pid;)
            pids.push_back(pid);
        return pids;
    }
    // Polls, because a killed process can take a moment to disappear. An empty list counts as gone
    // at once, so callers check the number of ids first.
    static bool allGone(const std::vector<pid_t>& pids) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        for (;;) {
            bool gone = true;
            for (pid_t pid : pids)
                gone = gone && processGone(pid);
            if (gone || std::chrono::steady_clock::now() > deadline) return gone;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    TempDir dir;
};

TEST_F(ServerPrograms, OutputIsTheBodyWithTheRequestInTheEnvironment) {
    // The form `${HOME-nohome}` prints its fallback only when HOME is unset, so it shows whether
    // that variable reached the program. The closing `pwd` reports the working directory.
    script("report",
           "printf '<b>%s|%s|%s|%s|%s|%s|%s|%s|%s</b>' \"$REQUEST_METHOD\" \"$REQUEST_URI\" "
           "\"$SCRIPT_NAME\" \"$QUERY_STRING\" \"$SERVER_PROTOCOL\" \"$HTTP_HOST\" \"$SERVER_SOFTWARE\" "
           "\"${HOME-nohome}\" \"$(pwd)\"\n");
    const Response r = run("/report?a=1&b=2#x");
    EXPECT_EQ(r.status, 200);
    // The canonical form is expected because the temporary directory may itself be reached through
    // a symbolic link.
    const std::string where = fs::canonical(root()).string();
    // REQUEST_URI keeps the target whole, "#x" included, while QUERY_STRING ends before the "#"
    // and SCRIPT_NAME before the "?".
    EXPECT_EQ(r.body,
              "<b>GET|/report?a=1&b=2#x|/report|a=1&b=2|HTTP/1.1|127.0.0.1|tessarin-http-server|nohome|" +
                  where + "</b>");
    EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(r.header("cache-control"), "no-cache");
    EXPECT_FALSE(r.has("last-modified"));

    script("paths",
           "printf '%s|%s|%s|%s|%s' \"$SCRIPT_FILENAME\" \"$DOCUMENT_ROOT\" \"$SERVER_PORT\" \"$PATH\" "
           "\"${HTTP_USER_AGENT-none}\"\n");
    int port = 0;
    auto server = startServer(root().string(), mapOf({{"runExecutables", true}}), port);
    // Sent raw to supply a User-Agent, which must come back as HTTP_USER_AGENT. HTTP/1.0 lets the
    // request omit Host.
    const Response paths = roundTrip(port, "GET /paths HTTP/1.0\r\nUser-Agent: probe\r\n\r\n");
    EXPECT_EQ(paths.body, where + "/paths|" + where + "|" + std::to_string(port) +
                              "|/usr/bin:/bin:/usr/sbin:/sbin|probe");
}

TEST_F(ServerPrograms, WhatRunsAndWhatIsSentAsAFile) {
    // Both scripts have the same text and mode and differ only in the extension, which alone makes
    // the second one a download.
    script("report", "echo ran\n");
    script("report.sh", "echo ran\n");
    writeFile((root() / "plain").string(), "not a program");
    EXPECT_EQ(run("/report").body, "ran\n");
    const Response withExtension = run("/report.sh");
    EXPECT_EQ(withExtension.body, "#!/bin/sh\necho ran\n");
    EXPECT_EQ(withExtension.header("content-type"), "application/octet-stream");
    EXPECT_EQ(run("/plain").body, "not a program");
    // Programs run only when the map says so.
    const Response off = run("/report", mapOf({{"runExecutables", false}}));
    EXPECT_EQ(off.body, "#!/bin/sh\necho ran\n");
    EXPECT_EQ(off.header("content-type"), "application/octet-stream");
    // Bypasses `run`, which would switch execution on, so that the default itself is tested: the
    // script's text is sent.
    int port = 0;
    auto byDefault = startServer(root().string(), mapOf({}), port);
    EXPECT_EQ(get(port, "/report").body, "#!/bin/sh\necho ran\n");
}

TEST_F(ServerPrograms, ExecutableIndexKeepsTheDirectoryAsScriptName) {
    fs::create_directory(root() / "app");
    script("app/run", "printf '%s' \"$SCRIPT_NAME\"\n");
    // The index setting picks app/run, yet the program sees the directory path that was requested,
    // without the query.
    EXPECT_EQ(run("/app/?x=1", mapOf({{"index", "run"}})).body, "/app/");
}

TEST_F(ServerPrograms, FailuresAnswer500Or504) {
    script("exits", "echo partial; exit 3\n");
    // `$$` is the shell's own process id, so the script ends by a signal and has no exit status to
    // report.
    script("killed", "echo partial; kill -9 $$\n");
    // The execute bit is set but the interpreter does not exist, so the program cannot start. This
    // appears as status 127, the value shells use for a command not found.
    writeFile((root() / "noexec").string(), "#!/no/such/interpreter\n");
    ::chmod((root() / "noexec").c_str(), 0755);
    // Closes standard output and keeps running. The end of output therefore does not count as the
    // end of the program, and the timeout still applies.
    script("closed", "exec >&-\nsleep 30\n");
    script("slow", "echo partial; sleep 30\n");
    struct Case {
        const char* target;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"/exits", 500, "program exited with status 3"},
        {"/killed", 500, "program exited from signal 9"},
        {"/noexec", 500, "program exited with status 127"},
        {"/closed", 504, "program timed out"},
        {"/slow", 504, "program timed out"},
    };
    int port = 0;
    // Half a second is far below the scripts' 30-second sleeps, so those two cases end by the
    // timeout.
    auto server =
        startServer(root().string(), mapOf({{"runExecutables", true}, {"programTimeoutSecs", 0.5}}), port);
    for (const Case& c : cases) {
        const Response r = get(port, c.target);
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(r.message(), c.message) << c.target;
        // Output collected before a failure must not leak into the error page.
        EXPECT_EQ(r.body.find("partial"), std::string::npos) << c.target;
    }
}

TEST_F(ServerPrograms, OutputLimitIsExact) {
    // `head` supplies an exact number of zero bytes and `tr` turns each into an x, with no newline
    // added. The two scripts thus sit on the limit and one byte above it; the longer output is
    // refused, not cut short.
    script("exact", "head -c 1024 /dev/zero | tr '\\0' x\n");
    script("over", "head -c 1025 /dev/zero | tr '\\0' x\n");
    const cvar settings = mapOf({{"runExecutables", true}, {"maxProgramOutputBytes", 1024}});
    const Response exact = run("/exact", settings);
    EXPECT_EQ(exact.status, 200);
    EXPECT_EQ(exact.body, std::string(1024, 'x'));
    const Response over = run("/over", settings);
    EXPECT_EQ(over.status, 500);
    EXPECT_EQ(over.message(), "program output exceeded maxProgramOutputBytes");
}

TEST_F(ServerPrograms, TimeoutKillsTheWholeGroup) {
    // Records the shell's id and then that of its background `sleep`. The final `wait` keeps the
    // shell alive, so both processes are running when the timeout strikes.
    script("slow",
           "echo $$ > " + outside("pids") + "\nsleep 30 &\necho $! >> " + outside("pids") + "\nwait\n");
    const Response r = run("/slow", mapOf({{"programTimeoutSecs", 0.5}}));
    EXPECT_EQ(r.status, 504);
    const std::vector<pid_t> pids = pidsIn("pids");
    ASSERT_EQ(pids.size(), 2u);
    EXPECT_TRUE(allGone(pids));
}

TEST_F(ServerPrograms, BackgroundChildOfAFinishedProgramEnds) {
    // The background `sleep` redirects its output, so it does not hold the output pipe open. The
    // program finishes normally, and its leftover child must still be ended.
    script("leaves", "sleep 30 >/dev/null 2>&1 &\necho $! > " + outside("pids") + "\necho done\n");
    const Response r = run("/leaves");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "done\n");
    const std::vector<pid_t> pids = pidsIn("pids");
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_TRUE(allGone(pids));
}

TEST_F(ServerPrograms, HeadRunsTheProgramWithoutBody) {
    script("mark", "echo run >> " + outside("runs") + "\necho twelve bytes\n");
    const Response r = run("/mark", mapOf({}), "HEAD");
    EXPECT_EQ(r.status, 200);
    // "twelve bytes" has 12 characters and `echo` adds a newline, which makes 13.
    EXPECT_EQ(r.header("content-length"), "13");
    EXPECT_EQ(r.body, "");
    // The script appends a line per run, so this exact content proves that it ran once.
    EXPECT_EQ(readFile(outside("runs")), "run\n");
}

TEST_F(ServerPrograms, OnlyStandardDescriptorsAndNoErrorOutput) {
    // Standard input is empty, standard error goes nowhere, and no socket or other pipe of the
    // server reaches the program.
    script("fds", "echo oops >&2\ncat\nls -l /proc/$$/fd > " + outside("fds") + "\necho ok\n");
    const Response r = run("/fds");
    EXPECT_EQ(r.status, 200);
    // `cat` would copy any input ahead of "ok", so this body shows that standard input was empty
    // and that "oops" was not mixed in.
    EXPECT_EQ(r.body, "ok\n");
    const std::string listing = readFile(outside("fds"));
    EXPECT_EQ(listing.find("socket:"), std::string::npos) << listing;
    // The one pipe is the output pipe (the shell keeps stdout aside while `ls` writes to the file).
    EXPECT_NE(listing.find("pipe:"), std::string::npos) << listing;
    // The first and last match coincide only when there is a single one. The check above rules out
    // the case where both find nothing.
    EXPECT_EQ(listing.find("pipe:"), listing.rfind("pipe:")) << listing;
}

// The program that runs is the file opened below the root, not whatever its path names later.
TEST_F(ServerPrograms, RunsTheOpenedFileEvenWhenThePathIsSwapped) {
    script("prog", "echo checked\n");
    script("other", "echo swapped\n");
    const fs::path path = fs::canonical(root() / "prog");
    HTTPServer::State state(HTTPServer::parseConfig(
        mapOf({{"port", 8080}, {"root", cstr(root().string())}, {"runExecutables", true}})));
    const int fd = HTTPServer::openBelowRoot(state, path, false);
    ASSERT_GE(fd, 0);
    // The rename replaces the directory entry only. The open descriptor still refers to the first
    // script.
    fs::rename(root() / "other", path);
    HTTPServer::Request request;
    request.method = "GET";
    request.target = "/prog";
    request.version = "HTTP/1.1";
    // The path now leads to the other script, so "checked" can only come through the descriptor.
    // The descriptor remains the caller's to close.
    const HTTPServer::ProgramResult result = HTTPServer::runProgram(state, request, path, fd);
    ::close(fd);
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.output, "checked\n");
    EXPECT_EQ(result.exitStatus, 0);
}

} // namespace
} // namespace vx::test
