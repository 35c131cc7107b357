// The shared outcome of one parallel task: held by its futures and by the master's task table.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "vx/cvar.h"

namespace vx {

struct CPXFuture_ final {
    // From the value boxes' storage: the submitting thread makes one per task and another thread often
    // drops it, which the general allocator serves only through its slow, locked paths.
    static void* operator new(size_t size);
    static void operator delete(void* block) noexcept;

    void retain() noexcept { count.fetch_add(1); }
    void release() noexcept {
        if (count.fetch_sub(1) == 1) delete this;
    }
    // Stores the error and wakes the waiters. Each task is settled once.
    void fail(const char* message);
    void fail(const cstr& message);
    void fail(cstr&& message);
    void succeed(cvar&& value);
    // Blocks until the task is settled.
    void wait() noexcept;
    void settle() noexcept;

    // The states of `settled`.
    static constexpr uint32_t kPending = 0;
    static constexpr uint32_t kAwaited = 1; // pending, and a waiter sleeps or is about to
    static constexpr uint32_t kSettled = 2;

    std::atomic<int32_t> count{1};
    cvar result;
    // kSettled once the outcome is stored; waiters sleep on it without a lock of their own, and only
    // a waiter that marked it awaited costs the settling thread a wake-up.
    std::atomic<uint32_t> settled{kPending};
    // The error's message rather than the error itself: each await throws an error of its own, so no
    // thread reads an error object whose last reference another thread may drop.
    std::optional<cstr> error;
};

} // namespace vx
