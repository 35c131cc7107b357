// The receiver's assembly of messages from the bytes of a stream: header words, payloads, child buffers,
// and the value decoded when the main buffer is complete.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "net/MessengerLimits.h"
#include "vx/CBuffer.h"
#include "vx/cvar.h"

namespace vx::rk {

class IncomingMessage {
public:
    // `sizeLimit` bounds a message's running size ("messenger message too large").
    explicit IncomingMessage(uint64_t sizeLimit = kMessengerMessageLimit);
    IncomingMessage(const IncomingMessage&) = delete;
    IncomingMessage& operator=(const IncomingMessage&) = delete;
    ~IncomingMessage();

    // Applies to the next header word.
    void setSizeLimit(uint64_t sizeLimit) noexcept { sizeLimit_ = sizeLimit; }
    // The tighter bound of the first message, until one is complete; applies to the next header word.
    void setFirstSizeLimit(uint64_t sizeLimit) noexcept { firstSizeLimit_ = sizeLimit; }

    // Takes at most the bytes the current header word or payload still misses and returns how many it
    // took. A completed main buffer is decoded; take the value with takeMessage before feeding more.
    uint64_t feed(const uint8_t* data, uint64_t length);
    // Payload bytes still missing from the current buffer; 0 while a header word is collected.
    uint64_t payloadMissing() const noexcept;
    // For reading straight into the payload: the room for its next bytes, at least one byte and at
    // most what is missing. A full room grows to twice the bytes that arrived: those received and the
    // `waiting` ones known to be there beyond them.
    std::span<uint8_t> payloadSpace(uint64_t waiting = 0);
    // The payload's room holds every byte received of it, with none to spare.
    bool payloadRoomFull() const noexcept;
    // Counts `count` bytes written through payloadSpace; may complete the message.
    void payloadReceived(uint64_t count);
    // Bytes the payload in progress holds room for; 0 while a header word is collected.
    uint64_t payloadRoom() const noexcept;

    // The value of the message just completed, if any.
    bool takeMessage(cvar& out);
    // Header bytes collected, a payload in progress, or child buffers held.
    bool partial() const noexcept;
    // The peer closed its side: fails with "truncated messenger message" inside a message.
    void endOfStream() const;
    // Drops the message in progress, freeing its room; the next bytes start a message.
    void discard() noexcept;

private:
    void startBuffer_();
    // Gives the payload room for `room` bytes in all, exactly, keeping the bytes received.
    void setPayloadRoom_(uint64_t room);
    void finishBuffer_();

    uint64_t sizeLimit_;
    uint64_t firstSizeLimit_ = kMessengerNoFirstMessageLimit;
    bool firstComplete_ = false;
    uint8_t header_[kMessageHeaderBytes] = {};
    uint64_t headerReceived_ = 0;
    uint64_t length_ = 0;
    bool more_ = false;
    std::unique_ptr<CBuffer> payload_; // none while a header word is collected
    uint64_t payloadReceived_ = 0;
    std::vector<std::unique_ptr<CBuffer>> children_;
    uint64_t runningSize_ = 0;
    std::optional<cvar> message_;
};

} // namespace vx::rk
