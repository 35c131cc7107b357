// Change sets: row ids, replacements and erasures, the all-or-nothing commit, rollback, the reads and
// walks of rows, and the memory limit with its eviction passes.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "store/StoreSupport.h"
#include "support/PointerPlacements.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using Row = CVector<cvar>;
using test::Table32;
using test::Table64;
using test::ValueRows;

// An object that a cvar can hold but a commit can't encode. It overrides the two methods with
// fixed answers, because the test needs nothing from it except the refusal "object values cannot
// be serialized".
class UnstorableObject : public cvar::CObject {
public:
    cvar call(const cvar::cfunc&) override { return cvar(); }
    bool has(const cvar::cfunc&) override { return false; }
};

// Slot 0 holds cvar(0) and the fields start at index 1, so row({cvar("a")}) has two elements. Rows
// read back compare equal to this shape, and the walk test finds its first field at row[1].
Row row(std::initializer_list<cvar> fields) {
    Row r{cvar(0)};
    r.insert(r.end(), fields.begin(), fields.end());
    return r;
}

// Members are initialised in declaration order, and each step needs the one before: the path comes
// from dir, the database from the path, the table from the database, the change set from the
// table. Destruction runs in reverse, so the change set goes before the database and the directory
// goes last. Keep the order when adding a member.
struct ChangeSetFixture {
    test::TempDir dir;
    std::string dbPath = fs::absolute(dir.path()).string() + "/db";
    std::unique_ptr<CDatabase_> db = std::make_unique<CDatabase_>(cstr(dbPath), true);
    Table32* table = db->createTable_<unsigned int>(cstr("t"));
    CTableData_<unsigned int> changes{table};

    void insert(std::initializer_list<cvar> fields) { changes.insert_(row(fields)); }
    // The returned value is the first row id of the commit. For a change set without inserts it is
    // the id that the next row will get.
    unsigned commit() { return test::commit(changes); }
    // Reads with get_, which doesn't follow redirects: an id that has been replaced gives false
    // here, although getResolved_ still finds its newest row.
    bool has(unsigned id) {
        Row r;
        return changes.get_(CFields::allFields(), id, r);
    }
    // Collects the ids in the order the walk delivers them. The visitor returns true after each
    // row, because a false would end the walk.
    std::vector<unsigned> ids(bool forward) {
        std::vector<unsigned> seen;
        auto visit = [&](unsigned id, Row&) {
            seen.push_back(id);
            return true;
        };
        forward ? changes.traverseForward_(CFields::allFields(), visit)
                : changes.traverseBackward_(CFields::allFields(), visit);
        return seen;
    }
};

TEST(ChangeSetTest, RowIdsCountAndReads) {
    ChangeSetFixture f;
    f.insert({cvar("a")});
    f.insert({cvar("b"), cvar(2)});
    f.insert({cvar("c")});
    // rowId() is the position of the next pending row, counted from 0, and not a table id. Three
    // inserts bring it to 3 and the commit takes it back to 0, while the table's own nextRowId_
    // moves from 1 to 4.
    EXPECT_EQ(f.changes.rowId(), 3u);
    EXPECT_EQ(f.commit(), 1u);
    EXPECT_EQ(f.changes.rowId(), 0u);
    EXPECT_EQ(f.table->nextRowId_.load(), 4u);
    EXPECT_EQ(f.changes.count_(), 3u);
    Row r;
    ASSERT_TRUE(f.changes.get_(CFields::allFields(), 2, r));
    EXPECT_EQ(r, row({cvar("b"), cvar(2)}));
    EXPECT_FALSE(f.changes.get_(CFields::allFields(), 4, r));
    EXPECT_EQ(f.ids(true), (std::vector<unsigned>{1, 2, 3}));
    // An insert by rvalue takes the row over.
    Row moved = row({cvar("d")});
    f.changes.insert_(std::move(moved));
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(f.commit(), 4u);
    // A change set with erasures only hands out no row id and writes no row.
    const uint32_t size = f.table->data_.rbegin()->second->size_;
    f.changes.erase_(1);
    // Row 99 was never inserted. Erasing it is no error and doesn't lower the count: four rows
    // minus row 1 leaves 3.
    f.changes.erase_(99);
    EXPECT_EQ(f.commit(), 5u);
    EXPECT_EQ(f.table->nextRowId_.load(), 5u);
    EXPECT_EQ(f.table->data_.rbegin()->second->size_, size);
    EXPECT_EQ(f.changes.count_(), 3u);
    EXPECT_EQ(f.ids(true), (std::vector<unsigned>{2, 3, 4}));
    EXPECT_EQ(f.ids(false), (std::vector<unsigned>{4, 3, 2}));
}

