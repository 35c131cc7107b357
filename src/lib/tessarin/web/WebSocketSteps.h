// The pieces that the steps of the WebSocket state share across its files: the pending count around an
// asynchronous step, the completion of a step, the callers' count and the deadline arithmetic.
#pragma once

#include <boost/asio/steady_timer.hpp>

#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "web/WebSocketState.h"

namespace vx::rk {

// Now plus `seconds` on the steady clock, held at the clock's limits.
boost::asio::steady_timer::time_point deadlineAfter(double seconds);

// Raised before an asynchronous step starts; lowered again (and settled) when starting it throws.
struct PendingGuard {
    explicit PendingGuard(WebSocketState& state) : state_(state), exceptions_(std::uncaught_exceptions()) {
        ++state_.pending_;
    }
    ~PendingGuard() {
        if (std::uncaught_exceptions() > exceptions_) state_.lowerPending_();
    }
    PendingGuard(const PendingGuard&) = delete;
    PendingGuard& operator=(const PendingGuard&) = delete;

    WebSocketState& state_;
    int exceptions_;
};

// Lowers pending (and settles) when the completion of an asynchronous step ends, however it ends.
struct PendingLower {
    WebSocketState& state;
    ~PendingLower() { state.lowerPending_(); }
};

// The completion of one step: keeps the state alive, does nothing after an abort, aborts on an error,
// runs the next step on success, and lowers pending at the end whatever happens.
template <class F> class StepHandler {
public:
    StepHandler(std::shared_ptr<WebSocketState> state, F next)
        : state_(std::move(state)), next_(std::move(next)) {}

    template <class... Results>
    void operator()(const boost::system::error_code& error, Results&&... results) {
        const PendingLower lower{*state_};
        if (state_->aborted_) return;
        if (error) return state_->abort_();
        next_(std::forward<Results>(results)...);
    }

private:
    std::shared_ptr<WebSocketState> state_;
    F next_;
};

template <class F> StepHandler<F> makeStep(std::shared_ptr<WebSocketState> state, F next) {
    return StepHandler<F>(std::move(state), std::move(next));
}

class WebSocketState::CallScope {
public:
    explicit CallScope(WebSocketState& state) : state_(state) {
        std::lock_guard lock(state_.stateMutex_);
        ++state_.activeCalls_;
    }
    ~CallScope() {
        std::lock_guard lock(state_.stateMutex_);
        if (--state_.activeCalls_ == 0) state_.changed_.notify_all();
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    WebSocketState& state_;
};

} // namespace vx::rk
