// External commands: spawning the child with its pipes, the reader thread that serves them, and
// the owner's calls that meet it on one mutex and one condition variable.
#include "vx/CCommand.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "vx/CError.h"
#include "vx/cEnv.h"

#include "platform/Environment.h"

// Runs a child process and lets its owner feed its input, collect its output, stop it and learn
// its status. The constructor checks the request, spawns the child and hands a shared State to a
// detached thread, which from then on closes the pipes and reaps the child. The owner's calls find
// that State through the registry, set a flag or queue a write under its mutex, and sleep until
// the thread's loop has acted on it. The loop looks at the flags between polls, so a request waits
// for at most about one poll timeout. An exception in the thread is kept in the State and rethrown
// by later calls of the owner.
extern char** environ;

namespace vx {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kNoStatus = 2147483647;
constexpr size_t kChunk = 16384;
// Bounds how long the loop sleeps before it looks again at the flags, a queued write and the
// child's exit, none of which wakes poll.
constexpr int kPollMilliseconds = 20;
constexpr auto kKillGrace = std::chrono::seconds(1);

[[noreturn]] void failErrno(const char* what, int error) {
    throw CError(cstr(what) + " (errno " + std::to_string(error) + ")");
}

// The -1 left behind makes a second call harmless and takes the pipe out of the loop, because poll
// skips negative descriptors.
void closeFd(int& fd) noexcept {
    if (fd < 0) return;
    ::close(fd);
    fd = -1;
}

// Keeps signals apart from exit codes, which are 0 to 255: exit code 3 stays 3, and death by
// SIGKILL (9) becomes 2147483637.
int encodeStatus(int raw) noexcept {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 2147483646 - WTERMSIG(raw);
    return kNoStatus;
}

// Whether the child has exited, without reaping it.
bool hasExited(pid_t pid) noexcept {
    for (;;) {
        siginfo_t info{};
        // WNOHANG reports a child that is still running as success with si_pid left at 0, so the
        // zeroed info tells the two cases apart.
        if (::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid != 0;
        if (errno != EINTR) return false;
    }
}

} // namespace

struct CCommand::State {
    // Guards the state shared with the reader thread, which holds it except while it sleeps in
    // poll. A caller that also needs writeMutex or one of the reader locks takes that one first.
    std::mutex mutex;
    // Held for the whole of a write call, so there is at most one pending record and the texts of
    // two writers never mix.
    std::mutex writeMutex;
    std::timed_mutex outputReader;
    std::timed_mutex errorReader;
    std::condition_variable changed;
    std::string outputBuffer;
    std::string errorBuffer;
    // The write being served. The writer keeps its own reference, so it can still read the result
    // after the loop has dropped this one.
    std::shared_ptr<Write> pending;
    std::exception_ptr failure;
    int mode = 0;
    // Positive while there is a child to signal or reap, and -1 before the spawn and after the
    // reaping, so a recycled process id is never signalled.
    int pid = -1;
    // Once the reader thread runs, it alone closes these three descriptors; the other threads set
    // a flag and let it do so. That is why the loop can poll them without holding the mutex.
    int inputFd = -1;
    int outputFd = -1;
    int errorFd = -1;
    // Why the input pipe closed without the caller asking: EPIPE once the child is reaped, or the
    // error of a failed write; later writes fail with it.
    int inputError = 0;
    int status = kNoStatus;
    int stopSignal = SIGTERM;
    bool inputClosed = false;
    bool stopRequested = false;
    bool stopSignalSent = false;
    bool killed = false;
    // The child leads a process group whose id is its own pid, so signals go to -pid and reach the
    // whole group.
    bool ownGroup = false;
    bool discardOutput = false;
    bool finished = false;
    Clock::time_point killDeadline;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // The last holder lets go: a child still running (a construction that failed half-way) is
    // killed and reaped, so nothing is left behind.
    ~State() {
        // Still positive only when the reader thread never ran its course, for example when it
        // could not be started.
        if (pid > 0) {
            ::kill(ownGroup ? -pid : pid, SIGKILL);
            int raw = 0;
            while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
            }
        }
        closeFd(inputFd);
        closeFd(outputFd);
        closeFd(errorFd);
    }

