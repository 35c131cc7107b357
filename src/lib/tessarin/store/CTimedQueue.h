// A timer queue with one thread: tasks run at their due time (wall clock), one at a time, each on a
// short-lived thread of its own while the queue thread waits for it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Semaphore.h"

namespace vx {

class CTimedQueue {
public:
    struct Task {
        std::function<void()> function;
        double due; // seconds since the epoch of the system clock
    };

    // Starts the queue thread.
    CTimedQueue();
    CTimedQueue(const CTimedQueue&) = delete;
    CTimedQueue& operator=(const CTimedQueue&) = delete;
    // Stops the thread (a running task completes first) and drops the tasks not yet run.
    ~CTimedQueue();

    // Queues `function` to run `delay` seconds from now.
    void add(std::function<void()> function, double delay);
    // Drops every queued task; a task that has started is not affected.
    void clear();

private:
    void run_();

    std::vector<Task> tasks_; // min-heap by due time
    std::mutex mutex_;
    detail::Semaphore wake_;
    std::unique_ptr<std::thread> thread_;
    std::atomic<bool> stop_{false};
};

} // namespace vx
