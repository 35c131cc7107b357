// The parallel task pool, worker side: a cluster worker that runs every task it is sent through a
// handler and answers with the result or the error's text; a result that cannot travel back is
// answered as its task's error.
#pragma once

#include <cstdint>

#include "vx/CHandler.h"
#include "vx/CMessenger.h"
#include "vx/cvar.h"

namespace vx {

class CPXWorker_;

class CPXWorker {
public:
    using Pool = CMessenger::Pool;

    // The configuration's "host" and "port" name the master; `handler` (null allowed) runs the tasks.
    // Does not connect yet.
    CPXWorker(CHandler* handler, Pool& pool, const cvar& configuration);
    CPXWorker(const CPXWorker&) = delete;
    CPXWorker& operator=(const CPXWorker&) = delete;
    ~CPXWorker();

    // Connects and returns once the master has said "init" and been answered.
    void start();
    void shutdown();
    // From inside the handler it takes effect at once; from elsewhere it waits for a running task.
    void setDelegate(CHandler* handler);
    CHandler* delegate();
    Pool& pool() const;
    // Waits up to `timeoutMicros` for the connection to the master to end; true once it has.
    bool waitDisconnected(int64_t timeoutMicros);

private:
    CPXWorker_* impl_;
};

} // namespace vx