    // Ends the queued write with this error. It wakes nobody itself: the loop or serve notifies
    // afterwards, before or while giving up the mutex.
    void failPending(int error) {
        if (!pending) return;
        pending->error = error;
        pending->done = true;
        pending.reset();
    }

    void closeAll() {
        closeFd(inputFd);
        closeFd(outputFd);
        closeFd(errorFd);
    }

    void signal(int sig) {
        if (pid <= 0) return;
        if (::kill(ownGroup ? -pid : pid, sig) == 0) return;
        const int error = errno;
        // The process or group is already gone, which is what the signal was for.
        if (error == ESRCH) return;
        // EPERM can also come from a child that has exited but is not yet reaped; for one still
        // running it is a real failure.
        if (error == EPERM && hasExited(pid)) return;
        failErrno("signal command", error);
    }

    void recordReaped(int code) {
        status = code;
        pid = -1;
        // Recorded only if the pipe was still open, so an earlier write error or a close the
        // caller asked for is not replaced by EPIPE.
        if (inputFd >= 0) inputError = EPIPE;
        closeFd(inputFd);
        failPending(EPIPE);
    }

    void reap() {
        if (pid <= 0) return;
        // The loop sends the stop signal and sets killDeadline before it calls this, under the
        // same hold of the mutex, so the deadline is always set when it is read here.
        if (stopRequested && !killed) {
            siginfo_t info{};
            // WNOWAIT leaves the exited child unreaped, which keeps its pid, and so the group id,
            // from being reused before the SIGKILL below is sent.
            if (::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
                const int error = errno;
                // The child was already collected elsewhere in the process, so its real status
                // cannot be known.
                if (error == ECHILD) return recordReaped(kNoStatus);
                if (error != EINTR) failErrno("inspect command status", error);
            } else if (info.si_pid != 0 || Clock::now() >= killDeadline) {
                // Also after the child has exited: whatever it left in its group goes with it.
                signal(SIGKILL);
                killed = true;
            }
        }
        int raw = 0;
        const pid_t reaped = ::waitpid(pid, &raw, WNOHANG);
        // Still running; the loop asks again on its next round.
        if (reaped == 0) return;
        if (reaped < 0) {
            const int error = errno;
            if (error == EINTR) return;
            if (error != ECHILD) failErrno("wait for command", error);
            return recordReaped(kNoStatus);
        }
        recordReaped(encodeStatus(raw));
    }

    void readOnce(int& fd, std::string& buffer) {
        char chunk[kChunk];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            // Unwanted output is still read, since a child writing into a full pipe would block.
            if (!discardOutput) buffer.append(chunk, size_t(n));
            return;
        }
        // End of file comes when the last holder of the write end closes it, which may be a
        // process the child started rather than the child itself.
        if (n == 0) return closeFd(fd);
        const int error = errno;
        if (error == EINTR || error == EAGAIN) return;
        failErrno("read command output", error);
    }

    // Sends one chunk per round, so that output is read in between and a child that answers while
    // it reads cannot deadlock with its writer. A text of 40000 bytes goes out as 16384, 16384 and
    // 7232 when the pipe takes each chunk whole; after a short write the offset marks where to go
    // on.
    void writeOnce() {
        if (!pending || inputFd < 0) return;
        Write& w = *pending;
        const size_t count = std::min<uint64_t>(w.text.size() - w.offset, kChunk);
        const ssize_t n = ::write(inputFd, w.text.data() + w.offset, count);
        if (n >= 0) {
            w.offset += uint64_t(n);
            if (w.offset == w.text.size()) {
                w.error = 0;
                w.done = true;
                pending.reset();
            }
            return;
        }
        const int error = errno;
        if (error == EINTR || error == EAGAIN) return;
        // Kept so that later writes report this error instead of a plain closed input.
        inputError = error;
        closeFd(inputFd);
        failPending(error);
    }

    // The failure that ends the reader thread: kept for the owner, the child killed and reaped.
    void abandon(std::exception_ptr error) noexcept {
        // Stored before the pending write is failed, so the writer that wakes finds the failure
        // and rethrows it instead of reporting ECANCELED.
        failure = std::move(error);
        closeAll();
        failPending(ECANCELED);
        if (pid > 0) {
            ::kill(ownGroup ? -pid : pid, SIGKILL);
            int raw = 0;
            // This wait blocks with the mutex held, but the child has just been sent SIGKILL.
            while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
            }
            pid = -1;
        }
    }

    static void serve(std::shared_ptr<State> self) noexcept;
    void loop(std::unique_lock<std::mutex>& lock);
};

