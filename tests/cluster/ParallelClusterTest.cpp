// The parallel task pool across processes: workers are separate programs on loopback that run
// tasks, die, lose and find their master again, or are refused for their secret.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "cluster/ClusterSupport.h"
#include "support/Child.h"
#include "vx/CError.h"
#include "vx/CPXMaster.h"

namespace vx::test {
namespace {

cvar sleeping(int64_t millis) {
    cvar task;
    task["sleep"] = cvar(millis);
    return task;
}

class ParallelClusterTest : public ::testing::Test {
protected:
    ParallelClusterTest() : master(std::make_unique<CPXMaster>(pool, configuration())) { master->start(); }

    cvar configuration() const {
        cvar c;
        c["port"] = cvar(int64_t(port));
        return c;
    }
    std::unique_ptr<ChildProgram> startWorker(const std::vector<std::string>& environment = {}) {
        return std::make_unique<ChildProgram>(TESSARIN_CLUSTER_PEER,
                                              std::vector<std::string>{std::to_string(port)}, environment);
    }
    // Starts `count` workers and waits until each is ready.
    void startWorkers(size_t count) {
        for (size_t i = 0; i < count; ++i) {
            workers.push_back(startWorker());
            ASSERT_TRUE(workers.back()->waitForLine("ready"));
        }
        ASSERT_TRUE(allWorkersServe());
    }
    // A worker is ready before the master has read its answer to "init": batches of one task per
    // worker run until every worker has served, and so reported its load.
    bool allWorkersServe() {
        return eventually([&] {
            std::vector<CPXFuture> futures;
            for (size_t i = 0; i < workers.size(); ++i)
                futures.push_back(master->run(sleeping(20)));
            for (auto& future : futures)
                served.insert(int64_t(future.await().at("pid")));
            return served.size() == workers.size();
        });
    }

    const int port = unusedPort();
    SecretSetting secret{std::nullopt};
    StartedPool pool;
    std::unique_ptr<CPXMaster> master;
    std::vector<std::unique_ptr<ChildProgram>> workers;
    std::set<int64_t> served;
};

TEST_F(ParallelClusterTest, TasksSpreadOverTheLeastLoadedWorkers) {
    startWorkers(3);
    for (int round = 0; round < 2; ++round) {
        std::vector<CPXFuture> futures;
        for (int i = 0; i < 6; ++i)
            futures.push_back(master->run(sleeping(300)));
        std::map<int64_t, int> perWorker;
        for (auto& future : futures)
            ++perWorker[int64_t(future.await().at("pid"))];
        // Each worker carried one more task than the others before any answered: two each.
        EXPECT_EQ(perWorker.size(), 3u);
        for (const auto& [pid, tasks] : perWorker)
            EXPECT_EQ(tasks, 2) << pid;
    }
}

TEST_F(ParallelClusterTest, AKilledWorkerFailsItsTasksAndTheOthersFinish) {
    startWorkers(3);
    std::vector<CPXFuture> futures;
    for (int i = 0; i < 6; ++i)
        futures.push_back(master->run(sleeping(1000)));
    ChildProgram& victim = *workers[1];
    ASSERT_TRUE(victim.waitForLine("running 1000"));
    const pid_t victimPid = victim.pid();
    victim.kill(SIGKILL);
    const int status = victim.wait();
    EXPECT_TRUE(WIFSIGNALED(status));
    int failed = 0;
    std::set<int64_t> finishedBy;
    for (auto& future : futures) {
        try {
            finishedBy.insert(int64_t(future.await().at("pid")));
        } catch (const CError& error) {
            EXPECT_EQ(std::string(error.message()), "parallel worker disconnected");
            ++failed;
        }
    }
    EXPECT_EQ(failed, 2);
    EXPECT_EQ(finishedBy.size(), 2u);
    EXPECT_EQ(finishedBy.count(victimPid), 0u);
    EXPECT_TRUE(eventually([&] { return master->workerCount() == 2; }));
    // The survivors take new work.
    EXPECT_NE(int64_t(master->run(sleeping(0)).await().at("pid")), int64_t(victimPid));
}

// Runs `perThread` tasks from each of `threads` threads at once; every future goes into `futures` with
// the task's number (its "n" entry, unique over all threads).
void runFromThreads(CPXMaster& master, int threads, int perThread, int64_t sleepMillis,
                    std::vector<std::pair<int64_t, CPXFuture>>& futures) {
    std::mutex mutex;
    std::vector<std::thread> submitters;
    for (int t = 0; t < threads; ++t)
        submitters.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                const int64_t n = int64_t(t) * perThread + i;
                cvar task = sleeping(sleepMillis);
                task["n"] = cvar(n);
                CPXFuture future = master.run(std::move(task));
                std::lock_guard lock(mutex);
                futures.emplace_back(n, future);
            }
        });
    for (auto& submitter : submitters)
        submitter.join();
}

