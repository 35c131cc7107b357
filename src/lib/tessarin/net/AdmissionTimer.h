// The clock that closes connections whose first message is overdue: one timer descriptor per server,
// armed for the earliest deadline and watched by the descriptor manager.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "vx/CFileDescriptor.h"
#include "vx/CServer.h"

namespace vx::rk {

class ServerState;

class AdmissionTimer : public CFileDescriptor {
public:
    using Pool = CServer::Pool;

    // Fails with a socket error when the timer cannot be made or registered.
    AdmissionTimer(std::weak_ptr<ServerState> state, Pool& pool);
    AdmissionTimer(const AdmissionTimer&) = delete;
    AdmissionTimer& operator=(const AdmissionTimer&) = delete;
    ~AdmissionTimer();

    // Makes the timer fire no later than `deadline` (steady clock, nanoseconds).
    void armBy(int64_t deadline) noexcept;
    void close() noexcept;

    // Expiry: queues a sweep of the server's admissions.
    void readable() override;
    void writable() override {}
    void failed(const CError& error) override;

private:
    const std::weak_ptr<ServerState> state_;
    Pool& pool_;
    std::mutex mutex_;
    int descriptor_ = -1;
    int64_t armed_ = 0; // 0 while disarmed
};

} // namespace vx::rk
