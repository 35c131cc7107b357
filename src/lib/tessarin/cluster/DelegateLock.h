// A mutex that a thread takes once however often it asks: the threads keep lists of the delegate
// locks they hold, so a handler may reach its own worker's delegate while it runs.
#pragma once

#include <mutex>

namespace vx::rk {

class DelegateLock {
public:
    // Holds the lock for its lifetime, unless the thread holds it already.
    class Scope {
    public:
        explicit Scope(DelegateLock& lock) : lock_(lock), owned_(!lock.heldHere()) {
            if (!owned_) return;
            lock_.mutex_.lock();
            entry_ = {&lock_, current_};
            current_ = &entry_;
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        ~Scope() {
            if (!owned_) return;
            current_ = entry_.next;
            lock_.mutex_.unlock();
        }

    private:
        DelegateLock& lock_;
        const bool owned_;
        struct Entry {
            DelegateLock* lock;
            Entry* next;
        } entry_{};
        friend class DelegateLock;
    };

    bool heldHere() const noexcept {
        for (const Scope::Entry* e = current_; e; e = e->next)
            if (e->lock == this) return true;
        return false;
    }

private:
    std::mutex mutex_;
    static inline thread_local Scope::Entry* current_ = nullptr;
};

} // namespace vx::rk
