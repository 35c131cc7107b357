// The blocking queue and the worker pool that runs tasks from it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vx/CLQueue.h"
#include "vx/CThreadPool.h"
#include "vx/cvar.h"

namespace vx {
namespace {

using TaskQueue = CLQueue<std::function<void()>>;
using Pool = CThreadPool<TaskQueue>;

// Counts down to zero; waiters block until it gets there.
class Countdown {
public:
    explicit Countdown(int n) : n_(n) {}
    void done() {
        std::lock_guard lock(m_);
        if (--n_ == 0) cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [this] { return n_ <= 0; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int n_;
};

TEST(QueueTest, FirstInFirstOut) {
    CLQueue<cvar> q;
    cvar out("untouched");
    EXPECT_FALSE(q.tryPop(out));
    EXPECT_EQ(out, cvar("untouched"));
    q.push(cvar(1));
    q.push(cvar("two"));
    const cvar three = cvar({cvar(3)});
    q.push(three);
    EXPECT_EQ(q.size(), 3u);
    ASSERT_TRUE(q.pop(out));
    EXPECT_EQ(out, cvar(1));
    ASSERT_TRUE(q.tryPop(out));
    EXPECT_EQ(out, cvar("two"));
    ASSERT_TRUE(q.pop(out));
    EXPECT_EQ(out, three);
    EXPECT_EQ(three, cvar({cvar(3)})); // pushed as a copy
    EXPECT_EQ(q.size(), 0u);
}

TEST(QueueTest, ClosedQueueHandsOutNothing) {
    CLQueue<cvar> q;
    q.push(cvar(1));
    q.close();
    cvar out("untouched");
    EXPECT_FALSE(q.pop(out));
    EXPECT_FALSE(q.tryPop(out));
    EXPECT_EQ(out, cvar("untouched"));
    // A push onto a closed queue is refused, not kept for nobody.
    try {
        q.push(cvar(2));
        FAIL() << "push onto a closed queue was accepted";
    } catch (const CError& e) {
        EXPECT_EQ(e.message(), "push onto a closed queue");
    }
    EXPECT_EQ(q.size(), 1u);
    q.close(); // closing twice is harmless
    EXPECT_FALSE(q.pop(out));
}

TEST(QueueTest, BlockedPopGetsAValueFromAnotherThread) {
    CLQueue<cvar> q;
    cvar out;
    bool got = false;
    std::thread consumer([&] { got = q.pop(out); });
    q.push(cvar("hello"));
    consumer.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(out, cvar("hello"));
}

TEST(QueueTest, CloseWakesEveryWaiter) {
    CLQueue<cvar> q;
    std::atomic<int> falses{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            cvar out;
            if (!q.pop(out)) ++falses;
        });
    q.close();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(falses.load(), 4);
}

TEST(QueueTest, ManyProducersAndConsumers) {
    CLQueue<cvar> q;
    constexpr int producers = 3, consumers = 3, perProducer = 500;
    std::vector<std::atomic<int>> seen(producers * perProducer);
    std::atomic<int> received{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < consumers; ++c)
        threads.emplace_back([&] {
            cvar v;
            int last[producers] = {-1, -1, -1};
            while (q.pop(v)) {
                const int n = int(v);
                // Each producer's values leave in the order it pushed them.
                EXPECT_GT(n % perProducer, last[n / perProducer]);
                last[n / perProducer] = n % perProducer;
                ++seen[size_t(n)];
                if (++received == producers * perProducer) q.close();
            }
        });
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&q, p] {
            for (int i = 0; i < perProducer; ++i)
                q.push(cvar(p * perProducer + i));
        });
    for (auto& t : threads)
        t.join();
    for (auto& s : seen)
        EXPECT_EQ(s.load(), 1);
}

TEST(QueueTest, MoveOnlyElements) {
    CLQueue<std::unique_ptr<int>> q;
    q.push(std::make_unique<int>(5));
    std::unique_ptr<int> out;
    ASSERT_TRUE(q.pop(out));
    EXPECT_EQ(*out, 5);
}

// ---------------------------------------------------------------- the pool

TEST(QueueTest, PoolStartWithZeroStartsNothing) {
    Pool pool;
    pool.start(0);
    EXPECT_TRUE(pool.threads_.empty());
}

TEST(QueueTest, TasksQueuedBeforeStartRunAfterIt) {
    Pool pool;
    std::vector<int> order;
    Countdown all(5);
    for (int i = 0; i < 5; ++i)
        pool.queue_.push([&, i] {
            order.push_back(i);
            all.done();
        });
    pool.start(1);
    EXPECT_EQ(pool.threads_.size(), 1u);
    all.wait();
    // One worker runs them strictly one after another, in push order.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(QueueTest, ManyWorkersRunEveryTask) {
    Pool pool;
    pool.start(2);
    pool.start(2); // starting again adds workers
    EXPECT_EQ(pool.threads_.size(), 4u);
    std::atomic<int> ran{0};
    Countdown all(1000);
    for (int i = 0; i < 1000; ++i)
        pool.queue_.push([&] {
            ++ran;
            all.done();
        });
    all.wait();
    EXPECT_EQ(ran.load(), 1000);
}

TEST(QueueTest, TaskMayPushOntoItsOwnPool) {
    Pool pool;
    std::vector<int> order;
    Countdown all(3);
    std::mutex gate;
    gate.lock(); // holds the first task until the second is queued
    pool.queue_.push([&] {
        std::lock_guard wait(gate);
        order.push_back(1);
        pool.queue_.push([&] {
            order.push_back(3);
            all.done();
        });
        all.done();
    });
    pool.queue_.push([&] {
        order.push_back(2);
        all.done();
    });
    pool.start(1);
    gate.unlock();
    all.wait();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// Every worker must be running for any task of a burst to finish: a burst onto sleeping workers, or
// onto one that has just gone idle, has to reach each of them, whether pushed from outside the pool or
// by a task of it.
TEST(QueueTest, BurstReachesEveryWorker) {
    constexpr int workers = 4;
    for (const bool fromTask : {false, true})
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(std::string(fromTask ? "pushed by a task" : "pushed from outside") + ", round " +
                         std::to_string(round));
            Pool pool;
            pool.start(workers);
            std::this_thread::sleep_for(std::chrono::milliseconds(20)); // all asleep
            if (round % 2) {
                // One worker has just run out of work and watches for more as the burst comes.
                std::atomic<bool> ran{false};
                pool.queue_.push([&] { ran = true; });
                while (!ran)
                    std::this_thread::yield();
            }
            std::mutex m;
            std::condition_variable cv;
            int arrived = 0, met = 0, left = 0;
            auto meet = [&] {
                std::unique_lock lock(m);
                ++arrived;
                cv.notify_all();
                if (cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrived == workers; })) ++met;
                ++left;
                cv.notify_all();
            };
            if (fromTask)
                pool.queue_.push([&] {
                    for (int i = 1; i < workers; ++i)
                        pool.queue_.push(meet);
                    meet();
                });
            else
                for (int i = 0; i < workers; ++i)
                    pool.queue_.push(meet);
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return left == workers; });
            ASSERT_EQ(met, workers);
        }
}

