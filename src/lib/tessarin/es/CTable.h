// Typed tables over the table store. A row class names its table, its row-id width and its indexes (one
// key descriptor per index, in index-number order); CTable<T> keeps the table's change set with one index
// handle per descriptor and commits them together. CDatabase::compact<T> rewrites such a table.
#pragma once

#include <cmath>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <tuple>
#include <type_traits>
#include <utility>

#include "store/CTableData_.h"
#include "store/CTableIndexMembers.h"
#include "vx/CDatabase.h"
#include "vx/CError.h"
#include "vx/cvar.h"

namespace vx {

// Names element `Position` of a row class, read as T.
template <class T, unsigned Position, unsigned Flags> struct CField {
    using type = T;
    static constexpr unsigned position = Position;
};

namespace detail {

inline constexpr unsigned kNoField = ~0u;

// H(x, s): the 128-bit hash of an integer value holding the id.
inline cuint128 idHash(uint64_t id, uint64_t seed) {
    return cvar::hash128(cvar(int64_t(id)), seed);
}

// G1, G2, G3: the ids' hashes seeded with their positions, XORed.
inline cuint128 groupOf(std::initializer_list<uint64_t> ids) {
    cuint128 group = 0;
    uint64_t seed = 0;
    for (uint64_t id : ids)
        group ^= idHash(id, seed++);
    return group;
}

// The hash under which texts are indexed and looked up.
inline cuint128 textHash(const cvar& text) {
    return cvar::hash128(text, cSymbolSeed);
}

// An index over element `Position`, converted to V.
template <class V, unsigned Position> struct FieldKey {
    using Value = V;
    static constexpr unsigned field = Position;
    static V of(const CVector<cvar>& row) { return static_cast<V>(row[Position]); }
};

// An index over the hash of the text at `Position`; hits are checked against the text.
template <unsigned Position> struct TextHashKey {
    using Value = cuint128;
    static constexpr unsigned field = Position;
    static cuint128 of(const CVector<cvar>& row) { return textHash(row[Position]); }
};

// A composite index: the group of the ids at `GroupPositions`, then the element at `ValuePosition` as T.
template <class T, unsigned ValuePosition, unsigned... GroupPositions> struct GroupKey {
    using Value = CMultiIndexValue_<T>;
    static constexpr unsigned field = kNoField;
    static Value of(const CVector<cvar>& row) {
        Value key{};
        key.group = groupOf({uint64_t(static_cast<unsigned long long>(row[GroupPositions]))...});
        key.value = static_cast<T>(row[ValuePosition]);
        return key;
    }
};

// A composite index grouped by the hash of the value at `HashPosition`, with the id at `ValuePosition`.
template <unsigned HashPosition, unsigned ValuePosition> struct ValueHashKey {
    using Value = CMultiIndexValue_<unsigned int>;
    static constexpr unsigned field = kNoField;
    static Value of(const CVector<cvar>& row) {
        Value key{};
        key.group = cvar::hash128(row[HashPosition], 0);
        key.value = static_cast<unsigned int>(row[ValuePosition]);
        return key;
    }
};

template <class V> inline constexpr bool kFloatKey = std::is_floating_point_v<V>;
template <class T> inline constexpr bool kFloatKey<CMultiIndexValue_<T>> = std::is_floating_point_v<T>;

template <class V> bool isNaNKey(const V& key) {
    if constexpr (std::is_floating_point_v<V>)
        return std::isnan(key);
    else {
        const auto value = key.value;
        return std::isnan(value);
    }
}

template <class K, class Keys> struct IndexHandles;
template <class K, class... D> struct IndexHandles<K, std::tuple<D...>> {
    using type = std::tuple<CTableIndex_<K, typename D::Value>...>;
};

// The number of the index whose key is element `Position`.
template <class Keys, unsigned Position, size_t I = 0> constexpr size_t indexOfField() {
    static_assert(I < std::tuple_size_v<Keys>, "no index over that field");
    if constexpr (std::tuple_element_t<I, Keys>::field == Position)
        return I;
    else
        return indexOfField<Keys, Position, I + 1>();
}

// A selection of the given row elements.
inline CFields fieldsOf(std::initializer_list<unsigned> positions) {
    CFields fields;
    for (unsigned p : positions) {
        if (fields.fields.size() <= p) fields.fields.resize(p + 1, 0);
        fields.fields[p] = 1;
    }
    return fields;
}

} // namespace detail

// A row of a typed table: element 0 the row id (0 while unstored), then `Width` - 1 columns, null at first.
template <size_t Width> struct CRow : CVector<cvar> {
    static constexpr size_t width = Width;
    CRow() : CVector<cvar>(Width) { (*this)[0] = cvar(int64_t(0)); }
};

template <class T> class CTable {
public:
    using K = typename T::RowId;
    using Keys = typename T::Keys;
    using Row = CVector<cvar>;
    using Handles = typename detail::IndexHandles<K, Keys>::type;
    static constexpr size_t kIndexes = std::tuple_size_v<Keys>;
    template <size_t I> using Handle = std::tuple_element_t<I, Handles>;

    // Opens (create false) or creates the table of the row class, or of another name, with its indexes.
    CTable(CDatabase& database, bool create) : CTable(database, cstr(T::name()), create) {}
    CTable(CDatabase& database, const cstr& name, bool create)
        : data_(create ? database.createTable_<K>(name) : database.getTable_<K>(name)) {
        initIndexes_(std::make_index_sequence<kIndexes>());
    }
    CTable(const CTable&) = delete;
    CTable& operator=(const CTable&) = delete;

    // Adds the row's key to every index and the row to the change set.
    void insert(T row) {
        try {
            const K pending = K(data_.rows_.size());
            insertKeys_(row, pending, std::make_index_sequence<kIndexes>());
            data_.insert_(static_cast<Row&&>(std::move(row)));
        } catch (...) {
            dropPending_();
            throw;
        }
    }

    void erase(K rowId) { data_.erase_(rowId); }

    // Makes the pending rows and erasures durable with their index entries; on failure nothing stays
    // pending and the table is as it was.
    void commit() {
        bool reserved = false;
        K first = 0;
        bool locked = false;
        try {
            prepare_(std::make_index_sequence<kIndexes>());
            data_.writeLock_();
            locked = true;
            first = data_.getCommitRowId_();
            reserved = true;
            commitIndexes_(first, std::make_index_sequence<kIndexes>());
            data_.commit_(first);
        } catch (...) {
            if (reserved) data_.rollback_(first);
            dropPending_();
            if (locked) data_.writeUnlock_();
            throw;
        }
        dropPending_();
        data_.writeUnlock_();
    }

    // Every stored row in ascending row-id order until the callback returns false.
    void rowQuery_(const CFields& fields, const std::function<bool(T&)>& callback) {
        data_.traverseForward_(fields, wrap_(callback));
    }

    // The visits of index I; the composite forms take the group key first.
    template <size_t I, class... A>
    void query(const CFields& fields, const std::function<bool(T&)>& callback, A&&... bounds) {
        std::get<I>(indexes_).query(fields, std::forward<A>(bounds)..., wrap_(callback));
    }
    template <size_t I, class... G>
    void traverseForward(const CFields& fields, const std::function<bool(T&)>& callback, G&&... group) {
        std::get<I>(indexes_).traverseForward(fields, wrap_(callback), std::forward<G>(group)...);
    }
    template <size_t I, class... G>
    void traverseBackward(const CFields& fields, const std::function<bool(T&)>& callback, G&&... group) {
        std::get<I>(indexes_).traverseBackward(fields, wrap_(callback), std::forward<G>(group)...);
    }
    template <size_t I, class... A> bool get(const CFields& fields, T& row, A&&... key) {
        return std::get<I>(indexes_).get(fields, std::forward<A>(key)..., row);
    }

    // The row with the largest value of field F, read through the index over it; false on an empty table.
    template <class F> bool getMax(T& row) {
        constexpr size_t index = detail::indexOfField<Keys, F::position>();
        bool found = false;
        traverseBackward<index>(detail::fieldsOf({F::position}), [&](T& visited) {
            row = std::move(visited);
            found = true;
            return false;
        });
        return found;
    }

private:
    static std::function<bool(K, Row&)> wrap_(const std::function<bool(T&)>& callback) {
        return [&callback](K rowId, Row& values) {
            T row;
            static_cast<Row&>(row) = std::move(values);
            if (row.size() < T::width) row.resize(T::width);
            row[0] = cvar(int64_t(uint64_t(rowId)));
            return callback(row);
        };
    }

    template <size_t... I> void initIndexes_(std::index_sequence<I...>) {
        (std::get<I>(indexes_).init(data_.table(), I, 0), ...);
    }
    template <size_t... I> void insertKeys_(const T& row, K pending, std::index_sequence<I...>) {
        (std::get<I>(indexes_).insert(pending, std::tuple_element_t<I, Keys>::of(row)), ...);
    }
    template <size_t... I> void prepare_(std::index_sequence<I...>) { (prepareOne_<I>(), ...); }
    template <size_t I> void prepareOne_() {
        auto& handle = std::get<I>(indexes_);
        using V = typename std::tuple_element_t<I, Keys>::Value;
        if constexpr (detail::kFloatKey<V>)
            for (const auto& [key, pending] : handle.pending())
                if (detail::isNaNKey(key)) throw CError("NaN is not a valid index value");
        handle.prepare();
    }
    template <size_t... I> void commitIndexes_(K first, std::index_sequence<I...>) {
        (std::get<I>(indexes_).commit(data_.updateMap(), first), ...);
    }
    void dropPending_() noexcept {
        std::apply([](auto&... handle) { (handle.clear(), ...); }, indexes_);
        data_.clear_();
    }

    CTableData_<K> data_;
    Handles indexes_;
};

// Rewrites table T without its erased rows, `batch` rows per commit. The old table is renamed aside until
// the copy holds its name, so that an interrupted compaction is finished or undone when the store opens
// (recoverCompaction).
template <class T> void CDatabase::compact(unsigned long long batch) {
    using K = typename T::RowId;
    const cstr name(T::name());
    const cstr copyName = name + ".compact";
    const cstr asideName = name + ".old";
    {
        CTable<T> source(*this, name, false);
        CTable<T> copy(*this, copyName, true);
        unsigned long long count = 0;
        source.rowQuery_(CFields::allFields(), [&](T& row) {
            row[0] = cvar(int64_t(0));
            copy.insert(std::move(row));
            if (++count % batch == 0) copy.commit();
            return true;
        });
        copy.commit();
    }
    // Each rename saves the table it moves first, so the copy is on disk before it takes the name.
    renameTable<K>(name, asideName);
    renameTable<K>(copyName, name);
    eraseTable(asideName);
}

namespace detail {

// Finishes or undoes a compaction of table T that the process did not complete: a copy that holds the
// table's name wins and the old table goes; otherwise the old table comes back and the copy goes.
template <class T> void recoverCompaction(CDatabase& database) {
    using K = typename T::RowId;
    constexpr bool rowId32 = std::is_same_v<K, unsigned int>;
    const cstr name(T::name());
    const cstr copyName = name + ".compact";
    const cstr asideName = name + ".old";
    if (database.exists_(asideName, rowId32)) {
        if (database.exists_(name, rowId32)) {
            database.eraseTable(asideName);
        } else {
            database.eraseTable(copyName);
            database.renameTable<K>(asideName, name);
        }
    }
    if (database.exists_(copyName, rowId32)) {
        if (database.exists_(name, rowId32))
            database.eraseTable(copyName);
        else
            database.renameTable<K>(copyName, name);
    }
}

} // namespace detail

} // namespace vx
