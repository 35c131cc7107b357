// Signals: a handler that only records the signal and wakes a pipe, and one signal thread that
// hands each recorded signal to the program's delegate.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <system_error>

#include "program/ProgramState.h"

namespace vx {

namespace {

struct SignalInfo {
    int number;
    const char* name;
    bool fatal;
};

// The named signals, by name: numbers are this host's, so signals that have no entry (SIGSTKFLT,
// SIGIO, SIGPWR and the real-time ones) are unnamed and not fatal.
constexpr SignalInfo SignalTable[] = {
    {SIGHUP, "SIGHUP", true},    {SIGINT, "SIGINT", true},      {SIGQUIT, "SIGQUIT", true},
    {SIGILL, "SIGILL", true},    {SIGTRAP, "SIGTRAP", true},    {SIGABRT, "SIGABRT", true},
    {SIGFPE, "SIGFPE", true},    {SIGKILL, "SIGKILL", true},    {SIGBUS, "SIGBUS", true},
    {SIGSEGV, "SIGSEGV", true},  {SIGSYS, "SIGSYS", true},      {SIGPIPE, "SIGPIPE", true},
    {SIGALRM, "SIGALRM", true},  {SIGTERM, "SIGTERM", true},    {SIGURG, "SIGURG", false},
    {SIGSTOP, "SIGSTOP", false}, {SIGTSTP, "SIGTSTP", false},   {SIGCONT, "SIGCONT", false},
    {SIGCHLD, "SIGCHLD", false}, {SIGTTIN, "SIGTTIN", false},   {SIGTTOU, "SIGTTOU", false},
    {SIGXCPU, "SIGXCPU", true},  {SIGXFSZ, "SIGXFSZ", true},    {SIGVTALRM, "SIGVTALRM", true},
    {SIGPROF, "SIGPROF", true},  {SIGWINCH, "SIGWINCH", false}, {SIGUSR1, "SIGUSR1", false},
    {SIGUSR2, "SIGUSR2", false},
};

const SignalInfo* findSignal(int number) {
    for (const SignalInfo& info : SignalTable)
        if (info.number == number) return &info;
    return nullptr;
}

// What the handler touches besides errno and one write; lock-free, so safe in signal context.
std::atomic<int> signalWriteFd{-1};
std::atomic<uint64_t> pendingSignals{0};
std::atomic<int> activeHandlers{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free);

// The record of the signal thread running on this thread; null on every other thread.
thread_local rk::SignalPipe* ownPipe = nullptr;

[[noreturn]] void failSystem(const char* operation, int error) {
    throw CError(cstr("CProgram: ") + operation + ": " + std::system_category().message(error));
}

void onSignal(int signal) {
    const int savedErrno = errno;
    activeHandlers.fetch_add(1);
    const int fd = signalWriteFd.load(std::memory_order_acquire);
    if (fd >= 0) {
        pendingSignals.fetch_or(uint64_t(1) << (unsigned(signal) % 64));
        const char byte = 0;
        // A full pipe already guarantees a wake-up, so any other failure is ignored.
        while (::write(fd, &byte, 1) < 0 && errno == EINTR) {
        }
    }
    activeHandlers.fetch_sub(1);
    errno = savedErrno;
}

bool isOurHandler(const struct sigaction& action) {
    return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == onSignal;
}

void restoreSignalHandlers(rk::SignalPipe& record) {
    signalWriteFd.store(-1, std::memory_order_release);
    for (size_t i = 0; i < rk::HandledCount; ++i) {
        if (!record.installed[i]) continue;
        struct sigaction current = {};
        // A handler that someone else installed in the meantime stays.
        if (::sigaction(rk::HandledSignals[i], nullptr, &current) == 0 && isOurHandler(current))
            ::sigaction(rk::HandledSignals[i], &record.saved[i], nullptr);
        record.installed[i] = false;
    }
    while (activeHandlers.load() != 0)
        std::this_thread::yield();
}

void closeSignalPipe(rk::SignalPipe& record) {
    for (int* fd : {&record.readFd, &record.writeFd}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

void markEnded(rk::SignalPipe& record, bool parked) {
    std::lock_guard lock(record.endMutex);
    (parked ? record.parked : record.ended) = true;
    // Notified under the lock: once it is released the record may be freed.
    record.endChanged.notify_all();
}

void signalThread(rk::SignalPipe* record) {
    ownPipe = record;
    char bytes[64];
    while (!record->stop.load(std::memory_order_acquire)) {
        const ssize_t got = ::read(record->readFd, bytes, sizeof bytes);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (record->stop.load(std::memory_order_acquire)) break;
        // Several arrivals of one signal before this exchange make one call.
        const uint64_t taken = pendingSignals.exchange(0);
        for (const int signal : rk::HandledSignals) {
            if (record->stop.load(std::memory_order_acquire)) break;
            if (taken & (uint64_t(1) << (unsigned(signal) % 64))) CProgram::handleSignal(signal);
        }
    }
    ownPipe = nullptr;
    markEnded(*record, false);
}

} // namespace

namespace rk {

std::unique_ptr<SignalPipe> startSignals() {
    auto record = std::make_unique<SignalPipe>();
    try {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) failSystem("pipe", errno);
        record->readFd = fds[0];
        record->writeFd = fds[1];
        // A handler must never block on a full pipe.
        const int flags = ::fcntl(record->writeFd, F_GETFL);
        if (flags < 0 || ::fcntl(record->writeFd, F_SETFL, flags | O_NONBLOCK) != 0)
            failSystem("fcntl", errno);

        pendingSignals.store(0);
        signalWriteFd.store(record->writeFd, std::memory_order_release);
        for (size_t i = 0; i < HandledCount; ++i) {
            if (::sigaction(HandledSignals[i], nullptr, &record->saved[i]) != 0)
                failSystem("sigaction", errno);
            // A signal ignored at construction stays ignored and is never dispatched.
            const struct sigaction& saved = record->saved[i];
            if (!(saved.sa_flags & SA_SIGINFO) && saved.sa_handler == SIG_IGN) continue;
            struct sigaction action = {};
            action.sa_handler = onSignal;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            if (::sigaction(HandledSignals[i], &action, nullptr) != 0) failSystem("sigaction", errno);
            record->installed[i] = true;
        }
        record->thread = std::thread(signalThread, record.get());
    } catch (...) {
        restoreSignalHandlers(*record);
        closeSignalPipe(*record);
        throw;
    }
    return record;
}

void stopSignals(std::unique_ptr<SignalPipe> record) {
    if (!record) return;
    record->stop.store(true, std::memory_order_release);
    restoreSignalHandlers(*record);
    if (record->writeFd >= 0) {
        const char byte = 0;
        while (::write(record->writeFd, &byte, 1) < 0 && errno == EINTR) {
        }
    }
    if (record->thread.joinable()) {
        if (record->thread.get_id() == std::this_thread::get_id()) {
            // A delegate on the signal thread is ending the program.
            record->thread.detach();
            ownPipe = nullptr;
        } else {
            std::unique_lock lock(record->endMutex);
            record->endChanged.wait(lock, [&] { return record->ended || record->parked; });
            const bool parked = record->parked;
            lock.unlock();
            if (parked)
                record->thread.detach();
            else
                record->thread.join();
        }
    }
    closeSignalPipe(*record);
}

void parkSignalThread() {
    SignalPipe* record = ownPipe;
    if (!record) return;
    ownPipe = nullptr;
    markEnded(*record, true);
}

} // namespace rk

void CProgramDelegate::signal(int signal) {
    if (signal < 0) return;
    if (signal == SIGINT) CProgram::exit(0);
    if (!CProgram::isFatal(signal)) return;
    std::cerr << "CProgram received: " << CProgram::signalName(signal) << std::endl;
    std::cerr << CProgram::stackTrace() << std::flush;
    CProgram::exit(1);
}

void CProgram::setDelegate(CProgramDelegate* delegate) {
    rk::ProgramState& state = rk::enterProgram();
    std::lock_guard lock(state.delegateMutex);
    state.currentDelegate = delegate ? delegate : &state.defaultDelegate;
}

CProgramDelegate* CProgram::delegate() {
    rk::ProgramState& state = rk::enterProgram();
    std::lock_guard lock(state.delegateMutex);
    return state.currentDelegate;
}

void CProgram::handleSignal(int signal) {
    rk::ProgramState& state = rk::enterProgram();
    // Bounded waits, so that a signal that meets a busy delegate gives up once the exit begins.
    for (;;) {
        if (state.exiting.load()) return;
        if (state.delegateMutex.try_lock_until(std::chrono::steady_clock::now() +
                                               std::chrono::milliseconds(10)))
            break;
    }
    std::unique_lock lock(state.delegateMutex, std::adopt_lock);
    if (state.exiting.load()) return;
    try {
        state.currentDelegate->signal(signal);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "CProgram signal delegate: %s\n", e.what());
        CProgram::exit(1);
    } catch (...) {
        std::fprintf(stderr, "CProgram signal delegate: unknown exception\n");
        CProgram::exit(1);
    }
}

bool CProgram::isFatal(int signal) {
    const SignalInfo* info = findSignal(signal);
    return info && info->fatal;
}

cstr CProgram::signalName(int signal) {
    const SignalInfo* info = findSignal(signal);
    return info ? cstr(info->name) : "signal " + std::to_string(signal);
}

} // namespace vx
