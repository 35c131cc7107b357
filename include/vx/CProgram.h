// The program frame: the one program object of a command-line program or service. It declares
// options, turns the command line and the `.kcfg` configuration files into one configuration value,
// routes signals to a delegate on a thread of its own and ends the program in one orderly way.
//
// Calling order: declare every option, parse the command line, construct the one CProgram from the
// result, install a delegate, run, and end through CProgram::exit or a return from main.
#pragma once

#include <cstdint>
#include <functional>

#include "vx/cPath.h"
#include "vx/cstr.h"
#include "vx/cvar.h"

namespace vx {

// Receives the program's signals on the signal thread. The base class is the default delegate: it
// ends the program with status 0 on SIGINT and reports every other fatal signal with a stack trace
// before ending with status 1.
class CProgramDelegate {
public:
    virtual void signal(int signal);
};

class CProgram {
public:
    // Creates the process's one program instance from an argument value (normally parseArgs'
    // result): loads the configuration and starts signal handling.
    explicit CProgram(cvar&& arguments);
    CProgram(const CProgram&) = delete;
    CProgram& operator=(const CProgram&) = delete;
    // Changes nothing: the instance lives until the process ends.
    ~CProgram() = default;

    // ---- options ----
    // Declares an option; `names` is the canonical name followed by aliases, separated by ":".
    // The default's kind is the option's kind.
    static void option(const cstr& names, const cvar& defaultValue, const cstr& help, bool required = false,
                       bool repeatable = false);
    // The command line as an argument value: canonical option names to typed values, "#name" for
    // --name, and "#" for argv[0] followed by the positional arguments. Reads no files.
    static cvar parseArgs(int argc, char** argv);

    // ---- configuration ----
    // Copies, so that a concurrent configure cannot change what a caller holds.
    static cvar args();
    static cstr home();
    // Reloads the configuration files with the arguments given at construction.
    static void configure();
    static uint64_t threads();
    static void setUsage(const cstr& text);
    static cstr usage();

    // ---- signals ----
    // Null restores the default delegate. Once this returns, the old delegate gets no more calls.
    static void setDelegate(CProgramDelegate* delegate);
    static CProgramDelegate* delegate();
    // Delivers one signal to the current delegate (nothing once the program is exiting).
    static void handleSignal(int signal);
    static bool isFatal(int signal);
    static cstr signalName(int signal);

    // ---- exit ----
    // Runs the exit callbacks once, newest first, and ends the process with `status`.
    [[noreturn]] static void exit(int status);
    static void onExit(std::function<void()> callback);
    // The calling thread's stack as text, one frame a line.
    static cstr stackTrace();
};

} // namespace vx
