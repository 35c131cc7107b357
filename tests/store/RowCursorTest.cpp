// Row walks and consecutive row reads through the data index: live rows only, in row-id order, across
// data pages and data-index pages, for both row-id widths; every page pin released afterwards; and walks
// that see each commit whole while another thread commits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <shared_mutex>
#include <thread>
#include <utility>

#include "store/RowCursor.h"
#include "store/StoreSupport.h"
#include "vx/CTableCursor_.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using Row = CVector<cvar>;

template <class K> struct RowCursorFixture {
    using Table = CTable_<K>;
    test::TempDir dir;
    std::unique_ptr<CDatabase_> db =
        std::make_unique<CDatabase_>(cstr(fs::absolute(dir.path()).string() + "/db"), true);
    Table* table = db->template createTable_<K>(cstr("t"));
    CTableData_<K> changes{table};

    // The rows kept by the model, by row id.
    test::ValueRows model;

    // Rows of varying length, so that a row read after a longer one must not keep its extra elements.
    static Row rowFor(uint64_t n) {
        Row row{cvar(0), cvar(int64_t(n))};
        for (uint64_t i = 0; i < n % 4; ++i)
            row.push_back(cvar(cstr("text " + std::to_string(n * 10 + i))));
        return row;
    }

    void insert(uint64_t from, uint64_t count) {
        const K first = table->nextRowId_.load();
        for (uint64_t i = 0; i < count; ++i)
            changes.insert_(rowFor(from + i));
        test::commit(changes);
        for (uint64_t i = 0; i < count; ++i)
            model[uint64_t(first) + i] = rowFor(from + i);
    }
    void erase(uint64_t rowId) {
        changes.erase_(K(rowId));
        test::commit(changes);
        model.erase(rowId);
    }
    void replace(uint64_t rowId, uint64_t n) {
        const K next = table->nextRowId_.load();
        changes.update_(K(rowId), changes.rowId());
        changes.insert_(rowFor(n));
        test::commit(changes);
        model.erase(rowId);
        model[uint64_t(next)] = rowFor(n);
    }

    test::ValueRows walk(bool forward, const CFields& selection = CFields::allFields()) {
        test::ValueRows seen;
        K previous = 0;
        auto visit = [&](K id, Row& row) {
            if (!seen.empty()) {
                EXPECT_TRUE(forward ? previous < id : id < previous);
            }
            previous = id;
            seen[uint64_t(id)] = row;
            // What the callback does to the row does not reach the next one.
            row.push_back(cvar("left behind"));
            row[1] = cvar("changed");
            return true;
        };
        forward ? changes.traverseForward_(selection, visit) : changes.traverseBackward_(selection, visit);
        return seen;
    }

    // Moves the later half of the chunks of the last data-index page into a new page after it, as a
    // data index past 1.4 million records holds them.
    void splitDataIndex() {
        using IndexPage = typename Table::template Page<typename Table::DataRecord>;
        auto& index = *table->dataIndex_;
        IndexPage& last = *std::prev(index.pageMap.end())->second;
        ASSERT_GE(last.chunks_.size(), 2u);
        auto made = std::make_unique<IndexPage>(table, &index, index.nextPageId_++, true);
        auto from = last.chunks_.begin();
        std::advance(from, last.chunks_.size() / 2);
        const K lower = from->first;
        while (from != last.chunks_.end())
            made->chunks_.insert(made->chunks_.end(), last.chunks_.extract(from++));
        last.chunksChanged();
        made->chunksChanged();
        last.changedInPlace_ = true;
        last.saved_ = false;
        index.pageMap.emplace(lower, std::move(made));
        index.metaSaved_ = false;
        index.pagesSaved_ = false;
    }

    // Many rows over several data pages and data-index pages, with deletions and replacements.
    void fillWithHoles() {
        // Small data pages: each commit after this one starts a new page.
        for (uint64_t part = 0; part < 6; ++part) {
            insert(part * 1000, 1000);
            table->data_.rbegin()->second->capacity_ = 4096;
        }
        splitDataIndex();
        for (uint64_t id = 3; id <= 6000; id += 7)
            erase(id);
        for (uint64_t id = 5; id <= 6000; id += 11)
            if (model.count(id)) replace(id, 100000 + id);
        erase(6000);
        insert(7000, 10);
        splitDataIndex();
        insert(8000, 10);
    }

    void expectNoPins() {
        for (auto& [id, page] : table->data_)
            EXPECT_EQ(page->pins_.load(), 0u) << "data page " << id;
        for (auto& [key, page] : table->dataIndex_->pageMap)
            EXPECT_EQ(page->pins_.load(), 0u) << "data-index page " << page->id_;
    }
};

