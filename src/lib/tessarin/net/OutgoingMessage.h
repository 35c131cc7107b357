// The sender's record of one message on its way out: the encoded value and how far it has been written.
#pragma once

#include <cstdint>
#include <span>

#include "vx/CBuffer.h"
#include "vx/cvar.h"

namespace vx::rk {

// A message goes out as pieces, each finished before the next: for every child buffer its header word,
// then its bytes; last the main buffer with its header word in its first 8 bytes.
class OutgoingMessage {
public:
    // Encodes `value`, its byte buffers and packed values as child buffers. Fails with
    // "messenger buffer must be rewound", "messenger buffer size overflow" or
    // "messenger message size overflow", and with the encoding's own errors.
    OutgoingMessage(const cvar& value, uint64_t sequence);
    OutgoingMessage(const OutgoingMessage&) = delete;
    OutgoingMessage& operator=(const OutgoingMessage&) = delete;

    // The unsent bytes of the current piece; empty once the message is complete.
    std::span<const uint8_t> piece();
    // Counts `count` bytes of the current piece as sent (at most its unsent length). Returns true when
    // that completed the message.
    bool advance(uint64_t count);
    bool complete() const noexcept { return source_ > main_.childCount(); }
    uint64_t sequence() const noexcept { return sequence_; }
    CBuffer& main() noexcept { return main_; }

private:
    CBuffer main_;
    uint64_t sequence_;
    // 0 ... child count - 1: a child; child count: the main buffer; beyond: done.
    size_t source_ = 0;
    // Bytes of the current source already sent; for a child its 8 header bytes count.
    uint64_t sent_ = 0;
    uint64_t childHeader_ = 0;
};

} // namespace vx::rk
