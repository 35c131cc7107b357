// Process utilities: running a command to completion, finding executables, and facts about the
// host and the running process.
#pragma once

#include <cstdint>

#include "vx/cstr.h"
#include "vx/cvar/containers.h"

namespace vx {

struct CRunResult {
    // The exit status as CCommand::wait reports it.
    int status = 0;
    cstr output;
    cstr error;
};

struct CMemoryUsage {
    uint64_t resident = 0;
    uint64_t virtualSize = 0;
};

// Runs the executable args[0] with `args` as its argument vector, feeds it `input`, closes its
// standard input and collects everything it writes.
CRunResult cRun(const CVector<cstr>& args, const cstr& input);
// cRun of "/bin/sh", "-c", command.
CRunResult cRunShell(const cstr& command, const cstr& input);
// The absolute path of the executable a shell would run for `name`, or empty when there is none.
cstr cFindExecutable(const cstr& name);
cstr cHostName();
// Resident and virtual size of the calling process, in bytes.
CMemoryUsage cProcessMemory();
// Memory the system can give to new work without swapping, in bytes.
uint64_t cAvailableMemory();
// The canonical path of the running executable.
cstr cExecutablePath();

} // namespace vx
