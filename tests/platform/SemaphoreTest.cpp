// The counting signal: counted posts, timed and untimed waits.
#include "platform/Semaphore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <future>

namespace vx {
namespace {

// Posts are counted rather than merged: two posts satisfy exactly two waits, and the third finds
// nothing. A negative timeout still takes a signal that is already there.
TEST(SemaphoreTest, SignalsAreCountedAndTaken) {
    detail::Semaphore signal;
    EXPECT_FALSE(signal.waitFor(0));
    EXPECT_FALSE(signal.waitFor(1000));
    signal.post();
    signal.post();
    EXPECT_TRUE(signal.waitFor(0));
    EXPECT_TRUE(signal.waitFor(-5));
    EXPECT_FALSE(signal.waitFor(0));
}

TEST(SemaphoreTest, PostWakesALongWait) {
    detail::Semaphore signal;
    // The post may come before or after this thread starts waiting, and a kept signal makes both
    // orders pass.
    auto waiter = std::async(std::launch::async, [&] { return signal.waitFor(int64_t(1) << 62); });
    signal.post();
    EXPECT_TRUE(waiter.get());
}

TEST(SemaphoreTest, UntimedWaitTakesOneSignal) {
    detail::Semaphore signal;
    auto waiter = std::async(std::launch::async, [&] {
        signal.wait();
        signal.wait();
    });
    signal.post();
    signal.post();
    waiter.get();
    EXPECT_FALSE(signal.waitFor(0));
}

} // namespace
} // namespace vx
