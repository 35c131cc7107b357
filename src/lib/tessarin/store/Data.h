// A data page: the encoded rows of a table back to back in one buffer, stored in one data file named by
// the page id, read on first use and freed by eviction.
#pragma once

#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "store/CDatabase_.h"
#include "store/CTable_.h"
#include "store/Pageable.h"
#include "store/StoreFiles.h"
#include "store/StoreLimits.h"
#include "vx/CBuffer.h"
#include "vx/CError.h"
#include "vx/cvar.h"

namespace vx {

template <class K> class CTable_<K>::Data final : public Pageable {
public:
    // A page of size 0 is loaded and unsaved and never read from disk; any other starts unloaded and saved.
    Data(CTable_* table, uint64_t id, uint32_t size)
        : Pageable(table, table->database_), path_(table->dataPath_ + "/" + std::to_string(id)), id_(id),
          saved_(size != 0), size_(size) {
        buffer_.emplace();
        loaded_ = size == 0;
    }

    // Makes sure the buffer holds the page's bytes. The caller has pinned the page.
    void load() {
        lastUse_.store(database_->useCounter_.fetch_add(1), std::memory_order_release);
        std::lock_guard lock(mutex_);
        if (loaded_) return;
        buffer_->readFile(cstr(path_));
        // A save that did not finish may have written the file past the size that the data page list
        // records; those bytes belong to no saved row.
        if (buffer_->size() < size_) {
            buffer_.emplace();
            throw CError("invalid data file size: " + path_);
        }
        if (buffer_->size() > size_) buffer_->resize(size_);
        buffer_->seek(size_);
        loaded_ = true;
    }

    // Writes the data file unless it is up to date.
    void save() {
        std::lock_guard lock(mutex_);
        write_();
    }

    uint64_t evictableBytes() override {
        if (!mutex_.try_lock()) return 0;
        const uint64_t bytes = pins_.load(std::memory_order_acquire) == 0 ? buffer_->size() : 0;
        if (bytes == 0) mutex_.unlock();
        return bytes;
    }

    void evict() override {
        write_();
        buffer_->release_();
        buffer_.emplace();
        loaded_ = false;
    }

    // Prints the page's rows on standard output.
    void dump() {
        PagePin pin(*this);
        detail::printLine("###### DUMP DATA");
        load();
        CBuffer view(*buffer_, 0);
        while (view.position() < size_) {
            {
                std::lock_guard console(_outMutex);
                std::cout << "### ";
            }
            cvar row;
            row.restore_(view);
            detail::printLine(row.toString());
        }
    }

    std::string path_;
    uint32_t capacity_ = detail::kDataPageCapacity;
    uint64_t id_;
    std::optional<CBuffer> buffer_;
    std::atomic<uint64_t> lastUse_{0};
    bool saved_;
    uint32_t size_;

private:
    // The page mutex is held.
    void write_() {
        if (saved_) return;
        detail::saveBuffer(*buffer_, path_);
        saved_ = true;
    }
};

} // namespace vx