template <class K> class RowCursorTest : public ::testing::Test {};
using Widths = ::testing::Types<unsigned int, unsigned long long>;
TYPED_TEST_SUITE(RowCursorTest, Widths);

TYPED_TEST(RowCursorTest, WalksSeeLiveRowsOnlyInRowIdOrder) {
    RowCursorFixture<TypeParam> f;
    EXPECT_TRUE(f.walk(true).empty());
    EXPECT_TRUE(f.walk(false).empty());
    f.fillWithHoles();
    ASSERT_GT(f.table->data_.size(), 2u);
    ASSERT_GT(f.table->dataIndex_->pageMap.size(), 1u);
    EXPECT_EQ(f.walk(true), f.model);
    EXPECT_EQ(f.walk(false), f.model);
    EXPECT_EQ(f.model.size(), f.changes.count_());
    f.expectNoPins();

    // A selection leaves the other elements null.
    CFields second;
    second.fields = {0, 0, 1};
    test::ValueRows expected;
    for (auto [id, row] : f.model) {
        for (size_t i = 1; i < row.size(); ++i)
            if (i != 2) row[i] = cvar();
        expected[id] = row;
    }
    EXPECT_EQ(f.walk(true, second), expected);

    // Saved, reopened and read from disk again.
    f.db.reset();
    CDatabase_ db(cstr(fs::absolute(f.dir.path()).string() + "/db"), false);
    CTableData_<TypeParam> reopened(db.getTable_<TypeParam>(cstr("t")));
    EXPECT_EQ(test::scanRows(reopened), f.model);
}

TYPED_TEST(RowCursorTest, PinsAreReleasedWhenAWalkEnds) {
    RowCursorFixture<TypeParam> f;
    f.fillWithHoles();
    const struct {
        const char* name;
        std::function<void()> walk;
        const char* error;
    } cases[] = {
        {"stopped by the callback",
         [&] {
             f.changes.traverseForward_(CFields::allFields(), [](TypeParam id, Row&) { return id < 4000; });
         },
         "<no error>"},
        {"callback error",
         [&] {
             f.changes.traverseBackward_(CFields::allFields(), [](TypeParam id, Row&) -> bool {
                 if (id < 3000) throw CError("stop here");
                 return true;
             });
         },
         "stop here"},
        {"shutting down",
         [&] {
             f.db->shutDown_ = true;
             f.walk(true);
         },
         "database is shutting down"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf(c.walk), c.error);
        f.db->shutDown_ = false;
        f.expectNoPins();
    }
    // Evicted pages load again on the next walk.
    auto evict = [](Pageable& page) {
        ASSERT_GT(page.evictableBytes(), 0u);
        page.evict();
        page.unlock();
        EXPECT_FALSE(page.loaded_);
    };
    for (auto& [id, page] : f.table->data_)
        evict(*page);
    for (auto& [key, page] : f.table->dataIndex_->pageMap)
        evict(*page);
    EXPECT_EQ(f.walk(true), f.model);
    f.expectNoPins();
}

TYPED_TEST(RowCursorTest, ConsecutiveReadsMatchSingleReads) {
    RowCursorFixture<TypeParam> f;
    f.fillWithHoles();
    const uint64_t last = uint64_t(f.table->nextRowId_.load());
    // Forward, backward and jumping between pages; ids never handed out included.
    std::vector<uint64_t> ids;
    for (uint64_t id = 0; id <= last + 2; ++id)
        ids.push_back(id);
    for (uint64_t id = last + 2; id + 1 > 0; --id)
        ids.push_back(id);
    for (uint64_t i = 0; i < 400; ++i)
        ids.push_back((i * 2654435761u) % (last + 3));
    std::shared_lock lock(f.table->lock_);
    {
        detail::RowCursor<TypeParam> rows(*f.table);
        Row row;
        for (const uint64_t id : ids) {
            SCOPED_TRACE(id);
            const auto it = f.model.find(id);
            const bool live = it != f.model.end();
            EXPECT_EQ(rows.isLive(TypeParam(id)), live);
            EXPECT_EQ(f.table->isLive(TypeParam(id)), live);
            ASSERT_EQ(rows.get(CFields::allFields(), TypeParam(id), row), live);
            if (live) {
                EXPECT_EQ(row, it->second);
            }
        }
    }
    f.expectNoPins();
}

