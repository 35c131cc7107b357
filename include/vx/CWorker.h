// The client side of a cluster: connects to a master, introduces itself with a first message and
// passes every message from the master to its handler.
#pragma once

#include <atomic>
#include <memory>

#include "vx/CHandler.h"
#include "vx/CMessenger.h"
#include "vx/cstr.h"
#include "vx/cvar.h"

namespace vx {

namespace rk {
struct WorkerState;
}

class CWorker : public CMessengerDelegate, public CHandler {
public:
    using Pool = CMessenger::Pool;

    // Does not connect yet. The pool runs every callback and must outlive the worker.
    CWorker(Pool& pool, const cstr& host, int port);
    CWorker(const CWorker&) = delete;
    CWorker& operator=(const CWorker&) = delete;
    // Shuts down. Reached from inside the worker's own callbacks it cannot wait for itself: it writes
    // the refusal to standard error and aborts.
    ~CWorker() override;

    // Connects (retrying while the master is not up yet), starts the messenger and queues a copy of
    // `firstMessage`, with the cluster secret added when one is set. Returns before the master decides.
    void connect(const cvar& firstMessage);
    // True when this call shut the worker down; false when another call did (after it finished). After it
    // no callback reaches the worker: a subclass calls it first in its own destructor, so that no
    // callback meets the subclass half destroyed.
    bool shutdown();

    bool handle(CMessenger* messenger, cvar& message) override;
    void didClose(CMessenger* messenger) override;
    // Accepts "authenticated" (passed to didAuthenticate) and refuses everything else.
    bool handle(cvar& value) override;
    virtual void didAuthenticate(cvar& message);
    // The connection to the master ended (refused, master gone, failure); not called after shutdown.
    virtual void didDisconnect();

protected:
    Pool& pool_;
    const cstr host_;
    const int port_;
    // The connected messenger, for sending to the master; null when not connected.
    CMessenger* messenger_ = nullptr;
    std::atomic<bool> shutDown_{false};

private:
    std::shared_ptr<rk::WorkerState> state_;
};

} // namespace vx
