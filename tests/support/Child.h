// Test support: running a piece of a test in a child process.
#pragma once

#include <functional>

namespace vx::test {

// Forks, runs `body` in the child and returns the child's wait status. The child ends with _exit(0)
// after the body and _exit(1) when it throws, so no exit handlers of the test process run twice.
int runInChild(const std::function<void()>& body);

} // namespace vx::test
