// Test support: running a piece of a test in a child process.
#pragma once

#include <functional>
#include <string>

namespace vx::test {

// Forks, runs `body` in the child and returns the child's wait status. The child ends with _exit(0)
// after the body and _exit(1) when it throws, so no exit handlers of the test process run twice.
int runInChild(const std::function<void()>& body);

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
