// A seeded random run of a table with three secondary indexes (plain, composite, unique) through
// inserts, replacements, erasures, emptied pending rows, refused commits, saves, reopens and evictions
// under a 1 MiB memory limit; every walk, both directions, is checked against a std::multimap.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "store/StoreSupport.h"

namespace vx {
namespace {

using Row = CVector<cvar>;
using Key = CMultiIndexValue_<unsigned char>;

struct Values {
    short plain;
    cuint128 group;
    unsigned char value;
    int unique;
};

struct KeyLess {
    bool operator()(const Key& a, const Key& b) const { return IndexKind<Key>::less(a, b); }
};

template <class K> struct Handles {
    CTableIndex_<K, short> plain;
    CTableIndex_<K, Key> composite;
    CTableIndex_<K, int> unique;
    void init(CTable_<K>* table) {
        plain.init(table, 1, 0);
        composite.init(table, 2, 0);
        unique.init(table, 4, CTableIndex_<K, int>::kUnique);
    }
};

// The oracle's walk: the records of live rows between the bounds, equal values in row-id order (the
// order of their commits), reversed for a descending walk.
template <class V, class Less, class K>
std::vector<K> expectedWalk(const std::multimap<V, K, Less>& oracle, V from, V to) {
    const Less less;
    const bool descending = less(to, from);
    const V low = descending ? to : from, high = descending ? from : to;
    std::vector<K> ids;
    for (auto it = oracle.lower_bound(low); it != oracle.end() && !less(high, it->first); ++it)
        ids.push_back(it->second);
    if (descending) std::reverse(ids.begin(), ids.end());
    return ids;
}

template <class K> void runIndexDifferential(uint32_t seed) {
    test::TempDir dir;
    const std::string path = dir.file("db");
    auto db = std::make_unique<CDatabase_>(cstr(path), true);
    db->setMemoryLimit(1);
    CTable_<K>* table = db->createTable_<K>(cstr("t"));
    auto changes = std::make_unique<CTableData_<K>>(table);
    auto handles = std::make_unique<Handles<K>>();
    handles->init(table);

    std::map<K, Values> live;
    std::mt19937 random(seed);
    auto pick = [&](uint64_t n) { return uint64_t(random() % n); };
    const cuint128 groups[] = {0, 1, 2, (cuint128(1) << 127) | 5};
    int nextUnique = 0;
    auto makeValues = [&] {
        Values v{};
        const uint64_t edge = pick(20);
        v.plain = edge == 0 ? short(-32768) : edge == 1 ? short(32767) : short(int(pick(101)) - 50);
        v.group = groups[pick(4)];
        v.value = (unsigned char)pick(256);
        // Mostly fresh, sometimes a value that may be held already.
        v.unique = pick(30) == 0 ? int(pick(uint64_t(nextUnique) + 1)) : ++nextUnique;
        return v;
    };
    auto anyLive = [&]() -> K {
        auto it = live.begin();
        std::advance(it, pick(live.size()));
        return it->first;
    };

    auto check = [&](int step, bool whole) {
        SCOPED_TRACE("check after step " + std::to_string(step));
        std::multimap<short, K> plain;
        std::multimap<Key, K, KeyLess> composite;
        std::multimap<int, K> unique;
        for (const auto& [id, v] : live) {
            plain.emplace(v.plain, id);
            composite.emplace(Key{v.group, v.value}, id);
            unique.emplace(v.unique, id);
        }
        for (int q = 0; q < 6; ++q) {
            const short a = short(int(pick(121)) - 60), b = short(int(pick(121)) - 60);
            CVector<K> ids;
            handles->plain.vectorQuery(a, b, ids);
            ASSERT_EQ(std::vector<K>(ids.begin(), ids.end()), expectedWalk(plain, a, b)) << a << " to " << b;
            const cuint128 g = groups[pick(4)];
            const auto x = (unsigned char)pick(256), y = (unsigned char)pick(256);
            ids.clear();
            handles->composite.vectorQuery(g, x, y, ids);
            ASSERT_EQ(std::vector<K>(ids.begin(), ids.end()), expectedWalk(composite, Key{g, x}, Key{g, y}));
            const Key from{groups[pick(4)], x}, to{groups[pick(4)], y};
            ids.clear();
            handles->composite.vectorQuery(from, to, ids);
            ASSERT_EQ(std::vector<K>(ids.begin(), ids.end()), expectedWalk(composite, from, to));
            const int u = int(pick(uint64_t(nextUnique) + 2));
            EXPECT_EQ(handles->unique.has(u), unique.count(u) == 1);
        }
        if (!whole) return;
        // Whole walks with rows read: ids and the stored values agree.
        std::vector<K> forward;
        handles->plain.traverseForward(CFields::allFields(), [&](K id, Row& row) {
            EXPECT_EQ(int64_t(row[1]), live.at(id).plain);
            forward.push_back(id);
            return true;
        });
        EXPECT_EQ(forward, expectedWalk(plain, short(-32768), short(32767)));
        std::vector<K> backward;
        const cuint128 g = groups[pick(4)];
        handles->composite.traverseBackward(
            CFields::allFields(), [&](K id, Row&) { return backward.push_back(id), true; }, g);
        EXPECT_EQ(backward, expectedWalk(composite, Key{g, 255}, Key{g, 0}));
        CHashSet<K> set;
        handles->unique.setQuery(std::numeric_limits<int>::max(), std::numeric_limits<int>::min(), set);
        EXPECT_EQ(set.size(), live.size());
    };

    int refused = 0, emptied = 0;
    for (int step = 0; step < 260; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        // One change set: new rows, replacements and erasures of distinct stored rows, and now and then
        // a replacement superseded by an erasure, which empties its pending row.
        std::vector<std::pair<Values, bool>> pending; // values, still live
        std::map<K, int64_t> touched;                 // stored row -> replacing pending row, or -1
        auto addPending = [&](const Values& v) {
            const K number = K(pending.size());
            handles->plain.insert(number, v.plain);
            handles->composite.insert(number, Key{v.group, v.value});
            handles->unique.insert(number, v.unique);
            changes->insert_(Row{cvar(0), cvar(int64_t(v.plain)), cvar(int64_t(v.value)), cvar(0),
                                 cvar(int64_t(v.unique))});
            pending.emplace_back(v, true);
            return number;
        };
        const uint64_t inserts = step % 40 == 7 ? 2500 : pick(9);
        for (uint64_t i = 0; i < inserts; ++i)
            addPending(makeValues());
        for (uint64_t i = live.empty() ? 3 : 0; i < 3; ++i) {
            const K id = anyLive();
            if (touched.count(id)) continue;
            if (pick(2) == 0) {
                changes->erase_(id);
                touched[id] = -1;
                continue;
            }
            Values v = makeValues();
            if (pick(4) == 0) v.unique = live.at(id).unique; // takes over the value of the row it replaces
            const K number = addPending(v);
            changes->update_(id, number);
            touched[id] = number;
            if (pick(5) == 0) {
                changes->erase_(id);
                pending[number].second = false;
                touched[id] = -1;
                ++emptied;
            }
        }
        // The oracle of the uniqueness check.
        std::map<int, int> seen;
        for (const auto& [v, alive] : pending)
            if (alive) ++seen[v.unique];
        bool conflict = false;
        for (const auto& [u, n] : seen)
            conflict = conflict || n > 1;
        for (const auto& [id, v] : live)
            conflict = conflict || (seen.count(v.unique) && !touched.count(id));

        if (conflict) {
            const std::string error = errorOf(
                [&] { test::commitIndexed(*changes, handles->plain, handles->composite, handles->unique); });
            ASSERT_EQ(error.rfind("non-unique value: ", 0), 0u) << error;
            ++refused;
        } else {
            const K first =
                test::commitIndexed(*changes, handles->plain, handles->composite, handles->unique);
            for (const auto& [id, number] : touched)
                live.erase(id);
            for (size_t j = 0; j < pending.size(); ++j)
                if (pending[j].second) live[K(first + j)] = pending[j].first;
        }
        if (step % 25 == 24) {
            std::lock_guard lock(db->mutex_);
            db->save_();
        }
        if (step % 60 == 59) {
            // Shut down (which saves) and open again; the handles bind to the reopened indexes.
            handles.reset();
            changes.reset();
            db.reset();
            db = std::make_unique<CDatabase_>(cstr(path), false);
            db->setMemoryLimit(1);
            table = db->getTable_<K>(cstr("t"));
            changes = std::make_unique<CTableData_<K>>(table);
            handles = std::make_unique<Handles<K>>();
            handles->init(table);
        }
        check(step, step % 10 == 9);
        if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(emptied, 0);
}

TEST(IndexDifferentialTest, Rows32) {
    runIndexDifferential<unsigned int>(20261217);
}

TEST(IndexDifferentialTest, Rows64) {
    runIndexDifferential<unsigned long long>(7);
}

} // namespace
} // namespace vx