// Each commit adds a batch of rows that share a batch number and erases the rows of an earlier batch;
// a walk holds the table lock shared, so it sees every batch either whole or not at all.
TYPED_TEST(RowCursorTest, WalkSeesWholeCommitsWhileAnotherThreadCommits) {
    RowCursorFixture<TypeParam> f;
    f.table->newData()->capacity_ = 2048;
    constexpr int kBatches = 300;
    constexpr int kBatchRows = 40;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        CTableData_<TypeParam> changes(f.table);
        for (int batch = 0; batch < kBatches; ++batch) {
            for (int i = 0; i < kBatchRows; ++i)
                changes.insert_(Row{cvar(0), cvar(batch), cvar(cstr(std::string(i % 7, 'x')))});
            if (batch >= 2)
                for (int i = 0; i < kBatchRows; ++i)
                    changes.erase_(TypeParam((batch - 2) * kBatchRows + i + 1));
            test::commit(changes);
        }
        done = true;
    });
    uint64_t walks = 0;
    for (bool last = false; !last; ++walks) {
        last = done.load();
        std::map<int64_t, int> perBatch;
        TypeParam previous = 0;
        f.changes.traverseForward_(CFields::allFields(), [&](TypeParam id, Row& row) {
            EXPECT_LT(previous, id);
            previous = id;
            ++perBatch[int64_t(row[1])];
            return true;
        });
        EXPECT_LE(perBatch.size(), 2u);
        for (const auto& [batch, n] : perBatch)
            EXPECT_EQ(n, kBatchRows) << "batch " << batch;
        if (last) {
            EXPECT_EQ(perBatch.size(), 2u);
        }
    }
    writer.join();
    EXPECT_GT(walks, 0u);
    f.expectNoPins();
}

// Reads with a resumable cursor in batches of at most `batch` rows until `stopAfter` rows or the end.
template <class K>
test::ValueRows readCursor(CTableCursor_<K>& cursor, uint64_t batch, uint64_t stopAfter = UINT64_MAX) {
    test::ValueRows seen;
    K previous = cursor.position();
    while (seen.size() < stopAfter) {
        uint64_t handed = 0;
        const uint64_t n = cursor.read(CFields::allFields(), batch, [&](K id, Row& row) {
            EXPECT_LT(previous, id);
            previous = id;
            seen[uint64_t(id)] = row;
            ++handed;
            return seen.size() < stopAfter;
        });
        EXPECT_EQ(n, handed);
        EXPECT_LE(n, batch);
        EXPECT_EQ(cursor.position(), previous);
        if (n == 0) break;
    }
    return seen;
}

TYPED_TEST(RowCursorTest, ResumableCursorReadsLiveRowsInBoundedBatches) {
    RowCursorFixture<TypeParam> f;
    {
        CTableCursor_<TypeParam> empty(f.changes);
        EXPECT_TRUE(readCursor(empty, 10).empty());
        EXPECT_TRUE(empty.atEnd());
        EXPECT_EQ(empty.position(), 0u);
    }
    f.fillWithHoles();
    for (const uint64_t batch : {uint64_t(1), uint64_t(7), uint64_t(1000), uint64_t(100000)}) {
        SCOPED_TRACE(batch);
        CTableCursor_<TypeParam> cursor(f.changes);
        EXPECT_EQ(readCursor(cursor, batch), f.model);
        EXPECT_TRUE(cursor.atEnd());
        EXPECT_EQ(cursor.read(CFields::allFields(), batch, [](TypeParam, Row&) { return true; }), 0u);
        f.expectNoPins();
    }
    // A stop by the callback resumes with the next row.
    CTableCursor_<TypeParam> cursor(f.changes);
    test::ValueRows first = readCursor(cursor, 64, 100);
    EXPECT_EQ(first.size(), 100u);
    EXPECT_FALSE(cursor.atEnd());
    test::ValueRows rest = readCursor(cursor, 64);
    first.merge(rest);
    EXPECT_EQ(first, f.model);
    f.expectNoPins();
}