// The destructor waits for the running task and drops the queued ones unrun.
// Workers switch between watching for elements and sleeping as pushes turn from bursts into single
// elements with pauses between them, as calls and their replies come. Each single element must reach a
// worker on its own, without a later push to carry it along, whether a watch is still going, has just
// given up or has not been started.
TEST(QueueTest, SinglePushesBetweenBurstsEachReachAWorker) {
    constexpr int workers = 3, rounds = 60, burst = 16;
    Pool pool;
    pool.start(workers);
    std::mutex m;
    std::condition_variable cv;
    int ran = 0;
    const auto task = [&] {
        std::lock_guard lock(m);
        ++ran;
        cv.notify_all();
    };
    const auto waitFor = [&](int count) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return ran >= count; });
    };
    int pushed = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (int i = 0; i < burst; ++i, ++pushed)
            pool.queue_.push(task);
        ASSERT_TRUE(waitFor(pushed));
        // Pauses shorter and longer than a watch, so that the single push meets each of its stages.
        for (int i = 0; i < 3; ++i, ++pushed) {
            std::this_thread::sleep_for(std::chrono::microseconds((round % 4) * 20 * i));
            pool.queue_.push(task);
            ASSERT_TRUE(waitFor(pushed + 1));
        }
    }
}

TEST(QueueTest, DestroyingThePoolDropsQueuedTasks) {
    auto token = std::make_shared<int>(0);
    std::atomic<int> unrunRan{0};
    std::atomic<bool> runningFinished{false};
    {
        Pool pool;
        std::mutex started;
        std::condition_variable startedCv;
        bool isRunning = false;
        pool.queue_.push([&, token] {
            {
                // Under the mutex: the waiter destroys the condition variable once it has seen the flag.
                std::lock_guard lock(started);
                isRunning = true;
                startedCv.notify_all();
            }
            // Queue tasks until the destructor has closed the queue.
            for (;;) {
                try {
                    pool.queue_.push([&unrunRan, token] { ++unrunRan; });
                } catch (const CError&) {
                    break;
                }
                std::this_thread::yield();
            }
            runningFinished = true;
        });
        pool.start(1);
        std::unique_lock lock(started);
        startedCv.wait(lock, [&] { return isRunning; });
    }
    EXPECT_TRUE(runningFinished.load());
    EXPECT_EQ(unrunRan.load(), 0);
    EXPECT_EQ(token.use_count(), 1); // every queued task was destroyed
}

TEST(QueueTest, PoolNeverStartedDropsItsTasks) {
    auto token = std::make_shared<int>(0);
    bool ran = false;
    {
        Pool pool;
        for (int i = 0; i < 10; ++i)
            pool.queue_.push([&ran, token] { ran = true; });
    }
    EXPECT_FALSE(ran);
    EXPECT_EQ(token.use_count(), 1);
}

} // namespace
} // namespace vx
