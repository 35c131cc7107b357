// A counting signal with a timed wait, for threads that sleep until they are woken or a time passes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vx::detail {

class Semaphore {
public:
    // Adds one signal and wakes one waiter.
    void post();
    // Takes a signal, waiting up to `timeoutMicros` microseconds for one; false when the time passed.
    bool waitFor(int64_t timeoutMicros);
    // Takes a signal, waiting for as long as it takes.
    void wait();

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    int32_t signals_ = 0;
};

} // namespace vx::detail
