// A messenger's work turn: a budgeted task that writes queued messages, reads and decodes what arrived,
// delivers each value and tells the delegate when the connection ended. It runs on the pool, or on a
// caller's thread while that caller waits for its reply; whoever runs it is the socket's one writer.
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <span>

#include "net/DeliveryRun.h"
#include "net/MessageMarkers.h"
#include "net/MessengerState.h"
#include "net/ReadinessBatch.h"
#include "net/SteadyClock.h"
#include "platform/BriefMutex.h"
#include "vx/CError.h"

namespace vx::rk {

namespace {

// Most pieces one vectored write hands to the socket (the system's IOV_MAX).
constexpr size_t kWritePieces = 1024;

bool budgetLeft(const TurnBudget& budget) {
    return budget.bytes > 0 && budget.messages > 0;
}

void countMessage(TurnBudget& budget) {
    if (budget.messages > 0) --budget.messages;
}

// Ends the turn's delegate call, before the delegate mutex is released.
struct DelegateExit {
    MessengerState* state;
    ~DelegateExit() { state->leaveDelegate_(); }
};

} // namespace

MessengerState::Work MessengerState::workLocked_() const noexcept {
    if (closeNotice || heldPending) return Work::forDelegate;
    if (connected && !closed && (isReadable || (isWritable && sendPending && !inlineWriting)))
        return Work::forBytes;
    return Work::none;
}

void MessengerState::wakeLocked_(bool* callerToWake, bool* postAfter) {
    const Work work = workLocked_();
    if (work == Work::none || turnPosted || turnRunning) return;
    if (callerWaiting && work == Work::forBytes) {
        // The waiting caller runs the turn itself, so its reply reaches it without a pool hop. One that
        // waits on the socket hears it through the wake channel at once.
        if (callerToWake && !callerPolling)
            *callerToWake = true;
        else
            notifyLocked_();
        return;
    }
    turnPosted = true;
    if (postAfter) {
        *postAfter = true;
        return;
    }
    try {
        // On the descriptor worker the turn goes to the pool with the rest of its batch of readiness.
        if (!ReadinessBatch::defer([weak = weak_from_this()] { postTurn_(weak); }))
            pool.push([weak = weak_from_this()] { turn(weak); });
    } catch (...) {
        turnPosted = false;
        throw;
    }
}

void MessengerState::postPromised_() noexcept {
    std::exception_ptr error;
    try {
        pool.push([weak = weak_from_this()] { turn(weak); });
        return;
    } catch (...) {
        error = currentError();
    }
    {
        const detail::BriefLock lock(mutex);
        turnPosted = false;
    }
    fail(error);
}

void MessengerState::postTurn_(const std::weak_ptr<MessengerState>& weak) noexcept {
    const std::shared_ptr<MessengerState> self = weak.lock();
    if (!self) return;
    const DeferredWork work(*self);
    if (!work) {
        // The pool outlives the public messenger only: once that is going, nobody waits for a turn.
        const detail::BriefLock lock(self->mutex);
        self->turnPosted = false;
        return;
    }
    // Pushed outside the state mutex: the pool thread it wakes takes that mutex first thing, and
    // would otherwise sleep on it until this thread has woken it a second time.
    try {
        self->pool.push([weak] { turn(weak); });
        return;
    } catch (...) {
        const std::exception_ptr error = currentError();
        {
            const detail::BriefLock lock(self->mutex);
            self->turnPosted = false;
        }
        // Still counted: failing posts the turn that tells the delegate.
        self->fail(error);
    }
}

void MessengerState::turn(const std::weak_ptr<MessengerState>& weak) {
    const std::shared_ptr<MessengerState> self = weak.lock();
    if (!self) return;
    MessengerState& state = *self;
    {
        const detail::BriefLock lock(state.mutex);
        state.turnPosted = false;
        // Whoever holds the writer role posts again if there is work left.
        if (state.turnRunning) return;
        state.turnRunning = true;
    }
    std::unique_lock lock(state.mutex, std::defer_lock);
    for (uint32_t repeats = 0;; ++repeats) {
        state.runTurn_(false);
        lock.lock();
        // Work left and nothing else waiting in the pool: this thread takes the next turn at once, as it
        // would take it from the queue, without a hand-over to another worker. The pool's queue is asked
        // outside the state mutex; the turn stays marked running meanwhile.
        if (repeats >= kTurnRepeats || !state.continuesLocked_()) break;
        lock.unlock();
        if (state.pool.queue_.size() != 0) {
            lock.lock();
            break;
        }
    }
    state.turnRunning = false;
    bool post = false;
    try {
        state.wakeLocked_(nullptr, &post);
    } catch (...) {
        const std::exception_ptr error = currentError();
        lock.unlock();
        state.fail(error);
        return;
    }
    lock.unlock();
    // Outside the state mutex, so that senders do not wait for the pool's queue; the pool runs this
    // turn, so it is there.
    if (post) state.postPromised_();
}

bool MessengerState::continuesLocked_() const noexcept {
    const Work work = workLocked_();
    return work != Work::none && !(callerWaiting && work == Work::forBytes);
}

void MessengerState::runTurn_(bool callerTurn) {
    repliesOnly = callerTurn;
    TurnBudget budget = TurnBudget::fresh();
    try {
        // Values a caller's turn held back come first, in the order they arrived.
        while (!callerTurn && !held.empty() && budget.messages > 0) {
            cvar value = std::move(held.front());
            held.pop_front();
            {
                const detail::BriefLock lock(mutex);
                heldPending = !held.empty();
            }
            countMessage(budget);
            deliver(std::move(value), false);
        }
        endDeliveries_();
        while (held.empty()) {
            if (budget.steps == 0) break;
            --budget.steps;
            if (steadyNanos() >= budget.deadline) break;
            bool readable;
            bool write;
            {
                const detail::BriefLock lock(mutex);
                if (closed) break;
                readable = isReadable;
                // An immediate send that writes on its own thread is the one writer meanwhile.
                write = isWritable && sendPending && !inlineWriting;
                incoming.setSizeLimit(messageSizeLimit);
                incoming.setFirstSizeLimit(firstMessageSizeLimit);
            }
            const bool wrote = write && writeStep(budget);
            const bool read = readable && budgetLeft(budget) && decodeStep(budget);
            // The deliveries of one step end before the turn writes again.
            endDeliveries_();
            if (!((read || wrote) && budgetLeft(budget))) break;
        }
    } catch (...) {
        endDeliveries_();
        fail(currentError());
    }
    repliesOnly = false;
    // A closed messenger reads no more: the part of a message it held is freed now, not when the
    // messenger is destroyed, and before its owner hears of the close.
    if (closedNow.load()) incoming.discard();
    // didClose goes to the delegate from a pool turn only.
    if (!callerTurn) deliverCloseNotice();
}

bool MessengerState::writeStep(TurnBudget& budget) {
    // Encodes queued values behind the messages in flight, as many as one write can take.
    uint64_t ready = 0;
    for (const auto& message : inFlight)
        ready += message.remaining();
    const size_t room = std::max<uint32_t>(budget.messages, 1);
    while (!encodeFailure && inFlight.size() < room && ready < budget.bytes) {
        // Every value the room takes, under one hold of the mutex; encoded outside it.
        taken.clear();
        {
            const detail::BriefLock lock(mutex);
            if (closed) return false;
            while (!sendQueue.empty() && inFlight.size() + taken.size() < room) {
                taken.push_back(std::move(sendQueue.front()));
                sendQueue.pop_front();
            }
        }
        if (taken.empty()) break;
        size_t encoded = 0;
        for (; encoded < taken.size() && ready < budget.bytes; ++encoded) {
            Queued& next = taken[encoded];
            try {
                CBuffer* spare = spareMains.empty() ? nullptr : &spareMains.back();
                inFlight.emplace_back(std::move(next.value), next.sequence, spare);
                if (spare) spareMains.pop_back();
            } catch (...) {
                // The messages before it are written first; then the messenger fails with this error.
                if (inFlight.empty()) throw;
                encodeFailure = currentError();
                break;
            }
            ready += inFlight.back().remaining();
        }
        if (!encodeFailure && encoded < taken.size()) {
            // Past the byte budget: the rest goes back to the front of the queue, in its order.
            const detail::BriefLock lock(mutex);
            // A messenger closed meanwhile sends nothing more.
            for (size_t i = taken.size(); i > encoded && !closed; --i)
                sendQueue.push_front(std::move(taken[i - 1]));
        }
    }
    taken.clear();
    if (inFlight.empty()) {
        if (encodeFailure) std::rethrow_exception(std::exchange(encodeFailure, nullptr));
        return false;
    }
    pieces.clear();
    uint64_t length = 0;
    for (auto& message : inFlight) {
        if (pieces.size() >= kWritePieces || length >= budget.bytes) break;
        length += message.gather(pieces, kWritePieces, budget.bytes - length);
    }
    if (length == 0) return false;
    uint64_t notifiedBefore;
    size_t done = 0; // messages the write completed
    bool more;       // values queued or bytes unsent after it
    {
        const detail::BriefLock lock(mutex);
        if (closed || !isWritable) return false;
        notifiedBefore = writableNotices;
    }
    // Outside the state mutex, so that senders queue meanwhile; the socket's handle keeps the
    // descriptor open even if the messenger closes during the call.
    int64_t count;
    try {
        count = socket->write(pieces.data(), int(pieces.size()));
    } catch (...) {
        // A close meanwhile ends the writing, without an error of its own.
        if (closedNow.load()) return false;
        throw;
    }
    {
        const detail::BriefLock lock(mutex);
        // A writable notification that came during the call is the newer word.
        const bool notified = writableNotices != notifiedBefore;
        if (count < 0) {
            // The socket asked for a writable notification.
            if (!notified) isWritable = false;
            return false;
        }
        if (count == 0) throw CError("messenger send made no progress");
        if (uint64_t(count) < length && !notified) isWritable = false;
        budget.bytes -= std::min(budget.bytes, uint64_t(count));
        for (uint64_t left = uint64_t(count); left > 0 && done < inFlight.size();) {
            OutgoingMessage& message = inFlight[done];
            const uint64_t taken = std::min(left, message.remaining());
            left -= taken;
            if (!message.advance(taken)) break;
            lastWritten = message.sequence();
            ++done;
            countMessage(budget);
        }
        more = !sendQueue.empty() || inFlight.size() > done || encodeFailure;
        sendPending = more;
        if (done > 0) notifyLocked_();
    }
    // While more follows, the blocks of small written messages are kept for the next ones; an idle
    // messenger holds none.
    bool keep = more;
    if (!keep)
        std::vector<CBuffer>().swap(spareMains);
    else if (spareMains.capacity() < kTurnMessages)
        try {
            spareMains.reserve(kTurnMessages);
        } catch (...) {
            keep = false; // the written messages leave the queue all the same
        }
    // Freed outside the state mutex: only this writer uses the messages in flight.
    for (; done > 0; --done) {
        CBuffer& main = inFlight.front().main();
        if (keep && spareMains.size() < kTurnMessages && !main.isView() && main.childCount() == 0 &&
            main.capacity() == kMessageStartBytes)
            spareMains.emplace_back(std::move(main)); // within the reserved room: no allocation
        inFlight.pop_front();
    }
    return true;
}

int64_t MessengerState::readStep(void* destination, uint64_t length, TurnBudget& budget) {
    {
        const detail::BriefLock lock(mutex);
        if (closed || !isReadable) return -1;
    }
    // Outside the state mutex, as a write; no read notification can come while readable is set.
    int64_t count;
    try {
        count = socket->read(destination, int64_t(std::min(length, budget.bytes)));
    } catch (...) {
        if (closedNow.load()) return -1;
        throw;
    }
    // The end of the stream that a close meanwhile made is no end the peer chose.
    if (count == 0 && closedNow.load()) return -1;
    if (count < 0) {
        awaitReadable_();
    } else {
        budget.bytes -= std::min(budget.bytes, uint64_t(count));
    }
    return count;
}

void MessengerState::awaitReadable_() {
    setReadLowWater_();
    {
        const detail::BriefLock lock(mutex);
        if (closed) return;
        // From now on the descriptor manager reports the next data.
        isReadable = false;
        wantReadNoticeLocked_(true);
    }
    applyReadNotice_();
}

void MessengerState::setReadLowWater_() {
    const uint64_t missing = incoming.payloadMissing();
    uint64_t bytes = 1;
    if (growthAwaited)
        bytes = missing;
    else if (missing >= kMessengerLowWaterPayload)
        bytes = std::min(missing, kTurnBytes);
    // The kernel bounds the mark by its own buffer limits.
    const int wanted = int(std::min<uint64_t>(bytes, INT32_MAX));
    if (wanted == readLowWater) return;
    int descriptor;
    try {
        descriptor = socket->handle_()->descriptor;
    } catch (...) {
        if (closedNow.load()) return;
        throw;
    }
    if (::setsockopt(descriptor, SOL_SOCKET, SO_RCVLOWAT, &wanted, sizeof wanted) < 0) {
        if (closedNow.load()) return;
        throw CSocketError("SO_RCVLOWAT", errno, false);
    }
    readLowWater = wanted;
}

uint64_t MessengerState::queuedBytes_() const noexcept {
    int queued = 0;
    try {
        if (::ioctl(socket->handle_()->descriptor, FIONREAD, &queued) < 0) return 0;
    } catch (...) {
        return 0; // closed meanwhile: nothing more is read
    }
    return uint64_t(std::max(queued, 0));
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
            // Large payloads go straight into their own buffer, without a copy, as far as its room goes. A
            // full room grows by what already waits in the socket, so that a payload arriving faster
            // than it is read moves to a larger room seldom.
            uint64_t waiting = 0;
            if (incoming.payloadRoomFull()) {
                waiting = queuedBytes_();
                // Growing by little would copy what arrived for little: once for each room, the turn
                // waits until all that is missing is there (or as much as the socket holds), then
                // grows by whatever came.
                if (!growthAwaited && waiting < missing) {
                    growthAwaited = true;
                    awaitReadable_();
                    return false;
                }
                growthAwaited = false;
            }
            const std::span<uint8_t> space = incoming.payloadSpace(waiting);
            const int64_t count = readStep(space.data(), space.size(), budget);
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
    // Every complete message in the buffer, as far as the budget goes; the rest waits for the next step.
    while (readPosition < readFill && budget.messages > 0) {
        readPosition += incoming.feed(readBuffer + readPosition, readFill - readPosition);
        if (!deliverReceived(budget)) break;
    }
    return true;
}

bool MessengerState::deliverReceived(TurnBudget& budget) {
    cvar value;
    if (!incoming.takeMessage(value)) return true;
    countMessage(budget);
    const bool reply = takeReplyMarker(value);
    if (!reply && repliesOnly) {
        held.push_back(std::move(value));
        const detail::BriefLock lock(mutex);
        heldPending = true;
        return false;
    }
    deliver(std::move(value), reply);
    return true;
}

void MessengerState::enterDelegate_(std::unique_lock<std::recursive_timed_mutex>& delegating) {
    {
        const detail::BriefLock lock(mutex);
        turnInDelegate = true;
        // An immediate send waiting for this turn may write now.
        notifyLocked_();
    }
    try {
        delegating = std::unique_lock(delegateMutex);
    } catch (...) {
        leaveDelegate_();
        throw;
    }
}

void MessengerState::leaveDelegate_() noexcept {
    const detail::BriefLock lock(mutex);
    turnInDelegate = false;
}

void MessengerState::deliver(cvar&& value, bool reply) {
    if (reply) {
        const detail::BriefLock lock(mutex);
        if (closed) return;
        if (!callPending || replyPresent) throw CError("unexpected messenger reply");
        replyValue = std::move(value);
        replyPresent = true;
        notifyLocked_();
        return;
    }
    // One mark of the delegate call and one hold of the delegate mutex for the whole run of
    // deliveries, not one per value.
    if (!delivering) {
        {
            const detail::BriefLock lock(mutex);
            turnInDelegate = true;
            delivering = true;
            // An immediate send waiting for this turn may write now.
            notifyLocked_();
        }
        runDelegating = std::unique_lock(delegateMutex);
        deliveryRun.open();
    }
    // A close meanwhile ends the run: nothing after it reaches the delegate.
    if (closedNow.load()) return;
    CallbackScope scope(this);
    // A value that arrives after the public messenger was destroyed has nobody to go to.
    if (!owner) return;
    if (callee()->handle(owner, value)) return;
    const detail::BriefLock lock(mutex);
    if (closed || !owner) return;
    receiveQueue.push_back(std::move(value));
    notifyLocked_();
}

void MessengerState::endDeliveries_() noexcept {
    if (!delivering) return;
    delivering = false;
    if (runDelegating.owns_lock()) {
        {
            // What the delegate put off to the end of the run is still part of its call.
            CallbackScope scope(this);
            deliveryRun.close();
        }
        runDelegating.unlock();
    }
    leaveDelegate_();
}

void MessengerState::deliverCloseNotice() {
    {
        const detail::BriefLock lock(mutex);
        if (!closeNotice) return;
    }
    std::unique_lock<std::recursive_timed_mutex> delegating;
    enterDelegate_(delegating);
    const DelegateExit exit{this};
    {
        const detail::BriefLock lock(mutex);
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
