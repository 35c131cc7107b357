// The paged index template: the table of kinds, the index directory and its metadata, page files and
// page residency, over secondary index kinds and the data index alike.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <future>

#include "store/StoreSupport.h"
#include "support/ValueBuilders.h"
#include "value/AccessSupport.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using test::Table32;
using test::Table64;
using Hash = cuint128;
using test::Multi;
using test::Num;
using test::NumRecord;
using Data32 = Table32::DataRecord;

// A table to hang indexes on. Indexes opened here read their pages whole: the table claims to have
// handed out every row id.
struct IndexFixture {
    // The members depend on this order. `path` is built from `table`, which comes from `db`, and
    // destruction in reverse closes the database before its temporary directory goes.
    test::TempDir dir;
    CDatabase_ db{cstr(dir.file("db")), true};
    Table32* table = db.createTable_<unsigned int>(cstr("t"));
    std::string path = table->path_ + "/1.index";
    IndexFixture() { table->openedNextRowId_ = 0xffffffffu; }

    // Passing false opens an index that already exists, so a test first constructs one at `path`
    // with true. Opening reads the metadata and leaves the page files unread until a page's
    // load().
    template <class I> std::unique_ptr<I> open() { return std::make_unique<I>(table, path, false); }
    // The index opened here is dropped at once, so only the outcome remains: the error's text, or
    // "<no error>" when the open succeeds.
    template <class I> std::string openError() {
        return errorOf([&] { open<I>(); });
    }
    // Replaces the metadata wholesale and records no "kind" entry. That lets a test open the same
    // directory as another kind and reach the page checks instead of the kind mismatch error.
    void writeMeta(uint64_t nextPageId, const cvar& pages) {
        cvar::map_t meta;
        meta.emplace(cstr("nextPageId_"), cvar(int64_t(nextPageId)));
        meta.emplace(cstr("IndexBase::unique_"), cvar(false));
        meta.emplace(cstr("pageMap"), pages);
        test::writeArchive(cvar(std::move(meta)), path + "/meta.cvar");
    }
    // Opens the index over a first page file of these bytes and loads the page: the load's error.
    template <class I> std::string loadError(const std::string& bytes) {
        // The file is written before a fresh index opens, so the page starts unloaded and load()
        // has to read these bytes. The pin is declared after the index and is therefore released
        // before the index is destroyed.
        test::writeFile(path + "/0", bytes);
        auto index = open<I>();
        auto& page = *index->pageMap.begin()->second;
        PagePin pin(page);
        return errorOf([&] { page.load(); });
    }
};

// Builds records in the order given, without sorting, so a test can also produce a badly ordered
// page. For a record whose key is its row id the second number of each pair is ignored and the
// location is 0; the branch is chosen at compile time because such a record has a location where
// the others have a value.
template <class R> std::vector<R> records(std::initializer_list<std::pair<unsigned, typename R::Key>> list) {
    std::vector<R> out;
    for (const auto& [row, key] : list) {
        R r{};
        r.rowId = row;
        if constexpr (R::kKeyIsRowId)
            r.location = 0;
        else
            r.value = key;
        out.push_back(r);
    }
    return out;
}

// A location of 0 is enough here, since the page file tests look at counts and the order of row
// ids.
Data32 dataRecord(unsigned row) {
    return Data32{row, 0};
}

// Each width is a 4-byte row id plus the key without padding, a composite key being 16 bytes of
// group and then its value: `short` gives 4 + 16 + 2 = 22. The chunk limits equal 8192 divided by
// the width, rounded down: 8192 / 22 gives 372.
TEST(IndexKindTest, RecordWidthsAndChunkLimits) {
    struct Row {
        const char* kind;
        size_t recordBytes;
        uint32_t chunkLimit;
    };
#define VX_KIND_ROW(V)                                                                                       \
    Row{NumRecord<V>::kind(), sizeof(NumRecord<V>), Table32::Page<NumRecord<V>>::kChunkLimit},
    // The rows come out in the order of VX_INDEX_KINDS and are compared by position, so a kind
    // added to or moved within that list needs the same change in the table below.
    const Row rows[] = {VX_INDEX_KINDS(VX_KIND_ROW)};
#undef VX_KIND_ROW
    const Row expected[] = {
        {"unsigned __int128", 20, 409},
        {"vx::CMultiIndexValue_<unsigned long long>", 28, 292},
        {"unsigned char", 5, 1638},
        {"vx::CMultiIndexValue_<unsigned char>", 21, 390},
        {"signed char", 5, 1638},
        {"vx::CMultiIndexValue_<signed char>", 21, 390},
        {"unsigned short", 6, 1365},
        {"vx::CMultiIndexValue_<unsigned short>", 22, 372},
        {"short", 6, 1365},
        {"vx::CMultiIndexValue_<short>", 22, 372},
        {"unsigned int", 8, 1024},
        {"vx::CMultiIndexValue_<unsigned int>", 24, 341},
        {"int", 8, 1024},
        {"vx::CMultiIndexValue_<int>", 24, 341},
        {"unsigned long long", 12, 682},
        {"long long", 12, 682},
        {"vx::CMultiIndexValue_<long long>", 28, 292},
        {"float", 8, 1024},
        {"vx::CMultiIndexValue_<float>", 24, 341},
        {"double", 12, 682},
        {"vx::CMultiIndexValue_<double>", 28, 292},
    };
    // This has to stop the test on a mismatch, because the loop uses one index for both arrays.
    ASSERT_EQ(std::size(rows), std::size(expected));
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_STREQ(rows[i].kind, expected[i].kind);
        EXPECT_EQ(rows[i].recordBytes, expected[i].recordBytes) << expected[i].kind;
        EXPECT_EQ(rows[i].chunkLimit, expected[i].chunkLimit) << expected[i].kind;
    }
    // The data record is a row id and an 8-byte location: 4 + 8 = 12 bytes for 32-bit row ids and
    // 8 + 8 = 16 for 64-bit ones, which gives limits of 682 and 512.
    EXPECT_EQ(sizeof(Data32), 12u);
    EXPECT_EQ(sizeof(Table64::DataRecord), 16u);
    EXPECT_EQ(Table32::Page<Data32>::kChunkLimit, 682u);
    EXPECT_EQ(Table64::Page<Table64::DataRecord>::kChunkLimit, 512u);
}