// A row's elements as text, nulls as "null".
std::string textOf(const Row& row) {
    std::string out;
    for (const cvar& value : row)
        out +=
            (out.empty() ? "" : "|") + (value.isNull() ? std::string("null") : std::string(value.toString()));
    return out;
}

// The batch form decodes into the rows it is given, kept from batch to batch: rows that held longer
// rows and values of other kinds before come out as stored, the unselected elements null.
TYPED_TEST(RowCursorTest, BatchReadsDecodeIntoTheRowsGiven) {
    RowCursorFixture<TypeParam> f;
    f.fillWithHoles();
    CFields second;
    second.fields = {0, 0, 1};
    const struct {
        const char* name;
        CFields selection;
    } selections[] = {{"all fields", CFields::allFields()}, {"the second field", second}};
    for (const auto& s : selections)
        for (const uint64_t batch : {uint64_t(1), uint64_t(7), uint64_t(1000), uint64_t(100000)}) {
            SCOPED_TRACE(std::string(s.name) + ", batches of " + std::to_string(batch));
            std::vector<Row> expected;
            for (auto [id, row] : f.model) {
                for (size_t i = 1; i < row.size(); ++i)
                    if (!s.selection.selected(i)) row[i] = cvar();
                expected.push_back(row);
            }
            std::vector<Row> rows(3, Row{cvar(5), cvar("stale"), cvar(cstr(std::string(40, 's'))), cvar(1.5),
                                         cvar(int64_t(7)), cvar(cstr("more stale"))});
            std::vector<Row> seen;
            CTableCursor_<TypeParam> cursor(f.changes);
            auto next = f.model.begin();
            for (uint64_t n; (n = cursor.read(s.selection, batch, rows)) != 0;) {
                ASSERT_LE(n, batch);
                ASSERT_LE(n, rows.size());
                ASSERT_LE(seen.size() + n, f.model.size());
                for (uint64_t k = 0; k < n; ++k)
                    seen.push_back(std::as_const(rows[k]));
                std::advance(next, ptrdiff_t(n));
                EXPECT_EQ(uint64_t(cursor.position()), std::prev(next)->first);
            }
            EXPECT_TRUE(cursor.atEnd());
            ASSERT_EQ(seen.size(), expected.size());
            for (size_t i = 0; i < seen.size(); ++i)
                ASSERT_EQ(textOf(seen[i]), textOf(expected[i])) << "row " << i;
            f.expectNoPins();
        }
}

