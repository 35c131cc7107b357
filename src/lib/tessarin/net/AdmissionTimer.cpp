// A timer descriptor on the steady clock that queues a sweep of overdue admissions when it expires.
#include "net/AdmissionTimer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>

#include "net/ServerState.h"
#include "vx/CError.h"
#include "vx/CFileDescriptorManager.h"

namespace vx::rk {

namespace {

constexpr int64_t kNanosPerSecond = 1000000000;

} // namespace

AdmissionTimer::AdmissionTimer(std::weak_ptr<ServerState> state, Pool& pool)
    : state_(std::move(state)), pool_(pool) {
    // The steady clock is CLOCK_MONOTONIC.
    descriptor_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (descriptor_ < 0) throw CSocketError("admission timer", errno, false);
    try {
        _xv_file_descriptor_manager.add(descriptor_, this, true);
    } catch (...) {
        ::close(descriptor_);
        throw;
    }
}

AdmissionTimer::~AdmissionTimer() {
    close();
}

void AdmissionTimer::armBy(int64_t deadline) noexcept {
    std::lock_guard lock(mutex_);
    if (descriptor_ < 0 || (armed_ != 0 && armed_ <= deadline)) return;
    itimerspec when{};
    // A deadline of 0 would disarm the timer; the clock is far past it anyway.
    const int64_t at = deadline > 0 ? deadline : 1;
    when.it_value.tv_sec = at / kNanosPerSecond;
    when.it_value.tv_nsec = at % kNanosPerSecond;
    // Only invalid arguments make this fail, and these are valid.
    if (::timerfd_settime(descriptor_, TFD_TIMER_ABSTIME, &when, nullptr) == 0) armed_ = deadline;
}

void AdmissionTimer::close() noexcept {
    int closing;
    {
        std::lock_guard lock(mutex_);
        closing = std::exchange(descriptor_, -1);
        armed_ = 0;
    }
    if (closing < 0) return;
    try {
        _xv_file_descriptor_manager.remove(closing);
    } catch (...) {
    }
    ::close(closing);
}

void AdmissionTimer::readable() {
    {
        std::lock_guard lock(mutex_);
        if (descriptor_ < 0) return;
        uint64_t expirations;
        if (::read(descriptor_, &expirations, sizeof expirations) < 0 && errno != EAGAIN)
            throw CSocketError("admission timer", errno, false);
        armed_ = 0;
    }
    pool_.push([weak = state_] {
        if (const auto state = weak.lock()) state->expireSilentAdmissions();
    });
}

void AdmissionTimer::failed(const CError&) {
    // Unwatched from now on: overdue connections stay until their peers or the server close them.
    std::lock_guard lock(mutex_);
    armed_ = 0;
}

} // namespace vx::rk
