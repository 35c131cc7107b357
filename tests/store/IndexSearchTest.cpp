// Walks of a secondary integer index over keys of many spreads (ids in sequence, wide strides, two far
// clusters, runs of equal keys, the kind's extremes, keys that grow geometrically, a permutation): every
// point and range walk, both directions, over several chunks, gives the records that a std::multimap
// gives, before and after a reopen that loads the pages from their files, and after rows are added to a
// loaded page. The data index finds every row id after the same changes. An index page that a walk loads
// again after an eviction pass is evicted by the next pass that falls due.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <random>

#include "store/StoreSupport.h"

namespace vx::index_search_test {

using K = unsigned int;
using test::Table32;
using Key = long long;
constexpr Key kLeast = std::numeric_limits<Key>::min();
constexpr Key kMost = std::numeric_limits<Key>::max();
// Enough rows for several chunks of an index page.
constexpr int64_t kRows = 7000;

struct Spread {
    const char* name;
    std::function<Key(int64_t)> key;
};

const Spread kSpreads[] = {
    {"sequential", [](int64_t i) { return Key(i); }},
    {"stride", [](int64_t i) { return Key(i) * 1000003 - 5000000000; }},
    {"clusters", [](int64_t i) { return i % 2 ? Key(i) : Key(1) << 60 | Key(i); }},
    {"repeated", [](int64_t i) { return Key(i / 5); }},
    {"extremes", [](int64_t i) { return i % 7 == 0   ? kLeast
                                        : i % 7 == 1 ? kMost
                                                     : Key(i) - 3000; }},
    {"geometric", [](int64_t i) { return (Key(1) << (i % 61)) + i / 61; }},
    {"permutation", [](int64_t i) { return Key(i * 7919 % kRows); }},
};

struct Store {
    test::TempDir dir;
    std::unique_ptr<CDatabase_> db;
    CTable_<K>* table = nullptr;
    std::unique_ptr<CTableData_<K>> changes;
    std::unique_ptr<CTableIndex_<K, Key>> index;

