// Data pages that fill: a full page is written to its data file during the commit that moves on to the
// next page, and its buffer's memory goes on to that page. Its rows read the same before a save, after
// it and after a reopen; a process that ends before the save, at any point of that write, leaves the
// last save; a write that fails leaves the page to the save.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/File.h"
#include "store/StoreSupport.h"
#include "support/Child.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using Row = CVector<cvar>;

// A first data page of 4 KiB takes about 36 of these rows; the page after it has the usual capacity.
constexpr uint32_t kSmallPage = 4096;
constexpr unsigned kSavedPageRows = 20;
constexpr unsigned kAllRows = 200;

Row pageRowOf(unsigned i) {
    return Row{cvar(0), cvar(int64_t(i)), cvar(std::string(100, char('a' + i % 26)) + std::to_string(i))};
}

template <class K> struct Store {
    std::string path;
    std::unique_ptr<CDatabase_> db;
    CTable_<K>* table;

    Store(std::string where, bool create)
        : path(std::move(where)), db(std::make_unique<CDatabase_>(cstr(path), create)),
          table(create ? db->template createTable_<K>(cstr("t")) : db->template getTable_<K>(cstr("t"))) {}

    // Rows from..to-1 in one commit; row i has row id i + 1.
    void add(unsigned from, unsigned to) {
        CTableData_<K> changes(table);
        for (unsigned i = from; i < to; ++i)
            changes.insert_(pageRowOf(i));
        test::commit(changes);
    }
    void save() {
        std::lock_guard lock(db->mutex_);
        db->save_();
    }
    typename CTable_<K>::Data& page(uint64_t id) { return *table->data_.at(id); }

    // The table holds exactly the rows 0..n-1, by lookup and by walk.
    void expectRows(unsigned n) {
        CTableData_<K> changes(table);
        for (unsigned i = 0; i < n; ++i) {
            Row row;
            ASSERT_TRUE(changes.get_(CFields::allFields(), K(i + 1), row)) << i;
            EXPECT_EQ(row, pageRowOf(i)) << i;
        }
        const test::ValueRows rows = test::scanRows(changes);
        ASSERT_EQ(rows.size(), n);
        unsigned i = 0;
        for (const auto& [id, row] : rows) {
            EXPECT_EQ(id, i + 1);
            EXPECT_EQ(row, pageRowOf(i++));
        }
    }
};

template <class K> class FullDataPageTest : public ::testing::Test {};
using Widths = ::testing::Types<unsigned int, unsigned long long>;
TYPED_TEST_SUITE(FullDataPageTest, Widths);

TYPED_TEST(FullDataPageTest, AFullPageIsWrittenAndItsMemoryServesTheNextPage) {
    test::TempDir dir;
    const std::string path = fs::absolute(dir.path()).string() + "/db";
    {
        Store<TypeParam> store(path, true);
        store.table->newData()->capacity_ = kSmallPage;
        store.add(0, kSavedPageRows);
        auto& first = store.page(0);
        ASSERT_TRUE(first.loaded_);
        // The page's buffer grows with its rows: the rows that fill it come one commit each, and the
        // page moves on at the commit after.
        unsigned filled = kSavedPageRows;
        while (first.size_ < kSmallPage)
            store.add(filled, filled + 1), ++filled;
        ASSERT_EQ(store.table->data_.size(), 1u);
        const uint8_t* memory = first.buffer_->data();

        // One row moves on to the next page, which takes the full page's buffer for its rows.
        store.add(filled, filled + 1);
        ASSERT_EQ(store.table->data_.size(), 2u);
        // The full page is on disk, whole, and holds no memory; the new page took the old buffer.
        EXPECT_FALSE(first.loaded_);
        EXPECT_TRUE(first.saved_);
        EXPECT_EQ(first.buffer_->size(), 0u);
        EXPECT_GE(first.size_, kSmallPage);
        EXPECT_EQ(fs::file_size(first.path_), first.size_);
        auto& second = store.page(1);
        EXPECT_TRUE(second.loaded_);
        EXPECT_EQ(second.buffer_->data(), memory);
        EXPECT_EQ(second.buffer_->size(), second.size_);
        store.add(filled + 1, kAllRows);
        EXPECT_TRUE(test::pendingBelow(path).empty());
        store.expectRows(kAllRows);

        store.save();
        store.expectRows(kAllRows);
    }
    Store<TypeParam> reopened(path, false);
    reopened.expectRows(kAllRows);
    reopened.add(kAllRows, kAllRows + 5);
    reopened.expectRows(kAllRows + 5);
}

