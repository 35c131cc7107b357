// Signals: the table, the delegate, and delivery in real child processes.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "ProgramProbeRunner.h"
#include "support/TempDir.h"
#include "vx/CProgram.h"

namespace {

using vx::CProgram;
using vx::test::Probe;
using vx::test::ProbeOptions;
using vx::test::ProbeResult;

TEST(ProgramSignalsTest, FatalSignalsAndNamesByName) {
    const struct {
        int number;
        const char* name;
        bool fatal;
    } cases[] = {
        {SIGHUP, "SIGHUP", true},    {SIGINT, "SIGINT", true},      {SIGPIPE, "SIGPIPE", true},
        {SIGTERM, "SIGTERM", true},  {SIGSEGV, "SIGSEGV", true},    {SIGSYS, "SIGSYS", true},
        {SIGPROF, "SIGPROF", true},  {SIGUSR1, "SIGUSR1", false},   {SIGUSR2, "SIGUSR2", false},
        {SIGCHLD, "SIGCHLD", false}, {SIGWINCH, "SIGWINCH", false}, {SIGSTOP, "SIGSTOP", false},
    };
    // These are plain lookups in the test process; no signal is sent.
    for (const auto& c : cases) {
        EXPECT_EQ(CProgram::isFatal(c.number), c.fatal) << c.name;
        EXPECT_EQ(CProgram::signalName(c.number), c.name);
    }
    // Numbers without a name here: none, negative, and the Linux-only and real-time signals.
    for (const int number : {0, -1, SIGSTKFLT, SIGIO, SIGPWR, SIGRTMIN, 64, 1000}) {
        // An unknown number is still a valid question: it is not fatal, and its name is built from
        // the number, such as "signal 0" or "signal -1".
        EXPECT_FALSE(CProgram::isFatal(number)) << number;
        EXPECT_EQ(CProgram::signalName(number), "signal " + std::to_string(number));
    }
}

struct CountingDelegate : vx::CProgramDelegate {
    std::vector<int> seen;
    void signal(int signal) override {
        // Recorded before the nested call, so SIGUSR2 comes ahead of the SIGUSR1 it triggers.
        // Calling handleSignal from here would deadlock on a mutex that one thread cannot lock
        // twice.
        seen.push_back(signal);
        // Delegate calls may nest: the delegate mutex is recursive.
        if (signal == SIGUSR2) CProgram::handleSignal(SIGUSR1);
    }
};

TEST(ProgramSignalsTest, DelegateGetsHandledSignalsAndNullRestoresTheDefault) {
    // Kept to show later that a null delegate brings back this very object.
    vx::CProgramDelegate* const initial = CProgram::delegate();
    // With the default delegate, SIGUSR1 does nothing (and the test process goes on).
    CProgram::handleSignal(SIGUSR1);
    // This object lives on the test's stack, so it has to be uninstalled before the test returns.
    // The checks in between are EXPECTs, which do not leave the function early.
    CountingDelegate counting;
    CProgram::setDelegate(&counting);
    EXPECT_EQ(CProgram::delegate(), &counting);
    // Calls the dispatch directly instead of raising a signal, so the delegate has finished when
    // the call returns and `seen` can be read at once.
    CProgram::handleSignal(SIGUSR2);
    EXPECT_EQ(counting.seen, (std::vector<int>{SIGUSR2, SIGUSR1}));
    CProgram::setDelegate(nullptr);
    EXPECT_EQ(CProgram::delegate(), initial);
    CProgram::handleSignal(SIGUSR1);
    // Still the two earlier entries: the last SIGUSR1 went to the default delegate.
    EXPECT_EQ(counting.seen.size(), 2u);
}

class ProgramSignalsProbe : public ::testing::Test {
protected:
    vx::test::TempDir home;