TEST(IndexKindTest, RecordBytesArePacked) {
    // Each byte value is distinct, so a shifted field shows. The row id fills bytes 0 to 3, the
    // group bytes 4 to 19 and the value byte 20. The numbers are expected least significant byte
    // first, as a little-endian machine stores them.
    NumRecord<Multi<unsigned char>> r{};
    r.rowId = 0x04030201;
    r.value = Multi<unsigned char>{(Hash(0x1c1b1a19) << 64) | 0x0c0b0a09, 0xee};
    const auto* bytes = reinterpret_cast<const uint8_t*>(&r);
    EXPECT_EQ(bytes[0], 0x01);
    EXPECT_EQ(bytes[3], 0x04);
    EXPECT_EQ(bytes[4], 0x09); // low half of the group key first
    EXPECT_EQ(bytes[12], 0x19);
    EXPECT_EQ(bytes[20], 0xee);
}

TEST(IndexKindTest, OrdersMinimaAndValueForms) {
    // The pairs are picked to fail under the wrong signedness: -1 would be the largest value if
    // read as unsigned, and 1 << 127 would be negative if read as signed.
    EXPECT_TRUE(IndexKind<int>::less(-1, 0));
    EXPECT_TRUE(IndexKind<unsigned char>::less(0, 255));
    EXPECT_TRUE(IndexKind<Hash>::less(1, Hash(1) << 127));
    // The group decides first, so {0, 255} comes before {1, 0} despite its larger value. With
    // equal groups, as in the next line, the value decides by its own signed order.
    EXPECT_TRUE(IndexKind<Multi<unsigned char>>::less({0, 255}, {1, 0}));
    EXPECT_TRUE(IndexKind<Multi<signed char>>::less({1, -1}, {1, 0}));
    EXPECT_EQ(IndexKind<signed char>::minimum(), -128);
    EXPECT_EQ(IndexKind<short>::minimum(), -32768);
    EXPECT_EQ(IndexKind<int>::minimum(), -2147483647 - 1);
    // A 128-bit key becomes two parts, high half first, each held as a signed 64-bit integer. So 1
    // << 64 gives {1, 0}, while 1 << 63 sets the top bit of the low half and shows as INT64_MIN.
    EXPECT_EQ(IndexKind<Hash>::toVar(Hash(1) << 64), (cvar{1, 0}));
    EXPECT_EQ(IndexKind<Hash>::toVar(Hash(1) << 63), (cvar{0, int64_t(INT64_MIN)}));
    EXPECT_EQ(IndexKind<signed char>::toVar(-128), cvar(-128));
    EXPECT_EQ(IndexKind<unsigned char>::toVar(200), cvar(200));
    EXPECT_EQ(IndexKind<unsigned int>::toVar(4294967295u), cvar(4294967295LL));
    EXPECT_EQ(IndexKind<Multi<short>>::toVar(IndexKind<Multi<short>>::minimum()), (cvar{0, 0, -32768}));
    // The composite form is flat: high half, low half, value. An unsigned 64-bit value keeps its
    // bits but takes the signed form, so ~0 reads as -1.
    EXPECT_EQ(IndexKind<Multi<unsigned long long>>::toVar({Hash(7) << 64 | 8, ~0ull}), (cvar{7, 8, -1}));
    // Read back part by part.
    Multi<short> key{};
    ASSERT_TRUE(IndexKind<Multi<short>>::fromVar(cvar{1, 2, -3}, key));
    EXPECT_TRUE(key.group == (Hash(1) << 64 | 2) && key.value == -3);
    Hash hash = 0;
    // Two kinds of failure are kept apart: a form that is no vector raises an error, while a
    // vector with too few parts makes fromVar return false. When an index opens, the false result
    // turns into the invalid page metadata error.
    EXPECT_EQ(errorOf([&] { IndexKind<Hash>::fromVar(cvar(5), hash); }), "var holds a non-vector");
    EXPECT_FALSE(IndexKind<Hash>::fromVar(cvar{1}, hash));
}

