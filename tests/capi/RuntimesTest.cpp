// Runtimes and the cleanup thread: worker counts, reference counts, releases from any thread and from
// inside a runtime's own callbacks, and the drain.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "CApiSupport.h"
#include "capi/Runtime.h"

namespace vx {
namespace {

using test::outcome;

// Counts the pool workers that have ended: each worker that ran markWorker counts when it exits.
std::atomic<int> endedWorkers{0};
struct WorkerMark {
    ~WorkerMark() { ++endedWorkers; }
};
void markWorker() {
    thread_local WorkerMark mark;
    (void)mark;
}

// Runs `task` on one of the runtime's workers and waits for it.
void runOn(CRuntimeHandle* runtime, std::function<void()> task) {
    std::promise<void> ran;
    runtime->pool.push([&] {
        task();
        ran.set_value();
    });
    ran.get_future().wait();
}

CRuntimeHandle* makeRuntime(size_t workers) {
    CRuntimeHandle* runtime = nullptr;
    EXPECT_EQ(outcome(cRuntimeCreate(workers, &runtime)), "ok");
    return runtime;
}

TEST(RuntimesTest, WorkerCountsOutside2To256AreRefused) {
    for (size_t workers : {size_t(0), size_t(1), size_t(257)}) {
        CRuntimeHandle* runtime = reinterpret_cast<CRuntimeHandle*>(&workers);
        EXPECT_EQ(outcome(cRuntimeCreate(workers, &runtime)), "CError: runtime needs 2 to 256 workers");
        EXPECT_EQ(runtime, nullptr);
    }
    EXPECT_EQ(outcome(cRuntimeCreate(2, nullptr)), "CError: null runtime output");
    for (size_t workers : {size_t(2), size_t(256)})
        cRuntimeRelease(makeRuntime(workers));
    EXPECT_EQ(outcome(cTessarinDrain()), "ok");
}

TEST(RuntimesTest, DrainWithNothingReleasedReturnsAtOnce) {
    EXPECT_EQ(outcome(cTessarinDrain()), "ok");
    EXPECT_EQ(outcome(cTessarinDrain()), "ok");
}

TEST(RuntimesTest, TheLastReleaseStopsTheWorkersBeforeTheDrainReturns) {
    CRuntimeHandle* runtime = makeRuntime(2);
    runOn(runtime, markWorker);
    const int ended = endedWorkers;
    cRuntimeRetain(runtime);
    cRuntimeRelease(runtime);
    EXPECT_EQ(outcome(cTessarinDrain()), "ok");
    runOn(runtime, [] {}); // still running
    EXPECT_EQ(endedWorkers, ended);
    cRuntimeRelease(runtime);
    EXPECT_EQ(outcome(cTessarinDrain()), "ok");
    EXPECT_EQ(endedWorkers, ended + 1);
    cRuntimeRetain(nullptr);
    cRuntimeRelease(nullptr);
}

TEST(RuntimesTest, ReleaseFromInsideItsOwnCallbackDoesNotDeadlock) {
    CRuntimeHandle* runtime = makeRuntime(2);
    const int ended = endedWorkers;
    std::promise<std::string> drainInside;
    runtime->pool.push([&] {
        capi::CallbackScope callback;
        markWorker();
        drainInside.set_value(outcome(cTessarinDrain()));
        cRuntimeRelease(runtime); // the last reference, from the runtime's own worker
    });
    EXPECT_EQ(drainInside.get_future().get(), "CError: cannot drain from a callback or cleanup thread");
    // Wait until the release has queued the runtime; the drain then covers its destruction.
    while (endedWorkers == ended && outcome(cTessarinDrain()) == "ok")
        std::this_thread::yield();
    EXPECT_EQ(endedWorkers, ended + 1);
}

// A handle of the test's own kind, to watch the cleanup thread's order and refusals.
struct Probe final : capi::Retired {
    std::vector<int>* order;
    int id;
    std::string* drainResult;
    Probe(std::vector<int>* o, int i, std::string* d = nullptr) : order(o), id(i), drainResult(d) {}
    void retire() noexcept override {
        order->push_back(id);
        if (drainResult) *drainResult = outcome(cTessarinDrain());
        delete this;
    }
};

TEST(RuntimesTest, CleanupRetiresInReleaseOrderAndRefusesToDrainItself) {
    std::vector<int> order;
    std::string fromCleanup;
    for (int i = 0; i < 5; ++i)
        capi::retireLater(new Probe(&order, i, i == 2 ? &fromCleanup : nullptr));
    EXPECT_EQ(outcome(cTessarinDrain()), "ok");
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(fromCleanup, "CError: cannot drain from a callback or cleanup thread");
}

TEST(RuntimesTest, RuntimesAreMadeAndReleasedFromManyThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 5; ++i) {
                CRuntimeHandle* runtime = makeRuntime(2);
                cRuntimeRetain(runtime);
                std::thread other([runtime] { cRuntimeRelease(runtime); });
                cRuntimeRelease(runtime);
                other.join();
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(outcome(cTessarinDrain()), "ok");
}

} // namespace
} // namespace vx