void CCommand::State::loop(std::unique_lock<std::mutex>& lock) {
    // The mask belongs to this thread alone, so signal handling in the rest of the process is
    // unchanged.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    // A write into a pipe the child has closed must come back as EPIPE, not end the process.
    if (const int rc = pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr))
        failErrno("block command SIGPIPE", rc);

    lock.lock();
    for (;;) {
        if (stopRequested && !stopSignalSent) {
            // The pipes close before the signal goes out, so output not yet read is given up and
            // the loop has just the child left to wait for.
            closeAll();
            failPending(ECANCELED);
            signal(stopSignal);
            stopSignalSent = true;
            killDeadline = Clock::now() + kKillGrace;
        }
        if (inputClosed) {
            closeFd(inputFd);
            failPending(ECANCELED);
        }
        reap();
        // Both conditions are needed: output may remain in the pipes after the child is reaped,
        // and a child may close its output long before it exits.
        if (pid <= 0 && outputFd < 0 && errorFd < 0) return;

        // The input pipe is polled only while a write is queued. An idle pipe is nearly always
        // writable, so poll would return at once and the loop would spin.
        std::array<pollfd, 3> entries{
            {{outputFd, POLLIN, 0}, {errorFd, POLLIN, 0}, {pending ? inputFd : -1, POLLOUT, 0}}};
        changed.notify_all();
        lock.unlock();
        const int ready = ::poll(entries.data(), entries.size(), kPollMilliseconds);
        // Saved before the mutex is taken again, since locking may change errno.
        const int pollError = errno;
        lock.lock();
        if (ready < 0) {
            if (pollError == EINTR) continue;
            failErrno("poll command pipes", pollError);
        }
        for (const pollfd& entry : entries)
            if (entry.revents & POLLNVAL) failErrno("poll command pipe", EBADF);
        if (entries[0].revents) readOnce(outputFd, outputBuffer);
        if (entries[1].revents) readOnce(errorFd, errorBuffer);
        if (entries[2].revents) writeOnce();
        changed.notify_all();
    }
}

void CCommand::State::serve(std::shared_ptr<State> self) noexcept {
    // Starts unlocked because loop blocks SIGPIPE before it locks. An exception can therefore
    // arrive with or without the lock, and the handler takes it only if needed.
    std::unique_lock<std::mutex> lock(self->mutex, std::defer_lock);
    try {
        self->loop(lock);
    } catch (...) {
        if (!lock.owns_lock()) lock.lock();
        self->abandon(std::current_exception());
    }
    // Set with the mutex held, after success and failure alike; stopAndWait, wait and kill sleep
    // until they see it. The lock is released before the self reference is dropped, so the mutex
    // outlives it.
    self->finished = true;
    self->changed.notify_all();
}

namespace {

// The spawn's own resources, released on every path; the parent's pipe ends live in the state.
struct SpawnParts {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool haveActions = false;
    bool haveAttributes = false;
    int inputRead = -1;
    int outputWrite = -1;
    int errorWrite = -1;

    SpawnParts() = default;
    SpawnParts(const SpawnParts&) = delete;
    SpawnParts& operator=(const SpawnParts&) = delete;
    ~SpawnParts() {
        if (haveActions) posix_spawn_file_actions_destroy(&actions);
        if (haveAttributes) posix_spawnattr_destroy(&attributes);
        closeFd(inputRead);
        closeFd(outputWrite);
        closeFd(errorWrite);
    }
};

// Moves a pipe end numbered 0 to 2 above them, so that the child's dup2 onto its standard
// streams can never close another pipe end.
void liftAboveStandard(int& fd) {
    // If pipe2 returned 0 and 3 for an input pipe, the read end 0 becomes a higher number. No pipe
    // end then shares a number with a dup2 target, and closing the originals in the child cannot
    // close its standard streams.
    if (fd > 2) return;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) failErrno("duplicate command pipe", errno);
    ::close(fd);
    fd = moved;
}

