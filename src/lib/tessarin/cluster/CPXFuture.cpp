// Futures of parallel tasks: shared outcomes that every copy may wait for any number of times.
#include "cluster/CPXFuture_.h"

#include "vx/CError.h"
#include "vx/CPXMaster.h"

namespace vx {

void* CPXFuture_::operator new(size_t) {
    // One of the boxes' size classes; the state is final, so no larger object comes here.
    static_assert(detail::boxSize<CPXFuture_> <= 80);
    return detail::boxAllocate<detail::boxSize<CPXFuture_>>();
}

void CPXFuture_::operator delete(void* block) noexcept {
    detail::boxRelease<detail::boxSize<CPXFuture_>>(block);
}

void CPXFuture_::fail(const char* message) {
    fail(cstr(message));
}

void CPXFuture_::fail(const cstr& message) {
    error = message;
    settle();
}

void CPXFuture_::fail(cstr&& message) {
    error = std::move(message);
    settle();
}

void CPXFuture_::succeed(cvar&& value) {
    result = std::move(value);
    settle();
}

void CPXFuture_::settle() noexcept {
    // Only a waiter that sleeps, or is about to, costs a wake-up.
    if (settled.exchange(kSettled, std::memory_order_acq_rel) == kAwaited) settled.notify_all();
}

void CPXFuture_::wait() noexcept {
    uint32_t seen = settled.load(std::memory_order_acquire);
    while (seen != kSettled) {
        // Marked before sleeping, so that the settling thread knows to wake it.
        if (seen == kPending && !settled.compare_exchange_weak(seen, kAwaited, std::memory_order_acq_rel,
                                                               std::memory_order_acquire))
            continue;
        settled.wait(kAwaited, std::memory_order_acquire);
        seen = settled.load(std::memory_order_acquire);
    }
}

CPXFuture::CPXFuture(CPXFuture_* state) noexcept : state_(state) {}

CPXFuture::CPXFuture(const CPXFuture& other) noexcept : state_(other.state_) {
    state_->retain();
}

CPXFuture& CPXFuture::operator=(const CPXFuture& other) noexcept {
    other.state_->retain();
    state_->release();
    state_ = other.state_;
    return *this;
}

CPXFuture::~CPXFuture() {
    state_->release();
}

cvar CPXFuture::await() {
    // Settled stays set, so every later wait on any copy returns at once.
    state_->wait();
    if (state_->error) throw CError(*state_->error);
    return state_->result;
}

} // namespace vx