TEST(ChangeSetTest, ReplacementsRedirectToTheirNewRows) {
    ChangeSetFixture f;
    f.insert({cvar("one")});
    f.insert({cvar("two")});
    f.commit();
    // The replacement is tied to its row by position, so update_ must read rowId() before the
    // insert that moves it on. Here the position is 0, and at commit that row becomes id 3.
    f.changes.update_(1, f.changes.rowId());
    f.insert({cvar("one v2")});
    EXPECT_EQ(f.commit(), 3u);
    EXPECT_EQ(f.changes.count_(), 2u);
    f.changes.update_(3, f.changes.rowId());
    f.insert({cvar("one v3")});
    f.commit();
    Row r;
    EXPECT_FALSE(f.has(1));
    EXPECT_FALSE(f.has(3));
    // Row 1 was replaced by row 3, and row 3 by row 4. A resolved read of either old id ends at
    // row 4, whereas the plain reads above fail for both.
    ASSERT_TRUE(f.changes.getResolved_(CFields::allFields(), 1, r));
    EXPECT_EQ(r, row({cvar("one v3")}));
    ASSERT_TRUE(f.changes.getResolved_(CFields::allFields(), 3, r));
    EXPECT_EQ(r, row({cvar("one v3")}));
    EXPECT_EQ(f.ids(true), (std::vector<unsigned>{2, 4}));
    EXPECT_EQ(f.changes.count_(), 2u);

    // Replaced and then erased in one change set: the replacement is emptied and takes a deleted id.
    f.changes.update_(2, f.changes.rowId());
    f.insert({cvar("two v2")});
    f.changes.erase_(2);
    // The emptied replacement still uses up its id. It becomes row 5, is not live, and the next
    // commit therefore starts at 6.
    EXPECT_EQ(f.commit(), 5u);
    EXPECT_FALSE(f.has(2));
    EXPECT_FALSE(f.has(5));
    EXPECT_FALSE(f.changes.getResolved_(CFields::allFields(), 2, r));
    EXPECT_EQ(f.changes.count_(), 1u);

    // Two replacements of one row: the second wins, the first is emptied.
    f.changes.update_(4, f.changes.rowId());
    f.insert({cvar("first try")});
    f.changes.update_(4, f.changes.rowId());
    f.insert({cvar("second try")});
    // The two pending rows get ids 6 and 7. Row 6 is the emptied one, so row 7 is the single live
    // row and row 4 resolves to it.
    EXPECT_EQ(f.commit(), 6u);
    EXPECT_EQ(f.ids(true), (std::vector<unsigned>{7}));
    ASSERT_TRUE(f.changes.getResolved_(CFields::allFields(), 4, r));
    EXPECT_EQ(r, row({cvar("second try")}));
    EXPECT_EQ(f.changes.count_(), 1u);
}

TEST(ChangeSetTest, RefusedCommitsChangeNothing) {
    ChangeSetFixture f;
    f.insert({cvar("one")});
    f.insert({cvar("two")});
    f.commit();
    f.changes.erase_(2);
    f.commit();
    // The pending position is written out as 0, since the change set is empty after the commit
    // above. Rows now stand as follows: 1 redirects to 3, 2 is deleted, 3 is live, and the next id
    // is 4. The cases below rely on exactly this state.
    f.changes.update_(1, 0);
    f.insert({cvar("one v2")});
    f.commit();
    const uint64_t dataSize = f.table->data_.rbegin()->second->size_;
    struct Case {
        const char* what;
        std::function<void(CTableData_<unsigned>&)> build;
        std::string error;
    };
    const Case cases[] = {
        {"missing row", [](auto& c) { c.update_(9, c.rowId()), c.insert_(row({cvar(1)})); },
         "invalid update row: 9"},
        {"deleted row", [](auto& c) { c.update_(2, c.rowId()), c.insert_(row({cvar(1)})); },
         "invalid update row: 2"},
        {"replaced row", [](auto& c) { c.update_(1, c.rowId()), c.insert_(row({cvar(1)})); },
         "invalid update row: 1"},
        {"no such pending row", [](auto& c) { c.update_(3, 5); }, "invalid update row: 3"},
        {"unencodable row halfway",
         [](auto& c) {
             // A good row and a valid replacement of row 3 come before the bad row, so the refusal
             // has to leave out changes that were fine by themselves. Afterwards row 3 must still
             // be live and not redirected.
             c.insert_(row({cvar("fine")}));
             c.update_(3, c.rowId());
             c.insert_(row({cvar(1), cvar(2)}));
             Row bad = row({cvar("x")});
             bad.push_back(cvar(static_cast<cvar::CObject*>(new UnstorableObject)));
             c.insert_(std::move(bad));
         },
         "object values cannot be serialized"},
    };
    // The cases run on the same change set and table, so each one also depends on the refused
    // commit before it having left no pending rows or updates behind.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.build(f.changes);
        EXPECT_EQ(errorOf([&] { f.commit(); }), c.error);
        EXPECT_EQ(f.table->nextRowId_.load(), 4u);
        EXPECT_EQ(f.changes.count_(), 1u);
        EXPECT_EQ(f.table->data_.rbegin()->second->size_, dataSize);
        EXPECT_EQ(f.ids(true), (std::vector<unsigned>{3}));
        // A refused commit must also give up its claim on the table, or committing_ would still
        // point at this change set.
        EXPECT_EQ(f.table->committing_, nullptr);
    }
}

