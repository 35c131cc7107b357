// Deferred posts of the descriptor worker, run in the order they were deferred.
#include "net/ReadinessBatch.h"

#include <utility>

namespace vx::rk {

thread_local ReadinessBatch* ReadinessBatch::open_ = nullptr;

ReadinessBatch::ReadinessBatch() noexcept : enclosing_(open_) {
    open_ = this;
}

ReadinessBatch::~ReadinessBatch() {
    open_ = enclosing_;
    for (auto& post : posts_)
        post();
}

bool ReadinessBatch::defer(std::function<void()>&& post) {
    ReadinessBatch* const batch = open_;
    if (!batch) return false;
    batch->posts_.push_back(std::move(post));
    return true;
}

} // namespace vx::rk
