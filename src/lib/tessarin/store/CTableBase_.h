// The table interface through which the database saves, evicts and locks its tables of both widths.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <string>

#include "store/Pageable.h"

namespace vx {

class CTableBase_ {
public:
    CTableBase_() = default;
    CTableBase_(const CTableBase_&) = delete;
    CTableBase_& operator=(const CTableBase_&) = delete;
    virtual ~CTableBase_() = default;

    // Writes whatever is unsaved: pages, data files and metadata. The caller holds the table lock.
    virtual void save() = 0;
    // Writes the table metadata, the data page list and the metadata of every index.
    virtual void saveMeta() = 0;
    // Offers every page of the table to an eviction pass; returns the bytes offered.
    virtual uint64_t collectEvictable(EvictionCandidates& candidates) = 0;
    virtual const std::string& path() const = 0;

    // Shared for reading; exclusive for writing, saving and collecting eviction candidates.
    std::shared_mutex lock_;
};

} // namespace vx
