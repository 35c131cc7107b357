/*
 * Runs test code or helper programs in child processes and collects their wait status and output.
 * The fork helpers run a callable in a copy of the test process, with a pipe carrying back text
 * where a report is wanted. ChildProgram instead spawns an executable with its stdout on a pipe,
 * and readLine cuts the bytes gathered in pending_ into lines. Both reap through waitFor, which
 * may succeed only once per child.
 */
#include "support/Child.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "support/Loopback.h"

extern char** environ;

namespace vx::test {

namespace {

// A signal handler can interrupt waitpid, so EINTR means try again. Other errors throw, such as
// ECHILD for a child already reaped.
int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    return status;
}

// A write may accept only part of the text, so the loop goes on from `done`. Other errors end it
// silently, and the reader gets a shorter text.
void writeAll(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += size_t(n);
    }
}

} // namespace

int runInChild(const std::function<void()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int code = 0;
        // Nothing may escape the child: an exception would unwind into its copy of the test runner
        // and carry on with the tests there.
        try {
            body();
        } catch (...) {
            code = 1;
        }
        ::_exit(code);
    }
    return waitFor(pid);
}

std::string ChildReport::ending() const {
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

ChildReport runInChildWithReport(unsigned seconds, const std::function<std::string()>& body) {
    int pipe[2];
    if (::pipe(pipe) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::close(pipe[0]);
        ::alarm(seconds);
        int code = 0;
        try {
            writeAll(pipe[1], body());
        } catch (...) {
            code = 1;
        }
        ::_exit(code);
    }
    ::close(pipe[1]);
    ChildReport report;
    char chunk[4096];
    // Drain the pipe before waiting. A child with more text than the pipe holds blocks in write
    // until someone reads, so waiting first would hang both until the alarm. The loop ends at end
    // of file, which needs the parent's own write end closed.
    for (;;) {
        const ssize_t n = ::read(pipe[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        report.text.append(chunk, size_t(n));
    }
    ::close(pipe[0]);
    report.status = waitFor(pid);
    return report;
}

} // namespace vx::test

namespace vx::test {

namespace {

std::vector<std::string> childEnvironment(const std::vector<std::string>& changes) {
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e)
        entries.emplace_back(*e);
    for (const std::string& change : changes) {
        const std::string name = change.substr(0, change.find('='));
        // Comparing with the "=" included keeps longer names: a change to A drops "A=1" but not
        // "AB=1". Removing before adding also leaves one entry per changed name, the last change
        // winning.
        std::erase_if(entries,
                      [&](const std::string& e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
        if (change.find('=') != std::string::npos) entries.push_back(change);
    }
    return entries;
}

// The pointers lead into `texts`, which must outlive them unchanged. The closing null ends the
// argv and envp arrays.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& t : texts)
        pointers.push_back(t.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

ChildProgram::ChildProgram(const std::string& path, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment) {
    std::vector<std::string> args{path};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env = childEnvironment(environment);
    auto argv = pointersTo(args);
    auto envp = pointersTo(env);
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the new program; the copy that dup2 makes on
    // stdout lacks the flag and stays open.
    if (::pipe2(pipeFds, O_CLOEXEC) < 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    const int spawned = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    output_ = pipeFds[0];
    // posix_spawn returns its error number rather than setting errno. A throwing constructor gets
    // no destructor call, so the read end is closed here.
    if (spawned != 0) {
        ::close(output_);
        throw std::runtime_error("posix_spawn failed: " + std::string(std::strerror(spawned)));
    }
}

ChildProgram::~ChildProgram() {
    if (output_ >= 0) ::close(output_);
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        waitFor(pid_);
    }
}

std::optional<std::string> ChildProgram::readLine() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        // Buffered lines go out before any polling: "a\nb" returns "a" and keeps "b" until its
        // newline arrives. An unterminated rest is not returned at end of file.
        const size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd entry{output_, POLLIN, 0};
        const int ready = ::poll(&entry, 1, int(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready != 1) return std::nullopt;
        char chunk[512];
        const ssize_t n = ::read(output_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        pending_.append(chunk, size_t(n));
    }
}

// Lines that do not match are consumed, and each readLine call starts a deadline of its own.
bool ChildProgram::waitForLine(const std::string& line) {
    while (const auto next = readLine())
        if (*next == line) return true;
    return false;
}

void ChildProgram::kill(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
}

int ChildProgram::wait() {
    const int status = waitFor(pid_);
    // The pid may be reused once reaped; -1 keeps kill and the destructor from signalling a
    // stranger.
    pid_ = -1;
    return status;
}

std::string shellOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char chunk[256];
        while (size_t n = std::fread(chunk, 1, sizeof chunk, pipe))
            out.append(chunk, n);
        ::pclose(pipe);
    }
    return out;
}

} // namespace vx::test
