// The handle of a secondary index over one field of a table: it gathers the entries of the rows that the
// table's change set will insert, merges them into the table's paged index of the field when the change
// set commits, and answers lookups, range queries and walks in value order. Composite keys (a group key
// and a value) have the forms that stay within one group.
//
// Calling order of a commit, under the table's exclusive lock from step 2: `prepare` on every handle;
// writeLock_; getCommitRowId_; `commit` on every handle with the update map and the first row id;
// commit_; then `clear` every handle and the change set. When a `commit` fails, rollback_ the change set
// before clearing.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

#include "store/CFields.h"
#include "store/CMultiIndexValue_.h"
#include "store/CTable_.h"
#include "vx/CError.h"
#include "vx/cvar.h"

namespace vx {

// Row types that index lookups can fill: the value vector, or a row record built on it.
template <class T>
concept CCRow = std::derived_from<T, CVector<cvar>>;

namespace detail {
template <class V> struct CompositeOf {
    static constexpr bool kComposite = false;
    using Value = V; // unused: the group forms exist for composite keys only
};
template <class T> struct CompositeOf<CMultiIndexValue_<T>> {
    static constexpr bool kComposite = true;
    using Value = T;
};
} // namespace detail

template <class K, class V> class CTableIndex_ {
public:
    using Row = CVector<cvar>;
    using RowCallback = std::function<bool(K, Row&)>;
    using UpdateMap = CHashMap<K, K>;
    static constexpr bool kComposite = detail::CompositeOf<V>::kComposite;

    // Flag bit of `init`: the index holds each value for one live row at most.
    static constexpr unsigned long long kUnique = 1;

    CTableIndex_() = default;
    CTableIndex_(const CTableIndex_&) = delete;
    CTableIndex_& operator=(const CTableIndex_&) = delete;

    // Binds the handle to the table's index of the field, opening or creating the index directory
    // "<field>.index" when the table does not hold it yet.
    void init(CTable_<K>* table, unsigned long field, unsigned long long flags);

    // Adds the entry of pending row `pending`; the list is unchanged when it cannot grow.
    void insert(K pending, const V& value) {
        try {
            pending_.push_back(std::pair<V, K>(value, pending));
        } catch (const std::bad_alloc&) {
            translateCurrentException();
        }
    }
    // Sorts the pending entries by value.
    void prepare();
    // Merges the pending entries into the paged index; the caller holds the table's exclusive lock.
    void commit(const UpdateMap& updates, K first);
    void clear() noexcept { pending_.clear(); }
    const CVector<std::pair<V, K>>& pending() const noexcept { return pending_; }

    // Walks between two values, both included; descending when `to` is below `from`.
    void setQuery(V from, V to, CHashSet<K>& out);
    void vectorQuery(V from, V to, CVector<K>& out);
    void query(const CFields& fields, V from, V to, const RowCallback& callback);

    bool has(V value) requires(!kComposite) {
        CHashSet<K> found;
        setQuery(value, value, found);
        return !found.empty();
    }
    void traverseForward(const CFields& fields, const RowCallback& callback) requires(!kComposite);
    void traverseBackward(const CFields& fields, const RowCallback& callback) requires(!kComposite);
    // The first live row with exactly this value, with element 0 set to its row id; row stays as it was
    // when there is none.
    template <CCRow T> bool get(const CFields& fields, V value, T& row) requires(!kComposite) {
        return get_(fields, value, row);
    }

    // The forms of composite keys that stay within group `group`.
    template <class T = typename detail::CompositeOf<V>::Value>
    bool has(const cuint128& group, T value) requires kComposite {
        CHashSet<K> found;
        setQuery(key_(group, value), key_(group, value), found);
        return !found.empty();
    }
    template <class T = typename detail::CompositeOf<V>::Value>
    void setQuery(const cuint128& group, T from, T to, CHashSet<K>& out) requires kComposite {
        setQuery(key_(group, from), key_(group, to), out);
    }
    template <class T = typename detail::CompositeOf<V>::Value>
    void vectorQuery(const cuint128& group, T from, T to, CVector<K>& out) requires kComposite {
        vectorQuery(key_(group, from), key_(group, to), out);
    }
    template <class T = typename detail::CompositeOf<V>::Value>
    void query(const CFields& fields, const cuint128& group, T from, T to,
               const RowCallback& callback) requires kComposite {
        query(fields, key_(group, from), key_(group, to), callback);
    }
    void traverseForward(const CFields& fields, const RowCallback& callback,
                         const cuint128& group) requires kComposite;
    void traverseBackward(const CFields& fields, const RowCallback& callback,
                          const cuint128& group) requires kComposite;
    template <CCRow R, class T = typename detail::CompositeOf<V>::Value>
    bool get(const CFields& fields, const cuint128& group, T value, R& row) requires kComposite {
        return get_(fields, key_(group, value), row);
    }

private:
    template <class T> static V key_(const cuint128& group, T value) noexcept {
        V key{};
        key.group = group;
        key.value = value;
        return key;
    }

    template <class T> bool get_(const CFields& fields, V value, T& row) {
        bool found = false;
        query(fields, value, value, [&](K rowId, Row& values) {
            static_cast<Row&>(row) = std::move(values);
            if (row.empty()) row.push_back(cvar());
            row[0] = cvar(int64_t(uint64_t(rowId)));
            found = true;
            return false;
        });
        return found;
    }

    CTable_<K>* table_ = nullptr;
    CVector<std::pair<V, K>> pending_;
    void* index_ = nullptr;
};

} // namespace vx
