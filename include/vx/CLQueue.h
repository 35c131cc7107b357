// The blocking first-in-first-out queue: one mutex, one condition variable, the elements and a closed flag.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

#include "vx/CError.h"

namespace vx {

template <class T> class CLQueue {
public:
    using value_type = T;

    // Appends at the back and wakes one waiter. A closed queue hands nothing out any more, so a push
    // onto it is refused rather than keeping an element that would never leave.
    void push(const T& value) { pushBack_(value); }
    void push(T&& value) { pushBack_(std::move(value)); }

    // Waits while the queue is open and empty. Returns false once it is closed, even with elements left;
    // otherwise moves the oldest element into `out`.
    bool pop(T& out) {
        std::unique_lock lock(mutex_);
        cond_.wait(lock, [this] { return closed_ || !elements_.empty(); });
        if (closed_) return false;
        return takeFront_(out);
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
        cond_.notify_all();
    }

    size_t size() {
        std::lock_guard lock(mutex_);
        return elements_.size();
    }

private:
    template <class U> void pushBack_(U&& value) {
        std::lock_guard lock(mutex_);
        if (closed_) throw CError("push onto a closed queue");
        elements_.push_back(std::forward<U>(value));
        cond_.notify_one();
    }
    bool takeFront_(T& out) {
        out = std::move(elements_.front());
        elements_.pop_front();
        return true;
    }

    std::mutex mutex_;
    std::condition_variable cond_;
    std::deque<T> elements_;
    bool closed_ = false;
};

} // namespace vx
