// The explicit stack of the tree walks that must not recurse natively: its first levels live
// inside the object, so that a shallow walk allocates nothing, and deeper levels on the heap.
#pragma once

#include <array>
#include <cstddef>
#include <utility>

#include "vx/cvar.h"

namespace vx::detail {

template <class T, size_t N = 16> class WorkStack {
public:
    WorkStack() = default;
    WorkStack(const WorkStack&) = delete;
    WorkStack& operator=(const WorkStack&) = delete;

    bool empty() const noexcept { return size_ == 0; }

    // The top entry; a push may move the entries above the inline ones, so a reference to the
    // top is not kept across a push.
    T& back() noexcept { return size_ <= N ? inline_[size_ - 1] : spill_.back(); }

    void push(T&& entry) {
        if (size_ < N)
            inline_[size_] = std::move(entry);
        else
            spill_.push_back(std::move(entry));
        ++size_;
    }

    void pop() noexcept {
        if (--size_ >= N) spill_.pop_back();
    }

private:
    std::array<T, N> inline_;
    CVector<T> spill_;
    size_t size_ = 0;
};

} // namespace vx::detail