// The saved first page is replaced by the full one before the save. A child stops at every point of
// that replacement (SIGKILL) and, last, after its commit without saving: the reopened table holds the
// saved rows, and goes on working.
int pageKillAtStage = -1;
int pageStagesSeen = 0;
void killPageAtChosenStage(rk::ReplaceStage) {
    if (pageStagesSeen++ == pageKillAtStage) ::kill(::getpid(), SIGKILL);
}

TYPED_TEST(FullDataPageTest, AProcessThatEndsBeforeTheSaveLeavesTheLastSave) {
    test::TempDir dir;
    const std::string saved = fs::absolute(dir.path()).string() + "/saved";
    {
        Store<TypeParam> store(saved, true);
        store.add(0, kSavedPageRows);
        store.save();
    }
    bool finished = false;
    int stoppedInTheWrite = 0;
    for (int stage = 0; !finished && stage < 20; ++stage) {
        SCOPED_TRACE("stopped at stage " + std::to_string(stage));
        const std::string path = fs::absolute(dir.path()).string() + "/run" + std::to_string(stage);
        fs::copy(saved, path, fs::copy_options::recursive);
        const int status = test::runInChild([&] {
            Store<TypeParam> store(path, false);
            store.page(0).capacity_ = kSmallPage;
            pageKillAtStage = stage;
            pageStagesSeen = 0;
            rk::replaceStageHook = killPageAtChosenStage;
            store.add(kSavedPageRows, kAllRows);
            rk::replaceStageHook = nullptr;
            // The full page was written during the commit; the rest never reaches a save.
            if (store.page(0).loaded_ || !store.page(0).saved_) ::_exit(2);
            ::_exit(0);
        });
        finished = WIFEXITED(status);
        if (finished)
            ASSERT_EQ(WEXITSTATUS(status), 0);
        else
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        stoppedInTheWrite += !finished;

        Store<TypeParam> store(path, false);
        EXPECT_TRUE(test::pendingBelow(path).empty());
        store.expectRows(kSavedPageRows);
        store.add(kSavedPageRows, kSavedPageRows + 3);
        store.save();
        store.expectRows(kSavedPageRows + 3);
    }
    EXPECT_TRUE(finished);
    // Every write, flush and rename of the replacement was a point to stop at.
    EXPECT_GE(stoppedInTheWrite, 3);
}

int failWrites(rk::FileStep step) {
    return step == rk::FileStep::write ? ENOSPC : 0;
}

TYPED_TEST(FullDataPageTest, AFailedWriteLeavesThePageToTheSave) {
    test::TempDir dir;
    const std::string path = fs::absolute(dir.path()).string() + "/db";
    {
        Store<TypeParam> store(path, true);
        store.add(0, kSavedPageRows);
        store.save();
        store.page(0).capacity_ = kSmallPage;

        rk::fileFailureHook = failWrites;
        store.add(kSavedPageRows, kAllRows);
        auto& first = store.page(0);
        // The commit went through; the page kept its bytes, unsaved, and nothing half-written is left.
        EXPECT_TRUE(first.loaded_);
        EXPECT_FALSE(first.saved_);
        EXPECT_TRUE(test::pendingBelow(path).empty());
        store.expectRows(kAllRows);
        const std::string error = errorOf([&] { store.save(); });
        EXPECT_TRUE(error.starts_with("failed to write ") && error.ends_with(".pending")) << error;
        rk::fileFailureHook = nullptr;
        EXPECT_TRUE(test::pendingBelow(path).empty());
    }
    {
        // The failed save and the close after it (the hook was gone by then) keep every row.
        Store<TypeParam> store(path, false);
        store.expectRows(kAllRows);
    }
    // Without the closing save, the failed save's reopen gives the save before it.
    const std::string again = fs::absolute(dir.path()).string() + "/again";
    {
        Store<TypeParam> store(again, true);
        store.add(0, kSavedPageRows);
        store.save();
    }
    const int status = test::runInChild([&] {
        Store<TypeParam> store(again, false);
        store.page(0).capacity_ = kSmallPage;
        rk::fileFailureHook = failWrites;
        store.add(kSavedPageRows, kAllRows);
        try {
            store.save();
        } catch (const std::exception&) {
            ::_exit(0);
        }
        ::_exit(3);
    });
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    Store<TypeParam> store(again, false);
    EXPECT_TRUE(test::pendingBelow(again).empty());
    store.expectRows(kSavedPageRows);
}

} // namespace
} // namespace vx
