// A messenger: values sent and received over one TCP connection, moved by work turns on a worker pool.
#pragma once

#include <cstdint>
#include <functional>

#include "vx/CFIFOPool.h"
#include "vx/cstr.h"
#include "vx/cvar.h"

namespace vx {

class CMessenger;
class CSocket;

// The owner of a messenger. Its calls come from the messenger's work turns, one at a time and in the
// order the messages arrived, never while the messenger holds its state lock.
class CMessengerDelegate {
public:
    // The connection ended by failure or by the peer; called once. An explicit close never calls it.
    virtual void didClose(CMessenger* messenger);
    // True when the delegate consumed `message` (it may modify or move it); false leaves the value in
    // the messenger's receive queue.
    virtual bool handle(CMessenger* messenger, cvar& message);
};

// The delegate of every messenger that has none of its own.
extern CMessengerDelegate defaultMessengerDelegate_;

class CMessenger {
public:
    using Pool = CFIFOPool<std::function<void()>>;
    using AdmissionObserver = void (*)(void* context, bool accepted) noexcept;
    struct Holder;

    // Takes `socket` (null allowed) and starts at once when one is given; if starting fails, the
    // constructor fails with that error.
    CMessenger(Pool& pool, CSocket* socket);
    // Takes `socket`; every delegate call goes to `admissionDelegate` until admit_ runs. Does not
    // start: the creator calls start_ once everything is set up.
    CMessenger(Pool& pool, CSocket* socket, CMessengerDelegate* admissionDelegate, cvar&& session);
    CMessenger(const CMessenger&) = delete;
    CMessenger& operator=(const CMessenger&) = delete;
    // Closes without errors and without didClose, detaches every delegate (waiting for a delegate call
    // running on another thread) and tells a registered admission observer false.
    ~CMessenger();

    void start_();
    // Connects a messenger that has no socket and is not closed. Returns true; failures throw.
    bool connect(const cstr& host, int port);
    void close();
    bool connected() const;

    // Queues the value and returns at once.
    void send(const cvar& value);
    void send(cvar&& value);
    // Queues the value and returns once it and everything queued before it is written to the socket.
    // The lvalue form moves the value out and leaves the variable null.
    void sendNow(cvar&& value);
    void sendNow(cvar& value);
    // Sends the value as a call and waits for the peer's reply.
    cvar call(const cvar& value);
    cvar call(cvar&& value);
    void reply(const cvar& value);
    void reply(cvar&& value);
    // Moves the oldest received value that no delegate took into `out`. False when the messenger closed
    // without an error and nothing is left, or when `timeout` seconds passed first.
    bool receive(cvar& out);
    bool receive(cvar& out, double timeout);

    // The value its creator attached (a server's peer names); its users serialise access.
    cvar& session();
    // Null for the default delegate.
    void setDelegate(CMessengerDelegate* delegate);
    CMessengerDelegate* delegate() const;
    Pool& pool() const;
    // The largest running size of one received message; a larger one closes the messenger with
    // "messenger message too large".
    void setMessageSizeLimit(uint64_t bytes);
    // The largest running size of the first received message, the one a server's admission decides
    // on; a larger one closes the messenger with "messenger message too large". A server's
    // connections start at 1 MiB; other messengers have no bound of their own for it.
    void setFirstMessageSizeLimit(uint64_t bytes);

    // The server's side of admitting a connection.
    void observeAdmission_(void* context, AdmissionObserver observer);
    void finishAdmission_(bool accepted);
    void admit_(cvar&& reply, void* installContext, void (*install)(void*), void* admittedContext,
                void (*admitted)(void*, CMessenger*));

private:
    Holder* holder_;
};

} // namespace vx
