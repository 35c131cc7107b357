// Saves with index changes that do not finish: a child commits new rows, a replacement and an erasure
// to a table with a composite index whose only page is full (so the commit splits it) and a unique
// index, and is killed with SIGKILL at every point of the save at which a file is first written, flushed
// or renamed. Reopened, both indexes answer exactly as after one of the two saves, and go on working.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/File.h"
#include "store/StoreSupport.h"
#include "support/Child.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using Row = CVector<cvar>;
using Wide = CMultiIndexValue_<unsigned long long>;
using IndexedTable = CTable_<unsigned int>;

// The points counted are each file's first write, its flush and its rename: the further write calls
// into a large page file only lengthen the same unfinished temporary file.
int indexKillAtStage = -1;
int indexStagesSeen = 0;
rk::ReplaceStage indexLastStage = rk::ReplaceStage::renamed;
void killIndexAtChosenStage(rk::ReplaceStage stage) {
    const bool furtherWrite = stage == rk::ReplaceStage::wrote && indexLastStage == rk::ReplaceStage::wrote;
    indexLastStage = stage;
    if (!furtherWrite && indexStagesSeen++ == indexKillAtStage) ::kill(::getpid(), SIGKILL);
}

// Ascending keys leave the composite index's page at its chunk limit, its last chunk two short of full.
constexpr unsigned kSavedIndexRows = 291 * 1024 + 2046;

Wide wideOf(uint64_t n) {
    return Wide{cuint128(n / 1000), n};
}

struct IndexHandles {
    CTableIndex_<unsigned int, Wide> wide;
    CTableIndex_<unsigned int, int> unique;
    explicit IndexHandles(IndexedTable* table) {
        wide.init(table, 1, 0);
        unique.init(table, 2, CTableIndex_<unsigned int, int>::kUnique);
    }
};

void add(CTableData_<unsigned int>& changes, IndexHandles& h, uint64_t key, int unique) {
    h.wide.insert(changes.rowId(), wideOf(key));
    h.unique.insert(changes.rowId(), unique);
    changes.insert_(Row{cvar(0), cvar(int64_t(key)), cvar(int64_t(unique))});
}

void buildSavedIndexes(const std::string& path) {
    CDatabase_ db(cstr(path), true);
    IndexedTable* table = db.createTable_<unsigned int>(cstr("t"));
    IndexHandles h(table);
    CTableData_<unsigned int> changes(table);
    for (unsigned i = 1; i <= kSavedIndexRows; ++i)
        add(changes, h, i, int(i));
    test::commitIndexed(changes, h.wide, h.unique);
    db.shutdown_();
}

// The next save: two keys above every stored one (into the full last chunk: the page splits), one in
// the middle, row 20 replaced under its own unique value, row 10 erased.
void changeNext(CDatabase_& db) {
    IndexedTable* table = db.getTable_<unsigned int>(cstr("t"));
    IndexHandles h(table);
    CTableData_<unsigned int> changes(table);
    add(changes, h, kSavedIndexRows + 5, -1);
    add(changes, h, kSavedIndexRows + 6, -2);
    add(changes, h, 5000, -3);
    add(changes, h, 20, 20);
    changes.update_(20, 3);
    changes.erase_(10);
    test::commitIndexed(changes, h.wide, h.unique);
}

void nextIndexSave(const std::string& path, int killAt) {
    CDatabase_ db(cstr(path), false);
    changeNext(db);
    indexKillAtStage = killAt;
    indexStagesSeen = 0;
    indexLastStage = rk::ReplaceStage::renamed;
    rk::replaceStageHook = killIndexAtChosenStage;
    {
        std::lock_guard lock(db.mutex_);
        db.save_();
    }
    rk::replaceStageHook = nullptr;
    db.shutdown_();
}

struct Walks {
    std::vector<unsigned> wide, unique;
    bool operator==(const Walks&) const = default;
};

Walks walksOf(IndexedTable* table) {
    IndexHandles h(table);
    CVector<unsigned> wide, unique;
    h.wide.vectorQuery(Wide{0, 0}, Wide{~cuint128(0), ~0ull}, wide);
    h.unique.vectorQuery(std::numeric_limits<int>::max(), std::numeric_limits<int>::min(), unique);
    return {{wide.begin(), wide.end()}, {unique.begin(), unique.end()}};
}

