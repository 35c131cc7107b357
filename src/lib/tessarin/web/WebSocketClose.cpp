// The I/O thread's timers, the abort and the closing handshake of the WebSocket state.
#include <boost/asio/dispatch.hpp>

#include <deque>
#include <memory>

#include "web/WebSocketLimits.h"
#include "web/WebSocketSteps.h"

namespace vx::rk {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;

void WebSocketState::timeout_(asio::steady_timer& timer, double seconds) {
    timer.cancel();
    timer.expires_at(deadlineAfter(seconds));
    PendingGuard guard(*this);
    timer.async_wait([self = shared_from_this(), &timer](const error_code& error) {
        const PendingLower lower{*self};
        if (self->aborted_ || error == asio::error::operation_aborted) return;
        // A wait that completed just before the timer was set again is not this expiry.
        if (timer.expiry() > asio::steady_timer::clock_type::now()) return;
        self->abort_();
    });
}

void WebSocketState::abort_() {
    aborted_ = true;
    error_code ignored;
    resolver_->cancel();
    connectTimer_->cancel();
    writeTimer_->cancel();
    auto& socket = boost::beast::get_lowest_layer(**stream_);
    if (socket.is_open()) {
        socket.cancel(ignored);
        socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }
    {
        std::lock_guard lock(stateMutex_);
        isOpen_ = false;
        closed_ = true;
        settled_ = pending_ == 0;
        changed_.notify_all();
    }
    // After the flags, so that a sender woken by its failure already finds the connection ended.
    std::deque<std::shared_ptr<OutgoingMessage>> unsent;
    unsent.swap(sendQueue_);
    for (const auto& message : unsent)
        message->give(false);
}

void WebSocketState::shutdown_() {
    asio::dispatch(*io_, [self = shared_from_this()] { self->closeStep_(); });
}

void WebSocketState::closeStep_() {
    closing_ = true;
    workGuard_.reset();
    if (aborted_) return abort_();
    timeout_(*connectTimer_, cWebSocketCloseSeconds);
    PendingGuard guard(*this);
    (*stream_)->async_close(websocket::close_code::normal, [self = shared_from_this()](const error_code&) {
        const PendingLower lower{*self};
        self->abort_();
    });
}

} // namespace vx::rk
