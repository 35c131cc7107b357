// The common base of every page that a database can evict: data pages and index pages.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

namespace vx {

class CDatabase_;
class CTableBase_;

class Pageable {
public:
    Pageable(CTableBase_* table, CDatabase_* database) noexcept : table_(table), database_(database) {}
    Pageable(const Pageable&) = delete;
    Pageable& operator=(const Pageable&) = delete;
    virtual ~Pageable() = default;

    // The memory that evicting the page would free now; a nonzero result leaves the page mutex locked
    // for the caller, who owes one unlock.
    virtual uint64_t evictableBytes() = 0;
    // Writes the page file if it is out of date and keeps the contents; the page mutex is held.
    virtual void flush() = 0;
    // Writes the page if its file is out of date and frees its contents; the mutex stays locked.
    virtual void evict() = 0;
    void unlock() noexcept { mutex_.unlock(); }

    // An access in progress keeps the page from being evicted.
    void pin() noexcept { pins_.fetch_add(1, std::memory_order_acq_rel); }
    void unpin() noexcept { pins_.fetch_sub(1, std::memory_order_acq_rel); }

    CTableBase_* table_;
    CDatabase_* database_;
    std::atomic<uint32_t> pins_{0};
    std::mutex mutex_;
    // Set under the page mutex. A page that a reader finds loaded under the table lock shared stays
    // loaded while that lock is held (pages unload only under the table lock exclusively: eviction
    // holds it too), so the reader may use it without the page mutex.
    std::atomic<bool> loaded_{false};
};

// Pins a page for the length of a scope, exceptions included.
class PagePin {
public:
    explicit PagePin(Pageable& page) noexcept : page_(page) { page_.pin(); }
    PagePin(const PagePin&) = delete;
    PagePin& operator=(const PagePin&) = delete;
    ~PagePin() { page_.unpin(); }

private:
    Pageable& page_;
};

// The candidates of one eviction pass: last-use stamp → (page, bytes), least recently used first.
using EvictionCandidates = std::multimap<uint64_t, std::pair<Pageable*, uint64_t>>;

// Offers a page to an eviction pass: the bytes evicting it would free. The page becomes a candidate,
// its mutex locked, or with no candidates (a pass that only counts) it is left unlocked.
template <class P> uint64_t offerPage(P& page, EvictionCandidates* candidates) {
    const uint64_t bytes = page.evictableBytes();
    if (bytes == 0) return 0;
    if (!candidates) {
        page.unlock();
        return bytes;
    }
    try {
        candidates->emplace(page.lastUse_.load(std::memory_order_acquire), std::pair{&page, bytes});
    } catch (...) {
        page.unlock();
        throw;
    }
    return bytes;
}

} // namespace vx
