// The parallel task pool in one process: futures, the master against a scripted worker, and the
// parallel worker's handling of its tasks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>

#include "cluster/ClusterSupport.h"
#include "vx/CError.h"
#include "vx/CMaster.h"
#include "vx/CPXMaster.h"
#include "vx/CPXWorker.h"

namespace vx::test {
namespace {

cvar poolConfigurationFor(int port) {
    cvar configuration;
    configuration["port"] = cvar(int64_t(port));
    configuration["host"] = cvar("127.0.0.1");
    return configuration;
}

cvar ran(int64_t taskId) {
    cvar message = tagged("ran");
    message["taskId"] = cvar(taskId);
    message["load"] = cvar(0.0);
    return message;
}

// A worker written message by message against the master.
struct ScriptedWorker : RawPeer {
    ScriptedWorker(Pool& pool, int port) : RawPeer(pool, port, cvar(true)) {
        EXPECT_EQ(next(), tagged("authenticated"));
        EXPECT_EQ(next(), tagged("init"));
    }
    void ready() {
        cvar info = tagged("workerInfo");
        info["load"] = cvar(0.0);
        messenger->send(info);
    }
};

class ParallelMasterTest : public ::testing::Test {
protected:
    ParallelMasterTest() : master(pool, poolConfigurationFor(port)) { master.start(); }

