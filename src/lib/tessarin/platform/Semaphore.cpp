// The counting signal: waits are measured on the steady clock, so a clock change cannot end one early.
#include "platform/Semaphore.h"

#include <chrono>
#include <limits>

namespace vx::detail {

namespace {

using SystemTime = std::chrono::system_clock::time_point;

// Now + the timeout on the system clock, saturating at the largest time instead of overflowing.
SystemTime deadlineAfter(int64_t timeoutMicros) {
    using std::chrono::nanoseconds;
    const SystemTime now = std::chrono::system_clock::now();
    const int64_t maxMicros = std::numeric_limits<int64_t>::max() / 1000;
    const nanoseconds wait =
        timeoutMicros > maxMicros ? nanoseconds::max() : nanoseconds(timeoutMicros * 1000);
    const auto room = std::chrono::duration_cast<nanoseconds>(SystemTime::max() - now);
    return wait >= room ? SystemTime::max() : now + std::chrono::duration_cast<SystemTime::duration>(wait);
}

} // namespace

void Semaphore::post() {
    {
        std::lock_guard lock(mutex_);
        ++signals_;
    }
    condition_.notify_one();
}

bool Semaphore::waitFor(int64_t timeoutMicros) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (signals_ > 0) {
            --signals_;
            return true;
        }
        if (timeoutMicros < 1) return false;
        const auto start = std::chrono::steady_clock::now();
        condition_.wait_until(lock, deadlineAfter(timeoutMicros));
        // The whole timeout passed: a signal posted just now stays for the next call.
        // Compared in microseconds: a huge timeout in nanoseconds would overflow.
        const auto waited = std::chrono::steady_clock::now() - start;
        if (std::chrono::duration_cast<std::chrono::microseconds>(waited).count() >= timeoutMicros)
            return false;
    }
}

void Semaphore::wait() {
    std::unique_lock lock(mutex_);
    condition_.wait(lock, [this] { return signals_ > 0; });
    --signals_;
}

} // namespace vx::detail
