// Saves that do not finish: a child is killed with SIGKILL at every point of a save at which a file is
// written, flushed or renamed, and the database is reopened. Each table holds what its last finished save
// held and nothing else, the store opens, and it goes on working.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "platform/File.h"
#include "store/StoreSupport.h"
#include "support/Child.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using test::Rows;
using test::Table32;
using test::Table64;

int killAtStage = -1;
int stagesSeen = 0;
void killAtChosenStage(rk::ReplaceStage) {
    if (stagesSeen++ == killAtStage) ::kill(::getpid(), SIGKILL);
}

const Rows kSavedA{{1, "first"}, {2, "second"}, {3, "third"}};
const Rows kSavedB{{1, "wide"}, {2, "wider"}};
const Rows kNextA{{1, "first"}, {2, "second"}, {3, "third"}, {4, "fourth"}, {5, "fifth"}};
const Rows kNextB{{1, "wide"}, {2, "wider"}, {3, "widest"}};

using test::saveAll;

// The saved state every run starts from.
void buildSaved(const std::string& path) {
    CDatabase_ db(cstr(path), true);
    test::putRows(*db.createTable_<unsigned int>(cstr("a")), {"first", "second", "third"});
    test::putRows(*db.createTable_<unsigned long long>(cstr("b")), {"wide", "wider"});
    db.shutdown_();
}

// The next save: new rows in both tables, a new data page in one, a new memory limit.
void nextSave(const std::string& path, int killAt) {
    CDatabase_ db(cstr(path), false);
    Table32& a = *db.getTable_<unsigned int>(cstr("a"));
    a.newData();
    test::putRows(a, {"fourth", "fifth"});
    test::putRows(*db.getTable_<unsigned long long>(cstr("b")), {"widest"});
    db.setMemoryLimit(2);
    killAtStage = killAt;
    stagesSeen = 0;
    rk::replaceStageHook = killAtChosenStage;
    saveAll(db);
    rk::replaceStageHook = nullptr;
    db.shutdown_();
}

TEST(CrashTest, KilledSavesLeaveTheLastFinishedSave) {
    test::TempDir dir;
    const std::string saved = dir.file("saved");
    ASSERT_EQ(test::runInChild([&] { buildSaved(saved); }), 0);
    bool aDone = false, bDone = false, finished = false;
    int killedBeforeCommit = 0, killedAfterCommit = 0;
    for (int stage = 0; !finished && stage < 1000; ++stage) {
        SCOPED_TRACE("killed at stage " + std::to_string(stage));
        const std::string path = dir.file("run" + std::to_string(stage));
        fs::copy(saved, path, fs::copy_options::recursive);
        const int status = test::runInChild([&] { nextSave(path, stage); });
        finished = WIFEXITED(status);
        if (finished)
            ASSERT_EQ(WEXITSTATUS(status), 0);
        else
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        CDatabase_ db(cstr(path), false);
        EXPECT_TRUE(test::pendingBelow(path).empty());
        Table32& a = *db.getTable_<unsigned int>(cstr("a"));
        Table64& b = *db.getTable_<unsigned long long>(cstr("b"));
        const Rows rowsA = test::readRows(a), rowsB = test::readRows(b);
        // Each table is whole at one save or the other, and once a table reached the new save it stays
        // there for every later stage.
        EXPECT_TRUE(rowsA == (aDone ? kNextA : kSavedA) || (!aDone && rowsA == kNextA));
        EXPECT_TRUE(rowsB == (bDone ? kNextB : kSavedB) || (!bDone && rowsB == kNextB));
        aDone = rowsA == kNextA;
        bDone = rowsB == kNextB;
        if (!finished) ++(aDone ? killedAfterCommit : killedBeforeCommit);
        EXPECT_EQ(a.count_.load(), rowsA.size());
        EXPECT_EQ(a.nextRowId_.load(), rowsA.size() + 1);
        if (finished) {
            EXPECT_TRUE(aDone && bDone);
            EXPECT_EQ(db.memoryLimit_, 2u * 1048576);
        }
        // The reopened store takes new rows after the ones it holds, and keeps them.
        test::putRows(a, {"after"});
        test::putRows(b, {"after"});
        saveAll(db);
        db.shutdown_();
        CDatabase_ again(cstr(path), false);
        Rows expectA = rowsA, expectB = rowsB;
        expectA[rowsA.size() + 1] = "after";
        expectB[rowsB.size() + 1] = "after";
        EXPECT_EQ(test::readRows(*again.getTable_<unsigned int>(cstr("a"))), expectA);
        EXPECT_EQ(test::readRows(*again.getTable_<unsigned long long>(cstr("b"))), expectB);
        again.shutdown_();
        fs::remove_all(path);
    }
    EXPECT_TRUE(finished);
    // Both sides of the commit point were hit.
    EXPECT_GT(killedBeforeCommit, 0);
    EXPECT_GT(killedAfterCommit, 0);
}

