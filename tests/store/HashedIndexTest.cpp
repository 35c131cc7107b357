// The hashed index kinds over a real table: values of any kind found by their 128-bit key, alone and
// under a group key, what the hash makes equal, and values forced onto one key through the hash seam,
// which lookups and the uniqueness check tell apart by the rows' values.
#include <gtest/gtest.h>

#include <algorithm>

#include "store/IndexHash.h"
#include "store/StoreSupport.h"

namespace vx {
namespace {

using Row = CVector<cvar>;
using Composite = CMultiIndexValue_<unsigned long long>;

// A table of either width whose field 1 holds the indexed value.
template <class K> struct HashedIndexFixture {
    test::TempDir dir;
    std::unique_ptr<CDatabase_> db = std::make_unique<CDatabase_>(cstr(dir.file("db")), true);
    CTable_<K>* table = db->createTable_<K>(cstr("t"));
    std::unique_ptr<CTableData_<K>> changes = std::make_unique<CTableData_<K>>(table);

    // A pending row holding `value` in field 1, entered into the handle as `key` (or as the value).
    template <class I, class Key> void add(I& index, const cvar& value, const Key& key) {
        index.insert(changes->rowId(), key);
        changes->insert_(Row{cvar(0), value});
    }
    template <class I> void add(I& index, const cvar& value) { add(index, value, value); }
    template <class... I> K commit(I&... handles) { return test::commitIndexed(*changes, handles...); }
};

template <class K, class I, class... Args> std::vector<std::string> fieldsOf(I& index, Args&&... args) {
    std::vector<std::string> seen;
    index.query(CFields::allFields(), std::forward<Args>(args)...,
                [&](K, Row& row) { return seen.push_back(std::string(row[1].toString())), true; });
    return seen;
}

template <class K> using Hashed = CTableIndex_<K, cvar>;
template <class K> using CompositeHashed = CTableIndex_<K, CMultiIndexValue_<cvar>>;

cuint128 keyOf(const cvar& value) {
    return detail::hashedIndexKey(value);
}

TEST(HashedIndexTest, KeysAreTheSwappedSymbolHash) {
    const cvar abc("abc");
    const cuint128 hash = cvar::hash128(abc, cSymbolSeed);
    EXPECT_TRUE(keyOf(abc) == ((hash << 64) | (hash >> 64)));
    EXPECT_TRUE(detail::hashedIndexKey(cstr("abc")) == keyOf(abc));
    EXPECT_EQ(detail::compositeValueHash(abc), uint64_t(hash >> 64));
    EXPECT_EQ(detail::compositeValueHash(abc), uint64_t(keyOf(abc)));
}

// What the hash makes equal is one value: string, symbol and text; integer and integral float; NaNs.
TEST(HashedIndexTest, LooksValuesUpAcrossKindsThatHashAlike) {
    HashedIndexFixture<unsigned int> t;
    Hashed<unsigned int> index;
    index.init(t.table, 1, 0);
    EXPECT_FALSE(index.has(cvar("abc"))) << "empty index";
    t.add(index, cvar("abc"));
    t.add(index, cvar(3));
    t.add(index, cvar(std::nan("")));
    t.add(index, cvar{1, "x"});
    index.insert(t.changes->rowId(), cstr("text"));
    t.changes->insert_(Row{cvar(0), cvar("text")});
    t.commit(index);
    struct Case {
        cvar value;
        bool found;
    };
    const Case cases[] = {
        {cvar("abc"), true},   {cvar::csym("abc"), true}, {cvar("abd"), false},        {cvar(3), true},
        {cvar(3.0), true},     {cvar(3.5), false},        {cvar(-std::nan("")), true}, {cvar{1, "x"}, true},
        {cvar{"x", 1}, false}, {cvar("text"), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(index.has(c.value), c.found) << c.value.toString();
    Row row{cvar("untouched")};
    EXPECT_TRUE(index.get(CFields::allFields(), cvar(3.0), row));
    EXPECT_EQ(row, (Row{cvar(2), cvar(3)}));
    row = Row{cvar("untouched")};
    EXPECT_FALSE(index.get(CFields::allFields(), cvar(4), row));
    EXPECT_EQ(row, (Row{cvar("untouched")}));
}

TEST(HashedIndexTest, KeyWalksAndTraversals) {
    HashedIndexFixture<unsigned long long> t;
    Hashed<unsigned long long> index;
    index.init(t.table, 1, 0);
    std::vector<std::string> none;
    EXPECT_EQ(fieldsOf<unsigned long long>(index, keyOf(cvar("a")), keyOf(cvar("a"))), none);
    for (const char* text : {"a", "b", "c", "d", "a"})
        t.add(index, cvar(text));
    t.commit(index);
    EXPECT_EQ(fieldsOf<unsigned long long>(index, keyOf(cvar("a")), keyOf(cvar("a"))),
              (std::vector<std::string>{"a", "a"}));

    std::vector<std::pair<cuint128, std::string>> byKey;
    for (const char* text : {"a", "b", "c", "d", "a"})
        byKey.emplace_back(keyOf(cvar(text)), text);
    std::stable_sort(byKey.begin(), byKey.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<std::string> ordered;
    for (const auto& entry : byKey)
        ordered.push_back(entry.second);
    std::vector<std::string> forward, backward;
    index.traverseForward(CFields::allFields(), [&](unsigned long long, Row& row) {
        return forward.push_back(std::string(row[1].toString())), true;
    });
    index.traverseBackward(CFields::allFields(), [&](unsigned long long, Row& row) {
        return backward.push_back(std::string(row[1].toString())), true;
    });
    EXPECT_EQ(forward, ordered);
    EXPECT_EQ(backward, std::vector<std::string>(ordered.rbegin(), ordered.rend()));
    // From above to below walks down: the keys of b..d in that range, descending.
    const cuint128 high = std::max(keyOf(cvar("b")), keyOf(cvar("d")));
    const cuint128 low = std::min(keyOf(cvar("b")), keyOf(cvar("d")));
    CVector<unsigned long long> down, up;
    index.vectorQuery(high, low, down);
    index.vectorQuery(low, high, up);
    EXPECT_FALSE(up.empty());
    EXPECT_EQ(std::vector<unsigned long long>(down.begin(), down.end()),
              std::vector<unsigned long long>(up.rbegin(), up.rend()));
}

TEST(HashedIndexTest, CompositeLooksUpWithinOneGroup) {
    HashedIndexFixture<unsigned int> t;
    CompositeHashed<unsigned int> index;
    index.init(t.table, 1, 0);
    const cuint128 g1 = 1, g2 = (cuint128(1) << 127) | 9;
    auto key = [](cuint128 group, const cvar& value) {
        return Composite{group, detail::compositeValueHash(value)};
    };
    t.add(index, cvar("x"), key(g1, cvar("x")));
    t.add(index, cvar("y"), key(g1, cvar("y")));
    t.add(index, cvar("x"), key(g2, cvar("x")));
    t.add(index, cvar(7), key(g2, cvar(7)));
    t.commit(index);
    EXPECT_TRUE(index.has(g1, cvar("x")));
    EXPECT_TRUE(index.has(g2, cvar::csym("x")));
    EXPECT_FALSE(index.has(g1, cvar(7)));
    EXPECT_TRUE(index.has(g2, cvar(7.0)));
    Row row;
    EXPECT_TRUE(index.get(CFields::allFields(), g2, cvar("x"), row));
    EXPECT_EQ(row, (Row{cvar(3), cvar("x")}));
    EXPECT_EQ(fieldsOf<unsigned int>(index, g1, cvar("y"), cvar("y")), (std::vector<std::string>{"y"}));
    CHashSet<unsigned int> set;
    index.setQuery(g2, cvar(7), cvar(7), set);
    EXPECT_EQ(set, (CHashSet<unsigned int>{4}));

    std::vector<unsigned int> forward, backward;
    index.traverseForward(
        CFields::allFields(), [&](unsigned int id, Row&) { return forward.push_back(id), true; }, g1);
    index.traverseBackward(
        CFields::allFields(), [&](unsigned int id, Row&) { return backward.push_back(id), true; }, g1);
    const bool xFirst = detail::compositeValueHash(cvar("x")) < detail::compositeValueHash(cvar("y"));
    EXPECT_EQ(forward, xFirst ? (std::vector<unsigned int>{1, 2}) : (std::vector<unsigned int>{2, 1}));
    EXPECT_EQ(backward, std::vector<unsigned int>(forward.rbegin(), forward.rend()));
}

// The composite hashed kind and the composite 64-bit unsigned kind share one paged index class.
TEST(HashedIndexTest, CompositeHashedBindsWhereTheComposite64BitKindDid) {
    HashedIndexFixture<unsigned int> t;
    CTableIndex_<unsigned int, Composite> numeric;
    numeric.init(t.table, 2, 0);
    CompositeHashed<unsigned int> hashed;
    hashed.init(t.table, 2, 0);
    CTableIndex_<unsigned int, unsigned long long> plain;
    EXPECT_EQ(errorOf([&] { plain.init(t.table, 2, 0); }), "index type mismatch: 2");
    Hashed<unsigned int> other;
    EXPECT_EQ(errorOf([&] { other.init(t.table, 2, 0); }), "index type mismatch: 2");
}

// An object whose "Hash" answers with an object cannot be indexed.
class HashAnswersObject : public cvar::CObject {
public:
    cvar call(const cvar::cfunc& method) override {
        if (method.name == "Hash") return cvar(static_cast<cvar::CObject*>(new HashAnswersObject));
        return callUnknown(method);
    }
    bool has(const cvar::cfunc& method) override { return method.name == "Hash"; }
};

TEST(HashedIndexTest, AValueThatCannotBeHashedIsRefused) {
    HashedIndexFixture<unsigned int> t;
    Hashed<unsigned int> index;
    index.init(t.table, 1, 0);
    const cvar object(static_cast<cvar::CObject*>(new HashAnswersObject));
    index.insert(0, cvar("kept"));
    EXPECT_EQ(errorOf([&] { index.insert(1, object); }), "Hash must return a value, not an object");
    EXPECT_EQ(index.pending().size(), 1u);
    EXPECT_EQ(errorOf([&] { index.has(object); }), "Hash must return a value, not an object");
}

// Forces chosen values onto one key for the life of the object.
class CollidingHash {
public:
    explicit CollidingHash(std::vector<cvar> values) : saved_(detail::indexValueHash) {
        colliding() = std::move(values);
        detail::indexValueHash = [](const cvar& value) {
            for (const cvar& c : colliding())
                if (c == value) return cuint128(42);
            return detail::symbolHash128(value);
        };
    }
    ~CollidingHash() {
        detail::indexValueHash = saved_;
        colliding().clear();
    }

private:
    static std::vector<cvar>& colliding() {
        static std::vector<cvar> values;
        return values;
    }
    detail::IndexValueHash saved_;
};

template <class K> void collidingValuesStayApart() {
    const CollidingHash seam({cvar("left"), cvar(1234)});
    ASSERT_TRUE(keyOf(cvar("left")) == keyOf(cvar(1234)));
    HashedIndexFixture<K> t;
    Hashed<K> plain;
    plain.init(t.table, 1, CTableIndex_<K, cvar>::kUnique);
    CompositeHashed<K> grouped;
    grouped.init(t.table, 2, CTableIndex_<K, CMultiIndexValue_<cvar>>::kUnique);
    auto addBoth = [&](const cvar& value) {
        plain.insert(t.changes->rowId(), value);
        grouped.insert(t.changes->rowId(), Composite{5, detail::compositeValueHash(value)});
        t.changes->insert_(Row{cvar(0), value, value});
    };
    // Two values on one key are two values for the uniqueness check, in one batch.
    addBoth(cvar("left"));
    addBoth(cvar(1234));
    const K first = t.commit(plain, grouped);

    // Lookups of one value find only its row; a walk of the key finds both.
    Row row;
    EXPECT_TRUE(plain.get(CFields::allFields(), cvar(1234), row));
    EXPECT_EQ(row[0], cvar(int64_t(first + 1)));
    EXPECT_TRUE(grouped.get(CFields::allFields(), 5, cvar("left"), row));
    EXPECT_EQ(row[0], cvar(int64_t(first)));
    EXPECT_EQ(fieldsOf<K>(grouped, cuint128(5), cvar(1234), cvar(1234)), (std::vector<std::string>{"1234"}));
    CHashSet<K> set;
    grouped.setQuery(cuint128(5), cvar("left"), cvar("left"), set);
    EXPECT_EQ(set, (CHashSet<K>{first}));
    EXPECT_EQ(fieldsOf<K>(plain, keyOf(cvar("left")), keyOf(cvar("left"))).size(), 2u);

    // A third value that shares the key but is held by no row.
    const CollidingHash wider({cvar("left"), cvar(1234), cvar("ghost")});
    EXPECT_FALSE(plain.has(cvar("ghost")));
    EXPECT_FALSE(grouped.has(5, cvar("ghost")));
    // Against stored rows: the colliding value goes in, a repeated one is refused.
    addBoth(cvar("ghost"));
    EXPECT_EQ(t.commit(plain, grouped), first + 2);
    EXPECT_TRUE(plain.has(cvar("ghost")));
    addBoth(cvar(1234.0));
    EXPECT_EQ(errorOf([&] { t.commit(plain, grouped); }), "non-unique value: [42 0]");
    // In one batch, equal values apart in the sorted run: left, ghost, left.
    HashedIndexFixture<K> fresh;
    Hashed<K> unique;
    unique.init(fresh.table, 1, CTableIndex_<K, cvar>::kUnique);
    for (const char* text : {"left", "ghost", "left"})
        fresh.add(unique, cvar(text));
    EXPECT_EQ(errorOf([&] { fresh.commit(unique); }), "non-unique value: [42 0]");
}

TEST(HashedIndexTest, CollidingValuesStayApart32) {
    collidingValuesStayApart<unsigned int>();
}

TEST(HashedIndexTest, CollidingValuesStayApart64) {
    collidingValuesStayApart<unsigned long long>();
}

} // namespace
} // namespace vx
