// Rows of a table: lookup by row id, the walks in row-id order (one row reused for every record), row
// reads from data pages and the writing of a commit's encoded rows into data pages with their data-index
// records.
#include <mutex>
#include <shared_mutex>

#include "store/CDatabase_.h"
#include "store/CTableData_.h"
#include "store/CTable_.h"
#include "store/Data.h"
#include "store/DataIndex.h"
#include "store/Index.h"
#include "store/RowCursor.h"
#include "store/RowEncoding.h"
#include "store/StoreFiles.h"
#include "vx/CError.h"
#include "vx/CTableCursor_.h"

namespace vx {

// An unknown id throws an error naming the table and leaves the map unchanged, since find adds no
// entry.
template <class K> typename CTable_<K>::Data& CTable_<K>::dataPage(uint64_t id) {
    const auto it = data_.find(id);
    if (it == data_.end()) throw CError("invalid data page: " + std::to_string(id) + " in " + path_);
    return *it->second;
}

// The pin is a local object, so it lasts until the read has filled `row` or thrown.
template <class K> void CTable_<K>::readRow(Data& page, const CFields& selection, uint32_t offset, Row& row) {
    PagePin pin(page);
    page.readRow(offset, selection, row);
}

// Redirects are not followed here, unlike in liveRecord: the id of a replaced row gives false,
// just as a deleted or unknown id does. `row` is left untouched in those cases.
template <class K> bool CTable_<K>::get(const CFields& selection, K rowId, Row& row) {
    DataRecord record{};
    if (!dataIndex_->find(rowId, record) || !record.live()) return false;
    readRow(dataPage(record.dataId()), selection, record.offset(), row);
    return true;
}

template <class K> bool CTable_<K>::isLive(K rowId) const {
    DataRecord record{};
    return dataIndex_->find(rowId, record) && record.live();
}

// The body takes no table lock, unlike the walks of CTableCursor_. The callback gets the same
// `row` each time, so it must copy whatever it wants to keep past its return.
template <class K> void CTable_<K>::traverseForward(const CFields& selection, const RowCallback& callback) {
    detail::RowCursor<K> rows(*this);
    Row row;
    rows.template walk<true>([&](const DataRecord& record) {
        rows.read(record, selection, row);
        return callback(record.rowId, row);
    });
}

template <class K> void CTable_<K>::traverseBackward(const CFields& selection, const RowCallback& callback) {
    detail::RowCursor<K> rows(*this);
    Row row;
    rows.template walk<false>([&](const DataRecord& record) {
        rows.read(record, selection, row);
        return callback(record.rowId, row);
    });
}

template <class K>
CTableCursor_<K>::CTableCursor_(const CTableData_<K>& data)
    : database_(data.table()->database_), table_(data.table()), identity_(data.table()->identity_),
      path_(data.table()->path_) {}

// On return the table's lock is held shared and the caller must adopt it. After a failed attempt
// table_ must not be dereferenced, which is why the message uses the path copied at construction.
// The shutdown flag is read only to choose between the two messages.
template <class K> void CTableCursor_<K>::lockShared_() {
    if (!database_->lockSharedIfRegistered_(table_, identity_)) {
        if (database_->shutDown_.load(std::memory_order_acquire)) throw CError("database is shutting down");
        throw CError("table dropped during a walk: " + path_);
    }
}

namespace {

// The live record of a listed row id, following the redirects of replaced rows; `rowId` becomes the id
// of the live row. False for a deleted or unknown row.
template <class K>
bool liveRecord(detail::RowCursor<K>& rows, K& rowId, typename CTable_<K>::DataRecord& record) {
    // With row 5 replaced by 9 and 9 by 12, the loop finds 5, then 9, then 12, and leaves `rowId`
    // at 12.
    while (rows.find(rowId, record)) {
        if (record.live()) return true;
        const uint64_t target = record.replacement();
        if (target == 0) return false;
        // Each redirect must lead to a higher id, so the loop ends even on damaged records. The
        // range is tested before the cast: for 32-bit ids, a target of 2^32 + 5 would otherwise
        // turn into row 5.
        if (target <= uint64_t(rowId) || target > uint64_t(K(~K(0)))) throw CError("invalid row redirect");
        rowId = K(target);
    }
    return false;
}

// The decoders of the cursor's walks: every record into one reused row, or each into the next element
// of `rows`, which grows as needed (the walk gives the record's index among those decoded).
template <class K> auto intoRow(const CFields& selection, CVector<cvar>& row) {
    // The decoder holds references only, so `selection` and `row` must outlive the walk it is
    // passed to.
    return [&selection, &row](detail::RowCursor<K>& cursor, const typename CTable_<K>::DataRecord& record,
                              uint64_t) -> CVector<cvar>& {
        cursor.read(record, selection, row);
        return row;
    };
}

template <class K> auto intoRows(const CFields& selection, std::vector<CVector<cvar>>& rows) {
    return [&selection, &rows](detail::RowCursor<K>& cursor, const typename CTable_<K>::DataRecord& record,
                               uint64_t index) -> CVector<cvar>& {
        // The index rises by one per decoded row, so one new element is enough. Elements from an
        // earlier call are reused, and the vector never shrinks.
        if (index == rows.size()) rows.emplace_back();
        cursor.read(record, selection, rows[size_t(index)]);
        return rows[size_t(index)];
    };
}

} // namespace

// Rows come in the order of `ids`, not in row-id order, and ids without a live row are skipped.
// `deliver` gets the place in `ids` and the id of the live row: for ids {5, 9} with 5 replaced by
// 9, row 9 is delivered twice, at places 0 and 1. The result also counts the row at which
// `deliver` returned false.
template <class K>
template <class Decode, class Deliver>
uint64_t CTableCursor_<K>::walkListed_(const K* ids, uint64_t count, Decode&& decode, Deliver&& deliver) {
    if (count == 0) return 0;
    lockShared_();
    uint64_t handed = 0;
    {
        // Adopts the lock lockShared_ took, so that an exception releases it too. The cursor is
        // declared after it and is therefore destroyed while the lock is still held.
        std::shared_lock lock(table_->lock_, std::adopt_lock);
        detail::RowCursor<K> cursor(*table_);
        for (uint64_t i = 0; i < count; ++i) {
            K rowId = ids[i];
            typename CTable_<K>::DataRecord record{};
            if (!liveRecord(cursor, rowId, record)) continue;
            Row& row = decode(cursor, record, handed);
            ++handed;
            if (!deliver(i, rowId, row)) break;
        }
    }
    // Runs after the block has released the shared lock, because eviction needs table locks
    // exclusively.
    database_->evictAfterRead_();
    return handed;
}

template <class K>
uint64_t CTableCursor_<K>::readIds(const CFields& selection, const K* ids, uint64_t count,
                                   const ListedCallback& callback) {
    Row row;
    return walkListed_(ids, count, intoRow<K>(selection, row), callback);
}

// `rows` is not cleared, so only its first elements, as many as the result says, belong to this
// call. For ids {4, 7, 8} with 7 deleted, rowIds becomes {4, 8}, places {0, 2} and the result is
// 2.
template <class K>
uint64_t CTableCursor_<K>::readIds(const CFields& selection, const K* ids, uint64_t count,
                                   std::vector<Row>& rows, std::vector<K>& rowIds,
                                   std::vector<uint64_t>& places) {
    rowIds.clear();
    places.clear();
    return walkListed_(ids, count, intoRows<K>(selection, rows), [&](uint64_t place, K rowId, Row&) {
        rowIds.push_back(rowId);
        places.push_back(place);
        return true;
    });
}

// Each call resumes after position_ and takes the lock anew, so commits can come between two
// batches. With five rows left and a limit of 2, successive calls return 2, 2, 1 and 0; only the
// last sets atEnd_, and from then on calls return 0 without looking at the table.
template <class K>
template <class Decode, class Deliver>
uint64_t CTableCursor_<K>::walk_(uint64_t limit, Decode&& decode, Deliver&& deliver) {
    if (limit == 0 || atEnd_) return 0;
    // After the highest possible id, position_ + 1 would wrap to 0 and start the walk over.
    if (position_ == K(~K(0))) {
        atEnd_ = true;
        return 0;
    }
    lockShared_();
    uint64_t count = 0;
    {
        std::shared_lock lock(table_->lock_, std::adopt_lock);
        detail::RowCursor<K> cursor(*table_);
        cursor.walkFrom(K(position_ + 1), [&](const typename CTable_<K>::DataRecord& record) {
            Row& row = decode(cursor, record, count);
            // The position moves after decoding and before delivery: a row that fails to decode is
            // tried again by the next call, while one whose callback throws is not delivered
            // again.
            position_ = record.rowId;
            ++count;
            return deliver(record.rowId, row) && count < limit;
        });
    }
    if (count == 0) atEnd_ = true;
    database_->evictAfterRead_();
    return count;
}

template <class K>
uint64_t CTableCursor_<K>::read(const CFields& selection, uint64_t limit, const RowCallback& callback) {
    Row row;
    return walk_(limit, intoRow<K>(selection, row), callback);
}

// As in readIds, elements beyond the returned count may be left over from an earlier batch.
template <class K>
uint64_t CTableCursor_<K>::read(const CFields& selection, uint64_t limit, std::vector<Row>& rows) {
    return walk_(limit, intoRows<K>(selection, rows), [](K, Row&) { return true; });
}

// Moves the commit's rows from `start` on into `page` and returns the first id that did not go in,
// or `end`. `first` is the id that encodedEnds_ begins with, so it stays the same when a commit
// spreads over several pages.
template <class K>
K CTable_<K>::appendRows(Data& page, const CTableData_<K>& changes, K first, K end, K start) {
    // appendRecord gets this pointer by reference; whatever page it holds at the end is unpinned
    // on every way out.
    Page<DataRecord>* pinned = nullptr;
    PagePin pin(page);
    struct Unpin {
        Page<DataRecord>*& page;
        ~Unpin() {
            if (page) page->unpin();
        }
    } unpin{pinned};
    page.load();
    const auto& ends = changes.encodedEnds_;
    // With ends {100, 100, 250} and `first` 10, row 10 has bytes 0 to 100, row 11 has none and row
    // 12 has bytes 100 to 250.
    auto encodedStart = [&](K i) { return i == first ? uint64_t(0) : ends[uint64_t(i - first) - 1]; };
    // The rows that go into this page: up to the first row with bytes that fills it.
    const uint64_t size = page.buffer_->size();
    const uint64_t from = encodedStart(start);
    K stop = start;
    while (stop < end) {
        const uint64_t to = ends[uint64_t(stop - first)];
        // The row that reaches the capacity still goes in. With capacity 1000, size 900 and rows
        // of 60 and 70 bytes, 960 goes on and 1030 stops after the second row. Rows without bytes
        // never end the page.
        const bool fills = to != encodedStart(stop) && size + (to - from) >= page.capacity_;
        ++stop;
        if (fills) break;
    }
    const uint64_t bytes = encodedStart(stop) - from;
    // Cleared before the buffer changes, so that a failure further down cannot leave a changed
    // page marked as saved.
    page.saved_ = false;
    page.reserveFor(size + bytes);
    CBuffer& buffer = *page.buffer_;
    // The rows are encoded back to back, so the page takes them in one copy.
    buffer.seek(size);
    if (bytes != 0) buffer.write(changes.encoded_.data() + from, bytes);
    const uint64_t dataId = page.id_ & (detail::kDataIdLimit - 1);
    for (K i = start; i < stop; ++i) {
        // Offsets are rebased from the commit's buffer to the page: with size 500, from 100 and at
        // 250, the row lies at 650. A row without bytes gets an absent record, so its id still has
        // an entry.
        const uint64_t at = encodedStart(i);
        if (at == ends[uint64_t(i - first)])
            dataIndex_->appendRecord({i, DataRecord::kAbsent}, pinned);
        else
            dataIndex_->appendRecord({i, DataRecord::makeLocation(dataId, uint32_t(size + (at - from)))},
                                     pinned);
    }
    page.size_ = uint32_t(buffer.size());
    return stop;
}

template <class K> void CTable_<K>::dump() {
    detail::printLine("+++++++++ DUMP TABLE: " + path_);
    for (auto& [field, index] : indexes_) {
        detail::printLine("---- DUMP INDEX: " + std::to_string(field));
        index->dump();
    }
    dataIndex_->dump();
    for (auto& [id, page] : data_)
        page->dump();
}

// The members of this file, for both row-id widths (the class itself is instantiated with the frame).
#define VX_INSTANTIATE_TABLE_ROWS(K)                                                                         \
    template CTable_<K>::Data& CTable_<K>::dataPage(uint64_t);                                               \
    template void CTable_<K>::readRow(Data&, const CFields&, uint32_t, Row&);                                \
    template bool CTable_<K>::get(const CFields&, K, Row&);                                                  \
    template bool CTable_<K>::isLive(K) const;                                                               \
    template void CTable_<K>::traverseForward(const CFields&, const RowCallback&);                           \
    template void CTable_<K>::traverseBackward(const CFields&, const RowCallback&);                          \
    template K CTable_<K>::appendRows(Data&, const CTableData_<K>&, K, K, K);                                \
    template void CTable_<K>::dump();
// The definitions live in this source file, so a CTable_ member added here must also be listed in
// the macro, or other files fail to link.
VX_INSTANTIATE_TABLE_ROWS(unsigned int)
VX_INSTANTIATE_TABLE_ROWS(unsigned long long)
#undef VX_INSTANTIATE_TABLE_ROWS

template class CTableCursor_<unsigned int>;
template class CTableCursor_<unsigned long long>;

} // namespace vx
