// The table interface through which the database saves, evicts and locks its tables of both widths.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "store/Pageable.h"
#include "store/TableMutex.h"

namespace vx {

namespace detail {
class StagedFiles;
}

class CTableBase_ {
public:
    CTableBase_() = default;
    CTableBase_(const CTableBase_&) = delete;
    CTableBase_& operator=(const CTableBase_&) = delete;
    virtual ~CTableBase_() = default;

    // Writes whatever is unsaved and commits it alone through the database record. The caller holds the
    // table lock.
    virtual void save() = 0;
    // Writes the table metadata, the data page list and the metadata of every index.
    virtual void saveMeta() = 0;

    // The two halves of a database save. prepareSave stages every unsaved page, data file and metadata
    // file, the table metadata holding the new figures beside the committed ones, and returns the save
    // serial the database record is to name; nothing is committed until the staged files are and the
    // record names it. From prepareSave on, commits are the next save's. Then finishSave (the record is on
    // disk) or abandonSave (it is not; the table counts as unsaved again) ends the save.
    virtual uint64_t prepareSave(detail::StagedFiles& files) = 0;
    virtual void finishSave() noexcept = 0;
    virtual void abandonSave() noexcept = 0;
    // The serial the database record names for the table: the prepared one during a save, else the
    // committed one.
    virtual uint64_t recordSerial() const noexcept = 0;
    // Nothing was committed to the table since its last finished save.
    virtual bool clean() const noexcept = 0;
    virtual unsigned rowIdBits() const noexcept = 0;
    // Offers every page of the table to an eviction pass (`offerPage`); returns the bytes offered.
    uint64_t collectEvictable(EvictionCandidates& candidates) { return offerPages(&candidates); }
    virtual uint64_t offerPages(EvictionCandidates* candidates) = 0;
    virtual const std::string& path() const = 0;

    // Shared for reading; exclusive for writing, saving and collecting eviction candidates.
    detail::TableMutex lock_;
    // Distinct for every table object of the process: a table dropped and made again under the same
    // name, even at the same address, is not taken for the old one.
    const uint64_t identity_ = newIdentity_();
    // A walk that resumes takes the lock without the database mutex: it counts itself here first, and
    // the table is not destroyed while the count is above zero. `retired_` is set, under the exclusive
    // lock, once the table has left the registry.
    std::atomic<uint32_t> entering_{0};
    std::atomic<bool> retired_{false};

private:
    static uint64_t newIdentity_() noexcept {
        static std::atomic<uint64_t> next{1};
        return next.fetch_add(1, std::memory_order_relaxed);
    }
};

} // namespace vx
