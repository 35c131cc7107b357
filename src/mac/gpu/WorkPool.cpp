#include "gpu/WorkPool.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

namespace vx::rk::gpu {

WorkPool::WorkPool(uint32_t threads) : threads_(threads) {
    pool_.start(threads);
}

WorkPool::~WorkPool() = default;

void WorkPool::submit(std::function<void()> task) {
    pool_.push(std::move(task));
}

namespace {
struct Job {
    size_t n = 0;
    const std::function<void(size_t)>* body = nullptr;
    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::condition_variable done;
    size_t finished = 0;
    size_t failedAt = SIZE_MAX;
    std::exception_ptr error;

    // Claims items until none is left.
    void work() {
        for (size_t i; (i = next.fetch_add(1)) < n;) {
            std::exception_ptr e;
            try {
                (*body)(i);
            } catch (...) {
                e = std::current_exception();
            }
            std::lock_guard lock(mutex);
            if (e && i < failedAt) failedAt = i, error = e;
            if (++finished == n) done.notify_all();
        }
    }
};
} // namespace

void WorkPool::parallelFor(size_t n, const std::function<void(size_t)>& body) {
    if (n == 0) return;
    auto job = std::make_shared<Job>();
    job->n = n;
    job->body = &body;
    const size_t helpers = std::min<size_t>(threads_, n) - (threads_ > 0 ? 1 : 0);
    // Helpers that start after every item was claimed find nothing and leave; they keep the job alive.
    for (size_t h = 0; h < helpers; ++h)
        submit([job] { job->work(); });
    job->work();
    std::unique_lock lock(job->mutex);
    job->done.wait(lock, [&] { return job->finished == n; });
    if (job->error) std::rethrow_exception(job->error);
}

std::shared_ptr<WorkPool> WorkPool::shared(uint32_t threads) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    static std::mutex mutex;
    static std::map<uint32_t, std::shared_ptr<WorkPool>> pools;
    std::lock_guard lock(mutex);
    auto& pool = pools[threads];
    if (!pool) pool = std::make_shared<WorkPool>(threads);
    return pool;
}

} // namespace vx::rk::gpu