TEST(IndexCrashTest, KilledSavesLeaveIndexesAtOneSave) {
    test::TempDir dir;
    const std::string saved = dir.file("saved");
    ASSERT_EQ(test::runInChild([&] { buildSavedIndexes(saved); }), 0);
    Walks before, after;
    {
        const std::string path = dir.file("reference");
        fs::copy(saved, path, fs::copy_options::recursive);
        CDatabase_ db(cstr(path), false);
        before = walksOf(db.getTable_<unsigned int>(cstr("t")));
        changeNext(db);
        after = walksOf(db.getTable_<unsigned int>(cstr("t")));
        db.shutdown_();
        fs::remove_all(path);
    }
    ASSERT_EQ(before.wide.size(), kSavedIndexRows);
    ASSERT_EQ(after.wide.size(), kSavedIndexRows + 2);
    bool finished = false, reached = false;
    int killedBefore = 0, killedAfter = 0;
    for (int stage = 0; !finished && stage < 500; ++stage) {
        SCOPED_TRACE("killed at stage " + std::to_string(stage));
        const std::string path = dir.file("run" + std::to_string(stage));
        fs::copy(saved, path, fs::copy_options::recursive);
        const int status = test::runInChild([&] { nextIndexSave(path, stage); });
        finished = WIFEXITED(status);
        if (finished)
            ASSERT_EQ(WEXITSTATUS(status), 0);
        else
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        CDatabase_ db(cstr(path), false);
        IndexedTable* table = db.getTable_<unsigned int>(cstr("t"));
        const Walks walks = walksOf(table);
        const bool atNext = walks == after;
        ASSERT_TRUE(atNext || walks == before);
        ASSERT_TRUE(atNext || !reached) << "went back to the older save";
        reached = atNext;
        if (!finished) ++(atNext ? killedAfter : killedBefore);
        // Opened again, the store takes a new row into both indexes and refuses a held unique value.
        {
            IndexHandles h(table);
            CTableData_<unsigned int> changes(table);
            add(changes, h, kSavedIndexRows + 100, -100);
            test::commitIndexed(changes, h.wide, h.unique);
            add(changes, h, 1, 30);
            EXPECT_EQ(errorOf([&] { test::commitIndexed(changes, h.wide, h.unique); }),
                      "non-unique value: 30");
        }
        std::vector<unsigned> expected = atNext ? after.wide : before.wide;
        {
            std::lock_guard lock(db.mutex_);
            db.save_();
        }
        const unsigned added = table->nextRowId_ - 2;
        expected.push_back(added);
        db.shutdown_();
        CDatabase_ again(cstr(path), false);
        EXPECT_EQ(walksOf(again.getTable_<unsigned int>(cstr("t"))).wide, expected);
        again.shutdown_();
        fs::remove_all(path);
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(killedBefore, 0);
    EXPECT_GT(killedAfter, 0);
}

// A unique index made after the last save, killed at every stage of its making and never saved: the
// reopened table has no index for the field, or one that binds again as unique. Either way the same
// init succeeds and the index refuses a held value.
TEST(IndexCrashTest, UniqueIndexMadeBetweenSavesBindsAgain) {
    using Unique = CTableIndex_<unsigned int, int>;
    test::TempDir dir;
    const std::string saved = dir.file("saved");
    ASSERT_EQ(test::runInChild([&] {
                  CDatabase_ db(cstr(saved), true);
                  CTableData_<unsigned int> changes(db.createTable_<unsigned int>(cstr("t")));
                  changes.insert_(Row{cvar(0), cvar(1), cvar(7)});
                  test::commit(changes);
                  db.shutdown_();
              }),
              0);
    bool finished = false;
    int absent = 0, bound = 0;
    for (int stage = 0; !finished && stage < 200; ++stage) {
        SCOPED_TRACE("killed at stage " + std::to_string(stage));
        const std::string path = dir.file("run" + std::to_string(stage));
        fs::copy(saved, path, fs::copy_options::recursive);
        const int status = test::runInChild([&] {
            // Left open on purpose: the child ends without a save.
            auto* db = new CDatabase_(cstr(path), false);
            IndexedTable* table = db->getTable_<unsigned int>(cstr("t"));
            indexKillAtStage = stage;
            indexStagesSeen = 0;
            indexLastStage = rk::ReplaceStage::renamed;
            rk::replaceStageHook = killIndexAtChosenStage;
            Unique unique;
            unique.init(table, 2, Unique::kUnique);
            rk::replaceStageHook = nullptr;
            ::_exit(0);
        });
        finished = WIFEXITED(status);
        CDatabase_ db(cstr(path), false);
        EXPECT_TRUE(test::pendingBelow(path).empty());
        IndexedTable* table = db.getTable_<unsigned int>(cstr("t"));
        const bool exists = fs::exists(path + "/t.table32/2.index");
        ++(exists ? bound : absent);
        if (exists) {
            Unique plain;
            EXPECT_EQ(errorOf([&] { plain.init(table, 2, 0); }), "index uniqueness mismatch: 2");
        }
        Unique unique;
        ASSERT_EQ(errorOf([&] { unique.init(table, 2, Unique::kUnique); }), "<no error>");
        CTableData_<unsigned int> changes(table);
        for (int round = 0; round < 2; ++round) {
            unique.insert(changes.rowId(), 5);
            changes.insert_(Row{cvar(0), cvar(2), cvar(5)});
        }
        EXPECT_EQ(errorOf([&] { test::commitIndexed(changes, unique); }), "non-unique value: 5");
        db.shutdown_();
        fs::remove_all(path);
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(absent, 0);
    EXPECT_GT(bound, 0);
}

} // namespace
} // namespace vx
