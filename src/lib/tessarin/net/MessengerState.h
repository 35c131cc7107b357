// The working state of a messenger, shared by the public object and its work turns.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "net/CurrentError.h"
#include "net/DeliveryRun.h"
#include "net/IncomingMessage.h"
#include "net/MessengerLimits.h"
#include "net/OutgoingMessage.h"
#include "vx/CMessenger.h"
#include "vx/CSocket.h"
#include "vx/cvar.h"

namespace vx::rk {

// What one work turn, or one write step of a synchronous send, may still do.
struct TurnBudget {
    static TurnBudget fresh();

    int64_t deadline; // steady clock, nanoseconds
    uint64_t bytes;
    uint32_t messages;
    uint32_t steps;
};

class MessengerState : public CSocketDelegate, public std::enable_shared_from_this<MessengerState> {
public:
    using Pool = CMessenger::Pool;
    struct Queued {
        cvar value;
        uint64_t sequence;
    };

    MessengerState(Pool& pool, std::unique_ptr<CSocket> socket);
    MessengerState(const MessengerState&) = delete;
    MessengerState& operator=(const MessengerState&) = delete;
    // Closes the socket (errors dropped) and destroys it.
    ~MessengerState();

    // ---- the messenger's operations
    void start(); // under the state mutex
    void connect(const cstr& host, int port);
    // Queues the value. With `writeNow`, a messenger whose writer is idle and whose queue is empty
    // writes it on the calling thread, as far as the socket takes it at once.
    uint64_t enqueue(cvar&& value, bool writeNow = false);
    void requireConnected(); // under the state mutex
    void sendNow(cvar&& value);
    cvar call(cvar&& value);
    bool receive(cvar& out, const int64_t* deadline);
    void close();
    // Every error met by the messenger's own work: closes with the error and a close notice.
    // `forceNotice` also tells a delegate of a messenger that was closed already.
    void fail(std::exception_ptr error, bool forceNotice = false) noexcept;
    void recordError(std::exception_ptr error);
    // Under the state mutex. Returns the socket for the caller to close outside the mutex.
    CSocket* closeLocked(std::exception_ptr error, bool notice);
    void admit(cvar&& reply, void* installContext, void (*install)(void*), void* admittedContext,
               void (*admitted)(void*, CMessenger*)) noexcept;
    // Under the delegate mutex: the delegate that receives calls now.
    CMessengerDelegate* callee() const noexcept { return admissionDelegate ? admissionDelegate : delegate; }

    // ---- the socket's callbacks, on the descriptor manager's worker
    void readable(CSocket* socket) override;
    void writable(CSocket* socket) override;
    void failed(CSocket* socket, const CError& error) override;

