// The end-of-run work of a messenger's delegate.
#include "net/DeliveryRun.h"

#include <utility>

namespace vx::rk {

// Links the runs open on a thread from inner to outer; work put off goes to the innermost and is
// done when that run closes.
thread_local DeliveryRun* DeliveryRun::open_ = nullptr;
thread_local uint64_t DeliveryRun::last_ = 0;

void DeliveryRun::open() noexcept {
    enclosing_ = open_;
    number_ = ++last_;
    open_ = this;
}

void DeliveryRun::close() noexcept {
    // Unlinked before the calls below, so work they put off goes to the enclosing run, or is
    // refused if there is none.
    open_ = enclosing_;
    enclosing_ = nullptr;
    number_ = 0;
    for (size_t i = 0; i < deferred_.size(); ++i)
        deferred_[i].finish(deferred_[i].context);
    deferred_.clear();
}

bool DeliveryRun::defer(void* context, Finish finish) {
    DeliveryRun* const run = open_;
    if (!run) return false;
    for (const Deferred& d : run->deferred_)
        if (d.context == context && d.finish == finish) return true;
    run->deferred_.push_back({context, finish});
    return true;
}

uint64_t DeliveryRun::current() noexcept {
    return open_ ? open_->number_ : 0;
}

} // namespace vx::rk
