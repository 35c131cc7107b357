// The numeric index instances of tables with 64-bit row ids: their records, the order of the floating
// kinds in page files, and indexes of every kind saved with their table and opened again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <type_traits>

#include "store/StoreSupport.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using test::Table64;
using Hash = cuint128;
using test::Multi;
template <class V> using Num64 = Table64::NumIndex<V>;
template <class V> using NumRecord64 = Table64::NumRecord<V>;

template <class V> struct IsMulti : std::false_type {};
template <class T> struct IsMulti<Multi<T>> : std::true_type {};

// The key of a kind whose value part is `n`.
template <class V> V keyOf64(double n) {
    // A plain double serves the float and double kinds as it is; the branches below swap in the
    // form that each other family is converted from. A hash takes two words, here 0 and n, and a
    // composite takes the two words of its group followed by the value.
    cvar form = cvar(n);
    if constexpr (std::is_same_v<V, Hash>)
        form = cvar{0, int64_t(n)};
    else if constexpr (IsMulti<V>::value)
        form =
            cvar{cvar(0), cvar(1), std::is_floating_point_v<decltype(V::value)> ? cvar(n) : cvar(int64_t(n))};
    else if constexpr (std::is_integral_v<V>)
        form = cvar(int64_t(n));
    V key{};
    EXPECT_TRUE(IndexKind<V>::fromVar(form, key)) << IndexKind<V>::name();
    return key;
}

// Pins the packed layout and what follows from it. A record is 8 bytes of row id plus the value,
// with 16 more for a composite's group, and each expected limit is 8192 divided by the record
// size, rounded down. For the composite of int that gives 8 + 16 + 4 = 28 bytes and 8192 / 28 =
// 292.
TEST(Index64Test, RecordWidthsAndChunkLimits) {
    struct Row {
        const char* kind;
        size_t recordBytes;
        uint32_t chunkLimit;
    };
#define VX_KIND_ROW(V)                                                                                       \
    Row{NumRecord64<V>::kind(), sizeof(NumRecord64<V>), Table64::Page<NumRecord64<V>>::kChunkLimit},
    const Row rows[] = {VX_INDEX_KINDS(VX_KIND_ROW)};
#undef VX_KIND_ROW
    const Row expected[] = {
        {"unsigned __int128", 24, 341},
        {"vx::CMultiIndexValue_<unsigned long long>", 32, 256},
        {"unsigned char", 9, 910},
        {"vx::CMultiIndexValue_<unsigned char>", 25, 327},
        {"signed char", 9, 910},
        {"vx::CMultiIndexValue_<signed char>", 25, 327},
        {"unsigned short", 10, 819},
        {"vx::CMultiIndexValue_<unsigned short>", 26, 315},
        {"short", 10, 819},
        {"vx::CMultiIndexValue_<short>", 26, 315},
        {"unsigned int", 12, 682},
        {"vx::CMultiIndexValue_<unsigned int>", 28, 292},
        {"int", 12, 682},
        {"vx::CMultiIndexValue_<int>", 28, 292},
        {"unsigned long long", 16, 512},
        {"long long", 16, 512},
        {"vx::CMultiIndexValue_<long long>", 32, 256},
        {"float", 12, 682},
        {"vx::CMultiIndexValue_<float>", 28, 292},
        {"double", 16, 512},
        {"vx::CMultiIndexValue_<double>", 32, 256},
    };
    // Fatal, because the loop indexes both arrays with one counter; a kind added to the list
    // without an expected row stops here.
    ASSERT_EQ(std::size(rows), std::size(expected));
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_STREQ(rows[i].kind, expected[i].kind);
        EXPECT_EQ(rows[i].recordBytes, expected[i].recordBytes) << expected[i].kind;
        EXPECT_EQ(rows[i].chunkLimit, expected[i].chunkLimit) << expected[i].kind;
    }
}

