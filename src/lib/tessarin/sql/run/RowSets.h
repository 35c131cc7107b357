// Rows as sets and sequences: equality with nulls alike, hashing, counting distinct rows, ordering by
// keys and the set operations' row algebra.
#pragma once

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "sql/base/Binding.h"
#include "sql/base/StatementTree.h"
#include "sql/base/ValueOperators.h"
#include "sql/base/ValueOrder.h"

namespace vx::rk {

using detail::Row;

// Distinct rows with a count each, in order of first appearance.
class RowCounter {
public:
    // The number of the row's class, added when new.
    size_t add(const Row& row) {
        const size_t found = find(row);
        if (found != SIZE_MAX) {
            ++counts[found];
            return found;
        }
        byHash_.emplace(rowHash(row), rows.size());
        rows.push_back(row);
        counts.push_back(1);
        return rows.size() - 1;
    }
    size_t find(const Row& row) const {
        auto [from, to] = byHash_.equal_range(rowHash(row));
        for (auto it = from; it != to; ++it)
            if (sameRow(rows[it->second], row)) return it->second;
        return SIZE_MAX;
    }
    std::vector<Row> rows;
    std::vector<uint64_t> counts;

private:
    std::unordered_multimap<uint64_t, size_t> byHash_;
};

// True when the row with key `a` (row number x) comes before the one with key `b` (number y); equal
// keys keep the rows' order.
bool keyBefore(const Row& a, size_t x, const Row& b, size_t y, const std::vector<OrderKey>& order);

// Sorts the rows by their keys, keeping only the first offset + limit when a limit is given.
void sortByKeys(std::vector<Row>& rows, std::vector<Row>& keys, const std::vector<OrderKey>& order,
                const RowLimit& limit);

// The first n rows in key order, kept while the rows arrive: a heap whose top is the last of them.
class TopRows {
public:
    TopRows(uint64_t n, const std::vector<OrderKey>& order) : n_(n), order_(order) {}
    // Whether a row with this key, arriving next, would be kept.
    bool wouldKeep(const Row& key) const {
        if (n_ == 0) return false;
        if (entries_.size() < n_) return true;
        const Entry& last = entries_.front();
        return keyBefore(key, seen_, last.key, last.number, order_);
    }
    // Takes the row and its key when they belong among the first n.
    void offer(Row& values, Row& key) {
        const size_t number = seen_++;
        if (n_ == 0) return;
        const auto later = [this](const Entry& a, const Entry& b) {
            return keyBefore(a.key, a.number, b.key, b.number, order_);
        };
        if (entries_.size() == n_) {
            const Entry& last = entries_.front();
            if (!keyBefore(key, number, last.key, last.number, order_)) return;
            std::pop_heap(entries_.begin(), entries_.end(), later);
            entries_.pop_back();
        }
        entries_.push_back({std::move(values), std::move(key), number});
        std::push_heap(entries_.begin(), entries_.end(), later);
    }
    // Counts a row that was not offered.
    void skip() { ++seen_; }
    void finish(std::vector<Row>& rows) {
        std::sort(entries_.begin(), entries_.end(), [this](const Entry& a, const Entry& b) {
            return keyBefore(a.key, a.number, b.key, b.number, order_);
        });
        for (Entry& e : entries_)
            rows.push_back(std::move(e.values));
    }

private:
    struct Entry {
        Row values;
        Row key;
        size_t number;
    };
    uint64_t n_;
    const std::vector<OrderKey>& order_;
    size_t seen_ = 0;
    std::vector<Entry> entries_;
};

// INTERSECT [ALL] of two results: the left rows that the right one holds.
void intersectRows(std::vector<Row>& left, std::vector<Row>&& right, bool all);

// UNION [ALL] or EXCEPT [ALL] of two results into the left one.
void combineRows(std::vector<Row>& left, std::vector<Row>&& right, bool isUnion, bool all);

} // namespace vx::rk
