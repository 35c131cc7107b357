// Unique indexes of every kind and both row-id widths over rows with a long history: rows replaced once,
// twice and a thousand times, a value moved away and back, a row erased and its value inserted again,
// and failed commits that left entries of rows that never became present. Every look-up, query,
// traversal and uniqueness check answers as a full scan of the present rows does, before and after a
// save and reopen; the hashed kinds also with values forced onto shared keys. The suites are instantiated
// for each row-id width in a source of its own (IndexHistoryTest.cpp, IndexHistory64Test.cpp).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "store/IndexHash.h"
#include "store/StoreSupport.h"
#include "support/ErrorOf.h"

namespace vx {
namespace {

using Row = CVector<cvar>;

// Rows are [id, indexed value, class, guard]: the class numbers the value (class i holds value i of the
// kind), the guard is a serial number held unique by a second index, which fails the commits that reuse
// one after the index under test has taken their entries.
constexpr int kClasses = 10;
constexpr uint64_t kField = 1, kClass = 2, kGuard = 3;

template <class K, class V> struct Instance {
    using RowId = K;
    using Value = V;
};

#define VX_NARROW_ROWS(V) , Instance<unsigned int, V>
#define VX_WIDE_ROWS(V) , Instance<unsigned long long, V>
template <class... T> struct TypesOf;
template <class... T> struct TypesOf<void, T...> { using type = ::testing::Types<T...>; };
using NarrowKinds = TypesOf<void VX_TABLE_INDEX_KINDS(VX_NARROW_ROWS)>::type;
using WideKinds = TypesOf<void VX_TABLE_INDEX_KINDS(VX_WIDE_ROWS)>::type;
using HashedKinds =
    ::testing::Types<Instance<unsigned int, cvar>, Instance<unsigned int, CMultiIndexValue_<cvar>>,
                     Instance<unsigned long long, CMultiIndexValue_<cvar>>,
                     Instance<unsigned long long, cvar>>;
#undef VX_NARROW_ROWS
#undef VX_WIDE_ROWS

struct InstanceName {
    template <class T> static std::string GetName(int) {
        std::string name =
            IndexKind<typename CTableIndex_<typename T::RowId, typename T::Value>::Stored>::name();
        if constexpr (CTableIndex_<typename T::RowId, typename T::Value>::kHashed) name = "hashed " + name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name + (sizeof(typename T::RowId) == 4 ? "_rows32" : "_rows64");
    }
};

int classOf(const Row& row) {
    return int(int64_t(row[kClass]));
}

// The forms of one kind: its value of class i, the key it is stored under and every look-up.
template <class K, class V> struct Kind {
    using Handle = CTableIndex_<K, V>;
    using Stored = typename Handle::Stored;
    static constexpr bool kComposite = Handle::kComposite;
    static constexpr bool kHashed = Handle::kHashed;
    using Plain = std::conditional_t<kComposite, typename detail::CompositeOf<V>::Value, V>;
    static constexpr cuint128 kGroup = 77;

    static Plain value(int i) {
        if constexpr (std::is_same_v<Plain, cvar>)
            return i % 2 ? cvar(cstr("s" + std::to_string(i))) : cvar(int64_t(i));
        else if constexpr (std::is_floating_point_v<Plain>)
            return Plain(i) + Plain(0.5);
        else
            return Plain(i);
    }
    static cvar field(int i) {
        if constexpr (kHashed)
            return value(i);
        else
            return cvar(int64_t(i));
    }
    static Stored key(int i) {
        if constexpr (kComposite) {
            Stored key{};
            key.group = kGroup;
            if constexpr (kHashed)
                key.value = detail::compositeValueHash(value(i));
            else
                key.value = value(i);
            return key;
        } else if constexpr (kHashed) {
            return detail::hashedIndexKey(value(i));
        } else {
            return value(i);
        }
    }
    static bool sameKey(int a, int b) {
        const Stored x = key(a), y = key(b);
        return !IndexKind<Stored>::less(x, y) && !IndexKind<Stored>::less(y, x);
    }

    static void insert(Handle& h, K pending, int i) {
        if constexpr (kHashed && !kComposite)
            h.insert(pending, value(i));
        else
            h.insert(pending, key(i));
    }
    static bool get(Handle& h, int i, Row& row) {
        if constexpr (kComposite)
            return h.get(CFields::allFields(), kGroup, value(i), row);
        else
            return h.get(CFields::allFields(), value(i), row);
    }
    static bool has(Handle& h, int i) {
        if constexpr (kComposite)
            return h.has(kGroup, value(i));
        else
            return h.has(value(i));
    }
    // The rows holding value i, confirmed by value where the kind hashes.
    static std::vector<K> byValue(Handle& h, int i) {
        std::vector<K> ids;
        auto record = [&](K id, Row&) { return ids.push_back(id), true; };
        if constexpr (kComposite) {
            CHashSet<K> set;
            h.setQuery(kGroup, value(i), value(i), set);
            h.query(CFields::allFields(), kGroup, value(i), value(i), record);
            EXPECT_EQ(set, CHashSet<K>(ids.begin(), ids.end()));
        } else if constexpr (kHashed) {
            Row row;
            if (h.get(CFields::allFields(), value(i), row)) ids.push_back(K(int64_t(row[0])));
        } else {
            h.query(CFields::allFields(), value(i), value(i), record);
        }
        return ids;
    }
    // The walks of key i without confirmation, each in walk order: sets, vectors, vectors that read the
    // first row, row queries and row queries under the caller's lock.
    static std::vector<std::vector<K>> byKey(Handle& h, CTable_<K>& table, int i) {
        const Stored k = key(i);
        std::vector<std::vector<K>> walks;
        CHashSet<K> set;
        h.setQuery(k, k, set);
        std::vector<K> fromSet(set.begin(), set.end());
        std::sort(fromSet.begin(), fromSet.end());
        walks.push_back(fromSet);
        CVector<K> ids;
        h.vectorQuery(k, k, ids);
        walks.emplace_back(ids.begin(), ids.end());
        CVector<K> withRow;
        std::vector<K> read;
        h.vectorQuery(k, k, withRow, CFields::allFields(), 1, [&](K id, Row& row) {
            EXPECT_EQ(row[kField], field(classOf(row)));
            return read.push_back(id), true;
        });
        walks.emplace_back(withRow.begin(), withRow.end());
        EXPECT_EQ(read,
                  std::vector<K>(withRow.begin(), withRow.begin() + std::min<size_t>(1, withRow.size())));
        std::vector<K> rows;
        h.query(CFields::allFields(), k, k, [&](K id, Row&) { return rows.push_back(id), true; });
        walks.push_back(rows);
        std::vector<K> locked;
        {
            std::shared_lock lock(table.lock_);
            h.lockedQuery_(CFields::allFields(), k, k,
                           [&](K id, Row&) { return locked.push_back(id), true; });
        }
        walks.push_back(locked);
        return walks;
    }
    static std::vector<K> traverse(Handle& h, bool backward) {
        std::vector<K> ids;
        auto record = [&](K id, Row&) { return ids.push_back(id), true; };
        if constexpr (kComposite) {
            if (backward)
                h.traverseBackward(CFields::allFields(), record, kGroup);
            else
                h.traverseForward(CFields::allFields(), record, kGroup);
        } else {
            if (backward)
                h.traverseBackward(CFields::allFields(), record);
            else
                h.traverseForward(CFields::allFields(), record);
        }
        return ids;
    }
};

// Values of the hashed kinds on three shared keys, by class modulo 3.
cuint128 keyOfThirds(const cvar& value) {
    const cvar& x = value.deref();
    const cstr* text = x.isString() ? &static_cast<const cstr&>(x) : nullptr;
    const int64_t i = text ? std::stoll(std::string(text->data() + 1, text->size() - 1)) : int64_t(x);
    return (cuint128(uint64_t(i % 3 + 1)) << 64) | uint64_t(i % 3 + 1);
}

class SharedKeys {
public:
    SharedKeys() : saved_(detail::indexValueHash) { detail::indexValueHash = &keyOfThirds; }
    ~SharedKeys() { detail::indexValueHash = saved_; }
    SharedKeys(const SharedKeys&) = delete;
    SharedKeys& operator=(const SharedKeys&) = delete;

private:
    detail::IndexValueHash saved_;
};

template <class T> class IndexHistoryTest : public ::testing::Test {
protected:
    using K = typename T::RowId;
    using Of = Kind<K, typename T::Value>;
    using Handle = typename Of::Handle;

    test::TempDir dir;
    std::unique_ptr<CDatabase_> db;
    CTable_<K>* table = nullptr;
    std::unique_ptr<CTableData_<K>> changes;
    std::unique_ptr<Handle> index;
    std::unique_ptr<CTableIndex_<K, long long>> guardIndex;
    int64_t nextGuard = 1;

    void open(bool create) {
        index.reset();
        guardIndex.reset();
        changes.reset();
        db.reset();
        db = std::make_unique<CDatabase_>(cstr(dir.file("db")), create);
        table = create ? db->template createTable_<K>(cstr("t")) : db->template getTable_<K>(cstr("t"));
        changes = std::make_unique<CTableData_<K>>(table);
        index = std::make_unique<Handle>();
        index->init(table, kField, Handle::kUnique);
        guardIndex = std::make_unique<CTableIndex_<K, long long>>();
        guardIndex->init(table, kGuard, CTableIndex_<K, long long>::kUnique);
    }

    // Adds a pending row of class i; the guard is a fresh one unless given.
    void add(int i, int64_t reusedGuard = 0) {
        const K pending = changes->rowId();
        const int64_t g = reusedGuard ? reusedGuard : nextGuard++;
        Of::insert(*index, pending, i);
        guardIndex->insert(pending, g);
        changes->insert_(Row{cvar(0), Of::field(i), cvar(int64_t(i)), cvar(g)});
    }
    void commit() { test::commitIndexed(*changes, *index, *guardIndex); }

    // The present row of class i, by a scan.
    K rowOf(int i) {
        for (const auto& [id, row] : test::scanRows(*changes))
            if (classOf(row) == i) return K(id);
        ADD_FAILURE() << "no row of class " << i;
        return 0;
    }
    int64_t guardOf(int i) {
        Row row;
        EXPECT_TRUE(changes->get_(CFields::allFields(), rowOf(i), row));
        return int64_t(row[kGuard]);
    }
    void replace(int from, int to, int64_t reusedGuard = 0) {
        const K old = rowOf(from);
        const K pending = changes->rowId();
        add(to, reusedGuard);
        changes->update_(old, pending);
    }

    // The history: every case of the fixture's comment, in turn.
    void makeHistory() {
        for (int i = 1; i <= 6; ++i)
            add(i);
        commit();
        replace(1, 1);
        commit();
        for (int n = 0; n < 2; ++n) {
            replace(2, 2);
            commit();
        }
        for (int n = 0; n < 1000; ++n) {
            replace(3, 3);
            commit();
        }
        replace(4, 9);
        commit();
        replace(9, 4);
        commit();
        changes->erase_(rowOf(5));
        commit();
        add(5);
        commit();
        // A new row of class 7 and a replacement of class 6: the index under test takes their entries,
        // the guard refuses them.
        add(7, guardOf(2));
        EXPECT_EQ(errorOf([&] { commit(); }).rfind("non-unique value: ", 0), 0u);
        replace(6, 6, guardOf(1));
        EXPECT_EQ(errorOf([&] { commit(); }).rfind("non-unique value: ", 0), 0u);
    }

    // Every answer of the index against a scan of the present rows.
    void checkAgainstScan() {
        const test::ValueRows rows = test::scanRows(*changes);
        std::map<int, std::vector<K>> byClass;
        std::vector<std::pair<int, K>> ordered;
        for (const auto& [id, row] : rows) {
            ASSERT_EQ(row[kField], Of::field(classOf(row)));
            byClass[classOf(row)].push_back(K(id));
            ordered.emplace_back(classOf(row), K(id));
        }
        for (int i = 0; i <= kClasses; ++i) {
            SCOPED_TRACE("class " + std::to_string(i));
            const std::vector<K>& present = byClass[i];
            ASSERT_LE(present.size(), 1u);
            Row row{cvar(cstr("untouched"))};
            ASSERT_EQ(Of::get(*index, i, row), !present.empty());
            if (!present.empty()) {
                EXPECT_EQ(K(int64_t(row[0])), present[0]);
                EXPECT_EQ(classOf(row), i);
            } else {
                EXPECT_EQ(row, Row{cvar(cstr("untouched"))});
            }
            EXPECT_EQ(Of::has(*index, i), !present.empty());
            EXPECT_EQ(Of::byValue(*index, i), present);
            // Rows of every class on the same key, in commit order, which is row-id order.
            std::vector<K> sharing;
            for (const auto& [id, r] : rows)
                if (Of::sameKey(i, classOf(r))) sharing.push_back(K(id));
            for (const std::vector<K>& walk : Of::byKey(*index, *table, i))
                EXPECT_EQ(walk, sharing);
        }
        std::vector<K> forward = Of::traverse(*index, false), backward = Of::traverse(*index, true);
        EXPECT_EQ(backward, std::vector<K>(forward.rbegin(), forward.rend()));
        if constexpr (!Of::kHashed) {
            std::sort(ordered.begin(), ordered.end());
            std::vector<K> expected;
            for (const auto& [c, id] : ordered)
                expected.push_back(id);
            EXPECT_EQ(forward, expected);
        } else {
            std::sort(forward.begin(), forward.end());
            std::vector<K> expected;
            for (const auto& [id, r] : rows)
                expected.push_back(K(id));
            EXPECT_EQ(forward, expected);
        }
    }

    // A new row of every present class is refused and changes nothing; a replacement that keeps its value
    // is taken. Classes 7 and 8 are then inserted, 7 after the entries of its row that never became
    // present.
    void checkUniqueness() {
        const test::ValueRows before = test::scanRows(*changes);
        for (int i = 0; i <= kClasses; ++i) {
            bool present = false;
            for (const auto& [id, row] : before)
                present = present || classOf(row) == i;
            if (!present) continue;
            SCOPED_TRACE("duplicate of class " + std::to_string(i));
            add(i);
            EXPECT_EQ(errorOf([&] { commit(); }).rfind("non-unique value: ", 0), 0u);
        }
        EXPECT_EQ(test::scanRows(*changes), before);
        replace(3, 3);
        commit();
        for (int i : {7, 8}) {
            add(i);
            commit();
        }
        ASSERT_EQ(test::scanRows(*changes).size(), before.size() + 2);
    }

    void run() {
        open(true);
        makeHistory();
        checkAgainstScan();
        db->setMemoryLimit(1);
        checkUniqueness();
        checkAgainstScan();
        test::saveAll(*db);
        open(false);
        checkAgainstScan();
        changes->erase_(rowOf(7));
        changes->erase_(rowOf(8));
        commit();
        checkUniqueness();
        checkAgainstScan();
    }
};

TYPED_TEST_SUITE_P(IndexHistoryTest);

TYPED_TEST_P(IndexHistoryTest, LookUpsAnswerAsAScanOfThePresentRows) {
    this->run();
}

REGISTER_TYPED_TEST_SUITE_P(IndexHistoryTest, LookUpsAnswerAsAScanOfThePresentRows);

template <class T> class HashedIndexHistoryTest : public IndexHistoryTest<T> {};
TYPED_TEST_SUITE_P(HashedIndexHistoryTest);

TYPED_TEST_P(HashedIndexHistoryTest, ValuesOnSharedKeysStayApart) {
    const SharedKeys shared;
    ASSERT_TRUE(TestFixture::Of::sameKey(1, 4));
    ASSERT_FALSE(TestFixture::Of::sameKey(1, 2));
    this->run();
}

REGISTER_TYPED_TEST_SUITE_P(HashedIndexHistoryTest, ValuesOnSharedKeysStayApart);

} // namespace
} // namespace vx
