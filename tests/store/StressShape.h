// The shape of the table store under readers, a writer and saves at once, shared by its stress test and
// its benchmark: one table of 64-bit row ids whose field 1 holds a tag, with an index on that field; a
// writer that commits ten rows per tag, replaces one row of the tag before and erases the oldest tag
// beyond a window; and readers of every kind, each of which checks that what it sees is whole. Failures
// come back as text, so the shape needs no test framework.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "store/CDatabase_.h"
#include "store/CTableData_.h"
#include "store/CTableIndex_.h"
#include "vx/CTableCursor_.h"

namespace vx::test::stress {

using K = unsigned long long;
using Row = CVector<cvar>;
using TagIndex = CTableIndex_<K, unsigned long long>;

inline constexpr uint64_t kRowsPerTag = 10;
// The tags that stay live: each commit erases the tag this far behind the new one.
inline constexpr uint64_t kLiveTags = 30;
// The bytes of text of each row, so that the rows soon pass a memory limit of one mebibyte.
inline constexpr uint64_t kTextBytes = 600;

inline std::string textOf(uint64_t tag, uint64_t i, uint64_t version) {
    std::string text = std::to_string(tag) + "/" + std::to_string(i) + "/" + std::to_string(version) + " ";
    text.resize(kTextBytes, char('a' + tag % 26));
    return text;
}

inline Row rowOf(uint64_t tag, uint64_t i, uint64_t version) {
    Row row;
    row.reserve(5);
    row.emplace_back(0);
    row.emplace_back(int64_t(tag));
    row.emplace_back(int64_t(i));
    row.emplace_back(int64_t(version));
    row.emplace_back(cstr(textOf(tag, i, version)));
    return row;
}

// The commit of tag t + 1 replaces row (t + 1) % 10 of tag t with its version 1.
inline uint64_t replacedRowOf(uint64_t tag) {
    return (tag + 1) % kRowsPerTag;
}

// What one row holds.
struct Seen {
    uint64_t tag = 0;
    uint64_t i = 0;
    uint64_t version = 0;
};

// Reads a row of every field into `seen`; the error when the row is not one the writer wrote.
inline std::string readSeen(const Row& row, Seen& seen) {
    if (row.size() != 5 || !row[1].isInteger() || !row[2].isInteger() || !row[3].isInteger() ||
        !row[4].isString())
        return "torn row: " + std::string(cvar(row).toString());
    seen = {uint64_t(int64_t(row[1])), uint64_t(int64_t(row[2])), uint64_t(int64_t(row[3]))};
    if (seen.i >= kRowsPerTag || seen.version > 1 ||
        static_cast<const cstr&>(row[4]) != textOf(seen.tag, seen.i, seen.version))
        return "torn row: " + std::string(cvar(row).toString());
    return {};
}

// The rows of one view by tag.
class View {
public:
    // Adds a row; false (with the error kept) when the row is torn.
    bool add(const Row& row) {
        Seen seen;
        std::string error = readSeen(row, seen);
        if (!error.empty()) {
            if (error_.empty()) error_ = std::move(error);
            return false;
        }
        tags_[seen.tag].push_back(seen);
        return true;
    }
    uint64_t rows() const {
        uint64_t n = 0;
        for (const auto& [tag, rows] : tags_)
            n += rows.size();
        return n;
    }
    uint64_t newest() const { return tags_.empty() ? 0 : tags_.rbegin()->first; }

    // Every row it took was whole.
    std::string rowsWhole(const char* what) const {
        return error_.empty() ? std::string() : std::string(what) + ": " + error_;
    }

    // Every tag it holds shows its ten rows once each, the replaced one at either version.
    std::string tagsWhole(const char* what) const {
        if (!error_.empty()) return std::string(what) + ": " + error_;
        for (const auto& [tag, rows] : tags_) {
            std::string error = tagWhole_(tag, rows, nullptr);
            if (!error.empty()) return std::string(what) + ": " + error;
        }
        return {};
    }

