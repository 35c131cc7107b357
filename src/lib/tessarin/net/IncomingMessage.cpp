// Collecting header words and payloads into messages and decoding each finished message.
#include "net/IncomingMessage.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "vx/CError.h"

namespace vx::rk {

namespace {

// The room after a full one, with `waiting` more bytes known to have arrived: twice what arrived,
// rounded down to a power of two (a room is one until it is the whole payload, so this at least
// doubles it, and the process-wide cache keeps large arrays by powers of two), or the whole payload
// once that comes within the slack of it.
uint64_t nextRoom(uint64_t room, uint64_t waiting, uint64_t length) noexcept {
    // room + waiting stays within the length, below 2^63, so twice it does not overflow.
    const uint64_t grown = std::bit_floor(2 * (room + std::min(waiting, length - room)));
    return grown >= length - std::min(length, kPayloadRoomSlack) ? length : grown;
}

} // namespace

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
    const std::span<uint8_t> space = payloadSpace(length);
    const uint64_t take = std::min<uint64_t>(length, space.size());
    std::memcpy(space.data(), data, take);
    payloadReceived(take);
    return take;
}

uint64_t IncomingMessage::payloadMissing() const noexcept {
    return payload_ ? length_ - payloadReceived_ : 0;
}

std::span<uint8_t> IncomingMessage::payloadSpace(uint64_t waiting) {
    if (payloadReceived_ == payload_->size()) setPayloadRoom_(nextRoom(payload_->size(), waiting, length_));
    return {payload_->data() + payloadReceived_, size_t(payload_->size() - payloadReceived_)};
}

void IncomingMessage::payloadReceived(uint64_t count) {
    payloadReceived_ += std::min(count, payload_->size() - payloadReceived_);
    if (payloadReceived_ == length_) finishBuffer_();
}

bool IncomingMessage::payloadRoomFull() const noexcept {
    return payload_ && payloadReceived_ == payload_->size();
}

uint64_t IncomingMessage::payloadRoom() const noexcept {
    return payload_ ? payload_->capacity() : 0;
}

void IncomingMessage::setPayloadRoom_(uint64_t room) {
    // A bound equal to the room makes the capacity exactly the room; the bytes beyond the received ones
    // are not filled: the stream writes each of them before the buffer is complete and anyone reads it.
    payload_->reserveWithin_(room - payload_->size(), room);
    payload_->resizeForOverwrite_(room);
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
    // The header word is not trusted with memory: the room follows the bytes that arrive. The first
    // room may round up to a power of two, within the start room.
    payload_ = std::make_unique<CBuffer>();
    payloadReceived_ = 0;
    payload_->resizeForOverwrite_(std::min(length_, kPayloadStartRoom));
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

void IncomingMessage::discard() noexcept {
    headerReceived_ = 0;
    payload_.reset();
    payloadReceived_ = 0;
    children_.clear();
    runningSize_ = 0;
    message_.reset();
}

} // namespace vx::rk
