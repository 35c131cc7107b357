// The process-wide state behind vx::CProgram and the operations its components share.
#pragma once

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "vx/CProgram.h"
#include "vx/cvar.h"

namespace vx::rk {

struct ProgramOption {
    cstr name; // canonical: the first of the names
    CVector<cstr> names;
    cvar defaultValue; // its kind is the option's kind
    cstr help;
    bool required = false;
    bool repeatable = false;
};

// The handled signals, in the order of installing, dispatching and restoring.
inline constexpr int HandledSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,
                                         SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM};
inline constexpr size_t HandledCount = sizeof(HandledSignals) / sizeof(HandledSignals[0]);

// The self-pipe and signal thread, owned by the state from construction until the exit begins.
struct SignalPipe {
    int readFd = -1;
    int writeFd = -1;
    struct sigaction saved[HandledCount] = {};
    bool installed[HandledCount] = {};
    std::atomic<bool> stop{false};
    std::thread thread;

    // Whether the thread has left its loop, or is parked in a second CProgram::exit waiting for
    // the exit callbacks; either way stopping it must not wait for it to end.
    std::mutex endMutex;
    std::condition_variable endChanged;
    bool ended = false;
    bool parked = false;
};

struct ProgramState {
    std::mutex stateMutex;
    std::vector<ProgramOption> options;
    CHashMap<cstr, uint64_t> optionIndex; // every name and alias to its option's position
    bool instance = false;
    cvar givenArguments;
    cvar configuration;
    cstr home;
    cstr configName;
    cstr usageText;
    uint64_t threadCount = 1;
    std::unique_ptr<SignalPipe> signals;

    std::recursive_timed_mutex delegateMutex;
    CProgramDelegate defaultDelegate;
    CProgramDelegate* currentDelegate = &defaultDelegate;

    std::mutex exitMutex;
    std::vector<std::function<void()>> exitCallbacks;
    std::atomic<bool> exiting{false};
};

// The state, made on the first call (with the exit hook registered).
ProgramState& programState();
// What every member that uses the state does first: the terminate handler, then the state.
ProgramState& enterProgram();
void requireInstance(const ProgramState& state);
void requireNotExiting(const ProgramState& state);

const char* kvonTypeName(uint8_t tag);
void checkOptionValue(const ProgramOption& option, const cvar& value, const cstr& context);
void checkOptionEntry(const ProgramOption& option, const cvar& value, const cstr& context);
// The option a name or alias belongs to, or null.
const ProgramOption* findOption(const ProgramState& state, const cstr& name);
void checkConfigName(const cstr& name);

// Signals (the caller holds the state mutex for startSignals).
std::unique_ptr<SignalPipe> startSignals();
void stopSignals(std::unique_ptr<SignalPipe> record);
// Called by the signal thread when its delegate started a second exit: lets the exiting thread
// detach it instead of joining it. A no-op on other threads.
void parkSignalThread();

// Exit.
bool runExitCallbacks();
void installTerminateHandler();

// Stack traces.
cstr formatTrace(const detail::TraceRecord& record);

// Configuration.
struct LoadedConfiguration {
    cvar configuration;
    cstr home;
    cstr name;
};
LoadedConfiguration loadConfiguration(const ProgramState& state, const cvar& arguments);
cvar readConfigFile(const ProgramState& state, const cstr& path);

} // namespace vx::rk
