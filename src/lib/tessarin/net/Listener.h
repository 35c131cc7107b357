// A server's listening socket: watched by the descriptor manager, drained by bounded accept turns on
// the pool.
#pragma once

#include <exception>
#include <memory>
#include <mutex>

#include "vx/CFileDescriptor.h"
#include "vx/CServer.h"

namespace vx::rk {

class ServerState;

class Listener : public CFileDescriptor, public std::enable_shared_from_this<Listener> {
public:
    using Pool = CServer::Pool;

    Listener(std::weak_ptr<ServerState> state, Pool& pool);
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    // Closes; errors are dropped.
    ~Listener();

    // Registers the listening descriptor and posts the first accept turn.
    void open(int descriptor);
    // Unregisters and closes the descriptor; the listener never accepts again.
    void close();
    // Stores the error as the server's failure (unless one is stored) and closes.
    void fail(std::exception_ptr error) noexcept;

    void readable() override;
    void writable() override {}
    void failed(const CError& error) override;

    // Under the listener's mutex: posts an accept turn when connections may wait and none is posted
    // or running.
    void wakeLocked_();
    static void turn(const std::weak_ptr<Listener>& weak);

    const std::weak_ptr<ServerState> state;
    Pool& pool;
    std::mutex mutex;
    int descriptor = -1;
    bool registered = false;
    bool closed = false;
    bool isReadable = false;
    bool turnPosted = false;
    bool turnRunning = false;
};

} // namespace vx::rk
