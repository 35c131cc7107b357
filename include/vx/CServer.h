// A server: accepts TCP connections on one port and admits each peer by its first message.
#pragma once

#include "vx/CMessenger.h"

namespace vx {

class CServer;

// The owner of a server.
class CServerDelegate {
public:
    // Called once per connection, on a pool thread, with the connection's first message (which it may
    // modify). True admits the peer, false or an exception rejects it. A delegate that admits registers
    // an admission observer on the messenger, whose owner owns the messenger once it hears true.
    virtual bool admit(CServer* server, CMessenger* messenger, cvar& firstMessage) = 0;
};

class CServer {
public:
    using Pool = CMessenger::Pool;
    using AdmittedCallback = void (*)(CServerDelegate* delegate, CMessenger* messenger);
    struct Holder;

    // The pool runs every task of the server and must outlive it.
    CServer(CServerDelegate* delegate, Pool& pool);
    CServer(const CServer&) = delete;
    CServer& operator=(const CServer&) = delete;
    // Stops and waits for admission decisions running on other threads; errors are dropped.
    ~CServer();

    void setDelegate(CServerDelegate* delegate);
    CServerDelegate* delegate() const;
    Pool& pool() const;
    // Starts or restarts listening on every IPv4 interface, or on 127.0.0.1 alone with
    // `loopbackOnly`; port 0 takes any free port. A failure of the listener in the background is
    // thrown by the next call.
    void listen(int port, bool loopbackOnly = false);
    // A connection that has not sent its first message this many seconds after it was accepted is
    // closed; 0 for no limit. Applies to connections accepted afterwards.
    void setAdmissionTimeLimit(double seconds);
    // Stops for good: closes the listener and every connection not yet admitted. With `wait`, returns
    // once every admission decision running on another thread has returned.
    void stop_(bool wait);
    // Called after an admitted peer's reply is queued, before any of its messages reach the delegate.
    void onAdmitted_(AdmittedCallback callback);

private:
    Holder* holder_;
};

} // namespace vx
