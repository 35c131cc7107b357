#include "gpu/WorkPool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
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
// The items of one call, dealt round-robin to `slots` counters: slot s holds items s, s + slots, ...
struct Job {
    struct alignas(64) Slot {
        std::atomic<size_t> next{0};
    };
    size_t n = 0, slots = 1;
    std::unique_ptr<Slot[]> claimed;
    const std::function<void(size_t)>* body = nullptr;
    std::atomic<size_t> finished{0};
    std::mutex mutex;
    std::condition_variable done;
    size_t failedAt = SIZE_MAX;
    std::exception_ptr error;

    Job(size_t items, size_t slotCount, const std::function<void(size_t)>& f)
        : n(items), slots(slotCount), claimed(new Slot[slotCount]), body(&f) {}

    // Claims the items of slot `first`, then of the slots after it, until none is left.
    void work(size_t first) {
        for (size_t k = 0; k < slots; ++k) {
            const size_t s = (first + k) % slots;
            for (size_t j; (j = claimed[s].next.fetch_add(1)) * slots + s < n;)
                runItem(j * slots + s);
        }
    }

    void runItem(size_t i) {
        try {
            (*body)(i);
        } catch (...) {
            std::lock_guard lock(mutex);
            if (i < failedAt) failedAt = i, error = std::current_exception();
        }
        if (finished.fetch_add(1) + 1 == n) {
            // Taken so that the waiter, between testing the count and sleeping, cannot miss this.
            std::lock_guard lock(mutex);
            done.notify_all();
        }
    }
};
} // namespace

void WorkPool::parallelFor(size_t n, const std::function<void(size_t)>& body) {
    run(n, 1, body);
}

void WorkPool::parallelForByThread(size_t n, const std::function<void(size_t)>& body) {
    run(n, std::max<size_t>(1, threads_), body);
}

uint32_t WorkPool::slotOfThisThread(size_t slots) {
    if (slots == 1) return 0;
    // A thread keeps the slot it took first in this pool; another pool deals it a new one.
    thread_local const WorkPool* pool = nullptr;
    thread_local uint32_t slot = 0;
    if (pool != this) pool = this, slot = nextSlot_.fetch_add(1, std::memory_order_relaxed);
    return uint32_t(slot % slots);
}

void WorkPool::run(size_t n, size_t slots, const std::function<void(size_t)>& body) {
    if (n == 0) return;
    slots = std::min(slots, n);
    auto job = std::make_shared<Job>(n, slots, body);
    const size_t helpers = std::min<size_t>(threads_, n) - (threads_ > 0 ? 1 : 0);
    // Helpers that start after every item was claimed find nothing and leave; they keep the job alive.
    for (size_t h = 0; h < helpers; ++h)
        submit([this, job] { job->work(slotOfThisThread(job->slots)); });
    job->work(slotOfThisThread(slots));
    std::unique_lock lock(job->mutex);
    job->done.wait(lock, [&] { return job->finished.load() == n; });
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
