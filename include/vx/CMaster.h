// The hub of a cluster: listens on one port, admits every worker that connects and passes their
// messages to its handler; a subclass reacts to new workers and handles what they send.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "vx/CHandler.h"
#include "vx/CMessenger.h"
#include "vx/CServer.h"
#include "vx/cvar.h"

namespace vx {

namespace rk {
struct MasterState;
}

class CMaster : public CServerDelegate, public CMessengerDelegate, public CHandler {
public:
    using Pool = CMessenger::Pool;
    using Map = CHashMap<cstr, cvar>;

    // Does not listen yet. The pool runs every callback and must outlive the master.
    CMaster(Pool& pool, int port);
    CMaster(const CMaster&) = delete;
    CMaster& operator=(const CMaster&) = delete;
    // Shuts down. Reached from inside the master's own callbacks it cannot wait for itself: it writes
    // the refusal to standard error and aborts.
    ~CMaster() override;

    // Listens on the port; with no cluster secret set only on 127.0.0.1.
    void listen();
    void broadcast(const Map& map);
    void broadcastNow(const Map& map);
    void broadcastExcept(CMessenger* except, const Map& map);
    void broadcastNowExcept(CMessenger* except, const Map& map);
    // True when this call shut the master down; false when another call did (after it finished). After it
    // no callback reaches the master: a subclass calls it first in its own destructor, so that no
    // callback meets the subclass half destroyed.
    bool shutdown();

    // ---- callbacks of the server and of the workers' messengers
    bool admit(CServer* server, CMessenger* messenger, cvar& firstMessage) override;
    void admitted_(CMessenger* worker);
    bool handle(CMessenger* messenger, cvar& message) override;
    void didClose(CMessenger* messenger) override;
    // A worker's message with its "worker" entry set; by default refused as unrecognised.
    bool handle(cvar& value) override;
    // A worker was admitted and has joined the worker set.
    virtual void didAdmit(CMessenger* worker) = 0;

protected:
    // The number of `worker`'s connection, never reused within the process; 0 when it has none.
    uint64_t workerNumber_(CMessenger* worker) const;

    Pool& pool_;
    const int port_;
    // Guards the worker set; subclasses lock it to read the set.
    mutable std::mutex mutex_;
    // The admitted workers and their connection numbers.
    std::unordered_map<CMessenger*, uint64_t> workers_;
    CServer server_;
    std::atomic<bool> shutDown_{false};

private:
    void broadcast_(CMessenger* except, const Map& map, bool now);

    std::shared_ptr<rk::MasterState> state_;
};

} // namespace vx
