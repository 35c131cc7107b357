// The table lock: a waiting writer holds new readers back, a read inside a read does not wait behind it
// (also on another table, so crossed nested readers and writers never stop each other), and under
// readers that never pause, commits and saves keep a floor of what they reach alone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "store/StoreSupport.h"
#include "store/TableMutex.h"
#include "support/Child.h"
#include "vx/CTableCursor_.h"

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

TEST(TableLockTest, ReaderOfOneTableReadsAnotherAheadOfItsWaitingWriter) {
    detail::TableMutex first, second;
    second.lock_shared();
    std::thread writer([&] {
        second.lock();
        second.unlock();
    });
    // The writer waits for the reader of the moment; a thread that reads nothing is held back.
    ASSERT_TRUE(eventuallyUnlocked([&] {
        bool refused = false;
        std::thread([&] {
            if (second.try_lock_shared())
                second.unlock_shared();
            else
                refused = true;
        }).join();
        return refused;
    }));
    std::atomic<bool> nestedRead{false};
    std::thread reader([&] {
        first.lock_shared();
        nestedRead = second.try_lock_shared();
        if (nestedRead) second.unlock_shared();
        first.unlock_shared();
    });
    reader.join();
    EXPECT_TRUE(nestedRead);
    second.unlock_shared();
    writer.join();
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

// Two readers walk one table each and read the other table's row for every row they walk, while two
// writers commit one row at a time to each table. Counted over 5 s in a child (a deadlock there ends at
// its alarm): every thread goes on completing walks and commits, and all stop when asked.
TEST(TableLockTest, CrossedNestedReadersAndWritersNeverStopEachOther) {
    test::TempDir dir;
    const std::string path = dir.file("db");
    const test::ChildReport report = test::runInChildWithReport(30, [&] {
        // Left to the process's end, with the threads, if they hang, so that the report still goes out.
        auto* db = new CDatabase_(cstr(path), true);
        LockedTable* tables[2] = {db->createTable_<unsigned int>(cstr("a")),
                                  db->createTable_<unsigned int>(cstr("b"))};
        for (LockedTable* table : tables) {
            CTableData_<unsigned int> changes(table);
            for (int i = 0; i < 100; ++i)
                changes.insert_(Row{cvar(0), cvar(i)});
            test::commit(changes);
        }
        std::atomic<bool> stop{false};
        std::atomic<int> finished{0};
        std::atomic<uint64_t> walks[2] = {0, 0}, commits[2] = {0, 0}, misses{0};
        auto* threads = new std::vector<std::thread>;
        for (int t = 0; t < 2; ++t) {
            threads->emplace_back([&, t] {
                CTableData_<unsigned int> outer(tables[t]), inner(tables[1 - t]);
                Row other;
                while (!stop) {
                    uint64_t seen = 0;
                    outer.traverseForward_(CFields::allFields(), [&](unsigned id, Row&) {
                        if (!inner.get_(CFields::allFields(), id, other)) misses.fetch_add(1);
                        return ++seen < 100;
                    });
                    walks[t].fetch_add(1);
                }
                finished.fetch_add(1);
            });
            threads->emplace_back([&, t] {
                CTableData_<unsigned int> changes(tables[t]);
                while (!stop) {
                    changes.insert_(Row{cvar(0), cvar(int(commits[t].load()))});
                    test::commit(changes);
                    commits[t].fetch_add(1);
                }
                finished.fetch_add(1);
            });
        }
        std::this_thread::sleep_for(5s);
        stop = true;
        const bool allFinished = eventuallyUnlocked([&] { return finished.load() == 4; });
        std::string counts = std::to_string(allFinished) + " " + std::to_string(misses.load());
        for (int t = 0; t < 2; ++t)
            counts += " " + std::to_string(walks[t].load()) + " " + std::to_string(commits[t].load());
        if (!allFinished) return counts;
        for (std::thread& thread : *threads)
            thread.join();
        delete threads;
        delete db;
        return counts;
    });
    ASSERT_EQ(report.ending(), "exit 0") << report.text;
    std::istringstream counts(report.text);
    int allFinished = 0;
    uint64_t misses = 1, walksA = 0, commitsA = 0, walksB = 0, commitsB = 0;
    counts >> allFinished >> misses >> walksA >> commitsA >> walksB >> commitsB;
    EXPECT_EQ(allFinished, 1) << report.text;
    EXPECT_EQ(misses, 0u);
    for (uint64_t count : {walksA, commitsA, walksB, commitsB}) {
        EXPECT_GE(count, 100u) << "walks and commits of a and b: " << report.text;
    }
}

// A walk of table a whose callback reaches table b, while a save that waits for the walk's lock on a
// holds the database mutex: neither a resumable cursor nor a lookup by name waits for that mutex, so the
// walk ends and then the save. In a child, where a deadlock ends at the alarm.
TEST(TableLockTest, WalkReachesAnotherTableWhileASaveWaits) {
    struct Reach {
        const char* name;
        std::string (*reach)(CDatabase_&, LockedTable*);
        const char* expected;
    };
    const Reach reaches[] = {
        {"cursor",
         [](CDatabase_&, LockedTable* b) {
             CTableData_<unsigned int> inner(b);
             CTableCursor_<unsigned int> cursor(inner);
             std::vector<Row> rows;
             return std::to_string(cursor.read(CFields::allFields(), 100, rows)) + " rows";
         },
         "10 rows"},
        {"lookup",
         [](CDatabase_& db, LockedTable*) {
             CTableData_<unsigned int> inner(db.getTable_<unsigned int>(cstr("b")));
             uint64_t rows = 0;
             inner.traverseForward_(CFields::allFields(), [&](unsigned, Row&) { return ++rows > 0; });
             return std::to_string(rows) + " rows";
         },
         "10 rows"},
        {"exists",
         [](CDatabase_& db, LockedTable*) {
             return std::string(db.exists_(cstr("b"), true) ? "b exists" : "b missing");
         },
         "b exists"},
    };
    for (const Reach& reach : reaches) {
        SCOPED_TRACE(reach.name);
        test::TempDir dir;
        const std::string path = dir.file("db");
        const test::ChildReport report = test::runInChildWithReport(30, [&] {
            CDatabase_ db(cstr(path), true);
            LockedTable* a = db.createTable_<unsigned int>(cstr("a"));
            LockedTable* b = db.createTable_<unsigned int>(cstr("b"));
            for (LockedTable* table : {a, b}) {
                CTableData_<unsigned int> changes(table);
                for (int i = 0; i < 10; ++i)
                    changes.insert_(Row{cvar(0), cvar(i)});
                test::commit(changes);
            }
            std::atomic<bool> walking{false};
            std::string reached;
            std::thread walk([&] {
                CTableData_<unsigned int> outer(a);
                outer.traverseForward_(CFields::allFields(), [&](unsigned, Row&) {
                    walking = true;
                    // Long enough for the save to start waiting.
                    std::this_thread::sleep_for(200ms);
                    reached = reach.reach(db, b);
                    return false;
                });
            });
            while (!walking)
                std::this_thread::yield();
            test::saveAll(db);
            walk.join();
            return reached;
        });
        ASSERT_EQ(report.ending(), "exit 0") << report.text;
        EXPECT_EQ(report.text, reach.expected);
    }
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
