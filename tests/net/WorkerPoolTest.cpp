// The FIFO worker pool of the messaging layer: push order, stopping, and tasks that throw.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <vector>

#include "support/Loopback.h"
#include "vx/CError.h"
#include "vx/CFIFOPool.h"

namespace vx {
namespace {

using FifoPool = CFIFOPool<std::function<void()>>;

TEST(WorkerPoolTest, OneWorkerRunsPushedTasksInOrder) {
    FifoPool pool;
    test::EventLog log;
    for (int i = 0; i < 5; ++i)
        pool.push([&log, i] { log.add(std::to_string(i)); });
    pool.start(1);
    ASSERT_TRUE(log.waitFor([](const auto& e) { return e.size() == 5; }));
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
}

// Destruction waits for the running task and destroys the ten queued ones unrun.
TEST(WorkerPoolTest, DestroyWaitsForTheRunningTaskAndDropsTheQueued) {
    auto token = std::make_shared<int>(0);
    std::atomic<int> queuedRan{0};
    std::atomic<bool> runningDone{false};
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::thread destroyer;
    {
        auto pool = std::make_unique<FifoPool>();
        pool->push([&] {
            started.set_value();
            released.wait();
            runningDone = true;
        });
        for (int i = 0; i < 10; ++i)
            pool->push([&queuedRan, token] { ++queuedRan; });
        pool->start(1);
        started.get_future().wait();
        destroyer = std::thread([p = pool.release()] { delete p; });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        release.set_value();
        destroyer.join();
    }
    EXPECT_TRUE(runningDone.load());
    EXPECT_EQ(queuedRan.load(), 0);
    EXPECT_EQ(token.use_count(), 1);
}

// A task that lets an exception escape, or an empty task, costs only itself: the worker goes on and
// the error is echoed to the error stream.
TEST(WorkerPoolTest, EscapingErrorsDoNotEndTheWorker) {
    std::ostringstream stream;
    _xv_error_stream = &stream;
    {
        FifoPool pool;
        test::EventLog log;
        pool.push([] { throw std::runtime_error("task broke"); });
        pool.push(std::function<void()>());
        pool.push([&] { log.add("after"); });
        pool.start(1);
        EXPECT_TRUE(log.waitForCount("after"));
    }
    _xv_error_stream = nullptr;
    EXPECT_NE(stream.str().find("task broke"), std::string::npos);
    EXPECT_NE(stream.str().find("bad_function_call"), std::string::npos);
}

} // namespace
} // namespace vx