TEST(Index64Test, FloatingKindsOrder) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(IndexKind<double>::minimum(), -inf);
    EXPECT_EQ(IndexKind<float>::minimum(), -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(IndexKind<double>::less(-inf, -1e308));
    // Neither zero is less than the other, so the two count as equal keys and may follow each
    // other in either order.
    EXPECT_FALSE(IndexKind<double>::less(-0.0, 0.0));
    EXPECT_FALSE(IndexKind<double>::less(0.0, -0.0));
    // A NaN compares false with everything, which would leave it no place in a sorted page.
    EXPECT_FALSE(IndexKind<double>::orderable(nan));
    EXPECT_FALSE(IndexKind<Multi<float>>::orderable({0, std::numeric_limits<float>::quiet_NaN()}));
    // The group decides first: 5.0 in group 1 comes before negative infinity in group 2. The value
    // only breaks ties within a group.
    EXPECT_TRUE(IndexKind<Multi<double>>::less({1, 5.0}, {2, -inf}));
    EXPECT_TRUE(IndexKind<Multi<double>>::less({1, -0.5}, {1, 0.0}));
    // In its own precision: 1 + 2^-30 is above 1 as a double, equal to it as a float.
    EXPECT_TRUE(IndexKind<double>::less(1.0, 1.0 + std::ldexp(1.0, -30)));
    // Floats just above 1 are 2^-23 apart, so the conversion in keyOf64 rounds 1 + 2^-30 to
    // exactly 1.0f.
    EXPECT_FALSE(IndexKind<float>::less(1.0f, keyOf64<float>(1.0 + std::ldexp(1.0, -30))));
    EXPECT_EQ(IndexKind<Multi<double>>::toVar({Hash(3) << 64 | 4, -2.5}), (cvar{3, 4, -2.5}));
    float value = 0;
    EXPECT_TRUE(IndexKind<float>::fromVar(cvar(7), value));
    EXPECT_EQ(value, 7.0f);
    EXPECT_EQ(errorOf([&] { IndexKind<float>::fromVar(cvar("7"), value); }), "var holds a non-numeric");
}

using test::textRow;

// A 64-bit table to hang indexes on, in a database that is saved and opened again.
struct Table64Fixture {
    // Each member is initialised from the ones above it, so the order of declaration matters;
    // destruction runs the other way and closes the database before the directory object goes.
    test::TempDir dir;
    std::string dbPath = dir.file("db");
    std::unique_ptr<CDatabase_> db = std::make_unique<CDatabase_>(cstr(dbPath), true);
    Table64* table = db->createTable_<unsigned long long>(cstr("t"));

    void save() {
        std::lock_guard lock(db->mutex_);
        db->save_();
    }
    void reopen() {
        // The old database is destroyed before the new one opens the same path. That leaves the
        // earlier table pointer dangling, which is why it is fetched again.
        db.reset();
        db = std::make_unique<CDatabase_>(cstr(dbPath), false);
        table = db->getTable_<unsigned long long>(cstr("t"));
    }
};

// Page files of the floating kinds hold raw IEEE 754 values in ascending order and no NaN.
TEST(Index64Test, FloatingPageFilesAreChecked) {
    Table64Fixture f;
    f.table->openedNextRowId_ = 1000;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::string path = f.table->path_ + "/1.index";
    struct Case {
        const char* what;
        std::vector<double> values;
        bool sorted;
    };
    const Case cases[] = {
        {"ascending from negative infinity", {-INFINITY, -1.5, -0.0, 0.0, 3.25, INFINITY}, true},
        {"negative zero after positive zero", {0.0, -0.0}, true},
        {"descending", {2.0, 1.0}, false},
        {"a NaN", {1.0, nan}, false},
        {"a NaN first", {nan}, false},
    };
    auto check = [&]<class V>(const Case& c) {
        SCOPED_TRACE(std::string(c.what) + " as " + IndexKind<V>::name());
        // Every case begins without an index directory. The inner block makes the index and closes
        // it at once, so that page 0 can then be written by hand and met by a fresh open.
        fs::remove_all(path);
        { Num64<V> made(f.table, path, true); }
        test::PageFile file(1);
        std::vector<NumRecord64<V>> records;
        for (size_t i = 0; i < c.values.size(); ++i) {
            NumRecord64<V> r{};
            r.rowId = i + 1;
            r.value = keyOf64<V>(c.values[i]);
            records.push_back(r);
        }
        test::writeFile(path + "/0", file.chunk(records).bytes());
        Num64<V> index(f.table, path, false);
        auto& page = *index.pageMap.begin()->second;
        PagePin pin(page);
        // The open above is not guarded, so a bad file is expected to surface here, when the page
        // is loaded.
        EXPECT_EQ(errorOf([&] { page.load(); }),
                  c.sorted ? "<no error>" : "unsorted page file: " + path + "/0");
        if (c.sorted) {
            // Compares bytes, not values, since == could not tell -0.0 from 0.0 and so would miss
            // a changed sign.
            EXPECT_EQ(std::memcmp(page.chunks_.begin()->second->records, records.data(),
                                  records.size() * sizeof(NumRecord64<V>)),
                      0);
        }
    };
    for (const Case& c : cases) {
        // V appears in no parameter, so it has to be given through operator(). The composite kinds
        // get the same group for every key, which leaves the order to the value.
        check.template operator()<float>(c);
        check.template operator()<double>(c);
        check.template operator()<Multi<float>>(c);
        check.template operator()<Multi<double>>(c);
    }
}