    // Starts a signals probe with `delegate`, waits until it is ready and sends `signals`. Unless
    // the signals end the probe by themselves, waits for the line `waitFor` and closes its input.
    ProbeResult deliver(const std::string& delegate, std::initializer_list<int> signals, bool ending,
                        bool ignoreHangup = false, const std::string& waitFor = "") {
        ProbeOptions options;
        options.scenario = "signals";
        options.env["PROBE_DELEGATE"] = delegate;
        options.ignoreHangup = ignoreHangup;
        Probe probe(options, home.path().string());
        // The probe prints "ready" after it has constructed the program, set the delegate and
        // registered its callbacks. A signal sent sooner could meet the system's default action
        // and kill it.
        EXPECT_TRUE(probe.waitForLine("ready"));
        for (const int signal : signals)
            probe.signal(signal);
        // Closing the input lets the probe's main function return. Without this wait, that could
        // happen before the delegate has printed its line.
        if (!waitFor.empty()) {
            EXPECT_TRUE(probe.waitForLine(waitFor));
        }
        // When the signal is meant to end the probe, its input stays open, so the end cannot come
        // from the main loop running out of input.
        return probe.finish(!ending);
    }
};

TEST_F(ProgramSignalsProbe, DefaultDelegateEndsOnInterruptWithStatusZeroAndNothingPrinted) {
    // SIGINT is the exception among the fatal signals: it ends with status 0 and no trace, while
    // SIGTERM in the next test gives status 1 and a report.
    const ProbeResult r = deliver("default", {SIGINT}, true);
    EXPECT_TRUE(r.exitedWith(0)) << r.status << r.err;
    EXPECT_EQ(r.err, "");
    // The exit ran the callbacks, and the main loop never saw its input close.
    EXPECT_NE(r.out.find("exit callback\n"), std::string::npos);
    EXPECT_EQ(r.out.find("input closed"), std::string::npos);
}

TEST_F(ProgramSignalsProbe, DefaultDelegateReportsOtherFatalSignalsWithATrace) {
    const ProbeResult r = deliver("default", {SIGTERM}, true);
    EXPECT_TRUE(r.exitedWith(1)) << r.status << r.err;
    ASSERT_EQ(r.err.rfind("CProgram received: SIGTERM\n", 0), 0u) << r.err;
    // A trace follows: numbered frames, one of them the signal thread's dispatch.
    EXPECT_NE(r.err.find(" 0# "), std::string::npos) << r.err;
    // The delegate prints the trace from inside the dispatch, so this function has to be among its
    // frames.
    EXPECT_NE(r.err.find("vx::CProgram::handleSignal"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("exit callback\n"), std::string::npos);
}

TEST_F(ProgramSignalsProbe, DefaultDelegateIgnoresUserSignals) {
    // There is no line to wait for, as the default delegate prints nothing for these signals. The
    // probe ends because its input is closed, which the "input closed" line confirms.
    const ProbeResult r = deliver("default", {SIGUSR1, SIGUSR2}, false);
    EXPECT_TRUE(r.exitedWith(0)) << r.status << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("input closed\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("exit callback\n"), std::string::npos) << r.out;
}

TEST_F(ProgramSignalsProbe, ProgramDelegateReceivesSignalsAsCalls) {
    const ProbeResult r = deliver("record", {SIGUSR1}, false, false, "signal SIGUSR1");
    EXPECT_TRUE(r.exitedWith(0)) << r.status << r.err;
    // SIGINT goes to the delegate too, instead of ending the program.
    const ProbeResult interrupt = deliver("record", {SIGINT}, false, false, "signal SIGINT");
    EXPECT_TRUE(interrupt.exitedWith(0)) << interrupt.err;
    // The main loop read on to the end of its input, so the interrupt did not cut the program
    // short.
    EXPECT_NE(interrupt.out.find("input closed"), std::string::npos);
}

TEST_F(ProgramSignalsProbe, PilingSignalsAreCoalescedAndDispatchedInHandledOrder) {
    ProbeOptions options;
    options.scenario = "coalesce";
    // The probe raises its own signals in this scenario, so nothing has to be sent from here.
    const ProbeResult r = vx::test::runProbe(options, home.path().string());
    EXPECT_TRUE(r.exitedWith(0)) << r.status << r.err;
    // The delegate holds the signal thread in SIGUSR2 while SIGTERM is raised twice and then
    // SIGINT. SIGTERM appears once, and SIGINT comes first although it was raised last, so pending
    // signals do not keep the order of their arrival. SIGUSR1, raised after the release, comes
    // behind them.
    EXPECT_EQ(r.lines(), (std::vector<std::string>{"signal SIGUSR2", "signal SIGINT", "signal SIGTERM",
                                                   "signal SIGUSR1", "default restored: yes"}));
}

TEST_F(ProgramSignalsProbe, SignalIgnoredAtConstructionStaysIgnored) {
    // SIGHUP is sent first and SIGUSR1 serves as the marker: once its line has arrived, the probe
    // is known to be handling signals, and a missing SIGHUP line means that it was ignored.
    const ProbeResult r = deliver("record", {SIGHUP, SIGUSR1}, false, true, "signal SIGUSR1");
    EXPECT_TRUE(r.exitedWith(0)) << r.status << r.err;
    EXPECT_EQ(r.out.find("signal SIGHUP"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("hup ignored: yes\n"), std::string::npos);
    // An exit callback prints this line, so it shows that the exit has not put SIGHUP back to its
    // default by then.
    EXPECT_NE(r.out.find("hup ignored after exit: yes\n"), std::string::npos);
}

TEST_F(ProgramSignalsProbe, ThrowingDelegateEndsTheProgramWithStatusOne) {
    // "throw" raises a std::runtime_error, whose text is reported; "throw-other" below raises an
    // int, which can only be called unknown.
    const ProbeResult standard = deliver("throw", {SIGUSR1}, true);
    EXPECT_TRUE(standard.exitedWith(1)) << standard.status;
    // Comparing the whole of standard error also shows that no stack trace is printed, unlike for
    // a fatal signal.
    EXPECT_EQ(standard.err, "CProgram signal delegate: boom\n");
    // The program ends through the regular exit, so its callbacks still run.
    EXPECT_NE(standard.out.find("exit callback\n"), std::string::npos);
    const ProbeResult other = deliver("throw-other", {SIGUSR2}, true);
    EXPECT_TRUE(other.exitedWith(1)) << other.status;
    EXPECT_EQ(other.err, "CProgram signal delegate: unknown exception\n");
}

} // namespace