// Stored lower keys and their parts are read with the value model's numeric conversion.
TEST(IndexTest, LowerKeysTakeTheNumericConversion) {
    using access_test::ScriptedObject;
    ScriptedObject* object;
    const cvar numeric = access_test::scripted(object);
    // 300 does not fit in an unsigned char, so the narrow read has to keep the low 8 bits: 300 -
    // 256 = 44. The double read keeps 300.
    object->on("Numeric", [](const cvar::cfunc&) { return cvar(300); });
    const cvar tagged = test::mapOf({{"#", cvar(true)}});
    const cvar untagged = test::mapOf({{"n", cvar(1)}});
    const std::string nonNumeric = "var holds a non-numeric", noKey = "unordered_map::at: key not found";
    struct Case {
        cvar form;
        long long integral; // as `unsigned char` / `short` / `long long`, widened
        double floating;
        std::string error;
    };
    // Integers wrap and fractions are cut off: 70000 is 4464 in 16 bits and 112 in the 8 bits
    // compared below, and -2.5 becomes -2, which is 254 as an unsigned char. A map converts
    // through its "#" entry, and without that entry the lookup itself raises the error.
    const Case cases[] = {
        {cvar(true), 1, 1.0, ""}, {cvar(false), 0, 0.0, ""},        {tagged, 1, 1.0, ""},
        {numeric, 44, 300.0, ""}, {cvar(70000), 4464, 70000.0, ""}, {cvar(-2.5), 254, -2.5, ""},
        {untagged, 0, 0, noKey},  {cvar("7"), 0, 0, nonNumeric},    {cvar::none(), 0, 0, nonNumeric},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form.toString());
        unsigned char narrow = 0;
        double wide = 0;
        Multi<long long> composite{};
        // The same form stands in all three places, so the two group halves and the value each go
        // through the conversion under test.
        const cvar parts{c.form, c.form, c.form};
        EXPECT_EQ(errorOf([&] { IndexKind<unsigned char>::fromVar(c.form, narrow); }),
                  c.error.empty() ? "<no error>" : c.error);
        EXPECT_EQ(errorOf([&] { IndexKind<double>::fromVar(c.form, wide); }),
                  c.error.empty() ? "<no error>" : c.error);
        EXPECT_EQ(errorOf([&] { IndexKind<Multi<long long>>::fromVar(parts, composite); }),
                  c.error.empty() ? "<no error>" : c.error);
        // The failing cases end here, since the outputs have no expected value after an error.
        if (!c.error.empty()) continue;
        EXPECT_EQ(narrow, static_cast<unsigned char>(c.integral));
        EXPECT_EQ(wide, c.floating);
        // Widened to 128 bits before the shift, because shifting a 64-bit number by 64 is
        // undefined. For 300 the expected group is 300 << 64 | 300.
        const Hash half = static_cast<unsigned long long>(c.form);
        EXPECT_TRUE(composite.group == (half << 64 | half));
        const long long value = composite.value;
        EXPECT_EQ(value, static_cast<long long>(c.form));
    }
    float single = 0;
    // NaN converts without an error, so a successful read does not mean that the key can be placed
    // in an ordered index; orderable() is the separate check for that.
    ASSERT_TRUE(IndexKind<float>::fromVar(cvar(std::nan("")), single));
    EXPECT_FALSE(IndexKind<float>::orderable(single));
}

// The same conversion when an index opens: a page id or lower key without a numeric form fails the
// open with the conversion's error.
TEST(IndexTest, OpeningReadsMetadataNumbers) {
    IndexFixture f;
    { Num<short> made(f.table, f.path, true); }
    const std::string invalid = "invalid page metadata: " + f.path + "/meta.cvar";
    const cvar tagged = test::mapOf({{"#", cvar(2)}});
    const cvar untagged = test::mapOf({{"x", cvar(2)}});
    struct Case {
        cvar entry;
        std::string error;
    };
    // Each entry is a page id and a lower key, opened with a next page id of 3. The ids true and
    // 1.75 both read as 1 and the tagged map as 2, which are all below 3; id 3 is refused because
    // a page id must be below the next one to hand out.
    const Case cases[] = {
        {cvar{true, 9}, ""},
        {cvar{tagged, 9}, ""},
        {cvar{1.75, 9}, ""},
        {cvar{1, true}, ""},
        {cvar{1, test::mapOf({{"#", cvar(40000)}})}, ""},
        {cvar{untagged, 9}, "unordered_map::at: key not found"},
        {cvar{1, untagged}, "unordered_map::at: key not found"},
        {cvar{"1", 9}, "var holds a non-numeric"},
        {cvar{1, "9"}, "var holds a non-numeric"},
        {cvar{1, cvar::none()}, "var holds a non-numeric"},
        {cvar{3, 9}, invalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.toString());
        // The first entry is a correct first page with the minimum key of `short`, so the result
        // depends on the second entry alone.
        f.writeMeta(3, cvar{cvar{0, -32768}, c.entry});
        EXPECT_EQ(f.openError<Num<short>>(), c.error.empty() ? "<no error>" : c.error);
    }
    // Low 16 bits of an integer key; a bool page id is page 1.
    f.writeMeta(3, cvar{cvar{0, -32768}, cvar{true, 40000}});
    auto index = f.open<Num<short>>();
    ASSERT_EQ(index->pageMap.size(), 2u);
    // 40000 - 65536 = -25536, which still sorts after the minimum of -32768, so this page is the
    // second in the map.
    EXPECT_EQ(std::next(index->pageMap.begin())->first, -25536);
    EXPECT_EQ(std::next(index->pageMap.begin())->second->id_, 1u);
}

