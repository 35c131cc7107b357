// A messenger's state: starting, connecting, queueing, the blocking calls, closing and failing, the
// socket's callbacks and the hand-over of an admitted connection.
#include "net/MessengerState.h"
#include "net/ReadinessBatch.h"
#include "net/SteadyClock.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <limits>

#include "net/MessageMarkers.h"
#include "platform/BriefMutex.h"
#include "vx/CError.h"

namespace vx::rk {

thread_local MessengerState* MessengerState::callbackState_ = nullptr;

TurnBudget TurnBudget::fresh() {
    return {steadyNanos() + kTurnNanos, kTurnBytes, kTurnMessages, kTurnSteps};
}

MessengerState::MessengerState(Pool& p, std::unique_ptr<CSocket> s) : socket(std::move(s)), pool(p) {}

MessengerState::~MessengerState() {
    if (wakeChannel >= 0) ::close(wakeChannel);
    if (!socket) return;
    try {
        socket->close();
    } catch (...) {
    }
}

void MessengerState::start() {
    if (closed || !socket || socket->descriptor() < 0) throw CError("messenger requires a connected socket");
    const auto handle = socket->handle_();
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(handle->descriptor, reinterpret_cast<sockaddr*>(&peer), &length) < 0)
        throw CSocketError("messenger peer", errno, false);
    if (peer.ss_family == AF_INET || peer.ss_family == AF_INET6) socket->setNagle(false);
    connected = true;
    connectedNow.store(true);
    isReadable = true;
    // The first turn reads until nothing is pending and only then asks for read notification.
    socket->setDelegate(this);
    wantReadNoticeLocked_(false);
    {
        std::lock_guard telling(readNoticeMutex);
        socket->watch_(handle, false, false);
    }
    wakeLocked_();
}

void MessengerState::connect(const cstr& host, int port) {
    std::lock_guard connecting(connectMutex);
    {
        std::lock_guard lock(mutex);
        if (socket || closed) throw CError("messenger socket exists or is closed");
    }
    auto fresh = std::make_unique<CSocket>();
    fresh->connect(host, port);
    std::unique_lock lock(mutex);
    if (closed) {
        lock.unlock();
        throw CError("messenger closed during connect");
    }
    socket = std::move(fresh);
    try {
        start();
    } catch (...) {
        failWithCurrent_(lock);
    }
}

void MessengerState::failWithCurrent_(std::unique_lock<std::mutex>& lock) {
    const std::exception_ptr error = currentError();
    lock.unlock();
    fail(error);
    std::rethrow_exception(error);
}

void MessengerState::requireConnected() {
    if (error) std::rethrow_exception(error);
    if (!connected || closed) throw CError("messenger is not connected");
}

uint64_t MessengerState::enqueue(cvar&& value, bool writeNow) {
    uint64_t sequence;
    bool claimed;
    bool post = false;
    {
        // Senders meet the turn here at every message: a short wait beats a sleep.
        detail::lockBriefly(mutex);
        std::unique_lock lock(mutex, std::adopt_lock);
        requireConnected();
        if (lastAssigned == std::numeric_limits<uint64_t>::max())
            throw CError("messenger send sequence overflow");
        sequence = ++lastAssigned;
        claimed = writeNow && mayWriteInlineLocked_();
        sendQueue.push_back({std::move(value), sequence});
        sendPending = true;
        if (claimed) {
            inlineWriting = true;
        } else {
            try {
                // The pool thread is woken after the unlock, so that it does not wait for this mutex.
                wakeLocked_(nullptr, &post);
            } catch (...) {
                failWithCurrent_(lock);
            }
        }
    }
    if (post) postPromised_();
    if (claimed) writeInline_(sequence, false);
    return sequence;
}

bool MessengerState::mayWriteInlineLocked_() const noexcept {
    if (inlineWriting || !isWritable) return false;
    // The turn is idle and nothing waits before this message, or the turn is in a delegate call and
    // writes nothing until it returns.
    return (idleLocked_() && !sendPending) || (turnRunning && turnInDelegate);
}

bool MessengerState::writeInline_(uint64_t sequence, bool untilWritten) {
    std::exception_ptr failure;
    bool written = false;
    try {
        for (;;) {
            TurnBudget budget = TurnBudget::fresh();
            const bool progress = writeStep(budget);
            std::unique_lock lock(mutex);
            if (lastWritten >= sequence) {
                written = true;
                break;
            }
            requireConnected();
            if (progress) continue;
            if (!untilWritten) break;
            changed.wait(lock, [&] { return closed || isWritable; });
        }
    } catch (...) {
        failure = currentError();
    }
    std::unique_lock lock(mutex);
    inlineWriting = false;
    notifyLocked_();
    const bool wasClosed = closed;
    wakeOrFail_(lock);
    lock.unlock();
    if (failure) {
        if (!wasClosed) fail(failure);
        std::rethrow_exception(failure);
    }
    return written;
}

