// Reads of data pages that are not loaded: under a memory limit of one data page, lookups, walks and
// index hits read only their rows' bytes from the data files, and answer as the same reads of loaded
// pages do.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "platform/File.h"
#include "store/StoreLimits.h"
#include "store/StoreSupport.h"
#include "vx/CTableCursor_.h"

namespace vx {
namespace {

using Row = CVector<cvar>;
using Table = CTable_<unsigned int>;

constexpr unsigned kRows = 130000;

uint64_t bytesRead = 0;
void countBytes(uint64_t bytes) {
    bytesRead += bytes;
}

Row coldRowOf(unsigned i) {
    return Row{cvar(0), cvar(int64_t(i)), cvar(std::string(400, char('a' + i % 26)) + std::to_string(i))};
}

// What the reads answer: point lookups, a walk from the start, an index query with rows.
struct Answers {
    std::vector<Row> lookups;
    std::vector<Row> walk;
    std::vector<Row> hits;
    bool operator==(const Answers&) const = default;
};

Answers readAll(Table* table, const std::vector<unsigned>& ids) {
    CTableData_<unsigned int> rows(table);
    CTableIndex_<unsigned int, int> index;
    index.init(table, 1, 0);
    Answers answers;
    for (unsigned id : ids) {
        Row row;
        EXPECT_TRUE(rows.get_(CFields::allFields(), id, row)) << id;
        answers.lookups.push_back(row);
    }
    rows.traverseForward_(CFields::allFields(), [&](unsigned, Row& row) {
        answers.walk.push_back(row);
        return answers.walk.size() < 100;
    });
    for (unsigned id : ids)
        index.query(CFields::allFields(), int(id + 3), int(id + 5), [&](unsigned, Row& row) {
            answers.hits.push_back(row);
            return true;
        });
    return answers;
}

TEST(ColdReadTest, ReadsOfEvictedPagesReadOnlyTheirRows) {
    test::TempDir dir;
    {
        CDatabase_ db(cstr(dir.file("db")), true);
        Table* table = db.createTable_<unsigned int>(cstr("t"));
        CTableIndex_<unsigned int, int> index;
        index.init(table, 1, 0);
        CTableData_<unsigned int> changes(table);
        for (unsigned i = 0; i < kRows; ++i) {
            index.insert(changes.rowId(), int(i));
            changes.insert_(coldRowOf(i));
        }
        test::commitIndexed(changes, index);
        db.shutdown_();
    }
    // Reopened: no page is loaded until it is read.
    CDatabase_ db(cstr(dir.file("db")), false);
    Table* table = db.getTable_<unsigned int>(cstr("t"));
    ASSERT_GE(table->data_.size(), 3u);
    EXPECT_EQ(db.dataLoadedBytes_.load(), 0u);
    std::mt19937 random(7);
    std::vector<unsigned> ids;
    for (int i = 0; i < 200; ++i)
        ids.push_back(1 + random() % (kRows - 10));

    const Answers warm = readAll(table, ids);
    EXPECT_GT(db.dataLoadedBytes_.load(), 0u);
    // A limit of one data page: the next operations evict every data page; the index pages, loaded again
    // by this first cold round, fit and stay.
    db.setMemoryLimit(16);
    EXPECT_EQ(readAll(table, ids), warm);
    EXPECT_EQ(db.dataLoadedBytes_.load(), 0u);
    for (const auto& [id, page] : table->data_)
        EXPECT_FALSE(page->loaded_) << id;

    bytesRead = 0;
    rk::readBytesHook = countBytes;
    const Answers cold = readAll(table, ids);
    rk::readBytesHook = nullptr;
    EXPECT_EQ(cold, warm);
    EXPECT_EQ(db.dataLoadedBytes_.load(), 0u);
    // 200 lookups, 100 walk steps and 600 index hits, each reading about one window of its row.
    const uint64_t reads = ids.size() * 4 + 100;
    EXPECT_LT(bytesRead / reads, uint64_t(4096)) << bytesRead << " bytes";
    EXPECT_LT(bytesRead, uint64_t(detail::kDataPageCapacity) / 4);

    // A page that is to change is loaded whole, and its new rows read back.
    {
        CTableData_<unsigned int> changes(table);
        changes.insert_(coldRowOf(kRows));
        test::commit(changes);
        Row row;
        ASSERT_TRUE(changes.get_(CFields::allFields(), kRows + 1, row));
        EXPECT_EQ(row, coldRowOf(kRows));
    }
    db.shutdown_();
}

std::string textOfRow(const Row& row) {
    std::string text;
    for (const cvar& value : row)
        text += std::string(value.toString()) + " ";
    return text;
}

// A store whose data index is larger than its memory limit: lookups read their data-index records in
// place, as they read their rows, and answer as the warm reads do.
TEST(ColdReadTest, LookupsUnderALimitBelowTheDataIndexReadRecordsInPlace) {
    constexpr unsigned kIndexedRows = 100000;
    test::TempDir dir;
    const std::string path = dir.file("db");
    std::mt19937 random(11);
    std::vector<unsigned> ids;
    for (int i = 0; i < 300; ++i)
        ids.push_back(1 + random() % kIndexedRows);
    std::vector<Row> warm;
    {
        CDatabase_ db(cstr(path), true);
        Table* table = db.createTable_<unsigned int>(cstr("t"));
        CTableData_<unsigned int> changes(table);
        for (unsigned i = 0; i < kIndexedRows; ++i)
            changes.insert_(Row{cvar(0), cvar(int64_t(i)), cvar("row " + std::to_string(i))});
        test::commit(changes);
        for (unsigned id : ids) {
            Row row;
            EXPECT_TRUE(changes.get_(CFields::allFields(), id, row));
            warm.push_back(row);
        }
        // 1 MiB, below the 1.2 MB of the data index's records: the reopened store starts cold.
        db.setMemoryLimit(1);
        db.shutdown_();
    }
    CDatabase_ db(cstr(path), false);
    Table* table = db.getTable_<unsigned int>(cstr("t"));
    ASSERT_EQ(table->dataIndex_->pageMap.size(), 1u);
    auto& indexPage = *table->dataIndex_->pageMap.begin()->second;
    CTableData_<unsigned int> rows(table);
    uint64_t most = 0;
    rk::readBytesHook = countBytes;
    for (size_t i = 0; i < ids.size(); ++i) {
        bytesRead = 0;
        Row row;
        EXPECT_TRUE(rows.get_(CFields::allFields(), ids[i], row));
        EXPECT_EQ(textOfRow(row), textOfRow(warm[i])) << ids[i];
        most = std::max(most, bytesRead);
    }
    // An index probe reads its hits' rows through the same lookups.
    bytesRead = 0;
    CTableCursor_<unsigned int> cursor(rows);
    std::vector<Row> listed;
    cursor.readIds(CFields::allFields(), ids.data(), 10, [&](uint64_t, unsigned, Row& row) {
        listed.push_back(row);
        return true;
    });
    most = std::max(most, bytesRead / 10);
    rk::readBytesHook = nullptr;
    ASSERT_EQ(listed.size(), 10u);
    for (size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(textOfRow(listed[i]), textOfRow(warm[i]));
    }
    EXPECT_LT(most, uint64_t(65536));
    EXPECT_FALSE(indexPage.loaded_);
    // A change loads the page whole; the lookups after it see the change.
    {
        CTableData_<unsigned int> changes(table);
        changes.erase_(ids[0]);
        test::commit(changes);
        Row row;
        EXPECT_FALSE(changes.get_(CFields::allFields(), ids[0], row));
        EXPECT_TRUE(changes.get_(CFields::allFields(), ids[1], row));
        EXPECT_EQ(textOfRow(row), textOfRow(warm[1]));
    }
    db.shutdown_();
}

// A row longer than the first window is read in a larger one.
TEST(ColdReadTest, LongRowsGrowTheWindow) {
    test::TempDir dir;
    CDatabase_ db(cstr(dir.file("db")), true);
    Table* table = db.createTable_<unsigned int>(cstr("t"));
    const std::vector<size_t> lengths{10, detail::kColdReadWindow - 8, detail::kColdReadWindow + 1, 300000,
                                      3};
    {
        CTableData_<unsigned int> changes(table);
        for (size_t n : lengths)
            changes.insert_(Row{cvar(0), cvar(std::string(n, 'x')), cvar(int64_t(n))});
        test::commit(changes);
    }
    {
        std::lock_guard lock(db.mutex_);
        db.save_();
    }
    db.setMemoryLimit(1);
    for (auto& [id, page] : table->data_) {
        std::unique_lock lock(table->lock_);
        ASSERT_NE(page->evictableBytes(), 0u);
        page->evict();
        page->unlock();
    }
    // The one data page is larger than the quarter of the limit that loaded pages may take.
    ASSERT_GT(table->data_.at(0)->size_, db.dataLoadLimit_.load());
    CTableData_<unsigned int> rows(table);
    for (size_t i = 0; i < lengths.size(); ++i) {
        Row row;
        ASSERT_TRUE(rows.get_(CFields::allFields(), unsigned(i + 1), row));
        EXPECT_EQ(row, (Row{cvar(0), cvar(std::string(lengths[i], 'x')), cvar(int64_t(lengths[i]))}));
    }
    EXPECT_FALSE(table->data_.at(0)->loaded_);
}

} // namespace
} // namespace vx
