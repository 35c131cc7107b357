// The table lock: a waiting writer holds new readers back, a nested read does not wait behind it, and
// under readers that never pause, commits and saves keep a floor of what they reach alone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "store/StoreSupport.h"
#include "store/TableMutex.h"

namespace vx {
namespace {

using namespace std::chrono_literals;
using Row = CVector<cvar>;
using LockedTable = CTable_<unsigned int>;

// Waits until `done` holds, for at most 10 s.
template <class F> bool eventuallyUnlocked(F done) {
    for (int i = 0; i < 10000 && !done(); ++i)
        std::this_thread::sleep_for(1ms);
    return done();
}

TEST(TableLockTest, WaitingWriterHoldsNewReadersBack) {
    detail::TableMutex mutex;
    mutex.lock_shared();
    std::atomic<bool> writing{false};
    std::thread writer([&] {
        mutex.lock();
        writing = true;
        mutex.unlock();
    });
    // The writer is waiting once a new reader is refused.
    ASSERT_TRUE(eventuallyUnlocked([&] {
        std::atomic<bool> refused{false};
        std::thread([&] {
            if (mutex.try_lock_shared())
                mutex.unlock_shared();
            else
                refused = true;
        }).join();
        return refused.load();
    }));
    EXPECT_FALSE(writing);
    // A nested read of the reading thread goes ahead of the writer.
    ASSERT_TRUE(mutex.try_lock_shared());
    mutex.lock_shared();
    mutex.unlock_shared();
    mutex.unlock_shared();
    EXPECT_FALSE(writing);
    mutex.unlock_shared();
    writer.join();
    EXPECT_TRUE(writing);
    ASSERT_TRUE(mutex.try_lock_shared());
    EXPECT_FALSE(mutex.try_lock());
    mutex.unlock_shared();
    ASSERT_TRUE(mutex.try_lock());
    EXPECT_FALSE(mutex.try_lock_shared());
    mutex.unlock();
}

TEST(TableLockTest, ClaimHoldsNewReadersBackUntilUnclaimed) {
    detail::TableMutex mutex;
    mutex.claim();
    std::atomic<bool> reading{false};
    std::thread reader([&] {
        mutex.lock_shared();
        reading = true;
        mutex.unlock_shared();
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(reading);
    // A claim does not take the lock.
    ASSERT_TRUE(mutex.try_lock());
    mutex.unlock();
    mutex.unclaim();
    reader.join();
    EXPECT_TRUE(reading);
}

struct Counts {
    uint64_t commits = 0, saves = 0, walks = 0;
};

// A writer committing small batches and a saver saving without pause run for `duration`, beside
// `readers` threads walking the table and its index without pause.
Counts run(int readers, std::chrono::milliseconds duration) {
    test::TempDir dir;
    CDatabase_ db(cstr(dir.file("db")), true);
    LockedTable* table = db.createTable_<unsigned int>(cstr("t"));
    CTableIndex_<unsigned int, int> index;
    index.init(table, 1, 0);
    {
        CTableData_<unsigned int> changes(table);
        for (int i = 0; i < 2000; ++i) {
            index.insert(changes.rowId(), i);
            changes.insert_(Row{cvar(0), cvar(i)});
        }
        test::commitIndexed(changes, index);
    }
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> walks{0};
    Counts counts;
    std::vector<std::thread> threads;
    for (int r = 0; r < readers; ++r)
        threads.emplace_back([&, r] {
            CTableData_<unsigned int> reading(table);
            CTableIndex_<unsigned int, int> walker;
            walker.init(table, 1, 0);
            while (!stop) {
                uint64_t seen = 0;
                if (r % 2) {
                    reading.traverseForward_(CFields::allFields(),
                                             [&](unsigned, Row&) { return ++seen < 500; });
                } else {
                    CVector<unsigned int> ids;
                    walker.vectorQuery(0, 500, ids);
                }
                walks.fetch_add(1);
            }
        });
    threads.emplace_back([&] {
        CTableData_<unsigned int> changes(table);
        CTableIndex_<unsigned int, int> writer;
        writer.init(table, 1, 0);
        while (!stop) {
            for (int i = 0; i < 10; ++i) {
                writer.insert(changes.rowId(), 3000 + i);
                changes.insert_(Row{cvar(0), cvar(3000 + i)});
            }
            test::commitIndexed(changes, writer);
            ++counts.commits;
            // Keeps the table small enough that saves cost the same through both runs.
            std::this_thread::sleep_for(200us);
        }
    });
    threads.emplace_back([&] {
        while (!stop) {
            {
                std::lock_guard lock(db.mutex_);
                db.save_();
            }
            ++counts.saves;
            std::this_thread::sleep_for(5ms);
        }
    });
    std::this_thread::sleep_for(duration);
    stop = true;
    for (std::thread& thread : threads)
        thread.join();
    counts.walks = walks;
    db.shutdown_();
    return counts;
}

TEST(TableLockTest, WritersAndSavesKeepPaceUnderReaders) {
    const Counts idle = run(0, 1000ms);
    const Counts busy = run(3, 5000ms);
    // Per second of each run: the readers may halve what the writer and the saver reach alone and more,
    // but never starve them.
    const double commitsIdle = double(idle.commits), commitsBusy = double(busy.commits) / 5;
    const double savesIdle = double(idle.saves), savesBusy = double(busy.saves) / 5;
    EXPECT_GT(busy.walks, 1000u);
    EXPECT_GE(commitsBusy, commitsIdle / 20)
        << idle.commits << " commits alone, " << busy.commits << " in 5 s";
    EXPECT_GE(savesBusy, savesIdle / 10) << idle.saves << " saves alone, " << busy.saves << " in 5 s";
}

} // namespace
} // namespace vx
