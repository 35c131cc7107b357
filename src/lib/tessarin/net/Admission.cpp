// Admitting one accepted connection: the offer task makes its messenger, the first message goes to the
// admission task, which asks the server's delegate and hands the messenger over or closes it.
#include "net/Admission.h"

#include <netdb.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "net/CurrentError.h"
#include "net/MessengerLimits.h"
#include "net/ServerState.h"
#include "vx/CError.h"
#include "vx/CSocket.h"

namespace vx::rk {

namespace {

constexpr size_t kAddressBytes = 1025;

// What the admitted step of the hand-over calls.
struct AdmittedStep {
    CServerDelegate* delegate;
    CServer::AdmittedCallback callback;

    static void run(void* context, CMessenger* messenger) {
        const auto& step = *static_cast<AdmittedStep*>(context);
        if (step.callback) step.callback(step.delegate, messenger);
    }
};

// Pushes a frame naming the server for the time the delegate is asked on this thread.
class CallbackFrameScope {
public:
    explicit CallbackFrameScope(ServerState* state) noexcept : frame_{state, ServerState::callbackChain_} {
        ServerState::callbackChain_ = &frame_;
    }
    CallbackFrameScope(const CallbackFrameScope&) = delete;
    CallbackFrameScope& operator=(const CallbackFrameScope&) = delete;
    ~CallbackFrameScope() { ServerState::callbackChain_ = frame_.next; }

private:
    ServerState::CallbackFrame frame_;
};

} // namespace

Admission::Admission(std::weak_ptr<ServerState> s, Pool& p, Descriptor&& descriptor,
                     const sockaddr_storage& peer, socklen_t peerLength, int64_t d)
    : state(std::move(s)), pool(p), deadline(d), descriptor_(std::move(descriptor)), peer_(peer),
      peerLength_(peerLength) {}

Admission::~Admission() {
    delete messenger_;
}

void Admission::offer(const std::weak_ptr<Admission>& weak) {
    const auto self = weak.lock();
    if (!self) return;
    try {
        char numeric[kAddressBytes];
        if (const int code = ::getnameinfo(reinterpret_cast<const sockaddr*>(&self->peer_), self->peerLength_,
                                           numeric, sizeof numeric, nullptr, 0, NI_NUMERICHOST))
            throw CSocketError("peer address", code, true);
        // Without a server the connection is closed with the Admission.
        const auto server = self->state.lock();
        if (!server) return;
        const std::string host = server->hostName(numeric, self->peer_, self->peerLength_);
        cvar session;
        session["hostname"] = cvar(cstr(host.data(), host.size()));
        session["ipAddress"] = cvar(numeric);

        // Held until the messenger has started, so that its first message cannot be taken earlier.
        std::lock_guard lock(self->mutex_);
        if (self->closed_) return;
        auto socket = std::make_unique<CSocket>();
        if (self->descriptor_.get() < 0) throw CSocketError("adopt socket", EBADF, false);
        // The socket's handle owns the descriptor from here on and closes it on failure.
        const auto handle = std::make_shared<CSocket::Handle>(self->descriptor_.release());
        CSocket::prepare_(handle->descriptor);
        socket->attach_(handle);
        delete std::exchange(self->messenger_, nullptr);
        self->messenger_ = new CMessenger(self->pool, socket.release(), self.get(), std::move(session));
        // Nobody has vouched for the peer before its first message is judged.
        self->messenger_->setFirstMessageSizeLimit(kMessengerFirstMessageLimit);
        self->messenger_->start_();
    } catch (...) {
        self->close();
        self->forget();
    }
}

bool Admission::handle(CMessenger*, cvar& message) {
    const auto self = shared_from_this();
    {
        std::lock_guard lock(mutex_);
        // A closed admission drops what still arrives.
        if (closed_) return true;
        // Later messages wait in the receive queue for the new owner.
        if (firstTaken_) return false;
        firstTaken_ = true;
    }
    try {
        pool.push([weak = weak_from_this(), first = std::move(message)]() mutable { decide(weak, first); });
    } catch (...) {
        close();
        forget();
    }
    return true;
}

void Admission::decide(const std::weak_ptr<Admission>& weak, cvar& message) {
    const auto self = weak.lock();
    if (!self) return;
    CMessenger* messenger;
    {
        std::lock_guard lock(self->mutex_);
        if (self->closed_) return;
        messenger = self->messenger_;
    }
    const auto server = self->state.lock();
    AdmittedStep admittedStep{};
    CServer* serverObject;
    {
        std::unique_lock<std::mutex> lock;
        if (server) lock = std::unique_lock(server->mutex);
        if (!server || server->closed) {
            if (lock) lock.unlock();
            self->close();
            self->forget();
            return;
        }
        serverObject = server->server;
        admittedStep = {server->delegate, server->admitted};
        ++server->activeCallbacks;
    }
    bool accepted = false;
    {
        CallbackFrameScope frame(server.get());
        try {
            accepted = admittedStep.delegate->admit(serverObject, messenger, message);
            if (accepted) {
                cvar reply;
                reply["#"] = cvar("authenticated");
                messenger->admit_(std::move(reply), self.get(), &Admission::installStep, &admittedStep,
                                  &AdmittedStep::run);
            }
        } catch (...) {
            // An exception counts as a rejection.
            accepted = false;
        }
    }
    // The decision ends with its outcome: a rejected messenger is deleted here, so its observer hears
    // false before a waiting stop returns and the delegate may go.
    if (accepted)
        self->handOver();
    else
        self->discard();
    {
        std::lock_guard lock(server->mutex);
        --server->activeCallbacks;
        server->callbacksDone.notify_all();
    }
    self->forget();
}

void Admission::installStep(void* admission) {
    static_cast<Admission*>(admission)->handOver();
}

void Admission::handOver() noexcept {
    CMessenger* messenger;
    {
        std::lock_guard lock(mutex_);
        // From now on the Admission neither closes nor deletes it.
        messenger = std::exchange(messenger_, nullptr);
    }
    // The observer is told outside the mutex: the messenger's delegate lock comes before it.
    if (messenger) messenger->finishAdmission_(true);
}

void Admission::closeLocked_() noexcept {
    closed_ = true;
    descriptor_.reset();
    if (!messenger_) return;
    try {
        messenger_->close();
    } catch (...) {
    }
}

void Admission::close() noexcept {
    std::lock_guard lock(mutex_);
    closeLocked_();
}

void Admission::discard() noexcept {
    CMessenger* messenger;
    {
        std::lock_guard lock(mutex_);
        closeLocked_();
        messenger = std::exchange(messenger_, nullptr);
    }
    // Outside the mutex: the destructor waits for a delegate call, which may wait for the mutex.
    delete messenger;
}

bool Admission::closeIfSilent() noexcept {
    std::lock_guard lock(mutex_);
    if (firstTaken_ || closed_) return false;
    closeLocked_();
    return true;
}

void Admission::forget() noexcept {
    if (const auto server = state.lock()) server->forget(this);
}

void Admission::didClose(CMessenger*) {
    const auto self = shared_from_this();
    close();
    forget();
}

} // namespace vx::rk
