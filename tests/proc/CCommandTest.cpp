// External commands with real child processes: modes, statuses, pipes, stops and the registries.
#include "vx/CCommand.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "proc/ShellScript.h"
#include "support/ErrorOf.h"
#include "support/TempDir.h"

namespace {

using vx::CCommand;
using vx::cstr;
using vx::CVector;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Means no time limit. It is the largest time point, so adding a duration to it would overflow. A
// read with it returns only if the child ends its stream or the read is refused.
const auto kNoDeadline = Clock::time_point::max();

// The ending that failed system calls get in a message; on Linux ENOENT gives " (errno 2)".
std::string errnoSuffix(int error) {
    return " (errno " + std::to_string(error) + ")";
}

// The status wait() reports for a child ended by a signal. It counts down from 2147483646, so
// SIGTERM (15) gives 2147483631, far away from the exit codes 0 to 255.
int signalStatus(int sig) {
    return 2147483646 - sig;
}

// Output read so far once it holds `wanted`; gives up at the end of the stream or after a minute.
std::string readUntil(CCommand& command, const std::string& wanted) {
    cstr got;
    const auto limit = Clock::now() + 60s;
    // The search covers all text gathered so far, so `wanted` may arrive in pieces. The 50 ms
    // reads let the loop look at its own limit regularly, and the result can hold more than
    // `wanted`.
    while (got.find(wanted) == cstr::npos && Clock::now() < limit)
        command.read(got, 0, Clock::now() + 50ms, false);
    return got;
}

// Whether a process with this id still exists (a zombie counts).
bool processExists(pid_t pid) {
    // Signal 0 delivers nothing and only checks the target. EPERM means the process is there but
    // may not be signalled.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Waits, at most a minute, until the process is gone and reaped.
bool processGone(pid_t pid) {
    // A zombie still counts as existing, so the loop ends early only after someone has reaped the
    // process.
    const auto limit = Clock::now() + 60s;
    while (processExists(pid) && Clock::now() < limit)
        std::this_thread::sleep_for(10ms);
    return !processExists(pid);
}

using vx::test::Sh;

// Blocks until the stream ends, so use it only where the child is sure to close its output. It
// returns what earlier reads have not taken.
cstr readAll(CCommand& command, int stream) {
    cstr text;
    EXPECT_TRUE(command.read(text, stream, kNoDeadline, true));
    return text;
}

TEST(CCommand, RefusesBadModesAndArguments) {
    const std::string combined = "OutputWithError mode cannot be combined with Output or Error";
    const CVector<cstr> args{cstr("echo")};
    const CVector<cstr> noArgs;
    const CVector<cstr> emptyName{cstr(""), cstr("x")};
    // The explicit length 3 keeps the NUL inside the argument; built from the bare literal, the
    // string would end after "a".
    const CVector<cstr> nulArg{cstr("echo"), cstr("a\0b", 3)};
    // A null `args` hands the command to a shell, while a vector starts a program directly. Where
    // a row breaks two rules, its message fixes their order: -1 has all bits set, so it is both a
    // forbidden combination and an invalid mode.
    struct Case {
        cstr command;
        int mode;
        const CVector<cstr>* args;
        std::string message;
    } cases[] = {
        {cstr("true"), CCommand::OutputWithError | CCommand::Output, nullptr, combined},
        {cstr("true"), CCommand::OutputWithError | CCommand::Error, nullptr, combined},
        {cstr("true"), -1, nullptr, combined}, // the combination is tested first
        {cstr("true"), 64, nullptr, "invalid command mode"},
        {cstr("true"), -16, nullptr, "invalid command mode"},
        {cstr("tr\0ue", 5), 0, nullptr, "command contains a NUL byte"},
        {cstr("echo"), 0, &noArgs, "command requires a nonempty executable name"},
        {cstr(""), 0, &emptyName, "command requires a nonempty executable name"},
        {cstr("echo"), CCommand::Zsh, &args, "Zsh mode requires a shell command"},
        {cstr("echo"), 0, &nulArg, "command argument contains a NUL byte"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorOf([&] { CCommand command(c.command, c.mode, c.args); }), c.message)
            << "mode " << c.mode;
}

TEST(CCommand, ReportsExitCodesAndSignals) {
    // `$$` is the shell's own process id, so the shell itself dies by the signal. Had only a child
    // of it died, the shell would report an ordinary exit code instead.
    const struct {
        const char* command;
        int status;
    } cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"exit 255", 255},
        {"kill -KILL $$", signalStatus(SIGKILL)},
        {"kill -TERM $$", signalStatus(SIGTERM)},
    };
    for (const auto& c : cases) {
        Sh sh(c.command, CCommand::Output);
        EXPECT_EQ(sh.command.wait(), c.status) << c.command;
    }
    // Pins the number itself, 2147483646 - 9, because the table above takes its expected values
    // from the same helper.
    EXPECT_EQ(signalStatus(SIGKILL), 2147483637);
}

TEST(CCommand, CapturesOutputAndErrorSeparately) {
    Sh sh("printf out; printf err >&2; exit 4", CCommand::Output | CCommand::Error);
    CCommand& command = sh.command;
    // Waiting before reading is deliberate: captured output must stay readable after the child is
    // gone.
    EXPECT_EQ(command.wait(), 4);
    EXPECT_EQ(readAll(command, 0), "out");
    EXPECT_EQ(readAll(command, 1), "err");
}

TEST(CCommand, OutputWithErrorMergesBothStreams) {
    Sh sh("echo one; echo two >&2; echo three", CCommand::OutputWithError);
    CCommand& command = sh.command;
    EXPECT_EQ(command.wait(), 0);
    // Either stream number reads the one merged pipe.
    EXPECT_EQ(readAll(command, 1), "one\ntwo\nthree\n");
    // The read above emptied the shared pipe, so nothing is left under the other number.
    EXPECT_EQ(readAll(command, 0), "");
}

TEST(CCommand, RefusesReadsOfStreamsNotCaptured) {
    const CVector<cstr> args{cstr("true")};
    // The refusal depends on the mode alone, so it must come at once even though the read has no
    // deadline.
    CCommand output(cstr("true"), CCommand::Output, &args);
    cstr text;
    EXPECT_EQ(errorOf([&] { output.read(text, 1, kNoDeadline, true); }),
              "command was not started with error mode");
    CCommand error(cstr("true"), CCommand::Error, &args);
    EXPECT_EQ(errorOf([&] { error.read(text, 0, kNoDeadline, true); }),
              "command was not started with output mode");
    // A refused read must leave the command usable, so both can still be waited for.
    EXPECT_EQ(output.wait(), 0);
    EXPECT_EQ(error.wait(), 0);
}

TEST(CCommand, ModeZeroInheritsTheStandardStreams) {
    vx::test::TempDir dir;
    const std::string file = dir.file("inherited");
    const int target = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(target, 0);
    // Text still buffered in stdout would otherwise be flushed into the file once descriptor 1
    // points there.
    std::fflush(stdout);
    // Takes the lowest free descriptor from 3 up, leaving the standard ones alone, and closes it
    // on exec so the child does not inherit the copy.
    const int saved = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    ASSERT_GE(saved, 0);
    // dup2 does not carry close-on-exec over to descriptor 1, so the child inherits the file
    // although `target` was opened with O_CLOEXEC.
    ASSERT_EQ(::dup2(target, 1), 1);
    // Kept outside the block so that it is checked only after stdout is restored; a failure
    // message printed earlier would land in the file.
    int status = -1;
    {
        Sh sh("echo inherited", 0);
        status = sh.command.wait();
    }
    ::dup2(saved, 1);
    ::close(saved);
    ::close(target);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(vx::test::readFile(file), "inherited\n");
}

TEST(CCommand, ArgumentVectorNamesTheProgramSeparately) {
    // The shell's own argument vector, as the kernel recorded it.
    const std::string script = "tr '\\0' '|' < /proc/$$/cmdline";
    // `sh` is the program that gets started, while the first argument is only the name it sees.
    // The kernel ends each argument with a NUL, which tr turns into a bar, hence the bar after "a
    // b" too. The space shows that arguments are not split again.
    const CVector<cstr> args{cstr("custom-name"), cstr("-c"), cstr(script), cstr("a b")};
    CCommand command(cstr("sh"), CCommand::Output, &args);
    EXPECT_EQ(command.wait(), 0);
    EXPECT_EQ(readAll(command, 0), "custom-name|-c|" + script + "|a b|");
}

TEST(CCommand, ShellModesRunBashAndZshAsTheyShould) {
    // Without an argument vector the text goes to a shell, bash unless the Zsh mode is set. `$0`
    // shows which shell runs, and shopt shows that it is a login shell.
    CCommand bash(cstr("echo $0; shopt -q login_shell && echo login"), CCommand::Input | CCommand::Output);
    EXPECT_EQ(bash.wait(), 0);
    EXPECT_EQ(readAll(bash, 0), "bash\nlogin\n");

    // A piped input gives the child its own group, and zsh then runs without job control.
    CCommand zsh(
        cstr("echo $0; [[ -o interactive ]] && echo interactive; [[ -o monitor ]] || echo no-monitor"),
        CCommand::Zsh | CCommand::Input | CCommand::Output);
    EXPECT_EQ(zsh.wait(), 0);
    EXPECT_EQ(readAll(zsh, 0), "zsh\ninteractive\nno-monitor\n");
}

TEST(CCommand, ExecutableThatDoesNotExist) {
    // The first name contains a slash and is taken as a path, the second is looked up in PATH.
    // Both must fail in the constructor with the same errno.
    for (const char* name : {"/nonexistent/tessarin-no-such-program", "tessarin-no-such-program"}) {
        const CVector<cstr> args{cstr(name)};
        EXPECT_EQ(errorOf([&] { CCommand command(cstr(name), CCommand::Output, &args); }),
                  "failed to start command: " + std::string(name) + errnoSuffix(ENOENT));
    }
    // Here the shell itself starts, so the constructor succeeds. The missing program shows up as
    // the shell's exit code 127 and its message on the error stream.
    Sh shell("tessarin-no-such-program", CCommand::Error);
    EXPECT_EQ(shell.command.wait(), 127);
    EXPECT_NE(readAll(shell.command, 1).find("not found"), cstr::npos);
}

TEST(CCommand, WriteRefusesWhereThereIsNoInput) {
    const CVector<cstr> trueArgs{cstr("true")};
    CCommand noInput(cstr("true"), CCommand::Output, &trueArgs);
    // Even an empty write is refused without an input pipe; with one, as below, it does nothing.
    EXPECT_EQ(errorOf([&] { noInput.write(cstr()); }), "command input is closed or was not requested");
    EXPECT_EQ(noInput.wait(), 0);

    const CVector<cstr> catArgs{cstr("cat")};
    CCommand withInput(cstr("cat"), CCommand::Input | CCommand::Output, &catArgs);
    withInput.write(cstr()); // returns at once
    withInput.write(cstr("kept\n"));
    // wait() also closes the input. Otherwise cat would never see the end of it, and the late
    // write below would not be refused.
    EXPECT_EQ(withInput.wait(), 0);
    EXPECT_EQ(errorOf([&] { withInput.write(cstr("late")); }),
              "command input is closed or was not requested");
    EXPECT_EQ(readAll(withInput, 0), "kept\n");
}

TEST(CCommand, WriteIntoClosedInputFailsWithBrokenPipe) {
    Sh sh("exec 0<&-; sleep 5", CCommand::Input | CCommand::Output);
    // 1 << 20 is 1,048,576 bytes, more than a Linux pipe holds by default. The write therefore
    // cannot finish by filling the pipe before the shell has closed its end. The sleep keeps the
    // child alive, so the error comes from the closed input and not from an exit.
    const cstr text(1 << 20, 'x');
    EXPECT_EQ(errorOf([&] { sh.command.write(text); }), "write command input" + errnoSuffix(EPIPE));
    // The process survives the broken pipe: SIGPIPE is blocked on the reader thread.
}

TEST(CCommand, WriteAfterTheChildExitedFailsWithBrokenPipe) {
    const CVector<cstr> trueArgs{cstr("true")};
    const std::string brokenPipe = "write command input" + errnoSuffix(EPIPE);
    // At the end of the output the child has exited; the reader thread reaps it before or after the
    // write arrives, and the answer must not depend on which comes first.
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        CCommand command(cstr("true"), CCommand::Input | CCommand::Output, &trueArgs);
        EXPECT_EQ(readAll(command, 0), "");
        EXPECT_EQ(errorOf([&] { command.write(cstr("late\n")); }), brokenPipe);
        EXPECT_EQ(command.wait(), 0);
    }
    // Reaped for certain: every later write gives the same answer, until the caller closes the input.
    CCommand command(cstr("true"), CCommand::Input | CCommand::Output, &trueArgs);
    const auto limit = Clock::now() + 60s;
    // Polls exited() instead of calling wait(), because wait() closes the input and would turn the
    // broken pipe answer into the "closed" one.
    while (!command.exited() && Clock::now() < limit)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(command.exited());
    EXPECT_EQ(errorOf([&] { command.write(cstr("x")); }), brokenPipe);
    EXPECT_EQ(errorOf([&] { command.write(cstr("y")); }), brokenPipe);
    command.closeInput();
    EXPECT_EQ(errorOf([&] { command.write(cstr("z")); }), "command input is closed or was not requested");
}