// Both ends are close-on-exec from the start, so no child spawned elsewhere inherits them.
void makePipe(int& readEnd, int& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) < 0) failErrno("create command pipe", errno);
    // Stored in the owner's variables before they are moved, so a failure in either lift leaves
    // both ends to be closed by their owner.
    readEnd = fds[0];
    writeEnd = fds[1];
    liftAboveStandard(readEnd);
    liftAboveStandard(writeEnd);
}

// The loop reads and writes with the mutex held, so a blocking call would stall the owner's calls
// too. The flag is set on the parent's ends, and the child's ends stay blocking.
void setNonBlocking(int fd) {
    if (fd < 0) return;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) failErrno("configure command pipe", errno);
}

void prepared(int rc) {
    if (rc != 0) failErrno("prepare command spawn", rc);
}

void spawn(CCommand::State& state, const cstr& command, int mode, const CVector<cstr>* args) {
    std::lock_guard serialised(CCommand::registry_().spawnMutex);

    struct sigaction childSignal {};
    if (::sigaction(SIGCHLD, nullptr, &childSignal) < 0) failErrno("inspect child signal handling", errno);
    // sa_handler has a meaning only without SA_SIGINFO, hence the first test. With SIGCHLD ignored
    // or SA_NOCLDWAIT set, the system discards the exit status and reap could not learn it.
    const bool ignored = !(childSignal.sa_flags & SA_SIGINFO) && childSignal.sa_handler == SIG_IGN;
    if (ignored || (childSignal.sa_flags & SA_NOCLDWAIT))
        throw CError(cstr("CCommand requires waitable children (SIGCHLD)"));

    SpawnParts parts;
    prepared(posix_spawn_file_actions_init(&parts.actions));
    parts.haveActions = true;
    if (const int rc = posix_spawnattr_init(&parts.attributes)) failErrno("initialize command spawn", rc);
    parts.haveAttributes = true;

    if (mode & CCommand::Input) makePipe(parts.inputRead, state.inputFd);
    if (mode & (CCommand::Output | CCommand::OutputWithError)) makePipe(state.outputFd, parts.outputWrite);
    if (mode & CCommand::Error) makePipe(state.errorFd, parts.errorWrite);

    posix_spawn_file_actions_t* actions = &parts.actions;
    if (mode & CCommand::Input) prepared(posix_spawn_file_actions_adddup2(actions, parts.inputRead, 0));
    if (mode & (CCommand::Output | CCommand::OutputWithError))
        prepared(posix_spawn_file_actions_adddup2(actions, parts.outputWrite, 1));
    if (mode & CCommand::OutputWithError)
        prepared(posix_spawn_file_actions_adddup2(actions, parts.outputWrite, 2));
    if (mode & CCommand::Error) prepared(posix_spawn_file_actions_adddup2(actions, parts.errorWrite, 2));
    // These closes run in the child after the dup2 actions, which have already copied the ends it
    // needs to 0, 1 and 2.
    for (int fd :
         {parts.inputRead, state.inputFd, state.outputFd, parts.outputWrite, state.errorFd, parts.errorWrite})
        if (fd >= 0) prepared(posix_spawn_file_actions_addclose(actions, fd));

    setNonBlocking(state.inputFd);
    setNonBlocking(state.outputFd);
    setNonBlocking(state.errorFd);

    // With a piped input the child always leads a group of its own, so a stop reaches everything it
    // started; otherwise only when it cannot be part of a terminal's foreground job.
    state.ownGroup = (mode & CCommand::Input) || !::isatty(STDIN_FILENO);
    // Blocked and ignored signals are inherited across exec, so the child gets an empty mask and
    // the default SIGPIPE whatever this process has set.
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    prepared(posix_spawnattr_setsigmask(&parts.attributes, &noSignals));
    prepared(posix_spawnattr_setsigdefault(&parts.attributes, &defaults));
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (state.ownGroup) {
        // Group 0 means a new group named after the child's own pid.
        prepared(posix_spawnattr_setpgroup(&parts.attributes, 0));
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    prepared(posix_spawnattr_setflags(&parts.attributes, flags));

    // Holds borrowed pointers into command and args, both of which outlive the spawn call.
    std::vector<const char*> argv;
    const char* program = nullptr;
    if (args) {
        // With args, command is the file to run, looked up through PATH by posix_spawnp, and args
        // supplies the whole argument list including argv[0].
        program = command.c_str();
        argv.reserve(args->size() + 1);
        for (const cstr& arg : *args)
            argv.push_back(arg.c_str());
    } else if (mode & CCommand::Zsh) {
        program = "/bin/zsh";
        argv = {"zsh"};
        // Turns off job control in the interactive shell, which would otherwise put jobs into
        // groups of their own, out of reach of a signal to the child's group.
        if (state.ownGroup) argv.push_back("+m");
        argv.push_back("-ic");
        argv.push_back(command.c_str());
    } else {
        program = "/bin/bash";
        argv = {"bash", "-lc", command.c_str()};
    }
    argv.push_back(nullptr);

    pid_t pid = -1;
    char* const* argvData = const_cast<char* const*>(argv.data());
    // The child copies the environment while it starts; the library's own changes wait for that.
    std::lock_guard environment(detail::environmentMutex());
    const int rc = args ? posix_spawnp(&pid, program, actions, &parts.attributes, argvData, environ)
                        : posix_spawn(&pid, program, actions, &parts.attributes, argvData, environ);
    if (rc != 0)
        throw CError(cstr("failed to start command: ") + command + " (errno " + std::to_string(rc) + ")");
    // Set last: until the spawn has succeeded, destroying the state closes pipes and signals
    // nothing.
    state.pid = pid;
}

bool hasNul(const cstr& text) noexcept {
    return text.find('\0') != cstr::npos;
}

void check(const cstr& command, int mode, const CVector<cstr>* args) {
    if ((mode & CCommand::OutputWithError) && (mode & (CCommand::Output | CCommand::Error)))
        throw CError(cstr("OutputWithError mode cannot be combined with Output or Error"));
    if (mode < 0 || mode > 63) throw CError(cstr("invalid command mode"));
    // Arguments reach the child as C strings, so "echo a" followed by a NUL and more text would
    // silently run as just "echo a".
    if (hasNul(command)) throw CError(cstr("command contains a NUL byte"));
    if (!args) return;
    if (args->empty() || args->front().empty())
        throw CError(cstr("command requires a nonempty executable name"));
    if (mode & CCommand::Zsh) throw CError(cstr("Zsh mode requires a shell command"));
    for (const cstr& arg : *args)
        if (hasNul(arg)) throw CError(cstr("command argument contains a NUL byte"));
}

// Sets stop requested and waits until the reader thread is done.
void stopAndWait(CCommand::State& state) {
    std::unique_lock lock(state.mutex);
    state.stopRequested = true;
    state.changed.wait(lock, [&] { return state.finished; });
}

} // namespace

