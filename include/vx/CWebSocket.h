// The secure WebSocket client: one TLS connection per handle, values sent and received as JSON text
// messages, all network work on one I/O thread of the handle.
#pragma once

#include "vx/cvar.h"

namespace vx {

class CWebSocket;

// Takes received values on the I/O thread. The socket never deletes a delegate.
class CWebSocketDelegate {
public:
    // True when the delegate has taken the value; false leaves it to the receive queue.
    virtual bool handle(CWebSocket* socket, cvar& value);
};

class CWebSocket_;

class CWebSocket {
public:
    CWebSocket();
    // Sends a close frame (code 1000) and waits at most about a second for the peer, then for the
    // I/O thread and for callers blocked in `receive` or `send` on other threads (they are woken
    // first). Inside the socket's own delegate call it tears nothing down on the I/O thread: it
    // reports "a WebSocket must not be destroyed inside its delegate callback" on standard error and
    // leaves the teardown to the I/O thread once the delegate has returned.
    ~CWebSocket();
    CWebSocket(const CWebSocket&) = delete;
    CWebSocket& operator=(const CWebSocket&) = delete;

    // Null restores the default delegate, which leaves every value to the receive queue.
    void setDelegate(CWebSocketDelegate* delegate);
    CWebSocketDelegate* delegate();

    // Opens wss://host:port/path and waits for the outcome: true once the WebSocket handshake has
    // completed. Bad arguments, a live connection, a call from the delegate and every network, TLS
    // or handshake failure (or 5 seconds without success) give false.
    bool connect(const cstr& host, const cstr& path, int port);

    // Sends the value as one JSON text message and waits until it has been written (at most 5
    // seconds). Inside the delegate call it queues the message and returns at once.
    void send(const cvar& value);

    // Moves the next received value into `value` and returns true; false when the connection has
    // ended (or the handle is being destroyed) with nothing queued. An error that ended the
    // connection while a message was handled is thrown once the queue is empty.
    bool receive(cvar& value);
    // As above, waiting at most `seconds` (0 polls, the only form allowed inside the delegate).
    bool receive(cvar& value, double seconds);

private:
    CWebSocket_* impl_;
};

} // namespace vx
