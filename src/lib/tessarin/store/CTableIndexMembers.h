// The members of the secondary index handles: binding to the table's paged index of a field, the commit
// of pending entries and the read operations, all through the walks of IndexAccess; the hashed kinds
// confirm their hits against the indexed field of the rows.
#pragma once

#include "store/CTableIndex_.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "store/CTableData_.h"
#include "store/Index.h"
#include "store/IndexAccess.h"
#include "store/StoreFiles.h"
#include "vx/CError.h"
#include "vx/cPath.h"

namespace vx {

namespace detail {

// The field of a row, none where the row is shorter.
inline const cvar& fieldOf(const CVector<cvar>& row, unsigned long field) {
    static const cvar missing;
    return field < row.size() ? row[field] : missing;
}

// How the walks of a handle over V end a look-up of one key: where the keys are the values, at its
// present row in a unique index; the hashed kinds' callers confirm the values and end it themselves.
template <class K, class V>
inline constexpr auto keysOf =
    CTableIndex_<K, V>::kHashed ? IndexAccess<K, typename CTableIndex_<K, V>::Stored>::Keys::Hashed
                                : IndexAccess<K, typename CTableIndex_<K, V>::Stored>::Keys::Value;

inline CFields onlyField(unsigned long field) {
    CFields selection;
    selection.fields.resize(field + 1, 0);
    selection.fields[field] = 1;
    return selection;
}

// Whether the live row `rowId` holds `value` in `field`. The caller holds the table lock.
template <class K> bool rowHolds(CTable_<K>& table, unsigned long field, K rowId, const cvar& value) {
    CVector<cvar> row;
    return table.get(onlyField(field), rowId, row) && sameIndexedValue(fieldOf(row, field), value);
}

// Calls `perRow` with each present row of `key` that holds `value` in `field` (any present row of the key
// when `value` is null) until it returns false. A unique index holds a value for one present row: the
// look-up ends there. With `lockHeld` the caller holds the table's lock.
template <class K, class Stored, class F>
void eachHolder(CTable_<K>& table, void* index, unsigned long field, Stored key, const cvar* value,
                bool lockHeld, F&& perRow) {
    const bool unique = static_cast<typename CTable_<K>::template NumIndex<Stored>*>(index)->unique_;
    auto perRecord = [&](K rowId) {
        if (value ? !rowHolds(table, field, rowId, *value) : !table.isLive(rowId)) return true;
        return perRow(rowId) && !unique;
    };
    if (lockHeld)
        IndexAccess<K, Stored>::lockedLookUp(index, key, perRecord);
    else
        IndexAccess<K, Stored>::lookUp(&table, index, key, perRecord);
}

// The confirmation of a unique hashed index's check: pending rows of the committing change set and stored
// rows compared by the field's value.
template <class K> struct SameFieldValue {
    CTable_<K>& table;
    const CTableData_<K>& changes;
    unsigned long field;

    const cvar& pendingValue(K pending) const { return fieldOf(changes.rows_[pending], field); }
    bool pending(K a, K b) const { return sameIndexedValue(pendingValue(a), pendingValue(b)); }
    bool stored(K pending, K rowId) const { return rowHolds(table, field, rowId, pendingValue(pending)); }
};

// Makes a new index directory whole under a staging name, its unique flag as asked, and renames it into
// place: a crash leaves no index or one that binds again with the flags it was made with.
template <class PagedIndex, class K>
std::unique_ptr<PagedIndex> createIndexDirectory(CTable_<K>* table, const std::string& path, bool unique) {
    const std::string staging = path + kPendingSuffix;
    removeTree(*table->database_, staging);
    auto made = std::make_unique<PagedIndex>(table, staging, true);
    try {
        if (unique) {
            made->setUnique(true);
            made->saveMeta();
        }
        renamePath(staging, path);
    } catch (...) {
        try {
            removeTree(*table->database_, staging);
        } catch (...) {
        }
        throw;
    }
    made->setPath(path);
    made->name_ = cFileName(cstr(path));
    return made;
}

} // namespace detail

template <class K, class V>
void CTableIndex_<K, V>::init(CTable_<K>* table, unsigned long indexNumber, unsigned long long flags,
                              unsigned long position) {
    using PagedIndex = typename CTable_<K>::template NumIndex<Stored>;
    table_ = table;
    position_ = position;
    const bool unique = (flags & kUnique) != 0;
    const std::string number = std::to_string(indexNumber);
    // Binds a registered index; false when none is registered under the number.
    const auto bindRegistered = [&] {
        const auto found = table->indexes_.find(indexNumber);
        if (found == table->indexes_.end()) return false;
        auto* typed = dynamic_cast<PagedIndex*>(found->second.get());
        if (!typed) throw CError("index type mismatch: " + number);
        if (typed->unique_ != unique) throw CError("index uniqueness mismatch: " + number);
        index_ = typed;
        return true;
    };
    // A registered index is bound under the shared lock: a walk of this table on the same thread (a
    // statement whose subquery opens the table it changes) holds it shared and would never let the
    // exclusive lock in.
    {
        std::shared_lock shared(table->lock_);
        if (bindRegistered()) return;
    }
    std::unique_lock lock(table->lock_);
    if (bindRegistered()) return;
    const std::string path = table->path_ + "/" + number + ".index";
    const bool exists = detail::pathExists(path);
    std::unique_ptr<PagedIndex> made;
    if (exists) {
        made = std::make_unique<PagedIndex>(table, path, false);
        if (made->unique_ != unique) throw CError("index uniqueness mismatch: " + number);
    } else {
        made = detail::createIndexDirectory<PagedIndex>(table, path, unique);
    }
    PagedIndex* bound = made.get();
    table->indexes_.emplace(indexNumber, std::move(made));
    table->clean_.store(false, std::memory_order_release);
    index_ = bound;
}

template <class K, class V> void CTableIndex_<K, V>::prepare() {
    for (const auto& entry : pending_)
        if (!IndexKind<Stored>::orderable(entry.first)) throw CError(kNaNIndexValue);
    // Equal values keep the order of their pending rows.
    std::sort(pending_.begin(), pending_.end(),
              [](const std::pair<Stored, K>& a, const std::pair<Stored, K>& b) {
                  if (IndexKind<Stored>::less(a.first, b.first)) return true;
                  if (IndexKind<Stored>::less(b.first, a.first)) return false;
                  return a.second < b.second;
              });
}

template <class K, class V> void CTableIndex_<K, V>::commit(const UpdateMap& updates, K first) {
    auto* index = static_cast<typename CTable_<K>::template NumIndex<Stored>*>(index_);
    const CTableData_<K>* changes = table_->committing_;
    if constexpr (kHashed)
        if (changes) {
            index->append(updates, pending_, first, detail::SameFieldValue<K>{*table_, *changes, position_});
            return;
        }
    index->append(updates, pending_, first);
}

template <class K, class V> void CTableIndex_<K, V>::setQuery(Stored from, Stored to, CHashSet<K>& out) {
    detail::IndexAccess<K, Stored>::select(table_, index_, from, to, detail::keysOf<K, V>, out);
}

template <class K, class V> void CTableIndex_<K, V>::vectorQuery(Stored from, Stored to, CVector<K>& out) {
    detail::IndexAccess<K, Stored>::select(table_, index_, from, to, detail::keysOf<K, V>, out);
}

template <class K, class V>
void CTableIndex_<K, V>::vectorQuery(Stored from, Stored to, CVector<K>& out, const CFields& fields,
                                     uint64_t rows, const RowCallback& callback) {
    detail::IndexAccess<K, Stored>::selectFirstRows(table_, index_, from, to, detail::keysOf<K, V>, out,
                                                    fields, rows, callback);
}

template <class K, class V>
void CTableIndex_<K, V>::query(const CFields& fields, Stored from, Stored to, const RowCallback& callback) {
    detail::IndexAccess<K, Stored>::queryRows(table_, index_, fields, from, to, detail::keysOf<K, V>,
                                              callback);
}

template <class K, class V>
void CTableIndex_<K, V>::lockedQuery_(const CFields& fields, Stored from, Stored to,
                                      const RowCallback& callback) {
    detail::IndexAccess<K, Stored>::lockedQueryRows(table_, index_, fields, from, to, detail::keysOf<K, V>,
                                                    callback);
}

template <class K, class V>
void CTableIndex_<K, V>::lockedHolders_(Stored key, const cvar& value, const std::function<bool(K)>& perRow) {
    detail::eachHolder<K, Stored>(*table_, index_, position_, key, &value, true, perRow);
}

template <class K, class V> bool CTableIndex_<K, V>::has_(Stored key, const cvar* value) {
    bool found = false;
    detail::eachHolder<K, Stored>(*table_, index_, position_, key, value, false, [&](K) {
        found = true;
        return false;
    });
    return found;
}

template <class K, class V>
void CTableIndex_<K, V>::setQuery_(Stored from, Stored to, const cvar* value, CHashSet<K>& out) {
    if (!value) return setQuery(from, to, out);
    // A value to confirm comes with equal bounds: one key.
    detail::eachHolder<K, Stored>(*table_, index_, position_, from, value, false, [&](K rowId) {
        try {
            out.insert(rowId);
        } catch (const std::bad_alloc&) {
            translateCurrentException();
        }
        return true;
    });
}

template <class K, class V>
void CTableIndex_<K, V>::query_(const CFields& fields, Stored from, Stored to, const cvar* value,
                                const RowCallback& callback) {
    if (!value) return query(fields, from, to, callback);
    detail::eachHolder<K, Stored>(*table_, index_, position_, from, value, false, [&](K rowId) {
        Row row;
        if (!table_->get(fields, rowId, row)) return true;
        return callback(rowId, row);
    });
}

template <class K, class V>
bool CTableIndex_<K, V>::find_(const CFields& fields, Stored key, const cvar* value, Row& row) {
    bool found = false;
    query_(fields, key, key, value, [&](K rowId, Row& values) {
        row = std::move(values);
        if (row.empty()) row.push_back(cvar());
        row[0] = cvar(int64_t(uint64_t(rowId)));
        found = true;
        return false;
    });
    return found;
}

template <class K, class V>
void CTableIndex_<K, V>::traverse_(const CFields& fields, const RowCallback& callback, const cuint128* group,
                                   bool backward) {
    Stored lowest, highest;
    if constexpr (kComposite) {
        lowest = key_(*group, IndexKind<Part>::minimum());
        highest = key_(*group, IndexKind<Part>::maximum());
    } else {
        lowest = IndexKind<Stored>::minimum();
        highest = IndexKind<Stored>::maximum();
    }
    if (backward)
        query(fields, highest, lowest, callback);
    else
        query(fields, lowest, highest, callback);
}

} // namespace vx
