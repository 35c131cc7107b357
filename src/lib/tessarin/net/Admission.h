// One accepted connection on its way through admission: the messenger is made, its first message is
// judged by the server's delegate, and the messenger is handed over or closed.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "net/Descriptor.h"
#include "vx/CServer.h"

namespace vx::rk {

class ServerState;

class Admission : public CMessengerDelegate, public std::enable_shared_from_this<Admission> {
public:
    using Pool = CServer::Pool;

    // `deadline` (steady clock, nanoseconds; 0 for none) is when the first message is due.
    Admission(std::weak_ptr<ServerState> state, Pool& pool, Descriptor&& descriptor,
              const sockaddr_storage& peer, socklen_t peerLength, int64_t deadline);
    Admission(const Admission&) = delete;
    Admission& operator=(const Admission&) = delete;
    // Deletes a messenger still owned (its observer hears false) and closes a descriptor still held.
    ~Admission();

    // Resolves the peer's names and makes and starts the messenger.
    static void offer(const std::weak_ptr<Admission>& weak);
    // Asks the server's delegate about the first message and hands the messenger over or closes it.
    static void decide(const std::weak_ptr<Admission>& weak, cvar& message);

    // Closes the descriptor and the messenger; nobody is told.
    void close() noexcept;
    // Closes and deletes the messenger, whose observer hears false.
    void discard() noexcept;
    // Closes when no first message has been taken; true when it did.
    bool closeIfSilent() noexcept;
    void forget() noexcept;

    bool handle(CMessenger* messenger, cvar& message) override;
    void didClose(CMessenger* messenger) override;

    const std::weak_ptr<ServerState> state;
    Pool& pool;
    const int64_t deadline;

private:
    void closeLocked_() noexcept;
    // Whoever takes the messenger out first reports true to the delegate's observer.
    void handOver() noexcept;
    static void installStep(void* admission);

    std::mutex mutex_;
    Descriptor descriptor_;
    sockaddr_storage peer_;
    socklen_t peerLength_;
    CMessenger* messenger_ = nullptr;
    bool closed_ = false;
    bool firstTaken_ = false;
};

} // namespace vx::rk