TEST(ChangeSetTest, ARowWithAPointerFailsTheWholeCommitAndTheTableReopens) {
    ChangeSetFixture f;
    f.insert({cvar(1), cvar(1.0)});
    f.commit();
    const uint64_t dataSize = f.table->data_.rbegin()->second->size_;
    int target = 0;
    // The placements are built from the address of target, which is declared first and so outlives
    // them.
    test::PointerPlacements placements(&target);
    for (const auto& c : placements.cases()) {
        SCOPED_TRACE(c.where);
        f.insert({cvar(2), cvar(2.0)});
        // Position 1 is the row holding the pointer, inserted next. The harmless row at position 0
        // and the replacement of row 1 must both fail with it, which is why the scan still shows
        // the old row 1.
        f.changes.update_(1, f.changes.rowId());
        f.insert({c.value, cvar(2.0)});
        EXPECT_EQ(errorOf([&] { f.commit(); }), test::kPointerRefused);
        EXPECT_EQ(f.table->nextRowId_.load(), 2u);
        EXPECT_EQ(f.table->data_.rbegin()->second->size_, dataSize);
        EXPECT_EQ(f.table->committing_, nullptr);
        EXPECT_EQ(test::scanRows(f.changes), (ValueRows{{1, row({cvar(1), cvar(1.0)})}}));
    }
    // The first database is closed before the same path is opened again. The refused commits must
    // leave no trace on disk either: row 1 reads back alone, and the next commit gets id 2.
    f.db.reset();
    CDatabase_ db(cstr(f.dbPath), false);
    CTableData_<unsigned int> reopened(db.getTable_<unsigned int>(cstr("t")));
    EXPECT_EQ(test::scanRows(reopened), (ValueRows{{1, row({cvar(1), cvar(1.0)})}}));
    reopened.insert_(row({cvar(2), cvar(2.0)}));
    EXPECT_EQ(test::commit(reopened), 2u);
}

TEST(ChangeSetTest, CapacityOfRowIds) {
    ChangeSetFixture f;
    // The counter is set directly, to reach the end of the 32-bit range without inserting billions
    // of rows.
    f.table->nextRowId_ = 4294967290u;
    for (int i = 0; i < 6; ++i)
        f.insert({cvar(i)});
    // Six rows from 4294967290 would need id 4294967295, the largest unsigned value, and the next
    // id after it would wrap to 0. Five rows end at 4294967294 and fit.
    EXPECT_EQ(errorOf([&] { f.commit(); }), "table capacity exceeded");
    for (int i = 0; i < 5; ++i)
        f.insert({cvar(i)});
    // Success here also shows that the refused commit dropped its six pending rows. Had they
    // stayed, eleven rows would be waiting and the commit would be refused again.
    EXPECT_EQ(f.commit(), 4294967290u);
    EXPECT_TRUE(f.has(4294967294u));
    EXPECT_EQ(f.table->nextRowId_.load(), 4294967295u);
    // With nextRowId_ at 4294967295 the table is full, so even a single row is refused.
    f.insert({cvar(0)});
    EXPECT_EQ(errorOf([&] { f.commit(); }), "table capacity exceeded");
}

