// Collecting header words and payloads into messages and decoding each finished message.
#include "net/IncomingMessage.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "vx/CError.h"

namespace vx::rk {

IncomingMessage::IncomingMessage(uint64_t sizeLimit) : sizeLimit_(sizeLimit) {}

IncomingMessage::~IncomingMessage() = default;

uint64_t IncomingMessage::feed(const uint8_t* data, uint64_t length) {
    if (message_) return 0;
    if (!payload_) {
        const uint64_t take = std::min(length, kMessageHeaderBytes - headerReceived_);
        std::memcpy(header_ + headerReceived_, data, take);
        headerReceived_ += take;
        if (headerReceived_ == kMessageHeaderBytes) startBuffer_();
        return take;
    }
    const uint64_t take = std::min(length, payloadMissing());
    std::memcpy(payloadSpace(), data, take);
    payloadReceived(take);
    return take;
}

uint64_t IncomingMessage::payloadMissing() const noexcept {
    return payload_ ? length_ - payloadReceived_ : 0;
}

uint8_t* IncomingMessage::payloadSpace() {
    return payload_->data() + payloadReceived_;
}

void IncomingMessage::payloadReceived(uint64_t count) {
    payloadReceived_ += std::min(count, payloadMissing());
    if (payloadReceived_ == length_) finishBuffer_();
}

void IncomingMessage::startBuffer_() {
    uint64_t word;
    std::memcpy(&word, header_, sizeof word);
    headerReceived_ = 0;
    if (word == 0) throw CError("empty messenger main buffer");
    more_ = word & kMessageMoreFlag;
    length_ = word & kMessageLengthMask;
    // The limits are checked at the header word, before any of the payload is taken.
    if (more_ && children_.size() >= kMessengerChildLimit) throw CError("too many messenger buffers");
    const uint64_t size = kMessageHeaderBytes + length_;
    if (runningSize_ > std::numeric_limits<uint64_t>::max() - size)
        throw CError("messenger message size overflow");
    runningSize_ += size;
    const uint64_t limit = firstComplete_ ? sizeLimit_ : std::min(sizeLimit_, firstSizeLimit_);
    if (runningSize_ > limit) throw CError("messenger message too large");
    // Within the limit the header word is trusted: the payload gets its whole room at once, so it is
    // received without regrowing. The room is not filled: every byte of it is written by the stream
    // before the buffer is complete and anyone reads it, and fresh memory becomes resident only as the
    // bytes arrive.
    payload_ = std::make_unique<CBuffer>();
    payload_->resizeForOverwrite_(length_);
    payloadReceived_ = 0;
    if (length_ == 0) finishBuffer_();
}

void IncomingMessage::finishBuffer_() {
    std::unique_ptr<CBuffer> buffer = std::move(payload_);
    if (more_) {
        children_.push_back(std::move(buffer));
        return;
    }
    for (auto& child : children_) {
        buffer->addChild_(child.get());
        child.release();
    }
    children_.clear();
    runningSize_ = 0;
    firstComplete_ = true;
    buffer->seek(0);
    cvar value;
    value.restore_(*buffer);
    if (buffer->position() != buffer->size()) throw CError("trailing messenger message bytes");
    message_ = std::move(value);
}

bool IncomingMessage::takeMessage(cvar& out) {
    if (!message_) return false;
    out = std::move(*message_);
    message_.reset();
    return true;
}

bool IncomingMessage::partial() const noexcept {
    return headerReceived_ != 0 || payload_ || !children_.empty();
}

void IncomingMessage::endOfStream() const {
    if (partial()) throw CError("truncated messenger message");
}

} // namespace vx::rk
