// A seeded random run of a table with secondary indexes of every family (plain, composite, unique,
// hashed, composite hashed, floating, composite floating) through inserts, replacements, erasures,
// emptied pending rows, refused commits, saves, reopens and evictions under a 1 MiB memory limit; every
// walk, both directions, is checked against a std::multimap, every hashed lookup against the rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

#include "store/StoreSupport.h"

namespace vx {
namespace {

using Row = CVector<cvar>;
using Key = CMultiIndexValue_<unsigned char>;
using FloatKey = CMultiIndexValue_<float>;

// The test's own copy of one live row. Every field but the group is also written to the row by
// addPending; the group reaches the store only through the composite index keys.
struct Values {
    short plain;
    cuint128 group;
    unsigned char value;
    int unique;
    // Classes of equal general values (see generalValue), for the hashed and composite hashed indexes.
    int general;
    int grouped;
    double floating;
    float groupedFloat;
};

template <class T> struct KeyLess {
    bool operator()(const T& a, const T& b) const { return IndexKind<T>::less(a, b); }
};

// One of the equal forms of a general value of class `c`: integers as an integer or the equal float,
// texts as a string or a symbol.
cvar generalValue(int c, uint64_t form) {
    // Class 4 is the integer 4 or the float 4.0, class 5 the string or the symbol s5. The forms of
    // one class must hash alike, because a row stored in one form may be looked up in the other.
    if (c % 2 == 0) return form % 2 ? cvar(double(c)) : cvar(c);
    const cstr text("s" + std::to_string(c));
    return form % 2 ? cvar(cvar::csym(text)) : cvar(text);
}

// One handle per index family, bound to the table by init. The second argument is the index's
// field number, and it matches the column that addPending fills with the value; column 3 stays
// without an index.
template <class K> struct DifferentialHandles {
    CTableIndex_<K, short> plain;
    CTableIndex_<K, Key> composite;
    CTableIndex_<K, int> unique;
    CTableIndex_<K, cvar> hashed;
    CTableIndex_<K, CMultiIndexValue_<cvar>> groupedHashed;
    CTableIndex_<K, double> floating;
    CTableIndex_<K, FloatKey> groupedFloat;
    void init(CTable_<K>* table) {
        plain.init(table, 1, 0);
        composite.init(table, 2, 0);
        unique.init(table, 4, CTableIndex_<K, int>::kUnique);
        hashed.init(table, 5, 0);
        groupedHashed.init(table, 6, 0);
        floating.init(table, 7, 0);
        groupedFloat.init(table, 8, 0);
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
    // Both bounds are inclusive. Equal keys keep their insertion order in a multimap, and check
    // inserts them by ascending row id. With value 3 in rows 1 and 2 and value 5 in row 4, a walk
    // from 5 to 3 gives 4, 2, 1.
    for (auto it = oracle.lower_bound(low); it != oracle.end() && !less(high, it->first); ++it)
        ids.push_back(it->second);
    if (descending) std::reverse(ids.begin(), ids.end());
    return ids;
}

// Each step stages one change set in the handles and the table data, works out from the live map
// whether the commit must be refused, commits, carries the result over to live and compares every
// index with it. The fixed seed makes the whole sequence of draws repeatable.
template <class K> void runIndexDifferential(uint32_t seed) {
    test::TempDir dir;
    const std::string path = dir.file("db");
    auto db = std::make_unique<CDatabase_>(cstr(path), true);
    db->setMemoryLimit(1);
    CTable_<K>* table = db->createTable_<K>(cstr("t"));
    auto changes = std::make_unique<CTableData_<K>>(table);
    auto handles = std::make_unique<DifferentialHandles<K>>();
    handles->init(table);

    std::map<K, Values> live;
    std::mt19937 random(seed);
    auto pick = [&](uint64_t n) { return uint64_t(random() % n); };
    // Mostly halves in [-10, 10], now and then an infinity or a zero of either sign.
    auto floatingValue = [&] {
        const double edges[] = {-INFINITY, INFINITY, -0.0, 0.0};
        // Four of the 24 draws give an edge; the others give whole numbers from -20 to 20, halved,
        // which float holds exactly too.
        const uint64_t edge = pick(24);
        return edge < 4 ? edges[edge] : (double(pick(41)) - 20) / 2;
    };
    // The last group has its top bit set and must sort above the small ones, as an unsigned
    // number.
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
        // Classes run from 0 to 39 here, while check also asks for 40, which no row ever holds;
        // the grouped classes leave 12 free in the same way.
        v.general = int(pick(40));
        v.grouped = int(pick(12));
        v.floating = floatingValue();
        v.groupedFloat = float(floatingValue());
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
        std::multimap<Key, K, KeyLess<Key>> composite;
        std::multimap<int, K> unique;
        std::multimap<double, K> floating;
        std::multimap<FloatKey, K, KeyLess<FloatKey>> groupedFloat;
        std::set<int> generals;
        std::set<std::pair<cuint128, int>> groupedGenerals;
        // The oracles are rebuilt from live on each check. It is walked by ascending row id, which
        // gives equal keys the order expectedWalk relies on.
        for (const auto& [id, v] : live) {
            plain.emplace(v.plain, id);
            composite.emplace(Key{v.group, v.value}, id);
            unique.emplace(v.unique, id);
            floating.emplace(v.floating, id);
            groupedFloat.emplace(FloatKey{v.group, v.groupedFloat}, id);
            generals.insert(v.general);
            groupedGenerals.emplace(v.group, v.grouped);
        }
        for (int q = 0; q < 6; ++q) {
            // Bounds reach 10 past the ordinary values on each side, and as neither is sorted,
            // both walk directions come up.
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
            // Reaches one past the last number handed out, so a value that was never used is asked
            // for as well.
            const int u = int(pick(uint64_t(nextUnique) + 2));
            EXPECT_EQ(handles->unique.has(u), unique.count(u) == 1);
            const int c = int(pick(41));
            EXPECT_EQ(handles->hashed.has(generalValue(c, pick(2))), generals.count(c) == 1) << c;
            const int d = int(pick(13));
            EXPECT_EQ(handles->groupedHashed.has(g, generalValue(d, pick(2))),
                      groupedGenerals.count({g, d}) == 1);
            const double fa = floatingValue(), fb = floatingValue();
            ids.clear();
            handles->floating.vectorQuery(fa, fb, ids);
            ASSERT_EQ(std::vector<K>(ids.begin(), ids.end()), expectedWalk(floating, fa, fb))
                << fa << " to " << fb;
            ids.clear();
            handles->groupedFloat.vectorQuery(g, float(fa), float(fb), ids);
            ASSERT_EQ(std::vector<K>(ids.begin(), ids.end()),
                      expectedWalk(groupedFloat, FloatKey{g, float(fa)}, FloatKey{g, float(fb)}));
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
        // From the highest to the lowest, so a descending walk over everything; a set keeps no
        // order, hence only the count is compared.
        handles->unique.setQuery(std::numeric_limits<int>::max(), std::numeric_limits<int>::min(), set);
        EXPECT_EQ(set.size(), live.size());
        std::set<K> hashedRows;
        // The order by hash is not predicted, only that each live row turns up; a row seen twice
        // makes the callback return false.
        handles->hashed.traverseBackward(CFields::allFields(), [&](K id, Row& row) {
            EXPECT_TRUE(row[5] == generalValue(live.at(id).general, 0));
            return hashedRows.insert(id).second;
        });
        EXPECT_EQ(hashedRows.size(), live.size());
        std::vector<K> floatingForward;
        handles->floating.traverseForward(CFields::allFields(),
                                          [&](K id, Row&) { return floatingForward.push_back(id), true; });
        EXPECT_EQ(floatingForward, expectedWalk(floating, -double(INFINITY), double(INFINITY)));
    };

    int refused = 0, emptied = 0;
    for (int step = 0; step < 260; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        // One change set: new rows, replacements and erasures of distinct stored rows, and now and then
        // a replacement superseded by an erasure, which empties its pending row.
        std::vector<std::pair<Values, bool>> pending; // values, still live
        // Also keeps a stored row from being changed twice in one set, and its keys are the rows
        // that a successful commit removes from live.
        std::map<K, int64_t> touched;                 // stored row -> replacing pending row, or -1
        auto addPending = [&](const Values& v) {
            // The pending number is counted here, from 0 in each step, so it holds only if the
            // change set is empty again after the last commit, refused ones included.
            const K number = K(pending.size());
            handles->plain.insert(number, v.plain);
            handles->composite.insert(number, Key{v.group, v.value});
            handles->unique.insert(number, v.unique);
            const cvar general = generalValue(v.general, pick(2)), grouped = generalValue(v.grouped, pick(2));
            handles->hashed.insert(number, general);
            handles->groupedHashed.insert(number, {v.group, detail::compositeValueHash(grouped)});
            handles->floating.insert(number, v.floating);
            handles->groupedFloat.insert(number, FloatKey{v.group, v.groupedFloat});
            changes->insert_(Row{cvar(0), cvar(int64_t(v.plain)), cvar(int64_t(v.value)), cvar(0),
                                 cvar(int64_t(v.unique)), general, grouped, cvar(v.floating),
                                 cvar(double(v.groupedFloat))});
            pending.emplace_back(v, true);
            return number;
        };
        const uint64_t inserts = step % 40 == 7 ? 2500 : pick(9);
        for (uint64_t i = 0; i < inserts; ++i)
            addPending(makeValues());
        // With nothing stored the loop is skipped, since anyLive would draw modulo 0.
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
            // One replacement in five is erased again. Its pending row is emptied but keeps its
            // number, so the ones after it do not move up.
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
        // A stored row clashes only if it stays. If row 3 holds 12 and is replaced by a row with
        // 12, row 3 is touched and nothing clashes; a further new row with 12 raises the count in
        // seen to 2 and does.
        for (const auto& [id, v] : live)
            conflict = conflict || (seen.count(v.unique) && !touched.count(id));

        // A refused commit must change nothing, so live is left as it was and the check below
        // compares the indexes with the state before the step.
        if (conflict) {
            const std::string error = errorOf([&] {
                test::commitIndexed(*changes, handles->plain, handles->composite, handles->unique,
                                    handles->hashed, handles->groupedHashed, handles->floating,
                                    handles->groupedFloat);
            });
            ASSERT_EQ(error.rfind("non-unique value: ", 0), 0u) << error;
            ++refused;
        } else {
            const K first = test::commitIndexed(*changes, handles->plain, handles->composite, handles->unique,
                                                handles->hashed, handles->groupedHashed, handles->floating,
                                                handles->groupedFloat);
            // Old ids go first. The new rows then get first + j, where emptied rows still use up
            // an id: with first = 50 and pending row 1 emptied, row 2 is 52.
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
            // The handles and the change set refer to the old table, so they go before the
            // database does. The memory limit belongs to the database object and is set anew.
            changes.reset();
            db.reset();
            db = std::make_unique<CDatabase_>(cstr(path), false);
            db->setMemoryLimit(1);
            table = db->getTable_<K>(cstr("t"));
            changes = std::make_unique<CTableData_<K>>(table);
            handles = std::make_unique<DifferentialHandles<K>>();
            handles->init(table);
        }
        check(step, step % 10 == 9);
        // A failed ASSERT in check returns from that lambda only; this ends the run.
        if (::testing::Test::HasFatalFailure()) return;
    }
    // Guards against a seed whose run never met a refusal or an emptied row.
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