// Every kind of the 64-bit list: an index with records of row ids above 2^32 is saved with its table,
// and after the database opens again its metadata, kind and page read back as written.
TEST(Index64Test, IndexesOfEveryKindSaveAndReopenWithTheirTable) {
    Table64Fixture f;
    // Past 32 bits on purpose: cut to 32 bits this id would be 5.
    const uint64_t firstRow = (uint64_t(1) << 40) + 5;
    f.table->nextRowId_ = firstRow;
    {
        CTableData_<unsigned long long> changes(f.table);
        for (const char* text : {"one", "two", "three"})
            changes.insert_(textRow(text));
        EXPECT_EQ(test::commit(changes), firstRow);
    }
    // Serves as the directory name, the parity for uniqueness and the position in raw. Both passes
    // walk the kinds in the same order, so it must be back at 0 before the second.
    uint64_t slot = 0;
    std::vector<std::string> raw;
    auto build = [&]<class V>() {
        const std::string path = f.table->path_ + "/" + std::to_string(slot) + ".index";
        auto index = std::make_unique<Num64<V>>(f.table, path, true);
        auto& page = *index->pageMap.begin()->second;
        std::unique_ptr<typename Table64::Page<NumRecord64<V>>::Chunk> chunk(
            new typename Table64::Page<NumRecord64<V>>::Chunk);
        chunk->end = chunk->records;
        const V keys[] = {IndexKind<V>::minimum(), keyOf64<V>(5), keyOf64<V>(7)};
        for (uint64_t i = 0; i < 3; ++i) {
            NumRecord64<V> r{};
            r.rowId = firstRow + i;
            r.value = keys[i];
            *chunk->end++ = r;
        }
        // Copied before the chunk is moved into the page, as the bytes that the reopened page has
        // to match.
        raw.emplace_back(reinterpret_cast<const char*>(chunk->records), 3 * sizeof(NumRecord64<V>));
        page.chunks_.emplace(keys[0], std::move(chunk));
        page.chunksChanged();
        // The chunk went straight into the map, so the page and its index are marked as unsaved by
        // hand for the save to write them.
        page.saved_ = false;
        index->pagesSaved_ = false;
        index->setUnique(slot % 2 == 0);
        f.table->indexes_.emplace(slot++, std::move(index));
    };
#define VX_BUILD(V) build.template operator()<V>();
    VX_INDEX_KINDS(VX_BUILD)
#undef VX_BUILD
    f.table->clean_ = false;
    f.save();
    f.reopen();
    EXPECT_EQ(f.table->nextRowId_.load(), firstRow + 3);
    CTableData_<unsigned long long> changes(f.table);
    const test::ValueRows rows = test::scanRows(changes);
    EXPECT_EQ(rows, (test::ValueRows{{firstRow, textRow("one")},
                                     {firstRow + 1, textRow("two")},
                                     {firstRow + 2, textRow("three")}}));
    slot = 0;
    auto check = [&]<class V>() {
        SCOPED_TRACE(IndexKind<V>::name());
        const std::string path = f.table->path_ + "/" + std::to_string(slot) + ".index";
        EXPECT_EQ(static_cast<const cstr&>(test::readArchive(path + "/meta.cvar").at(cstr("kind"))),
                  IndexKind<V>::name());
        Num64<V> index(f.table, path, false);
        EXPECT_EQ(index.unique_, slot % 2 == 0);
        ASSERT_EQ(index.pageMap.size(), 1u);
        auto& page = *index.pageMap.begin()->second;
        PagePin pin(page);
        page.load();
        ASSERT_EQ(page.chunks_.size(), 1u);
        const auto& chunk = *page.chunks_.begin()->second;
        ASSERT_EQ(chunk.count(), 3u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(chunk.records), 3 * sizeof(NumRecord64<V>)),
                  raw[slot]);
        // Reached only when the fatal checks above pass, because a failed ASSERT returns from this
        // lambda alone. The final comparison with raw.size() therefore fails if any kind fell
        // short.
        ++slot;
    };
#define VX_CHECK(V) check.template operator()<V>();
    VX_INDEX_KINDS(VX_CHECK)
#undef VX_CHECK
    EXPECT_EQ(slot, raw.size());
}

} // namespace
} // namespace vx
