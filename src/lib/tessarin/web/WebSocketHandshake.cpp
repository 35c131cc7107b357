// The last step of the connection sequence: the WebSocket handshake, after which the connection is open
// and reading starts. Alone in its file: Beast's handshake is the heaviest instantiation of the state.
#include <mutex>

#include "web/WebSocketLimits.h"
#include "web/WebSocketSteps.h"

namespace vx::rk {

void WebSocketState::handshake_(const std::string& hostHeader, const std::string& path) {
    WebSocketStream& stream = **stream_;
    stream.text(true);
    stream.read_message_max(cMaxWebSocketMessage);
    PendingGuard guard(*this);
    stream.async_handshake(hostHeader, path, makeStep(shared_from_this(), [this] {
                               connectTimer_->cancel();
                               {
                                   std::lock_guard lock(stateMutex_);
                                   isOpen_ = true;
                                   settled_ = true;
                                   changed_.notify_all();
                               }
                               read_();
                           }));
}

} // namespace vx::rk
