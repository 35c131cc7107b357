// One instance of a command on one machine, and one of its output streams.
#pragma once

#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>

#include "vx/CCommand.h"
#include "vx/cstr.h"

struct JobStream {
    std::unique_ptr<std::ofstream> file; // the instance's log file; null when logging is off
    vx::cstr line;                       // pending partial output line
    bool closed = false;
};

struct Job {
    vx::cstr host;
    uint64_t index = 0;
    vx::cstr command;
    std::unique_ptr<vx::CCommand> process;
    JobStream out;
    JobStream err;
    vx::cstr errorTail;
    vx::cstr failure;
    int64_t started = 0; // steady-clock nanoseconds
    int64_t cancelDeadline = 0;
    int64_t exitedAt = std::numeric_limits<int64_t>::max();
    bool cancelSent = false;
    bool abandoned = false;
    bool done = false;
    int32_t status = 125;

    Job() = default;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
};
