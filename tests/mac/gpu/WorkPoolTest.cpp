#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gpu/WorkPool.h"

namespace vx::rk::gpu::test {
namespace {

using PoolCall = void (*)(WorkPool&, size_t, const std::function<void(size_t)>&);
// Items dealt to owners that leave some slots without items and give others many, including owners
// past the thread count.
void byOwner(WorkPool& pool, size_t n, const std::function<void(size_t)>& body) {
    std::vector<uint32_t> owner(n);
    for (size_t i = 0; i < n; ++i)
        owner[i] = uint32_t(i * i % 5 + (i % 3 == 0 ? 7 : 0));
    pool.parallelForByOwner(owner, body);
}
const PoolCall cCalls[] = {
    [](WorkPool& pool, size_t n, const std::function<void(size_t)>& body) { pool.parallelFor(n, body); },
    [](WorkPool& pool, size_t n, const std::function<void(size_t)>& body) {
        pool.parallelForByThread(n, body);
    },
    byOwner,
};

// Each call runs every item exactly once, while four threads call the same pool at the same time
// with counts below, at and above its thread count.
TEST(WorkPool, EveryItemRunsOnceWhileCallersShareThePool) {
    WorkPool pool(6);
    for (const PoolCall run : cCalls) {
        std::vector<std::thread> callers;
        std::atomic<int> wrong{0};
        for (int c = 0; c < 4; ++c)
            callers.emplace_back([&] {
                for (const size_t n : {size_t(1), size_t(5), size_t(6), size_t(7), size_t(257), size_t(4000)})
                    for (int round = 0; round < 20; ++round) {
                        std::unique_ptr<std::atomic<int>[]> runs(new std::atomic<int>[n]);
                        for (size_t i = 0; i < n; ++i)
                            runs[i] = 0;
                        run(pool, n, [&](size_t i) { runs[i].fetch_add(1); });
                        for (size_t i = 0; i < n; ++i)
                            wrong += runs[i].load() != 1;
                    }
            });
        for (std::thread& t : callers)
            t.join();
        EXPECT_EQ(wrong.load(), 0);
    }
}

// The exception of the lowest failing item comes out of the call, after every item ran.
TEST(WorkPool, TheLowestFailureIsRethrownAfterAllItemsRan) {
    WorkPool pool(4);
    for (const PoolCall run : cCalls)
        for (int round = 0; round < 50; ++round) {
            std::atomic<int> ran{0};
            try {
                run(pool, 300, [&](size_t i) {
                    ++ran;
                    if (i % 97 == 41) throw std::runtime_error(std::to_string(i));
                });
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "41");
            }
            EXPECT_EQ(ran.load(), 300);
        }
}

// An item may run a call of its own on the same pool (the caller takes part, so nothing waits on a
// worker that is itself waiting).
TEST(WorkPool, ItemsMayCallThePoolAgain) {
    WorkPool pool(3);
    for (const PoolCall outer : cCalls)
        for (const PoolCall inner : cCalls) {
            std::atomic<int> total{0};
            outer(pool, 8, [&](size_t) { inner(pool, 50, [&](size_t i) { total += int(i); }); });
            EXPECT_EQ(total.load(), 8 * (49 * 50 / 2));
        }
}

} // namespace
} // namespace vx::rk::gpu::test