// What an unfinished save leaves, made by hand: page files and data files written, metadata not.
TEST(CrashTest, LeftoversOfAnUnfinishedSaveAreIgnored) {
    test::TempDir dir;
    const std::string path = dir.file("db");
    {
        CDatabase_ db(cstr(path), true);
        Table32& a = *db.createTable_<unsigned int>(cstr("a"));
        test::putRows(a, {"one", "two", "three"});
        saveAll(db);
        test::putRows(a, {"lost", "gone"});
        a.dataIndex_->savePages();
        for (auto& [id, page] : a.data_)
            page->save();
        // A page that the unfinished save split off the data index, listed in its metadata.
        auto& index = *a.dataIndex_;
        auto split =
            std::make_unique<Table32::Page<Table32::DataRecord>>(&a, &index, index.nextPageId_++, true);
        Table32::Page<Table32::DataRecord>* pinned = nullptr;
        split->pin();
        pinned = split.get();
        index.pageMap.emplace(6u, std::move(split));
        index.appendRecord({6, Table32::DataRecord::makeLocation(0, 0)}, pinned);
        pinned->unpin();
        pinned->save();
        index.metaSaved_ = false;
        index.saveMeta();
        // Files that were being written.
        for (const char* leftover : {"/meta.cvar.pending", "/a.table32/meta.cvar.pending",
                                     "/a.table32/data/0.pending", "/a.table32/data.index/0.pending"})
            test::writeFile(path + leftover, "partial");
        a.clean_ = true;
        db.shutdown_();
    }
    const std::string dataIndex = path + "/a.table32/data.index";
    ASSERT_TRUE(fs::exists(dataIndex + "/1"));
    {
        CDatabase_ db(cstr(path), false);
        EXPECT_TRUE(test::pendingBelow(path).empty());
        EXPECT_FALSE(fs::exists(dataIndex + "/1"));
        Table32& a = *db.getTable_<unsigned int>(cstr("a"));
        EXPECT_EQ(a.dataIndex_->pageMap.size(), 1u);
        EXPECT_EQ(test::readRows(a), (Rows{{1, "one"}, {2, "two"}, {3, "three"}}));
        test::putRows(a, {"four"});
        saveAll(db);
        db.shutdown_();
    }
    CDatabase_ db(cstr(path), false);
    Table32& a = *db.getTable_<unsigned int>(cstr("a"));
    EXPECT_EQ(test::readRows(a), (Rows{{1, "one"}, {2, "two"}, {3, "three"}, {4, "four"}}));
    EXPECT_EQ(a.dataIndex_->pageMap.size(), 1u);
    EXPECT_EQ(a.dataIndex_->nextPageId_, 2u);
}

// A page that dropped leftover records is written before it can be evicted, so they never come back.
TEST(CrashTest, DroppedRecordsStayDroppedAcrossEviction) {
    test::TempDir dir;
    const std::string path = dir.file("db");
    {
        CDatabase_ db(cstr(path), true);
        Table32& a = *db.createTable_<unsigned int>(cstr("a"));
        test::putRows(a, {"one"});
        saveAll(db);
        test::putRows(a, {"lost"});
        a.dataIndex_->savePages();
        a.clean_ = true;
        db.shutdown_();
    }
    CDatabase_ db(cstr(path), false);
    Table32& a = *db.getTable_<unsigned int>(cstr("a"));
    auto& page = *a.dataIndex_->pageMap.begin()->second;
    EXPECT_EQ(test::readRows(a), (Rows{{1, "one"}}));
    EXPECT_FALSE(page.saved_);
    ASSERT_NE(page.evictableBytes(), 0u);
    page.evict();
    page.unlock();
    test::putRows(a, {"two"});
    EXPECT_EQ(test::readRows(a), (Rows{{1, "one"}, {2, "two"}}));
}

using Row = CVector<cvar>;
using test::ValueRows;

using test::textRow;