void MessengerState::wakeOrFail_(std::unique_lock<std::mutex>& lock) noexcept {
    try {
        wakeLocked_();
    } catch (...) {
        const std::exception_ptr error = currentError();
        lock.unlock();
        fail(error);
        lock.lock();
    }
}

void MessengerState::sendNow(cvar&& value) {
    const uint64_t sequence = enqueue(std::move(value), true);
    std::unique_lock lock(mutex);
    for (;;) {
        if (lastWritten >= sequence) return;
        requireConnected();
        // Written by the turn, unless it is idle or inside a delegate call (which may be this caller's
        // own, or wait for something this caller holds): then by this caller, through the same step.
        if (mayWriteInlineLocked_()) {
            inlineWriting = true;
            lock.unlock();
            if (writeInline_(sequence, true)) return;
            lock.lock();
            continue;
        }
        changed.wait(lock);
    }
}

cvar MessengerState::call(cvar&& value) {
    if (callbackState_ == this) throw CError("call cannot block in its messenger callback");
    markMessage(value, kCallMarker);
    {
        std::lock_guard lock(mutex);
        requireConnected();
        if (callPending) throw CError("messenger call already pending");
        callPending = true;
    }
    try {
        enqueue(std::move(value), true);
        std::unique_lock lock(mutex);
        while (!replyPresent) {
            requireConnected();
            // Bytes to move and nobody moving them: the caller reads its reply itself. What is for the
            // delegate, and didClose, goes to a pool turn.
            if (idleLocked_() && !closeNotice && !heldPending &&
                (isReadable || (isWritable && sendPending && !inlineWriting))) {
                turnRunning = true;
                lock.unlock();
                runTurn_(true);
                lock.lock();
                turnRunning = false;
                if (replyPresent || heldPending || closeNotice || closed) wakeOrFail_(lock);
                continue;
            }
            callerWaiting = true;
            // Nothing for anyone to do until the peer answers: the caller waits on the socket itself.
            const bool polled = idleLocked_() && !closeNotice && !heldPending && awaitSocket_(lock);
            if (!polled) changed.wait(lock);
            callerWaiting = false;
        }
        cvar reply = std::move(replyValue);
        replyValue = cvar();
        replyPresent = false;
        callPending = false;
        // Work that came while this caller would have run it goes to the pool now.
        wakeOrFail_(lock);
        return reply;
    } catch (...) {
        std::unique_lock lock(mutex);
        callPending = false;
        replyPresent = false;
        replyValue = cvar();
        wakeOrFail_(lock);
        throw;
    }
}

bool MessengerState::awaitSocket_(std::unique_lock<std::mutex>& lock) {
    if (wakeChannel == -1) {
        wakeChannel = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wakeChannel < 0) wakeChannel = -2;
    }
    if (wakeChannel < 0) return false;
    std::shared_ptr<CSocket::Handle> handle;
    try {
        handle = socket->handle_();
        // Only this caller hears of the data; the turn it runs next turns read notification on again.
        wantReadNoticeLocked_(false);
        std::lock_guard telling(readNoticeMutex);
        socket->watch_(handle, false, false);
    } catch (...) {
        // Read notification may be off: a turn reads, and meets the failure again.
        isReadable = true;
        return false;
    }
    callerPolling = true;
    pollWoken = false;
    lock.unlock();
    pollfd watched[2] = {{handle->descriptor, POLLIN, 0}, {wakeChannel, POLLIN, 0}};
    int ready;
    do {
        ready = ::poll(watched, 2, -1);
    } while (ready < 0 && errno == EINTR);
    lock.lock();
    callerPolling = false;
    if (pollWoken) {
        // Every signal is written under the state mutex while the wait lasts, so this takes them all.
        uint64_t signals;
        (void)!::read(wakeChannel, &signals, sizeof signals);
    }
    if (ready < 0) {
        // The wait cannot be had: later callers wait on the condition variable.
        ::close(wakeChannel);
        wakeChannel = -2;
    }
    // Whatever ended the wait, read notification is off: the next turn reads until nothing is left.
    if (!closed) isReadable = true;
    return true;
}

void MessengerState::notifyLocked_() {
    changed.notify_all();
    if (callerPolling && !pollWoken) {
        pollWoken = true;
        const uint64_t signal = 1;
        (void)!::write(wakeChannel, &signal, sizeof signal);
    }
}

