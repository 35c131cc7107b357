/*
 * Runs a child program on pipes and collects its output, error text and exit status. The
 * constructor forks and starts it, write() feeds its input, and pump() does the reading, closing a
 * stream at its end. waitFor() repeats pump() until a condition holds, and finish() uses it to
 * drain both streams before it collects the status. A descriptor of -1 means closed and a status
 * of -1 means not collected yet; the methods decide by these marks.
 */
#include "Spawned.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "support/Loopback.h"

namespace skein::test {

namespace {

constexpr int kSessionPatience = 6;

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

} // namespace

Spawned::Spawned(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                 const std::string& directory, const std::string& outputFile) {
    ::signal(SIGPIPE, SIG_IGN); // a child that has ended must not end the test
    int in[2], out[2], err[2];
    // Close-on-exec keeps these ends out of children started later, where a stray copy of a write
    // end would keep the reader from seeing the end of the stream. dup2 clears the flag on the
    // child's copies.
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        // Opened without O_CREAT, so the file must exist, and before chdir, so a relative name
        // counts from the parent's directory.
        const int output = outputFile.empty() ? out[1] : ::open(outputFile.c_str(), O_WRONLY | O_CLOEXEC);
        if (output < 0) ::_exit(126);
        ::dup2(output, 1);
        ::dup2(err[1], 2);
        ::setpgid(0, 0);
        for (const std::string& entry : environment) {
            // The split is at the first `=`: A=b=c sets A to b=c.
            const size_t equals = entry.find('=');
            if (equals == std::string::npos)
                ::unsetenv(entry.c_str());
            else
                ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
        }
        if (!directory.empty() && ::chdir(directory.c_str()) != 0) ::_exit(126);
        // A mask of blocked signals survives execv and could keep signal() from taking effect. The
        // ignored SIGPIPE survives too and is left so, which makes writes to a closed pipe fail
        // with EPIPE.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    input_ = in[1];
    outputFd_ = out[0];
    if (!outputFile.empty()) closeOutput();
    errorFd_ = err[0];
}

Spawned::~Spawned() {
    // Once the status is collected, the process id may belong to another process, so only an
    // uncollected child is killed.
    if (pid_ > 0 && status_ < 0) {
        ::kill(pid_, SIGKILL);
        int raw = 0;
        ::waitpid(pid_, &raw, 0);
    }
    closeFd(input_);
    closeFd(outputFd_);
    closeFd(errorFd_);
}

void Spawned::write(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(input_, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("write to child");
        }
        done += size_t(n);
    }
}

void Spawned::closeInput() {
    closeFd(input_);
}

void Spawned::closeOutput() {
    closeFd(outputFd_);
}

void Spawned::signal(int number) {
    ::kill(pid_, number);
}

bool Spawned::pump(int milliseconds) {
    pollfd entries[2] = {{outputFd_, POLLIN, 0}, {errorFd_, POLLIN, 0}};
    if (outputFd_ < 0 && errorFd_ < 0) return false;
    const int ready = ::poll(entries, 2, milliseconds);
    // A timeout or an interrupted poll still returns true; false means both streams are closed or
    // poll failed. poll skips an entry whose descriptor is -1.
    if (ready <= 0) return ready == 0 || errno == EINTR;
    int* fds[2] = {&outputFd_, &errorFd_};
    std::string* texts[2] = {&output_, &error_};
    for (int i = 0; i < 2; ++i) {
        if (!entries[i].revents) continue;
        char buffer[4096];
        const ssize_t n = ::read(*fds[i], buffer, sizeof buffer);
        if (n > 0)
            texts[i]->append(buffer, size_t(n));
        else if (n == 0 || errno != EINTR)
            closeFd(*fds[i]);
    }
    return true;
}

bool Spawned::waitFor(const std::function<bool(const std::string&, const std::string&)>& done) {
    const auto until = std::chrono::steady_clock::now() + vx::test::kPatience;
    while (!done(output_, error_)) {
        if (std::chrono::steady_clock::now() >= until) return false;
        // Short turns let a condition that does not depend on the streams, such as a file
        // appearing, be checked again about every 100 ms.
        if (!pump(100) && !done(output_, error_)) return false;
    }
    return true;
}

bool Spawned::waitForOutput(const std::string& text) {
    return waitFor(
        [&](const std::string& out, const std::string&) { return out.find(text) != std::string::npos; });
}

int Spawned::finish(bool closeInputFirst) {
    if (closeInputFirst) closeInput();
    // A whole session of several runs: more than one patience, still a bound against hangs.
    for (int turn = 0; turn < kSessionPatience && (outputFd_ >= 0 || errorFd_ >= 0); ++turn)
        waitFor([&](const std::string&, const std::string&) { return outputFd_ < 0 && errorFd_ < 0; });
    // A child can be waited for only once, so later calls return the stored status.
    if (status_ >= 0) return status_;
    const auto until = std::chrono::steady_clock::now() + vx::test::kPatience;
    for (;;) {
        int raw = 0;
        const pid_t got = ::waitpid(pid_, &raw, WNOHANG);
        if (got == pid_) {
            // An exit with 3 gives 3; a death by SIGKILL, which is 9, gives 128 + 9 = 137.
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            return status_;
        }
        // status_ stays -1 here, so the destructor still kills and reaps the child.
        if (std::chrono::steady_clock::now() >= until) return -1;
        // The pipes are closed; the child is on its way out.
        pollfd none{-1, 0, 0};
        ::poll(&none, 1, 10);
    }
}

Finished runToEnd(const std::vector<std::string>& argv, const std::string& input,
                  const std::vector<std::string>& environment, const std::string& directory) {
    Spawned child(argv, environment, directory);
    child.write(input);
    const int status = child.finish();
    return {status, child.output(), child.error()};
}

namespace {

constexpr auto kProcessEndWait = std::chrono::seconds(10);

bool processGoneNow(pid_t pid) {
    // Signal 0 only checks that the process exists; an error such as EPERM means it does.
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The state letter is two places after the last `)`, as in `1234 (sleep) Z`; the search runs
    // from the end because the name may hold a `)` itself. If the process vanishes before the
    // read, the result is false and the caller's next turn gets ESRCH.
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

} // namespace

bool processGone(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + kProcessEndWait;
    while (!processGoneNow(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        ::usleep(10000);
    }
    return true;
}

} // namespace skein::test