CCommand::Registry& CCommand::registry_() {
    // Never deleted, so a command destroyed during static destruction still finds the registry.
    static Registry* const registry = new Registry();
    return *registry;
}

CCommand::CCommand(const cstr& command, int mode, const CVector<cstr>* args)
    : command_(command), mode_(mode) {
    check(command, mode, args);

    std::shared_ptr<State> state;
    try {
        state = std::make_shared<State>();
    } catch (...) {
        translateCurrentException();
    }
    state->mode = mode;
    spawn(*state, command, mode, args);

    // Copied before the reader thread exists, so no lock is needed. They are the values at the
    // start and do not change when the loop closes the pipes or reaps the child.
    pid_ = state->pid;
    input_ = state->inputFd;
    output_ = state->outputFd;
    error_ = (mode & OutputWithError) ? state->outputFd : state->errorFd;

    std::thread reader;
    try {
        reader = std::thread(&State::serve, state);
    } catch (const std::system_error&) {
        throw CExternalError(cstr("thread constructor failed"), std::current_exception());
    } catch (...) {
        translateCurrentException();
    }
    try {
        reader.detach();
    } catch (...) {
        {
            std::lock_guard lock(state->mutex);
            state->stopRequested = true;
        }
        // With stop requested the thread ends by itself, and it has to be joined because
        // destroying a joinable std::thread terminates the process.
        reader.join();
        translateCurrentException();
    }

    Registry& registry = registry_();
    try {
        {
            std::lock_guard lock(registry.mapMutex);
            // The map is keyed by the object's address, and the entry shares the state with the
            // reader thread.
            registry.commands.emplace(this, state);
        }
        const bool detached = mode & Detached;
        // The callback holds the state itself, so it does not look the command up in the registry.
        CResourceManager::add(this, [state, detached] {
            if (!detached) stopAndWait(*state);
        });
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the child is stopped and
        // the map entry removed here.
        stopAndWait(*state);
        {
            std::lock_guard lock(registry.mapMutex);
            registry.commands.erase(this);
        }
        translateCurrentException();
    }
}

