// The handle of a secondary index over one field of a table: it gathers the entries of the rows that the
// table's change set will insert, merges them into the table's paged index of the field when the change
// set commits, and answers lookups, range queries and walks in value order. Composite keys (a group key
// and a value, `vx::CMultiIndexValue_`) have the forms that stay within one group. The hashed kinds (V
// `vx::cvar` and its composite) keep hashes of values: their keys preselect rows, and lookups of a value
// confirm each row by the value its field holds.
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

#include "vx/CError.h"
#include "vx/CTable_.h"
#include "vx/cstr.h"
#include "vx/cvar.h"

namespace vx {

// The composite key of a multi-value column index: a 128-bit group key and a value, packed.
#pragma pack(push, 1)
template <class T> struct CMultiIndexValue_ {
    cuint128 group; // little-endian: the low 64 bits first
    T value;
};
#pragma pack(pop)

// The value kinds of secondary indexes, each once, with their kinds and storage type codes in
// schema-driven tables (`vx::CVarTable`). HASHED(X, kind, code, kind, code): any value (`vx::cvar`) by its
// hash, under both codes (texts and any value); its composite keeps the value's hash as unsigned long long.
// NUMERIC(X, kind, code, type): the value itself in its own type. SHARED(X, kind, code, type): the same,
// whose composite keys share one paged index with the hashed composite. Kind numbers count the numeric
// kinds first, then the two hashed ones.
#define VX_INDEX_VALUE_KINDS(HASHED, NUMERIC, SHARED, X)                                                     \
    HASHED(X, Str, "str", Var, "var")                                                                        \
    NUMERIC(X, U1, "u1", unsigned char)                                                                      \
    NUMERIC(X, I1, "i1", signed char)                                                                        \
    NUMERIC(X, U2, "u2", unsigned short)                                                                     \
    NUMERIC(X, I2, "i2", short)                                                                              \
    NUMERIC(X, U4, "u4", unsigned int)                                                                       \
    NUMERIC(X, I4, "i4", int)                                                                                \
    SHARED(X, U8, "u8", unsigned long long)                                                                  \
    NUMERIC(X, I8, "i8", long long)                                                                          \
    NUMERIC(X, F4, "f4", float)                                                                              \
    NUMERIC(X, F8, "f8", double)

// The value types of the handles, for both row-id widths: every kind in its single and composite form.
#define VX_TABLE_INDEX_HASHED_(X, ...) X(::vx::cvar) X(::vx::CMultiIndexValue_<::vx::cvar>)
#define VX_TABLE_INDEX_NUMERIC_(X, kind, code, type) X(type) X(::vx::CMultiIndexValue_<type>)
#define VX_TABLE_INDEX_KINDS(X)                                                                              \
    VX_INDEX_VALUE_KINDS(VX_TABLE_INDEX_HASHED_, VX_TABLE_INDEX_NUMERIC_, VX_TABLE_INDEX_NUMERIC_, X)

namespace detail {
// The keys of the hashed kinds: the 128-bit symbol-seeded hash of a value (or of a string value with this
// text) with its two words swapped, and its first word alone as the value part of composite keys.
cuint128 hashedIndexKey(const cvar& value);
cuint128 hashedIndexKey(const cstr& text);
unsigned long long compositeValueHash(const cvar& value);
// Whether two values are one value for a hashed index: equal values, and NaN with NaN, which hash alike.
bool sameIndexedValue(const cvar& a, const cvar& b);
} // namespace detail

// Row types that index lookups can fill: the value vector, or a row record built on it.
template <class T>
concept CCRow = std::derived_from<T, CVector<cvar>>;

namespace detail {
// What a handle over the value type V keeps in its paged index: V itself, except for the hashed kinds,
// which keep the 128-bit hash of a value, or a group key with the 64-bit hash of a value.
template <class V> struct IndexedAs {
    using Stored = V;
    static constexpr bool kHashed = false;
};
template <> struct IndexedAs<cvar> {
    using Stored = cuint128;
    static constexpr bool kHashed = true;
};
template <> struct IndexedAs<CMultiIndexValue_<cvar>> {
    using Stored = CMultiIndexValue_<unsigned long long>;
    static constexpr bool kHashed = true;
};

// Value is what callers pass as the value of a composite key, Part the type of the stored value part.
template <class V> struct CompositeOf {
    static constexpr bool kComposite = false;
    using Value = V; // unused: the group forms exist for composite keys only
    using Part = V;
};
template <class T> struct CompositeOf<CMultiIndexValue_<T>> {
    static constexpr bool kComposite = true;
    using Value = T;
    using Part = T;
};
template <> struct CompositeOf<CMultiIndexValue_<cvar>> {
    static constexpr bool kComposite = true;
    using Value = cvar;
    using Part = unsigned long long;
};
} // namespace detail

template <class K, class V> class CTableIndex_ {
public:
    using Row = CVector<cvar>;
    using RowCallback = std::function<bool(K, Row&)>;
    using UpdateMap = CHashMap<K, K>;
    // The key kept in the paged index and taken by the range operations.
    using Stored = typename detail::IndexedAs<V>::Stored;
    static constexpr bool kComposite = detail::CompositeOf<V>::kComposite;
    static constexpr bool kHashed = detail::IndexedAs<V>::kHashed;

    // Flag bit of `init`: the index holds each value for one live row at most.
    static constexpr unsigned long long kUnique = 1;

    CTableIndex_() = default;
    CTableIndex_(const CTableIndex_&) = delete;
    CTableIndex_& operator=(const CTableIndex_&) = delete;

    // Binds the handle to the table's index number `number`, opening or creating the index directory
    // "<number>.index" when the table does not hold it yet. The hashed kinds confirm their hits against
    // the row element at `position`; without it, the element of the same number.
    void init(CTable_<K>* table, unsigned long number, unsigned long long flags, unsigned long position);
    void init(CTable_<K>* table, unsigned long field, unsigned long long flags) {
        init(table, field, flags, field);
    }

    // Adds the entry of pending row `pending`; the list is unchanged when it cannot grow. Composite
    // hashed keys come with the value part already hashed (`detail::compositeValueHash`).
    void insert(K pending, const Stored& value) requires(!kHashed || kComposite) { push_(pending, value); }
    // The hashed kind: the key of the value or of a text, or a key that the caller computed.
    // (The constrained members' bodies are guarded as well: some compilers instantiate them in the
    // library's explicit instantiations of the other kinds.)
    void insert(K pending, const cvar& value) requires(kHashed && !kComposite) {
        if constexpr (kHashed && !kComposite) push_(pending, detail::hashedIndexKey(value));
    }
    void insert(K pending, const cstr& text) requires(kHashed && !kComposite) {
        if constexpr (kHashed && !kComposite) push_(pending, detail::hashedIndexKey(text));
    }
    void insert_(K pending, const cuint128& key) requires(kHashed && !kComposite) {
        if constexpr (kHashed && !kComposite) push_(pending, key);
    }

    // Sorts the pending entries by value; the floating kinds first refuse a NaN.
    void prepare();
    // Merges the pending entries into the paged index; the caller holds the table's exclusive lock.
    void commit(const UpdateMap& updates, K first);
    void clear() noexcept { pending_.clear(); }
    const CVector<std::pair<Stored, K>>& pending() const noexcept { return pending_; }

    // Walks between two keys, both included; descending when `to` is below `from`.
    void setQuery(Stored from, Stored to, CHashSet<K>& out);
    void vectorQuery(Stored from, Stored to, CVector<K>& out);
    // `vectorQuery` that also hands over the rows of the first `rows` ids it adds, in walk order, until
    // the callback returns false, which ends the walk.
    void vectorQuery(Stored from, Stored to, CVector<K>& out, const CFields& fields, uint64_t rows,
                     const RowCallback& callback);
    void query(const CFields& fields, Stored from, Stored to, const RowCallback& callback);
    // `query` for a caller that holds the table's lock (a check before a commit under the write lock).
    void lockedQuery_(const CFields& fields, Stored from, Stored to, const RowCallback& callback);
    // Calls `perRow` with each present row of `key` whose field holds `value` until it returns false, for
    // a caller that holds the table's lock; a unique index has one such row at most and ends there.
    void lockedHolders_(Stored key, const cvar& value, const std::function<bool(K)>& perRow);

    bool has(Stored value) requires(!kComposite && !kHashed) {
        CHashSet<K> found;
        setQuery(value, value, found);
        return !found.empty();
    }
    void traverseForward(const CFields& fields, const RowCallback& callback) requires(!kComposite) {
        traverse_(fields, callback, nullptr, false);
    }
    void traverseBackward(const CFields& fields, const RowCallback& callback) requires(!kComposite) {
        traverse_(fields, callback, nullptr, true);
    }
    // The first live row with exactly this value, with element 0 set to its row id; row stays as it was
    // when there is none.
    template <CCRow T>
    bool get(const CFields& fields, Stored value, T& row) requires(!kComposite && !kHashed) {
        return get_(fields, value, nullptr, row);
    }

    // The hashed kind looks a value up by its key; a row counts only when its field holds the value.
    bool has(const cvar& value) requires(kHashed && !kComposite) {
        if constexpr (kHashed && !kComposite) return has_(detail::hashedIndexKey(value), &value);
        return false;
    }
    template <CCRow T>
    bool get(const CFields& fields, const cvar& value, T& row) requires(kHashed && !kComposite) {
        return get_(fields, detail::hashedIndexKey(value), &value, row);
    }

    // The forms of composite keys that stay within group `group`. The hashed composite kind takes values,
    // which it hashes; a lookup of one value counts only rows whose field holds it.
    template <class T = typename detail::CompositeOf<V>::Value>
    bool has(const cuint128& group, const std::type_identity_t<T>& value) requires kComposite {
        return has_(key_(group, value), lookedUp_(value));
    }
    template <class T = typename detail::CompositeOf<V>::Value>
    void setQuery(const cuint128& group, const std::type_identity_t<T>& from,
                  const std::type_identity_t<T>& to, CHashSet<K>& out) requires kComposite {
        setQuery_(key_(group, from), key_(group, to), lookedUp_(from, to), out);
    }
    template <class T = typename detail::CompositeOf<V>::Value>
    void vectorQuery(const cuint128& group, std::type_identity_t<T> from, std::type_identity_t<T> to,
                     CVector<K>& out) requires(kComposite && !kHashed) {
        vectorQuery(key_(group, from), key_(group, to), out);
    }
    template <class T = typename detail::CompositeOf<V>::Value>
    void query(const CFields& fields, const cuint128& group, const std::type_identity_t<T>& from,
               const std::type_identity_t<T>& to, const RowCallback& callback) requires kComposite {
        query_(fields, key_(group, from), key_(group, to), lookedUp_(from, to), callback);
    }
    void traverseForward(const CFields& fields, const RowCallback& callback,
                         const cuint128& group) requires kComposite {
        traverse_(fields, callback, &group, false);
    }
    void traverseBackward(const CFields& fields, const RowCallback& callback,
                          const cuint128& group) requires kComposite {
        traverse_(fields, callback, &group, true);
    }
    template <CCRow R, class T = typename detail::CompositeOf<V>::Value>
    bool get(const CFields& fields, const cuint128& group, const std::type_identity_t<T>& value,
             R& row) requires kComposite {
        return get_(fields, key_(group, value), lookedUp_(value), row);
    }

private:
    using Part = typename detail::CompositeOf<V>::Part;

    void push_(K pending, const Stored& key) {
        try {
            pending_.push_back(std::pair<Stored, K>(key, pending));
        } catch (const std::bad_alloc&) {
            translateCurrentException();
        }
    }

    // A composite key of the group and a value; the hashed composite kind hashes the value.
    template <class T> static Stored key_(const cuint128& group, const T& value) {
        Stored key{};
        key.group = group;
        if constexpr (std::is_same_v<T, cvar>)
            key.value = detail::compositeValueHash(value);
        else
            key.value = value;
        return key;
    }

    // The value whose rows a lookup confirms: hashed kinds only, and for a range only one of equal
    // bounds, as a range between two hashes says nothing about values.
    template <class T> static const cvar* lookedUp_(const T& value) noexcept {
        if constexpr (kHashed)
            return &value;
        else
            return nullptr;
    }
    template <class T> static const cvar* lookedUp_(const T& from, const T& to) {
        if constexpr (kHashed)
            return detail::sameIndexedValue(from, to) ? &from : nullptr;
        else
            return nullptr;
    }

    // The walks with the hashed kinds' confirmation: `value`, when not null, must be the field's value.
    bool has_(Stored key, const cvar* value);
    void setQuery_(Stored from, Stored to, const cvar* value, CHashSet<K>& out);
    void query_(const CFields& fields, Stored from, Stored to, const cvar* value,
                const RowCallback& callback);
    bool find_(const CFields& fields, Stored key, const cvar* value, Row& row);
    // Every row in value order, or of one group (composite kinds, `group` not null).
    void traverse_(const CFields& fields, const RowCallback& callback, const cuint128* group, bool backward);

    template <class T> bool get_(const CFields& fields, Stored key, const cvar* value, T& row) {
        Row found;
        if (!find_(fields, key, value, found)) return false;
        static_cast<Row&>(row) = std::move(found);
        return true;
    }

    CTable_<K>* table_ = nullptr;
    // The row element that the indexed values come from.
    unsigned long position_ = 0;
    CVector<std::pair<Stored, K>> pending_;
    void* index_ = nullptr;
};

// The library holds the handles of every kind for both row-id widths.
#define VX_EXTERN_TABLE_INDEX_(V)                                                                            \
    extern template class CTableIndex_<unsigned int, V>;                                                     \
    extern template class CTableIndex_<unsigned long long, V>;
VX_TABLE_INDEX_KINDS(VX_EXTERN_TABLE_INDEX_)
#undef VX_EXTERN_TABLE_INDEX_

} // namespace vx
