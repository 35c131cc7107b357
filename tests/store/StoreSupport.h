// Test support for the table store: a database in a temporary directory, rows written and read through
// the data pages and the data index, and raw file builders for page files and metadata.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "store/CDatabase_.h"
#include "store/CTableData_.h"
#include "store/CTableIndex_.h"
#include "store/CTable_.h"
#include "store/Data.h"
#include "store/DataIndex.h"
#include "store/Index.h"
#include "support/ErrorOf.h"
#include "support/TempDir.h"
#include "vx/CDatabase.h"
#include "vx/cvar.h"

namespace vx::test {

using Table32 = CTable_<unsigned int>;
using Table64 = CTable_<unsigned long long>;
using Rows = std::map<uint64_t, std::string>;
template <class T> using Multi = CMultiIndexValue_<T>;
template <class V> using Num = Table32::NumIndex<V>;
template <class V> using NumRecord = Table32::NumRecord<V>;

// Saves every table of the database now, as the periodic save does: the table locks are released while
// the staged files reach the disk.
inline void saveAll(CDatabase_& db) {
    std::lock_guard lock(db.mutex_);
    db.save_(nullptr, CDatabase_::SaveLocks::releasedWhileSyncing);
}

// A three-column row: 0, the text and its length.
inline CVector<cvar> textRow(const char* text) {
    return CVector<cvar>{cvar(0), cvar(text), cvar(int64_t(std::strlen(text)))};
}

// The names inside a directory, sorted.
inline std::vector<std::string> entriesOf(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every file below `dir` whose name ends in ".pending".
inline std::vector<std::string> pendingBelow(const std::string& dir) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.path().filename().string().ends_with(".pending")) found.push_back(e.path().string());
    return found;
}

inline cvar readArchive(const std::string& path) {
    cvar v;
    v.open(cstr(path));
    return v;
}

inline void writeArchive(const cvar& value, const std::string& path) {
    value.save(cstr(path), -1);
}

// Adds rows the way a commit lays them out: each row's bytes (a 4-byte length, then the text) appended to
// the last data page, and a data-index record pointing at them. Rows get the next row ids.
template <class K> void putRows(CTable_<K>& table, const std::vector<std::string>& rows) {
    using Table = CTable_<K>;
    std::unique_lock lock(table.lock_);
    typename Table::Data* page = table.data_.empty() ? table.newData() : table.data_.rbegin()->second.get();
    typename Table::template Page<typename Table::DataRecord>* pinned = nullptr;
    PagePin pin(*page);
    page->load();
    for (const std::string& row : rows) {
        const uint32_t offset = page->size_;
        const uint32_t length = uint32_t(row.size());
        page->buffer_->write(&length, 4);
        page->buffer_->write(row.data(), row.size());
        page->size_ = uint32_t(page->buffer_->size());
        page->saved_ = false;
        const K rowId = table.nextRowId_.load();
        table.dataIndex_->appendRecord({rowId, Table::DataRecord::makeLocation(page->id_, offset)}, pinned);
        table.nextRowId_ = rowId + 1;
        ++table.count_;
    }
    if (pinned) pinned->unpin();
    table.clean_ = false;
}

// Every live row of the table by row id.
template <class K> Rows readRows(CTable_<K>& table) {
    using Table = CTable_<K>;
    Rows rows;
    std::shared_lock lock(table.lock_);
    for (uint64_t id = 1; id < table.nextRowId_.load(); ++id) {
        typename Table::DataRecord record{};
        if (!table.dataIndex_->find(K(id), record) || !record.live()) continue;
        typename Table::Data& page = *table.data_.at(record.dataId());
        PagePin pin(page);
        page.load();
        uint32_t length = 0;
        std::memcpy(&length, page.buffer_->data() + record.offset(), 4);
        rows[id] =
            std::string(reinterpret_cast<const char*>(page.buffer_->data()) + record.offset() + 4, length);
    }
    return rows;
}

// Page-file bytes: a chunk count, then per chunk a record count and the records.
class PageFile {
public:
    explicit PageFile(uint32_t chunks) { put(chunks); }
    template <class T> PageFile& put(const T& value) {
        bytes_.append(reinterpret_cast<const char*>(&value), sizeof(T));
        return *this;
    }
    template <class R> PageFile& chunk(const std::vector<R>& records) {
        put(uint32_t(records.size()));
        for (const R& r : records)
            put(r);
        return *this;
    }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// Commits a change set in the order every user follows (no secondary indexes); returns the first row id.
template <class K> K commit(CTableData_<K>& changes) {
    changes.writeLock_();
    K first = 0;
    try {
        first = changes.getCommitRowId_();
    } catch (...) {
        changes.clear_();
        changes.writeUnlock_();
        throw;
    }
    changes.commit_(first);
    changes.clear_();
    changes.writeUnlock_();
    return first;
}

// Commits a change set with its secondary index handles in the order every user follows; returns the
// first row id. A failing index commit rolls the change set back and passes the error on.
template <class K, class... Handles> K commitIndexed(CTableData_<K>& changes, Handles&... handles) {
    (handles.prepare(), ...);
    changes.writeLock_();
    auto finish = [&] {
        (handles.clear(), ...);
        changes.clear_();
        changes.writeUnlock_();
    };
    K first = 0;
    try {
        first = changes.getCommitRowId_();
    } catch (...) {
        finish();
        throw;
    }
    try {
        (handles.commit(changes.updateMap(), first), ...);
    } catch (...) {
        changes.rollback_(first);
        finish();
        throw;
    }
    changes.commit_(first);
    finish();
    return first;
}

using ValueRows = std::map<uint64_t, CVector<cvar>>;

// Every live row of the table, read with a forward traversal.
template <class K> ValueRows scanRows(CTableData_<K>& changes) {
    ValueRows rows;
    changes.traverseForward_(CFields::allFields(), [&](K id, CVector<cvar>& row) {
        rows[id] = std::move(row);
        return true;
    });
    return rows;
}

} // namespace vx::test