TEST(CCommand, InputWrittenWhileOutputIsReadAndLargerThanAPipe) {
    // cat echoes far more than a pipe holds while the owner is blocked in write; the reader
    // thread drains the output meanwhile, and a second thread reads it as it comes.
    std::string input;
    // Builds at least 3 << 20 = 3,145,728 bytes. The numbered lines make lost, repeated or swapped
    // pieces show up in the comparison.
    for (int i = 0; input.size() < (3u << 20); ++i)
        input += "line " + std::to_string(i) + "\n";
    const CVector<cstr> args{cstr("cat")};
    CCommand command(cstr("cat"), CCommand::Input | CCommand::Output | CCommand::Error, &args);
    cstr output;
    std::thread reader([&] { command.read(output, 0, kNoDeadline, true); });
    command.write(cstr(input.substr(0, input.size() / 2)));
    command.write(cstr(input.substr(input.size() / 2)));
    // wait() closes the input, so cat ends and the reader's unlimited read returns. The join must
    // come before `output` is looked at, since the other thread fills it.
    EXPECT_EQ(command.wait(), 0);
    reader.join();
    EXPECT_EQ(output.size(), input.size());
    // Compared as a plain truth value, so a mismatch does not print megabytes of text.
    EXPECT_TRUE(output == input);
    EXPECT_EQ(readAll(command, 1), "");
}

