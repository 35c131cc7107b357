// A non-blocking TCP stream socket whose readiness the descriptor manager watches and reports to its
// delegate.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "vx/CDelegated.h"
#include "vx/CFileDescriptor.h"
#include "vx/cstr.h"

struct iovec;

namespace vx {

class CError;
class CSocket;

// Callbacks of a socket, on the descriptor manager's worker. Each does nothing unless overridden.
class CSocketDelegate {
public:
    virtual void readable(CSocket* socket);
    virtual void writable(CSocket* socket);
    virtual void failed(CSocket* socket, const CError& error);
};

// The delegate of every socket that has none of its own.
inline CSocketDelegate _xv_socket_delegate;

class CSocket : public CFileDescriptor, public CDelegated<CSocketDelegate> {
public:
    // Owns one descriptor and closes it when the last reference goes, so a read or write that holds a
    // reference never meets a reused descriptor number.
    struct Handle {
        explicit Handle(int fd) noexcept : descriptor(fd) {}
        Handle(const Handle&) = delete;
        Handle& operator=(const Handle&) = delete;
        ~Handle();
        const int descriptor;
    };
    struct State;

    CSocket();
    CSocket(const CSocket&) = delete;
    CSocket& operator=(const CSocket&) = delete;
    // Closes the socket; an error of the close is dropped.
    ~CSocket();

    // Resolves `host`, connects to the first address that accepts (within `timeout` seconds when
    // `timeoutGiven`) and attaches the connection. Returns true; every failure throws.
    bool connect(const cstr& host, int port, double timeout = 0, bool timeoutGiven = false);
    // Closes the current descriptor and adopts `handle`, registering it with the descriptor manager.
    void attach_(std::shared_ptr<Handle> handle);
    // Checks and configures a new descriptor: a stream socket, non-blocking, close-on-exec.
    static void prepare_(int descriptor);
    // Shuts the connection down and unregisters it; the socket may be connected again afterwards.
    void close();
    // Bytes read (at least 1), 0 at the end of the stream (or for a length of 0), -1 when nothing is
    // pending. The end of the stream turns read notification off.
    int64_t read(void* buffer, int64_t length);
    // Bytes written (0 for a length of 0), or -1 when the socket takes nothing now. A short write asks
    // for one writable callback.
    int64_t write(const void* buffer, int64_t length);
    // As write, for the bytes of `count` pieces in order, in one system call.
    int64_t write(const iovec* pieces, int count);
    // Null for none. Read notification is on exactly while the socket has a delegate of its own.
    void setDelegate(CSocketDelegate* delegate);
    // Switches read or write notification of `handle`'s descriptor, if it is still the current one.
    void watch_(const std::shared_ptr<Handle>& handle, bool enable, bool write);
    // The current handle; "socket is closed" without one.
    std::shared_ptr<Handle> handle_() const;
    // Nagle's algorithm on (true) or off; it is TCP_NODELAY the other way round.
    void setNagle(bool on);
    // -1 while the socket has no descriptor.
    int descriptor() const noexcept { return descriptor_; }

    // The deadline `timeout` seconds from now on the steady clock, in nanoseconds.
    static int64_t deadline_(double timeout);
    // Polls `descriptor` for `events` until one comes or the deadline passes (CTimeoutError).
    static void waitReady_(int descriptor, short events, int64_t deadline, bool deadlineGiven,
                           const char* operation);

    struct Registry {
        std::mutex mutex;
        std::unordered_map<const CSocket*, std::shared_ptr<State>> states;
    };
    static Registry& registry_();

    // The descriptor manager's callbacks, passed on to the delegate.
    void readable() override;
    void writable() override;
    void failed(const CError& error) override;

private:
    std::shared_ptr<State> state_() const;
    // The delegate to call, read under the State mutex; null when `needsHandle` and there is no
    // current handle.
    CSocketDelegate* callbackDelegate_(bool needsHandle) const;

    std::atomic<int> descriptor_ = -1;
};

} // namespace vx
