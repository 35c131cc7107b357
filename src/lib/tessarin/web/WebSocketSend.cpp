// Sending: a value written as JSON text on the caller's thread, queued and written in order on the I/O
// thread.
#include <boost/asio/post.hpp>

#include <future>
#include <sstream>

#include "vx/CError.h"
#include "web/JSONWriter.h"
#include "web/UTF8.h"
#include "web/WebSocketLimits.h"
#include "web/WebSocketSteps.h"

namespace vx {

namespace asio = boost::asio;
using boost::system::error_code;

namespace rk {

namespace {

// Runs before the writer so that a refused value produces no text. The top value has depth 0 and
// depth 255 is the last accepted; the bound also ends a cycle of references. A null container
// payload passes, as the writer gives it the empty form.
void checkSendable(const cvar& value, uint32_t depth) {
    if (depth >= cMaxWebSocketDepth) throw CError("WebSocket value nesting is too deep");
    switch (value.t_) {
    case cvar::Null:
    case cvar::Bool:
    case cvar::Integer:
    case cvar::Float:
    case cvar::String:
    case cvar::Symbol:
    case cvar::Function: return;
    case cvar::Vector:
        if (value.v_)
            for (const cvar& element : *value.v_)
                checkSendable(element, depth + 1);
        return;
    case cvar::Map:
        if (value.m_)
            for (const auto& entry : *value.m_)
                checkSendable(entry.second, depth + 1);
        return;
    case cvar::Reference: checkSendable(*value.ref_, depth + 1); return;
    // Sets and objects end here although writeJSON has a form for them, because that form is not
    // JSON.
    default: throw CError("value cannot be sent as WebSocket JSON");
    }
}

} // namespace

// ---- outgoing messages

void OutgoingMessage::give(bool written) {
    // Several paths may report the same message, and a second set_value on a promise would throw;
    // the first report wins.
    if (done) return;
    done = true;
    outcome.set_value(written);
}

// A message dropped before anyone reported on it still answers its sender with false instead of a
// broken promise.
OutgoingMessage::~OutgoingMessage() {
    give(false);
}

// Turns the value into text on the calling thread and waits until the I/O thread has written it.
// Inside a delegate callback it returns once the message has been passed to enqueue_, since
// waiting would block the thread that does the writing; a later write failure is then not reported
// to the caller.
void WebSocketState::send(const cvar& value) {
    CallScope call(*this);
    auto message = std::make_shared<OutgoingMessage>();
    const bool inDelegate = onIOThread();
    std::future<bool> written;
    uint64_t generation = 0;
    {
        std::lock_guard lock(stateMutex_);
        if (!isOpen_ || shuttingDown_) throw CError("WebSocket is not connected");
        checkSendable(value, 0);
        std::ostringstream text;
        // The shared writer_ points at a local stream, so it is reset on every exit, including a
        // throw. Declared after text, the slot is destroyed first.
        struct Slot {
            std::ostream*& writer;
            ~Slot() { writer = nullptr; }
        } slot{*writer_};
        slot.writer = &text;
        writeJSON(*slot.writer, value, cstr());
        message->text = std::move(text).str();
        if (!detail::isWellFormedUTF8(message->text)) throw CError("WebSocket text must be valid UTF-8");
        generation = generation_;
        // Posted under the state mutex: once `close` has set shutting down, no new step can reach the
        // I/O context, so every posted one runs before the run loop ends.
        if (!inDelegate) {
            written = message->outcome.get_future();
            asio::post(*io_, [self = shared_from_this(), message, generation] {
                self->enqueue_(message, generation);
            });
        }
    }
    // Called after the state mutex is released, because enqueue_ locks it itself.
    if (inDelegate) return enqueue_(message, generation);
    // Drops the caller's reference before waiting. If the posted handler is discarded unrun, the
    // last reference goes with it and the destructor answers; keeping one here would leave the
    // wait without an end.
    message.reset();
    if (!written.get()) throw CError("WebSocket send failed");
}

void WebSocketState::enqueue_(const std::shared_ptr<OutgoingMessage>& message, uint64_t generation) {
    {
        std::lock_guard lock(stateMutex_);
        // Checked again because the connection may have ended since the post. A message made for
        // generation 3 is refused once generation 4 has begun.
        if (!isOpen_ || shuttingDown_ || generation != generation_) return message->give(false);
    }
    try {
        sendQueue_.push_back(message);
        // The message being written stays at the front until it completes, so a size of 1 means no
        // write is running. With more queued, the completion handler starts the next; the stream
        // allows one write at a time.
        if (sendQueue_.size() == 1) write_();
    } catch (...) {
        message->give(false);
        abort_();
    }
}

// The handler holds the message as well, so its text outlives the write even when abort_ empties
// the queue.
void WebSocketState::write_() {
    std::shared_ptr<OutgoingMessage> message = sendQueue_.front();
    timeout_(*writeTimer_, cWebSocketWriteSeconds);
    PendingGuard guard(*this);
    (*stream_)->async_write(asio::buffer(message->text),
                            [self = shared_from_this(), message](const error_code& error, size_t) {
                                const PendingLower lower{*self};
                                if (self->aborted_) return;
                                self->writeTimer_->cancel();
                                message->give(!error);
                                if (!self->sendQueue_.empty() && self->sendQueue_.front() == message)
                                    self->sendQueue_.pop_front();
                                if (error) return self->abort_();
                                if (!self->closing_ && !self->sendQueue_.empty()) self->write_();
                            });
}

} // namespace rk
} // namespace vx