TEST(CCommand, ReadWithoutAllHonoursTheDeadline) {
    const CVector<cstr> args{cstr("cat")};
    CCommand command(cstr("cat"), CCommand::Input | CCommand::Output, &args);
    cstr text;
    // The deadline has already passed and cat has received nothing to echo, so the read must give
    // up with false instead of blocking.
    EXPECT_FALSE(command.read(text, 0, Clock::now() - 1s, false));
    command.write(cstr("ping\n"));
    EXPECT_EQ(readUntil(command, "ping\n"), "ping\n");
    EXPECT_EQ(command.wait(), 0);
    // Once the stream has ended a read succeeds with nothing to add.
    EXPECT_TRUE(command.read(text, 0, Clock::now() - 1s, false));
    EXPECT_EQ(text, "");
}

TEST(CCommand, ChildIgnoringTermIsKilledAfterFinish) {
    Sh sh("trap '' TERM; echo ready; while :; do sleep 0.05; done", CCommand::Input | CCommand::Output);
    CCommand& command = sh.command;
    // Waiting for "ready" makes sure the trap is set before the stop begins; otherwise TERM could
    // end the shell and the status would differ.
    ASSERT_EQ(readUntil(command, "ready\n"), "ready\n");
    command.finish();
    // The script survives TERM, so this status proves that the stop goes on to SIGKILL.
    EXPECT_EQ(command.wait(), signalStatus(SIGKILL));
    // Writes after a stop are refused.
    EXPECT_EQ(errorOf([&] { command.write(cstr("x")); }), "command input is closed or was not requested");
}