TEST(ChangeSetTest, RollbackKeepsTheReservedIdsUsed) {
    ChangeSetFixture f;
    f.insert({cvar("kept")});
    f.commit();
    f.insert({cvar("lost")});
    f.insert({cvar("lost too")});
    // The commit is taken apart by hand to stop it between reserving ids and storing rows. The
    // order matters: the ids are reserved under the write lock, and the rollback and clear_ finish
    // before the lock is released.
    f.changes.writeLock_();
    const unsigned first = f.changes.getCommitRowId_();
    EXPECT_EQ(f.table->committing_, &f.changes);
    // Takes the first reserved id, here 2. Ids 2 and 3 are not handed out again, so the next
    // commit starts at 4.
    f.changes.rollback_(first);
    f.changes.clear_();
    f.changes.writeUnlock_();
    EXPECT_EQ(f.table->committing_, nullptr);
    EXPECT_FALSE(f.table->clean_);
    f.insert({cvar("next")});
    EXPECT_EQ(f.commit(), 4u);
    EXPECT_EQ(f.ids(true), (std::vector<unsigned>{1, 4}));
    // A rolled-back id still has an index entry, marked as deleted, so a lookup finds a record for
    // row 2 instead of a gap.
    Table32::DataRecord record{};
    ASSERT_TRUE(f.table->dataIndex_->find(2, record));
    EXPECT_TRUE(record.deleted());
}

TEST(ChangeSetTest, WalksStopWhenTheCallbackSaysSo) {
    ChangeSetFixture f;
    Row r;
    EXPECT_TRUE(f.ids(true).empty());
    EXPECT_TRUE(f.ids(false).empty());
    // Rows over several data pages and data-index pages.
    f.table->newData()->capacity_ = 64;
    for (int i = 0; i < 5000; ++i)
        f.insert({cvar(i), cvar("some text")});
    f.commit();
    ASSERT_EQ(f.table->data_.size(), 2u);
    EXPECT_GE(f.table->data_.begin()->second->size_, 64u);
    std::vector<unsigned> seen;
    f.changes.traverseBackward_(CFields::allFields(), [&](unsigned id, Row& row) {
        seen.push_back(id);
        // Row i of the loop got id i + 1, so the first field of row 5000 is 4999.
        EXPECT_EQ(row[1], cvar(int64_t(id - 1)));
        // The row for which the callback returns false has already been delivered. The third call
        // makes the size 3, returns false, and leaves three ids in the list.
        return seen.size() < 3;
    });
    EXPECT_EQ(seen, (std::vector<unsigned>{5000, 4999, 4998}));
    EXPECT_EQ(f.ids(true).size(), 5000u);
    // A callback's error ends the walk and reaches the caller.
    EXPECT_EQ(errorOf([&] {
                  f.changes.traverseForward_(CFields::allFields(),
                                             [](unsigned, Row&) -> bool { throw CError("stop here"); });
              }),
              "stop here");
    // A walk that shutdown would cut short fails instead of looking complete.
    f.db->shutDown_ = true;
    EXPECT_EQ(errorOf([&] { f.ids(true); }), "database is shutting down");
    f.db->shutDown_ = false;
}