    // ---- work turns
    // Under the state mutex: posts a turn when there is work and none is posted or running; while a
    // caller waits for its reply and only bytes are to be moved, it wakes that caller instead.
    // With `callerToWake` that caller is only reported there, to be woken once the mutex is released.
    // With `postAfter`, a turn that is needed is only marked posted and reported there; the caller
    // posts it through postPromised_ once the mutex is released.
    void wakeLocked_(bool* callerToWake = nullptr, bool* postAfter = nullptr);
    // Outside the state mutex: posts the turn a wake marked posted; a failure to post fails the
    // messenger. Only while the public messenger lives (it keeps the pool).
    void postPromised_() noexcept;
    enum class Work { none, forBytes, forDelegate };
    // Under the state mutex: what a turn would do now.
    Work workLocked_() const noexcept;
    // Under the state mutex, at the end of a pool turn: whether there is work for the same thread to
    // run the next turn at once (if nothing else waits in the pool).
    bool continuesLocked_() const noexcept;
    static void turn(const std::weak_ptr<MessengerState>& weak);
    // A post deferred to the end of a batch of readiness: a failure to post fails the messenger.
    static void postTurn_(const std::weak_ptr<MessengerState>& weak) noexcept;
    // The loop of a turn, on a pool thread or on a caller's while it waits for its reply. A caller's
    // turn (`callerTurn`) hands no value to the delegate: the first other value is held for the next
    // pool turn.
    void runTurn_(bool callerTurn);
    // Under the state mutex: no turn is queued or running.
    bool idleLocked_() const noexcept { return !turnPosted && !turnRunning; }
    // Writes what the socket takes of the messages in flight and the queue, in order, in one call; the
    // only write step, run by the one writer.
    bool writeStep(TurnBudget& budget);
    int64_t readStep(void* destination, uint64_t length, TurnBudget& budget);
    bool checkRead(int64_t count);
    // Before read notification is asked for: while a large payload is missing, the socket reports
    // readable only once a turn's worth of it (or all that is missing) is there, so fewer wake-ups
    // each read more, and a full room that waits to grow once all that is missing is there (the
    // kernel bounds the mark by what the socket holds); otherwise at the first byte.
    void setReadLowWater_();
    // No more data for now: read notification is asked for, at the low-water mark the decoder needs.
    void awaitReadable_();
    // Bytes waiting in the socket's receive queue; 0 when it cannot tell.
    uint64_t queuedBytes_() const noexcept;
    // One step of the decoder: false when nothing was read or found in the read buffer.
    bool decodeStep(TurnBudget& budget);
    // Hands a message that the decoder completed to the reply slot, the delegate or the receive queue.
    // False when a caller's turn held it back.
    bool deliverReceived(TurnBudget& budget);
    void deliver(cvar&& value, bool reply);
    // Ends the run of deliveries the turn made since it last wrote or read the socket: the turn leaves
    // its delegate call (an immediate send stops writing in its place).
    void endDeliveries_() noexcept;
    void deliverCloseNotice();
    // Under the state mutex: whether an immediate send may write on its own thread now.
    bool mayWriteInlineLocked_() const noexcept;
    // With the inline writing claimed: writes, through the turn's write step, until message `sequence`
    // is out or (unless `untilWritten`) the socket takes no more. Returns whether it is out. An error
    // of the write fails the messenger and is thrown.
    bool writeInline_(uint64_t sequence, bool untilWritten);
    // Inside a handler, with the state mutex held by `lock`: releases it, fails the messenger with the
    // error being handled and throws that error.
    [[noreturn]] void failWithCurrent_(std::unique_lock<std::mutex>& lock);
    // Under the state mutex, held by `lock`: wakes; a failure to post fails the messenger.
    void wakeOrFail_(std::unique_lock<std::mutex>& lock) noexcept;
    // Under the state mutex, held by `lock`, for a caller waiting for its reply with nothing to move:
    // waits on the socket itself until it has data or the wake channel is signalled, with read
    // notification off meanwhile, so the reply reaches the caller without the descriptor worker. False
    // (nothing waited) when there is no wake channel; the caller waits on the condition variable then.
    bool awaitSocket_(std::unique_lock<std::mutex>& lock);
    // Read notification: what the messenger wants is set under the state mutex; the descriptor
    // manager is told outside it (an epoll_ctl), by whoever changed it, and always the latest wish,
    // so the last one to tell leaves the wish that stands.
    void wantReadNoticeLocked_(bool on) noexcept { readNoticeWanted.store(on); }
    void applyReadNotice_();
    // A read notification change deferred to the end of a batch of readiness; a failure fails the
    // messenger.
    static void applyReadNoticeLater_(const std::weak_ptr<MessengerState>& weak) noexcept;
    // Under the state mutex: signals the condition variable and a caller waiting on the socket.
    void notifyLocked_();
    // For the turn: marks it as inside a delegate call (an immediate send may write meanwhile) and
    // takes the delegate mutex.
    void enterDelegate_(std::unique_lock<std::recursive_timed_mutex>& delegating);
    void leaveDelegate_() noexcept;

    // The state whose delegate is being called on this thread.
    static thread_local MessengerState* callbackState_;

    std::unique_ptr<CSocket> socket;
    Pool& pool;
    std::mutex mutex;
    std::mutex connectMutex;
    std::recursive_timed_mutex delegateMutex;
    std::condition_variable changed;

    // Guarded by the delegate mutex.
    CMessenger* owner = nullptr;
    CMessengerDelegate* delegate = &defaultMessengerDelegate_;
    void* observerContext = nullptr;
    CMessenger::AdmissionObserver observer = nullptr;
    CMessengerDelegate* admissionDelegate = nullptr;

