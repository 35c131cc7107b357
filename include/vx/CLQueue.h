// The blocking first-in-first-out queue: one mutex, one condition variable, the elements and a closed flag.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

#include "vx/CError.h"

namespace vx {

template <class T> class CLQueue {
public:
    using value_type = T;

    // Appends at the back and wakes one waiter unless a waiter is already watching for elements. A
    // closed queue hands nothing out any more, so a push onto it is refused rather than keeping an
    // element that would never leave.
    void push(const T& value) { pushBack_(value); }
    void push(T&& value) { pushBack_(std::move(value)); }

    // Waits while the queue is open and empty. Returns false once it is closed, even with elements left;
    // otherwise moves the oldest element into `out`.
    bool pop(T& out) {
        std::unique_lock lock(mutex_);
        while (!closed_ && elements_.empty()) {
            // While elements come in quick succession, one waiter at a time watches for a short while
            // before sleeping, so that a burst of pushes is taken without a wake for each element. Where
            // they come further apart, as calls and their replies do, nobody watches: the watch would
            // only take a processor from the thread that the reply wakes.
            if (watchPays_ && !watching_) {
                watching_ = true;
                const auto end = std::chrono::steady_clock::now() + kWatch;
                watchEnd_ = end;
                lock.unlock();
                watch_(end);
                lock.lock();
                watching_ = false;
                if (closed_ || !elements_.empty()) {
                    missedWatches_ = 0;
                    break;
                }
                // One watch that saw nothing may be a pause within a burst; two in a row end it.
                if (++missedWatches_ >= 2) watchPays_ = false;
            }
            const auto slept = std::chrono::steady_clock::now();
            ++sleepers_;
            cond_.wait(lock);
            --sleepers_;
            if (woken_) --woken_;
            // An element that came soon after this sleep began, allowing for the wake's own delay,
            // would have been caught by watching.
            if (!elements_.empty() && std::chrono::steady_clock::now() - slept < 2 * kWatch) watchAgain_();
        }
        if (closed_) return false;
        takeFront_(out);
        // Elements left behind go to a sleeper while this thread runs the one it took.
        if (!elements_.empty()) watchAgain_();
        const bool wake = !elements_.empty() && shouldWake_();
        lock.unlock();
        if (wake) cond_.notify_one();
        return true;
    }

    // As pop, without waiting: false when the queue is closed or empty.
    bool tryPop(T& out) {
        std::lock_guard lock(mutex_);
        if (closed_ || elements_.empty()) return false;
        return takeFront_(out);
    }

    // Closes the queue for good and wakes every waiter.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        count_.store(1, std::memory_order_relaxed); // ends a watch at once
        cond_.notify_all();
    }

    size_t size() {
        std::lock_guard lock(mutex_);
        return elements_.size();
    }

private:
    // How long a waiter watches for elements before it sleeps.
    static constexpr std::chrono::microseconds kWatch{10};

    template <class U> void pushBack_(U&& value) {
        std::lock_guard lock(mutex_);
        if (closed_) throw CError("push onto a closed queue");
        elements_.push_back(std::forward<U>(value));
        if (elements_.size() > 1) watchAgain_(); // elements come faster than they are taken
        count_.store(elements_.size(), std::memory_order_relaxed);
        // Under the mutex: once the element is out, the queue may be gone (its task may end the pool
        // that owns it), so the pusher touches nothing of it after the unlock.
        if (shouldWake_()) cond_.notify_one();
    }
    // Under the mutex: elements come in quick succession, so waiters watch for them again.
    void watchAgain_() {
        watchPays_ = true;
        missedWatches_ = 0;
    }
    bool takeFront_(T& out) {
        out = std::move(elements_.front());
        elements_.pop_front();
        if (!closed_) count_.store(elements_.size(), std::memory_order_relaxed);
        return true;
    }
    // Under the mutex: a sleeper is woken only when every sleeper woken before has taken its element
    // and no waiter is watching, or the watch has outlasted its time: a watcher that lost its
    // processor meanwhile would leave the element waiting for as long as it is descheduled.
    bool shouldWake_() {
        if (sleepers_ <= woken_) return false;
        if (watching_ && std::chrono::steady_clock::now() < watchEnd_) return false;
        ++woken_;
        return true;
    }
    // Outside the mutex: returns once an element may be there or the watch is over.
    void watch_(std::chrono::steady_clock::time_point end) {
        for (unsigned spin = 1; count_.load(std::memory_order_relaxed) == 0; ++spin) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
            if (spin % 32 == 0) {
                if (std::chrono::steady_clock::now() >= end) return;
                std::this_thread::yield();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable cond_;
    std::deque<T> elements_;
    bool closed_ = false;
    // Elements queued, readable without the mutex.
    std::atomic<size_t> count_{0};
    // Whether a waiter is watching for elements, how many sleep on the condition and how many of
    // those have been woken but not yet run.
    bool watching_ = false;
    std::chrono::steady_clock::time_point watchEnd_; // when the current watch is over
    // Whether elements come in quick succession, so that a waiter watches for them, and how many
    // watches in a row have seen none.
    bool watchPays_ = false;
    unsigned missedWatches_ = 0;
    size_t sleepers_ = 0;
    size_t woken_ = 0;
};

} // namespace vx
