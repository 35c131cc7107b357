// Starting, running and stopping the workers of a thread pool.
#include "vx/CThreadPool.h"

#include <memory>
#include <system_error>

#include "vx/CError.h"

namespace vx {

template <class Q> CThreadPool<Q>::~CThreadPool() {
    queue_.close();
    for (std::thread* t : threads_) {
        t->join();
        delete t;
    }
    threads_.clear();
}

template <class Q> void CThreadPool<Q>::start(size_t count) {
    threads_.reserve(threads_.size() + count);
    for (size_t i = 0; i < count; ++i) {
        std::unique_ptr<std::thread> t;
        try {
            t = std::make_unique<std::thread>([this] { run(); });
        } catch (const std::system_error& e) {
            // The same text on every platform.
            throw std::system_error(e.code(), "thread constructor failed");
        }
        threads_.push_back(t.release());
    }
}

template <class Q> void CThreadPool<Q>::run() {
    typename Q::value_type task;
    while (queue_.pop(task)) {
        try {
            task();
        } catch (...) {
            // Ending the process for one task would take every other task's work with it. The
            // translated error reaches the error stream when it is made.
            try {
                translateCurrentException();
            } catch (const CError&) {
            }
        }
    }
}

template class CThreadPool<CLQueue<std::function<void()>>>;

} // namespace vx
