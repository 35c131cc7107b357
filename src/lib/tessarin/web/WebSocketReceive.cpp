// Receiving: messages read on the I/O thread, handed to the delegate or queued for `receive`.
#include <boost/beast/core/buffers_to_string.hpp>

#include "vx/CError.h"
#include "web/UTF8.h"
#include "web/WebSocketSteps.h"

namespace vx::rk {

// Keeps one read outstanding: the next starts only after the message is handled, so readBuffer_
// has a single user and messages stay in order.
void WebSocketState::read_() {
    PendingGuard guard(*this);
    (*stream_)->async_read(readBuffer_, makeStep(shared_from_this(), [this](size_t) {
                               try {
                                   handleMessage_();
                               } catch (...) {
                                   // Stored before the abort, because abort_ wakes receivers and
                                   // they look for this error.
                                   storeCurrentError_();
                                   abort_();
                                   return;
                               }
                               if (!closing_) read_();
                           }));
}

void WebSocketState::handleMessage_() {
    const cstr text(boost::beast::buffers_to_string(readBuffer_.data()));
    // Cleared before the checks, since text is already a copy and the next read must start with an
    // empty buffer.
    readBuffer_.clear();
    if (text.find('\0') != cstr::npos) throw CError("zero byte in WebSocket message");
    if (!detail::isWellFormedUTF8(text)) throw CError("WebSocket text must be valid UTF-8");
    cvar value = parser_->parse(text, false);
    bool taken = false;
    {
        // Held during the callback, so setDelegate cannot return while the old delegate is still
        // handling a message.
        std::lock_guard lock(delegateMutex_);
        taken = (*delegate_)->handle(owner_, value);
    }
    if (taken) return;
    std::lock_guard lock(stateMutex_);
    received_->push(std::move(value));
    changed_.notify_all();
}

bool WebSocketState::receive(cvar& value, double seconds, bool timed) {
    // Waiting here would block the very thread that delivers messages, so a callback may only poll
    // with a timed wait of zero seconds.
    if (onIOThread() && !(timed && seconds == 0))
        throw CError("blocking WebSocket receive is not allowed inside a delegate callback");
    CallScope call(*this);
    std::unique_lock lock(stateMutex_);
    const uint64_t generation = generation_;
    const auto ready = [&] {
        return received_->size() > 0 || closed_ || shuttingDown_ || generation_ != generation;
    };
    if (timed) {
        if (!changed_.wait_until(lock, deadlineAfter(seconds), ready)) return false;
    } else {
        changed_.wait(lock, ready);
    }
    // A connect during the wait emptied the queue and began another connection, whose messages are
    // not for this call.
    if (generation_ != generation) return false;
    // The queue comes before the stored error, so messages that arrived ahead of a failure are
    // still delivered.
    if (received_->tryPop(value)) return true;
    if (storedError_) std::rethrow_exception(storedError_);
    return false;
}

} // namespace vx::rk
