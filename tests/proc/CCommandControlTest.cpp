// The command's control members: closing the input, deadlines, the exit check and the kill request.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "proc/ShellScript.h"
#include "support/ErrorOf.h"
#include "support/Loopback.h"
#include "vx/CCommand.h"

namespace {

using vx::CCommand;
using vx::cstr;
using vx::CVector;
using Clock = std::chrono::steady_clock;

using vx::test::Sh;

// Polls `exited` until it holds; false after kPatience.
bool waitExited(CCommand& command) {
    const auto limit = Clock::now() + vx::test::kPatience;
    while (!command.exited()) {
        if (Clock::now() >= limit) return false;
        // The read only serves as a pause of at most 20 ms, and its text is thrown away. The
        // command needs Output mode, since reading stream 0 is refused without it.
        cstr ignored;
        command.read(ignored, 0, Clock::now() + std::chrono::milliseconds(20), false);
    }
    return true;
}

TEST(CCommandControl, CloseInputEndsTheChildsInput) {
    Sh sh("cat; echo done", CCommand::Input | CCommand::Output);
    sh.command.write(cstr("abc\n"));
    // cat ends only at the end of its input, so without this call the unlimited read below would
    // never return.
    sh.command.closeInput();
    cstr text;
    EXPECT_TRUE(sh.command.read(text, 0, Clock::time_point::max(), true));
    EXPECT_EQ(text, "abc\ndone\n");
    EXPECT_EQ(vx::test::errorOf<vx::CError>([&] { sh.command.write(cstr("x")); }),
              "command input is closed or was not requested");
    EXPECT_EQ(sh.command.wait(), 0);
    // Reaped and without an input pipe: both return at once.
    sh.command.closeInput();
    Sh noInput("exit 0", CCommand::Output);
    noInput.command.closeInput();
}

TEST(CCommandControl, ExitedTurnsTrueOnceTheChildIsReaped) {
    Sh sh("read line; exit 4", CCommand::Input | CCommand::Output);
    // The child is blocked in `read line` until the write below, so this check cannot race with
    // its exit.
    EXPECT_FALSE(sh.command.exited());
    sh.command.write(cstr("go\n"));
    ASSERT_TRUE(waitExited(sh.command));
    EXPECT_EQ(sh.command.wait(), 4);
}

TEST(CCommandControl, KillWithoutWaitingStopsTheChild) {
    Sh sh("trap '' TERM; echo ready; while :; do sleep 1; done", CCommand::Output);
    cstr text;
    // The trap is in place once "ready" arrives. A kill before that could meet a shell that TERM
    // still ends.
    while (text.find("ready") == cstr::npos)
        ASSERT_TRUE(sh.command.read(text, 0, CCommand::deadline(20.0), false));
    sh.command.kill(false);
    ASSERT_TRUE(waitExited(sh.command));
    // 2147483646 - 9 = 2147483637: the script ignores TERM, so only SIGKILL can have ended it.
    EXPECT_EQ(sh.command.wait(), 2147483646 - SIGKILL);
    Sh other("sleep 300", CCommand::Output);
    other.command.kill(true);
    // No polling here: kill(true) returns only after the child is reaped.
    EXPECT_TRUE(other.command.exited());
}

TEST(CCommandControl, Deadline) {
    // 1e300 is finite and positive but far beyond what the clock's time point can hold, so it
    // tests the range check alone.
    const double refused[] = {-1.0, std::nan(""), std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(), 1e300};
    for (double seconds : refused)
        EXPECT_EQ(vx::test::errorOf<vx::CError>([&] { CCommand::deadline(seconds); }),
                  "command timeout must be finite, nonnegative, and representable")
            << seconds;
    // -0.0 equals zero, so it must be accepted although its sign bit is set.
    for (double zero : {0.0, -0.0}) {
        const auto before = Clock::now();
        const auto at = CCommand::deadline(zero);
        EXPECT_GE(at, before);
        EXPECT_LE(at, Clock::now());
    }
    const auto before = Clock::now();
    const auto later = CCommand::deadline(1.5);
    // Only the lower bound is certain: deadline() reads the clock after `before`, by an unknown
    // delay.
    EXPECT_GE(later - before, std::chrono::milliseconds(1500));
}

} // namespace
