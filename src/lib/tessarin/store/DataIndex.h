// The data index of a table: one record per row id ever handed out, in row-id order, mapping the row id
// to the row's place in a data page, or marking the row deleted or replaced.
#pragma once

#include <string>

#include "store/CTable_.h"
#include "store/Index.h"
#include "store/Page.h"
#include "store/StoreFiles.h"
#include "vx/CError.h"

namespace vx {

#pragma pack(push, 1)
// Row id and location word, packed little-endian: 12 bytes for 32-bit row ids, 16 for 64-bit ones.
template <class K> struct CTable_<K>::DataRecord {
    using Key = K;
    static constexpr bool kKeyIsRowId = true;

    // Location word: bit 63 clear: data page id in bits 32 to 62, byte offset in bits 0 to 31. Bit 63 set:
    // deleted when nothing else is set, else replaced by the row id in the lower 63 bits.
    static constexpr uint64_t kAbsent = uint64_t(1) << 63;
    static constexpr uint64_t makeLocation(uint64_t dataId, uint32_t offset) noexcept {
        return dataId << 32 | offset;
    }
    static constexpr uint64_t redirect(uint64_t rowId) noexcept { return kAbsent | rowId; }

    K rowId;
    uint64_t location;

    bool live() const noexcept { return !(location & kAbsent); }
    bool deleted() const noexcept { return location == kAbsent; }
    uint64_t dataId() const noexcept { return location >> 32; }
    uint32_t offset() const noexcept { return uint32_t(location); }
    uint64_t replacement() const noexcept { return location & ~kAbsent; }

    Key key() const noexcept { return rowId; }
    K row() const noexcept { return rowId; }
    static bool less(K a, K b) noexcept { return a < b; }
    static K minimum() noexcept { return 0; }
    static bool orderable(K) noexcept { return true; }
    static cvar keyToVar(K key) { return cvar(int64_t(uint64_t(key))); }
    // For 32-bit row ids the low 32 bits of the integer.
    static bool keyFromVar(const cvar& form, K& key) {
        if (!form.isInteger()) return false;
        key = static_cast<K>(static_cast<unsigned long long>(form));
        return true;
    }
    static constexpr const char* kind() { return "DataRecord"; }
    void dump() const {
        const uint64_t id = rowId;
        if (live())
            detail::printLine("rowId: " + std::to_string(id) + "; dataId: " + std::to_string(dataId()) +
                              "; offset: " + std::to_string(offset()));
        else if (deleted())
            detail::printLine("deleted: " + std::to_string(id));
        else
            detail::printLine("updated: " + std::to_string(replacement()));
    }
};
#pragma pack(pop)

template <class K> class CTable_<K>::DataIndex final : public Index<DataRecord> {
public:
    using PageType = Page<DataRecord>;
    using Chunk = typename PageType::Chunk;

    DataIndex(CTable_* table, const std::string& path, bool create)
        : Index<DataRecord>(table, path, create) {}

    // Adds a record after the last one; records come in ascending row-id order. `pinned` is the page that
    // the caller's batch keeps pinned and loaded; the caller unpins it when the batch ends, also on failure.
    void appendRecord(const DataRecord& record, PageType*& pinned) {
        this->pagesSaved_ = false;
        PageType* page = std::prev(this->pageMap.end())->second.get();
        if (page != pinned) {
            if (pinned) pinned->unpin();
            pinned = nullptr;
            page->pin();
            pinned = page;
            page->load();
            page->saved_.store(false, std::memory_order_release);
        }
        if (addRecord_(*page, record)) return;
        // The last page is full: the record starts a new page, which is not pinned.
        auto next = std::make_unique<PageType>(this->table_, this, this->nextPageId_++, true);
        addRecord_(*next, record);
        this->pageMap.emplace(record.rowId, std::move(next));
        this->metaSaved_ = false;
    }

    // The page that holds a row id: the one with the greatest lower key not above it.
    PageType* pageOf(K rowId) const {
        auto it = this->pageMap.upper_bound(rowId);
        return it == this->pageMap.begin() ? nullptr : std::prev(it)->second.get();
    }

    bool find(K rowId, DataRecord& out) const {
        PageType* page = pageOf(rowId);
        return page && page->find(rowId, out);
    }

    // Follows replacements from `rowId` to the live version of the row; false when the chain ends at a
    // deleted or missing record.
    bool resolve(K rowId, uint64_t& dataId, uint32_t& offset) const {
        for (;;) {
            DataRecord record{};
            if (!find(rowId, record)) return false;
            if (record.live()) {
                dataId = record.dataId();
                offset = record.offset();
                return true;
            }
            const uint64_t target = record.replacement();
            if (target == 0) return false;
            if (target <= uint64_t(rowId) || target > uint64_t(K(~K(0))))
                throw CError("invalid row redirect");
            rowId = K(target);
        }
    }

    // Turns the records of the stored rows of an update map into redirects to their replacements (pending
    // row number k counted from 1, first the batch's first row id) or into deleted records (k 0). Only
    // live records change; returns how many did.
    template <class UpdateMap> uint64_t handleUpdates(const UpdateMap& updates, K first) {
        uint64_t changed = 0;
        for (const auto& update : updates) {
            const K rowId = update.first;
            const auto k = update.second;
            PageType* page = pageOf(rowId);
            if (!page) continue;
            const bool found = page->update(rowId, [&](DataRecord& record) {
                if (!record.live()) return;
                ++changed;
                record.location =
                    k != 0 ? DataRecord::redirect(uint64_t(K(first + k - 1))) : DataRecord::kAbsent;
            });
            if (found) this->pagesSaved_ = false;
        }
        return changed;
    }

private:
    // False when the page already holds its chunk limit of full chunks.
    static bool addRecord_(PageType& page, const DataRecord& record) {
        if (!page.chunks_.empty()) {
            Chunk& last = *std::prev(page.chunks_.end())->second;
            if (last.count() < detail::kChunkRecords) {
                *last.end++ = record;
                return true;
            }
            if (page.chunks_.size() >= PageType::kChunkLimit) return false;
        }
        std::unique_ptr<Chunk> chunk(new Chunk);
        chunk->records[0] = record;
        chunk->end = chunk->records + 1;
        page.chunks_.emplace(record.rowId, std::move(chunk));
        page.chunksChanged();
        return true;
    }
};

// Made in DataIndex.cpp.
#define VX_DECLARE_DATA_INDEX(K)                                                                             \
    extern template class CTable_<K>::Page<CTable_<K>::DataRecord>;                                          \
    extern template class CTable_<K>::Index<CTable_<K>::DataRecord>;                                         \
    extern template class CTable_<K>::DataIndex;
VX_DECLARE_DATA_INDEX(unsigned int)
VX_DECLARE_DATA_INDEX(unsigned long long)
#undef VX_DECLARE_DATA_INDEX

} // namespace vx
