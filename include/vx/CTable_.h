// A table of the table store: one directory of a database holding value rows under row ids of 32 bits
// (K `unsigned int`) or 64 bits (K `unsigned long long`). The database owns its tables (`vx::CDatabase`
// returns them); rows are read and changed through a change set, `vx::CTableData_`, committed together
// with the table's secondary indexes (`vx/CTableIndex_.h`).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "vx/CBuffer.h"
#include "vx/cvar.h"

namespace vx {

// Defined by the library; used through pointers that the database hands out.
template <class K> class CTable_;

// The field selection of row reads, traversals and index queries: one flag byte per field number from
// field 0, nonzero meaning selected, and a flag that selects every field.
struct CFields {
    CVector<uint8_t> fields;
    bool all = false;

    static CFields allFields() {
        CFields selection;
        selection.all = true;
        return selection;
    }

    bool selected(uint64_t field) const noexcept {
        return all || (field < fields.size() && fields[field] != 0);
    }
};

// The change set of a table and its row-level interface: pending rows to insert, stored rows to replace
// or erase, committed together with the table's secondary indexes under the table's exclusive lock; and
// the locked row reads and traversals. Rows hold the row id in element 0 and the fields from element 1.
// The calling order of a commit is told with the index handles (`vx/CTableIndex_.h`).
template <class K> class CTableData_ {
public:
    using Row = CVector<cvar>;
    using UpdateMap = CHashMap<K, K>;
    using RowCallback = std::function<bool(K, Row&)>;

    explicit CTableData_(CTable_<K>* table);
    CTableData_(const CTableData_&) = delete;
    CTableData_& operator=(const CTableData_&) = delete;
    ~CTableData_();

    // Reads a live row; false for a missing, deleted or replaced one.
    bool get_(const CFields& selection, K rowId, Row& row);
    // Reads the newest version of a row, following its replacements.
    bool getResolved_(const CFields& selection, K rowId, Row& row);
    // Every live row in ascending (forward) or descending row-id order until the callback returns false.
    void traverseForward_(const CFields& selection, const RowCallback& callback);
    void traverseBackward_(const CFields& selection, const RowCallback& callback);

    void insert_(const Row& row);
    void insert_(Row&& row);
    // The stored row will be replaced by pending row `pending`.
    void update_(K rowId, K pending);
    void erase_(K rowId);
    void clear_();
    void reserve_(uint64_t count);

    K rowId() const noexcept { return rowId_; }
    const UpdateMap& updateMap() const noexcept { return updates_; }
    CTable_<K>* table() const noexcept { return table_; }
    // The table's live row count.
    uint64_t count_() const noexcept;

    void readLock_();
    void readUnlock_();
    void writeLock_();
    void writeUnlock_();

    // Checks the change set, encodes its rows and reserves their row ids; returns the first. The caller
    // holds the exclusive table lock. Nothing changes when it fails.
    K getCommitRowId_();
    // Writes the encoded rows and applies the update map; returns the number of stored rows changed.
    uint64_t commit_(K first) noexcept;
    // Records the reserved row ids as deleted after a failed index commit.
    void rollback_(K first) noexcept;
    void dump();

    std::vector<Row> rows_;
    UpdateMap updates_;
    CTable_<K>* table_;
    K rowId_ = 0;

    // The pending rows as getCommitRowId_ encoded them: their bytes back to back, and where each ends.
    CBuffer encoded_;
    std::vector<uint64_t> encodedEnds_;

private:
    void emptySuperseded_(K rowId);
    void evictIfDue_() noexcept;
    void evictAfterRead_() noexcept;
};

extern template class CTableData_<unsigned int>;
extern template class CTableData_<unsigned long long>;

} // namespace vx