// The table lock is free between batches: another thread commits while a walk is under way, and the
// rest of the walk sees what the commits left ahead of the position.
TYPED_TEST(RowCursorTest, WriterCommitsBetweenBatches) {
    RowCursorFixture<TypeParam> f;
    f.insert(0, 100);
    CTableCursor_<TypeParam> cursor(f.changes);
    test::ValueRows seen = readCursor(cursor, 10, 30);
    ASSERT_EQ(cursor.position(), 30u);
    auto writer = std::async(std::launch::async, [&] {
        f.erase(5);         // behind the position: already seen
        f.erase(50);        // ahead: never seen
        f.replace(10, 777); // behind: seen again under its new id
        f.insert(1000, 3);  // new rows: seen
    });
    ASSERT_EQ(writer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    writer.get();
    test::ValueRows rest = readCursor(cursor, 10);
    EXPECT_EQ(rest.count(50), 0u);
    EXPECT_EQ(rest.rbegin()->first, uint64_t(f.table->nextRowId_.load()) - 1);
    seen.merge(rest);
    test::ValueRows expected = f.model;
    expected[5] = RowCursorFixture<TypeParam>::rowFor(4);
    expected[10] = RowCursorFixture<TypeParam>::rowFor(9);
    EXPECT_EQ(seen, expected);
    f.expectNoPins();
}

TYPED_TEST(RowCursorTest, CursorOverADroppedTableFails) {
    for (const bool remade : {false, true}) {
        SCOPED_TRACE(remade);
        RowCursorFixture<TypeParam> f;
        f.insert(0, 50);
        const std::string path = f.table->path_;
        CTableCursor_<TypeParam> cursor(f.changes);
        EXPECT_EQ(readCursor(cursor, 10, 10).size(), 10u);
        f.db->eraseTable(cstr("t"));
        if (remade) {
            CTableData_<TypeParam> again(f.db->template createTable_<TypeParam>(cstr("t")));
            for (int i = 0; i < 50; ++i)
                again.insert_(RowCursorFixture<TypeParam>::rowFor(uint64_t(i)));
            test::commit(again);
        }
        EXPECT_EQ(
            errorOf([&] { cursor.read(CFields::allFields(), 10, [](TypeParam, Row&) { return true; }); }),
            "table dropped during a walk: " + path);
    }
    // A database shut down under a walk.
    RowCursorFixture<TypeParam> f;
    f.insert(0, 50);
    CTableCursor_<TypeParam> cursor(f.changes);
    EXPECT_EQ(readCursor(cursor, 10, 10).size(), 10u);
    f.db->shutdown_();
    EXPECT_EQ(errorOf([&] { cursor.read(CFields::allFields(), 10, [](TypeParam, Row&) { return true; }); }),
              "database is shutting down");
}

// A walk that waits for the lock of a table that is dropped meanwhile either reads its batch before the
// drop or fails with the drop's error; it never reads the destroyed table, and the drop finishes.
TYPED_TEST(RowCursorTest, CursorWaitingForTheLockOfADroppedTable) {
    RowCursorFixture<TypeParam> f;
    f.insert(0, 50);
    const std::string path = f.table->path_;
    CTableCursor_<TypeParam> cursor(f.changes);
    EXPECT_EQ(readCursor(cursor, 10, 10).size(), 10u);
    std::unique_lock writing(f.table->lock_);
    auto reader = std::async(std::launch::async, [&] {
        return errorOf([&] { cursor.read(CFields::allFields(), 10, [](TypeParam, Row&) { return true; }); });
    });
    while (f.table->entering_.load() == 0)
        std::this_thread::yield();
    auto dropper = std::async(std::launch::async, [&] { f.db->eraseTable(cstr("t")); });
    EXPECT_EQ(dropper.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    writing.unlock();
    ASSERT_EQ(dropper.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    dropper.get();
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const std::string error = reader.get();
    EXPECT_TRUE(error == "<no error>" || error == "table dropped during a walk: " + path) << error;
    EXPECT_EQ(errorOf([&] { cursor.read(CFields::allFields(), 10, [](TypeParam, Row&) { return true; }); }),
              "table dropped during a walk: " + path);
}

} // namespace
} // namespace vx

namespace vx {
namespace {

// A row handed over as "id:n/size", n its number (element 1).
std::string listed(uint64_t id, const Row& row) {
    return std::to_string(id) + ":" + std::to_string(int64_t(row[1])) + "/" + std::to_string(row.size());
}

// Reads the listed ids with a cursor in batches of at most `batch`, through the callback or into rows
// kept from batch to batch (first holding stale values of other kinds); the rows handed over in order.
// The model holds the live rows.
template <class K>
std::vector<std::string> readListed(CTableCursor_<K>& cursor, const std::vector<K>& ids, uint64_t batch,
                                    const test::ValueRows& model, bool intoRows = false) {
    std::vector<std::string> seen;
    std::vector<Row> rows(2, Row{cvar(5), cvar(cstr(std::string(40, 's'))), cvar(1.5), cvar(int64_t(7)),
                                 cvar(), cvar(cstr("more stale")), cvar(2.5), cvar(int64_t(9))});
    std::vector<K> rowIds;
    std::vector<uint64_t> places;
    for (size_t at = 0; at < ids.size(); at += batch) {
        const uint64_t count = std::min<uint64_t>(batch, ids.size() - at);
        // The place in the list of the id read: the row's own or the one it replaced.
        const auto check = [&](uint64_t place, K id) {
            EXPECT_LT(place, count);
            EXPECT_TRUE(ids[at + place] == id || model.count(uint64_t(ids[at + place])) == 0);
        };
        if (intoRows) {
            const uint64_t n =
                cursor.readIds(CFields::allFields(), ids.data() + at, count, rows, rowIds, places);
            EXPECT_EQ(rowIds.size(), n);
            EXPECT_EQ(places.size(), n);
            EXPECT_GE(rows.size(), n);
            for (uint64_t j = 0; j < n && j < rowIds.size() && j < places.size(); ++j) {
                check(places[j], rowIds[j]);
                if (j > 0) {
                    EXPECT_LT(places[j - 1], places[j]);
                }
                seen.push_back(listed(uint64_t(rowIds[j]), rows[j]));
            }
            continue;
        }
        uint64_t handed = 0;
        const uint64_t n =
            cursor.readIds(CFields::allFields(), ids.data() + at, count, [&](uint64_t place, K id, Row& row) {
                check(place, id);
                seen.push_back(listed(uint64_t(id), row));
                ++handed;
                return true;
            });
        EXPECT_EQ(n, handed);
    }
    return seen;
}

TYPED_TEST(RowCursorTest, ListedRowsAreReadInTheirNewestVersion) {
    using K = TypeParam;
    RowCursorFixture<K> f;
    f.insert(0, 40);
    CTableCursor_<K> cursor(f.changes);
    // Ids in listed order, one of them twice, one past the last row.
    const std::vector<K> ids = {K(3), K(1), K(20), K(7), K(7), K(500), K(12), K(30)};
    const auto rowOf = [&](uint64_t id) { return listed(id, f.model.at(id)); };
    for (const bool intoRows : {false, true})
        for (const uint64_t batch : {uint64_t(1), uint64_t(3), uint64_t(100)}) {
            SCOPED_TRACE(std::string(intoRows ? "into rows" : "called back") + ", batches of " +
                         std::to_string(batch));
            const auto seen = readListed(cursor, ids, batch, f.model, intoRows);
            const std::vector<std::string> expected = {rowOf(3), rowOf(1),  rowOf(20), rowOf(7),
                                                       rowOf(7), rowOf(12), rowOf(30)};
            EXPECT_EQ(seen, expected);
            f.expectNoPins();
        }
    // Deleted rows are passed over; a replaced row, twice replaced too, comes under its newest id with
    // its newest values.
    f.erase(20);
    f.replace(7, 700);
    const uint64_t once = uint64_t(f.table->nextRowId_.load()) - 1;
    f.replace(once, 701);
    const uint64_t twice = uint64_t(f.table->nextRowId_.load()) - 1;
    f.replace(12, 120);
    const uint64_t twelve = uint64_t(f.table->nextRowId_.load()) - 1;
    const std::vector<std::string> expected = {rowOf(3),     rowOf(1),      rowOf(twice),
                                               rowOf(twice), rowOf(twelve), rowOf(30)};
    for (const bool intoRows : {false, true}) {
        SCOPED_TRACE(intoRows ? "into rows" : "called back");
        const auto seen = readListed(cursor, ids, 2, f.model, intoRows);
        EXPECT_EQ(seen, expected);
        ASSERT_GT(seen.size(), 2u);
        EXPECT_EQ(seen[2], listed(twice, RowCursorFixture<K>::rowFor(701)));
    }
    // The callback stops the list; the position of the cursor's walk does not move.
    uint64_t handed = 0;
    EXPECT_EQ(cursor.readIds(CFields::allFields(), ids.data(), ids.size(),
                             [&](uint64_t, K, Row&) { return ++handed < 2; }),
              2u);
    EXPECT_EQ(cursor.position(), 0u);
    EXPECT_EQ(cursor.readIds(CFields::allFields(), ids.data(), 0, [](uint64_t, K, Row&) { return true; }),
              0u);
    f.expectNoPins();
    // A dropped table fails the next list.
    const std::string path = f.table->path_;
    f.db->eraseTable(cstr("t"));
    EXPECT_EQ(errorOf([&] {
                  cursor.readIds(CFields::allFields(), ids.data(), 1, [](uint64_t, K, Row&) { return true; });
              }),
              "table dropped during a walk: " + path);
    std::vector<Row> rows;
    std::vector<K> rowIds;
    std::vector<uint64_t> places;
    EXPECT_EQ(errorOf([&] { cursor.readIds(CFields::allFields(), ids.data(), 1, rows, rowIds, places); }),
              "table dropped during a walk: " + path);
}

} // namespace
} // namespace vx
