// A server for one client at a time: admits the first peer while it has no client and answers its
// requests through the handler; requests with a nonzero "#callId" get the handled value back.
#pragma once

#include <memory>

#include "vx/CHandler.h"
#include "vx/CMessenger.h"
#include "vx/CServer.h"
#include "vx/cvar.h"

namespace vx {

namespace rk {
struct EngineState;
}

class CEngine : public CServerDelegate, public CMessengerDelegate, public CHandler {
public:
    using Pool = CMessenger::Pool;

    // Listens at once on the configuration's "port"; with no cluster secret set only on 127.0.0.1.
    CEngine(Pool& pool, const cvar& configuration);
    CEngine(const CEngine&) = delete;
    CEngine& operator=(const CEngine&) = delete;
    // Shuts down. Reached from inside the engine's own callbacks it cannot wait for itself: it writes
    // the refusal to standard error and aborts.
    ~CEngine();

    // Stops listening, closes the client's connection and waits for running callbacks; after it no
    // callback reaches the engine. A subclass calls it first in its own destructor, so that no callback
    // meets the subclass half destroyed. Refused inside the engine's own callbacks.
    void shutdown();

    // Sends a copy of `message` to the admitted client.
    void send(cvar& message);

    // ---- callbacks of the server and of the client's messenger
    bool admit(CServer* server, CMessenger* messenger, cvar& firstMessage) override;
    void admitted_(CMessenger* client);
    bool handle(CMessenger* messenger, cvar& message) override;
    void didClose(CMessenger* messenger) override;
    // The engine's handler; by default handles nothing.
    bool handle(cvar& value) override;
    // A name for the engine that its program may show; the library never asks for it.
    virtual cstr name() const = 0;
    // The connected client's connection has ended.
    virtual void didDisconnect() = 0;

protected:
    Pool& pool_;
    const cvar configuration_;
    CServer* server_ = nullptr;
    const int port_;
    // The admitted client's messenger; null when there is none.
    CMessenger* client_ = nullptr;

private:
    std::shared_ptr<rk::EngineState> state_;
};

} // namespace vx
