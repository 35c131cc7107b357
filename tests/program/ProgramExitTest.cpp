// Exit callbacks, the ways a program ends, a failed construction, and the terminate handler.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "ProgramProbeRunner.h"
#include "support/ErrorOf.h"
#include "support/TempDir.h"
#include "vx/CProgram.h"

namespace {

using vx::CProgram;
using vx::test::ProbeOptions;
using vx::test::ProbeResult;

// The temporary home is a member of the fixture, so it outlives the child that uses it: run()
// returns only after the probe has ended.
class ProgramExitTest : public ::testing::Test {
protected:
    vx::test::TempDir home;

    // Runs one probe scenario to its end with its standard input closed. An entry in `env` sets a
    // variable for the child, and an entry without a value removes it.
    ProbeResult run(const std::string& scenario, std::map<std::string, std::optional<std::string>> env = {}) {
        ProbeOptions options;
        options.scenario = scenario;
        options.env = std::move(env);
        return vx::test::runProbe(options, home.path().string());
    }
};

// Callbacks D, C, B, A registered in the order A, B, C, D; B throws a standard exception and D
// something else; C tries what is refused once the exit began.
std::vector<std::string> callbackLines(const char* configureRefusal, const char* constructRefusal) {
    // The first line comes from registration, before the exit begins; the rest come from the
    // callbacks in reverse order. The two refusals are parameters because they depend on whether
    // an instance exists: without one, configure() says "no instance" and construction gets as far
    // as "program is exiting".
    return {"error: CProgram: empty exit callback",
            "callback D",
            "callback C",
            "error: CProgram: program is exiting",
            std::string("error: ") + configureRefusal,
            "error: CProgram: register options before constructing the program",
            std::string("error: ") + constructRefusal,
            "callback B",
            "callback A"};
}
// D runs before B, so its line comes first. D throws an int, which has no text to report, while
// B's exception supplies "bad B". A throwing callback does not stop the ones after it.
const char* const CallbackErrors =
    "CProgram exit callback: unknown exception\nCProgram exit callback: bad B\n";

TEST_F(ProgramExitTest, EveryWayOutRunsTheCallbacksOnceNewestFirst) {
    // The probe calls CProgram::exit(3) for "exit" and std::exit(4) for "c-exit". "return" matches
    // neither branch, so main returns 0.
    const struct {
        const char* mode;
        int status;
    } cases[] = {{"exit", 3}, {"return", 0}, {"c-exit", 4}};
    const auto expected = callbackLines("CProgram: program is exiting", "CProgram: instance already exists");
    for (const auto& c : cases) {
        const ProbeResult r = run("exit", {{"PROBE_EXIT", c.mode}});
        EXPECT_TRUE(r.exitedWith(c.status)) << c.mode << " " << r.status << r.err;
        EXPECT_EQ(r.lines(), expected) << c.mode;
        EXPECT_EQ(r.err, CallbackErrors) << c.mode;
    }
}

TEST_F(ProgramExitTest, CallbacksRunWithoutAnInstance) {
    // With PROBE_CONSTRUCT set to "0" the probe parses its arguments but builds no CProgram, yet
    // the callbacks still have to run.
    const ProbeResult r = run("exit", {{"PROBE_EXIT", "exit"}, {"PROBE_CONSTRUCT", "0"}});
    EXPECT_TRUE(r.exitedWith(3)) << r.status << r.err;
    EXPECT_EQ(r.lines(), callbackLines("CProgram: no instance", "CProgram: program is exiting"));
    EXPECT_EQ(r.err, CallbackErrors);
}

TEST_F(ProgramExitTest, SecondExitWaitsForTheCallbacksAndTheFirstStatusWins) {
    const ProbeResult r = run("second-exit");
    // The second thread asks for status 7 while the first callback is still sleeping. A status of
    // 7, or a missing "callbacks done", would mean that the second call had ended the process
    // early.
    EXPECT_TRUE(r.exitedWith(3)) << r.status << r.err;
    EXPECT_EQ(r.lines(), (std::vector<std::string>{"callbacks started", "callbacks done"}));
}

TEST_F(ProgramExitTest, DelegateThatExitsWhileTheProgramExitsDoesNotHangIt) {
    const ProbeResult r = run("late-exit");
    // The delegate calls exit(5) on the signal thread once the main thread's exit(3) has begun. If
    // the two waited for each other, the runner would kill the probe at its time limit and the
    // status would be a signal instead of 3.
    EXPECT_TRUE(r.exitedWith(3)) << r.status << r.err;
    EXPECT_EQ(r.lines(), (std::vector<std::string>{"exit callback"}));
}

TEST_F(ProgramExitTest, FailedConstructionLeavesNoInstanceAndNoHandlers) {
    const ProbeResult r = run("construct-fail");
    EXPECT_TRUE(r.exitedWith(0)) << r.status << r.err;
    // The first "no instance" comes before the descriptor limit is lowered and the second after
    // the failed attempt. SIGUSR1 then still has its default action, and only the successful
    // construction changes it.
    EXPECT_EQ(r.lines(),
              (std::vector<std::string>{"error: CProgram: no instance",
                                        "error: CProgram: pipe: " + std::string(std::strerror(EMFILE)),
                                        "error: CProgram: no instance", "usr1 default: yes", "constructed",
                                        "usr1 default: no"}));
}

TEST_F(ProgramExitTest, UncaughtFrameworkErrorIsReportedWithTheTraceOfWhereItWasRaised) {
    const ProbeResult r = run("terminate");
    EXPECT_TRUE(r.killedBy(SIGABRT)) << r.status;
    const std::string head = "Uncaught vx::CError: kaboom\n";
    // rfind with position 0 can match only at the start, so nothing may be printed ahead of this
    // line. ASSERT stops here because the offsets below build on the length of `head`.
    ASSERT_EQ(r.err.rfind(head, 0), 0u) << r.err;
    // The trace starts at the raising code, not inside the error's constructor.
    const size_t first = r.err.find(" 0# ", head.size());
    ASSERT_EQ(first, head.size()) << r.err;
    // Keeps only the text of frame 0, so a match in a deeper frame cannot satisfy the check below.
    const std::string firstFrame = r.err.substr(first, r.err.find('\n', first) - first);
    EXPECT_NE(firstFrame.find("raiseUncaughtProbeError"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("vx::CError::CError"), std::string::npos) << r.err;
    // Then the previous handler runs.
    EXPECT_NE(r.err.find("terminate called after throwing an instance of 'vx::CError'"), std::string::npos);
}

TEST_F(ProgramExitTest, OtherUncaughtExceptionsGoStraightToThePreviousHandler) {
    const ProbeResult r = run("terminate", {{"PROBE_THROW", "std"}});
    EXPECT_TRUE(r.killedBy(SIGABRT)) << r.status;
    // Matching at position 0 shows that the framework printed no report or trace of its own for
    // this exception.
    EXPECT_EQ(r.err.rfind("terminate called after throwing an instance of 'std::runtime_error'", 0), 0u)
        << r.err;
}

TEST(ProgramExitCallbacks, EmptyCallbackIsRefused) {
    EXPECT_EQ(errorOf([] { CProgram::onExit(nullptr); }), "CProgram: empty exit callback");
}

} // namespace
