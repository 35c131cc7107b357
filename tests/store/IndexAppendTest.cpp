// The merge of sorted entries into index pages: first chunks, chunk and page splits, runs of equal
// values across chunks, and the page map that a split leaves, saved and opened again.
#include <gtest/gtest.h>

#include "store/StoreSupport.h"

namespace vx {
namespace {

using test::Num;
using test::Table32;
template <class V> using Entries = CVector<std::pair<V, unsigned>>;
using Wide = CMultiIndexValue_<unsigned long long>;

struct AppendFixture {
    test::TempDir dir;
    CDatabase_ db{cstr(dir.file("db")), true};
    Table32* table = db.createTable_<unsigned int>(cstr("t"));
    std::string path = table->path_ + "/1.index";
    CHashMap<unsigned, unsigned> noUpdates;

    // (value, pending row) pairs for the values in order, pending rows from 0.
    template <class V> static Entries<V> entries(const std::vector<V>& values) {
        Entries<V> out;
        for (size_t i = 0; i < values.size(); ++i)
            out.emplace_back(values[i], unsigned(i));
        return out;
    }
};

template <class I> std::vector<uint32_t> chunkSizes(I& index) {
    std::vector<uint32_t> sizes;
    for (auto& [key, page] : index.pageMap)
        for (auto& [lower, chunk] : page->chunks_)
            sizes.push_back(chunk->count());
    return sizes;
}

using Records = std::vector<std::pair<unsigned, cvar>>;

// (row id, value form) of every record from `from` upward, page by page.
template <class I, class V> Records recordsFrom(I& index, V from) {
    Records out;
    for (auto it = index.ascentStart(from); it != index.pageMap.end(); ++it)
        it->second->visitFrom(from, [&](unsigned row, const V& value) {
            return out.emplace_back(row, IndexKind<V>::toVar(value)), true;
        });
    return out;
}

TEST(IndexAppendTest, FirstEntriesAndTheFrontOfTheIndex) {
    AppendFixture f;
    Num<int> index(f.table, f.path, true);
    index.append(f.noUpdates, Entries<int>{}, 1);
    EXPECT_FALSE(index.pagesSaved_);
    EXPECT_TRUE(index.metaSaved_);
    index.append(f.noUpdates, f.entries<int>({5}), 10);
    ASSERT_EQ(index.pageMap.size(), 1u);
    EXPECT_EQ(index.pageMap.begin()->first, std::numeric_limits<int>::min());
    EXPECT_EQ(index.pageMap.begin()->second->chunks_.begin()->first, 5);
    index.append(f.noUpdates, f.entries<int>({-7}), 20);
    EXPECT_EQ(index.pageMap.begin()->second->chunks_.begin()->first, -7);
    EXPECT_EQ(index.pageMap.begin()->first, std::numeric_limits<int>::min());
    EXPECT_TRUE(index.metaSaved_);
    EXPECT_EQ(recordsFrom(index, std::numeric_limits<int>::min()), (Records{{20, cvar(-7)}, {10, cvar(5)}}));
}

TEST(IndexAppendTest, ChunksSplitInHalves) {
    AppendFixture f;
    Num<unsigned int> index(f.table, f.path, true);
    std::vector<unsigned> values(2046);
    for (unsigned i = 0; i < values.size(); ++i)
        values[i] = i * 2;
    index.append(f.noUpdates, f.entries(values), 1);
    EXPECT_EQ(chunkSizes(index), (std::vector<uint32_t>{2046}));
    // The 2047th record splits the chunk: 1023 stay, 1024 move.
    index.append(f.noUpdates, f.entries<unsigned>({1001}), 5000);
    EXPECT_EQ(chunkSizes(index), (std::vector<uint32_t>{1023, 1024}));
    // A run of more than 7 entries into one chunk merges in one pass, in order.
    index.append(f.noUpdates, f.entries<unsigned>({1, 3, 5, 7, 9, 11, 13, 15, 17}), 6000);
    const auto records = recordsFrom(index, 0u);
    ASSERT_EQ(records.size(), 2056u);
    for (size_t i = 1; i < records.size(); ++i)
        ASSERT_LE(int64_t(records[i - 1].second), int64_t(records[i].second));
    EXPECT_EQ(records[1], (std::pair<unsigned, cvar>{6000, cvar(1)}));
}

TEST(IndexAppendTest, RunsOfOneValueSpanChunksAndNewRecordsFollowThem) {
    AppendFixture f;
    Num<short> index(f.table, f.path, true);
    index.append(f.noUpdates, f.entries(std::vector<short>(5000, 7)), 1);
    index.append(f.noUpdates, f.entries<short>({7, 7, 9}), 5001);
    index.append(f.noUpdates, f.entries<short>({3}), 6001);
    const auto sizes = chunkSizes(index);
    EXPECT_GE(sizes.size(), 3u);
    // Every chunk of the run carries the same key, and the run stays in commit order.
    const auto records = recordsFrom(index, short(7));
    ASSERT_EQ(records.size(), 5003u);
    for (unsigned i = 0; i < 5002; ++i)
        ASSERT_EQ(records[i], (std::pair<unsigned, cvar>{i + 1, cvar(7)})) << i;
    EXPECT_EQ(records.back(), (std::pair<unsigned, cvar>{5003, cvar(9)}));
    std::vector<unsigned> down;
    auto& page = *index.pageMap.begin()->second;
    page.visitBackFrom(short(7), [&](unsigned row, short) { return down.push_back(row), true; });
    ASSERT_EQ(down.size(), 5003u);
    EXPECT_EQ(down.front(), 5002u);
    EXPECT_EQ(down.back(), 6001u);
}

TEST(IndexAppendTest, FullPageSplitsIntoANewPageThatIsSavedAndOpenedAgain) {
    AppendFixture f;
    using Page = Table32::Page<Table32::NumRecord<Wide>>;
    ASSERT_EQ(Page::kChunkLimit, 292u);
    // Ascending appends leave chunks of 1024 records; the page reaches its chunk limit with its last
    // chunk at 2046 records, and the next record there splits the page.
    const size_t filled = size_t(Page::kChunkLimit - 1) * 1024 + 2046;
    std::vector<Wide> values(filled);
    for (size_t i = 0; i < filled; ++i)
        values[i] = Wide{cuint128(i / 1000), i};
    Records expected;
    {
        Num<Wide> index(f.table, f.path, true);
        index.append(f.noUpdates, f.entries(values), 1);
        ASSERT_EQ(index.pageMap.size(), 1u);
        ASSERT_EQ(index.pageMap.begin()->second->chunks_.size(), Page::kChunkLimit);
        index.savePages();
        index.saveMeta();
        const Wide top{cuint128(filled), 0};
        index.append(f.noUpdates, f.entries<Wide>({top}), unsigned(filled + 1));
        ASSERT_EQ(index.pageMap.size(), 2u);
        EXPECT_FALSE(index.metaSaved_);
        EXPECT_EQ(index.nextPageId_, 2u);
        auto second = std::next(index.pageMap.begin());
        EXPECT_EQ(index.pageMap.begin()->second->chunks_.size(), Page::kKeptChunks);
        EXPECT_EQ(second->second->chunks_.size(), Page::kChunkLimit - Page::kKeptChunks);
        EXPECT_EQ(second->second->id_, 1u);
        EXPECT_TRUE(IndexKind<Wide>::less(index.pageMap.begin()->first, second->first));
        const unsigned long long key = second->first.value;
        const unsigned long long firstValue = second->second->chunks_.begin()->second->records[0].value.value;
        EXPECT_EQ(key, firstValue);
        expected = recordsFrom(index, Wide{0, 0});
        ASSERT_EQ(expected.size(), filled + 1);
        // The page file that lost chunks is kept in the undo record before it is written again.
        EXPECT_TRUE(index.pageMap.begin()->second->changedInPlace_);
        index.savePages();
        index.saveMeta();
    }
    f.table->openedNextRowId_ = 0xffffffffu;
    Num<Wide> opened(f.table, f.path, false);
    EXPECT_EQ(opened.pageMap.size(), 2u);
    EXPECT_EQ(recordsFrom(opened, Wide{0, 0}), expected);
}

} // namespace
} // namespace vx
