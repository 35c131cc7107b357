// The table lock.
#include "store/TableMutex.h"

#include <vector>

namespace vx::detail {

namespace {

struct HeldShared {
    const TableMutex* mutex;
    uint32_t count;
};

// The shared holds of this thread, one entry per mutex; short, since a thread reads few tables at once.
thread_local std::vector<HeldShared> heldShared;

} // namespace

uint32_t& TableMutex::heldByThisThread_() {
    for (HeldShared& entry : heldShared)
        if (entry.mutex == this) return entry.count;
    heldShared.push_back({this, 0});
    return heldShared.back().count;
}

void TableMutex::release_(uint32_t& held) noexcept {
    if (--held != 0) return;
    for (auto it = heldShared.begin(); it != heldShared.end(); ++it)
        if (it->mutex == this) {
            *it = heldShared.back();
            heldShared.pop_back();
            return;
        }
}

void TableMutex::lock() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    writersWake_.wait(lock, [&] { return !writer_ && readers_ == 0; });
    --waiting_;
    writer_ = true;
}

bool TableMutex::try_lock() {
    std::lock_guard lock(mutex_);
    if (writer_ || readers_ != 0) return false;
    writer_ = true;
    return true;
}

void TableMutex::unlock() {
    {
        std::lock_guard lock(mutex_);
        writer_ = false;
    }
    writersWake_.notify_one();
    readersWake_.notify_all();
}

void TableMutex::lock_shared() {
    uint32_t& held = heldByThisThread_();
    std::unique_lock lock(mutex_);
    // A nested read goes ahead of waiting writers: they wait for this thread's outer read anyway.
    if (held == 0) readersWake_.wait(lock, [&] { return !writer_ && waiting_ == 0; });
    ++readers_;
    ++held;
}

bool TableMutex::try_lock_shared() {
    uint32_t& held = heldByThisThread_();
    std::lock_guard lock(mutex_);
    if (writer_ || (held == 0 && waiting_ != 0)) {
        if (held == 0) release_(++held);
        return false;
    }
    ++readers_;
    ++held;
    return true;
}

void TableMutex::unlock_shared() {
    uint32_t& held = heldByThisThread_();
    bool last;
    {
        std::lock_guard lock(mutex_);
        last = --readers_ == 0;
    }
    release_(held);
    if (last) writersWake_.notify_all();
}

void TableMutex::claim() {
    std::lock_guard lock(mutex_);
    ++waiting_;
}

void TableMutex::unclaim() {
    {
        std::lock_guard lock(mutex_);
        --waiting_;
    }
    readersWake_.notify_all();
}

} // namespace vx::detail
