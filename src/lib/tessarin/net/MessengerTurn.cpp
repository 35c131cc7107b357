// A messenger's work turn: a budgeted pool task that writes queued messages, reads and decodes what
// arrived, delivers each value and tells the delegate when the connection ended.
#include <algorithm>
#include <chrono>

#include "net/MessageMarkers.h"
#include "net/MessengerState.h"
#include "net/SteadyClock.h"
#include "vx/CError.h"

namespace vx::rk {

namespace {

bool budgetLeft(const TurnBudget& budget) {
    return budget.bytes > 0 && budget.messages > 0;
}

} // namespace

void MessengerState::wakeLocked_() {
    const bool needed = closeNotice || (connected && !closed &&
                                        (isReadable || (isWritable && sendPending && !directSending)));
    if (!needed || turnPosted || turnRunning) return;
    turnPosted = true;
    try {
        pool.push([weak = weak_from_this()] { turn(weak); });
    } catch (...) {
        turnPosted = false;
        throw;
    }
}

void MessengerState::turn(const std::weak_ptr<MessengerState>& weak) {
    const std::shared_ptr<MessengerState> self = weak.lock();
    if (!self) return;
    MessengerState& state = *self;
    {
        std::lock_guard lock(state.mutex);
        state.turnPosted = false;
        // The running turn posts again if there is work left.
        if (state.turnRunning) return;
        state.turnRunning = true;
    }
    TurnBudget budget = TurnBudget::fresh();
    try {
        for (;;) {
            if (budget.steps == 0) break;
            --budget.steps;
            if (steadyNanos() >= budget.deadline) break;
            bool readable;
            bool write;
            {
                std::lock_guard lock(state.mutex);
                if (state.closed) break;
                readable = state.isReadable;
                write = state.isWritable && state.sendPending && !state.directSending;
                state.incoming.setSizeLimit(state.messageSizeLimit);
                state.incoming.setFirstSizeLimit(state.firstMessageSizeLimit);
            }
            bool wrote = false;
            if (write) {
                // A synchronous sender holds the send mutex for its whole loop; the turn leaves writing to
                // it.
                std::unique_lock sending(state.sendMutex, std::try_to_lock);
                if (sending.owns_lock()) wrote = state.writeStep(budget);
            }
            const bool read = readable && budgetLeft(budget) && state.decodeStep(budget);
            if (!((read || wrote) && budgetLeft(budget))) break;
        }
    } catch (...) {
        state.fail(currentError());
    }
    state.deliverCloseNotice();
    std::unique_lock lock(state.mutex);
    state.turnRunning = false;
    try {
        state.wakeLocked_();
    } catch (...) {
        const std::exception_ptr error = currentError();
        lock.unlock();
        state.fail(error);
    }
}

bool MessengerState::writeStep(TurnBudget& budget) {
    if (!outgoing) {
        Queued next;
        {
            std::lock_guard lock(mutex);
            if (closed || !isWritable || sendQueue.empty()) return false;
            next = std::move(sendQueue.front());
            sendQueue.pop_front();
        }
        outgoing = std::make_unique<OutgoingMessage>(next.value, next.sequence);
    }
    const std::span<const uint8_t> piece = outgoing->piece();
    const uint64_t length = std::min({uint64_t(piece.size()), budget.bytes, kMessengerChunk});
    if (length == 0) return false;
    std::lock_guard lock(mutex);
    if (closed || !isWritable) return false;
    const int64_t count = socket->write(piece.data(), int64_t(length));
    if (count < 0) {
        // The socket asked for a writable notification.
        isWritable = false;
        return false;
    }
    if (count == 0) throw CError("messenger send made no progress");
    if (uint64_t(count) < length) isWritable = false;
    budget.bytes -= uint64_t(count);
    if (outgoing->advance(uint64_t(count))) {
        lastWritten = outgoing->sequence();
        outgoing.reset();
        sendPending = !sendQueue.empty();
        --budget.messages;
        changed.notify_all();
    }
    return true;
}

int64_t MessengerState::readStep(void* destination, uint64_t length, TurnBudget& budget) {
    std::lock_guard lock(mutex);
    if (closed || !isReadable) return -1;
    const int64_t count = socket->read(destination, int64_t(std::min(length, budget.bytes)));
    if (count < 0) {
        // Nothing is pending: from now on the descriptor manager reports the next data.
        isReadable = false;
        socket->watch_(socket->handle_(), true, false);
    } else {
        budget.bytes -= uint64_t(count);
    }
    return count;
}

bool MessengerState::checkRead(int64_t count) {
    if (count < 0) return false;
    if (count > 0) return true;
    incoming.endOfStream();
    // An orderly end at a message boundary.
    fail(nullptr);
    return false;
}

bool MessengerState::decodeStep(TurnBudget& budget) {
    if (readPosition == readFill) {
        const uint64_t missing = incoming.payloadMissing();
        if (missing >= kMessengerReadBuffer) {
            // Large payloads go straight into their own buffer, without a copy.
            const uint64_t length = std::min({missing, budget.bytes, kMessengerChunk});
            const int64_t count = readStep(incoming.payloadSpace(length), length, budget);
            if (!checkRead(count)) return false;
            incoming.payloadReceived(uint64_t(count));
            deliverReceived(budget);
            return true;
        }
        const int64_t count = readStep(readBuffer, sizeof readBuffer, budget);
        if (!checkRead(count)) return false;
        readPosition = 0;
        readFill = uint64_t(count);
    }
    // One portion: what the current header word or payload still misses.
    readPosition += incoming.feed(readBuffer + readPosition, readFill - readPosition);
    deliverReceived(budget);
    return true;
}

void MessengerState::deliverReceived(TurnBudget& budget) {
    cvar value;
    if (!incoming.takeMessage(value)) return;
    --budget.messages;
    deliver(std::move(value));
}

void MessengerState::deliver(cvar&& value) {
    if (takeReplyMarker(value)) {
        std::lock_guard lock(mutex);
        if (closed) return;
        if (!callPending || replyPresent) throw CError("unexpected messenger reply");
        replyValue = std::move(value);
        replyPresent = true;
        changed.notify_all();
        return;
    }
    std::lock_guard delegating(delegateMutex);
    {
        std::lock_guard lock(mutex);
        if (closed) return;
    }
    CallbackScope scope(this);
    // A value that arrives after the public messenger was destroyed has nobody to go to.
    if (!owner) return;
    if (callee()->handle(owner, value)) return;
    std::lock_guard lock(mutex);
    if (closed || !owner) return;
    receiveQueue.push_back(std::move(value));
    changed.notify_all();
}

void MessengerState::deliverCloseNotice() {
    std::lock_guard delegating(delegateMutex);
    {
        std::lock_guard lock(mutex);
        if (!closeNotice) return;
        closeNotice = false;
    }
    if (!owner) return;
    CallbackScope scope(this);
    try {
        callee()->didClose(owner);
    } catch (...) {
        recordError(currentError());
    }
}

} // namespace vx::rk
