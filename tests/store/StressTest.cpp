// The table store under readers of every kind, a writer that replaces and erases rows, saves every few
// milliseconds and a memory limit small enough that eviction runs: every view is whole, no read, commit,
// save or eviction fails, and a kill in the middle of the saves reopens at one whole save.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <sstream>
#include <thread>

#include "platform/File.h"
#include "store/Data.h"
#include "store/StressShape.h"
#include "support/Child.h"
#include "support/SharedLog.h"
#include "support/TempDir.h"

namespace vx {
namespace {

using namespace std::chrono_literals;
using namespace test::stress;

// The readers read for at least this long, and on until the rows pass one and a half times the memory
// limit, for at most kReadAtMost.
constexpr auto kReadFor = 2s;
constexpr auto kReadAtMost = 10s;
constexpr uint64_t kDataBytesRead = 3 * detail::kMebibyte / 2;
constexpr unsigned kReaders = 3;
constexpr double kSaveInterval = 0.005;
// Kept apart from the failures counted: the first few are shown whole.
constexpr size_t kFailuresShown = 8;

// Once the readers have reported, the child dies at this many more file-replacement stages of its saves
// and eviction passes.
std::atomic<int> stagesToKill{0};
void killAtStage(rk::ReplaceStage) {
    if (stagesToKill.load(std::memory_order_acquire) > 0 && stagesToKill.fetch_sub(1) == 1)
        ::kill(::getpid(), SIGKILL);
}

// The figures the child reports before it is killed.
struct Report {
    uint64_t reads = 0, commits = 0, saves = 0, dataBytes = 0, failures = 0;
    double seconds = 0;
    std::string shown;
};

std::string format(const Report& report) {
    std::ostringstream out;
    out << report.reads << ' ' << report.commits << ' ' << report.saves << ' ' << report.dataBytes << ' '
        << report.failures << ' ' << report.seconds << '\n'
        << report.shown;
    return out.str();
}

Report parse(const std::string& text) {
    std::istringstream in(text);
    Report report;
    in >> report.reads >> report.commits >> report.saves >> report.dataBytes >> report.failures >>
        report.seconds;
    std::getline(in, report.shown);
    report.shown.assign(std::istreambuf_iterator<char>(in), {});
    return report;
}

// The bytes of the table's data pages.
uint64_t dataBytes(CTable_<K>& table) {
    std::shared_lock lock(table.lock_);
    uint64_t bytes = 0;
    for (const auto& [id, page] : table.data_)
        bytes += page->size_;
    return bytes;
}

// The child: the writer, the periodic save and the readers; then the report, and the writer and the
// saves go on until the kill.
void stress(const std::string& path, int killAfter) {
    ::alarm(60);
    Store store(path, true);
    // What background work (saves, eviction passes, commits) reports from several threads.
    test::SharedLog log;
    std::ostream errors(&log);
    store.db.setErrorStream(errors);
    store.db.setMemoryLimit(1);
    rk::replaceStageHook = killAtStage;

    std::mutex failuresMutex;
    Report report;
    auto fail = [&](const std::string& what) {
        std::lock_guard lock(failuresMutex);
        if (report.failures++ < kFailuresShown) report.shown += what + "\n";
    };
    Writer writer(store);
    std::atomic<bool> readersStop{false};
    std::thread writing([&] {
        for (;;) {
            try {
                writer.commitNext();
            } catch (const std::exception& e) {
                fail(std::string("commit failed: ") + e.what());
                return;
            }
        }
    });
    store.db.setSaveInterval(kSaveInterval);
    std::atomic<uint64_t> reads{0};
    std::vector<std::thread> readers;
    for (unsigned r = 0; r < kReaders; ++r)
        readers.emplace_back([&, r] {
            Reader reader(store, writer, r + 1);
            for (unsigned kind = r; !readersStop.load(std::memory_order_relaxed); ++kind) {
                try {
                    std::string error = reader.read(kind);
                    if (!error.empty()) fail(error);
                } catch (const std::exception& e) {
                    fail(std::string("read failed: ") + e.what());
                }
                reads.fetch_add(1, std::memory_order_relaxed);
            }
        });
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::steady_clock::now() - start; };
    do
        std::this_thread::sleep_for(50ms);
    while (elapsed() < kReadAtMost && (elapsed() < kReadFor || dataBytes(*store.table) <= kDataBytesRead));
    report.seconds = std::chrono::duration<double>(elapsed()).count();
    readersStop = true;
    for (std::thread& reader : readers)
        reader.join();
    {
        // The figures of the last save change under the database mutex.
        std::lock_guard lock(store.db.mutex_);
        report.saves = store.table->recorded_.serial;
    }
    report.dataBytes = dataBytes(*store.table);
    report.reads = reads.load();
    report.commits = writer.newest();
    const std::string logged = log.text();
    if (!logged.empty()) fail("background failure: " + logged);
    {
        std::lock_guard lock(failuresMutex);
        test::writeFile(path + ".report", format(report));
    }
    stagesToKill.store(killAfter, std::memory_order_release);
    writing.join();
    // The writer failed and no save runs: the report says why.
    ::_exit(3);
}

// The reopened table is the table after one commit, read whole by its walks and its index, and the
// row count agrees.
void expectOneWholeSave(const std::string& path) {
    Store store(path, false);
    CTableData_<K> rows(store.table);
    View walked, indexed;
    rows.traverseForward_(CFields::allFields(), [&](K, Row& row) { return walked.add(row); });
    store.index.traverseForward(CFields::allFields(), [&](K, Row& row) { return indexed.add(row); });
    EXPECT_EQ(walked.whole("reopened walk"), "");
    EXPECT_EQ(indexed.whole("reopened index walk"), "");
    EXPECT_EQ(walked.newest(), indexed.newest());
    EXPECT_EQ(walked.rows(), rows.count_());
    EXPECT_EQ(indexed.rows(), rows.count_());
    EXPECT_GT(walked.newest(), 0u) << "no save was taken";
    // The index answers each tag of the window with its ten rows, and nothing beyond it.
    const uint64_t newest = walked.newest();
    for (uint64_t tag = newest > kLiveTags ? newest - kLiveTags + 1 : 1; tag <= newest + 1; ++tag) {
        CHashSet<K> ids;
        store.index.setQuery(tag, tag, ids);
        EXPECT_EQ(ids.size(), tag <= newest ? kRowsPerTag : 0) << "tag " << tag;
    }
}

TEST(StressTest, ReadersWriterAndSavesSeeWholeViewsAndReopenAtOneWholeSave) {
    test::TempDir dir;
    const std::string path = dir.file("db");
    std::random_device seed;
    const int killAfter = 1 + int(seed() % 200);
    SCOPED_TRACE("killed at replacement stage " + std::to_string(killAfter) + " after the report");
    const int status = test::runInChild([&] { stress(path, killAfter); });
    test::ChildReport ending{status, {}};
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << ending.ending();
    const Report report = parse(test::readFile(path + ".report"));
    EXPECT_EQ(report.failures, 0u) << report.shown;
    // The figures show that the three took turns: reads, commits, saves, and rows far beyond the limit,
    // so that eviction ran.
    EXPECT_GT(report.reads, 100u);
    EXPECT_GT(report.commits, 50u);
    EXPECT_GT(report.saves, 5u);
    EXPECT_GT(report.dataBytes, detail::kMebibyte);
    std::cout << "stress: " << report.reads << " reads, " << report.commits << " commits, " << report.saves
              << " saves, " << report.dataBytes << " data bytes in " << report.seconds << " s\n";
    expectOneWholeSave(path);
}

} // namespace
} // namespace vx
