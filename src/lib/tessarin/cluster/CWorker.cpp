// The cluster worker: connecting with retries, the master's messages and shutdown.
#include "vx/CWorker.h"

#include <netdb.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "cluster/CallbackFrame.h"
#include "cluster/ClusterSecret.h"
#include "cluster/RoleMisuse.h"
#include "vx/CError.h"
#include "vx/CSocket.h"
#include "vx/cvar/text.h"

namespace vx {

namespace rk {

// The worker and each running connect or shutdown hold this through a shared pointer. The mutex
// guards every field, and the waits below test these flags under it.
struct WorkerState {
    ~WorkerState() { delete messenger; }

    std::mutex mutex;
    std::condition_variable changed; // a connect ended, shutting down began or shutdown completed
    bool shuttingDown = false;
    bool shutdownDone = false;
    CMessenger* messenger = nullptr; // owned
    bool connecting = false;
};

} // namespace rk

using rk::WorkerState;
using Frame = rk::CallbackFrame<CWorker>;

namespace {

// Counted down to 0 inclusive, so 9 retries mean 10 attempts with 9 pauses of 500 ms between them,
// 4.5 seconds of pausing at most.
constexpr int kConnectRetries = 9;
constexpr double kConnectTimeoutSeconds = 1.0;
constexpr auto kRetryPause = std::chrono::milliseconds(500);

// Failures that a master which is not up yet, or a network that is settling, may cause.
bool retryable(const CSocketError& error) {
    // Lookup failures carry EAI codes, which are not errno values, so they must not reach the
    // switch.
    if (error.lookup()) return error.code() == EAI_AGAIN;
    switch (error.code()) {
    case EINTR:
    case EAGAIN:
    case ENETDOWN:
    case ENETUNREACH:
    case ECONNRESET:
    case ETIMEDOUT:
    case ECONNREFUSED:
    case EHOSTUNREACH: return true;
    default: return false;
    }
}

} // namespace

CWorker::CWorker(Pool& pool, const cstr& host, int port)
    : pool_(pool), host_(host), port_(port), state_(std::make_shared<WorkerState>()) {}

CWorker::~CWorker() {
    // Checked before the try: shutdown would throw here, the catch would swallow it, and the
    // object would be destroyed under its own running callback.
    if (Frame::inside(this))
        rk::refuseDestructionInsideCallback("worker shutdown must run outside its callbacks");
    try {
        shutdown();
    } catch (...) {
    }
}

void CWorker::connect(const cvar& firstMessage) {
    const auto state = state_;
    {
        std::lock_guard lock(state->mutex);
        if (state->shuttingDown) throw CError("worker is shut down");
        if (state->connecting || state->messenger) throw CError("worker already connected or connecting");
        state->connecting = true;
    }
    // Clears the flag however connect ends, by return or by exception; shutdown waits for that and
    // would otherwise never finish.
    struct ConnectingScope {
        WorkerState& state;
        ~ConnectingScope() {
            {
                std::lock_guard lock(state.mutex);
                state.connecting = false;
            }
            state.changed.notify_all();
        }
    } connecting{*state};

    std::unique_ptr<CSocket> socket;
    for (int attemptsLeft = kConnectRetries;; --attemptsLeft) {
        {
            std::lock_guard lock(state->mutex);
            if (state->shuttingDown) throw CError("worker connection cancelled by shutdown");
        }
        socket = std::make_unique<CSocket>();
        try {
            socket->connect(host_, port_, kConnectTimeoutSeconds, true);
            break;
        } catch (const CSocketError& error) {
            if (attemptsLeft <= 0 || !retryable(error)) throw;
        }
        socket.reset();
        std::unique_lock lock(state->mutex);
        // Shutdown cuts the pause short; the check at the top of the loop then throws.
        state->changed.wait_for(lock, kRetryPause, [&] { return state->shuttingDown; });
    }

    auto messenger = std::make_unique<CMessenger>(pool_, socket.release(), this, cvar());
    {
        std::lock_guard lock(state->mutex);
        // Shutdown may have begun during the connection attempt, which runs without the mutex.
        if (state->shuttingDown) throw CError("worker connection cancelled by shutdown");
        delete state->messenger;
        state->messenger = messenger.release();
        // Set before start_, because a handler may answer through messenger_ as soon as messages
        // arrive, as the parallel worker does for "init".
        messenger_ = state->messenger;
    }
    try {
        state->messenger->start_();
        state->messenger->send(rk::withSecret(firstMessage));
    } catch (...) {
        CMessenger* failed;
        {
            std::lock_guard lock(state->mutex);
            // Emptying the slot lets a later connect try again. Shutdown cannot take the messenger
            // meanwhile, since connecting is still true.
            failed = std::exchange(state->messenger, nullptr);
            messenger_ = nullptr;
        }
        delete failed;
        throw;
    }
}

// Returns true to the one caller that does the work. A later or concurrent caller waits until that
// work is complete and gets false.
bool CWorker::shutdown() {
    if (Frame::inside(this)) throw CError("worker shutdown must run outside its callbacks");
    const auto state = state_;
    CMessenger* messenger;
    {
        std::unique_lock lock(state->mutex);
        if (state->shuttingDown) {
            state->changed.wait(lock, [&] { return state->shutdownDone; });
            return false;
        }
        state->shuttingDown = true;
        // Set before the messenger closes, so that callbacks arriving from now on are dropped and
        // this closing is not reported through didDisconnect.
        shutDown_.store(true);
        state->changed.notify_all();
        // The wait releases the mutex, which lets a running connect see shuttingDown and leave;
        // only then is the messenger's owner settled.
        state->changed.wait(lock, [&] { return !state->connecting; });
        messenger = std::exchange(state->messenger, nullptr);
    }
    if (messenger) {
        try {
            messenger->close();
        } catch (...) {
        }
        delete messenger;
    }
    {
        std::lock_guard lock(state->mutex);
        messenger_ = nullptr;
        state->shutdownDone = true;
    }
    state->changed.notify_all();
    return true;
}

bool CWorker::handle(CMessenger*, cvar& message) {
    if (shutDown_.load()) return true;
    // Marks this thread as inside the worker, so that a shutdown called by the handler throws
    // instead of waiting for itself.
    Frame frame(this);
    return handle(message);
}

void CWorker::didClose(CMessenger*) {
    if (shutDown_.load()) return;
    Frame frame(this);
    didDisconnect();
}

// The last stop for messages: a derived class handles its own kinds first and passes the rest
// here, where an unknown kind throws.
bool CWorker::handle(cvar& value) {
    const cstr& kind = value.at("#");
    if (kind == "authenticated") {
        didAuthenticate(value);
        return true;
    }
    throw CError("unrecognized message: " + value);
}

void CWorker::didAuthenticate(cvar&) {}

void CWorker::didDisconnect() {}

} // namespace vx