TEST(CCommand, DestructorStopsAndReapsTheChild) {
    pid_t pid = -1;
    {
        Sh sh("trap '' TERM; echo $$; while :; do sleep 0.05; done", CCommand::Input | CCommand::Output);
        // The newline guarantees that the whole number has arrived, and stoi stops there.
        pid = std::stoi(readUntil(sh.command, "\n"));
        ASSERT_TRUE(processExists(pid));
    }
    // Destruction waits for the reader thread, which has reaped the child.
    EXPECT_FALSE(processExists(pid));
}

TEST(CCommand, FinishOfACommandThatRanToTheEnd) {
    Sh sh("exit 7", CCommand::Output);
    CCommand& command = sh.command;
    EXPECT_EQ(command.wait(), 7);
    // Stopping a command that has already ended must not replace the recorded exit code.
    command.finish();
    EXPECT_EQ(command.wait(), 7);
}

TEST(CCommand, DetachedChildOutlivesItsCommand) {
    pid_t pid = -1;
    {
        // exec turns the shell into sleep under the same process id, so the printed id is that of
        // the process signalled below.
        Sh sh("echo $$; exec sleep 60", CCommand::Detached | CCommand::Output);
        pid = std::stoi(readUntil(sh.command, "\n"));
        sh.command.finish(); // does nothing for a detached command
    }
    ASSERT_TRUE(processExists(pid));
    // Nothing else stops a detached child, so the test ends it itself instead of leaving it for
    // the full minute.
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    // The detached reader thread still reaps it.
    EXPECT_TRUE(processGone(pid));
}

