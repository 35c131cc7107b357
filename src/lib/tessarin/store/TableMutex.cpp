// The table lock.
#include "store/TableMutex.h"

namespace vx::detail {

namespace {

// How many table locks the calling thread holds shared, over every table.
thread_local uint32_t sharedHolds = 0;

} // namespace

bool TableMutex::tryShared_(bool nested) noexcept {
    uint64_t state = state_.load(std::memory_order_relaxed);
    while (!(state & kWriter) && (nested || state < kWaiting))
        if (state_.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                         std::memory_order_relaxed))
            return true;
    return false;
}

bool TableMutex::tryExclusive_() noexcept {
    uint64_t state = state_.load(std::memory_order_relaxed);
    while (!(state & (kWriter | kReaderMask)))
        if (state_.compare_exchange_weak(state, state | kWriter, std::memory_order_acquire,
                                         std::memory_order_relaxed))
            return true;
    return false;
}

void TableMutex::wake_() noexcept {
    readersWake_.notify_all();
    writersWake_.notify_all();
}

void TableMutex::lock() {
    if (tryExclusive_()) return;
    std::unique_lock lock(mutex_);
    state_.fetch_add(kWaiting, std::memory_order_relaxed);
    writersWake_.wait(lock, [&] { return tryExclusive_(); });
    state_.fetch_sub(kWaiting, std::memory_order_relaxed);
}

bool TableMutex::try_lock() {
    return tryExclusive_();
}

void TableMutex::unlock() {
    std::lock_guard lock(mutex_);
    state_.fetch_sub(kWriter, std::memory_order_release);
    wake_();
}

void TableMutex::lock_shared() {
    const bool nested = sharedHolds != 0;
    if (!tryShared_(nested)) {
        std::unique_lock lock(mutex_);
        readersWake_.wait(lock, [&] { return tryShared_(nested); });
    }
    ++sharedHolds;
}

bool TableMutex::try_lock_shared() {
    if (!tryShared_(sharedHolds != 0)) return false;
    ++sharedHolds;
    return true;
}

void TableMutex::unlock_shared() {
    --sharedHolds;
    // The last reader out lets a waiting writer in: it leaves under the mutex.
    uint64_t state = state_.load(std::memory_order_relaxed);
    while ((state & kReaderMask) != 1 || state < kWaiting)
        if (state_.compare_exchange_weak(state, state - 1, std::memory_order_release,
                                         std::memory_order_relaxed))
            return;
    std::lock_guard lock(mutex_);
    state_.fetch_sub(1, std::memory_order_release);
    wake_();
}

void TableMutex::claim() {
    state_.fetch_add(kWaiting, std::memory_order_relaxed);
}

void TableMutex::unclaim() {
    std::lock_guard lock(mutex_);
    state_.fetch_sub(kWaiting, std::memory_order_relaxed);
    wake_();
}

} // namespace vx::detail