    StartedPool pool;
    const int port = unusedPort();
    CPXMaster master;
};

TEST_F(ParallelMasterTest, ARunWaitsForAReadyWorkerAndTaskIdsCountFromZero) {
    auto first = std::async(std::launch::async, [&] { return master.run(cvar("first")); });
    ScriptedWorker worker(pool, port);
    EXPECT_EQ(master.workerCount(), 1u);
    // Admitted but not ready: no task yet.
    EXPECT_TRUE(worker.next(0.2).isNull());
    worker.ready();
    const cvar run0 = worker.next();
    EXPECT_EQ(run0.at("#").asText(), "run");
    EXPECT_EQ(run0.at("v"), cvar("first"));
    EXPECT_EQ(int64_t(run0.at("taskId")), 0);
    CPXFuture future0 = first.get();
    CPXFuture future1 = master.run(cvar("second"));
    EXPECT_EQ(int64_t(worker.next().at("taskId")), 1);

    cvar done = ran(0);
    done["r"] = cvar("result");
    worker.messenger->send(ran(99)); // an unknown task changes nothing
    worker.messenger->send(done);
    cvar failed = ran(1);
    failed["error"] = cvar("it broke");
    worker.messenger->send(failed);
    EXPECT_EQ(future0.await(), cvar("result"));
    EXPECT_EQ(errorOf([&] { future1.await(); }), "it broke");
}

TEST_F(ParallelMasterTest, FutureCopiesAndRepeatedAwaitsGiveTheSameOutcome) {
    ScriptedWorker worker(pool, port);
    worker.ready();
    CPXFuture future = master.run(cvar(1));
    CPXFuture copy(future);
    CPXFuture assigned = master.run(cvar(2));
    assigned = future;
    auto waiting = std::async(std::launch::async, [&] { return copy.await(); });
    cvar done = ran(int64_t(worker.next().at("taskId")));
    done["r"] = cvar("once");
    worker.messenger->send(done);
    EXPECT_EQ(waiting.get(), cvar("once"));
    EXPECT_EQ(future.await(), cvar("once"));
    EXPECT_EQ(future.await(), cvar("once"));
    EXPECT_EQ(assigned.await(), cvar("once"));
}

TEST_F(ParallelMasterTest, EveryThreadWaitingForATaskWakesWithItsOutcome) {
    ScriptedWorker worker(pool, port);
    worker.ready();
    enum class Ending { result, error, shutdown };
    const struct {
        Ending ending;
        const char* expected; // the result, or the error each await throws
    } cases[] = {
        {Ending::result, "done"},
        {Ending::error, "it broke"},
        {Ending::shutdown, "parallel master shut down"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        CPXFuture future = master.run(cvar(1));
        const int64_t id = int64_t(worker.next().at("taskId"));
        constexpr int kWaiters = 8;
        std::atomic<int> started{0};
        std::vector<std::future<std::string>> waiters;
        for (int i = 0; i < kWaiters; ++i)
            waiters.push_back(std::async(std::launch::async, [&, copy = future]() mutable -> std::string {
                ++started;
                try {
                    return copy.await().asText();
                } catch (const std::exception& error) {
                    return std::string("error: ") + error.what();
                }
            }));
        ASSERT_TRUE(eventually([&] { return started.load() == kWaiters; }));
        const std::string outcome =
            c.ending == Ending::result ? c.expected : std::string("error: ") + c.expected;
        if (c.ending == Ending::shutdown) {
            master.shutdown();
        } else {
            cvar answer = ran(id);
            answer[cstr(c.ending == Ending::result ? "r" : "error")] = cvar(c.expected);
            worker.messenger->send(answer);
        }
        for (auto& waiter : waiters)
            EXPECT_EQ(waiter.get(), outcome);
    }
}

TEST_F(ParallelMasterTest, ThousandsOfTasksAnsweredOutOfOrderEachGetTheirOwnResult) {
    ScriptedWorker worker(pool, port);
    worker.ready();
    constexpr int kTasks = 3000;
    std::vector<CPXFuture> futures;
    for (int i = 0; i < kTasks; ++i)
        futures.push_back(master.run(cvar(int64_t(i))));
    std::vector<std::pair<int64_t, int64_t>> received; // task id, task value
    for (int i = 0; i < kTasks; ++i) {
        const cvar run = worker.next();
        received.emplace_back(int64_t(run.at("taskId")), int64_t(run.at("v")));
    }
    // Answered from both ends towards the middle, with unknown and repeated ids among them.
    for (size_t low = 0, high = received.size(); low < high;) {
        const auto [id, value] = (low % 2 == 0) ? received[low++] : received[--high];
        cvar answer = ran(id);
        answer["r"] = cvar(value * 10);
        worker.messenger->send(answer);
        if (value % 100 == 0) {
            worker.messenger->send(ran(int64_t(kTasks) + value)); // unknown: changes nothing
            cvar again = ran(id);
            again["r"] = cvar(int64_t(-1)); // settled already: changes nothing
            worker.messenger->send(again);
        }
    }
    for (int i = 0; i < kTasks; ++i)
        EXPECT_EQ(int64_t(futures[size_t(i)].await()), int64_t(i) * 10) << i;
}

TEST_F(ParallelMasterTest, ATaskThatCannotTravelFailsAtOnceAndNothingIsSent) {
    int x = 0;
    const struct {
        const char* what;
        cvar task;
        const char* expected;
    } cases[] = {
        {"a pointer", cvar::pointer(&x), "pointer values cannot be deserialized"},
        {"a pointer inside", cvar({cvar(cvar::map_t{{cstr("p"), cvar::pointer(&x)}})}),
         "pointer values cannot be deserialized"},
        // The message that carries the task is a level of its own.
        {"one level too deep", nestedVectors(256), "serialized value nesting exceeds 256 levels"},
    };
    // Refused without waiting for a worker.
    for (const auto& c : cases)
        EXPECT_EQ(errorOf([&] { master.run(cvar(c.task)).await(); }), c.expected) << c.what;
    ScriptedWorker worker(pool, port);
    worker.ready();
    for (const auto& c : cases)
        EXPECT_EQ(errorOf([&] { master.run(cvar(c.task)).await(); }), c.expected) << c.what;
    // The deepest task that travels is the first the worker hears of, with the first task id.
    CPXFuture deepest = master.run(nestedVectors(255));
    const cvar run = worker.next();
    EXPECT_EQ(int64_t(run.at("taskId")), 0);
    EXPECT_EQ(run.at("v"), nestedVectors(255));
    cvar done = ran(0);
    done["r"] = cvar("arrived");
    worker.messenger->send(done);
    EXPECT_EQ(deepest.await(), cvar("arrived"));
}

TEST_F(ParallelMasterTest, TheTasksOfADepartedWorkerFail) {
    auto worker = std::make_unique<ScriptedWorker>(pool, port);
    worker->ready();
    CPXFuture future = master.run(cvar(1));
    EXPECT_EQ(worker->next().at("#").asText(), "run");
    worker.reset();
    EXPECT_EQ(errorOf([&] { future.await(); }), "parallel worker disconnected");
    EXPECT_TRUE(eventually([&] { return master.workerCount() == 0; }));
}

TEST_F(ParallelMasterTest, AnAnswerWithoutAnOutcomeFailsItsTaskWithTheWorker) {
    ScriptedWorker worker(pool, port);
    worker.ready();
    CPXFuture answered = master.run(cvar(1));
    CPXFuture broken = master.run(cvar(2));
    const int64_t first = int64_t(worker.next().at("taskId"));
    const int64_t second = int64_t(worker.next().at("taskId"));
    cvar done = ran(first);
    done["r"] = cvar("fine");
    worker.messenger->send(done);
    // Neither "r" nor "error": the delivery fails and the connection with it, so the task is not lost
    // without an outcome.
    worker.messenger->send(ran(second));
    EXPECT_EQ(answered.await(), cvar("fine"));
    EXPECT_EQ(errorOf([&] { broken.await(); }), "parallel worker disconnected");
    EXPECT_TRUE(eventually([&] { return master.workerCount() == 0; }));
}

TEST_F(ParallelMasterTest, ShutdownFailsPendingTasksAndRefusesLaterRuns) {
    ScriptedWorker worker(pool, port);
    worker.ready();
    std::vector<CPXFuture> futures;
    for (int i = 0; i < 3; ++i)
        futures.push_back(master.run(cvar(i)));
    master.shutdown();
    for (auto& future : futures)
        EXPECT_EQ(errorOf([&] { future.await(); }), "parallel master shut down");
    EXPECT_EQ(errorOf([&] { master.run(cvar(4)); }), "parallel master is shut down");
    EXPECT_EQ(errorOf([&] { master.start(); }), "parallel master already started or stopped");
}

TEST(ParallelMasterLifecycleTest, StartWorksOnceAndAWaitingRunEndsAtShutdown) {
    StartedPool pool;
    EXPECT_EQ(errorOf<COutOfRangeError>([&] { CPXMaster master(pool, cvar(cvar::map_t{})); }),
              "unordered_map::at: key not found");
    CPXMaster master(pool, poolConfigurationFor(unusedPort()));
    master.start();
    EXPECT_EQ(errorOf([&] { master.start(); }), "parallel master already started or stopped");
    auto waiting = std::async(std::launch::async, [&] { return errorOf([&] { master.run(cvar(1)); }); });
    master.shutdown();
    EXPECT_EQ(waiting.get(), "parallel master is shut down");
}

// ---------------------------------------------------------------- the parallel worker

// Marks every task with its name; "fail", "refuse" and "throwInt" tasks fail in those ways; a
// "switch" task hands the worker over to `next`; "pointer", "deepest" and "tooDeep" give a pointer,
// the deepest result that travels and one a level deeper.
class NamedHandler : public CHandler {
public:
    explicit NamedHandler(const char* n) : name(n) {}
    bool handle(cvar& task) override {
        if (task.isString()) {
            const cstr& what = task;
            if (what == "fail") throw CError("task failed here");
            if (what == "refuse") return false;
            if (what == "throwInt") throw 7;
            if (what == "same") return true;
            if (what == "switch") worker->setDelegate(next);
            if (what == "shutdown") worker->shutdown();
            if (what == "pointer") {
                task = cvar::pointer(this);
                return true;
            }
            if (what == "deepest" || what == "tooDeep") {
                // The answer that carries the result is a level of its own.
                task = nestedVectors(what == "deepest" ? 255 : 256);
                return true;
            }
        }
        cvar result;
        result["by"] = cvar(name);
        result["task"] = task;
        task = result;
        return true;
    }
    const char* name;
    CPXWorker* worker = nullptr;
    CHandler* next = nullptr;
};

class ParallelWorkerTest : public ParallelMasterTest {
protected:
    cvar outcome(const cvar& task) {
        try {
            return master.run(cvar(task)).await();
        } catch (const CError& error) {
            return cvar(cstr("error: ") + error.message());
        }
    }
};

TEST_F(ParallelWorkerTest, TaskOutcomesTravelBackAsResultsOrErrors) {
    NamedHandler handler("a");
    CPXWorker worker(&handler, pool, poolConfigurationFor(port));
    worker.start();
    cvar expected;
    expected["by"] = cvar("a");
    expected["task"] = cvar(5);
    EXPECT_EQ(outcome(cvar(5)), expected);
    EXPECT_EQ(outcome(cvar("same")), cvar("same"));
    EXPECT_EQ(outcome(cvar("fail")), cvar("error: task failed here"));
    EXPECT_EQ(outcome(cvar("refuse")), cvar("error: parallel worker did not handle task"));
    EXPECT_EQ(outcome(cvar("throwInt")), cvar("error: unknown parallel worker error"));
    worker.setDelegate(nullptr);
    EXPECT_EQ(outcome(cvar(1)), cvar("error: parallel worker has no delegate"));
}

TEST_F(ParallelWorkerTest, AResultThatCannotTravelFailsItsTaskAlone) {
    NamedHandler handler("a");
    CPXWorker worker(&handler, pool, poolConfigurationFor(port));
    worker.start();
    CPXFuture before = master.run(cvar(1));
    CPXFuture pointer = master.run(cvar("pointer"));
    CPXFuture tooDeep = master.run(cvar("tooDeep"));
    CPXFuture deepest = master.run(cvar("deepest"));
    CPXFuture after = master.run(cvar(2));
    EXPECT_EQ(errorOf([&] { pointer.await(); }), "pointer values cannot be deserialized");
    EXPECT_EQ(errorOf([&] { tooDeep.await(); }), "serialized value nesting exceeds 256 levels");
    EXPECT_EQ(deepest.await(), nestedVectors(255));
    EXPECT_EQ(before.await().at("task"), cvar(1));
    EXPECT_EQ(after.await().at("task"), cvar(2));
    EXPECT_EQ(master.workerCount(), 1u);
}

TEST_F(ParallelWorkerTest, AHandlerMayHandTheWorkerToAnotherHandlerFromInsideATask) {
    NamedHandler first("first"), second("second");
    CPXWorker worker(&first, pool, poolConfigurationFor(port));
    first.worker = &worker;
    first.next = &second;
    worker.start();
    EXPECT_EQ(outcome(cvar("switch")).at("by"), cvar("first"));
    EXPECT_EQ(outcome(cvar(2)).at("by"), cvar("second"));
    EXPECT_EQ(worker.delegate(), &second);
}

TEST_F(ParallelWorkerTest, ShutdownInsideATaskIsRefusedAndTheWorkerGoesOn) {
    NamedHandler handler("a");
    CPXWorker worker(&handler, pool, poolConfigurationFor(port));
    handler.worker = &worker;
    worker.start();
    EXPECT_EQ(outcome(cvar("shutdown")), cvar("error: worker shutdown must run outside its callbacks"));
    EXPECT_EQ(outcome(cvar(3)).at("by"), cvar("a"));
}

TEST_F(ParallelWorkerTest, TwoRunsInARowGoToTwoReadyWorkers) {
    NamedHandler a("a"), b("b");
    CPXWorker one(&a, pool, poolConfigurationFor(port));
    CPXWorker two(&b, pool, poolConfigurationFor(port));
    one.start();
    two.start();
    // A started worker has answered "init"; the master reads the answer a moment later.
    std::set<std::string> served;
    ASSERT_TRUE(eventually([&] {
        CPXFuture x = master.run(cvar(0));
        CPXFuture y = master.run(cvar(0));
        served.insert(x.await().at("by").asText());
        served.insert(y.await().at("by").asText());
        return served.size() == 2;
    }));
    // Loads are back at 0.0 after both answered, so later pairs spread again.
    int spread = 0;
    EXPECT_TRUE(eventually([&] {
        CPXFuture x = master.run(cvar(1));
        CPXFuture y = master.run(cvar(2));
        std::set<std::string> by{x.await().at("by").asText(), y.await().at("by").asText()};
        if (by.size() == 2) ++spread;
        return spread == 2;
    }));
}

// Admits workers and never says "init".
class SilentMaster : public CMaster {
public:
    using CMaster::CMaster;
    using CMaster::mutex_;
    using CMaster::workers_;
    ~SilentMaster() override { shutdown(); }
    void didAdmit(CMessenger*) override {}
};

TEST(ParallelWorkerStartTest, StartGivesUpWhenTheMasterNeverSaysInit) {
    StartedPool pool;
    const int port = unusedPort();
    SilentMaster master(pool, port);
    master.listen();
    CPXWorker worker(nullptr, pool, poolConfigurationFor(port));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(errorOf([&] { worker.start(); }), "parallel worker initialization timed out");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(ParallelWorkerStartTest, ShutdownEndsAWaitingStartAtOnce) {
    StartedPool pool;
    const int port = unusedPort();
    SilentMaster master(pool, port);
    master.listen();
    CPXWorker worker(nullptr, pool, poolConfigurationFor(port));
    auto starting = std::async(std::launch::async, [&] { return errorOf([&] { worker.start(); }); });
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(master.mutex_);
        return !master.workers_.empty();
    }));
    worker.shutdown();
    EXPECT_EQ(starting.get(), "parallel worker is shut down");
}

} // namespace
} // namespace vx::test
