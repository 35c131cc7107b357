// Encoding a value into the pieces of one message and tracking how much of them has been written.
#include "net/OutgoingMessage.h"

#include <cstring>
#include <limits>

#include "net/MessengerLimits.h"
#include "vx/CError.h"

namespace vx::rk {

namespace {

constexpr uint64_t kMaxSignedLength = uint64_t(std::numeric_limits<int64_t>::max());

} // namespace

OutgoingMessage::OutgoingMessage(const cvar& value, uint64_t sequence)
    : main_(kMessageHeaderBytes), sequence_(sequence) {
    main_.seek(kMessageHeaderBytes);
    value.store_<0, unsigned long>(main_, value.h_);
    main_.seek(0);
    for (size_t i = 0; i < main_.childCount(); ++i) {
        CBuffer& child = main_.child(uint32_t(i));
        if (child.position() != 0) throw CError("messenger buffer must be rewound");
        if (child.size() > kMaxSignedLength) throw CError("messenger buffer size overflow");
    }
    if (main_.size() - kMessageHeaderBytes > kMaxSignedLength)
        throw CError("messenger message size overflow");
    if (main_.childCount() == 0) {
        const uint64_t header = main_.size() - kMessageHeaderBytes;
        std::memcpy(main_.data(), &header, sizeof header);
    } else {
        childHeader_ = main_.child(0).size() | kMessageMoreFlag;
    }
}

std::span<const uint8_t> OutgoingMessage::piece() {
    const size_t children = main_.childCount();
    if (source_ > children) return {};
    if (source_ == children) return {main_.data() + sent_, size_t(main_.size() - sent_)};
    if (sent_ < kMessageHeaderBytes)
        return {reinterpret_cast<const uint8_t*>(&childHeader_) + sent_, size_t(kMessageHeaderBytes - sent_)};
    const CBuffer& child = main_.child(uint32_t(source_));
    const uint64_t offset = sent_ - kMessageHeaderBytes;
    return {child.data() + offset, size_t(child.size() - offset)};
}

bool OutgoingMessage::advance(uint64_t count) {
    const size_t children = main_.childCount();
    if (source_ > children) return false;
    sent_ += count;
    const uint64_t total =
        source_ == children ? main_.size() : kMessageHeaderBytes + main_.child(uint32_t(source_)).size();
    if (sent_ < total) return false;
    sent_ = 0;
    ++source_;
    if (source_ < children) {
        childHeader_ = main_.child(uint32_t(source_)).size() | kMessageMoreFlag;
    } else if (source_ == children) {
        // The main buffer's header word is written when it becomes the piece being sent.
        const uint64_t header = main_.size() - kMessageHeaderBytes;
        std::memcpy(main_.data(), &header, sizeof header);
    }
    return source_ > children;
}

} // namespace vx::rk
