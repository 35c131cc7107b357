// Row reads that follow one another through a table: the data-index page and the data page of the last
// read stay pinned, so reads that land on them take no second lookup.
#pragma once

#include "store/CDatabase_.h"
#include "store/CTable_.h"
#include "store/Data.h"
#include "store/DataIndex.h"
#include "store/RowEncoding.h"
#include "vx/CError.h"

namespace vx::detail {

// The caller holds the table lock shared for the whole life of the cursor.
template <class K> class RowCursor {
public:
    using Table = CTable_<K>;
    using DataRecord = typename Table::DataRecord;
    using Data = typename Table::Data;
    using Row = typename Table::Row;

    explicit RowCursor(Table& table) noexcept : table_(table) {}
    RowCursor(const RowCursor&) = delete;
    RowCursor& operator=(const RowCursor&) = delete;
    ~RowCursor() {
        if (indexPage_) indexPage_->unpin();
        if (dataPage_) dataPage_->unpin();
    }

    // The data-index record of a row id; false when the index holds none.
    bool find(K rowId, DataRecord& record) {
        if (!indexPage_ || rowId < lower_ || (bounded_ && !(rowId < upper_)))
            if (!enterIndexPage_(rowId)) return false;
        if (indexLoaded_) return indexPage_->findLoaded(rowId, record);
        return indexPage_->find(rowId, record, &indexLoaded_);
    }

    bool isLive(K rowId) {
        DataRecord record{};
        return find(rowId, record) && record.live();
    }

    // Reads a live row by id; false when the id is unknown or its row is deleted or replaced.
    bool get(const CFields& selection, K rowId, Row& row) {
        DataRecord record{};
        if (!find(rowId, record) || !record.live()) return false;
        read(record, selection, row);
        return true;
    }

    // Decodes the row of a live record.
    void read(const DataRecord& record, const CFields& selection, Row& row) {
        Data& page = enterDataPage_(record.dataId());
        if (dataLoaded_)
            detail::decodeRow(*page.buffer_, page.size_, record.offset(), selection, row, page.path_);
        else
            dataLoaded_ = page.readRow(record.offset(), selection, row);
    }

    // Calls the visitor with every live data-index record in ascending (Forward) or descending row-id
    // order until it returns false. A walk that shutdown would cut short fails instead.
    template <bool Forward, class F> void walk(F&& visitor) {
        auto live = [&](const DataRecord& record) { return !record.live() || visitor(record); };
        auto& pages = table_.dataIndex_->pageMap;
        if constexpr (Forward) {
            for (auto& [key, page] : pages) {
                requireRunning_();
                if (!page->visitRecordsFrom(K(1), live)) return;
            }
        } else {
            for (auto it = pages.rbegin(); it != pages.rend(); ++it) {
                requireRunning_();
                if (!it->second->visitRecordsBackFrom(K(~K(0)), live)) return;
            }
        }
    }

    // The same forward walk from the first record at or above `start`.
    template <class F> void walkFrom(K start, F&& visitor) {
        auto live = [&](const DataRecord& record) { return !record.live() || visitor(record); };
        auto& pages = table_.dataIndex_->pageMap;
        auto it = pages.upper_bound(start);
        if (it != pages.begin()) --it;
        for (; it != pages.end(); ++it) {
            requireRunning_();
            if (!it->second->visitRecordsFrom(start, live)) return;
        }
    }

private:
    using IndexPage = typename Table::template Page<DataRecord>;

    void requireRunning_() const {
        if (table_.database_->shutDown_.load(std::memory_order_acquire))
            throw CError("database is shutting down");
    }

    // Moves to the index page that holds the row id, with its key range. The page is pinned, not
    // loaded: its lookups decide whether to load it (Page::find).
    bool enterIndexPage_(K rowId) {
        auto& pages = table_.dataIndex_->pageMap;
        auto it = pages.upper_bound(rowId);
        if (it == pages.begin()) return false;
        const auto next = it--;
        if (indexPage_) indexPage_->unpin();
        indexPage_ = it->second.get();
        indexPage_->pin();
        indexLoaded_ = false;
        lower_ = it->first;
        bounded_ = next != pages.end();
        if (bounded_) upper_ = next->first;
        return true;
    }

    // The data page is pinned, not loaded: its reads decide whether to load it (Data::readRow).
    Data& enterDataPage_(uint64_t id) {
        if (!dataPage_ || dataId_ != id) {
            Data* next = &table_.dataPage(id);
            if (dataPage_) dataPage_->unpin();
            next->pin();
            dataPage_ = next;
            dataId_ = id;
            dataLoaded_ = false;
        }
        return *dataPage_;
    }

    Table& table_;
    IndexPage* indexPage_ = nullptr;
    // The pinned index page was found loaded after the pin: it stays so while pinned.
    bool indexLoaded_ = false;
    K lower_ = 0;
    K upper_ = 0;
    bool bounded_ = false;
    Data* dataPage_ = nullptr;
    uint64_t dataId_ = 0;
    // The pinned data page was found loaded after the pin: it stays so while pinned.
    bool dataLoaded_ = false;
};

} // namespace vx::detail
