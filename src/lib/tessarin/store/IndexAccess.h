// The walks of a secondary index: between two bounds, both included, ascending when the second is not
// below the first and descending otherwise, under the table's shared lock; the visited records become
// rows with selected fields or row ids in a set or vector. Rows the index still lists but the table no
// longer holds are passed over. V is the stored kind of the paged index.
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

    // Calls `perRecord` with the row id of every record from `from` to `to` until it returns false. Bounds
    // outside the kind's order are refused before anything is locked.
    template <class F> static void query(Table* table, void* index, V from, V to, F&& perRecord) {
        queryWithRows_(table, index, from, to, [&](K rowId, RowCursor<K>&) { return perRecord(rowId); });
    }

    static void queryRows(Table* table, void* index, const CFields& fields, V from, V to,
                          const RowCallback& callback) {
        Row row;
        queryWithRows_(table, index, from, to, [&](K rowId, RowCursor<K>& rows) {
            if (!rows.get(fields, rowId, row)) return true;
            return callback(rowId, row);
        });
    }

    // `queryRows` for a caller that already holds the table's lock, shared or exclusive.
    static void lockedQueryRows(Table* table, void* index, const CFields& fields, V from, V to,
                                const RowCallback& callback) {
        if (!Kind::orderable(from) || !Kind::orderable(to)) throw CError(kNaNIndexValue);
        Row row;
        RowCursor<K> rows(*table);
        auto withRows = [&](K rowId) { return !rows.get(fields, rowId, row) || callback(rowId, row); };
        walk_(*static_cast<PagedIndex*>(index), from, to, withRows);
    }

    // Adds the id of every live row in range; a vector once per record, in walk order. While every row
    // id handed out is live, the hits need no check against the data index.
    template <class Container> static void select(Table* table, void* index, V from, V to, Container& out) {
        queryWithRows_(table, index, from, to, [&](K rowId, RowCursor<K>& rows) {
            if (!table->everyRowLive() && !rows.isLive(rowId)) return true;
            try {
                if constexpr (requires { out.push_back(rowId); })
                    out.push_back(rowId);
                else
                    out.insert(rowId);
            } catch (const std::bad_alloc&) {
                translateCurrentException();
            }
            return true;
        });
    }

    // `select` into a vector that also reads the rows of the first `rows` ids it adds, in walk order.
    static void selectFirstRows(Table* table, void* index, V from, V to, CVector<K>& out,
                                const CFields& fields, uint64_t rows, const RowCallback& callback) {
        Row row;
        queryWithRows_(table, index, from, to, [&](K rowId, RowCursor<K>& cursor) {
            if (!table->everyRowLive() && !cursor.isLive(rowId)) return true;
            try {
                out.push_back(rowId);
            } catch (const std::bad_alloc&) {
                translateCurrentException();
            }
            if (rows == 0 || !cursor.get(fields, rowId, row)) return true;
            --rows;
            return callback(rowId, row);
        });
    }

private:
    using Kind = IndexKind<V>;

    // `query` with a row cursor of the table that lives inside the shared lock.
    template <class F> static void queryWithRows_(Table* table, void* index, V from, V to, F&& perRecord) {
        if (!Kind::orderable(from) || !Kind::orderable(to)) throw CError(kNaNIndexValue);
        {
            std::shared_lock lock(table->lock_);
            RowCursor<K> rows(*table);
            auto withRows = [&](K rowId) { return perRecord(rowId, rows); };
            walk_(*static_cast<PagedIndex*>(index), from, to, withRows);
        }
        table->database_->evictAfterRead_();
    }

    template <class F> static void walk_(PagedIndex& index, V from, V to, F& perRecord) {
        if (!Kind::less(to, from))
            index.visitFrom(
                from, [&](K rowId, const V& value) { return !Kind::less(to, value) && perRecord(rowId); });
        else
            index.visitBackFrom(
                from, [&](K rowId, const V& value) { return !Kind::less(value, to) && perRecord(rowId); });
    }
};

} // namespace vx::detail
