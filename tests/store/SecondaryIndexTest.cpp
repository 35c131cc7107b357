// Secondary index handles over a real table: commits in the users' calling order, walks in both
// directions between inclusive bounds, composite groups, uniqueness, binding, dumps and shutdown.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <unistd.h>

#include "store/StoreSupport.h"

namespace vx {
namespace {

using test::Table32;
using Row = CVector<cvar>;
using test::Multi;

// A table whose field 1 holds the indexed value; handles are bound by the tests.
struct SecondaryTableFixture {
    test::TempDir dir;
    std::unique_ptr<CDatabase_> db = std::make_unique<CDatabase_>(cstr(dir.file("db")), true);
    Table32* table = db->createTable_<unsigned int>(cstr("t"));
    std::unique_ptr<CTableData_<unsigned int>> changes = std::make_unique<CTableData_<unsigned int>>(table);

    // Adds one pending row holding `value` in field 1, entered into the handle.
    template <class V, class I> void add(I& index, V value, int64_t shown) {
        index.insert(changes->rowId(), value);
        changes->insert_(Row{cvar(0), cvar(shown)});
    }
    template <class I, class V> unsigned commitValues(I& index, std::initializer_list<V> values) {
        for (V v : values)
            add(index, v, int64_t(v));
        return test::commitIndexed(*changes, index);
    }
    void reopen() {
        changes.reset();
        db.reset();
        db = std::make_unique<CDatabase_>(cstr(dir.file("db")), false);
        table = db->getTable_<unsigned int>(cstr("t"));
        changes = std::make_unique<CTableData_<unsigned int>>(table);
    }
    void save() {
        std::lock_guard lock(db->mutex_);
        db->save_();
    }
};

template <class I, class V> std::vector<unsigned> idsBetween(I& index, V from, V to) {
    CVector<unsigned> ids;
    index.vectorQuery(from, to, ids);
    return {ids.begin(), ids.end()};
}

// Field 1 of every row that a walk hands out, in order.
template <class I, class... Args> std::vector<int64_t> valuesOf(I& index, Args... args) {
    std::vector<int64_t> seen;
    auto record = [&](unsigned, Row& row) {
        seen.push_back(int64_t(row[1]));
        return true;
    };
    index.query(CFields::allFields(), args..., record);
    return seen;
}

TEST(SecondaryIndexTest, WalksBetweenInclusiveBoundsInBothDirections) {
    SecondaryTableFixture t;
    CTableIndex_<unsigned int, signed char> index;
    index.init(t.table, 1, 0);
    t.commitValues(index, {5, -1, 1, 0, 127, -128, 1});
    t.commitValues(index, {1, 3});
    struct Case {
        signed char from, to;
        std::vector<int64_t> values;
    };
    const Case cases[] = {
        {-1, 1, {-1, 0, 1, 1, 1}},
        {1, -1, {1, 1, 1, 0, -1}},
        {1, 1, {1, 1, 1}},
        {2, 2, {}},
        {-128, 127, {-128, -1, 0, 1, 1, 1, 3, 5, 127}},
        {127, -128, {127, 5, 3, 1, 1, 1, 0, -1, -128}},
        {4, 126, {5}},
        {100, 120, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
        EXPECT_EQ(valuesOf(index, c.from, c.to), c.values);
    }
    // Equal values: earlier commits first, then pending order; reversed when descending.
    EXPECT_EQ(idsBetween(index, (signed char)1, (signed char)1), (std::vector<unsigned>{3, 7, 8}));
    EXPECT_EQ(idsBetween(index, (signed char)3, (signed char)1), (std::vector<unsigned>{9, 8, 7, 3}));

    std::vector<int64_t> forward, backward;
    index.traverseForward(CFields::allFields(), [&](unsigned, Row& row) {
        forward.push_back(int64_t(row[1]));
        return true;
    });
    index.traverseBackward(CFields::allFields(), [&](unsigned, Row& row) {
        backward.push_back(int64_t(row[1]));
        return true;
    });
    EXPECT_EQ(forward, (std::vector<int64_t>{-128, -1, 0, 1, 1, 1, 3, 5, 127}));
    EXPECT_EQ(backward, std::vector<int64_t>(forward.rbegin(), forward.rend()));

    // Unsigned order: from 1 down to 0.
    CTableIndex_<unsigned int, unsigned short> plain;
    plain.init(t.table, 2, 0);
    t.commitValues(plain, {(unsigned short)0, (unsigned short)1, (unsigned short)65535});
    EXPECT_EQ(valuesOf(plain, (unsigned short)1, (unsigned short)0), (std::vector<int64_t>{1, 0}));
    EXPECT_EQ(valuesOf(plain, (unsigned short)0, (unsigned short)65535), (std::vector<int64_t>{0, 1, 65535}));
}

TEST(SecondaryIndexTest, EmptyIndexAndStoppingCallbacks) {
    SecondaryTableFixture t;
    CTableIndex_<unsigned int, int> index;
    index.init(t.table, 1, 0);
    int calls = 0;
    auto count = [&](unsigned, Row&) { return ++calls, true; };
    index.traverseForward(CFields::allFields(), count);
    index.traverseBackward(CFields::allFields(), count);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(index.has(0));
    CHashSet<unsigned> set{42};
    index.setQuery(-5, 5, set);
    EXPECT_EQ(set, (CHashSet<unsigned>{42}));

    t.commitValues(index, {3, 1, 2});
    index.query(CFields::allFields(), 3, 1, [&](unsigned, Row&) { return ++calls, false; });
    EXPECT_EQ(calls, 1);
    // Containers keep what they held and gain the ids; a set keeps one of each.
    set = {1};
    index.setQuery(1, 3, set);
    EXPECT_EQ(set, (CHashSet<unsigned>{1, 2, 3}));
    CVector<unsigned> ids{9};
    index.vectorQuery(1, 2, ids);
    EXPECT_EQ(ids, (CVector<unsigned>{9, 2, 3}));
}

TEST(SecondaryIndexTest, ErasedReplacedAndEmptiedRowsAreNotFound) {
    SecondaryTableFixture t;
    CTableIndex_<unsigned int, unsigned int> index;
    index.init(t.table, 1, 0);
    t.commitValues(index, {10u, 20u, 30u}); // rows 1, 2, 3
    t.changes->erase_(1);
    // Row 2 is replaced by pending row 0, whose entry holds 25.
    t.add(index, 25u, 25);
    t.changes->update_(2, 0);
    // Row 3 is replaced by pending row 1, then erased: pending row 1 is emptied and gives no entry.
    t.add(index, 35u, 35);
    t.changes->update_(3, 1);
    t.changes->erase_(3);
    EXPECT_EQ(index.pending().size(), 2u);
    test::commitIndexed(*t.changes, index);
    EXPECT_FALSE(index.has(10u));
    EXPECT_FALSE(index.has(20u));
    EXPECT_FALSE(index.has(35u));
    EXPECT_TRUE(index.has(25u));
    EXPECT_EQ(valuesOf(index, 0u, 100u), (std::vector<int64_t>{25}));
    Row row{cvar(cstr("untouched"))};
    EXPECT_FALSE(index.get(CFields::allFields(), 10u, row));
    EXPECT_EQ(row, (Row{cvar(cstr("untouched"))}));
    ASSERT_TRUE(index.get(CFields::allFields(), 25u, row));
    EXPECT_EQ(row, (Row{cvar(4), cvar(25)}));
    // Uncommitted entries are not seen.
    t.add(index, 50u, 50);
    EXPECT_FALSE(index.has(50u));
}

// Row-id queries hand out every hit while each row id handed out is live, and pass over the rows that
// are not once some are: rolled back (their entries in an index that committed first stay), erased and
// replaced; also after a reopen.
TEST(SecondaryIndexTest, RowIdQueriesHoldOnlyLiveRows) {
    SecondaryTableFixture t;
    CTableIndex_<unsigned int, unsigned int> index;
    CTableIndex_<unsigned int, unsigned int> unique;
    index.init(t.table, 1, 0);
    unique.init(t.table, 2, CTableIndex_<unsigned int, unsigned int>::kUnique);
    auto addBoth = [&](unsigned value, unsigned key) {
        unique.insert(t.changes->rowId(), key);
        t.add(index, value, int64_t(value));
    };
    auto ids = [&] {
        CHashSet<unsigned> set;
        index.setQuery(0u, 100u, set);
        std::vector<unsigned> fromSet(set.begin(), set.end());
        std::sort(fromSet.begin(), fromSet.end());
        EXPECT_EQ(fromSet, idsBetween(index, 0u, 100u));
        return idsBetween(index, 0u, 100u);
    };
    addBoth(10, 1);
    addBoth(20, 2);
    addBoth(30, 3);
    test::commitIndexed(*t.changes, index, unique); // rows 1, 2, 3
    EXPECT_TRUE(t.table->everyRowLive());
    EXPECT_EQ(ids(), (std::vector<unsigned>{1, 2, 3}));
    // The plain index takes row 4's entry before the unique one refuses the commit.
    addBoth(40, 3);
    EXPECT_EQ(errorOf([&] { test::commitIndexed(*t.changes, index, unique); }), "non-unique value: 3");
    EXPECT_FALSE(t.table->everyRowLive());
    EXPECT_EQ(ids(), (std::vector<unsigned>{1, 2, 3}));
    t.changes->erase_(2);
    t.add(index, 35u, 35);
    t.changes->update_(3, 0);
    test::commitIndexed(*t.changes, index); // row 5 replaces row 3
    EXPECT_EQ(ids(), (std::vector<unsigned>{1, 5}));
    t.save();
    t.reopen();
    index.init(t.table, 1, 0);
    EXPECT_FALSE(t.table->everyRowLive());
    EXPECT_EQ(ids(), (std::vector<unsigned>{1, 5}));
    // A table whose rows are all live after a reopen hands out every hit.
    SecondaryTableFixture live;
    CTableIndex_<unsigned int, unsigned int> second;
    second.init(live.table, 1, 0);
    live.commitValues(second, {7u, 8u});
    live.save();
    live.reopen();
    second.init(live.table, 1, 0);
    EXPECT_TRUE(live.table->everyRowLive());
    EXPECT_EQ(idsBetween(second, 0u, 100u), (std::vector<unsigned>{1, 2}));
}

// A row-id query that reads the rows of its first ids: the same ids as without, the rows of the first
// ones in walk order (field 1 holds the value), live rows only, both directions.
TEST(SecondaryIndexTest, RowIdQueriesReadTheRowsOfTheirFirstIds) {
    SecondaryTableFixture t;
    CTableIndex_<unsigned int, unsigned int> index;
    index.init(t.table, 1, 0);
    t.commitValues(index, {30u, 10u, 20u, 10u, 40u, 25u}); // rows 1 to 6
    t.changes->erase_(3);
    t.add(index, 15u, 15);
    t.changes->update_(4, 0);
    test::commitIndexed(*t.changes, index); // row 7 replaces row 4
    const struct {
        unsigned from;
        unsigned to;
        std::vector<unsigned> ids;
    } walks[] = {
        {0, 100, {2, 7, 6, 1, 5}},
        {100, 0, {5, 1, 6, 7, 2}},
        {11, 29, {7, 6}},
        {21, 24, {}},
    };
    for (const auto& w : walks) {
        for (const uint64_t rows : {uint64_t(0), uint64_t(1), uint64_t(3), uint64_t(10)}) {
            SCOPED_TRACE(std::to_string(w.from) + ".." + std::to_string(w.to) + ", " + std::to_string(rows));
            CVector<unsigned> ids;
            std::vector<unsigned> read;
            index.vectorQuery(w.from, w.to, ids, CFields::allFields(), rows, [&](unsigned id, Row& row) {
                read.push_back(id);
                EXPECT_EQ(int64_t(row[1]), std::vector<int64_t>({0, 30, 10, 20, 10, 40, 25, 15})[id]);
                return true;
            });
            EXPECT_EQ(std::vector<unsigned>(ids.begin(), ids.end()), w.ids);
            EXPECT_EQ(read, std::vector<unsigned>(w.ids.begin(), w.ids.begin() + ptrdiff_t(std::min<uint64_t>(
                                                                                     rows, w.ids.size()))));
        }
    }
    // A callback that returns false ends the walk after the id it was given.
    CVector<unsigned> ids;
    index.vectorQuery(0u, 100u, ids, CFields::allFields(), 5, [](unsigned id, Row&) { return id != 7; });
    EXPECT_EQ(std::vector<unsigned>(ids.begin(), ids.end()), (std::vector<unsigned>{2, 7}));
}

TEST(SecondaryIndexTest, UniqueIndexRefusesSecondLiveValue) {
    SecondaryTableFixture t;
    CTableIndex_<unsigned int, unsigned char> index;
    index.init(t.table, 1, CTableIndex_<unsigned int, unsigned char>::kUnique);
    t.commitValues(index, {(unsigned char)7, (unsigned char)8}); // rows 1, 2
    auto commitError = [&](std::initializer_list<unsigned char> values) {
        return errorOf([&] { t.commitValues(index, values); });
    };
    EXPECT_EQ(commitError({9, 9}), "non-unique value: 9");
    EXPECT_EQ(commitError({7}), "non-unique value: 7");
    // The failed commits changed nothing and their rows are gone.
    EXPECT_EQ(idsBetween(index, (unsigned char)0, (unsigned char)255), (std::vector<unsigned>{1, 2}));
    EXPECT_EQ(test::scanRows(*t.changes).size(), 2u);
    // A stored row erased or replaced in the same change set is no conflict.
    t.changes->erase_(1);
    t.add(index, (unsigned char)7, 7);
    t.add(index, (unsigned char)8, 8);
    t.changes->update_(2, 1);
    EXPECT_NO_THROW(test::commitIndexed(*t.changes, index));
    // Nor is a row erased earlier, or an entry of a failed commit.
    t.changes->erase_(t.table->nextRowId_ - 1);
    test::commitIndexed(*t.changes, index);
    EXPECT_NO_THROW(t.commitValues(index, {(unsigned char)8, (unsigned char)9}));
    EXPECT_EQ(valuesOf(index, (unsigned char)0, (unsigned char)255), (std::vector<int64_t>{7, 8, 9}));
    // A dropped pending duplicate does not count.
    t.add(index, (unsigned char)100, 100);
    t.add(index, (unsigned char)100, 100);
    const unsigned stored = t.table->nextRowId_ - 1;
    t.changes->update_(stored, 1);
    t.changes->erase_(stored);
    EXPECT_NO_THROW(test::commitIndexed(*t.changes, index));
    EXPECT_TRUE(index.has((unsigned char)100));
}

TEST(SecondaryIndexTest, CompositeKeysStayInTheirGroup) {
    SecondaryTableFixture t;
    using Key = Multi<signed char>;
    CTableIndex_<unsigned int, Key> index;
    index.init(t.table, 1, CTableIndex_<unsigned int, Key>::kUnique);
    const cuint128 g1 = 5, g2 = cuint128(1) << 127, g0 = 4;
    int shown = 0;
    for (cuint128 g : {g2, g1, g0})
        for (signed char v : {-128, 9, 7, 3, 5, 127})
            t.add(index, Key{g, v}, ++shown);
    test::commitIndexed(*t.changes, index);
    auto groupValues = [&](auto... args) {
        std::vector<int> values;
        index.query(CFields::allFields(), args..., [&](unsigned id, Row&) {
            values.push_back(int(id));
            return true;
        });
        return values;
    };
    // Rows 7..12 are group g1 in the order -128, 9, 7, 3, 5, 127.
    EXPECT_EQ(groupValues(g1, (signed char)5, (signed char)5), (std::vector<int>{11}));
    EXPECT_EQ(groupValues(g1, (signed char)9, (signed char)3), (std::vector<int>{8, 9, 11, 10}));
    EXPECT_EQ(groupValues(g1, (signed char)3, (signed char)9), (std::vector<int>{10, 11, 9, 8}));
    // Across groups: g1 from 7 up, then g2 (top bit set, last) up to 3.
    EXPECT_EQ(groupValues(Key{g1, 7}, Key{g2, 3}), (std::vector<int>{9, 8, 12, 1, 4}));
    EXPECT_EQ(groupValues(Key{g2, 3}, Key{g1, 7}), (std::vector<int>{4, 1, 12, 8, 9}));
    std::vector<unsigned> forward, backward;
    index.traverseForward(
        CFields::allFields(), [&](unsigned id, Row&) { return forward.push_back(id), true; }, g1);
    index.traverseBackward(
        CFields::allFields(), [&](unsigned id, Row&) { return backward.push_back(id), true; }, g1);
    EXPECT_EQ(forward, (std::vector<unsigned>{7, 10, 11, 9, 8, 12}));
    EXPECT_EQ(backward, std::vector<unsigned>(forward.rbegin(), forward.rend()));
    EXPECT_TRUE(index.has(g0, 9));
    EXPECT_FALSE(index.has(cuint128(6), 9));
    CVector<unsigned> ids;
    index.vectorQuery(g0, (signed char)-128, (signed char)4, ids);
    EXPECT_EQ(ids, (CVector<unsigned>{13, 16}));
    // Unique: the same key twice fails with the vector form; another group is no conflict.
    t.add(index, Key{g2, 7}, 0);
    EXPECT_EQ(errorOf([&] { test::commitIndexed(*t.changes, index); }),
              "non-unique value: [" + std::to_string(int64_t(uint64_t(g2 >> 64))) + " 0 7]");
    t.add(index, Key{cuint128(77), 7}, 0);
    EXPECT_NO_THROW(test::commitIndexed(*t.changes, index));
    Row row;
    ASSERT_TRUE(index.get(CFields::allFields(), g1, (signed char)127, row));
    EXPECT_EQ(row[0], cvar(12));
}

TEST(SecondaryIndexTest, BindingChecksKindAndUniqueness) {
    SecondaryTableFixture t;
    CTableIndex_<unsigned int, short> first, same;
    first.init(t.table, 3, 0);
    same.init(t.table, 3, 0);
    t.commitValues(first, {(short)-4});
    EXPECT_TRUE(same.has(-4));
    CTableIndex_<unsigned int, int> other;
    EXPECT_EQ(errorOf([&] { other.init(t.table, 3, 0); }), "index type mismatch: 3");
    EXPECT_EQ(errorOf([&] { same.init(t.table, 3, 1); }), "index uniqueness mismatch: 3");
    CTableIndex_<unsigned int, Multi<unsigned long long>> composite;
    composite.init(t.table, 4, 1);
    CTableIndex_<unsigned int, unsigned long long> plain;
    EXPECT_EQ(errorOf([&] { plain.init(t.table, 4, 1); }), "index type mismatch: 4");
    t.save();
    // Opened again, the table holds both indexes by the kinds their metadata records.
    t.reopen();
    EXPECT_EQ(t.table->indexes_.size(), 2u);
    EXPECT_EQ(errorOf([&] { other.init(t.table, 3, 0); }), "index type mismatch: 3");
    EXPECT_EQ(errorOf([&] { composite.init(t.table, 4, 0); }), "index uniqueness mismatch: 4");
    composite.init(t.table, 4, 1);
    first.init(t.table, 3, 0);
    EXPECT_TRUE(first.has(-4));
    EXPECT_EQ(test::entriesOf(t.table->path_ + "/3.index"), (std::vector<std::string>{"0", "meta.cvar"}));
}

TEST(SecondaryIndexTest, ShutdownEndsWalksAndChecksWithAnError) {
    SecondaryTableFixture t;
    CTableIndex_<unsigned int, int> index, unique;
    index.init(t.table, 1, 0);
    unique.init(t.table, 2, 1);
    t.commitValues(index, {1, 2});
    t.commitValues(unique, {1});
    t.db->shutDown_.store(true);
    EXPECT_EQ(errorOf([&] { index.vectorQuery(0, 5, *std::make_unique<CVector<unsigned>>()); }),
              "database is shutting down");
    t.add(unique, 1, 1);
    EXPECT_EQ(errorOf([&] { test::commitIndexed(*t.changes, unique); }), "database is shutting down");
    t.db->shutDown_.store(false);
    EXPECT_EQ(idsBetween(unique, 0, 5), (std::vector<unsigned>{3}));
}

// Standard output of `run`, captured through a pipe.
template <class F> std::string stdoutOf(F&& run) {
    std::fflush(stdout);
    test::TempDir dir;
    const std::string file = dir.file("out");
    const int saved = ::dup(1);
    FILE* sink = std::fopen(file.c_str(), "w");
    ::dup2(::fileno(sink), 1);
    run();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    std::fclose(sink);
    return test::readFile(file);
}

TEST(SecondaryIndexTest, DumpsPagesChunksAndRecords) {
    SecondaryTableFixture t;
    CTableIndex_<unsigned int, signed char> index;
    index.init(t.table, 1, 0);
    auto& paged = *static_cast<Table32::NumIndex<signed char>*>(t.table->indexes_.at(1).get());
    const std::string empty = stdoutOf([&] { paged.dump(); });
    EXPECT_EQ(empty, "@@@@ INDEX: " + paged.path_ + "\n@@@@@@@ PAGE: -128\n");
    t.commitValues(index, {(signed char)7, (signed char)-3});
    EXPECT_EQ(stdoutOf([&] { paged.dump(); }), "@@@@ INDEX: " + paged.path_ +
                                                   "\n@@@@@@@ PAGE: -128\n@@@ CHUNK LOWER: -3\n"
                                                   "value: -3 ; rowId: 2\nvalue: 7 ; rowId: 1\n");
    CTableIndex_<unsigned int, Multi<signed char>> composite;
    composite.init(t.table, 2, 0);
    const std::string text = stdoutOf([&] { t.table->indexes_.at(2)->dump(); });
    EXPECT_NE(text.find("@@@@@@@ PAGE: [0 0 -128]\n"), std::string::npos);
}

} // namespace
} // namespace vx
