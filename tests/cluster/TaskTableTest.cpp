// The parallel master's table of pending tasks, against a map kept beside it.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "cluster/TaskTable.h"

namespace vx::test {
namespace {

using rk::TaskTable;

// Stand-ins for futures: the table only keeps and hands back the pointers.
CPXFuture_* futureNumber(uint64_t n) {
    // Adding one keeps id 0 away from the null pointer, and the factor 16 spaces the addresses: id
    // 0 gives 16, id 2 gives 48. Each id the tests use has its own address, so a future tells
    // which task it belongs to.
    return reinterpret_cast<CPXFuture_*>(uintptr_t(n + 1) * 16);
}

// Inserts and takes made through this type reach both the table and the map. A call on `table`
// itself bypasses the map, so the test then has to bring `expected` into line by hand before it
// compares again.
struct Mirror {
    TaskTable table;
    std::map<uint64_t, TaskTable::Task> expected;

    void insert(uint64_t id, uint64_t worker) {
        const TaskTable::Task task{futureNumber(id), worker};
        table.insert(id, task);
        expected[id] = task;
    }
    void take(uint64_t id, uint64_t worker) {
        const auto taken = table.take(id, worker);
        const auto it = expected.find(id);
        // A take that names the wrong worker counts as a miss: nothing is handed back and the
        // entry stays pending on both sides.
        if (it == expected.end() || it->second.worker != worker) {
            EXPECT_FALSE(taken) << id;
            return;
        }
        // A failed ASSERT returns from this method, which keeps the lines below from reading an
        // empty result.
        ASSERT_TRUE(taken) << id;
        EXPECT_EQ(taken->future, it->second.future);
        EXPECT_EQ(taken->worker, worker);
        expected.erase(it);
    }
    // Asks for every id below `upTo` with each of the three workers, so absent ids and wrong
    // workers are tried too. Ids from `upTo` on are covered by the size alone.
    void check(uint64_t upTo) {
        EXPECT_EQ(table.size(), expected.size());
        for (uint64_t id = 0; id < upTo; ++id) {
            const auto it = expected.find(id);
            for (uint64_t worker = 0; worker < 3; ++worker)
                EXPECT_EQ(table.pendingFor(id, worker), it != expected.end() && it->second.worker == worker)
                    << id << " " << worker;
        }
    }
};

struct Pattern {
    const char* name;
    uint64_t tasks;  // ids 0..tasks-1, worker id % 3
    // With 10 tasks and stride 3, the ids 0, 3, 6 and 9 outlast the first pass.
    uint64_t stride; // every stride-th id stays pending while the rest are settled
};

TEST(TaskTableTest, TakesWhatWasPlacedAndKeepsTheRest) {
    // Strides that leave entries a power of two apart collide in every table size.
    const Pattern patterns[] = {
        {"few", 10, 3},
        {"one burst", 5000, 1000},
        {"colliding survivors", 20000, 64},
        {"every other", 3000, 2},
        {"large then drained", 100000, 50000},
    };
    for (const Pattern& pattern : patterns) {
        SCOPED_TRACE(pattern.name);
        Mirror mirror;
        for (uint64_t id = 0; id < pattern.tasks; ++id)
            mirror.insert(id, id % 3);
        for (uint64_t id = 0; id < pattern.tasks; ++id) {
            if (id % pattern.stride == 0) {
                mirror.take(id, (id + 1) % 3); // the wrong worker takes nothing
                continue;
            }
            mirror.take(id, id % 3);
        }
        // The cap bounds the lookups at three times 4096. In the largest pattern the survivors are
        // 0 and 50000, and the second shows up only in the size.
        mirror.check(std::min<uint64_t>(pattern.tasks, 4096));
        // The survivors are still there for their right worker, although the wrong one asked for
        // them before.
        for (uint64_t id = 0; id < pattern.tasks; id += pattern.stride)
            mirror.take(id, id % 3);
        EXPECT_EQ(mirror.table.size(), 0u);
        mirror.take(0, 0); // a settled task is gone
    }
}

TEST(TaskTableTest, RandomPlacingAndSettlingAgreesWithAMap) {
    // The fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937_64 random(47);
    Mirror mirror;
    uint64_t next = 0;
    for (int round = 0; round < 200000; ++round) {
        // At 55 inserts in 100 the table grows over the run. An empty map forces an insert,
        // because the branch below needs an entry to pick.
        if (mirror.expected.empty() || random() % 100 < 55) {
            // Now and then a number far ahead, as when other tasks went meanwhile.
            next += random() % 50 == 0 ? random() % 100000 : 1;
            mirror.insert(next, random() % 3);
            continue;
        }
        // Picks the first pending id at or after a random number and wraps to the smallest one:
        // with 4 and 9 pending, 5 picks 9 and 10 picks 4.
        auto it = mirror.expected.lower_bound(random() % (next + 1));
        if (it == mirror.expected.end()) it = mirror.expected.begin();
        mirror.take(it->first, random() % 4 == 0 ? (it->second.worker + 1) % 3 : it->second.worker);
    }
    EXPECT_EQ(mirror.table.size(), mirror.expected.size());
    // Loops over a copy, since `take` erases from `expected` and would invalidate the iterator of
    // a loop over the map itself.
    for (const auto& [id, task] : std::map<uint64_t, TaskTable::Task>(mirror.expected))
        mirror.take(id, task.worker);
    EXPECT_EQ(mirror.table.size(), 0u);
}

TEST(TaskTableTest, RemovingByConditionHandsOverEachRemovedTaskOnce) {
    for (const uint64_t tasks : {uint64_t(7), uint64_t(300), uint64_t(40000)}) {
        SCOPED_TRACE(tasks);
        Mirror mirror;
        // Ids spread so that survivors and removed tasks share probe runs.
        for (uint64_t id = 0; id < tasks; ++id)
            mirror.insert(id * 37, id % 3);
        // A task carries no id, so removals are counted by the address of its future; a task
        // handed over twice would count 2.
        std::map<uint64_t, int> dropped;
        mirror.table.removeUnless([](const TaskTable::Task& task) { return task.worker != 1; },
                                  [&](const TaskTable::Task& task) { ++dropped[uintptr_t(task.future)]; });
        std::vector<uint64_t> gone;
        for (const auto& [id, task] : mirror.expected)
            if (task.worker == 1) gone.push_back(id);
        EXPECT_EQ(dropped.size(), gone.size());
        for (const uint64_t id : gone) {
            EXPECT_EQ(dropped[uintptr_t(futureNumber(id))], 1) << id;
            mirror.expected.erase(id);
        }
        for (uint64_t n = 0; n < tasks; ++n)
            EXPECT_EQ(mirror.table.pendingFor(n * 37, n % 3), n % 3 != 1) << n;
        EXPECT_EQ(mirror.table.size(), mirror.expected.size());
        for (const auto& [id, task] : std::map<uint64_t, TaskTable::Task>(mirror.expected))
            mirror.take(id, task.worker);
        // The table is already empty here, and a removal that keeps nothing must cope with that.
        mirror.table.removeUnless([](const TaskTable::Task&) { return false; },
                                  [](const TaskTable::Task&) {});
        EXPECT_EQ(mirror.table.size(), 0u);
    }
}

} // namespace
} // namespace vx::test