    void open(bool create) {
        index.reset();
        changes.reset();
        db.reset();
        db = std::make_unique<CDatabase_>(cstr(dir.file("db")), create);
        table = create ? db->createTable_<K>(cstr("t")) : db->getTable_<K>(cstr("t"));
        changes = std::make_unique<CTableData_<K>>(table);
        index = std::make_unique<CTableIndex_<K, Key>>();
        index->init(table, 1, 0);
    }
};

// The oracle's walk between two bounds, both included: equal keys in row-id order, reversed when the
// walk descends.
std::vector<K> expectedWalk(const std::multimap<Key, K>& oracle, Key from, Key to) {
    const bool descending = to < from;
    const Key low = descending ? to : from, high = descending ? from : to;
    std::vector<K> ids;
    for (auto it = oracle.lower_bound(low); it != oracle.end() && it->first <= high; ++it)
        ids.push_back(it->second);
    if (descending) std::reverse(ids.begin(), ids.end());
    return ids;
}

// The bounds a walk may start or end at: each stored key, its neighbours (where the kind has them), the
// kind's extremes and some keys between.
std::vector<Key> boundsOf(const std::multimap<Key, K>& oracle, std::mt19937_64& random) {
    std::vector<Key> bounds = {kLeast, kMost, 0, -1, 1};
    for (auto it = oracle.begin(); it != oracle.end(); it = oracle.upper_bound(it->first)) {
        if (random() % 8 != 0) continue;
        bounds.push_back(it->first);
        if (it->first != kLeast) bounds.push_back(it->first - 1);
        if (it->first != kMost) bounds.push_back(it->first + 1);
    }
    for (int i = 0; i < 40; ++i)
        bounds.push_back(Key(random()));
    return bounds;
}

void checkWalks(Store& store, const std::multimap<Key, K>& oracle, std::mt19937_64& random) {
    const std::vector<Key> bounds = boundsOf(oracle, random);
    for (Key point : bounds) {
        CVector<K> ids;
        store.index->vectorQuery(point, point, ids);
        ASSERT_EQ(std::vector<K>(ids.begin(), ids.end()), expectedWalk(oracle, point, point)) << point;
    }
    for (int q = 0; q < 300; ++q) {
        const Key a = bounds[random() % bounds.size()], b = bounds[random() % bounds.size()];
        CVector<K> ids;
        store.index->vectorQuery(a, b, ids);
        ASSERT_EQ(std::vector<K>(ids.begin(), ids.end()), expectedWalk(oracle, a, b)) << a << " " << b;
    }
    // Every live row id through the data index, and one past the last.
    CFields selection = CFields::allFields();
    for (const auto& [key, id] : oracle) {
        CVector<cvar> row;
        ASSERT_TRUE(store.changes->get_(selection, id, row)) << id;
        ASSERT_EQ(int64_t(row[1]), key);
    }
    CVector<cvar> none;
    EXPECT_FALSE(store.changes->get_(selection, K(oracle.size() + 1), none));
}

// Adds rows `from` to `to` (excluded) in commits of `batch` rows.
void addRows(Store& store, const Spread& spread, int64_t from, int64_t to, int64_t batch,
             std::multimap<Key, K>& oracle) {
    for (int64_t start = from; start < to; start += batch) {
        std::vector<Key> keys;
        for (int64_t i = start; i < std::min(to, start + batch); ++i) {
            keys.push_back(spread.key(i));
            store.index->insert(K(keys.size() - 1), keys.back());
            store.changes->insert_(CVector<cvar>{cvar(0), cvar(keys.back())});
        }
        const K first = test::commitIndexed(*store.changes, *store.index);
        for (size_t j = 0; j < keys.size(); ++j)
            oracle.emplace(keys[j], K(first + j));
    }
}

TEST(IndexSearchTest, WalksAgreeWithAnOrderedMapForEverySpread) {
    for (const Spread& spread : kSpreads) {
        SCOPED_TRACE(spread.name);
        std::mt19937_64 random(20261219);
        Store store;
        store.open(true);
        std::multimap<Key, K> oracle;
        // Long runs merge into chunks at once, short ones one record at a time.
        addRows(store, spread, 0, kRows / 2, 1500, oracle);
        addRows(store, spread, kRows / 2, kRows / 2 + 40, 3, oracle);
        checkWalks(store, oracle, random);
        if (::testing::Test::HasFatalFailure()) return;
        store.open(false);
        checkWalks(store, oracle, random);
        if (::testing::Test::HasFatalFailure()) return;
        addRows(store, spread, kRows / 2 + 40, kRows, 700, oracle);
        checkWalks(store, oracle, random);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// Whether the index's only page is loaded; the page map holds one page for these row counts.
bool indexPageLoaded(Store& store) {
    auto* paged = static_cast<Table32::NumIndex<Key>*>(store.table->indexes_.at(1).get());
    EXPECT_EQ(paged->pageMap.size(), 1u);
    return paged->pageMap.begin()->second->loaded_;
}

TEST(IndexSearchTest, PagesThatReadsLoadAgainAreEvictedAgain) {
    Store store;
    store.open(true);
    std::multimap<Key, K> oracle;
    // About 60 chunks of record slots: more than the memory limit of 1 MiB.
    addRows(store, kSpreads[0], 0, 60000, 60000, oracle);
    store.db->setMemoryLimit(1);
    std::mt19937_64 random(3);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Every operation is due for a pass at this limit: the walk's own pass frees the page it loaded.
        CVector<K> ids;
        store.index->vectorQuery(Key(round), Key(round + 9), ids);
        EXPECT_EQ(std::vector<K>(ids.begin(), ids.end()), expectedWalk(oracle, Key(round), Key(round + 9)));
        EXPECT_FALSE(indexPageLoaded(store));
    }
    // Under a limit that holds the page, it stays loaded from one walk to the next.
    store.db->setMemoryLimit(64);
    CVector<K> ids;
    store.index->vectorQuery(Key(1), Key(1), ids);
    EXPECT_TRUE(indexPageLoaded(store));
    store.index->vectorQuery(Key(2), Key(2), ids);
    EXPECT_TRUE(indexPageLoaded(store));
    EXPECT_EQ(ids.size(), 2u);
}

} // namespace vx::index_search_test
