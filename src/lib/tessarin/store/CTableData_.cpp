// The change set: gathering pending rows, the commit protocol and the locked row reads.
//
// A commit is all or nothing: getCommitRowId_ checks every replacement, encodes every pending row, works
// out which data pages the rows go to and loads the pages that commit_ writes to, all before any index
// commits. commit_ then only copies bytes and appends records.
#include "store/CTableData_.h"

#include <mutex>
#include <shared_mutex>

#include "store/CDatabase_.h"
#include "store/Data.h"
#include "store/DataIndex.h"
#include "store/RowEncoding.h"
#include "store/StoreFiles.h"
#include "store/StoreLimits.h"
#include "vx/CError.h"

namespace vx {

namespace {

// The largest row id + 1 that a table of K hands out.
template <class K> constexpr uint64_t rowIdLimit() {
    // These are the highest nextRowId_ values that open_ accepts, so a table filled to the limit
    // can still be opened.
    return sizeof(K) == 4 ? uint64_t(0xffffffffu) : detail::kRowId64Limit - 1;
}

} // namespace

template <class K> CTableData_<K>::CTableData_(CTable_<K>* table) : table_(table) {
    updates_.max_load_factor(1.0f);
}

template <class K> CTableData_<K>::~CTableData_() = default;

template <class K> uint64_t CTableData_<K>::count_() const noexcept {
    return table_->count_.load(std::memory_order_acquire);
}

template <class K> void CTableData_<K>::evictIfDue_() noexcept {
    table_->database_->evictIfDue_();
}

template <class K> void CTableData_<K>::evictAfterRead_() noexcept {
    table_->database_->evictAfterRead_();
}

template <class K> bool CTableData_<K>::get_(const CFields& selection, K rowId, Row& row) {
    bool found;
    {
        std::shared_lock lock(table_->lock_);
        found = table_->get(selection, rowId, row);
    }
    // Eviction candidates are collected under the exclusive table lock, so the shared lock is
    // released before this call.
    evictAfterRead_();
    return found;
}

// Unlike get_, this starts no eviction afterwards; when the id does not resolve it returns false
// before touching `row`.
template <class K> bool CTableData_<K>::getResolved_(const CFields& selection, K rowId, Row& row) {
    std::shared_lock lock(table_->lock_);
    uint64_t dataId = 0;
    uint32_t offset = 0;
    if (!table_->dataIndex_->resolve(rowId, dataId, offset)) return false;
    table_->readRow(table_->dataPage(dataId), selection, offset, row);
    return true;
}

template <class K>
void CTableData_<K>::traverseForward_(const CFields& selection, const RowCallback& callback) {
    {
        std::shared_lock lock(table_->lock_);
        // The callback runs with the shared lock held, so it must not take this table's write
        // lock.
        table_->traverseForward(selection, callback);
    }
    evictAfterRead_();
}

template <class K>
void CTableData_<K>::traverseBackward_(const CFields& selection, const RowCallback& callback) {
    {
        std::shared_lock lock(table_->lock_);
        table_->traverseBackward(selection, callback);
    }
    evictAfterRead_();
}

template <class K> void CTableData_<K>::insert_(const Row& row) {
    rows_.push_back(row);
    ++rowId_;
}

template <class K> void CTableData_<K>::insert_(Row&& row) {
    rows_.push_back(std::move(row));
    // The caller gets back an empty row, whatever the move left in it.
    row.clear();
    ++rowId_;
}

// Drops the content of the pending row that an earlier update of `rowId` named. The slot itself
// stays, because the positions of later pending rows decide their row ids. After update_(7, 0), a
// call update_(7, 2) empties rows_[0] and then records 3.
template <class K> void CTableData_<K>::emptySuperseded_(K rowId) {
    const auto it = updates_.find(rowId);
    if (it == updates_.end() || it->second == 0) return;
    const uint64_t pending = uint64_t(it->second) - 1;
    if (pending < rows_.size()) Row().swap(rows_[pending]);
}

template <class K> void CTableData_<K>::update_(K rowId, K pending) {
    emptySuperseded_(rowId);
    // The slot is stored plus one because 0 marks an erasure. `pending` must not be the slot
    // already recorded for this row, since that one has just been emptied.
    updates_[rowId] = K(pending + 1);
}

template <class K> void CTableData_<K>::erase_(K rowId) {
    emptySuperseded_(rowId);
    updates_[rowId] = 0;
}

template <class K> void CTableData_<K>::clear_() {
    rows_.clear();
    updates_.clear();
    rowId_ = 0;
    encoded_.resize(0);
    encodedEnds_.clear();
}

template <class K> void CTableData_<K>::reserve_(uint64_t count) {
    rows_.reserve(count);
}

template <class K> void CTableData_<K>::readLock_() {
    table_->lock_.lock_shared();
}

template <class K> void CTableData_<K>::readUnlock_() {
    table_->lock_.unlock_shared();
}

template <class K> void CTableData_<K>::writeLock_() {
    table_->lock_.lock();
}

template <class K> void CTableData_<K>::writeUnlock_() {
    table_->lock_.unlock();
    // Runs after the unlock for the same reason as in get_; readUnlock_ starts no eviction.
    evictIfDue_();
}

// Takes no lock itself, so the caller holds the write lock from here through commit_ or rollback_,
// one of which must follow a successful return to clear committing_.
template <class K> K CTableData_<K>::getCommitRowId_() {
    using DataRecord = typename CTable_<K>::DataRecord;
    CTable_<K>& table = *table_;
    const K first = table.nextRowId_.load(std::memory_order_acquire);
    const uint64_t n = rows_.size();
    // With 32-bit ids and `first` at 0xfffffffe, one row still fits and two are refused.
    if (n > rowIdLimit<K>() - first) throw CError("table capacity exceeded");

    // Replacements name live stored rows and pending rows that exist. Erasures are not checked, but
    // their pages are loaded now so that commit_ finds them in memory.
    for (const auto& [rowId, pending] : updates_) {
        DataRecord record{};
        const bool found = table.dataIndex_->find(rowId, record);
        if (pending == 0) continue;
        // `pending` is a slot plus one, so `n` names the last pending row and only larger values
        // are out of range.
        if (!found || !record.live() || pending > n)
            throw CError("invalid update row: " + std::to_string(uint64_t(rowId)));
    }

    encoded_.resize(0);
    encodedEnds_.clear();
    encodedEnds_.reserve(n);
    for (const Row& row : rows_) {
        if (!row.empty()) detail::encodeRow(row, encoded_);
        // An emptied row repeats the previous end and so has length zero: ends of 10, 10, 15 mean
        // rows of 10, 0 and 5 bytes.
        encodedEnds_.push_back(encoded_.size());
    }

    // Where the rows go, as commit_ will place them: no page may pass 4 GiB, and the new pages must
    // have ids.
    using Data = typename CTable_<K>::Data;
    Data* last = table.data_.empty() ? nullptr : table.data_.rbegin()->second.get();
    // commit_ applies the same test; the two must agree, or the page loaded below is not the one
    // written.
    if (last && last->size_ > last->capacity_) last = nullptr;
    if (n != 0) {
        uint64_t size = last ? last->size_ : 0;
        const uint64_t capacity = last ? last->capacity_ : detail::kDataPageCapacity;
        uint64_t newPages = last ? 0 : 1;
        uint64_t from = 0;
        for (uint64_t j = 0; j < n; ++j) {
            const uint64_t bytes = encodedEnds_[j] - from;
            from = encodedEnds_[j];
            if (bytes == 0) continue;
            if (size + bytes > detail::kMaxDataFileSize) throw CError("row too large for a data page");
            size += bytes;
            // The row that reaches the capacity stays whole on its page and the next one starts a
            // new page. With capacity 100 and size 90, a 20-byte row brings the page to 110.
            if (size >= capacity && j + 1 < n) {
                ++newPages;
                size = 0;
            }
        }
        // newData makes the same check, but by then commit_ is running and can no longer refuse
        // the change set.
        if (newPages > detail::kDataIdLimit - table.nextDataId_) throw CError("table data capacity exceeded");
        if (last) {
            PagePin pin(*last);
            // Loading here lets a read failure reach the caller as an exception; commit_ could
            // only report it.
            last->load();
        }
        auto& lastIndexPage = *std::prev(table.dataIndex_->pageMap.end())->second;
        PagePin pin(lastIndexPage);
        lastIndexPage.load();
    }

    // Set after the last step that can throw, so a refused change set reserves no ids. Hashed
    // indexes read the pending rows through committing_ when they commit. With `first` 10 and
    // three rows, ids 10 to 12 are now taken.
    table.committing_ = this;
    table.nextRowId_.store(K(first + n), std::memory_order_release);
    return first;
}

template <class K> uint64_t CTableData_<K>::commit_(K first) noexcept {
    CTable_<K>& table = *table_;
    uint64_t changed = 0;
    try {
        // Cleared before anything is written, so that even a commit that fails part way is picked
        // up by the next save, which skips clean tables.
        table.clean_.store(false, std::memory_order_release);
        const uint64_t n = rows_.size();
        if (n != 0) {
            using Data = typename CTable_<K>::Data;
            Data* page = table.data_.empty() ? nullptr : table.data_.rbegin()->second.get();
            if (!page || page->size_ > page->capacity_) page = table.newData();
            const K end = K(first + n);
            // appendRows returns the first id it did not place; the loop carries on from there
            // with a fresh page until `end`.
            K next = table.appendRows(*page, *this, first, end, first);
            while (next < end)
                next = table.appendRows(*table.newData(), *this, first, end, next);
        }
        changed = table.dataIndex_->handleUpdates(updates_, first);
        uint64_t live = 0;
        for (const Row& row : rows_)
            live += row.empty() ? 0 : 1;
        // The difference may wrap below zero, which still adds correctly in unsigned arithmetic:
        // no live rows and two changed lowers the count by two.
        table.count_.fetch_add(live - changed, std::memory_order_acq_rel);
    } catch (const std::exception& e) {
        // The failure may have come before the count was adjusted, so the count is marked as
        // unsure. The caller sees no exception, only the reported error.
        table.countUnsure_.store(true, std::memory_order_release);
        detail::reportError(table.database_->errorStream_, "table commit failed: ", e);
    }
    table.committing_ = nullptr;
    return changed;
}

// Reserved ids are not given back: nextRowId_ stays advanced and each id gets an absent record.
// After a rollback of three rows from 10, the next commit starts at 13.
template <class K> void CTableData_<K>::rollback_(K first) noexcept {
    using DataRecord = typename CTable_<K>::DataRecord;
    CTable_<K>& table = *table_;
    typename CTable_<K>::template Page<DataRecord>* pinned = nullptr;
    try {
        for (uint64_t j = 0; j < rows_.size(); ++j)
            table.dataIndex_->appendRecord({K(first + j), DataRecord::kAbsent}, pinned);
    } catch (const std::exception& e) {
        detail::reportError(table.database_->errorStream_, "table rollback failed: ", e);
    }
    // appendRecord hands the pinned page on from call to call, so the last one is released here,
    // also after a failure.
    if (pinned) pinned->unpin();
    table.committing_ = nullptr;
    table.clean_.store(false, std::memory_order_release);
}

template <class K> void CTableData_<K>::dump() {
    std::shared_lock lock(table_->lock_);
    table_->dump();
}

// The members are defined in this source file, so other code can link only against the two widths
// instantiated here.
template class CTableData_<unsigned int>;
template class CTableData_<unsigned long long>;

} // namespace vx
