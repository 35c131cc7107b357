// The composite index that backs a key of several columns: CREATE TABLE lists one of the key's columns as
// the index's value and the others, in key order, as its group; a table without that index is checked and
// read by scans. The statements stage every row's index entries themselves, so that a row whose numeric
// value column holds a null (no key) has none in the composite index.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "sql/base/Binding.h"
#include "store/CVarTable.h"

namespace vx::rk {

// The composite index over value field `value` and group fields `group` in that order (0-based fields);
// null when the table has none.
template <class K>
const typename CVarTable<K>::Index* compositeIndexOf(const CVarTable<K>& table, uint64_t value,
                                                     const std::vector<uint64_t>& group) {
    for (const auto& index : table.indices()) {
        if (!index.composite || !index.index || index.position != value + 1 ||
            index.positions.size() != group.size())
            continue;
        bool same = true;
        for (size_t i = 0; i < group.size(); ++i)
            same = same && index.positions[i] == group[i] + 1;
        if (same) return &index;
    }
    return nullptr;
}

// The composite index that backs a key of several columns (0-based fields in key order): its value is one
// of the key's columns, its group the others in key order. Null when the table has none.
template <class K>
const typename CVarTable<K>::Index* keyIndexOf(const CVarTable<K>& table, const std::vector<uint64_t>& key) {
    if (key.size() < 2) return nullptr;
    for (size_t v = 0; v < key.size(); ++v) {
        std::vector<uint64_t> group;
        for (size_t i = 0; i < key.size(); ++i)
            if (i != v) group.push_back(key[i]);
        if (const auto* index = compositeIndexOf(table, key[v], group)) return index;
    }
    return nullptr;
}

// Whether a composite index holds every row of its table: a numeric value can be no null, so rows whose
// value column holds one are not entered (they are no key, and equalities never find them).
inline bool keyIndexHoldsEveryRow(const detail::TableInfo& info, uint64_t valueField) {
    const detail::FieldInfo& field = info.fields[valueField];
    return field.notNull || field.type == "str" || field.type == "var";
}

// Whether a row has an entry in a composite index.
template <class K> bool keyIndexHolds(const typename CVarTable<K>::Index& index, const CVector<cvar>& row) {
    return index.kind == CVarTable<K>::Str || index.kind == CVarTable<K>::Var ||
           !row[index.position].deref().isNull();
}

// Stages the entries of a row that is about to become the table's next pending row in every index, as the
// table stages them, but none in a composite index that cannot hold it.
template <class K> void stageIndexEntries(CVarTable<K>& table, const CVector<cvar>& row) {
    for (const auto& index : table.indices()) {
        if (index.composite) {
            if (!keyIndexHolds<K>(index, row)) continue;
            table.template withIndex_<true>(index, [&](auto& handle) {
                using Handle = std::remove_reference_t<decltype(handle)>;
                handle.insert(table.rowId(), CVarTable<K>::template indexKey_<Handle>(index, row));
            });
        } else {
            table.template withIndex_<false>(index, [&](auto& handle) {
                using Handle = std::remove_reference_t<decltype(handle)>;
                const auto key = CVarTable<K>::template indexKey_<Handle>(index, row);
                if constexpr (Handle::kHashed)
                    handle.insert_(table.rowId(), key);
                else
                    handle.insert(table.rowId(), key);
            });
        }
    }
}

// Whether an integer is within the integer type T of an index's keys: one beyond it is in no stored row.
template <class T> bool fitsKeyPart(int64_t value) {
    if constexpr (std::is_signed_v<T>)
        return value >= int64_t(std::numeric_limits<T>::min()) &&
               value <= int64_t(std::numeric_limits<T>::max());
    else
        return value >= 0 && uint64_t(value) <= uint64_t(std::numeric_limits<T>::max());
}

// The composite key of stored values: the group key of the group values, then the value in the index's
// own form (a text's hash for the hashed kind). The integer value must fit the value type.
template <class Handle>
typename Handle::Stored compositeKey(const cvar* const* group, size_t count, const cvar& value) {
    using Stored = typename Handle::Stored;
    Stored key{};
    key.group = CVarTable<unsigned int>::groupKey_(group, count);
    if constexpr (Handle::kHashed)
        key.value = vx::detail::compositeValueHash(value);
    else
        key.value = static_cast<decltype(key.value)>(value);
    return key;
}

} // namespace vx::rk