TEST_F(ParallelClusterTest, ManyTasksFromSeveralThreadsEachGetTheirOwnResult) {
    startWorkers(2);
    // Far more tasks than the workers answer one by one: their answers come back in batches.
    constexpr int kThreads = 4, kPerThread = 400;
    std::vector<std::pair<int64_t, CPXFuture>> futures;
    runFromThreads(*master, kThreads, kPerThread, 0, futures);
    ASSERT_EQ(futures.size(), size_t(kThreads * kPerThread));
    std::map<int64_t, int> perWorker;
    std::set<int64_t> numbers;
    for (auto& [n, future] : futures) {
        const cvar result = future.await();
        EXPECT_EQ(int64_t(result.at("n")), n);
        numbers.insert(n);
        ++perWorker[int64_t(result.at("pid"))];
    }
    EXPECT_EQ(numbers.size(), futures.size());
    EXPECT_EQ(perWorker.size(), 2u);
}

TEST_F(ParallelClusterTest, TasksFromSeveralThreadsStillGoToTheLeastLoaded) {
    startWorkers(3);
    // Every task outlasts the submitting, so no answer changes a load meanwhile: each placement takes
    // the least loaded worker, and the workers end up with the same number of tasks.
    constexpr int kThreads = 3, kPerThread = 4;
    std::vector<std::pair<int64_t, CPXFuture>> futures;
    runFromThreads(*master, kThreads, kPerThread, 150, futures);
    std::map<int64_t, int> perWorker;
    for (auto& [n, future] : futures) {
        const cvar result = future.await();
        EXPECT_EQ(int64_t(result.at("n")), n);
        ++perWorker[int64_t(result.at("pid"))];
    }
    EXPECT_EQ(perWorker.size(), 3u);
    for (const auto& [pid, tasks] : perWorker)
        EXPECT_EQ(tasks, kThreads * kPerThread / 3) << pid;
}

TEST_F(ParallelClusterTest, AWorkerKilledInTheMiddleOfABatchFailsExactlyItsOutstandingTasks) {
    startWorkers(3);
    // Placed evenly as above; each worker runs its share one task after another.
    constexpr int kThreads = 3, kPerThread = 6, kPerWorker = kThreads * kPerThread / 3;
    std::vector<std::pair<int64_t, CPXFuture>> futures;
    runFromThreads(*master, kThreads, kPerThread, 100, futures);
    ChildProgram& victim = *workers[2];
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(victim.waitForLine("running 100"));
    const int64_t victimPid = victim.pid();
    victim.kill(SIGKILL);
    EXPECT_TRUE(WIFSIGNALED(victim.wait()));
    int failed = 0, doneByVictim = 0;
    std::map<int64_t, int> perSurvivor;
    for (auto& [n, future] : futures) {
        try {
            const cvar result = future.await();
            EXPECT_EQ(int64_t(result.at("n")), n);
            const int64_t pid = int64_t(result.at("pid"));
            if (pid == victimPid)
                ++doneByVictim;
            else
                ++perSurvivor[pid];
        } catch (const CError& error) {
            EXPECT_EQ(std::string(error.message()), "parallel worker disconnected");
            ++failed;
        }
    }
    // The victim's tasks either came back before it died or failed; nobody else's failed.
    EXPECT_GE(failed, 1);
    EXPECT_EQ(failed + doneByVictim, kPerWorker);
    EXPECT_EQ(perSurvivor.size(), 2u);
    for (const auto& [pid, tasks] : perSurvivor)
        EXPECT_EQ(tasks, kPerWorker) << pid;
}

