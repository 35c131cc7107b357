#pragma once
// The device's worker threads: one project thread pool per thread count, shared by the devices that
// ask for that count. parallelFor lets the calling thread take part, so it also works from a worker.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "vx/CThreadPool.h"

namespace vx::rk::gpu {

class WorkPool {
public:
    explicit WorkPool(uint32_t threads);
    ~WorkPool();
    uint32_t threads() const { return threads_; }
    // Runs a task on a worker.
    void submit(std::function<void()> task);
    // Runs body(0) .. body(n - 1), spread over the workers and the caller, and returns when all have
    // run. The exception of the lowest failing index, if any, is rethrown (the others still run).
    void parallelFor(size_t n, const std::function<void(size_t)>& body);
    // parallelFor where item i goes first to the same thread from one call to the next: the items
    // are dealt round-robin to threads() slots, a thread keeps its slot, works that slot's items
    // first and then helps with the others'. For work whose data stays in a core's caches between
    // calls (a pass's set-up chunks).
    void parallelForByThread(size_t n, const std::function<void(size_t)>& body);
    // parallelForByThread where item i goes first to slot owner[i] (modulo threads()) instead of its
    // round-robin one: work whose data another call left with the thread of that slot.
    void parallelForByOwner(const std::vector<uint32_t>& owner, const std::function<void(size_t)>& body);
    // The calling thread's slot in the calls above, the same on every call.
    uint32_t slotOfCaller();

    // The shared pool of that many threads (0: one per hardware thread).
    static std::shared_ptr<WorkPool> shared(uint32_t threads);

private:
    void run(size_t n, size_t slots, const std::function<void(size_t)>& body,
             std::vector<uint32_t> order = {}, std::vector<uint32_t> begin = {});
    // The calling thread's slot among `slots`, the same on every call.
    uint32_t slotOfThisThread(size_t slots);

    uint32_t threads_;
    std::atomic<uint32_t> nextSlot_{0};
    CThreadPool<CLQueue<std::function<void()>>> pool_;
};

} // namespace vx::rk::gpu
