// "Queue_drv", "Pool_drv" and "Test5_drv": queue order, blocking takes and closing, draining into a
// callable, the pool reached through its pointer, and the print lines.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "ScriptSupport.h"
#include "support/Loopback.h"
#include "vx/CThreadPool.h"

namespace vx::test {
namespace {

using TaskPool = CThreadPool<CLQueue<std::function<void()>>>;

// Pushes a number and a vector and takes them out in the same order.
TEST(QueueObject, FirstInFirstOut) {
    const cvar queue = makeObject("Queue_drv");
    EXPECT_TRUE(bool(queue.call(cfunc("empty"))));
    cvar pushed = vec({1, "two"});
    EXPECT_TRUE(queue.call(cfunc("push", 1)).isNone());
    queue.call(cfunc("push", pushed));
    // Changes the caller's vector after the push; the popped value still has two elements.
    pushed.asVector().push_back(cvar(3));
    EXPECT_FALSE(bool(queue.call(cfunc("empty"))));
    EXPECT_EQ(text(queue.call(cfunc("pop"))), "1");
    EXPECT_EQ(text(queue.call(cfunc("pop"))), "[1 \"two\"]") << "a copy was queued";
    EXPECT_TRUE(bool(queue.call(cfunc("empty"))));
}

// After the close a take gives none even though a value is still stored.
TEST(QueueObject, CloseEndsTakesAndRefusesLaterValues) {
    const cvar queue = makeObject("Queue_drv");
    queue.call(cfunc("push", 1));
    queue.call(cfunc("close"));
    EXPECT_TRUE(queue.call(cfunc("pop")).isNone());
    // The 1 was neither handed out nor removed by the close, so the queue does not count as empty.
    EXPECT_FALSE(bool(queue.call(cfunc("empty"))));
    // A value pushed now could never be taken.
    EXPECT_EQ(errorOf([&] { queue.call(cfunc("push", 2)); }), "push onto a closed queue");
    std::vector<std::string> seen;
    const cvar collect = oneArgument([&](const cvar& x) {
        seen.push_back(text(x));
        return cvar::none();
    });
    // Draining a closed queue ends normally without a call to the callback, the same way pop ends.
    EXPECT_TRUE(queue.call(cfunc("drain", collect)).isNone());
    EXPECT_TRUE(seen.empty());
}

// Two threads compete for one value, and the test accepts either as the winner.
TEST(QueueObject, BlockedTakesWakeOnPushAndOnClose) {
    const cvar queue = makeObject("Queue_drv");
    // The test does not need the threads to be waiting yet: if the push comes first, whichever pop
    // arrives first finds the 5.
    auto first = std::async(std::launch::async, [&] { return text(queue.call(cfunc("pop"))); });
    auto second = std::async(std::launch::async, [&] { return text(queue.call(cfunc("pop"))); });
    queue.call(cfunc("push", 5));
    // One of them takes the value, the other one waits until the close.
    auto taken = first.wait_for(kPatience) == std::future_status::ready ? &first : &second;
    ASSERT_EQ(taken->wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(taken->get(), "5");
    // Has to happen before the futures go out of scope, because a future from std::async waits in
    // its destructor for its task to end.
    queue.call(cfunc("close"));
    // Picks the future that did not get the value; taken points at one of the two.
    auto& other = taken == &first ? second : first;
    ASSERT_EQ(other.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(other.get(), "none");
}

// Queues 1, 2 and 3 and lets the callback add a fourth value while the drain runs.
TEST(QueueObject, DrainPassesEveryValueOldestFirst) {
    const cvar queue = makeObject("Queue_drv");
    for (int i = 1; i <= 3; ++i)
        queue.call(cfunc("push", i));
    cvar got = vec({});
    const cvar collect = oneArgument([&](const cvar& x) {
        // The 4 goes in behind 2 and 3 during the first call, so the order is 1, 2, 3, 4.
        got.asVector().push_back(x);
        // The queue's lock is free during the callback: a value pushed now is drained too.
        if (int64_t(x) == 1) queue.call(cfunc("push", 4));
        // The result is ignored: false does not stop the drain.
        return cvar(false);
    });
    EXPECT_TRUE(queue.call(cfunc("drain", collect)).isNone());
    EXPECT_EQ(text(got), "[1 2 3 4]");
    EXPECT_TRUE(bool(queue.call(cfunc("empty"))));
}

// Each kind of failure gets a fresh queue with two values.
TEST(QueueObject, ADrainThatFailsLosesTheValueItTook) {
    struct Case {
        cvar callback;
        const char* message;
    };
    // The rows go from no object, to a wrong argument count, to a right type with no function
    // inside, to a callable that throws.
    const Case cases[] = {
        {cvar(7), "var holds a non-object"},
        {zeroArgument([] { return cvar(); }), "type mismatch, expected: callable with 1 arguments"},
        {cvar(new cvar::Wrap<cvar(const cvar&)>), "attempt to call an empty function"},
        {oneArgument([](const cvar&) -> cvar { throw CError("boom"); }), "boom"},
    };
    for (const Case& c : cases) {
        const cvar queue = makeObject("Queue_drv");
        queue.call(cfunc("push", 1));
        queue.call(cfunc("push", 2));
        EXPECT_EQ(errorOf([&] { queue.call(cfunc("drain", c.callback)); }), c.message);
        // The 1 had left the queue before the callback was even looked at, so it is lost in each
        // row, and 2 is next.
        EXPECT_EQ(text(queue.call(cfunc("pop"))), "2");
        EXPECT_TRUE(bool(queue.call(cfunc("empty"))));
    }
}

// Pins the exact output of both print methods, newline included.
TEST(QueueObject, PrintLinesOfBothClasses) {
    const cvar queue = makeObject("Queue_drv");
    // The class insists on one argument; a null satisfies the count.
    const cvar test5 = makeObject("Test5_drv", {cvar()});
    EXPECT_EQ(stdoutOf([&] { queue.call(cfunc("print", 5)); }), ":214: a = 5\n");
    EXPECT_EQ(stdoutOf([&] { test5.call(cfunc("print", 5)); }), "5\n");
    EXPECT_EQ(stdoutOf([&] { test5.call(cfunc("print", vec({1, "a"}))); }), "[1 \"a\"]\n");
    EXPECT_TRUE(bool(queue.call(cfunc("empty")))) << "print does not touch the queue";
    EXPECT_FALSE(answers(test5, cfunc("print")));
    EXPECT_EQ(errorOf([] { makeObject("Test5_drv"); }), "invalid arguments");
}

// Works on the pool both as a script object and through the raw pointer it gives out.
TEST(PoolObject, ThePointerReachesOnePoolThatRunsQueuedTasks) {
    const cvar pool = makeObject("Pool_drv");
    const cvar address = pool.call(cfunc("pool"));
    ASSERT_TRUE(address.isPointer());
    EXPECT_EQ(address.asPointer(), pool.call(cfunc("pool")).asPointer());
    // A cast from void* is unchecked, so TaskPool has to name exactly the type behind the pointer.
    // If the object's pool type changes, the alias must follow.
    auto& tasks = *static_cast<TaskPool*>(address.asPointer());
    pool.call(cfunc("start", 0));
    EXPECT_TRUE(tasks.threads_.empty());
    std::promise<std::thread::id> ran;
    // No thread exists yet, so the task stays queued until the next start. It refers to ran, which
    // the wait below keeps alive long enough.
    tasks.push([&] { ran.set_value(std::this_thread::get_id()); });
    EXPECT_TRUE(pool.call(cfunc("start", 2)).isNone());
    pool.call(cfunc("start", 1));
    // Each start adds to the threads already there: 0 + 2 + 1 = 3.
    EXPECT_EQ(tasks.threads_.size(), 3u);
    auto done = ran.get_future();
    ASSERT_EQ(done.wait_for(kPatience), std::future_status::ready);
    EXPECT_NE(done.get(), std::this_thread::get_id());
    EXPECT_EQ(errorOf([&] { pool.call(cfunc("start", "x")); }), "var holds a non-numeric");
}

// Holds one task in the middle of its run while the pool is destroyed on another thread.
TEST(PoolObject, DestructionFinishesRunningTasksAndDropsQueuedOnes) {
    std::promise<void> started, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> finished{0}, dropped{0};
    std::thread destroyer;
    {
        cvar pool = makeObject("Pool_drv");
        auto& tasks = *static_cast<TaskPool*>(pool.call(cfunc("pool")).asPointer());
        // Blocks the only worker until release is set, so nothing queued behind it can begin.
        tasks.push([&] {
            started.set_value();
            released.wait();
            ++finished;
        });
        // dropped counts tasks that ran although they should have been discarded, so it must stay
        // 0.
        tasks.push([&] { ++dropped; });
        pool.call(cfunc("start", 1));
        // The first task has to be running before the destruction starts; still queued, it would
        // be discarded like the others.
        ASSERT_EQ(started.get_future().wait_for(kPatience), std::future_status::ready);
        // The last reference moves into the thread, so the blocking destructor runs there and the
        // test can go on to release the task. The lambda is mutable because it assigns to its
        // capture.
        destroyer = std::thread([held = std::move(pool)]() mutable { held = cvar(); });
        // The destructor closes the queue first, then waits for the running task.
        const auto until = std::chrono::steady_clock::now() + kPatience;
        // The pool is still there to push to, since its destructor cannot finish before release.
        // Pushes that get in before the close are queued behind the blocked worker and must not
        // run either.
        while (errorOf([&] { tasks.push([&] { ++dropped; }); }) != "push onto a closed queue") {
            ASSERT_LT(std::chrono::steady_clock::now(), until);
            std::this_thread::yield();
        }
    }
    // Only now, with the queue known to be closed, may the worker return; earlier it could have
    // picked up the second task.
    release.set_value();
    destroyer.join();
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(dropped, 0);
}

} // namespace
} // namespace vx::test