// Saved: rows 1 to 3, then row 2 replaced by row 4.
const ValueRows kCommittedSaved{{1, textRow("one")}, {3, textRow("three")}, {4, textRow("two v2")}};
// The next save: rows 5 and 6 added, row 3 replaced by row 7, row 1 erased. The replacement and the
// erasure change data-index records that the saved page file holds.
const ValueRows kCommittedNext{
    {4, textRow("two v2")}, {5, textRow("five")}, {6, textRow("six")}, {7, textRow("three v2")}};

void buildCommitted(const std::string& path) {
    CDatabase_ db(cstr(path), true);
    CTableData_<unsigned long long> changes(db.createTable_<unsigned long long>(cstr("rows")));
    for (const char* text : {"one", "two", "three"})
        changes.insert_(textRow(text));
    test::commit(changes);
    changes.update_(2, changes.rowId());
    changes.insert_(textRow("two v2"));
    test::commit(changes);
    db.shutdown_();
}

// Writes every unsaved page of the table and frees it, as an eviction pass does.
void evictAll(Table64& table) {
    EvictionCandidates candidates;
    std::unique_lock lock(table.lock_);
    table.collectEvictable(candidates);
    for (auto& [stamp, entry] : candidates) {
        entry.first->evict();
        entry.first->unlock();
    }
}

// Commits, saves with a kill at the chosen stage, then commits changes that no save takes (replacements,
// an erasure and new rows), evicts them to disk and dies; the stages of the eviction count on after those
// of the save.
void commitSaveAndDie(const std::string& path, int killAt) {
    CDatabase_ db(cstr(path), false);
    db.setMemoryLimit(1);
    Table64& table = *db.getTable_<unsigned long long>(cstr("rows"));
    CTableData_<unsigned long long> changes(&table);
    changes.insert_(textRow("five"));
    changes.insert_(textRow("six"));
    changes.update_(3, changes.rowId());
    changes.insert_(textRow("three v2"));
    changes.erase_(1);
    test::commit(changes);
    killAtStage = killAt;
    stagesSeen = 0;
    rk::replaceStageHook = killAtChosenStage;
    saveAll(db);
    test::writeFile(path + ".finished", "");
    changes.erase_(4);
    changes.update_(5, changes.rowId());
    changes.insert_(textRow("five v2"));
    for (int i = 0; i < 20000; ++i)
        changes.insert_(textRow("never saved"));
    test::commit(changes);
    evictAll(table);
    rk::replaceStageHook = nullptr;
    test::writeFile(path + ".evicted", "");
    ::kill(::getpid(), SIGKILL);
}

TEST(CrashTest, CommittedRowsSurviveKilledSavesAndEvictions) {
    test::TempDir dir;
    const std::string saved = dir.file("saved");
    ASSERT_EQ(test::runInChild([&] { buildCommitted(saved); }), 0);
    bool done = false, evicted = false;
    int killedBeforeCommit = 0, killedAfterCommit = 0, killedInEviction = 0;
    for (int stage = 0; !evicted && stage < 1000; ++stage) {
        SCOPED_TRACE("killed at stage " + std::to_string(stage));
        const std::string path = dir.file("run" + std::to_string(stage));
        fs::copy(saved, path, fs::copy_options::recursive);
        const int status = test::runInChild([&] { commitSaveAndDie(path, stage); });
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        const bool finished = fs::exists(path + ".finished");
        evicted = fs::exists(path + ".evicted");
        CDatabase_ db(cstr(path), false);
        EXPECT_TRUE(test::pendingBelow(path).empty());
        Table64& table = *db.getTable_<unsigned long long>(cstr("rows"));
        CTableData_<unsigned long long> changes(&table);
        const ValueRows rows = test::scanRows(changes);
        // Whole at one save or the other, and once at the new save, at it for every later stage.
        ASSERT_TRUE(rows == (done ? kCommittedNext : kCommittedSaved) || (!done && rows == kCommittedNext));
        done = rows == kCommittedNext;
        if (finished) {
            EXPECT_TRUE(done);
        }
        if (!evicted) ++(finished ? killedInEviction : done ? killedAfterCommit : killedBeforeCommit);
        const uint64_t nextId = done ? 8 : 5;
        EXPECT_EQ(table.nextRowId_.load(), nextId);
        EXPECT_EQ(changes.count_(), rows.size());
        // Replacements resolve to the version the save held; an erased row is gone.
        struct Lookup {
            uint64_t rowId;
            bool found;
            Row row;
        };
        const Lookup lookups[] = {{1, !done, textRow("one")},
                                  {2, true, textRow("two v2")},
                                  {3, true, textRow(done ? "three v2" : "three")},
                                  {4, true, textRow("two v2")},
                                  {5, done, textRow("five")}};
        for (const Lookup& lookup : lookups) {
            SCOPED_TRACE("row " + std::to_string(lookup.rowId));
            Row r;
            ASSERT_EQ(changes.getResolved_(CFields::allFields(), lookup.rowId, r), lookup.found);
            if (lookup.found) {
                EXPECT_EQ(r, lookup.row);
            }
        }
        // Row ids go on after the saved ones: the new row takes the next id and nothing else answers to it.
        changes.insert_(textRow("after"));
        EXPECT_EQ(test::commit(changes), nextId);
        ValueRows expect = rows;
        expect[nextId] = textRow("after");
        EXPECT_EQ(test::scanRows(changes), expect);
        db.shutdown_();
        // The recovered store saves and reopens like any other.
        CDatabase_ again(cstr(path), false);
        CTableData_<unsigned long long> reopened(again.getTable_<unsigned long long>(cstr("rows")));
        EXPECT_EQ(test::scanRows(reopened), expect);
        again.shutdown_();
        fs::remove_all(path);
    }
    EXPECT_TRUE(evicted);
    // Kills landed before the commit point of the save, after it, and in the eviction that followed.
    EXPECT_GT(killedBeforeCommit, 0);
    EXPECT_GT(killedAfterCommit, 0);
    EXPECT_GT(killedInEviction, 0);
}

