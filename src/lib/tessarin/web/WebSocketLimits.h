// The limits and timers of the WebSocket client. Kept beside it rather than in vx/cLimits.h, which
// every source of the library includes through the value type.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx {

// Levels below the top that a value sent over a WebSocket may nest (a reference counts as one level).
inline constexpr uint32_t cMaxWebSocketDepth = 256;
// Largest WebSocket message accepted from a peer.
inline constexpr size_t cMaxWebSocketMessage = size_t(16) << 20;
// Seconds for a whole connection attempt, for one message write, and for the peer's answer to a
// close frame.
inline constexpr double cWebSocketConnectSeconds = 5;
inline constexpr double cWebSocketWriteSeconds = 5;
inline constexpr double cWebSocketCloseSeconds = 1;

} // namespace vx
