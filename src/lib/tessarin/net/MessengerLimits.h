// The numbers of the messenger wire format and the bounds a receiver puts on what a peer may send.
#pragma once

#include <cstddef>
#include <cstdint>

#include "value/MessageLimit.h"

namespace vx::rk {

// Every buffer starts with an 8-byte little-endian header word.
inline constexpr uint64_t kMessageHeaderBytes = 8;
// Bit 63 of a header word: a child buffer, with another buffer of the message after it.
inline constexpr uint64_t kMessageMoreFlag = uint64_t(1) << 63;
// Bits 0-62: the payload length.
inline constexpr uint64_t kMessageLengthMask = kMessageMoreFlag - 1;
// An outgoing message's main buffer starts with room for this many bytes, header word included, so
// that a small message is encoded into one allocation.
inline constexpr uint64_t kMessageStartBytes = 256;

// Default bound on a received message's running size (header words and payloads).
inline constexpr uint64_t kMessengerMessageLimit = cMaxMessageSize;
// Default bound on the first message of a server's connection: the admission decides on it, so it is
// held before anyone has vouched for the peer.
inline constexpr uint64_t kMessengerFirstMessageLimit = uint64_t(1) << 20;
// A messenger of its own making bounds its first message by the general limit only.
inline constexpr uint64_t kMessengerNoFirstMessageLimit = UINT64_MAX;
// Most child buffers one received message may have.
inline constexpr uint64_t kMessengerChildLimit = 65536;
// A received payload's room starts at this many bytes (or the payload, when smaller) and at least
// doubles each time it fills, so that a peer holds memory in proportion to what it sent, not to what its
// header word announced.
inline constexpr uint64_t kPayloadStartRoom = 65536;
// A doubling that would leave no more than this of the payload outside the room takes the whole
// payload at once, sparing a last small step.
inline constexpr uint64_t kPayloadRoomSlack = 65536;

// ---- work turns: each turn, and each write step of a synchronous send, starts with this budget
inline constexpr int64_t kTurnNanos = 1000000;
inline constexpr uint64_t kTurnBytes = 262144;
inline constexpr uint32_t kTurnMessages = 64;
inline constexpr uint32_t kTurnSteps = 128;
// While nothing else waits in the pool, a thread runs at most this many further turns of a messenger
// before it queues the next one.
inline constexpr uint32_t kTurnRepeats = 8;
// Small messages are read through a buffer of this size; a payload with at least this much missing is
// read straight into its own buffer.
inline constexpr uint64_t kMessengerReadBuffer = 16384;
// While at least this much of a payload is missing, read notification waits for more than one byte.
inline constexpr uint64_t kMessengerLowWaterPayload = 65536;

// ---- servers
inline constexpr int kServerBacklog = 1000;
// An accept turn takes at most this many connections, or this long, before it yields its pool thread.
inline constexpr int kAcceptTurnConnections = 32;
inline constexpr int64_t kAcceptTurnNanos = 1000000;
// After a transient accept failure (out of descriptors or memory) the next turn waits this long.
inline constexpr int64_t kAcceptRetryNanos = 10000000;
// Reverse lookups of peer addresses are cached this long, in at most this many entries.
inline constexpr int64_t kHostNameCacheSeconds = 60;
inline constexpr size_t kHostNameCacheEntries = 1024;
// A connection that has not sent its first message this long after it was accepted is closed.
inline constexpr double kAdmissionTimeLimitSeconds = 30;

} // namespace vx::rk