TEST(IndexTest, CreateWritesOneEmptyPageAndItsMetadata) {
    IndexFixture f;
    auto index = std::make_unique<Num<signed char>>(f.table, f.path, true);
    EXPECT_EQ(test::entriesOf(f.path), (std::vector<std::string>{"0", "meta.cvar"}));
    // An empty page is just its chunk count, a 32-bit zero. Page 0 is taken by it, so the next
    // page id below is 1.
    EXPECT_EQ(test::readFile(f.path + "/0"), std::string(4, '\0'));
    const cvar meta = test::readArchive(f.path + "/meta.cvar");
    EXPECT_EQ(static_cast<long long>(meta.at(cstr("nextPageId_"))), 1);
    EXPECT_FALSE(bool(meta.at(cstr("IndexBase::unique_"))));
    // The only page starts at the minimum of the kind, so every key that can be ordered has a page
    // at or below it.
    EXPECT_EQ(meta.at(cstr("pageMap")), (cvar{cvar{0, -128}}));
    EXPECT_EQ(static_cast<const cstr&>(meta.at(cstr("kind"))), cstr("signed char"));
    EXPECT_TRUE(index->pagesSaved_ && index->metaSaved_);
    EXPECT_EQ(index->name(), cstr("1.index"));
    index.reset();

    IndexFixture g;
    Num<Multi<short>> composite(g.table, g.path, true);
    EXPECT_EQ(test::readArchive(g.path + "/meta.cvar").at(cstr("pageMap")),
              (cvar{cvar{0, cvar{0, 0, -32768}}}));
    Num<Hash> hashed(g.table, g.table->path_ + "/2.index", true);
    EXPECT_EQ(test::readArchive(g.table->path_ + "/2.index/meta.cvar").at(cstr("pageMap")),
              (cvar{cvar{0, cvar{0, 0}}}));

    // Creation refuses a directory that already exists, even an empty one, and must leave nothing
    // behind in it.
    fs::create_directory(g.table->path_ + "/3.index");
    EXPECT_EQ(errorOf([&] { Num<int> taken(g.table, g.table->path_ + "/3.index", true); }),
              "index path exists: " + g.table->path_ + "/3.index");
    EXPECT_TRUE(test::entriesOf(g.table->path_ + "/3.index").empty());
}