bool MessengerState::receive(cvar& out, const int64_t* deadline) {
    std::unique_lock lock(mutex);
    const auto ready = [&] { return !receiveQueue.empty() || closed; };
    if (deadline) {
        const std::chrono::steady_clock::time_point until{std::chrono::nanoseconds(*deadline)};
        changed.wait_until(lock, until, ready);
    } else {
        changed.wait(lock, ready);
    }
    if (!receiveQueue.empty()) {
        out = std::move(receiveQueue.front());
        receiveQueue.pop_front();
        return true;
    }
    if (closed && error) std::rethrow_exception(error);
    return false;
}

CSocket* MessengerState::closeLocked(std::exception_ptr failure, bool notice) {
    if (failure && !error) error = failure;
    if (!closed) {
        closeNotice = notice && connected;
        connected = false;
        connectedNow.store(false);
        closed = true;
        closedNow.store(true);
        // Values not yet written are never sent.
        sendQueue.clear();
        sendPending = false;
    }
    notifyLocked_();
    return socket.get();
}

void MessengerState::close() {
    CSocket* closing;
    {
        std::lock_guard lock(mutex);
        closing = closeLocked(nullptr, false);
    }
    if (!closing) return;
    try {
        closing->close();
    } catch (...) {
        const std::exception_ptr error = currentError();
        recordError(error);
        std::rethrow_exception(error);
    }
}

void MessengerState::fail(std::exception_ptr failure, bool forceNotice) noexcept {
    CSocket* closing;
    {
        std::lock_guard lock(mutex);
        closing = closeLocked(failure, true);
        if (forceNotice) closeNotice = true;
    }
    if (closing) {
        try {
            closing->close();
        } catch (...) {
            recordError(currentError());
        }
    }
    std::lock_guard lock(mutex);
    try {
        // The turn that follows delivers didClose.
        wakeLocked_();
    } catch (...) {
    }
}

void MessengerState::recordError(std::exception_ptr failure) {
    std::lock_guard lock(mutex);
    if (!error) error = failure;
    notifyLocked_();
}

void MessengerState::readable(CSocket*) {
    bool callerToWake = false;
    try {
        {
            const detail::BriefLock lock(mutex);
            if (closed) return;
            wantReadNoticeLocked_(false);
            isReadable = true;
            wakeLocked_(&callerToWake);
        }
        // On the descriptor worker the notification goes off after the batch has posted its turns, so
        // that the system call does not delay the pool thread; until then the worker waits for nothing.
        // What is applied then is what is wanted then: a turn may have turned it on again.
        if (!ReadinessBatch::defer([weak = weak_from_this()] { applyReadNoticeLater_(weak); }))
            applyReadNotice_();
    } catch (...) {
        fail(currentError());
    }
    // After the unlock, so that the caller does not wake only to wait for the mutex.
    if (callerToWake) changed.notify_all();
}

MessengerState::DeferredWork::DeferredWork(MessengerState& state) : state_(&state) {
    const detail::BriefLock lock(state.mutex);
    if (state.released)
        state_ = nullptr;
    else
        state.deferredUnderway.fetch_add(1, std::memory_order_relaxed);
}

MessengerState::DeferredWork::~DeferredWork() {
    if (state_) state_->deferredUnderway.fetch_sub(1, std::memory_order_release);
}

void MessengerState::applyReadNoticeLater_(const std::weak_ptr<MessengerState>& weak) noexcept {
    const std::shared_ptr<MessengerState> self = weak.lock();
    if (!self) return;
    const DeferredWork work(*self);
    if (!work) return;
    try {
        self->applyReadNotice_();
    } catch (...) {
        // Failing may post a turn to the pool.
        self->fail(currentError());
    }
}

void MessengerState::applyReadNotice_() {
    std::lock_guard telling(readNoticeMutex);
    // A messenger that closed meanwhile wants nothing; its closed socket refuses, and that is no error.
    if (closedNow.load()) return;
    try {
        socket->watch_(socket->handle_(), readNoticeWanted.load(), false);
    } catch (...) {
        if (closedNow.load()) return;
        throw;
    }
}

void MessengerState::writable(CSocket*) {
    try {
        std::lock_guard lock(mutex);
        if (closed) return;
        isWritable = true;
        ++writableNotices;
        notifyLocked_();
        wakeLocked_();
    } catch (...) {
        fail(currentError());
    }
}

void MessengerState::failed(CSocket*, const CError& error) {
    fail(errorPointer(error));
}

void MessengerState::admit(cvar&& reply, void* installContext, void (*install)(void*), void* admittedContext,
                           void (*admitted)(void*, CMessenger*)) noexcept {
    std::lock_guard delegating(delegateMutex);
    try {
        if (install) install(installContext);
        admissionDelegate = nullptr;
        enqueue(std::move(reply));
        if (admitted && owner) {
            CallbackScope scope(this);
            admitted(admittedContext, owner);
        }
    } catch (...) {
        // The delegate installed now hears didClose from the next turn.
        fail(currentError(), true);
    }
}

} // namespace vx::rk
