// The worker-thread pool: a task queue and the threads that run its tasks.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

#include "vx/CLQueue.h"

namespace vx {

template <class Q> class CThreadPool {
public:
    CThreadPool() = default;
    CThreadPool(const CThreadPool&) = delete;
    CThreadPool& operator=(const CThreadPool&) = delete;
    // Closes the queue, then joins every worker after the task it is running; queued tasks are dropped
    // unrun. Must not run on one of the pool's own workers.
    ~CThreadPool();

    // Starts `count` more workers. A thread that cannot be created raises std::system_error
    // ("thread constructor failed"); the workers started before stay in the pool.
    void start(size_t count);
    // Appends a task for the workers; refused once the pool is being destroyed.
    void push(typename Q::value_type task) { queue_.push(std::move(task)); }
    // The body of every worker: runs tasks in queue order until the queue is closed. A task that lets
    // an exception escape loses it; the worker goes on with the next task.
    void run();

    Q queue_;
    std::vector<std::thread*> threads_;
};

extern template class CThreadPool<CLQueue<std::function<void()>>>;

} // namespace vx