TEST(IndexTest, MetadataIsChecked) {
    IndexFixture f;
    { Num<unsigned char> made(f.table, f.path, true); }
    const std::string invalid = "invalid page metadata: " + f.path + "/meta.cvar";
    const std::string firstPage = "invalid first page: " + f.path + "/meta.cvar";
    struct Case {
        uint64_t nextPageId;
        cvar pages;
        std::string error;
    };
    // The cases cover an id not below the next page id (3 under 3, 1 under 1), an id used twice, a
    // first key of 5 instead of the minimum 0, no page at all, and entries that are not pairs. In
    // the last case id 3 is below 4 and the order of the entries does not matter.
    const Case cases[] = {
        {3, cvar{cvar{0, 0}, cvar{3, 7}}, invalid},
        {4, cvar{cvar{0, 0}, cvar{2, 7}, cvar{2, 9}}, invalid},
        {1, cvar{cvar{1, 0}}, invalid},
        {1, cvar{cvar{0, 5}}, firstPage},
        {1, cvar(cvar::vector_t{}), firstPage},
        {2, cvar{cvar{0, 0}, cvar{1}}, invalid},
        {2, cvar{cvar{0, 0}, cvar("page")}, invalid},
        {2, cvar{cvar{0, 0}, cvar{1, "key"}}, "var holds a non-numeric"},
        {2, cvar{cvar{0, 0}, cvar{"one", 3}}, "var holds a non-numeric"},
        {4, cvar{cvar{3, 7}, cvar{0, 0}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pages.toString());
        f.writeMeta(c.nextPageId, c.pages);
        EXPECT_EQ(f.openError<Num<unsigned char>>(), c.error.empty() ? "<no error>" : c.error);
    }
    // Entries in any order are sorted by their lower keys.
    auto index = f.open<Num<unsigned char>>();
    ASSERT_EQ(index->pageMap.size(), 2u);
    EXPECT_EQ(index->pageMap.begin()->second->id_, 0u);
    EXPECT_EQ(std::next(index->pageMap.begin())->second->id_, 3u);
    index.reset();

    // The first key is the minimum of the kind; a composite key needs all three parts.
    f.writeMeta(1, cvar{cvar{0, 0}});
    // The key 0 is the minimum for the unsigned kind but not for `int`, whose minimum is
    // -2147483648. A composite kind fails earlier on the same metadata, since the number 0 is not
    // a vector of parts.
    EXPECT_EQ(f.openError<Num<int>>(), firstPage);
    EXPECT_EQ(f.openError<Num<Multi<int>>>(), "var holds a non-vector");
    f.writeMeta(1, cvar{cvar{0, cvar{0, 0}}});
    EXPECT_EQ(f.openError<Num<Multi<int>>>(), invalid);
    // The kind recorded in the metadata must be the one that opens it.
    { Num<unsigned int>(f.table, f.table->path_ + "/2.index", true); }
    // This index still has the metadata written at its creation, kind included. Records of `int`
    // and `unsigned int` are both 8 bytes wide, so their size could not reveal the mismatch.
    f.path = f.table->path_ + "/2.index";
    EXPECT_EQ(f.openError<Num<int>>(), "index kind mismatch: " + f.path);
    EXPECT_EQ(f.openError<Num<unsigned int>>(), "<no error>");
    fs::remove(f.path + "/meta.cvar");
    EXPECT_EQ(f.openError<Num<unsigned int>>(), "failed to open input file: " + f.path + "/meta.cvar");
}

TEST(IndexTest, DataIndexPagesHaveDistinctKeys) {
    IndexFixture f;
    { Table32::DataIndex made(f.table, f.path, true); }
    // Both ids are distinct and below 2, which leaves the repeated lower key 0 as the only reason
    // for the refusal.
    f.writeMeta(2, cvar{cvar{0, 0}, cvar{1, 0}});
    EXPECT_EQ(f.openError<Table32::DataIndex>(), "invalid page metadata: " + f.path + "/meta.cvar");
}

TEST(IndexTest, PageFilesAreChecked) {
    IndexFixture f;
    { Table32::DataIndex made(f.table, f.path, true); }
    using test::PageFile;
    // The row ids rise from chunk to chunk, so the number of chunks is the only thing that can be
    // refused.
    auto oneRecordChunks = [](uint32_t count) {
        PageFile file(count);
        for (unsigned i = 0; i < count; ++i)
            file.chunk(std::vector<Data32>{dataRecord(i + 1)});
        return file.bytes();
    };
    std::vector<Data32> full;
    for (unsigned i = 0; i < 2048; ++i)
        full.push_back(dataRecord(i + 1));
    // Row id 5000 keeps the records ascending, so the extra record breaks only the limit of 2048
    // records in a chunk.
    std::vector<Data32> tooMany = full;
    tooMany.push_back(dataRecord(5000));
    const std::string name = f.path + "/0";
    struct Case {
        const char* what;
        std::string bytes;
        std::string error;
    };
    // A page file is a 32-bit chunk count, then for each chunk a 32-bit record count and its
    // records. A chunk count may be 0 but a record count may not. A file that ends where a record
    // count is due reports a bad size, and one that ends among the records reports truncation.
    // Order is checked across chunk borders too, and equal neighbours pass.
    const Case cases[] = {
        {"empty file", "", "invalid page chunk count: " + name},
        {"no chunks", PageFile(0).bytes(), ""},
        {"682 chunks", oneRecordChunks(682), ""},
        {"683 chunks", oneRecordChunks(683), "invalid page chunk count: " + name},
        {"chunk of 0", PageFile(1).put(uint32_t(0)).bytes(), "invalid page chunk size: " + name},
        {"chunk of 2048", PageFile(1).chunk(full).bytes(), ""},
        {"chunk of 2049", PageFile(1).chunk(tooMany).bytes(), "invalid page chunk size: " + name},
        {"ends after a count", PageFile(1).put(uint32_t(2)).put(dataRecord(1)).bytes(),
         "truncated page file: " + name},
        {"ends before a count", PageFile(2).chunk(std::vector{dataRecord(1)}).bytes(),
         "invalid page chunk size: " + name},
        {"equal row ids", PageFile(1).chunk(std::vector{dataRecord(5), dataRecord(5)}).bytes(), ""},
        {"descending", PageFile(1).chunk(std::vector{dataRecord(5), dataRecord(3)}).bytes(),
         "unsorted page file: " + name},
        {"descending across chunks",
         PageFile(2).chunk(std::vector{dataRecord(5)}).chunk(std::vector{dataRecord(3)}).bytes(),
         "unsorted page file: " + name},
        {"trailing byte", PageFile(0).put(uint8_t(0)).bytes(), "trailing page data: " + name},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(f.loadError<Table32::DataIndex>(c.bytes), c.error.empty() ? "<no error>" : c.error);
    }
    fs::remove(name);
    // The open succeeds although the page file is gone, because the file is first needed by
    // load().
    auto index = f.open<Table32::DataIndex>();
    auto& page = *index->pageMap.begin()->second;
    PagePin pin(page);
    EXPECT_EQ(errorOf([&] { page.load(); }), "failed to open page file: " + name);
}

TEST(IndexTest, PageFilesFollowTheOrderOfTheKind) {
    IndexFixture f;
    using test::PageFile;
    const std::string unsorted = "unsorted page file: " + f.path + "/0";
    { Num<signed char> made(f.table, f.path, true); }
    // -1 after 1 is descending for a signed kind; compared as unsigned bytes, 1 and 255, the pair
    // would wrongly pass.
    EXPECT_EQ(f.loadError<Num<signed char>>(
                  PageFile(1).chunk(records<NumRecord<signed char>>({{1, 1}, {2, -1}})).bytes()),
              unsorted);
    // The directory has to go before the next kind is created at the same path, since creation
    // fails when the path exists.
    fs::remove_all(f.path);
    { Num<unsigned char> made(f.table, f.path, true); }
    // The row ids fall from 9 to 2 while the values rise from 1 to 255: the order of a secondary
    // index page follows the value first.
    EXPECT_EQ(f.loadError<Num<unsigned char>>(
                  PageFile(1).chunk(records<NumRecord<unsigned char>>({{9, 1}, {2, 255}})).bytes()),
              "<no error>");
    fs::remove_all(f.path);
    { Num<Multi<unsigned char>> made(f.table, f.path, true); }
    using M = NumRecord<Multi<unsigned char>>;
    EXPECT_EQ(f.loadError<Num<Multi<unsigned char>>>(
                  PageFile(1).chunk(records<M>({{1, {1, 9}}, {2, {2, 0}}})).bytes()),
              "<no error>");
    EXPECT_EQ(f.loadError<Num<Multi<unsigned char>>>(
                  PageFile(1).chunk(records<M>({{1, {2, 0}}, {2, {1, 9}}})).bytes()),
              unsorted);
    fs::remove_all(f.path);
    { Num<Hash> made(f.table, f.path, true); }
    // The numbers are placed in the high half of the key, so the order check has to compare all
    // 128 bits. A 20-byte record allows 409 chunks, one fewer than the second count tried.
    auto chunks = [](uint32_t count) {
        PageFile file(count);
        for (uint32_t i = 0; i < count; ++i)
            file.chunk(records<NumRecord<Hash>>({{i, Hash(i) << 64}}));
        return file.bytes();
    };
    EXPECT_EQ(f.loadError<Num<Hash>>(chunks(409)), "<no error>");
    EXPECT_EQ(f.loadError<Num<Hash>>(chunks(410)), "invalid page chunk count: " + f.path + "/0");
}

// A page of `count` chunks, each holding `perChunk` ascending values.
template <class Page> void fill(Page& page, unsigned count, unsigned perChunk) {
    // The value runs on from chunk to chunk: 3 chunks of 10 start at 0, 10 and 20, and each row id
    // is its value plus 1. `perChunk` must be at least 1, because the first record supplies the
    // chunk's lower key.
    unsigned value = 0;
    for (unsigned c = 0; c < count; ++c) {
        std::unique_ptr<typename Page::Chunk> chunk(new typename Page::Chunk);
        // `end` points just past the last record, so it has to be set to the start of the slots
        // before anything is appended.
        chunk->end = chunk->records;
        for (unsigned i = 0; i < perChunk; ++i, ++value)
            *chunk->end++ = {value + 1, value};
        const auto lower = chunk->records[0].value;
        page.chunks_.emplace(lower, std::move(chunk));
    }
    // The chunk map was changed directly, so the page has to be told, and it must be marked
    // unsaved or save() would skip it. The index's own pagesSaved_ flag is not touched here; tests
    // that go through savePages() clear it themselves.
    page.chunksChanged();
    page.saved_ = false;
}

TEST(IndexTest, PageResidency) {
    IndexFixture f;
    auto index = std::make_unique<Num<unsigned int>>(f.table, f.path, true);
    auto& page = *index->pageMap.begin()->second;
    fill(page, 3, 10);
    {
        PagePin pin(page);
        EXPECT_EQ(page.evictableBytes(), 0u);
    }
    // The size counts the chunks' whole slot space and not the records in use: 3 chunks of 2048
    // slots of 8 bytes are 49152 bytes, though only 30 records are stored. A result above 0 leaves
    // the page locked for the caller.
    ASSERT_EQ(page.evictableBytes(), 49152u);
    // The mutex stays held for the eviction: another thread neither locks it nor gets the page offered.
    EXPECT_FALSE(std::async(std::launch::async, [&] { return page.mutex_.try_lock(); }).get());
    EXPECT_EQ(std::async(std::launch::async, [&] { return page.evictableBytes(); }).get(), 0u);
    // The eviction runs under the lock taken by evictableBytes(), and the unlock has to follow it.
    // The page was unsaved, so evicting it also writes it; the records are read back from the file
    // below.
    page.evict();
    page.unlock();
    EXPECT_TRUE(test::pendingBelow(f.path).empty());
    EXPECT_FALSE(page.loaded_);
    EXPECT_EQ(page.evictableBytes(), 0u);
    {
        PagePin pin(page);
        page.load();
        const uint64_t before = page.lastUse_;
        ASSERT_EQ(page.chunks_.size(), 3u);
        unsigned value = 0;
        for (const auto& [key, chunk] : page.chunks_) {
            EXPECT_EQ(key, value);
            ASSERT_EQ(chunk->count(), 10u);
            for (const auto* r = chunk->records; r != chunk->end; ++r, ++value) {
                EXPECT_EQ(r->value, value);
                EXPECT_EQ(r->rowId, value + 1);
            }
        }
        // A loaded page is only stamped: its file is not read again.
        fs::remove(f.path + "/0");
        page.load();
        EXPECT_GT(page.lastUse_, before);
    }
    // A clean page is not written, not even as a pending file.
    page.save();
    EXPECT_FALSE(fs::exists(f.path + "/0"));
    EXPECT_TRUE(page.saved_);
    // Nothing to offer when every page is unloaded.
    auto opened = f.open<Num<unsigned int>>();
    EvictionCandidates candidates;
    // This index was just opened and no page of it has been loaded; the missing file of page 0
    // does not matter for that.
    EXPECT_EQ(opened->collectEvictable(candidates), 0u);
    EXPECT_TRUE(candidates.empty());
}

TEST(IndexTest, FailedSaveKeepsTheOldFileAndNoPendingFile) {
    IndexFixture f;
    Num<unsigned int> index(f.table, f.path, true);
    auto& page = *index.pageMap.begin()->second;
    fill(page, 1, 1);
    // A directory at the pending path, with another inside it, makes creating the pending file
    // fail before the real page file is touched.
    fs::create_directories(f.path + "/0.pending/sub");
    EXPECT_EQ(errorOf([&] { page.save(); }), "failed to create page file: " + f.path + "/0.pending");
    // The page stays unsaved after the failure, so the later savePages() writes it again once the
    // obstacle is removed.
    EXPECT_FALSE(page.saved_);
    EXPECT_EQ(test::readFile(f.path + "/0"), std::string(4, '\0'));
    fs::remove_all(f.path + "/0.pending");
    index.pagesSaved_ = false;
    index.savePages();
    // 4 bytes of chunk count, 4 of record count and one 8-byte record.
    EXPECT_EQ(fs::file_size(f.path + "/0"), 4u + 4u + 8u);
    EXPECT_TRUE(test::pendingBelow(f.path).empty());
}

TEST(IndexTest, MetadataIsWrittenOnlyWhenChanged) {
    IndexFixture f;
    Num<unsigned int> index(f.table, f.path, true);
    // The file is deleted so that any write shows by its return. Setting the flag to the value it
    // already has does not count as a change; only the switch to true brings the file back.
    fs::remove(f.path + "/meta.cvar");
    index.saveMeta();
    EXPECT_FALSE(fs::exists(f.path + "/meta.cvar"));
    index.setUnique(false);
    index.saveMeta();
    EXPECT_FALSE(fs::exists(f.path + "/meta.cvar"));
    index.setUnique(true);
    index.saveMeta();
    EXPECT_TRUE(bool(test::readArchive(f.path + "/meta.cvar").at(cstr("IndexBase::unique_"))));
}

TEST(IndexTest, EraseRestartsWithOneNewPage) {
    IndexFixture f;
    auto made = std::make_unique<Num<short>>(f.table, f.path, true);
    made->setUnique(true);
    made->saveMeta();
    made.reset();
    // The metadata is written by hand to give the index six pages, ids 0 to 5 with lower keys
    // -32768 and 10 to 50, each with an empty page file.
    cvar::vector_t list{cvar{0, -32768}};
    for (int id = 1; id <= 5; ++id) {
        list.push_back(cvar{id, id * 10});
        test::writeFile(f.path + "/" + std::to_string(id), std::string(4, '\0'));
    }
    cvar::map_t meta;
    meta.emplace(cstr("nextPageId_"), cvar(6));
    meta.emplace(cstr("IndexBase::unique_"), cvar(true));
    meta.emplace(cstr("pageMap"), cvar(std::move(list)));
    test::writeArchive(cvar(std::move(meta)), f.path + "/meta.cvar");
    auto index = f.open<Num<short>>();
    ASSERT_EQ(index->pageMap.size(), 6u);
    index->erase();
    // Erasing removes the six old page files and continues the numbering: the new page takes id 6,
    // not 0, and the next id becomes 7. The unique flag survives.
    EXPECT_EQ(test::entriesOf(f.path), (std::vector<std::string>{"6", "meta.cvar"}));
    const cvar written = test::readArchive(f.path + "/meta.cvar");
    EXPECT_EQ(written.at(cstr("pageMap")), (cvar{cvar{6, -32768}}));
    EXPECT_EQ(static_cast<long long>(written.at(cstr("nextPageId_"))), 7);
    EXPECT_TRUE(bool(written.at(cstr("IndexBase::unique_"))));
    EXPECT_TRUE(index->pagesSaved_ && index->metaSaved_);
}

TEST(IndexTest, SetPathMovesSavesButNotTheName) {
    IndexFixture f;
    Num<unsigned int> index(f.table, f.path, true);
    const std::string moved = f.table->path_ + "/7.index";
    // setPath() only redirects the paths that the index and its pages use, so the directory is
    // renamed first.
    fs::rename(f.path, moved);
    index.setPath(moved);
    auto& page = *index.pageMap.begin()->second;
    EXPECT_EQ(page.path_, moved + "/0");
    fill(page, 1, 2);
    // Both flags are cleared by hand, since fill() marks only the page and setPath() is not relied
    // on to mark anything.
    index.pagesSaved_ = false;
    index.metaSaved_ = false;
    index.savePages();
    index.saveMeta();
    EXPECT_EQ(fs::file_size(moved + "/0"), 4u + 4u + 16u);
    EXPECT_TRUE(fs::exists(moved + "/meta.cvar"));
    EXPECT_EQ(index.name(), cstr("1.index"));
    EXPECT_EQ(index.path(), moved);
}

TEST(DataIndexTest, FullPagesSplitOffANewPage) {
    auto run = [](auto& table, uint64_t fullRecords) {
        using Table = std::remove_reference_t<decltype(table)>;
        using K = decltype(table.nextRowId_.load());
        auto& index = *table.dataIndex_;
        typename Table::template Page<typename Table::DataRecord>* pinned = nullptr;
        // Row ids start at 1 and each location equals its row id, so a found record identifies
        // itself. The loop adds one record more than a page holds. appendRecord() leaves `pinned`
        // at a page that the caller has to unpin.
        for (uint64_t id = 1; id <= fullRecords + 1; ++id)
            index.appendRecord({K(id), id}, pinned);
        // A failure here leaves only the lambda, so the run for the other table still happens.
        ASSERT_EQ(index.pageMap.size(), 2u);
        const auto& first = *index.pageMap.begin()->second;
        EXPECT_EQ(first.chunks_.size(), Table::template Page<typename Table::DataRecord>::kChunkLimit);
        // The new page's lower key is the row id of its first record: 1396737 for 32-bit row ids.
        // The page map has changed, so the metadata is due for writing, as metaSaved_ shows below.
        EXPECT_EQ(std::next(index.pageMap.begin())->first, fullRecords + 1);
        EXPECT_EQ(index.nextPageId_, 2u);
        EXPECT_FALSE(index.metaSaved_);
        pinned->unpin();
        typename Table::DataRecord found{};
        // The two lookups take the records on either side of the split, so a wrong choice of page
        // at the border would show.
        EXPECT_TRUE(index.find(K(fullRecords + 1), found));
        EXPECT_EQ(uint64_t(found.location), fullRecords + 1);
        EXPECT_TRUE(index.find(K(fullRecords), found));
        EXPECT_EQ(uint64_t(found.location), fullRecords);
    };
    test::TempDir dir;
    CDatabase_ db(cstr(dir.file("db")), true);
    // A full page is the chunk limit times 2048 records: 1396736 with 12-byte records here and
    // 1048576 with 16-byte records in the next line.
    run(*db.createTable_<unsigned int>(cstr("a")), 682 * 2048);
    run(*db.createTable_<unsigned long long>(cstr("b")), 512 * 2048);
}

TEST(DataIndexTest, FindMissesAndDump) {
    test::TempDir dir;
    CDatabase_ db(cstr(dir.file("db")), true);
    Table32& table = *db.createTable_<unsigned int>(cstr("t"));
    auto& index = *table.dataIndex_;
    Table32::Page<Data32>* pinned = nullptr;
    // The three records cover the forms a location can take in this test: a place in a data file,
    // the absent mark and a redirect to another row id.
    index.appendRecord({3, Data32::makeLocation(2, 40)}, pinned);
    index.appendRecord({5, Data32::kAbsent}, pinned);
    index.appendRecord({7, Data32::redirect(9)}, pinned);
    pinned->unpin();
    Data32 found{};
    // The missing ids lie below the first record, in the gaps between records and past the last
    // one.
    for (unsigned missing : {0u, 1u, 4u, 6u, 8u})
        EXPECT_FALSE(index.find(missing, found)) << missing;
    ASSERT_TRUE(index.find(3, found));
    EXPECT_EQ(found.dataId(), 2u);
    EXPECT_EQ(found.offset(), 40u);
    testing::internal::CaptureStdout();
    index.dump();
    // The dump prints an absent record by its own row id, 5, but a redirected one by its target:
    // row 7 appears as "updated: 9".
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "@@@@ INDEX: " + table.path_ +
                                                          "/data.index\n"
                                                          "@@@@@@@ PAGE: 0\n"
                                                          "@@@ CHUNK LOWER: 3\n"
                                                          "rowId: 3; dataId: 2; offset: 40\n"
                                                          "deleted: 5\n"
                                                          "updated: 9\n");
}

} // namespace
} // namespace vx