TEST(CCommand, RefusesWhenChildrenAreNotWaitable) {
    vx::test::TempDir dir;
    const std::string marker = dir.file("started");
    struct sigaction ignore {};
    // While SIGCHLD is ignored, the kernel discards ended children, and their status can no longer
    // be collected.
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &previous), 0);
    // The message is only stored here; the old signal action is put back before anything is
    // checked.
    const std::string message = errorOf([&] { Sh sh("touch " + marker, 0); });
    ::sigaction(SIGCHLD, &previous, nullptr);
    EXPECT_EQ(message, "CCommand requires waitable children (SIGCHLD)");
    // The missing marker file shows that the refusal came before the script could run.
    EXPECT_NE(::access(marker.c_str(), F_OK), 0);

    struct sigaction noZombies {};
    noZombies.sa_handler = SIG_DFL;
    // This flag has the same effect while the handler stays at its default, so a check of the
    // handler alone would miss it.
    noZombies.sa_flags = SA_NOCLDWAIT;
    ASSERT_EQ(::sigaction(SIGCHLD, &noZombies, &previous), 0);
    const std::string second = errorOf([&] { Sh sh("true", 0); });
    ::sigaction(SIGCHLD, &previous, nullptr);
    EXPECT_EQ(second, "CCommand requires waitable children (SIGCHLD)");
}

TEST(CCommand, ResourceCallbackStopsTheCommand) {
    // exec leaves no shell in between, so the signal reaches sleep directly.
    Sh sh("exec sleep 60", CCommand::Input | CCommand::Output);
    CCommand& command = sh.command;
    std::function<void()> callback;
    {
        auto& registry = vx::CResourceManager::registry_();
        std::lock_guard lock(registry.mutex);
        // Copied under the lock but called after its release, so the callback is free to take the
        // registry's mutex itself.
        callback = registry.entries.at(&command)->callback;
    }
    callback();
    // sleep does not resist TERM, so the status shows that the gentler signal was tried and was
    // enough.
    EXPECT_EQ(command.wait(), signalStatus(SIGTERM));
}

TEST(CCommand, RegistersWhileAlive) {
    auto& commands = CCommand::registry_();
    auto& resources = vx::CResourceManager::registry_();
    // Counts the entries for this address in both registries while holding both locks, command map
    // first.
    const auto registered = [&](const CCommand* command) {
        std::lock_guard a(commands.mapMutex);
        std::lock_guard b(resources.mutex);
        return std::make_pair(commands.commands.count(command), resources.entries.count(command));
    };
    // Outlives the command on purpose. After the block it serves only as a lookup key and is not
    // dereferenced.
    const CCommand* address = nullptr;
    {
        Sh sh("true", 0);
        CCommand& command = sh.command;
        address = &command;
        EXPECT_EQ(registered(address), std::make_pair(size_t(1), size_t(1)));
        command.wait();
    }
    EXPECT_EQ(registered(address), std::make_pair(size_t(0), size_t(0)));
}

// A resource of the test's own, to see the registry keep and drop callbacks.
class Probe : public vx::CResource {
public:
    // Empty because the test calls the stored callback directly and has nothing to stop.
    void finish() override {}
};

TEST(CResourceManager, KeepsTheFirstCallbackAndDropsItOnRemove) {
    // The use counts tell whether the registry holds a callback: each stored lambda keeps one more
    // reference to its pointer.
    auto first = std::make_shared<int>(1);
    auto second = std::make_shared<int>(2);
    // An optional lets the test destroy the probe in the middle, by reset().
    std::optional<Probe> probe(std::in_place);
    int called = 0;
    vx::CResourceManager::add(&*probe, [first, &called] { called = *first; });
    vx::CResourceManager::add(&*probe, [second, &called] { called = *second; });
    EXPECT_EQ(second.use_count(), 1); // the second entry was dropped
    {
        auto& registry = vx::CResourceManager::registry_();
        std::lock_guard lock(registry.mutex);
        // Called under the lock, which is fine here because the callback only sets `called`.
        registry.entries.at(&*probe)->callback();
    }
    // 1 comes from the first callback; the second would have left 2.
    EXPECT_EQ(called, 1);
    vx::CResourceManager::remove(&*probe);
    EXPECT_EQ(first.use_count(), 1);
    vx::CResourceManager::remove(&*probe); // absent: nothing happens
    // After a remove the same address can be added again, and this lambda holds a second reference
    // until the probe is destroyed.
    vx::CResourceManager::add(&*probe, [first] {});
    probe.reset(); // the destructor leaves the registry
    EXPECT_EQ(first.use_count(), 1);
}

} // namespace
