// The timer queue of a database's periodic save.
#include "store/CTimedQueue.h"

#include <algorithm>
#include <chrono>
#include <future>

#include "store/StoreLimits.h"

namespace vx {

namespace {

double wallClockSeconds() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return double(std::chrono::duration_cast<std::chrono::microseconds>(now).count()) / 1000000.0;
}

// Heap order: the earliest due time on top.
bool laterDue(const CTimedQueue::Task& a, const CTimedQueue::Task& b) {
    // The standard heap functions keep the largest element in front, so comparing with > puts the
    // smallest due time there.
    return a.due > b.due;
}

} // namespace

CTimedQueue::CTimedQueue() : thread_(std::make_unique<std::thread>([this] { run_(); })) {}

CTimedQueue::~CTimedQueue() {
    if (thread_) {
        stop_.store(true);
        // stop_ is set before this post, so the wait that it ends finds the flag already true.
        wake_.post();
        thread_->join();
        thread_.reset();
    }
    tasks_.clear();
}

void CTimedQueue::add(std::function<void()> function, double delay) {
    // A delay of 2 at clock time 1000.5 gives 1002.5.
    const double due = delay + wallClockSeconds();
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(Task{std::move(function), due});
        std::push_heap(tasks_.begin(), tasks_.end(), laterDue);
    }
    wake_.post();
}

void CTimedQueue::clear() {
    // Declared outside the locked block, so the dropped functions are destroyed after the mutex is
    // released.
    std::vector<Task> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(tasks_);
    }
}

void CTimedQueue::run_() {
    for (;;) {
        std::unique_lock lock(mutex_);
        const double wait = tasks_.empty() ? detail::kIdleQueueWait : tasks_.front().due - wallClockSeconds();
        if (!tasks_.empty() && wait <= 0) {
            // Copied out before pop_heap moves the front element to the back and pop_back destroys
            // it.
            std::function<void()> function = tasks_.front().function;
            std::pop_heap(tasks_.begin(), tasks_.end(), laterDue);
            tasks_.pop_back();
            // Released before the task runs, so a task may itself call add or clear.
            lock.unlock();
            try {
                std::async(std::launch::async, std::move(function)).get();
            } catch (...) {
                // A task's failure is its own business: the queue goes on.
            }
            continue;
        }
        lock.unlock();
        // The wait is in microseconds: 1.5 s becomes 1500000. A timeout or a post from add just
        // loops and works out the wait afresh.
        if (wake_.waitFor(int64_t(wait * 1000000.0)) && stop_.load()) return;
    }
}

} // namespace vx
