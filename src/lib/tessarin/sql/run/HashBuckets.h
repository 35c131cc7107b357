// Positions 0..n-1 chained by a 64-bit hash in one flat table, for looking up the rows whose key hashes
// alike: the hash join's rows and the values an uncorrelated IN subquery keeps. A lookup gives the
// positions of that hash in ascending order.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

namespace vx::rk {

class HashBuckets {
public:
    // Room for `count` positions; `add` takes them in ascending order.
    void reserve(size_t count) {
        const size_t size = std::bit_ceil(std::max<size_t>(count + count / 2, 8));
        heads_.assign(size, 0);
        mask_ = size - 1;
        next_.clear();
        hashes_.clear();
        positions_.clear();
        next_.reserve(count);
        hashes_.reserve(count);
        positions_.reserve(count);
    }
    void add(uint64_t hash, size_t position) {
        if (heads_.empty()) reserve(8);
        uint32_t& head = heads_[size_t(hash & mask_)];
        next_.push_back(head);
        hashes_.push_back(hash);
        positions_.push_back(position);
        head = uint32_t(next_.size());
    }
    // Appends the positions added with `hash` to `out`, ascending.
    void find(uint64_t hash, std::vector<size_t>& out) const {
        if (heads_.empty()) return;
        const size_t from = out.size();
        for (uint32_t at = heads_[size_t(hash & mask_)]; at; at = next_[at - 1])
            if (hashes_[at - 1] == hash) out.push_back(positions_[at - 1]);
        // The chain runs from the last added to the first.
        std::reverse(out.begin() + std::ptrdiff_t(from), out.end());
    }

    // Whether `test` holds for one of the positions added with `hash`, tried from the last added.
    template <class Test> bool any(uint64_t hash, Test&& test) const {
        if (heads_.empty()) return false;
        for (uint32_t at = heads_[size_t(hash & mask_)]; at; at = next_[at - 1])
            if (hashes_[at - 1] == hash && test(positions_[at - 1])) return true;
        return false;
    }

private:
    // Per bucket the entry added last (1-based, 0 for none); per entry the one before it in its bucket.
    std::vector<uint32_t> heads_;
    std::vector<uint32_t> next_;
    std::vector<uint64_t> hashes_;
    std::vector<size_t> positions_;
    uint64_t mask_ = 0;
};

} // namespace vx::rk
