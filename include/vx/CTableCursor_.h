// A resumable walk over a table's live rows in ascending row-id order. Each `read` takes the table lock
// shared for one bounded batch, hands the rows over and releases it; the next `read` resumes after the
// last row id handed over. Writers therefore commit between batches, never waiting for the whole walk.
//
// What a walk sees: every row that was live before the walk began and is still live when its batch is
// read, once, in row-id order. A row committed after the walk began is seen when its id is beyond the
// position (new rows always are), a row deleted before its batch is not seen, and since a replaced row
// takes a new row id, a row replaced behind the position is seen again with its new values. Each batch
// sees every commit whole. A table dropped or renamed under the walk fails the next read with
// "table dropped during a walk: " and the table's path.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vx/CTable_.h"

namespace vx {

class CDatabase_;

template <class K> class CTableCursor_ {
public:
    using Row = CVector<cvar>;
    using RowCallback = std::function<bool(K, Row&)>;

    // Before the first row of the table that the change set reads.
    explicit CTableCursor_(const CTableData_<K>& data);

    // Calls back with the next live rows, at most `limit`, until the callback returns false; the
    // position moves to the last row handed over. The row object is reused from one row to the next and
    // the table lock is held during the calls: the callback keeps what it needs and calls no table.
    // Returns the number of rows handed over, 0 only at the end of the table (or for a limit of 0).
    uint64_t read(const CFields& selection, uint64_t limit, const RowCallback& callback);
    // The same walk into `rows`: the next live rows, at most `limit`, from its first element on, each
    // element decoded into again (its values' storage reused) and the vector grown as needed. Returns
    // the number of rows read, 0 only at the end of the table (or for a limit of 0).
    uint64_t read(const CFields& selection, uint64_t limit, std::vector<Row>& rows);

    // Calls back with the newest version of each listed row, in the order listed, until the callback
    // returns false: with the row's place in the list, and a replaced row under the id of its
    // replacement; a deleted or unknown one not at all. One shared lock for the whole list; the
    // position does not move. Returns the rows handed over.
    using ListedCallback = std::function<bool(uint64_t place, K rowId, Row& row)>;
    uint64_t readIds(const CFields& selection, const K* ids, uint64_t count, const ListedCallback& callback);
    // The same list into `rows`, from its first element on, each element decoded into again (its values'
    // storage reused) and the vector grown as needed: row j read under `rowIds[j]` from list place
    // `places[j]` (both vectors resized to the rows read). Returns the number of rows read.
    uint64_t readIds(const CFields& selection, const K* ids, uint64_t count, std::vector<Row>& rows,
                     std::vector<K>& rowIds, std::vector<uint64_t>& places);

    // The last row id handed over (0 before the first).
    K position() const noexcept { return position_; }
    // Whether a read found no row after the position.
    bool atEnd() const noexcept { return atEnd_; }

private:
    // Takes the table's lock shared, or fails when the table is dropped or the database shut down.
    void lockShared_();
    // Walks at most `limit` live rows after the position under the shared lock: `decode` reads each
    // record into a row (the row's place in the walk given), the position moves to it, and `deliver`
    // gets it; stops when `deliver` returns false. Returns the rows decoded.
    template <class Decode, class Deliver> uint64_t walk_(uint64_t limit, Decode&& decode, Deliver&& deliver);
    // The same over listed row ids, each followed to its newest version; `deliver` also gets the row's
    // place in the list.
    template <class Decode, class Deliver>
    uint64_t walkListed_(const K* ids, uint64_t count, Decode&& decode, Deliver&& deliver);

    CDatabase_* database_;
    CTable_<K>* table_;
    uint64_t identity_;
    std::string path_;
    K position_ = 0;
    bool atEnd_ = false;
};

extern template class CTableCursor_<unsigned int>;
extern template class CTableCursor_<unsigned long long>;

} // namespace vx