    // The view is the table after one commit: the window of tags up to its newest, each whole, and the
    // rows that commit replaced at their new versions.
    std::string whole(const char* what) const {
        if (!error_.empty()) return std::string(what) + ": " + error_;
        if (tags_.empty()) return {};
        const uint64_t newest = tags_.rbegin()->first;
        const uint64_t oldest = newest > kLiveTags ? newest - kLiveTags + 1 : 1;
        if (tags_.begin()->first != oldest || tags_.size() != newest - oldest + 1)
            return std::string(what) + ": tags " + std::to_string(tags_.begin()->first) + " to " +
                   std::to_string(newest) + " in " + std::to_string(tags_.size());
        for (const auto& [tag, rows] : tags_) {
            std::string error = tagWhole_(tag, rows, &newest);
            if (!error.empty()) return std::string(what) + ": " + error;
        }
        return {};
    }

private:
    static std::string tagWhole_(uint64_t tag, const std::vector<Seen>& rows, const uint64_t* newest) {
        const std::string name = "tag " + std::to_string(tag);
        if (rows.size() != kRowsPerTag) return name + " has " + std::to_string(rows.size()) + " rows";
        std::array<bool, kRowsPerTag> met{};
        for (const Seen& seen : rows) {
            if (met[seen.i]) return name + " has row " + std::to_string(seen.i) + " twice";
            met[seen.i] = true;
            const bool replaceable = seen.i == replacedRowOf(tag);
            const bool replaced = newest && replaceable && tag < *newest;
            if (seen.version == 1 ? !replaceable || (newest && !replaced) : replaced)
                return name + " row " + std::to_string(seen.i) + " at version " +
                       std::to_string(seen.version);
        }
        return {};
    }

    std::map<uint64_t, std::vector<Seen>> tags_;
    std::string error_;
};

// The table and its tag index, in a database under the given memory limit and save interval.
struct Store {
    Store(const std::string& path, bool create) : db(cstr(path), create) {
        table = create ? db.createTable_<K>(cstr("t")) : db.getTable_<K>(cstr("t"));
        index.init(table, 1, 0);
    }
    CDatabase_ db;
    CTable_<K>* table = nullptr;
    TagIndex index;
};

// The one writer: commit `next` adds tag `next`, replaces one row of the tag before and erases the tag
// kLiveTags before. The newest committed tag is published for the readers.
class Writer {
public:
    explicit Writer(Store& store) : store_(store), changes_(store.table) {}

    void commitNext() {
        const uint64_t tag = newest_.load(std::memory_order_relaxed) + 1;
        for (uint64_t i = 0; i < kRowsPerTag; ++i) {
            store_.index.insert(changes_.rowId(), tag);
            changes_.insert_(rowOf(tag, i, 0));
        }
        const uint64_t replaced = replacedRowOf(tag - 1);
        if (!live_.empty()) {
            store_.index.insert(changes_.rowId(), tag - 1);
            changes_.update_(live_.back()[replaced], changes_.rowId());
            changes_.insert_(rowOf(tag - 1, replaced, 1));
        }
        const bool erasing = live_.size() == kLiveTags;
        if (erasing)
            for (K id : live_.front())
                changes_.erase_(id);
        const K first = commit_();
        if (!live_.empty()) live_.back()[replaced] = K(first + kRowsPerTag);
        if (erasing) live_.pop_front();
        std::array<K, kRowsPerTag> ids;
        for (uint64_t i = 0; i < kRowsPerTag; ++i)
            ids[i] = K(first + i);
        live_.push_back(ids);
        newest_.store(tag, std::memory_order_release);
    }