// A commit's rows go into the last data page up to the first row with bytes that fills it; the rest, and
// the empty rows after that row, start the next page.
TEST(ChangeSetTest, CommitsFillDataPagesUpToTheirCapacity) {
    ChangeSetFixture f;
    f.table->newData()->capacity_ = 40;
    // Eight characters take 10 bytes, so a string row here costs its length plus 2. "next page"
    // with nine characters takes 11, the size expected of the second page.
    const cvar text("abcdefgh"); // a row of 10 bytes
    for (int i = 0; i < 3; ++i)
        f.insert({text});
    f.changes.insert_(Row()); // row 4: no bytes
    f.insert({text});         // row 5 fills the page
    f.changes.insert_(Row()); // row 6
    f.insert({cvar("next page")});
    EXPECT_EQ(f.commit(), 1u);
    ASSERT_EQ(f.table->data_.size(), 2u);
    // Rows 1, 2, 3 and 5 take 10 bytes each, at offsets 0, 10, 20 and 30. Row 5 brings the size to
    // exactly 40, which counts as full, so row 7 starts the next page at offset 0.
    EXPECT_EQ(f.table->data_.at(0)->size_, 40u);
    EXPECT_EQ(f.table->data_.at(1)->size_, 11u);
    struct Case {
        unsigned rowId;
        bool live;
        uint64_t dataId;
        uint32_t offset;
    };
    const Case cases[] = {{1, true, 0, 0},  {3, true, 0, 20}, {4, false, 0, 0},
                          {5, true, 0, 30}, {6, false, 0, 0}, {7, true, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rowId);
        Table32::DataRecord record{};
        ASSERT_TRUE(f.table->dataIndex_->find(c.rowId, record));
        EXPECT_EQ(record.live(), c.live);
        // Rows 4 and 6 have an index record but no bytes, so their zeros in the table are fillers
        // and are not compared.
        if (!c.live) continue;
        EXPECT_EQ(record.dataId(), c.dataId);
        EXPECT_EQ(record.offset(), c.offset);
    }
    // A later commit appends to the last page; everything reads back after a reopen.
    f.insert({text});
    EXPECT_EQ(f.commit(), 8u);
    EXPECT_EQ(f.table->data_.at(1)->size_, 21u);
    const ValueRows before = test::scanRows(f.changes);
    // Eight ids are in use, and the empty rows 4 and 6 are not live, which leaves 1, 2, 3, 5, 7
    // and 8.
    EXPECT_EQ(before.size(), 6u);
    EXPECT_EQ(before.at(7), row({cvar("next page")}));
    EXPECT_EQ(before.at(8), row({text}));
    {
        // save_ is called with the database mutex held. The block ends before the reset, so that
        // the guard is not holding a mutex that is being destroyed.
        std::lock_guard lock(f.db->mutex_);
        f.db->save_();
    }
    f.db.reset();
    CDatabase_ db(cstr(f.dbPath), false);
    CTableData_<unsigned int> reopened(db.getTable_<unsigned int>(cstr("t")));
    EXPECT_EQ(test::scanRows(reopened), before);
}

TEST(ChangeSetTest, BrokenRedirectIsRefused) {
    ChangeSetFixture f;
    f.insert({cvar("one")});
    f.insert({cvar("two")});
    f.commit();
    auto& page = *f.table->dataIndex_->pageOf(2);
    // Replacements get higher ids than the rows they replace, so no commit produces a redirect
    // from row 2 back to row 1. Row 1 is live and readable, yet the resolved read must throw and
    // not return it.
    page.update(2u, [](Table32::DataRecord& r) { r.location = Table32::DataRecord::redirect(1); });
    Row r;
    EXPECT_EQ(errorOf([&] { f.changes.getResolved_(CFields::allFields(), 2, r); }), "invalid row redirect");
}

TEST(ChangeSetTest, RowsSurviveSaveAndReopenInBothWidths) {
    ChangeSetFixture f;
    Table64* wide = f.db->createTable_<unsigned long long>(cstr("w"));
    CTableData_<unsigned long long> wideChanges(wide);
    // Starts at 2^40, which doesn't fit in 32 bits. An id cut to the narrow width anywhere on the
    // way to disk and back would fail the comparison below.
    wide->nextRowId_ = (uint64_t(1) << 40);
    wideChanges.insert_(row({cvar("wide"), cvar(1.5)}));
    test::commit(wideChanges);
    f.insert({cvar("narrow")});
    f.commit();
    f.db.reset();
    CDatabase_ db(cstr(f.dbPath), false);
    CTableData_<unsigned long long> reopened(db.getTable_<unsigned long long>(cstr("w")));
    EXPECT_EQ(test::scanRows(reopened), (ValueRows{{uint64_t(1) << 40, row({cvar("wide"), cvar(1.5)})}}));
    CTableData_<unsigned int> narrow(db.getTable_<unsigned int>(cstr("t")));
    EXPECT_EQ(test::scanRows(narrow), (ValueRows{{1, row({cvar("narrow")})}}));
}

TEST(EvictionTest, MemoryLimitSettings) {
    ChangeSetFixture f;
    EXPECT_EQ(errorOf([&] { f.db->setMemoryLimit(0); }), "invalid database memory limit");
    // The limit is given in mebibytes. 17592186044416 is 2^44, and times 2^20 bytes that is 2^64,
    // one more than 64 bits can hold. The value one lower is the largest accepted.
    EXPECT_EQ(errorOf([&] { f.db->setMemoryLimit(17592186044416ull); }), "invalid database memory limit");
    f.db->setMemoryLimit(17592186044415ull);
    struct Case {
        uint64_t mebibytes, lowMark, period;
    };
    // The low marks equal the limit in bytes minus a tenth, rounded down: 1048576 - 104857 =
    // 943719. The periods match the mebibytes divided by 160 in whole numbers, but at least 1: 320
    // gives 2 and 1024 gives 6.
    for (const Case& c :
         {Case{1, 943719, 1}, Case{160, 150994944, 1}, Case{320, 301989888, 2}, Case{1024, 966367642, 6}}) {
        f.db->setMemoryLimit(c.mebibytes);
        EXPECT_EQ(f.db->lowMark_, c.lowMark);
        EXPECT_EQ(f.db->evictPeriod_, c.period);
    }
}

