// The public messenger: a handle on the shared state that its work turns also hold.
#include "vx/CMessenger.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

#include "net/MessageMarkers.h"
#include "net/MessengerState.h"
#include "vx/CError.h"

namespace vx {

using rk::MessengerState;

CMessengerDelegate defaultMessengerDelegate_;

void CMessengerDelegate::didClose(CMessenger*) {}

bool CMessengerDelegate::handle(CMessenger*, cvar&) {
    return false;
}

struct CMessenger::Holder {
    std::shared_ptr<MessengerState> state;
};

namespace {

// The deadline `timeout` seconds from now on the steady clock, in nanoseconds.
int64_t receiveDeadline(double timeout) {
    if (!(timeout >= 0) || std::isinf(timeout)) throw CError("invalid receive timeout");
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    // In floating point, so that a huge timeout cannot overflow on the way.
    const double deadline = double(now) + timeout * 1e9;
    if (!(deadline < double(std::numeric_limits<int64_t>::max()))) throw CError("invalid receive timeout");
    return int64_t(deadline);
}

} // namespace

CMessenger::CMessenger(Pool& pool, CSocket* socket) : CMessenger(pool, socket, nullptr, cvar()) {
    // The object is complete here, so a failing start runs the destructor on the way out.
    if (socket) start_();
}

CMessenger::CMessenger(Pool& pool, CSocket* socket, CMessengerDelegate* admissionDelegate, cvar&& session) {
    std::unique_ptr<CSocket> owned(socket);
    auto state = std::make_shared<MessengerState>(pool, std::move(owned));
    state->owner = this;
    state->admissionDelegate = admissionDelegate;
    state->session = std::move(session);
    holder_ = new Holder{std::move(state)};
}

CMessenger::~CMessenger() {
    MessengerState& state = *holder_->state;
    CSocket* closing;
    {
        std::lock_guard lock(state.mutex);
        state.released = true;
        closing = state.closeLocked(nullptr, false);
    }
    // Work deferred by the descriptor worker that found the messenger alive is done before the pool
    // may go.
    while (state.deferredUnderway.load(std::memory_order_acquire) != 0)
        std::this_thread::yield();
    if (closing) {
        try {
            closing->close();
        } catch (...) {
        }
    }
    {
        // Waits for a delegate call that runs on another thread.
        std::lock_guard delegating(state.delegateMutex);
        state.owner = nullptr;
        state.delegate = &defaultMessengerDelegate_;
        state.admissionDelegate = nullptr;
        if (const AdmissionObserver observer = std::exchange(state.observer, nullptr))
            observer(state.observerContext, false);
    }
    delete holder_;
}

void CMessenger::start_() {
    MessengerState& state = *holder_->state;
    std::lock_guard lock(state.mutex);
    state.start();
}

bool CMessenger::connect(const cstr& host, int port) {
    const auto state = holder_->state;
    state->connect(host, port);
    return true;
}

void CMessenger::close() {
    holder_->state->close();
}

bool CMessenger::connected() const {
    // Without the state mutex: the load balancer of a pool asks this for every task it places.
    return holder_->state->connectedNow.load();
}

void CMessenger::send(const cvar& value) {
    holder_->state->enqueue(cvar(value));
}

void CMessenger::send(cvar&& value) {
    holder_->state->enqueue(std::move(value));
}

void CMessenger::sendNow(cvar&& value) {
    const auto state = holder_->state;
    state->sendNow(std::move(value));
}

void CMessenger::sendNow(cvar& value) {
    cvar taken = std::move(value);
    value = cvar();
    sendNow(std::move(taken));
}

cvar CMessenger::call(const cvar& value) {
    return call(cvar(value));
}

cvar CMessenger::call(cvar&& value) {
    const auto state = holder_->state;
    return state->call(std::move(value));
}

void CMessenger::reply(const cvar& value) {
    reply(cvar(value));
}

void CMessenger::reply(cvar&& value) {
    rk::markMessage(value, rk::kReplyMarker);
    holder_->state->enqueue(std::move(value));
}

bool CMessenger::receive(cvar& out) {
    const auto state = holder_->state;
    // The value it waits for could only come from a later turn of this messenger, which cannot start
    // before the callback returns.
    if (MessengerState::callbackState_ == state.get())
        throw CError("call cannot block in its messenger callback");
    return state->receive(out, nullptr);
}

bool CMessenger::receive(cvar& out, double timeout) {
    const auto state = holder_->state;
    const int64_t deadline = receiveDeadline(timeout);
    return state->receive(out, &deadline);
}

cvar& CMessenger::session() {
    return holder_->state->session;
}

void CMessenger::setDelegate(CMessengerDelegate* delegate) {
    MessengerState& state = *holder_->state;
    std::lock_guard delegating(state.delegateMutex);
    state.delegate = delegate ? delegate : &defaultMessengerDelegate_;
}

CMessengerDelegate* CMessenger::delegate() const {
    MessengerState& state = *holder_->state;
    std::lock_guard delegating(state.delegateMutex);
    return state.delegate;
}

CMessenger::Pool& CMessenger::pool() const {
    return holder_->state->pool;
}

void CMessenger::setMessageSizeLimit(uint64_t bytes) {
    MessengerState& state = *holder_->state;
    std::lock_guard lock(state.mutex);
    state.messageSizeLimit = bytes;
}

void CMessenger::setFirstMessageSizeLimit(uint64_t bytes) {
    MessengerState& state = *holder_->state;
    std::lock_guard lock(state.mutex);
    state.firstMessageSizeLimit = bytes;
}

void CMessenger::observeAdmission_(void* context, AdmissionObserver observer) {
    MessengerState& state = *holder_->state;
    std::lock_guard delegating(state.delegateMutex);
    state.observerContext = context;
    state.observer = observer;
}

void CMessenger::finishAdmission_(bool accepted) {
    MessengerState& state = *holder_->state;
    std::lock_guard delegating(state.delegateMutex);
    if (const AdmissionObserver observer = std::exchange(state.observer, nullptr))
        observer(state.observerContext, accepted);
}

void CMessenger::admit_(cvar&& reply, void* installContext, void (*install)(void*), void* admittedContext,
                        void (*admitted)(void*, CMessenger*)) {
    holder_->state->admit(std::move(reply), installContext, install, admittedContext, admitted);
}

} // namespace vx
