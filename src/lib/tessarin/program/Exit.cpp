// Ending the program: exit callbacks run once, newest first, whichever way the program ends, and a
// terminate handler that reports an uncaught framework error with the stack where it was made.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "program/ProgramState.h"

namespace vx {

namespace {

// Set on the thread whose call started the exit.
thread_local bool startedExit = false;
thread_local bool inTerminate = false;
std::terminate_handler previousTerminate = nullptr;

// Raw writes to descriptor 2: continued after partial writes, given up on any error but EINTR.
void writeError(const char* text, size_t length) noexcept {
    while (length > 0) {
        const ssize_t written = ::write(2, text, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text += written;
        length -= size_t(written);
    }
}

void writeError(const char* text) noexcept {
    writeError(text, std::strlen(text));
}

[[noreturn]] void onTerminate() {
    if (inTerminate) std::abort();
    inTerminate = true;
    try {
        if (const std::exception_ptr current = std::current_exception()) {
            try {
                std::rethrow_exception(current);
            } catch (const CError& error) {
                writeError("Uncaught vx::CError: ");
                if (const char* text = error.what()) writeError(text);
                writeError("\n");
                // The registry keys traces by the address of the error object, which rethrowing keeps.
                const cstr trace = rk::formatTrace(CError::findTrace_(&error));
                if (!trace.empty()) writeError(trace.data(), trace.size());
            } catch (...) {
            }
        }
    } catch (...) {
    }
    const std::terminate_handler previous = previousTerminate;
    if (previous && previous != onTerminate) {
        try {
            previous();
        } catch (...) {
        }
    }
    std::abort();
}

// A second exit while the first runs its callbacks: the first one ends the process, with its
// status, once the callbacks are done; this thread waits so the process does not end under them.
[[noreturn]] void waitForFirstExit(int status) {
    // On the exiting thread itself (a callback, or a later atexit handler) there is nothing to wait for.
    if (startedExit) std::_Exit(status);
    rk::parkSignalThread();
    for (;;)
        ::pause();
}

} // namespace

namespace rk {

void installTerminateHandler() {
    static const bool installed = [] {
        previousTerminate = std::set_terminate(onTerminate);
        return true;
    }();
    (void)installed;
}

bool runExitCallbacks() {
    ProgramState& state = programState();
    if (state.exiting.exchange(true)) return false;
    startedExit = true;

    std::unique_ptr<SignalPipe> record;
    {
        std::lock_guard lock(state.stateMutex);
        record = std::move(state.signals);
    }
    stopSignals(std::move(record));

    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard lock(state.exitMutex);
        callbacks.swap(state.exitCallbacks);
    }
    for (auto callback = callbacks.rbegin(); callback != callbacks.rend(); ++callback) {
        try {
            (*callback)();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "CProgram exit callback: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "CProgram exit callback: unknown exception\n");
        }
    }
    callbacks.clear();
    return true;
}

} // namespace rk

void CProgram::exit(int status) {
    rk::enterProgram();
    if (rk::runExitCallbacks()) std::exit(status);
    waitForFirstExit(status);
}

void CProgram::onExit(std::function<void()> callback) {
    if (!callback) throw CError("CProgram: empty exit callback");
    rk::ProgramState& state = rk::enterProgram();
    std::lock_guard lock(state.exitMutex);
    rk::requireNotExiting(state);
    try {
        state.exitCallbacks.push_back(std::move(callback));
    } catch (...) {
        translateCurrentException();
    }
}

} // namespace vx
