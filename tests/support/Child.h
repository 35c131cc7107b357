// Test support: running a piece of a test in a child process.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vx::test {

// Forks, runs `body` in the child and returns the child's wait status. The child ends with _exit(0)
// after the body and _exit(1) when it throws, so no exit handlers of the test process run twice.
int runInChild(const std::function<void()>& body);

// The standard output of the shell command `command` (empty when it cannot start).
std::string shellOutput(const std::string& command);

// How a child ended and the text its body sent back.
struct ChildReport {
    int status = 0;
    std::string text;

    // "exit 0", "exit 1", "signal 14" and so on, for assertions that show what happened.
    std::string ending() const;
};

// Runs `body` in a child as runInChild does and hands the text it returns back to the parent. The
// child is ended by SIGALRM after `seconds`, a deadline against hangs.
ChildReport runInChildWithReport(unsigned seconds, const std::function<std::string()>& body);

} // namespace vx::test

namespace vx::test {

// A helper program run as a child process, its standard output read line by line. The destructor
// kills it with SIGKILL if it still runs.
class ChildProgram {
public:
    // `environment` adds "NAME=value" entries to the test's environment or, as a bare "NAME", removes
    // that variable.
    ChildProgram(const std::string& path, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment = {});
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;
    ~ChildProgram();

    pid_t pid() const { return pid_; }
    // The next line without its newline; nothing at the end of the output or after kPatience.
    std::optional<std::string> readLine();
    // Reads lines until one equals `line`; false when the output ended or kPatience passed first.
    bool waitForLine(const std::string& line);
    void kill(int signal);
    // Waits for the program to end and returns its wait status.
    int wait();

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string pending_;
};

} // namespace vx::test