TEST(EvictionTest, PassesKeepPagesUnderTheLimit) {
    ChangeSetFixture f;
    f.table->newData()->capacity_ = 100000;
    const cstr text(200, 'r');
    for (int batch = 0; batch < 40; ++batch) {
        for (int i = 0; i < 1000; ++i)
            f.insert({cvar(text), cvar(batch * 1000 + i)});
        f.commit();
    }
    f.db->setMemoryLimit(1024);
    // Every sixth operation is a pass; with memory under the low mark nothing is evicted and every
    // candidate is unlocked again.
    const uint64_t before = f.db->opCount_;
    for (int i = 0; i < 12; ++i)
        f.has(1);
    // Each read counts as one operation. Twelve in a row contain two multiples of six, wherever
    // the counter started.
    EXPECT_EQ(f.db->opCount_, before + 12);
    uint64_t loaded = 0;
    for (auto& [id, page] : f.table->data_) {
        loaded += page->loaded_;
        EXPECT_TRUE(page->mutex_.try_lock());
        page->mutex_.unlock();
    }
    EXPECT_EQ(loaded, f.table->data_.size());

    // This limit sets the period to 1, so the single read below is enough to run a pass. The 40000
    // texts alone come to 8000000 bytes, far above the 1 MiB limit.
    f.db->setMemoryLimit(1);
    f.has(1);
    uint64_t bytes = 0;
    for (auto& [id, page] : f.table->data_)
        bytes += page->loaded_ ? page->buffer_->size() : 0;
    for (auto& [key, page] : f.table->dataIndex_->pageMap)
        bytes += page->chunks_.size() * Table32::Page<Table32::DataRecord>::kChunkBytes;
    // The sum covers the buffers of loaded data pages and the chunks of index pages. It is held
    // against the low mark of 943719 bytes, which is stricter than the limit itself.
    EXPECT_LE(bytes, f.db->lowMark_);
    // Evicted pages were written first and load again.
    EXPECT_EQ(f.ids(true).size(), 40000u);
    Row r;
    ASSERT_TRUE(f.changes.get_(CFields::allFields(), 1, r));
    EXPECT_EQ(r, row({cvar(text), cvar(0)}));

    // While the database mutex is held elsewhere (a save), and after shutdown, nothing is counted.
    const uint64_t count = f.db->opCount_;
    {
        std::lock_guard lock(f.db->mutex_);
        // The read happens on the thread that holds the mutex, so it must skip the counting and
        // the pass; waiting for the mutex would hang the test.
        f.has(1);
    }
    EXPECT_EQ(f.db->opCount_, count);
    f.db->shutDown_ = true;
    f.changes.writeLock_();
    f.changes.writeUnlock_();
    EXPECT_EQ(f.db->opCount_, count);
    f.db->shutDown_ = false;
}

TEST(EvictionTest, FailedPassIsReportedAndTheOperationGoesOn) {
    ChangeSetFixture f;
    std::ostringstream errors;
    f.db->setErrorStream(errors);
    // The string is 2 MiB, twice the limit set below, so the next operation has to try to evict
    // its page.
    f.insert({cvar(cstr(2 << 20, 'x'))});
    f.commit();
    f.db->setMemoryLimit(1);
    // The data page cannot be written: its directory is gone and a file stands in its place.
    fs::remove_all(f.table->dataPath_);
    test::writeFile(f.table->dataPath_, "not a directory");
    // The failed write must not lose the page: it has no copy on disk to load from, so the row has
    // to remain readable from memory.
    EXPECT_TRUE(f.has(1));
    // rfind with position 0 can match at the start of the text alone, which makes this a prefix
    // check. The rest of the message is left open.
    EXPECT_EQ(errors.str().rfind("database eviction failed: ", 0), 0u) << errors.str();
    for (auto& [id, page] : f.table->data_) {
        EXPECT_TRUE(page->mutex_.try_lock());
        page->mutex_.unlock();
    }
    fs::remove(f.table->dataPath_);
    // The directory is put back before the fixture is destroyed, since closing the database may
    // still have to write the page that was not evicted.
    fs::create_directory(f.table->dataPath_);
}

} // namespace
} // namespace vx