CCommand::~CCommand() {
    try {
        CResourceManager::remove(this);
        Registry& registry = registry_();
        std::shared_ptr<State> state;
        {
            std::lock_guard lock(registry.mapMutex);
            auto found = registry.commands.find(this);
            // Copied out so that mapMutex is free during the stop; holding it would block every
            // other command's calls for as long as the child takes to end.
            if (found != registry.commands.end()) state = found->second;
        }
        if (state) {
            if (mode_ & Detached) {
                // The reader thread goes on until the child ends and then frees the state.
                std::lock_guard lock(state->mutex);
                // The child sees the end of its input, and its output is still drained but no
                // longer kept, so it can run on without filling memory or blocking.
                state->discardOutput = true;
                state->inputClosed = true;
                state->outputBuffer.clear();
                state->errorBuffer.clear();
            } else {
                stopAndWait(*state);
            }
        }
        std::lock_guard lock(registry.mapMutex);
        registry.commands.erase(this);
    } catch (...) {
        // A destructor reports nothing; the state's own release still reaps the child.
    }
}

std::shared_ptr<CCommand::State> CCommand::state_() const {
    Registry& registry = registry_();
    std::lock_guard lock(registry.mapMutex);
    auto found = registry.commands.find(this);
    if (found == registry.commands.end()) {
        static const char* const notFound = "unordered_map::at: key not found";
        throw COutOfRangeError(cstr(notFound), std::make_exception_ptr(std::out_of_range(notFound)));
    }
    // The returned reference keeps the state alive after mapMutex is released.
    return found->second;
}

void CCommand::finish() {
    if (mode_ & Detached) return;
    const std::shared_ptr<State> state = state_();
    // Stops the child rather than waiting for it to end on its own, as wait does.
    stopAndWait(*state);
    std::lock_guard lock(state->mutex);
    if (state->failure) std::rethrow_exception(state->failure);
}

void CCommand::write(const cstr& text) {
    const std::shared_ptr<State> state = state_();
    std::lock_guard oneWriter(state->writeMutex);
    std::shared_ptr<Write> record;
    try {
        record = std::make_shared<Write>();
        record->text = text;
    } catch (...) {
        translateCurrentException();
    }
    std::unique_lock lock(state->mutex);
    if (state->failure) std::rethrow_exception(state->failure);
    // A negative inputFd without an inputError means the pipe was never requested. With an
    // inputError, the child or the pipe failed, and that error is reported next.
    if (state->inputClosed || state->stopRequested || (state->inputFd < 0 && !state->inputError))
        throw CError(cstr("command input is closed or was not requested"));
    // A child that exited and was reaped gets the same answer as a write that met its end first.
    if (state->inputFd < 0) failErrno("write command input", state->inputError);
    // An empty text still gets the checks above but is never queued, as there is nothing to send.
    if (record->text.empty()) return;
    state->pending = record;
    state->changed.wait(lock, [&] { return record->done; });
    // Checked before record->error, which is just ECANCELED when the thread was abandoned.
    if (state->failure) std::rethrow_exception(state->failure);
    if (record->error) failErrno("write command input", record->error);
}

int CCommand::wait() {
    const std::shared_ptr<State> state = state_();
    std::unique_lock lock(state->mutex);
    // Closing the input lets a child that reads to the end of its input finish; without it both
    // sides could wait forever.
    state->inputClosed = true;
    // finished also requires the output pipes to have ended, so a background process that keeps
    // one open delays the return beyond the child's own exit.
    state->changed.wait(lock, [&] { return state->finished; });
    if (state->failure) std::rethrow_exception(state->failure);
    return state->status;
}

