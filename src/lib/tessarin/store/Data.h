// A data page: the encoded rows of a table back to back in one buffer, stored in one data file named by
// the page id, read on first use and freed by eviction, or once it is full and written.
#pragma once

#include <fcntl.h>

#include <algorithm>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "platform/File.h"
#include "store/CDatabase_.h"
#include "store/CTable_.h"
#include "store/Pageable.h"
#include "store/RowEncoding.h"
#include "store/StagedFiles.h"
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

    ~Data() override { forget_(); }

    // Makes sure the buffer holds the page's bytes. The caller has pinned the page.
    void load() {
        lastUse_.store(database_->useCounter_.fetch_add(1), std::memory_order_release);
        if (loaded_.load(std::memory_order_acquire)) return;
        std::lock_guard lock(mutex_);
        load_();
    }

    // Decodes the row at `offset`. A loaded page decodes from its buffer, and so does one that fits the
    // share of the memory limit that loaded data pages may take (it is loaded first). Any other reads
    // only the row's bytes from the data file, so a read of an evicted page does not load the whole
    // file. The caller has pinned the page. True when the row came from the buffer: the page then stays
    // loaded while the caller's pin lasts, and its buffer may be read without the page mutex.
    bool readRow(uint32_t offset, const CFields& selection, CVector<cvar>& row) {
        lastUse_.store(database_->useCounter_.fetch_add(1), std::memory_order_release);
        if (!loaded_.load(std::memory_order_acquire)) {
            std::lock_guard lock(mutex_);
            if (!loaded_) {
                if (database_->dataLoadedBytes_.load(std::memory_order_relaxed) + size_ >
                    database_->dataLoadLimit_.load(std::memory_order_relaxed)) {
                    readCold_(offset, selection, row);
                    return false;
                }
                load_();
            }
        }
        detail::decodeRow(*buffer_, size_, offset, selection, row, path_);
        return true;
    }

    // Makes room in the buffer of a loaded page for `size` bytes. The room grows fourfold with the rows,
    // up to the page's capacity and room for the row that fills it, and only the bytes written are
    // touched: what a page holds in memory follows its rows, and few copies of it are made on the way.
    void reserveFor(uint64_t size) {
        const uint64_t room = buffer_->capacity();
        if (size <= room) return;
        const uint64_t bound = uint64_t(capacity_) + detail::kDataPageSlack;
        const uint64_t wanted = std::max(size, std::min(room * detail::kDataPageGrowth, bound));
        buffer_->reserveWithin_(wanted - buffer_->size(), bound);
    }

private:
    // The page mutex is held.
    void load_() {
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
        counted_ = size_;
        database_->dataLoadedBytes_.fetch_add(counted_, std::memory_order_relaxed);
        database_->noteLoad_();
    }

    // Takes the page's loaded bytes out of the database's count.
    void forget_() noexcept {
        database_->dataLoadedBytes_.fetch_sub(counted_, std::memory_order_relaxed);
        counted_ = 0;
    }

    // Reads the bytes of the row at `offset` from the data file, in a window that grows until the row
    // decodes or the window reaches the end of the page. The page mutex is held.
    void readCold_(uint32_t offset, const CFields& selection, CVector<cvar>& row) {
        if (offset >= size_) throw CError("invalid buffer offset");
        const uint64_t rest = size_ - offset;
        if (!coldFile_.valid()) {
            try {
                coldFile_ = rk::openFile(path_, O_RDONLY);
            } catch (const rk::FileError&) {
                throw CError("failed to open input file: " + path_);
            }
        }
        for (uint64_t window = std::min<uint64_t>(detail::kColdReadWindow, rest);;
             window = std::min<uint64_t>(window * detail::kColdReadGrowth, rest)) {
            CBuffer bytes(window);
            try {
                rk::readExactlyAt(coldFile_.get(), bytes.data(), window, offset, path_);
            } catch (const rk::FileError&) {
                coldFile_ = rk::Descriptor();
                throw CError("failed to read input file: " + path_);
            }
            try {
                detail::decodeRow(bytes, window, 0, selection, row, path_);
                return;
            } catch (const std::exception&) {
                // A row longer than the window ends in a decoding failure; only at the end of the page
                // is the failure the row's own.
                if (window == rest) throw;
            }
        }
    }

public:
    // Writes the data file unless it is up to date.
    void save() {
        std::lock_guard lock(mutex_);
        write_();
    }

    // The same, the file staged with the save's others.
    void stage(detail::StagedFiles& files) {
        std::lock_guard lock(mutex_);
        stage_(files);
    }

    uint64_t evictableBytes() override {
        if (!mutex_.try_lock()) return 0;
        const uint64_t bytes = pins_.load(std::memory_order_acquire) == 0 ? buffer_->size() : 0;
        if (bytes == 0) mutex_.unlock();
        return bytes;
    }

    void flush() override { write_(); }

    void evict() override {
        write_();
        buffer_->release_();
        buffer_.emplace();
        loaded_ = false;
        forget_();
    }

    // For a page that takes no more rows, followed by the new, empty page `next`: writes the page's file
    // now, as an eviction would, and passes its buffer's memory on to `next`, which would otherwise fault
    // in and zero-fill fresh memory for the same bytes. A page that is pinned, not loaded or cannot be
    // written stays as it is (a failed write is the save's to repeat and report), and so does every page
    // while a save commits the files it staged: the data file may not yet hold what the buffer does.
    void handOver(Data& next) noexcept {
        if (database_->committingStaged_.load(std::memory_order_acquire)) return;
        std::scoped_lock lock(mutex_, next.mutex_);
        if (!loaded_ || pins_.load(std::memory_order_acquire) != 0 || !next.loaded_ ||
            next.buffer_->size() != 0)
            return;
        try {
            write_();
        } catch (...) {
            return;
        }
        buffer_->release_();
        next.buffer_.emplace(std::move(*buffer_));
        next.buffer_->seek(0);
        next.buffer_->resize(0);
        buffer_.emplace();
        loaded_ = false;
        forget_();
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
        detail::writeNow([&](detail::StagedFiles& files) { stage_(files); });
    }

    void stage_(detail::StagedFiles& files) {
        if (saved_) return;
        detail::stageBuffer(files, *buffer_, path_, [this] { saved_ = false; });
        saved_ = true;
        // The file is replaced: a descriptor of the old one would not see the new rows.
        coldFile_ = rk::Descriptor();
    }

    // The data file, open for the reads of rows while the page is not loaded.
    rk::Descriptor coldFile_;
    // The bytes this page added to the database's count of loaded data-page bytes.
    uint64_t counted_ = 0;
};

} // namespace vx
