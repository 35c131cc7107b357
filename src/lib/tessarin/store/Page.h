// An index page: up to a page's chunk limit of chunks, each up to 2048 fixed-width records in key order,
// stored in one page file named by the page id, read on first use and freed by eviction. One template
// serves the data index and every secondary index kind; R supplies the record's key and its order.
#pragma once

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/File.h"
#include "store/CDatabase_.h"
#include "store/CTable_.h"
#include "store/Pageable.h"
#include "store/StagedFiles.h"
#include "store/StoreFiles.h"
#include "store/StoreLimits.h"
#include "vx/CError.h"

namespace vx {

namespace detail {

// Reads up to `size` bytes; fewer only at the end of the file.
inline uint64_t readUpTo(int fd, void* data, uint64_t size, const std::string& path) {
    auto* at = static_cast<uint8_t*>(data);
    uint64_t done = 0;
    while (done < size) {
        const uint64_t n = rk::readSome(fd, at + done, size - done, path);
        if (n == 0) break;
        done += n;
    }
    return done;
}

} // namespace detail

template <class K> template <class R> class CTable_<K>::Page final : public Pageable {
public:
    using Key = typename R::Key;
    struct KeyLess {
        bool operator()(const Key& a, const Key& b) const noexcept { return R::less(a, b); }
    };
    // One allocation: the record slots, then the end of the used ones.
    struct Chunk {
        R records[detail::kChunkRecords];
        R* end;
        uint32_t count() const noexcept { return uint32_t(end - records); }
    };
    using ChunkMap = std::multimap<Key, std::unique_ptr<Chunk>, KeyLess>;

    static constexpr uint64_t kChunkBytes = uint64_t(detail::kChunkRecords) * sizeof(R);
    // As many chunks as fit, by their record slots, into 16 MiB.
    static constexpr uint32_t kChunkLimit = uint32_t(detail::kPageRecordBytes / kChunkBytes);

    // A new page starts loaded, empty and unsaved; a page listed in the index metadata starts unloaded.
    Page(CTable_* table, IndexBase* index, uint64_t id, bool loaded)
        : Pageable(table, table->database_), index_(index), id_(id), saved_(!loaded), checked_(loaded) {
        loaded_ = loaded;
        setPath();
    }

    CTable_* table() const noexcept { return static_cast<CTable_*>(table_); }

    // Recomputes the file path from the index directory.
    void setPath() { path_ = index_->path() + "/" + std::to_string(id_); }

    // Stamps the page as used and reads its file unless it is loaded. The caller has pinned the page.
    void load() {
        lastUse_.store(database_->useCounter_.fetch_add(1), std::memory_order_release);
        if (loaded_.load(std::memory_order_acquire)) return;
        std::lock_guard lock(mutex_);
        load_();
    }

private:
    // The page mutex is held.
    void load_() {
        if (loaded_) return;
        rk::Descriptor fd;
        try {
            fd = rk::openFile(path_, O_RDONLY);
        } catch (const rk::FileError&) {
            throw CError("failed to open page file: " + path_);
        }
        try {
            readChunks_(fd.get());
        } catch (const rk::FileError&) {
            translateCurrentException();
        }
    }

public:
    // Writes the page file when the page changed since it was last written. A file whose records changed
    // in place is kept in the table's undo record first, so that a save that does not finish undoes it.
    void save() {
        detail::writeNow([&](detail::StagedFiles& files) { stage(files); });
    }

    // The same, the file staged with the save's others: it takes its path when they are committed.
    // `unsaved` marks the page's owner unsaved again when it does not.
    void stage(detail::StagedFiles& files, std::function<void()> unsaved = {}) {
        if (saved_.load(std::memory_order_acquire)) return;
        const bool changedInPlace = changedInPlace_;
        if (changedInPlace) table()->undo_.preserve(path_, table()->recorded_.serial);
        uint64_t size = 4;
        for (const auto& [key, chunk] : chunks_)
            size += 4 + uint64_t(chunk->count()) * sizeof(R);
        files.stageBytes(
            path_, "failed to create page file: ", "failed to write page file: ", size,
            [&](uint8_t* out) {
                const uint32_t count = uint32_t(chunks_.size());
                std::memcpy(out, &count, 4);
                out += 4;
                for (const auto& [key, chunk] : chunks_) {
                    const uint32_t n = chunk->count();
                    std::memcpy(out, &n, 4);
                    std::memcpy(out + 4, chunk->records, uint64_t(n) * sizeof(R));
                    out += 4 + uint64_t(n) * sizeof(R);
                }
            },
            [this, changedInPlace, unsaved = std::move(unsaved)] {
                changedInPlace_ = changedInPlace_ || changedInPlace;
                saved_.store(false, std::memory_order_release);
                if (unsaved) unsaved();
            });
        changedInPlace_ = false;
        saved_.store(true, std::memory_order_release);
        // The file is replaced: what the in-place reads knew of the old one no longer holds.
        cold_ = ColdFile();
    }

    uint64_t evictableBytes() override {
        if (!mutex_.try_lock()) return 0;
        const uint64_t bytes = pins_.load(std::memory_order_acquire) == 0 ? chunks_.size() * kChunkBytes : 0;
        if (bytes == 0) mutex_.unlock();
        return bytes;
    }

    void flush() override { save(); }

    void evict() override {
        save();
        chunks_.clear();
        chunksChanged();
        loaded_ = false;
    }

    // Copies the record whose key is `key`, for indexes whose keys are distinct (the data index). A
    // page that is not loaded and takes more than the share of the memory limit that one index page may
    // take is not loaded: the record is read from the page file in place. `loaded`, when given, tells
    // whether the page is loaded after the call.
    // (The constrained members guard their bodies too: some compilers (clang 14) instantiate them in an
    // explicit instantiation of the class for the other record kinds.)
    bool find(const Key& key, R& out, bool* loaded = nullptr) requires R::kKeyIsRowId {
        if constexpr (R::kKeyIsRowId) {
            PagePin pin(*this);
            lastUse_.store(database_->useCounter_.fetch_add(1), std::memory_order_release);
            if (!loaded_.load(std::memory_order_acquire)) {
                std::lock_guard lock(mutex_);
                if (!loaded_) {
                    if (loaded) *loaded = false;
                    switch (readInPlace_(key, out)) {
                    case InPlace::found: return true;
                    case InPlace::load: load_();
                    }
                }
            }
            if (loaded) *loaded = true;
            return findLoaded(key, out);
        }
        return false;
    }

    // The same on a page that the caller has pinned and loaded.
    bool findLoaded(const Key& key, R& out) requires R::kKeyIsRowId {
        if constexpr (R::kKeyIsRowId) {
            const R* at = locate_(key);
            if (!at) return false;
            std::memcpy(static_cast<void*>(&out), at, sizeof(R));
            return true;
        }
        return false;
    }

    // Lets `change` alter the record whose key is `key` in place; false when the page does not hold it.
    // A found record marks the page unsaved and changed in place.
    template <class F> bool update(const Key& key, F&& change) requires R::kKeyIsRowId {
        PagePin pin(*this);
        load();
        R* at = locate_(key);
        if (!at) return false;
        saved_.store(false, std::memory_order_release);
        changedInPlace_ = true;
        change(*at);
        return true;
    }

    // Calls the visitor for every record from the first whose key is at least `start`, in ascending
    // order; false when the visitor ended the walk.
    template <class F> bool visitFrom(const Key& start, F&& visitor) {
        return visitRecordsFrom(start, [&](const R& record) { return visitor(record.row(), record.key()); });
    }

    // Calls the visitor for every record whose key is at most `start`, in descending order.
    template <class F> bool visitBackFrom(const Key& start, F&& visitor) {
        return visitRecordsBackFrom(start,
                                    [&](const R& record) { return visitor(record.row(), record.key()); });
    }

    // The same walks handing the visitor each record itself. The search starts one chunk before the
    // first chunk keyed at or above `start`, which may end with such records.
    template <class F> bool visitRecordsFrom(const Key& start, F&& visitor) {
        PagePin pin(*this);
        load();
        const Directory& chunks = directory_();
        size_t it =
            size_t(std::lower_bound(chunks.begin(), chunks.end(), start, lowerKeyBelow_) - chunks.begin());
        if (it != 0) --it;
        for (bool first = true; it < chunks.size(); ++it, first = false) {
            const R* const end = chunks[it].chunk->end;
            const R* at = chunks[it].chunk->records;
            if (first) at = searchChunk_(chunks, it, start);
            for (; at != end; ++at)
                if (!visitor(*at)) return false;
        }
        return true;
    }

    template <class F> bool visitRecordsBackFrom(const Key& start, F&& visitor) {
        PagePin pin(*this);
        load();
        const Directory& chunks = directory_();
        size_t it =
            size_t(std::upper_bound(chunks.begin(), chunks.end(), start, keyBelowLower_) - chunks.begin());
        while (it != 0) {
            --it;
            const R* const records = chunks[it].chunk->records;
            const R* at = upperBound_(chunks, it, start);
            while (at != records) {
                --at;
                if (!visitor(*at)) return false;
            }
        }
        return true;
    }

    // Marks the read path's copy of the chunk map out of date. Every change of the chunk map (a chunk
    // added, removed or keyed anew) calls it, under the table lock held exclusively or, while the page
    // loads, under the page mutex; records that change within a chunk leave the copy as it is.
    void chunksChanged() noexcept { directoryCurrent_.store(false, std::memory_order_release); }

    // What a merge step reports: the first record of the chunk (or page) is now lower than before, and
    // the chunk has grown to 2047 or 2048 records and should split.
    struct MergeFlags {
        bool firstChanged = false;
        bool splitNeeded = false;
    };

    // Places the live pending entry at `at`, and the run after it that fits, into this page (secondary
    // indexes). `upper` bounds the values that belong here when `hasUpper`; `dropped` tells entries whose
    // pending row the change set emptied. Split-needed comes back only when the page is at its chunk limit.
    template <class Entries, class Dropped>
    MergeFlags insertRun(const Entries& entries, size_t& at, K first, Key upper, bool hasUpper,
                         const Dropped& dropped) requires(!R::kKeyIsRowId) {
        const Key value = entries[at].first;
        if (chunks_.empty()) {
            chunksChanged();
            std::unique_ptr<Chunk> chunk(new Chunk);
            chunk->records[0] = makeRecord_(entries[at], first);
            chunk->end = chunk->records + 1;
            chunks_.emplace(value, std::move(chunk));
            ++at;
            return {true, false};
        }
        auto target = chunks_.upper_bound(value);
        if (target != chunks_.begin()) --target;
        const auto next = std::next(target);
        if (next != chunks_.end()) {
            upper = hasUpper && R::less(upper, next->first) ? upper : next->first;
            hasUpper = true;
        }
        MergeFlags flags = mergeIntoChunk(*target->second, entries, at, first, upper, hasUpper, dropped);
        if (flags.firstChanged) {
            // The new entry goes in before the old one goes, so a failure leaves the old key in place.
            chunksChanged();
            auto rekeyed = chunks_.emplace_hint(target, value, nullptr);
            rekeyed->second = std::move(target->second);
            chunks_.erase(target);
            target = rekeyed;
        }
        if (flags.splitNeeded && chunks_.size() < kChunkLimit) {
            splitChunk_(target);
            flags.splitNeeded = false;
        }
        return flags;
    }

    // Inserts the run of live entries from `at` into one chunk: merged in one pass when longer than 7
    // entries, else the entry at `at` alone by binary search.
    template <class Entries, class Dropped>
    MergeFlags mergeIntoChunk(Chunk& chunk, const Entries& entries, size_t& at, K first, const Key& bound,
                              bool hasUpper, const Dropped& dropped) requires(!R::kKeyIsRowId) {
        const uint32_t count = chunk.count();
        if (count == detail::kChunkRecords) return {false, true};
        const size_t n = entries.size();
        const uint32_t room = detail::kChunkRecords - count;
        uint32_t run = 0;
        size_t end = at;
        const Key* previous = nullptr;
        while (end < n && run < room) {
            const auto& entry = entries[end];
            if (dropped(entry.second)) {
                ++end;
                continue;
            }
            if ((previous && R::less(entry.first, *previous)) || (hasUpper && !R::less(entry.first, bound)))
                break;
            previous = &entry.first;
            ++run;
            ++end;
        }
        const Key oldFirst = chunk.records[0].key();
        if (run > kSingleInsertRun) {
            R scratch[detail::kChunkRecords];
            const R* mine = chunk.records;
            size_t from = at;
            uint32_t out = 0;
            for (uint32_t added = 0; added < run; ++from) {
                const auto& entry = entries[from];
                if (dropped(entry.second)) continue;
                // Stored records of an equal value stay in front of the new ones.
                while (mine != chunk.end && !R::less(entry.first, mine->key()))
                    scratch[out++] = *mine++;
                scratch[out++] = makeRecord_(entry, first);
                ++added;
            }
            while (mine != chunk.end)
                scratch[out++] = *mine++;
            std::memcpy(static_cast<void*>(chunk.records), scratch, uint64_t(out) * sizeof(R));
            chunk.end = chunk.records + out;
            at = end;
            return {R::less(chunk.records[0].key(), oldFirst), out > detail::kChunkRecords - 2};
        }
        const auto& entry = entries[at];
        R* place = std::upper_bound(chunk.records, chunk.end, entry.first,
                                    [](const Key& k, const R& r) { return R::less(k, r.key()); });
        std::memmove(static_cast<void*>(place + 1), place, uint64_t(chunk.end - place) * sizeof(R));
        *place = makeRecord_(entry, first);
        ++chunk.end;
        ++at;
        return {place == chunk.records, count >= detail::kChunkRecords - 2};
    }

    // Makes the page `id` of the same index and moves the chunks from the kept half of the chunk limit
    // on into it. The caller enters the new page into the page map, or hands the chunks back with
    // `takeBack` when that fails.
    std::unique_ptr<Page> split(uint64_t id) requires(!R::kKeyIsRowId) {
        auto made = std::make_unique<Page>(table(), index_, id, true);
        chunksChanged();
        auto from = chunks_.begin();
        std::advance(from, std::min<size_t>(kKeptChunks, chunks_.size()));
        while (from != chunks_.end()) {
            auto node = chunks_.extract(from++);
            made->chunks_.insert(made->chunks_.end(), std::move(node));
        }
        // The saved file still holds the records that moved out.
        changedInPlace_ = true;
        return made;
    }

    // Takes back the chunks of a page made by `split` that could not enter the page map.
    void takeBack(Page& made) noexcept {
        chunksChanged();
        made.chunksChanged();
        while (!made.chunks_.empty())
            chunks_.insert(chunks_.end(), made.chunks_.extract(made.chunks_.begin()));
    }

    // Runs of at most this many entries for one chunk are inserted one entry at a time.
    static constexpr uint32_t kSingleInsertRun = 7;
    // The chunks that a page keeps when it splits.
    static constexpr uint32_t kKeptChunks = kChunkLimit / 2;

    // Prints every chunk and record.
    void dump() {
        PagePin pin(*this);
        load();
        for (const auto& [key, chunk] : chunks_) {
            detail::printLine("@@@ CHUNK LOWER: " + std::string(R::keyToVar(key).toString()));
            for (const R* r = chunk->records; r != chunk->end; ++r)
                r->dump();
        }
    }

    IndexBase* index_;
    uint64_t id_;
    std::string path_;
    ChunkMap chunks_;
    std::atomic<uint64_t> lastUse_{0};
    std::atomic<bool> saved_;
    // Records that the page file holds were changed in memory since it was last written; appended records
    // need no undo, as the loader drops those of a save that did not finish.
    bool changedInPlace_ = false;
    // The page's records have been checked against the table's opened next row id: true for pages made in
    // memory, and after the first load of a page listed on disk.
    bool checked_;

private:
    // The read path's copy of the chunk map: each chunk's lower key and chunk, in map order, in one array
    // that a search reads in few cache lines. It is made again by the first read after a change of the
    // map; the records a chunk holds are read from the chunk, so a commit that only adds records to
    // chunks (most do) costs no walk of the map.
    struct ChunkEntry {
        Key lower;
        Chunk* chunk;
    };
    using Directory = std::vector<ChunkEntry>;
    Directory directoryEntries_;
    std::atomic<bool> directoryCurrent_{false};

    static bool lowerKeyBelow_(const ChunkEntry& entry, const Key& key) noexcept {
        return R::less(entry.lower, key);
    }
    static bool keyBelowLower_(const Key& key, const ChunkEntry& entry) noexcept {
        return R::less(key, entry.lower);
    }

    // The chunk directory, made again when the chunk map changed since. Readers that hold the table lock
    // shared may come here together: the page mutex lets one of them make it.
    const Directory& directory_() {
        if (!directoryCurrent_.load(std::memory_order_acquire)) {
            std::lock_guard lock(mutex_);
            if (!directoryCurrent_.load(std::memory_order_relaxed)) {
                Directory made;
                made.reserve(chunks_.size());
                for (const auto& [lower, chunk] : chunks_)
                    made.push_back({lower, chunk.get()});
                directoryEntries_.swap(made);
                directoryCurrent_.store(true, std::memory_order_release);
            }
        }
        return directoryEntries_;
    }

    // The first record of the directory's chunk `at` whose key is not below `key`, or its end. The
    // chunk's lower key and the next chunk's estimate the keys it spans.
    static const R* searchChunk_(const Directory& chunks, size_t at, const Key& key) noexcept {
        const ChunkEntry& entry = chunks[at];
        const R* records = entry.chunk->records;
        const R* end = entry.chunk->end;
        if (end == records) return records;
        const Key high = at + 1 < chunks.size() ? chunks[at + 1].lower : end[-1].key();
        return lowerBound_(records, end, key, entry.lower, high);
    }

    // The first record of the chunk whose key is above `key`, or its end.
    static const R* upperBound_(const Directory& chunks, size_t at, const Key& key) noexcept {
        if constexpr (kInterpolated) {
            if (key != std::numeric_limits<Key>::max()) return searchChunk_(chunks, at, Key(key + 1));
            return chunks[at].chunk->end;
        }
        return std::upper_bound(static_cast<const R*>(chunks[at].chunk->records),
                                static_cast<const R*>(chunks[at].chunk->end), key,
                                [](const Key& k, const R& r) { return R::less(k, r.key()); });
    }

    // Integer keys of up to 64 bits are searched by interpolation.
    static constexpr bool kInterpolated = std::is_integral_v<Key> && sizeof(Key) <= sizeof(uint64_t);
    // The interpolation steps of `lowerBound_` before it falls back to a binary search.
    static constexpr uint32_t kInterpolationSteps = 4;

    // The first record from `first` to `last` whose key is not below `key`; `low` and `high` estimate the
    // keys at the two ends. Integer keys spread evenly (ids handed out in sequence) are found beside the
    // place that interpolation between the estimates gives, in one or two cache lines; for other spreads
    // a few such steps narrow the range before a binary search finishes it.
    static const R* lowerBound_(const R* first, const R* last, const Key& key, Key low, Key high) noexcept {
        if constexpr (kInterpolated) {
            using Wide = __int128;
            for (uint32_t step = 0; step < kInterpolationSteps && last - first > 2; ++step) {
                const R* guess = first;
                if (!R::less(key, high))
                    guess = last - 1;
                else if (R::less(low, key))
                    guess +=
                        size_t((Wide(key) - Wide(low)) * Wide(last - first - 1) / (Wide(high) - Wide(low)));
                if (R::less(guess->key(), key)) {
                    if (guess + 1 == last || !R::less(guess[1].key(), key)) return guess + 1;
                    first = guess + 2;
                } else {
                    if (guess == first || R::less(guess[-1].key(), key)) return guess;
                    last = guess - 1;
                }
                if (first == last) return first;
                low = first->key();
                high = last[-1].key();
            }
        }
        return std::lower_bound(first, last, key,
                                [](const R& r, const Key& k) { return R::less(r.key(), k); });
    }

    template <class Entry> static R makeRecord_(const Entry& entry, K first) noexcept {
        R record{};
        record.rowId = K(first + entry.second);
        record.value = entry.first;
        return record;
    }

    // Moves the second half of a chunk into a new chunk after it; the old chunk ends short only once the
    // new one is in the chunk map.
    void splitChunk_(typename ChunkMap::iterator at) {
        chunksChanged();
        Chunk& old = *at->second;
        const uint32_t keep = old.count() / 2;
        std::unique_ptr<Chunk> chunk(new Chunk);
        const uint32_t moved = old.count() - keep;
        std::memcpy(static_cast<void*>(chunk->records), old.records + keep, uint64_t(moved) * sizeof(R));
        chunk->end = chunk->records + moved;
        const Key lower = chunk->records[0].key();
        chunks_.emplace_hint(std::next(at), lower, std::move(chunk));
        old.end = old.records + keep;
    }

    // The record whose key is `key`, or null. The page is loaded.
    R* locate_(const Key& key) requires R::kKeyIsRowId {
        if constexpr (R::kKeyIsRowId) {
            const Directory& chunks = directory_();
            const auto it = std::upper_bound(chunks.begin(), chunks.end(), key, keyBelowLower_);
            if (it == chunks.begin()) return nullptr;
            const ChunkEntry& entry = *std::prev(it);
            Chunk& chunk = *entry.chunk;
            // Row ids are handed out one after another, so a chunk's records usually hold every id from
            // its first on: the record then sits at the id's distance from the first.
            const uint64_t distance = uint64_t(key - chunk.records[0].key());
            if (distance < uint64_t(chunk.end - chunk.records) && chunk.records[distance].key() == key)
                return chunk.records + distance;
            R* at = chunk.records +
                    (searchChunk_(chunks, size_t(std::prev(it) - chunks.begin()), key) - chunk.records);
            return at == chunk.end || R::less(key, at->key()) ? nullptr : at;
        }
        return nullptr;
    }

    // What the in-place reads know of the page file: its chunk count and first key, and how many leading
    // chunks have had their record counts read (all full but the last of them, whose count is kept).
    struct ColdFile {
        rk::Descriptor fd;
        uint32_t chunks = 0;
        Key first{};
        uint32_t known = 0;
        uint32_t lastKnownCount = 0;
        // The file is laid out as appended records make it: full chunks of consecutive keys.
        bool dense = true;
    };
    ColdFile cold_;

    enum class InPlace : uint8_t { found, load };

    // Reads the record of `key` from the page file: the page's chunks hold every key from the first on,
    // 2048 to a chunk, so the record's place follows from its key. A file laid out otherwise, a page
    // small enough to load, or a record that belongs to a save that did not finish answers `load`. The
    // page mutex is held and the page is not loaded.
    InPlace readInPlace_(const Key& key, R& out) requires R::kKeyIsRowId {
        if constexpr (R::kKeyIsRowId) {
            constexpr uint64_t kChunkFileBytes = 4 + kChunkBytes;
            auto readAt = [&](void* to, uint64_t size, uint64_t offset) {
                try {
                    rk::readExactlyAt(cold_.fd.get(), to, size, offset, path_);
                } catch (const rk::FileError&) {
                    cold_ = ColdFile();
                    throw CError("failed to read page file: " + path_);
                }
            };
            if (!cold_.fd.valid()) {
                try {
                    cold_.fd = rk::openFile(path_, O_RDONLY);
                } catch (const rk::FileError&) {
                    throw CError("failed to open page file: " + path_);
                }
                struct {
                    uint32_t chunks;
                    uint32_t firstCount;
                    R first;
                } __attribute__((packed)) head;
                uint64_t got = 0;
                try {
                    got = detail::readUpTo(cold_.fd.get(), &head, sizeof(head), path_);
                } catch (const rk::FileError&) {
                    // Closed, so the next lookup reads the head again.
                    cold_ = ColdFile();
                    throw CError("failed to read page file: " + path_);
                }
                if (got != sizeof(head) || head.chunks == 0 || head.firstCount == 0 ||
                    head.firstCount > detail::kChunkRecords) {
                    cold_.dense = false;
                } else {
                    cold_.chunks = head.chunks;
                    cold_.first = head.first.key();
                    cold_.known = 1;
                    cold_.lastKnownCount = head.firstCount;
                }
            }
            if (!cold_.dense || uint64_t(cold_.chunks) * kChunkBytes <=
                                    database_->indexLoadLimit_.load(std::memory_order_relaxed))
                return InPlace::load;
            if (R::less(key, cold_.first)) return InPlace::load;
            const uint64_t at = uint64_t(key - cold_.first);
            const uint64_t chunk = at / detail::kChunkRecords;
            const uint32_t slot = uint32_t(at % detail::kChunkRecords);
            if (chunk >= cold_.chunks) return InPlace::load;
            // The record counts of the chunks before it tell whether the place holds.
            while (cold_.known <= chunk) {
                uint32_t count = 0;
                if (cold_.lastKnownCount != detail::kChunkRecords) {
                    cold_.dense = false;
                    return InPlace::load;
                }
                readAt(&count, 4, 4 + cold_.known * kChunkFileBytes);
                if (count == 0 || count > detail::kChunkRecords) {
                    cold_.dense = false;
                    return InPlace::load;
                }
                cold_.lastKnownCount = count;
                ++cold_.known;
            }
            const uint32_t count = chunk + 1 == cold_.known ? cold_.lastKnownCount : detail::kChunkRecords;
            if (slot >= count) return InPlace::load;
            R record;
            readAt(&record, sizeof(R), 4 + chunk * kChunkFileBytes + 4 + uint64_t(slot) * sizeof(R));
            if (record.key() != key) {
                cold_.dense = false;
                return InPlace::load;
            }
            if (!checked_ && !(record.row() < table()->openedNextRowId_)) return InPlace::load;
            std::memcpy(static_cast<void*>(&out), &record, sizeof(R));
            return InPlace::found;
        }
        return InPlace::load;
    }

    // The page mutex is held; the chunks read go into place only when the whole file checks out.
    void readChunks_(int fd) {
        uint32_t count = 0;
        if (detail::readUpTo(fd, &count, 4, path_) != 4 || count > kChunkLimit)
            throw CError("invalid page chunk count: " + path_);
        const K rowLimit = table()->openedNextRowId_;
        ChunkMap chunks;
        bool dropped = false;
        bool first = true;
        Key previous{};
        for (uint32_t c = 0; c < count; ++c) {
            uint32_t n = 0;
            if (detail::readUpTo(fd, &n, 4, path_) != 4 || n == 0 || n > detail::kChunkRecords)
                throw CError("invalid page chunk size: " + path_);
            std::unique_ptr<Chunk> chunk(new Chunk);
            const uint64_t bytes = uint64_t(n) * sizeof(R);
            if (detail::readUpTo(fd, chunk->records, bytes, path_) != bytes)
                throw CError("truncated page file: " + path_);
            for (uint32_t i = 0; i < n; ++i) {
                const Key key = chunk->records[i].key();
                // A key outside the kind's order (a NaN) cannot be in sorted place either.
                if (!R::orderable(key) || (!first && R::less(key, previous)))
                    throw CError("unsorted page file: " + path_);
                previous = key;
                first = false;
            }
            uint32_t kept = n;
            if (!checked_) {
                // Records of rows at or above the opened next row id belong to a save that did not finish.
                kept = 0;
                for (uint32_t i = 0; i < n; ++i) {
                    if (chunk->records[i].row() >= rowLimit) continue;
                    if (kept != i)
                        std::memcpy(static_cast<void*>(&chunk->records[kept]), &chunk->records[i], sizeof(R));
                    ++kept;
                }
                dropped = dropped || kept != n;
            }
            if (kept == 0) continue;
            chunk->end = chunk->records + kept;
            const Key lower = chunk->records[0].key();
            chunks.emplace(lower, std::move(chunk));
        }
        uint8_t extra = 0;
        if (detail::readUpTo(fd, &extra, 1, path_) != 0) throw CError("trailing page data: " + path_);
        chunks_.swap(chunks);
        chunksChanged();
        loaded_ = true;
        checked_ = true;
        database_->noteLoad_();
        // The file still holds the dropped records: the page must be written before it can be evicted.
        if (dropped) saved_.store(false, std::memory_order_release);
    }
};

} // namespace vx
