/*
 * Starts the probe program as a child process and collects what it prints and how it ends. The
 * Probe constructor prepares the arguments and environment, forks, and keeps the parent's ends of
 * three pipes. waitForLine() and finish() read through poll into the same two buffers, so output
 * seen while waiting for a line is still part of the final result. finish() reaps the child and
 * clears its pid, which tells the destructor that there is nothing left to kill.
 */
#include "ProgramProbeRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <stdexcept>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace vx::test {

namespace {

// Each call of waitForLine() or finish() starts its own limit.
constexpr auto HangLimit = std::chrono::seconds(60);

void makePipe(int fds[2]) {
    // Close-on-exec leaves the probe only the copies that dup2 makes on 0, 1 and 2. Otherwise it
    // would inherit the write end of its own input and never see that input end.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
}

void closeFd(int& fd) {
    // A value of -1 marks a closed descriptor. The read loops test for it, and closing twice does
    // nothing.
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Reads what is there on `fd` into `into`; false at end of stream.
bool readSome(int& fd, std::string& into) {
    char bytes[4096];
    for (;;) {
        const ssize_t got = ::read(fd, bytes, sizeof bytes);
        if (got > 0) {
            into.append(bytes, size_t(got));
            return true;
        }
        if (got < 0 && errno == EINTR) continue;
        // A read error other than an interruption is treated like the end of the stream.
        closeFd(fd);
        return false;
    }
}

} // namespace

bool ProbeResult::exitedWith(int code) const {
    // The exit code has a meaning only if the child exited normally, so that is tested first.
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

bool ProbeResult::killedBy(int signal) const {
    return WIFSIGNALED(status) && WTERMSIG(status) == signal;
}

std::vector<std::string> ProbeResult::lines() const {
    std::vector<std::string> result;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

Probe::Probe(const ProbeOptions& options, const std::string& defaultHome) {
    std::map<std::string, std::optional<std::string>> changes = {{"VX_HOME", defaultHome},
                                                                 {"XV_CONF_PATH", std::nullopt}};
    changes["TESSARIN_PROBE"] = options.scenario;
    // Applied last, so a test can override the defaults and even the scenario variable.
    for (const auto& [name, value] : options.env)
        changes[name] = value;
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        // Inherited variables that are about to be changed are left out, so no name appears twice.
        // "VX_HOME=/x" is compared as "VX_HOME".
        if (!changes.count(text.substr(0, text.find('=')))) environment.push_back(text);
    }
    for (const auto& [name, value] : changes)
        if (value) environment.push_back(name + "=" + *value);

    std::vector<std::string> argv = {TESSARIN_PROGRAM_PROBE};
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    // These point into the strings above, which must not change or move before execve. Everything
    // is built ahead of the fork so that the child does not have to allocate memory.
    std::vector<char*> argvPointers, envPointers;
    for (std::string& a : argv)
        argvPointers.push_back(a.data());
    argvPointers.push_back(nullptr);
    for (std::string& e : environment)
        envPointers.push_back(e.data());
    envPointers.push_back(nullptr);

    int input[2], output[2], error[2];
    makePipe(input);
    makePipe(output);
    makePipe(error);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::dup2(input[0], 0);
        ::dup2(output[1], 1);
        ::dup2(error[1], 2);
        // An ignored signal stays ignored across execve, whereas a handler would be reset.
        if (options.ignoreHangup) ::signal(SIGHUP, SIG_IGN);
        // _exit skips the exit handlers and buffered output copied from the test process.
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
        ::execve(argvPointers[0], argvPointers.data(), envPointers.data());
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);
    ::close(error[1]);
    // The child's ends are closed by now; a write end kept open here would stop out_ and err_ from
    // ever reaching their end.
    in_ = input[1];
    out_ = output[0];
    err_ = error[0];
}

Probe::~Probe() {
    // Applies when finish() was not reached, for instance after an exception. Waiting after the
    // kill leaves no zombie.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    closeFd(in_);
    closeFd(out_);
    closeFd(err_);
}

bool Probe::waitForLine(const std::string& line) {
    const auto deadline = std::chrono::steady_clock::now() + HangLimit;
    for (;;) {
        // Lines are consumed whether they match or not, so a later call cannot find a line that
        // was already passed. A last line without a newline is never matched.
        for (size_t end; (end = outSeen_.find('\n', outScanned_)) != std::string::npos;) {
            const bool found = outSeen_.compare(outScanned_, end - outScanned_, line) == 0 &&
                               end - outScanned_ == line.size();
            outScanned_ = end + 1;
            if (found) return true;
        }
        if (out_ < 0 || std::chrono::steady_clock::now() > deadline) return false;
        // Standard error is drained as well, or a probe that filled that pipe would block before
        // printing the awaited line.
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        // The one-second timeout brings the loop back to its deadline check even when the child is
        // silent.
        if (::poll(fds, err_ >= 0 ? 2 : 1, 1000) <= 0) continue;
        if (fds[0].revents) readSome(out_, outSeen_);
        if (err_ >= 0 && fds[1].revents) readSome(err_, errSeen_);
    }
}

void Probe::signal(int signal) {
    ::kill(pid_, signal);
}

void Probe::closeInput() {
    closeFd(in_);
}

ProbeResult Probe::finish(bool closeInputFirst) {
    if (closeInputFirst) closeInput();
    const auto deadline = std::chrono::steady_clock::now() + HangLimit;
    while (out_ >= 0 || err_ >= 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            errSeen_ += "\n[probe killed: still running after the hang limit]\n";
            break;
        }
        pollfd fds[2];
        nfds_t count = 0;
        // Remembers which descriptor each poll slot stands for, since closed ones are skipped:
        // once out_ has ended, err_ moves to slot 0.
        int* owners[2];
        for (int* fd : {&out_, &err_}) {
            if (*fd < 0) continue;
            fds[count] = {*fd, POLLIN, 0};
            owners[count++] = fd;
        }
        if (::poll(fds, count, 1000) <= 0) continue;
        for (nfds_t i = 0; i < count; ++i)
            if (fds[i].revents) readSome(*owners[i], owners[i] == &out_ ? outSeen_ : errSeen_);
    }
    ProbeResult result;
    while (::waitpid(pid_, &result.status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    result.out = outSeen_;
    result.err = errSeen_;
    return result;
}

ProbeResult runProbe(const ProbeOptions& options, const std::string& defaultHome) {
    Probe probe(options, defaultHome);
    return probe.finish();
}

} // namespace vx::test