TEST_F(ParallelClusterTest, WorkersFindARestartedMaster) {
    startWorkers(2);
    EXPECT_TRUE(master->run(sleeping(0)).await().isMap());
    master.reset();
    for (auto& worker : workers)
        ASSERT_TRUE(worker->waitForLine("disconnected"));
    master = std::make_unique<CPXMaster>(pool, configuration());
    master->start();
    for (auto& worker : workers)
        ASSERT_TRUE(worker->waitForLine("ready"));
    served.clear();
    ASSERT_TRUE(allWorkersServe());
    std::vector<CPXFuture> futures;
    for (int i = 0; i < 4; ++i)
        futures.push_back(master->run(sleeping(50)));
    std::set<int64_t> pids;
    for (auto& future : futures)
        pids.insert(int64_t(future.await().at("pid")));
    EXPECT_EQ(pids, (std::set<int64_t>{workers[0]->pid(), workers[1]->pid()}));
}

TEST_F(ParallelClusterTest, AValueThatCannotTravelFailsItsTaskAloneAndTheWorkerStays) {
    startWorkers(1);
    const int64_t pid = workers[0]->pid();
    int x = 0;
    cvar pointerTask = sleeping(0);
    pointerTask["p"] = cvar({cvar(1), cvar::pointer(&x)});
    cvar deepResultTask;
    deepResultTask["nest"] = cvar(int64_t(300));
    const struct {
        const char* what;
        cvar task;
        const char* expected;
    } cases[] = {
        {"a pointer in the task", pointerTask, "pointer values cannot be deserialized"},
        {"a task 300 levels deep", nestedVectors(300), "serialized value nesting exceeds 256 levels"},
        {"a result 300 levels deep", deepResultTask, "serialized value nesting exceeds 256 levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Ten good tasks before the bad one and ten after it, all pending together on the one worker.
        std::vector<std::pair<int64_t, CPXFuture>> good;
        std::optional<CPXFuture> bad;
        for (int64_t n = 0; n < 21; ++n) {
            if (n == 10) {
                bad = master->run(cvar(c.task));
                continue;
            }
            cvar task = sleeping(2);
            task["n"] = cvar(n);
            good.emplace_back(n, master->run(std::move(task)));
        }
        EXPECT_EQ(errorOf([&] { bad->await(); }), c.expected);
        for (auto& [n, future] : good) {
            const cvar result = future.await();
            EXPECT_EQ(int64_t(result.at("n")), n);
            EXPECT_EQ(int64_t(result.at("pid")), pid);
        }
        EXPECT_EQ(master->workerCount(), 1u);
        EXPECT_EQ(int64_t(master->run(sleeping(0)).await().at("pid")), pid);
    }
}

TEST(ParallelClusterSecretTest, APeerWithAWrongOrMissingSecretIsRefused) {
    SecretSetting secret(std::string("the-right-one"));
    StartedPool pool;
    const int port = unusedPort();
    cvar configuration;
    configuration["port"] = cvar(int64_t(port));
    CPXMaster master(pool, configuration);
    master.start();
    const std::string args = std::to_string(port);
    for (const std::string& setting :
         {std::string("VX_CLUSTER_SECRET=wrong"), std::string("VX_CLUSTER_SECRET")}) {
        ChildProgram refused(TESSARIN_CLUSTER_PEER, {args}, {setting});
        EXPECT_EQ(refused.readLine(), "failed: parallel worker lost its master connection") << setting;
        const int status = refused.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << setting;
    }
    EXPECT_EQ(master.workerCount(), 0u);
    ChildProgram admitted(TESSARIN_CLUSTER_PEER, {args}, {"VX_CLUSTER_SECRET=the-right-one"});
    ASSERT_TRUE(admitted.waitForLine("ready"));
    EXPECT_EQ(int64_t(master.run(sleeping(0)).await().at("pid")), int64_t(admitted.pid()));
}

} // namespace
} // namespace vx::test
