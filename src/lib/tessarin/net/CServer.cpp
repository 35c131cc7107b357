// The public server: a handle on the shared state that its listener's and admissions' tasks also hold.
#include "vx/CServer.h"

#include <cmath>
#include <memory>

#include "net/ServerState.h"
#include "vx/CError.h"

namespace vx {

using rk::ServerState;

// Forwards the public calls to a ServerState held by shared pointer, so that tasks which also hold
// it can outlast this object. The delegate, the time limit and the admission callback are changed
// under the state's mutex.
struct CServer::Holder {
    std::shared_ptr<ServerState> state;
};

CServer::CServer(CServerDelegate* delegate, Pool& pool) {
    if (!delegate) throw CError("server requires a delegate");
    holder_ = new Holder{std::make_shared<ServerState>(this, delegate, pool)};
}

// The stop is asked to wait, and whatever it throws is dropped, because an exception leaving a
// destructor would end the process. Deleting the holder gives up just this object's share of the
// state.
CServer::~CServer() {
    try {
        holder_->state->stop(true);
    } catch (...) {
    }
    delete holder_;
}

void CServer::setDelegate(CServerDelegate* delegate) {
    if (!delegate) throw CError("server requires a delegate");
    ServerState& state = *holder_->state;
    std::lock_guard lock(state.mutex);
    state.delegate = delegate;
}

CServerDelegate* CServer::delegate() const {
    ServerState& state = *holder_->state;
    std::lock_guard lock(state.mutex);
    return state.delegate;
}

CServer::Pool& CServer::pool() const {
    return holder_->state->pool;
}

void CServer::listen(int port, bool loopbackOnly) {
    holder_->state->listen(port, loopbackOnly);
}

void CServer::setAdmissionTimeLimit(double seconds) {
    // The negated comparison also refuses NaN, which compares false with everything. Zero passes.
    if (!(seconds >= 0) || std::isinf(seconds)) throw CError("invalid admission time limit");
    ServerState& state = *holder_->state;
    std::lock_guard lock(state.mutex);
    state.admissionTimeLimit = seconds;
}

void CServer::stop_(bool wait) {
    holder_->state->stop(wait);
}

void CServer::onAdmitted_(AdmittedCallback callback) {
    ServerState& state = *holder_->state;
    std::lock_guard lock(state.mutex);
    state.admitted = callback;
}

} // namespace vx
