// External commands: one child process with optional pipes to its standard streams, served by
// a reader thread of its own. Exit statuses: the exit code (0 to 255); 2147483646 - s for a child
// ended by signal s; 2147483647 when no status could be had.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "vx/CResource.h"
#include "vx/cstr.h"
#include "vx/cvar/containers.h"

namespace vx {

class CCommand : public CResource {
public:
    // Mode bits.
    static constexpr int Input = 1;           // a pipe to the child's standard input, fed by write
    static constexpr int Output = 2;          // standard output captured
    static constexpr int Error = 4;           // standard error captured
    static constexpr int OutputWithError = 8; // both into one pipe, read as the output stream
    static constexpr int Detached = 16;       // finish and destruction neither stop nor wait
    static constexpr int Zsh = 32;            // a shell command runs under zsh instead of bash

    // One text on its way to the child's standard input, shared by the writer and the reader thread.
    struct Write {
        cstr text;
        uint64_t offset = 0;
        int error = 0;
        bool done = false;
    };

    // Everything the reader thread and the owners share; defined with the implementation.
    struct State;

    struct Registry {
        std::mutex mapMutex;
        // Makes every spawn of the process run alone, from the SIGCHLD check to closing the
        // child's pipe ends, so no child inherits another's pipes.
        std::mutex spawnMutex;
        std::unordered_map<const CCommand*, std::shared_ptr<State>> commands;
    };
    // The process-wide command registry, built on first use and never destroyed.
    static Registry& registry_();

    // Runs `command` as a shell command when `args` is null; otherwise runs the executable
    // `command` (searched on PATH when it has no slash) with `args` as its whole argument vector.
    CCommand(const cstr& command, int mode, const CVector<cstr>* args = nullptr);
    CCommand(const CCommand&) = delete;
    CCommand& operator=(const CCommand&) = delete;
    ~CCommand() override;

    // Unless Detached: stops the child (SIGTERM, then SIGKILL one second later) and waits for the
    // reader thread; rethrows a failure of the reader thread.
    void finish() override;
    // Returns once the child has taken all of `text` on its standard input.
    void write(const cstr& text);
    // Closes the child's standard input, waits until it has ended and its output is drained, and
    // returns its exit status.
    int wait();
    // Appends captured text of stream 0 (output) or 1 (error) to `text`. With `all`, everything up
    // to the end of the stream; without, what is there or arrives before `deadline`, returning
    // false when nothing came and the stream is still open.
    bool read(cstr& text, int stream, std::chrono::steady_clock::time_point deadline, bool all);
    // Asks the reader thread to stop the child (its pipes closed, SIGTERM, SIGKILL one second
    // later); with `wait`, also waits until it has been reaped and rethrows a stored failure.
    void kill(bool wait);
    // Closes the child's standard input and returns once it is closed.
    void closeInput();
    // Whether the child has been reaped and its status recorded; rethrows a stored failure.
    bool exited();
    // The steady-clock time `seconds` from now; refuses negative, non-finite and unrepresentable
    // time-outs.
    static std::chrono::steady_clock::time_point deadline(double seconds);

private:
    std::shared_ptr<State> state_() const;

    cstr command_;
    int pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int error_ = -1;
    int mode_ = 0;
};

} // namespace vx
