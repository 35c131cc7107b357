// The parallel task pool, program side: a cluster master that hands each task to the least loaded
// worker and returns a future of its result.
#pragma once

#include <cstddef>

#include "vx/CMessenger.h"
#include "vx/cvar.h"

namespace vx {

struct CPXFuture_;
class CPXMaster_;

// The outcome of one task; copies share it.
class CPXFuture {
public:
    // Adopts one reference on `state`.
    explicit CPXFuture(CPXFuture_* state) noexcept;
    CPXFuture(const CPXFuture& other) noexcept;
    CPXFuture& operator=(const CPXFuture& other) noexcept;
    ~CPXFuture();

    // Blocks until the outcome is known; returns a copy of the result or throws the task's error.
    // Every call on every copy gives the same outcome.
    cvar await();

private:
    CPXFuture_* state_;
};

class CPXMaster {
public:
    using Pool = CMessenger::Pool;

    // The configuration's "port" is the port to listen on. Nothing listens yet.
    CPXMaster(Pool& pool, const cvar& configuration);
    CPXMaster(const CPXMaster&) = delete;
    CPXMaster& operator=(const CPXMaster&) = delete;
    ~CPXMaster();

    // Listens and starts the monitor that fails the tasks of departed workers; works once.
    void start();
    // Sends the task to the least loaded ready worker, waiting for one to be ready. A task that
    // cannot travel to a worker (a pointer value, nesting too deep) is not sent: its future fails at
    // once with the error that writing or reading it would raise.
    CPXFuture run(cvar&& task);
    // Admitted workers, ready or not.
    size_t workerCount() const;
    Pool& pool() const;
    // Stops: closes every worker connection and fails every pending task.
    void shutdown();

private:
    CPXMaster_* impl_;
};

} // namespace vx