// What a crash inside a table create or erase leaves: a staged directory, made or removed in part.
TEST(CrashTest, StagedTableDirectoriesAreNotTables) {
    test::TempDir dir;
    const std::string path = fs::absolute(dir.path()).string() + "/db";
    {
        CDatabase_ db(cstr(path), true);
        db.createTable_<unsigned int>(cstr("kept"));
        db.shutdown_();
    }
    fs::create_directories(path + "/half.table32.pending/data");
    fs::create_directories(path + "/gone.table64.pending/data.index");
    test::writeFile(path + "/gone.table64.pending/data.index/0", "x");
    {
        CDatabase_ db(cstr(path), false);
        EXPECT_EQ(test::entriesOf(path), (std::vector<std::string>{".lock", "kept.table32", "meta.cvar"}));
        EXPECT_EQ(errorOf([&] { db.getTable_<unsigned int>(cstr("half")); }), "invalid table: half");
        db.createTable_<unsigned int>(cstr("half"));
        db.eraseTable(cstr("kept"));
        EXPECT_EQ(test::entriesOf(path), (std::vector<std::string>{".lock", "half.table32", "meta.cvar"}));
    }
    CDatabase_ db(cstr(path), false);
    EXPECT_TRUE(db.exists_(cstr("half"), true));
    EXPECT_FALSE(db.exists_(cstr("kept"), true));
}

// A create killed at every file stage leaves a store that opens, with the table whole or absent.
TEST(CrashTest, KilledCreatesLeaveNoHalfTable) {
    test::TempDir dir;
    const std::string path = fs::absolute(dir.path()).string() + "/db";
    {
        CDatabase_ db(cstr(path), true);
        db.shutdown_();
    }
    bool finished = false;
    for (int stage = 0; !finished && stage < 100; ++stage) {
        SCOPED_TRACE("killed at stage " + std::to_string(stage));
        const int status = test::runInChild([&] {
            CDatabase_ db(cstr(path), false);
            killAtStage = stage;
            stagesSeen = 0;
            rk::replaceStageHook = killAtChosenStage;
            db.createTable_<unsigned int>(cstr("made"));
            rk::replaceStageHook = nullptr;
            ::_exit(0);
        });
        finished = WIFEXITED(status);
        CDatabase_ db(cstr(path), false);
        EXPECT_TRUE(test::pendingBelow(path).empty());
        if (db.exists_(cstr("made"), true)) {
            CTableData_<unsigned int> changes(db.getTable_<unsigned int>(cstr("made")));
            EXPECT_TRUE(test::scanRows(changes).empty());
            db.eraseTable(cstr("made"));
        }
        db.shutdown_();
    }
    EXPECT_TRUE(finished);
}

} // namespace
} // namespace vx
