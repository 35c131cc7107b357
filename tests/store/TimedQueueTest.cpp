// The counting signal, the timed queue and the periodic save on it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <thread>

#include "store/CTimedQueue.h"
#include "store/StoreSupport.h"
#include "support/Child.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

// Waits for a condition that background work makes true; fails the test after a minute.
template <class F> bool eventually(F&& condition) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// An error stream that background threads may write while the test reads it.
class SharedStream : public std::ostream {
public:
    SharedStream() : std::ostream(&buffer_) {}
    std::string text() {
        std::lock_guard lock(buffer_.mutex);
        return buffer_.text;
    }

private:
    struct Buffer : std::streambuf {
        std::mutex mutex;
        std::string text;
        int_type overflow(int_type c) override {
            std::lock_guard lock(mutex);
            if (c != traits_type::eof()) text.push_back(char(c));
            return c;
        }
        std::streamsize xsputn(const char* s, std::streamsize n) override {
            std::lock_guard lock(mutex);
            text.append(s, size_t(n));
            return n;
        }
    } buffer_;
};

TEST(TimedQueueTest, TasksRunOneAtATimeInDueOrder) {
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> running{0}, overlaps{0};
    std::promise<void> done;
    {
        CTimedQueue queue;
        auto task = [&](int n) {
            return [&, n] {
                if (running.fetch_add(1) != 0) ++overlaps;
                {
                    std::lock_guard lock(mutex);
                    order.push_back(n);
                }
                running.fetch_sub(1);
                if (n == 3) done.set_value();
            };
        };
        queue.add(task(3), 0.4);
        queue.add(task(2), 0.2);
        queue.add([] { throw std::runtime_error("a task's failure stays with the task"); }, 0);
        queue.add(task(1), 0);
        done.get_future().wait();
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(overlaps.load(), 0);
}

TEST(TimedQueueTest, ClearAndDestructionDropTasksNotYetDue) {
    std::atomic<int> ran{0};
    std::promise<void> started, finish;
    std::shared_future<void> finishing = finish.get_future().share();
    auto queue = std::make_unique<CTimedQueue>();
    queue->add([&] { ++ran; }, 1000);
    queue->clear();
    queue->add(
        [&] {
            started.set_value();
            finishing.wait();
            ++ran;
        },
        0);
    started.get_future().wait();
    // Clearing while a task runs leaves the running task alone.
    queue->clear();
    queue->add([&] { ran += 100; }, 1000);
    auto destroyed = std::async(std::launch::async, [&] { queue.reset(); });
    finish.set_value();
    destroyed.get();
    EXPECT_EQ(ran.load(), 1);
}

TEST(PeriodicSaveTest, IntervalsAreChecked) {
    test::TempDir dir;
    CDatabase db(cstr(dir.file("db")), true);
    for (double bad : {-1.0, std::nan(""), HUGE_VAL, -HUGE_VAL, 1000000001.0})
        EXPECT_EQ(errorOf([&] { db.setSaveInterval(bad); }), "invalid save interval") << bad;
    for (double good : {0.0, -0.0, 1000000000.0})
        db.setSaveInterval(good);
    db.shutdown_();
    // The interval is checked before the shut-down state.
    EXPECT_EQ(errorOf([&] { db.setSaveInterval(-1); }), "invalid save interval");
    EXPECT_EQ(errorOf([&] { db.setSaveInterval(1); }), "database is shut down");
}

TEST(PeriodicSaveTest, SavesRunAndFailuresAreReportedAndRetried) {
    test::TempDir dir;
    const std::string path = dir.file("db");
    const std::string tableMeta = path + "/t.table32/meta.cvar";
    auto savedNextRowId = [&] {
        return static_cast<long long>(test::readArchive(tableMeta).at(cstr("nextRowId_")));
    };
    SharedStream errors;
    CDatabase db(cstr(path), true);
    db.setErrorStream(errors);
    test::Table32& table = *db.createTable_<unsigned int>(cstr("t"));
    test::putRows(table, {"a"});
    // A directory where the database's pending metadata goes fails every save at its last step.
    fs::create_directory(path + "/meta.cvar.pending");
    db.setSaveInterval(0.01);
    EXPECT_TRUE(eventually([&] {
        return errors.text().find("database save failed: failed to open output file: ") == 0;
    })) << errors.text();
    // The tables were saved before the failure, and the schedule goes on.
    EXPECT_TRUE(eventually([&] { return savedNextRowId() == 2; }));
    fs::remove(path + "/meta.cvar.pending");
    test::putRows(table, {"b"});
    EXPECT_TRUE(eventually([&] { return savedNextRowId() == 3; }));
    db.setSaveInterval(0);
}

// Changes that commit two tables one after the other, held whole, while saves are due every two
// milliseconds; the process is killed right after the last. Reopened, both tables hold the same rounds.
TEST(PeriodicSaveTest, AWholeChangeIsSavedWholeOrNotAtAll) {
    test::TempDir dir;
    const std::string path = dir.file("db");
    const test::ChildReport report = test::runInChildWithReport(60, [&] {
        CDatabase db(cstr(path), true);
        test::Table32& a = *db.createTable_<unsigned int>(cstr("a"));
        test::Table32& b = *db.createTable_<unsigned int>(cstr("b"));
        db.setSaveInterval(0.002);
        for (int round = 0; round < 4; ++round) {
            CDatabase::WholeChange whole(db);
            test::putRows(a, {std::to_string(round)});
            // Long enough for several saves to fall due between the two commits.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            test::putRows(b, {std::to_string(round)});
        }
        ::kill(::getpid(), SIGKILL);
        return std::string();
    });
    ASSERT_TRUE(WIFSIGNALED(report.status) && WTERMSIG(report.status) == SIGKILL) << report.ending();
    CDatabase db(cstr(path), false);
    const test::Rows a = test::readRows(*db.getTable_<unsigned int>(cstr("a")));
    const test::Rows b = test::readRows(*db.getTable_<unsigned int>(cstr("b")));
    EXPECT_EQ(a, b);
    // The saves ran meanwhile: the rounds before the last were saved.
    EXPECT_GE(a.size(), 3u);
}

} // namespace
} // namespace vx