    // The newest committed tag, 0 before the first commit.
    uint64_t newest() const noexcept { return newest_.load(std::memory_order_acquire); }
    // The row ids of the live rows, by tag from the oldest; for the writer's thread only.
    const std::deque<std::array<K, kRowsPerTag>>& live() const noexcept { return live_; }

private:
    // The calling order of every user: prepare, lock, reserve the ids, commit the index, write the rows.
    K commit_() {
        store_.index.prepare();
        changes_.writeLock_();
        auto finish = [&] {
            store_.index.clear();
            changes_.clear_();
            changes_.writeUnlock_();
        };
        K first = 0;
        try {
            first = changes_.getCommitRowId_();
            try {
                store_.index.commit(changes_.updateMap(), first);
            } catch (...) {
                changes_.rollback_(first);
                throw;
            }
        } catch (...) {
            finish();
            throw;
        }
        changes_.commit_(first);
        finish();
        return first;
    }

    Store& store_;
    CTableData_<K> changes_;
    std::deque<std::array<K, kRowsPerTag>> live_;
    std::atomic<uint64_t> newest_{0};
};

// One reader thread's reads, one kind per call, each checking what it saw.
class Reader {
public:
    // The reader binds an index handle of its own, as every user does.
    Reader(Store& store, const Writer& writer, uint64_t seed)
        : store_(store), writer_(writer), rows_(store.table), random_(seed) {
        index_.init(store.table, 1, 0);
    }

    // The kinds of read.
    static constexpr unsigned kKinds = 12;

    // Reads once with kind `kind` (modulo the kinds); the error when what it saw was not whole.
    std::string read(unsigned kind) {
        switch (kind % kKinds) {
        case 0: return tableWalk_(true);
        case 1: return tableWalk_(false);
        case 2: return indexWalk_(true);
        case 3: return indexWalk_(false);
        case 4: return cursorWhole_();
        case 5: return cursorBatches_();
        case 6: return tagSet_();
        case 7: return tagRange_();
        case 8: return tagQuery_();
        case 9: return tagGet_();
        case 10: return listedRows_();
        default: return resolved_();
        }
    }

private:
    const CFields all_ = CFields::allFields();

    // A tag that was live a moment ago (its rows may be erased since), or 0 before the first commit.
    uint64_t recentTag_() {
        const uint64_t newest = writer_.newest();
        if (newest == 0) return 0;
        const uint64_t window = std::min(newest, kLiveTags);
        return newest - random_() % window;
    }

    std::string tableWalk_(bool forward) {
        View view;
        auto add = [&](K, Row& row) { return view.add(row); };
        if (forward)
            rows_.traverseForward_(all_, add);
        else
            rows_.traverseBackward_(all_, add);
        return view.whole(forward ? "table walk" : "table walk backward");
    }

    std::string indexWalk_(bool forward) {
        View view;
        uint64_t last = forward ? 0 : ~uint64_t(0);
        std::string order;
        auto add = [&](K, Row& row) {
            if (!view.add(row)) return false;
            const uint64_t tag = uint64_t(int64_t(row[1]));
            if (forward ? tag < last : tag > last)
                order = "index walk out of order at tag " + std::to_string(tag);
            last = tag;
            return order.empty();
        };
        if (forward)
            index_.traverseForward(all_, add);
        else
            index_.traverseBackward(all_, add);
        if (!order.empty()) return order;
        return view.whole(forward ? "index walk" : "index walk backward");
    }

    // A cursor whose one batch takes the whole table: one view.
    std::string cursorWhole_() {
        CTableCursor_<K> cursor(rows_);
        View view;
        cursor.read(all_, ~uint64_t(0) >> 1, batch_);
        for (const Row& row : batch_)
            if (!view.add(row)) break;
        batch_.clear();
        return view.whole("cursor");
    }

    // A cursor in small batches, between which commits go in: whole rows in ascending row ids.
    std::string cursorBatches_() {
        CTableCursor_<K> cursor(rows_);
        View view;
        K last = 0;
        std::string error;
        while (error.empty() && cursor.read(all_, 37, [&](K id, Row& row) {
            if (!view.add(row)) return false;
            if (id <= last) error = "cursor went back from row " + std::to_string(last);
            last = id;
            return error.empty();
        }) != 0) {
        }
        // Tags change between batches: only the rows themselves must be whole.
        return error.empty() ? view.rowsWhole("cursor batches") : error;
    }

