// Tables and their data pages: the table directory, its metadata, data files, saving.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "store/StoreSupport.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using test::Table32;
using test::Table64;

// Gives a test its own directory and a new database in it. Members initialise in order, so dbPath
// must stay below dir and above db. path names the directory of a table "t", which exists once the
// test has created that table.
struct TableFixture {
    test::TempDir dir;
    std::string dbPath = fs::absolute(dir.path()).string() + "/db";
    std::unique_ptr<CDatabase_> db = std::make_unique<CDatabase_>(cstr(dbPath), true);
    std::string path = dbPath + "/t.table32";

    // Destroys the old database before the new one opens the same directory. Table and page
    // pointers taken earlier must be fetched again from the new db.
    void reopen() {
        db.reset();
        db = std::make_unique<CDatabase_>(cstr(dbPath), false);
    }
    // Writes the metadata by hand so that tests can store values a table would not reach itself.
    // The casts keep the bits, so 2^63 is stored as the negative number -9223372036854775808.
    void writeTableMeta(uint64_t nextDataId, uint64_t nextRowId, uint64_t count, const std::string& at) {
        cvar::map_t meta;
        meta.emplace(cstr("nextDataId_"), cvar(int64_t(nextDataId)));
        meta.emplace(cstr("nextRowId_"), cvar(int64_t(nextRowId)));
        meta.emplace(cstr("count_"), cvar(int64_t(count)));
        test::writeArchive(cvar(std::move(meta)), at + "/meta.cvar");
    }
};

TEST(TableTest, NewTableLayout) {
    TableFixture f;
    f.db->createTable_<unsigned int>(cstr("t"));
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(test::entriesOf(f.path), (std::vector<std::string>{"data", "data.index", "meta.cvar"}));
    EXPECT_EQ(test::entriesOf(f.path + "/data"), (std::vector<std::string>{"meta.cvar"}));
    EXPECT_EQ(test::entriesOf(f.path + "/data.index"), (std::vector<std::string>{"0", "meta.cvar"}));
    const cvar meta = test::readArchive(f.path + "/meta.cvar");
    // Row ids start at 1 while data page ids start at 0, so an empty table has count 0 below next
    // row id 1.
    EXPECT_EQ(static_cast<long long>(meta.at(cstr("nextDataId_"))), 0);
    EXPECT_EQ(static_cast<long long>(meta.at(cstr("nextRowId_"))), 1);
    EXPECT_EQ(static_cast<long long>(meta.at(cstr("count_"))), 0);
    EXPECT_EQ(test::readArchive(f.path + "/data/meta.cvar"), cvar(cvar::vector_t{}));
    EXPECT_EQ(test::readArchive(f.path + "/data.index/meta.cvar").at(cstr("pageMap")), (cvar{cvar{0, 0}}));
    f.reopen();
    Table32& table = *f.db->getTable_<unsigned int>(cstr("t"));
    EXPECT_EQ(table.nextRowId_.load(), 1u);
    EXPECT_TRUE(table.clean_);
    EXPECT_TRUE(test::readRows(table).empty());
    // The directory exists beforehand, so creating a table there must throw and leave it empty.
    fs::create_directory(f.dbPath + "/u.table32");
    EXPECT_EQ(errorOf([&] { Table32(f.db.get(), f.dbPath + "/u.table32", true); }),
              "table path exists: " + f.dbPath + "/u.table32");
    EXPECT_TRUE(test::entriesOf(f.dbPath + "/u.table32").empty());
}

