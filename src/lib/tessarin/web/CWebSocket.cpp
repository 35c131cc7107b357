// The public WebSocket handle: a thin owner of its record, reaching its state through the registry.
#include "vx/CWebSocket.h"

#include <chrono>
#include <cmath>
#include <iostream>
#include <limits>

#include "vx/CError.h"
#include "web/WebSocketState.h"

namespace vx {

using rk::WebSocketState;

namespace {

// 0 (either sign) or a positive finite number of seconds whose deadline still fits the steady clock's
// nanosecond count.
bool acceptableTimeout(double seconds) {
    if (seconds == 0) return true;
    if (!(seconds > 0) || !std::isfinite(seconds)) return false;
    const double now = double(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count());
    return seconds < (double(std::numeric_limits<int64_t>::max()) - now) / 1e9;
}

} // namespace

CWebSocket::CWebSocket() : impl_(new CWebSocket_(this)) {
    try {
        auto state = std::make_shared<WebSocketState>(this, *impl_);
        std::lock_guard lock(WebSocketState::registryMutex_());
        WebSocketState::registry_().emplace(this, std::move(state));
    } catch (...) {
        delete impl_;
        translateCurrentException();
    }
}

CWebSocket::~CWebSocket() {
    std::shared_ptr<WebSocketState> state = WebSocketState::find(this);
    bool insideDelegate = false;
    try {
        state->close();
    } catch (const CError& error) {
        // Only the refusal inside the delegate call throws: nothing may be torn down on the I/O
        // thread, which hands the record to the I/O thread to delete once its run loop has ended.
        insideDelegate = true;
        std::lock_guard out(_outMutex);
        std::cerr << error.message() << std::endl;
    }
    {
        std::lock_guard lock(WebSocketState::registryMutex_());
        WebSocketState::registry_().erase(this);
    }
    if (insideDelegate) {
        state->orphan_(std::unique_ptr<CWebSocket_>(impl_));
        return;
    }
    state->releaseIO_();
    state.reset();
    delete impl_;
}

void CWebSocket::setDelegate(CWebSocketDelegate* delegate) {
    WebSocketState::find(this)->setDelegate(delegate);
}

CWebSocketDelegate* CWebSocket::delegate() {
    return WebSocketState::find(this)->delegate();
}

bool CWebSocket::connect(const cstr& host, const cstr& path, int port) {
    return WebSocketState::find(this)->connect(host, path, port);
}

void CWebSocket::send(const cvar& value) {
    WebSocketState::find(this)->send(value);
}

bool CWebSocket::receive(cvar& value) {
    return WebSocketState::find(this)->receive(value, 0, false);
}

bool CWebSocket::receive(cvar& value, double seconds) {
    if (!acceptableTimeout(seconds)) throw CError("invalid WebSocket receive timeout");
    return WebSocketState::find(this)->receive(value, seconds, true);
}

} // namespace vx