    std::string tagSet_() {
        const uint64_t tag = recentTag_();
        CHashSet<K> ids;
        index_.setQuery(tag, tag, ids);
        if (ids.size() != 0 && ids.size() != kRowsPerTag)
            return "tag set: tag " + std::to_string(tag) + " has " + std::to_string(ids.size()) + " rows";
        if (ids.empty()) return {};
        // One of its rows, read by id: gone since, or whole.
        auto it = ids.begin();
        std::advance(it, random_() % ids.size());
        Row row;
        if (!rows_.get_(all_, *it, row)) return {};
        Seen seen;
        std::string error = readSeen(row, seen);
        if (!error.empty()) return "row read: " + error;
        if (seen.tag != tag)
            return "row read: row of tag " + std::to_string(seen.tag) + " for " + std::to_string(tag);
        // The same row with only its tag and number selected.
        CFields some;
        some.fields = {0, 1, 1};
        if (!rows_.get_(some, *it, row)) return {};
        if (row.size() != 5 || uint64_t(int64_t(row[1])) != tag || !row[4].isNull())
            return "selected read: " + std::string(cvar(row).toString());
        return {};
    }

    // Three tags by range: each whole or gone.
    std::string tagRange_() {
        const uint64_t tag = recentTag_();
        const uint64_t from = tag > 2 ? tag - 2 : 0;
        CVector<K> ids;
        index_.vectorQuery(from, tag, ids);
        if (ids.size() % kRowsPerTag != 0)
            return "tag range: " + std::to_string(ids.size()) + " rows from tag " + std::to_string(from);
        return {};
    }

    std::string tagQuery_() {
        const uint64_t tag = recentTag_();
        View view;
        index_.query(all_, tag, tag, [&](K, Row& row) { return view.add(row); });
        if (view.rows() != 0 && view.newest() != tag) return "tag query: other tag";
        return view.tagsWhole("tag query");
    }

    std::string tagGet_() {
        const uint64_t tag = recentTag_();
        // A tag once erased never comes back.
        const bool held = index_.has(tag);
        Row row;
        if (!index_.get(all_, tag, row)) return {};
        if (!held) return "tag get: tag " + std::to_string(tag) + " not held, then found";
        // The index sets element 0 to the row id.
        row[0] = cvar(0);
        Seen seen;
        std::string error = readSeen(row, seen);
        if (!error.empty()) return "tag get: " + error;
        return seen.tag == tag ? std::string() : "tag get: other tag";
    }

    // The rows of one tag listed by id through a cursor, in their newest versions.
    std::string listedRows_() {
        const uint64_t tag = recentTag_();
        CVector<K> ids;
        index_.vectorQuery(tag, tag, ids);
        if (ids.empty()) return {};
        CTableCursor_<K> cursor(rows_);
        std::vector<K> rowIds;
        std::vector<uint64_t> places;
        cursor.readIds(all_, ids.data(), ids.size(), batch_, rowIds, places);
        View view;
        for (size_t j = 0; j < rowIds.size(); ++j)
            if (!view.add(batch_[j])) break;
        batch_.clear();
        if (view.rows() != 0 && view.newest() != tag) return "listed rows: other tag";
        return view.tagsWhole("listed rows");
    }

    // A row id handed out a moment ago, followed to its newest version.
    std::string resolved_() {
        const uint64_t next = store_.table->nextRowId_.load(std::memory_order_acquire);
        if (next <= 1) return {};
        const K id = K(next - 1 - random_() % std::min<uint64_t>(next - 1, kLiveTags * (kRowsPerTag + 1)));
        Row row;
        if (!rows_.getResolved_(all_, id, row)) return {};
        Seen seen;
        std::string error = readSeen(row, seen);
        return error.empty() ? std::string() : "resolved read: " + error;
    }

    Store& store_;
    const Writer& writer_;
    CTableData_<K> rows_;
    TagIndex index_;
    std::mt19937_64 random_;
    std::vector<Row> batch_;
};

} // namespace vx::test::stress
