// The walks of a secondary index: between two bounds, both included, ascending when the second is not
// below the first and descending otherwise, under the table's shared lock; the visited records become
// rows with selected fields or row ids in a set or vector. Rows the index still lists but the table no
// longer holds are passed over. V is the stored kind of the paged index.
//
// A unique index holds a value for one present row at most, and the entries of a value are in commit
// order, so a row replaced many times leaves its older entries before the present one. A look-up of one
// value there walks the value's entries newest first and ends at its present row, whatever the row's
// history. Where keys are not the values (the hashed kinds, whose keys several values may share), only
// the caller, which confirms the values, knows where to end.
#pragma once

#include <mutex>
#include <new>
#include <shared_mutex>

#include "store/CDatabase_.h"
#include "store/CTable_.h"
#include "store/DataIndex.h"
#include "store/Index.h"
#include "store/RowCursor.h"
#include "vx/CError.h"

namespace vx::detail {

template <class K, class V> struct IndexAccess {
    using Table = CTable_<K>;
    using PagedIndex = typename Table::template NumIndex<V>;
    using Row = CVector<cvar>;
    using RowCallback = std::function<bool(K, Row&)>;

    // How a walk goes over its range: in key order, or, for a look-up of one value (`Value`, where the
    // keys are the values), ending at the value's present row in a unique index.
    enum class Keys { Hashed, Value };

    // Calls `perRecord` with the row id of every record from `from` to `to` until it returns false. Bounds
    // outside the kind's order are refused before anything is locked.
    template <class F> static void query(Table* table, void* index, V from, V to, F&& perRecord) {
        queryWithRows_(table, index, from, to, false,
                       [&](K rowId, RowCursor<K>&) { return perRecord(rowId); });
    }

    // `query` of the records of one key, newest first in a unique index (where its first present row that
    // holds the value is the only one, and `perRecord` ends the walk there), in key order otherwise.
    template <class F> static void lookUp(Table* table, void* index, V key, F&& perRecord) {
        queryWithRows_(table, index, key, key, unique_(index),
                       [&](K rowId, RowCursor<K>&) { return perRecord(rowId); });
    }

    // `lookUp` for a caller that already holds the table's lock, shared or exclusive.
    template <class F> static void lockedLookUp(void* index, V key, F&& perRecord) {
        if (!Kind::orderable(key)) throw CError(kNaNIndexValue);
        walk_(*static_cast<PagedIndex*>(index), key, key, unique_(index), perRecord);
    }

    static void queryRows(Table* table, void* index, const CFields& fields, V from, V to, Keys keys,
                          const RowCallback& callback) {
        Row row;
        const bool one = seeksOne_(index, from, to, keys);
        queryWithRows_(table, index, from, to, one, [&](K rowId, RowCursor<K>& rows) {
            if (!rows.get(fields, rowId, row)) return true;
            return callback(rowId, row) && !one;
        });
    }

    // `queryRows` for a caller that already holds the table's lock, shared or exclusive.
    static void lockedQueryRows(Table* table, void* index, const CFields& fields, V from, V to, Keys keys,
                                const RowCallback& callback) {
        if (!Kind::orderable(from) || !Kind::orderable(to)) throw CError(kNaNIndexValue);
        Row row;
        RowCursor<K> rows(*table);
        const bool one = seeksOne_(index, from, to, keys);
        auto withRows = [&](K rowId) {
            if (!rows.get(fields, rowId, row)) return true;
            return callback(rowId, row) && !one;
        };
        walk_(*static_cast<PagedIndex*>(index), from, to, one, withRows);
    }

    // Adds the id of every live row in range; a vector once per record, in walk order. While every row
    // id handed out is live, the hits need no check against the data index.
    template <class Container>
    static void select(Table* table, void* index, V from, V to, Keys keys, Container& out) {
        const bool one = seeksOne_(index, from, to, keys);
        queryWithRows_(table, index, from, to, one, [&](K rowId, RowCursor<K>& rows) {
            if (!table->everyRowLive() && !rows.isLive(rowId)) return true;
            try {
                if constexpr (requires { out.push_back(rowId); })
                    out.push_back(rowId);
                else
                    out.insert(rowId);
            } catch (const std::bad_alloc&) {
                translateCurrentException();
            }
            return !one;
        });
    }

    // `select` into a vector that also reads the rows of the first `rows` ids it adds, in walk order.
    static void selectFirstRows(Table* table, void* index, V from, V to, Keys keys, CVector<K>& out,
                                const CFields& fields, uint64_t rows, const RowCallback& callback) {
        Row row;
        const bool one = seeksOne_(index, from, to, keys);
        queryWithRows_(table, index, from, to, one, [&](K rowId, RowCursor<K>& cursor) {
            if (!table->everyRowLive() && !cursor.isLive(rowId)) return true;
            try {
                out.push_back(rowId);
            } catch (const std::bad_alloc&) {
                translateCurrentException();
            }
            if (rows == 0 || !cursor.get(fields, rowId, row)) return !one;
            --rows;
            return callback(rowId, row) && !one;
        });
    }

private:
    using Kind = IndexKind<V>;

    static bool unique_(void* index) noexcept { return static_cast<PagedIndex*>(index)->unique_; }

    // Whether a walk seeks the one present row of a value: a point walk of a unique index whose keys are
    // the values.
    static bool seeksOne_(void* index, V from, V to, Keys keys) noexcept {
        return keys == Keys::Value && unique_(index) && !Kind::less(from, to) && !Kind::less(to, from);
    }

    // `query` with a row cursor of the table that lives inside the shared lock.
    template <class F>
    static void queryWithRows_(Table* table, void* index, V from, V to, bool newestFirst, F&& perRecord) {
        if (!Kind::orderable(from) || !Kind::orderable(to)) throw CError(kNaNIndexValue);
        {
            std::shared_lock lock(table->lock_);
            RowCursor<K> rows(*table);
            auto withRows = [&](K rowId) { return perRecord(rowId, rows); };
            walk_(*static_cast<PagedIndex*>(index), from, to, newestFirst, withRows);
        }
        table->database_->evictAfterRead_();
    }

    // Ascending when `to` is not below `from`, else descending; a walk of one key descends, newest entry
    // first, when asked to.
    template <class F> static void walk_(PagedIndex& index, V from, V to, bool newestFirst, F& perRecord) {
        const bool ascending = !Kind::less(to, from) && !(newestFirst && !Kind::less(from, to));
        if (ascending)
            index.visitFrom(
                from, [&](K rowId, const V& value) { return !Kind::less(to, value) && perRecord(rowId); });
        else
            index.visitBackFrom(
                from, [&](K rowId, const V& value) { return !Kind::less(value, to) && perRecord(rowId); });
    }
};

} // namespace vx::detail
