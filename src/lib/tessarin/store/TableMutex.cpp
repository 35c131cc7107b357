// The table lock.
#include "store/TableMutex.h"

#include <thread>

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

TableMutex::~TableMutex() {
    while (leaving_.load(std::memory_order_acquire) != 0)
        std::this_thread::yield();
}

void TableMutex::wakeAfter_(uint64_t change) noexcept {
    leaving_.fetch_add(1, std::memory_order_relaxed);
    state_.fetch_sub(change, std::memory_order_release);
    // A waiter checks the state under the mutex before it sleeps: taking the mutex here orders this
    // change before that check or the notification after its sleep.
    { std::lock_guard lock(mutex_); }
    readersWake_.notify_all();
    writersWake_.notify_all();
    leaving_.fetch_sub(1, std::memory_order_release);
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
    wakeAfter_(kWriter);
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
    // The last reader out lets a waiting writer in.
    uint64_t state = state_.load(std::memory_order_relaxed);
    while ((state & kReaderMask) != 1 || state < kWaiting)
        if (state_.compare_exchange_weak(state, state - 1, std::memory_order_release,
                                         std::memory_order_relaxed))
            return;
    wakeAfter_(1);
}

void TableMutex::claim() {
    state_.fetch_add(kWaiting, std::memory_order_relaxed);
}

void TableMutex::unclaim() {
    wakeAfter_(kWaiting);
}

} // namespace vx::detail