    cvar session; // unguarded: its users serialise access

    // Work deferred to the end of a readiness batch that may reach the pool, which the public messenger
    // keeps: counted while it runs, so that the messenger's destructor waits for it. Changed without
    // the state mutex.
    std::atomic<unsigned> deferredUnderway{0};
    // Counts one such piece of work for its scope; counts nothing (false) once the public messenger is
    // being destroyed, as the messenger is closed then and wants nothing done.
    class DeferredWork {
    public:
        explicit DeferredWork(MessengerState& state);
        DeferredWork(const DeferredWork&) = delete;
        DeferredWork& operator=(const DeferredWork&) = delete;
        ~DeferredWork();
        explicit operator bool() const noexcept { return state_ != nullptr; }

    private:
        MessengerState* state_;
    };

    // Guarded by the state mutex.
    std::deque<Queued> sendQueue;
    std::deque<cvar> receiveQueue;
    std::exception_ptr error;
    cvar replyValue;
    bool replyPresent = false;
    bool callPending = false;
    bool connected = false;
    // The connected flag, also readable without the state mutex.
    std::atomic<bool> connectedNow{false};
    bool closed = false;
    // The closed flag, also readable without the state mutex (set with it, never cleared).
    std::atomic<bool> closedNow{false};
    bool turnPosted = false;
    bool turnRunning = false;
    bool isReadable = false;
    bool isWritable = true;
    bool sendPending = false;
    bool closeNotice = false;
    bool released = false;        // the public messenger is being destroyed
    bool callerWaiting = false;   // a call waits for its reply and runs the turns itself
    bool heldPending = false;     // a caller's turn held back a value for the delegate
    bool turnInDelegate = false;  // the turn calls the delegate (or waits to) and writes nothing
    bool inlineWriting = false;   // an immediate send writes on its own thread; the turn does not
    bool callerPolling = false;   // the waiting caller watches the socket and the wake channel
    bool pollWoken = false;       // the wake channel was signalled since that wait began
    int wakeChannel = -1;         // eventfd that ends such a wait; -2 once it cannot be had
    uint64_t writableNotices = 0; // writable notifications so far, for a write that ran meanwhile
    std::atomic<bool> readNoticeWanted{false};
    std::mutex readNoticeMutex; // orders telling the descriptor manager; taken after the state mutex
    uint64_t lastAssigned = 0;
    uint64_t lastWritten = 0;
    uint64_t messageSizeLimit = kMessengerMessageLimit;
    uint64_t firstMessageSizeLimit = kMessengerNoFirstMessageLimit;

    // Used by the one writer: the running turn, or an immediate send while the turn writes nothing.
    std::deque<OutgoingMessage> inFlight; // encoded, in order, the first partly written
    std::exception_ptr encodeFailure;     // met after the messages in flight; raised once they are written
    std::vector<iovec> pieces;
    std::vector<CBuffer> spareMains; // blocks of written small messages, for the next ones to encode into
    std::vector<Queued> taken;       // values out of the queue on their way to being encoded
    // Used by the running turn only.
    std::deque<cvar> held; // values a caller's turn did not hand to the delegate
    bool repliesOnly = false;
    bool delivering = false; // inside a run of deliveries: marked as in a delegate call
    std::unique_lock<std::recursive_timed_mutex> runDelegating; // held for the run of deliveries
    DeliveryRun deliveryRun;
    IncomingMessage incoming;
    uint8_t readBuffer[kMessengerReadBuffer];
    uint64_t readPosition = 0;
    uint64_t readFill = 0;
    int readLowWater = 1; // the socket's SO_RCVLOWAT
    // A full payload room waits for the rest of the payload to arrive before it grows.
    bool growthAwaited = false;
};

// Marks the calling thread as inside a delegate call of `state` until the scope ends.
class CallbackScope {
public:
    explicit CallbackScope(MessengerState* state) noexcept : saved_(MessengerState::callbackState_) {
        MessengerState::callbackState_ = state;
    }
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;
    ~CallbackScope() { MessengerState::callbackState_ = saved_; }

private:
    MessengerState* saved_;
};

} // namespace vx::rk
