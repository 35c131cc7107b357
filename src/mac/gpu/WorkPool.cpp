#include "gpu/WorkPool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace vx::rk::gpu {

WorkPool::WorkPool(uint32_t threads) : threads_(threads) {
    pool_.start(threads);
}

WorkPool::~WorkPool() = default;

void WorkPool::submit(std::function<void()> task) {
    pool_.push(std::move(task));
}

namespace {
// The items of one call, dealt to `slots` counters: round-robin (slot s holds items s, s + slots, ...)
// or, given `order`, slot s holds order[begin[s]] .. order[begin[s + 1] - 1].
struct Job {
    struct alignas(64) Slot {
        std::atomic<size_t> next{0};
    };
    size_t n = 0, slots = 1;
    std::unique_ptr<Slot[]> claimed;
    const std::function<void(size_t)>* body = nullptr;
    std::vector<uint32_t> order, begin;
    std::atomic<size_t> finished{0};
    std::mutex mutex;
    std::condition_variable done;
    size_t failedAt = SIZE_MAX;
    std::exception_ptr error;

    Job(size_t items, size_t slotCount, const std::function<void(size_t)>& f, std::vector<uint32_t> dealt,
        std::vector<uint32_t> starts)
        : n(items), slots(slotCount), claimed(new Slot[slotCount]), body(&f), order(std::move(dealt)),
          begin(std::move(starts)) {}

    // Claims the items of slot `first`, then of the slots after it, until none is left.
    void work(size_t first) {
        for (size_t k = 0; k < slots; ++k) {
            const size_t s = (first + k) % slots;
            if (order.empty()) {
                for (size_t j; (j = claimed[s].next.fetch_add(1)) * slots + s < n;)
                    runItem(j * slots + s);
            } else {
                for (size_t j; (j = claimed[s].next.fetch_add(1)) < begin[s + 1] - begin[s];)
                    runItem(order[begin[s] + j]);
            }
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

void WorkPool::parallelForByOwner(const std::vector<uint32_t>& owner,
                                  const std::function<void(size_t)>& body) {
    const size_t n = owner.size(), slots = std::max<size_t>(1, threads_);
    if (n == 0) return;
    // The items grouped by owner, in order within each group.
    std::vector<uint32_t> begin(slots + 1, 0), order(n);
    for (const uint32_t o : owner)
        ++begin[o % slots + 1];
    for (size_t s = 0; s < slots; ++s)
        begin[s + 1] += begin[s];
    std::vector<uint32_t> at(begin.begin(), begin.end() - 1);
    for (size_t i = 0; i < n; ++i)
        order[at[owner[i] % slots]++] = uint32_t(i);
    run(n, slots, body, std::move(order), std::move(begin));
}

uint32_t WorkPool::slotOfCaller() {
    return uint32_t(slotOfThisThread(std::max<size_t>(1, threads_)));
}

uint32_t WorkPool::slotOfThisThread(size_t slots) {
    if (slots == 1) return 0;
    // A thread keeps the slot it took first in this pool; another pool deals it a new one.
    thread_local const WorkPool* pool = nullptr;
    thread_local uint32_t slot = 0;
    if (pool != this) pool = this, slot = nextSlot_.fetch_add(1, std::memory_order_relaxed);
    return uint32_t(slot % slots);
}

void WorkPool::run(size_t n, size_t slots, const std::function<void(size_t)>& body,
                   std::vector<uint32_t> order, std::vector<uint32_t> begin) {
    if (n == 0) return;
    // Dealt items keep every slot; round-robin ones need no more slots than items.
    if (order.empty()) slots = std::min(slots, n);
    auto job = std::make_shared<Job>(n, slots, body, std::move(order), std::move(begin));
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
