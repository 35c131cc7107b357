// A table: one directory of a database holding rows under row ids of 32 or 64 bits, with its data pages,
// its data index and the index objects of its secondary indexes. The nested page and index classes are
// defined in Data.h, Page.h, Index.h and DataIndex.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "store/CTableBase_.h"
#include "store/PageUndo.h"
#include "vx/CTable_.h"
#include "vx/cstr.h"
#include "vx/cvar.h"

namespace vx {

class CDatabase_;
template <class K> class CTableData_;

template <class K> class CTable_ final : public CTableBase_ {
public:
    static_assert(std::is_same_v<K, unsigned int> || std::is_same_v<K, unsigned long long>);

    struct DataRecord;
    class Data;
    class IndexBase;
    template <class R> class Page;
    template <class R> class Index;
    class DataIndex;
    template <class V> struct NumRecord;
    template <class V> class NumIndex;

    // Creates the table directory at `path` (create true) or opens it. `committedSerial` is the save
    // serial the database record names for the table; without it the table metadata's own figures hold.
    CTable_(CDatabase_* database, const std::string& path, bool create,
            std::optional<uint64_t> committedSerial = std::nullopt);
    // Deletes the data index, the data pages and the secondary index objects; writes nothing.
    ~CTable_() override;

    void save() override;
    void saveMeta() override;
    uint64_t prepareSave(detail::StagedFiles& files) override;
    void finishSave() noexcept override;
    void abandonSave() noexcept override;
    uint64_t recordSerial() const noexcept override {
        return prepared_ ? prepared_->serial : recorded_.serial;
    }
    bool clean() const noexcept override { return clean_.load(std::memory_order_acquire); }
    unsigned rowIdBits() const noexcept override { return sizeof(K) * 8; }
    uint64_t offerPages(EvictionCandidates* candidates) override;
    const std::string& path() const override { return path_; }

    // Creates the table's next data page.
    Data* newData();

    using Row = CVector<cvar>;
    using RowCallback = std::function<bool(K, Row&)>;
    // Reads a live row by id; false when the id is unknown or its row is deleted or replaced. The caller
    // holds the table lock shared.
    bool get(const CFields& selection, K rowId, Row& row);
    // Whether the data index holds a live record for the row id. The caller holds the table lock.
    bool isLive(K rowId) const;
    // Whether every row id handed out names a live row (no row was erased, replaced or rolled back), so
    // that a row id an index holds needs no check. The caller holds the table lock.
    bool everyRowLive() const noexcept {
        return !countUnsure_.load(std::memory_order_acquire) &&
               count_.load(std::memory_order_acquire) ==
                   uint64_t(nextRowId_.load(std::memory_order_acquire)) - 1;
    }
    // Every live row in ascending or descending row-id order until the callback returns false.
    void traverseForward(const CFields& selection, const RowCallback& callback);
    void traverseBackward(const CFields& selection, const RowCallback& callback);
    // Decodes the row at `offset` of a data page.
    void readRow(Data& page, const CFields& selection, uint32_t offset, Row& row);
    // The data page of a live record's page id.
    Data& dataPage(uint64_t id);
    // Writes the encoded rows of pending rows start - first up to end - first into one data page, with
    // their data-index records; returns the next row id to write (end when all went in).
    K appendRows(Data& page, const CTableData_<K>& changes, K first, K end, K start);
    // Prints the table on standard output. The caller holds the table lock shared.
    void dump();

    CDatabase_* database_;
    std::string path_;
    cstr name_;
    std::string dataPath_;
    std::string dataListPath_;
    std::string metaPath_;
    // The copies of index page files that this save, or an eviction since the last one, overwrote.
    detail::PageUndo undo_;
    std::unique_ptr<DataIndex> dataIndex_;
    std::map<uint64_t, std::unique_ptr<Data>> data_;
    std::map<uint64_t, std::unique_ptr<IndexBase>> indexes_;
    std::atomic<K> nextRowId_{1};
    uint32_t nextDataId_ = 0;
    std::atomic<bool> clean_{false};
    std::atomic<uint64_t> count_{0};
    // A commit failed part of the way: count_ may not match the data index any more.
    std::atomic<bool> countUnsure_{false};
    // The change set whose reserved row ids wait for its commit or rollback; null otherwise.
    CTableData_<K>* committing_ = nullptr;

    // The next row id that the table metadata held when the table opened. The metadata is written last in
    // a save, so index records at or above it come from a save that did not finish: they are dropped when
    // their page first loads after the open.
    K openedNextRowId_ = 1;

    // The figures of the last committed save (the save the database record names) and the reserved data
    // page ids on disk. A save that adds data pages first raises the reserved data page ids on disk, so
    // the data page list never names a page that the metadata does not reserve. The serial counts
    // finished saves (0 in metadata written before it was recorded); it tells the undo record of an
    // unfinished save from that of a finished one.
    struct Recorded {
        uint32_t nextDataId = 0;
        K nextRowId = 1;
        uint64_t count = 0;
        uint64_t serial = 0;
    };
    Recorded recorded_;
    // The figures a save in flight wrote, until the database record commits or abandons them. Both
    // change under the database mutex, also after a save has released the table locks.
    std::optional<Recorded> prepared_;

    // Opens the secondary index directory `path` as the index of the kind named `kind`.
    std::unique_ptr<IndexBase> openIndexOfKind_(const std::string& path, const std::string& kind);

private:
    void create_();
    void open_(std::optional<uint64_t> committedSerial);
    // Opens the secondary index directories "<field>.index" whose metadata records their kind; the others
    // open with the kind of the first handle bound to them.
    void openIndexes_();
    // The table metadata: `current` and, as the figures to fall back to while the database record still
    // names the previous save, `previous`.
    cvar tableMeta_(const Recorded& current, const Recorded& previous) const;
    // Stages the data page list, the index metadata and the table metadata of `current`.
    void stageMetas_(const Recorded& current, detail::StagedFiles& files);
};

extern template class CTable_<unsigned int>;
extern template class CTable_<unsigned long long>;

} // namespace vx
