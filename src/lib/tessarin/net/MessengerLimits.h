// The numbers of the messenger wire format and the bounds a receiver puts on what a peer may send.
#pragma once

#include <cstdint>

namespace vx::rk {

// Every buffer starts with an 8-byte little-endian header word.
inline constexpr uint64_t kMessageHeaderBytes = 8;
// Bit 63 of a header word: a child buffer, with another buffer of the message after it.
inline constexpr uint64_t kMessageMoreFlag = uint64_t(1) << 63;
// Bits 0-62: the payload length.
inline constexpr uint64_t kMessageLengthMask = kMessageMoreFlag - 1;

// A payload buffer starts at most this large and grows as its bytes arrive, so a header word alone
// cannot make the receiver allocate its whole length.
inline constexpr uint64_t kMessageInitialPayload = 65536;
// Default bound on a received message's running size (header words and payloads).
inline constexpr uint64_t kMessengerMessageLimit = uint64_t(1) << 30;
// Most child buffers one received message may have.
inline constexpr uint64_t kMessengerChildLimit = 65536;

} // namespace vx::rk
