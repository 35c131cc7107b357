// The floating-point index handles over a real table: NaN waits in the pending list but is refused by
// prepare and by every lookup and bound, the two zeros are one value, the infinities bound the
// traversals, and composite keys stay within their group.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "store/StoreSupport.h"

namespace vx {
namespace {

using Row = CVector<cvar>;
const std::string kNaN = "NaN is not a valid index value";

template <class K> struct FloatIndexFixture {
    test::TempDir dir;
    std::unique_ptr<CDatabase_> db = std::make_unique<CDatabase_>(cstr(dir.file("db")), true);
    CTable_<K>* table = db->createTable_<K>(cstr("t"));
    std::unique_ptr<CTableData_<K>> changes = std::make_unique<CTableData_<K>>(table);

    // Pending rows holding each value in field 1, entered into the handle as `keyOf(value)`.
    template <class I, class F> void add(I& index, std::initializer_list<double> values, F keyOf) {
        for (double v : values) {
            index.insert(changes->rowId(), keyOf(v));
            changes->insert_(Row{cvar(0), cvar(v)});
        }
    }
};

template <class K, class I, class... Args> std::vector<double> valuesOf(I& index, Args... args) {
    std::vector<double> seen;
    index.query(CFields::allFields(), args...,
                [&](K, Row& row) { return seen.push_back(double(row[1])), true; });
    return seen;
}

template <class K, class V> void plainRules() {
    SCOPED_TRACE(IndexKind<V>::name());
    const V nan = std::numeric_limits<V>::quiet_NaN(), inf = std::numeric_limits<V>::infinity();
    FloatIndexFixture<K> t;
    CTableIndex_<K, V> index;
    index.init(t.table, 1, 0);
    auto same = [](double v) { return V(v); };

    // NaN waits in the pending list; prepare refuses it and leaves the list as it was.
    t.add(index, {2, std::nan("")}, same);
    EXPECT_EQ(errorOf([&] { index.prepare(); }), kNaN);
    ASSERT_EQ(index.pending().size(), 2u);
    EXPECT_EQ(index.pending()[0].first, V(2));
    index.clear();
    t.changes->clear_();

    t.add(index, {5, -0.0, 1, -INFINITY, 0.0, INFINITY, 3}, same);
    test::commitIndexed(*t.changes, index);
    EXPECT_EQ(valuesOf<K>(index, V(5), V(1)), (std::vector<double>{5, 3, 1}));
    EXPECT_EQ(valuesOf<K>(index, V(0), V(0)).size(), 2u);
    EXPECT_EQ(valuesOf<K>(index, inf, inf), (std::vector<double>{INFINITY}));
    EXPECT_TRUE(index.has(V(-0.0)));
    std::vector<double> forward;
    index.traverseForward(CFields::allFields(),
                          [&](K, Row& row) { return forward.push_back(double(row[1])), true; });
    ASSERT_EQ(forward.size(), 7u);
    EXPECT_EQ(forward.front(), -INFINITY);
    EXPECT_EQ(forward.back(), INFINITY);
    std::vector<double> backward;
    index.traverseBackward(CFields::allFields(),
                           [&](K, Row& row) { return backward.push_back(double(row[1])), true; });
    EXPECT_EQ(backward, std::vector<double>(forward.rbegin(), forward.rend()));

    // Every lookup and bound refuses NaN before anything is visited or filled.
    Row row{cvar("untouched")};
    CHashSet<K> set{K(99)};
    CVector<K> ids;
    const std::string errors[] = {
        errorOf([&] { index.has(nan); }),
        errorOf([&] { index.get(CFields::allFields(), nan, row); }),
        errorOf([&] { index.setQuery(V(0), nan, set); }),
        errorOf([&] { index.vectorQuery(nan, V(0), ids); }),
        errorOf([&] { valuesOf<K>(index, nan, V(1)); }),
    };
    for (const std::string& error : errors)
        EXPECT_EQ(error, kNaN);
    EXPECT_EQ(row, (Row{cvar("untouched")}));
    EXPECT_EQ(set, (CHashSet<K>{K(99)}));
    EXPECT_TRUE(ids.empty());

    // A unique index refuses the two zeros in one change set, and zero where a live row holds the other.
    CTableIndex_<K, V> unique;
    unique.init(t.table, 2, CTableIndex_<K, V>::kUnique);
    t.add(unique, {-0.0, 0.0}, same);
    EXPECT_EQ(errorOf([&] { test::commitIndexed(*t.changes, unique); }), "non-unique value: 0.0");
    t.add(unique, {0.0}, same);
    test::commitIndexed(*t.changes, unique);
    t.add(unique, {-0.0}, same);
    EXPECT_EQ(errorOf([&] { test::commitIndexed(*t.changes, unique); }), "non-unique value: -0.0");
}

template <class K, class V> void compositeRules() {
    SCOPED_TRACE(IndexKind<V>::name());
    using Key = CMultiIndexValue_<V>;
    const V nan = std::numeric_limits<V>::quiet_NaN();
    const cuint128 g = 7, other = (cuint128(1) << 127);
    FloatIndexFixture<K> t;
    CTableIndex_<K, Key> index;
    index.init(t.table, 1, 0);
    t.add(index, {1, -INFINITY, INFINITY, 0.0}, [&](double v) { return Key{g, V(v)}; });
    t.add(index, {-INFINITY, INFINITY, 2}, [&](double v) { return Key{other, V(v)}; });
    t.add(index, {std::nan("")}, [&](double v) { return Key{g, V(v)}; });
    EXPECT_EQ(errorOf([&] { index.prepare(); }), kNaN);
    index.clear();
    t.changes->clear_();

    t.add(index, {1, -INFINITY, INFINITY, 0.0}, [&](double v) { return Key{g, V(v)}; });
    t.add(index, {-INFINITY, INFINITY, 2}, [&](double v) { return Key{other, V(v)}; });
    test::commitIndexed(*t.changes, index);
    std::vector<double> forward;
    index.traverseForward(
        CFields::allFields(), [&](K, Row& row) { return forward.push_back(double(row[1])), true; }, g);
    EXPECT_EQ(forward, (std::vector<double>{-INFINITY, 0, 1, INFINITY}));
    EXPECT_EQ(valuesOf<K>(index, other, V(5), V(-5)), (std::vector<double>{2}));
    EXPECT_TRUE(index.has(g, V(-0.0)));
    EXPECT_FALSE(index.has(g, V(2)));
    EXPECT_EQ(errorOf([&] { index.has(g, nan); }), kNaN);
    EXPECT_EQ(errorOf([&] { valuesOf<K>(index, Key{g, 0}, Key{other, nan}); }), kNaN);
    CVector<K> ids;
    EXPECT_EQ(errorOf([&] { index.vectorQuery(g, nan, V(1), ids); }), kNaN);
}

TEST(FloatIndexTest, PlainKindsBothWidths) {
    plainRules<unsigned int, float>();
    plainRules<unsigned int, double>();
    plainRules<unsigned long long, float>();
    plainRules<unsigned long long, double>();
}

TEST(FloatIndexTest, CompositeKindsBothWidths) {
    compositeRules<unsigned int, float>();
    compositeRules<unsigned int, double>();
    compositeRules<unsigned long long, float>();
    compositeRules<unsigned long long, double>();
}

} // namespace
} // namespace vx
