// A mutex that a thread takes once however often it asks: each thread keeps the list of the delegate
// locks it holds, so a handler may reach its own worker's delegate while it runs.
#pragma once

#include <algorithm>
#include <mutex>
#include <vector>

namespace vx::rk {

class DelegateLock {
public:
    // Holds the lock for its lifetime, unless the thread holds it already.
    class Scope {
    public:
        explicit Scope(DelegateLock& lock) : lock_(lock), owned_(!lock.heldHere()) {
            if (!owned_) return;
            lock_.mutex_.lock();
            try {
                held_.push_back(&lock_);
            } catch (...) {
                lock_.mutex_.unlock();
                throw;
            }
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        ~Scope() {
            if (!owned_) return;
            // Scopes end in reverse order of their start, so this is the last entry.
            held_.erase(std::find(held_.rbegin(), held_.rend(), &lock_).base() - 1);
            lock_.mutex_.unlock();
        }

    private:
        DelegateLock& lock_;
        const bool owned_;
    };

    bool heldHere() const noexcept { return std::find(held_.begin(), held_.end(), this) != held_.end(); }

private:
    std::mutex mutex_;
    // The locks this thread holds, in the order it took them.
    static inline thread_local std::vector<const DelegateLock*> held_;
};

} // namespace vx::rk