bool CCommand::read(cstr& text, int stream, Clock::time_point deadline, bool all) {
    const bool errorStream = stream == 1;
    if (errorStream && !(mode_ & (Error | OutputWithError)))
        throw CError(cstr("command was not started with error mode"));
    if (!errorStream && !(mode_ & (Output | OutputWithError)))
        throw CError(cstr("command was not started with output mode"));

    const std::shared_ptr<State> state = state_();
    // Under OutputWithError both streams arrive in one pipe, so a read of either takes from the
    // output buffer and uses its lock.
    const bool separate = errorStream && !(mode_ & OutputWithError);
    std::timed_mutex& readerLock = separate ? state->errorReader : state->outputReader;
    std::string& buffer = separate ? state->errorBuffer : state->outputBuffer;
    int& fd = separate ? state->errorFd : state->outputFd;
    const bool unlimited = deadline == Clock::time_point::max();

    // One reader per stream at a time, so two readers cannot split it between them. Waiting for
    // this turn counts against the deadline, and running out leaves text untouched.
    std::unique_lock<std::timed_mutex> oneReader(readerLock, std::defer_lock);
    if (all || unlimited)
        oneReader.lock();
    else if (!oneReader.try_lock_until(deadline))
        return false;

    std::unique_lock lock(state->mutex);
    // A closed pipe counts as ready, so a read at the end of the stream returns true and appends
    // nothing.
    const auto ready = [&] { return !buffer.empty() || fd < 0 || state->failure; };
    const auto take = [&] {
        if (state->failure) std::rethrow_exception(state->failure);
        text.append(buffer);
        buffer.clear();
    };
    if (all) {
        for (;;) {
            state->changed.wait(lock, ready);
            take();
            // Tested under the same hold of the mutex as the take above, so no bytes can arrive
            // between the last take and the end. This branch ignores the deadline.
            if (fd < 0) return true;
        }
    }
    if (unlimited)
        state->changed.wait(lock, ready);
    else if (!state->changed.wait_until(lock, deadline, ready))
        return false;
    take();
    return true;
}

} // namespace vx

namespace vx {

void CCommand::kill(bool wait) {
    const std::shared_ptr<State> state = state_();
    std::unique_lock lock(state->mutex);
    state->stopRequested = true;
    state->changed.notify_all();
    // Without waiting, the call returns before the signal is sent; the loop sends it on its next
    // round.
    if (!wait) return;
    state->changed.wait(lock, [&] { return state->finished; });
    if (state->failure) std::rethrow_exception(state->failure);
}

void CCommand::closeInput() {
    const std::shared_ptr<State> state = state_();
    std::unique_lock lock(state->mutex);
    state->inputClosed = true;
    state->changed.notify_all();
    // Returns once the descriptor is really closed rather than just marked. A write still queued
    // by another thread then fails with ECANCELED.
    state->changed.wait(lock, [&] { return state->inputFd < 0 || state->finished; });
}

bool CCommand::exited() {
    const std::shared_ptr<State> state = state_();
    std::lock_guard lock(state->mutex);
    if (state->failure) std::rethrow_exception(state->failure);
    // Can turn true before wait would return, since the pipes may still hold output after the
    // child is reaped.
    return state->pid <= 0 && state->status >= 0;
}

Clock::time_point CCommand::deadline(double seconds) {
    const int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    // The seconds left until the clock's 64-bit nanosecond count would overflow.
    const double room = double(std::numeric_limits<int64_t>::max() - now) / 1e9;
    // Written as a negated acceptance so that NaN, for which each comparison is false, is refused
    // along with negative and infinite values.
    if (!(seconds == 0.0 || (std::isfinite(seconds) && seconds > 0.0)) || !(seconds < room))
        throw CError(cstr("command timeout must be finite, nonnegative, and representable"));
    // A timeout of 1.5 gives now + 1500000000 nanoseconds, and fractions of a nanosecond are cut
    // off.
    return Clock::time_point(std::chrono::nanoseconds(now + int64_t(seconds * 1e9)));
}

} // namespace vx
