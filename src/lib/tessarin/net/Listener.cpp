// Accepting connections in bounded turns: at most a few per turn and at most a millisecond, with read
// notification off while a turn is queued or running.
#include "net/Listener.h"
#include "net/SteadyClock.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "net/CurrentError.h"
#include "net/Descriptor.h"
#include "net/MessengerLimits.h"
#include "net/ServerState.h"
#include "vx/CError.h"
#include "vx/CFileDescriptorManager.h"

namespace vx::rk {

namespace {

// Failures that concern one connection, or that pass once descriptors or memory are free again: the
// listener stays open and the next turn tries again after a pause. Linux passes pending network errors
// of the new connection on from accept.
bool transientAcceptError(int error) {
    switch (error) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ENETDOWN:
    case EPROTO:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EPERM: return true;
    default: return false;
    }
}

} // namespace

Listener::Listener(std::weak_ptr<ServerState> s, Pool& p) : state(std::move(s)), pool(p) {}

Listener::~Listener() {
    try {
        close();
    } catch (...) {
    }
}

void Listener::open(int number) {
    std::lock_guard lock(mutex);
    descriptor = number;
    _xv_file_descriptor_manager.add(descriptor, this, false);
    registered = true;
    // The first turn accepts what is already waiting, before any read event has been enabled.
    isReadable = true;
    wakeLocked_();
}

void Listener::close() {
    int closing;
    bool wasRegistered;
    {
        std::lock_guard lock(mutex);
        closing = std::exchange(descriptor, -1);
        wasRegistered = std::exchange(registered, false);
        closed = true;
    }
    Descriptor owned(closing);
    if (wasRegistered) _xv_file_descriptor_manager.remove(closing);
}

void Listener::fail(std::exception_ptr error) noexcept {
    {
        std::lock_guard lock(mutex);
        // A closed listener's errors concern nobody.
        if (closed) return;
    }
    if (const auto server = state.lock()) {
        std::lock_guard lock(server->mutex);
        if (!server->failure) server->failure = error;
    }
    try {
        close();
    } catch (...) {
    }
}

void Listener::wakeLocked_() {
    if (closed || !isReadable || turnPosted || turnRunning) return;
    turnPosted = true;
    try {
        pool.push([weak = weak_from_this()] { turn(weak); });
    } catch (...) {
        turnPosted = false;
        throw;
    }
}

void Listener::readable() {
    // Fails with the standard bad weak pointer error while the listener is being destroyed.
    const auto self = shared_from_this();
    try {
        std::lock_guard lock(mutex);
        if (closed) return;
        _xv_file_descriptor_manager.watch(descriptor, false, false);
        isReadable = true;
        wakeLocked_();
    } catch (...) {
        fail(currentError());
    }
}

void Listener::failed(const CError& error) {
    fail(errorPointer(error));
}

void Listener::turn(const std::weak_ptr<Listener>& weak) {
    const auto self = weak.lock();
    if (!self) return;
    Listener& listener = *self;
    {
        std::lock_guard lock(listener.mutex);
        listener.turnPosted = false;
        if (listener.closed) return;
        listener.turnRunning = true;
    }
    bool pause = false;
    try {
        const int64_t deadline = steadyNanos() + kAcceptTurnNanos;
        int accepted = 0;
        while (accepted < kAcceptTurnConnections && steadyNanos() < deadline) {
            sockaddr_storage peer{};
            socklen_t peerLength = sizeof peer;
            Descriptor connection;
            {
                std::lock_guard lock(listener.mutex);
                if (listener.closed) break;
                // Close-on-exec from the start, so no child started meanwhile inherits the connection.
                const int number = ::accept4(listener.descriptor, reinterpret_cast<sockaddr*>(&peer),
                                             &peerLength, SOCK_CLOEXEC);
                if (number < 0) {
                    const int error = errno;
                    if (error == EINTR || error == ECONNABORTED) {
                        ++accepted;
                        continue;
                    }
                    if (error == EAGAIN || error == EWOULDBLOCK) {
                        listener.isReadable = false;
                        _xv_file_descriptor_manager.watch(listener.descriptor, true, false);
                        break;
                    }
                    if (transientAcceptError(error)) {
                        pause = true;
                        break;
                    }
                    throw CSocketError("server accept", error, false);
                }
                connection = Descriptor(number);
            }
            ++accepted;
            // Without a server the connection is closed here.
            if (const auto server = listener.state.lock())
                server->offer(std::move(connection), peer, peerLength);
        }
    } catch (...) {
        listener.fail(currentError());
    }
    // Read events stay off meanwhile: the backlog is still readable and would report at once.
    if (pause) std::this_thread::sleep_for(std::chrono::nanoseconds(kAcceptRetryNanos));
    std::unique_lock lock(listener.mutex);
    listener.turnRunning = false;
    try {
        listener.wakeLocked_();
    } catch (...) {
        const std::exception_ptr error = currentError();
        lock.unlock();
        listener.fail(error);
    }
}

} // namespace vx::rk