TEST(TableTest, OpenChecksTheMetadata) {
    TableFixture f;
    f.db->createTable_<unsigned int>(cstr("t"));
    f.db->createTable_<unsigned long long>(cstr("w"));
    // Closed first, so that no open database is using the files the cases rewrite.
    f.db.reset();
    const std::string wide = f.dbPath + "/w.table64";
    // One set of metadata to open the database with; an empty error means that opening must
    // succeed.
    struct Case {
        const char* what;
        std::string table;
        uint64_t nextDataId, nextRowId, count;
        cvar list;
        std::string error;
    };
    const std::string invalidMeta = "invalid table metadata: ";
    // The cases sit on the limits. With next row id 5 the ids given out are 1 to 4, so a count of
    // 5 is impossible. Next data id 3 means pages 0 to 2 exist, so page 3 is refused. 4294967296
    // is 2^32, one more than 32 bits hold. Both entries of the duplicate case are valid alone;
    // their repetition is the error.
    const Case cases[] = {
        {"next row id 0", f.path, 0, 0, 0, cvar(cvar::vector_t{}), invalidMeta + f.path + "/meta.cvar"},
        {"count at next row id", f.path, 0, 5, 5, cvar(cvar::vector_t{}),
         invalidMeta + f.path + "/meta.cvar"},
        {"64-bit row id 2^63", wide, 0, uint64_t(1) << 63, 0, cvar(cvar::vector_t{}),
         invalidMeta + wide + "/meta.cvar"},
        {"data ids 2^31", f.path, 2147483648, 1, 0, cvar(cvar::vector_t{}), ""},
        {"data ids 2^31 + 1", f.path, 2147483649, 1, 0, cvar(cvar::vector_t{}),
         "invalid data page ID: " + f.path + "/meta.cvar"},
        {"page not reserved", f.path, 3, 1, 0, cvar{cvar{3, 100}},
         "invalid data metadata: " + f.path + "/data/meta.cvar"},
        {"size above 32 bits", f.path, 3, 1, 0, cvar{cvar{1, 4294967296LL}},
         "invalid data metadata: " + f.path + "/data/meta.cvar"},
        {"malformed entry", f.path, 3, 1, 0, cvar{cvar{1}},
         "invalid data metadata: " + f.path + "/data/meta.cvar"},
        {"duplicate page", f.path, 3, 1, 0, cvar{cvar{1, 0}, cvar{1, 0}}, "duplicate data page: 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        f.writeTableMeta(c.nextDataId, c.nextRowId, c.count, c.table);
        test::writeArchive(c.list, c.table + "/data/meta.cvar");
        EXPECT_EQ(errorOf([&] { CDatabase_ db(cstr(f.dbPath), false); }),
                  c.error.empty() ? "<no error>" : c.error);
        // Puts the values of an empty table back, because the next case opens both tables and must
        // fail for its own reason alone.
        f.writeTableMeta(0, 1, 0, c.table);
        test::writeArchive(cvar(cvar::vector_t{}), c.table + "/data/meta.cvar");
    }
    // Comes after the loop, which still writes into this directory.
    fs::remove_all(f.path + "/data");
    EXPECT_EQ(errorOf([&] { CDatabase_ db(cstr(f.dbPath), false); }),
              "table data path not found: " + f.path + "/data");
}

TEST(TableTest, SaveWritesOnlyWhatChanged) {
    TableFixture f;
    Table32* table = f.db->createTable_<unsigned int>(cstr("t"));
    test::putRows(*table, {"a", "b"});
    table->save();
    EXPECT_TRUE(table->clean_);
    // A row here takes 4 bytes plus its text, so "a" and "b" make 2 * 5 = 10 bytes.
    EXPECT_EQ(fs::file_size(f.path + "/data/0"), 10u);
    // A clean table writes nothing.
    for (const char* file : {"/meta.cvar", "/data/meta.cvar", "/data/0", "/data.index/0"})
        fs::remove(f.path + file);
    table->save();
    EXPECT_EQ(test::entriesOf(f.path + "/data"), std::vector<std::string>{});
    // One new row makes the next save write the metadata, the data page and the index page again.
    // The page goes out whole: its file was deleted, yet 3 * 5 = 15 bytes are recorded and all
    // three rows read back after reopening.
    test::putRows(*table, {"c"});
    table->save();
    EXPECT_EQ(test::entriesOf(f.path + "/data"), (std::vector<std::string>{"0", "meta.cvar"}));
    EXPECT_EQ(test::entriesOf(f.path + "/data.index"), (std::vector<std::string>{"0", "meta.cvar"}));
    EXPECT_TRUE(fs::exists(f.path + "/meta.cvar"));
    EXPECT_EQ(test::readArchive(f.path + "/data/meta.cvar"), (cvar{cvar{0, 15}}));
    f.reopen();
    EXPECT_EQ(test::readRows(*f.db->getTable_<unsigned int>(cstr("t"))),
              (test::Rows{{1, "a"}, {2, "b"}, {3, "c"}}));
}

TEST(DataPageTest, CapacityOfDataPageIds) {
    TableFixture f;
    Table32* table = f.db->createTable_<unsigned int>(cstr("t"));
    // 2147483647 is the last id allowed. Handing it out moves the counter to 2147483648, and the
    // next call throws without changing the counter or adding a page.
    table->nextDataId_ = 2147483647;
    EXPECT_EQ(table->newData()->id_, 2147483647u);
    EXPECT_EQ(errorOf([&] { table->newData(); }), "table data capacity exceeded");
    EXPECT_EQ(table->nextDataId_, 2147483648u);
    EXPECT_EQ(table->data_.size(), 1u);
}

TEST(DataPageTest, DataFilesAgainstTheirRecordedSize) {
    TableFixture f;
    {
        Table32* table = f.db->createTable_<unsigned int>(cstr("t"));
        // Two pages are made so that the row goes to page 1 and page 0 stays empty.
        table->newData();
        table->newData();
        test::putRows(*table, {"abc"});
        table->save();
    }
    f.reopen();
    Table32& table = *f.db->getTable_<unsigned int>(cstr("t"));
    auto* empty = table.data_.at(0).get();
    ASSERT_EQ(empty->size_, 0u);
    // A page of recorded size 0 is never read: its missing file is no error.
    fs::remove(f.path + "/data/0");
    EXPECT_NO_THROW(empty->load());
    auto& page = *table.data_.at(1);
    // Bytes beyond the recorded size come from a save that did not finish: they are ignored.
    test::writeFile(page.path_, test::readFile(page.path_) + "garbage");
    EXPECT_EQ(test::readRows(table), (test::Rows{{1, "abc"}}));
    // 4 bytes plus "abc" make 7; the appended text is not loaded.
    EXPECT_EQ(page.buffer_->size(), 7u);
    // A shorter file fails on first use, not at open.
    test::writeFile(page.path_, "short");
    // The page is in memory by now, so the database is reopened to make it read the file again.
    // The 5 bytes of "short" are fewer than the 7 recorded.
    f.reopen();
    auto& again = *f.db->getTable_<unsigned int>(cstr("t"))->data_.at(1);
    PagePin pin(again);
    EXPECT_EQ(errorOf([&] { again.load(); }), "invalid data file size: " + again.path_);
    EXPECT_FALSE(again.loaded_);
}

TEST(DataPageTest, EvictionWritesAndReloads) {
    TableFixture f;
    Table32* table = f.db->createTable_<unsigned int>(cstr("t"));
    test::putRows(*table, {"one", "two"});
    auto& page = *table->data_.at(0);
    {
        PagePin pin(page);
        EXPECT_EQ(page.evictableBytes(), 0u);
    }
    // A result above 0 leaves the page locked for the caller, who must unlock it. That is why
    // another thread gets 0 for the same page below. A pinned or unloaded page gives 0, with
    // nothing to unlock.
    ASSERT_EQ(page.evictableBytes(), 14u);
    EXPECT_EQ(std::async(std::launch::async, [&] { return page.evictableBytes(); }).get(), 0u);
    // No save has run yet, so evicting must write the 14 bytes before it drops the buffer; reading
    // the rows later loads them back.
    page.evict();
    page.unlock();
    EXPECT_FALSE(page.loaded_);
    EXPECT_TRUE(page.saved_);
    EXPECT_EQ(page.evictableBytes(), 0u);
    EXPECT_EQ(fs::file_size(page.path_), 14u);
    EXPECT_TRUE(test::pendingBelow(f.path).empty());
    EXPECT_EQ(test::readRows(*table), (test::Rows{{1, "one"}, {2, "two"}}));
    // The table offers its loaded pages: the data page, the data index page.
    EvictionCandidates candidates;
    EXPECT_EQ(table->collectEvictable(candidates), 14u + 24576u);
    EXPECT_EQ(candidates.size(), 2u);
    // Candidates are handed over locked, like the page above, so each one is unlocked here.
    for (auto& [stamp, candidate] : candidates)
        candidate.first->unlock();
}

TEST(DataPageTest, Dump) {
    TableFixture f;
    Table32* table = f.db->createTable_<unsigned int>(cstr("t"));
    auto* page = table->newData();
    // GoogleTest allows one stdout capture at a time, so each must be fetched before the next
    // starts.
    testing::internal::CaptureStdout();
    page->dump();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "###### DUMP DATA\n");
    CBuffer rows;
    const cvar row{1, "x"};
    row.store_<0, unsigned long>(rows, row.h_);
    // Bypasses the table and writes the stored row straight into the page, so size_ has to be set
    // by hand to match the buffer.
    page->buffer_->write(rows.data(), rows.size());
    page->size_ = uint32_t(rows.size());
    testing::internal::CaptureStdout();
    page->dump();
    const std::string expected = "###### DUMP DATA\n### " + std::string(cvar{1, "x"}.toString()) + "\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
}

} // namespace
} // namespace vx
