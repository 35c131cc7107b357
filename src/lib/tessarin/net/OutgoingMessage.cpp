// Encoding a value into the pieces of one message and tracking how much of them has been written.
#include "net/OutgoingMessage.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "net/MessengerLimits.h"
#include "vx/CError.h"

namespace vx::rk {

// Encodes one value in the constructor into a main buffer and its child buffers, then hands the
// bytes out in wire order. source_ and sent_ form a cursor over that order. piece and gather only
// read the cursor and advance alone moves it, so a sender describes bytes, writes them and then
// reports how many really went out. Until then, asking again gives the same bytes.
inline namespace wire {

namespace {

constexpr uint64_t kMaxSignedLength = uint64_t(std::numeric_limits<int64_t>::max());

} // namespace

OutgoingMessage::OutgoingMessage(const cvar& value, uint64_t sequence) : sequence_(sequence) {
    startMain_();
    value.store_<0, unsigned long>(main_, value.h_);
    check_();
}

// value_ is declared before main_, so it is destroyed after it, and child buffers that view its
// bytes go first.
OutgoingMessage::OutgoingMessage(cvar&& value, uint64_t sequence, CBuffer* spare)
    : value_(std::move(value)), main_(spare ? std::move(*spare) : CBuffer()), sequence_(sequence) {
    startMain_();
    // Encodes from value_, since the parameter was moved from above.
    value_.store_<2, unsigned long>(main_, value_.h_);
    check_();
}

void OutgoingMessage::startMain_() {
    main_.resize(0); // a spare block keeps its capacity
    main_.reserveWithin_(kMessageStartBytes, kMessageStartBytes);
    // The header word gets its place now and its content in check_, once the encoded size is
    // known.
    main_.resize(kMessageHeaderBytes);
    main_.seek(kMessageHeaderBytes);
}

void OutgoingMessage::check_() {
    main_.seek(0);
    const size_t children = main_.childCount();
    childHeaders_.reserve(children);
    remaining_ = 0;
    for (size_t i = 0; i < children; ++i) {
        CBuffer& child = main_.child(uint32_t(i));
        if (child.position() != 0) throw CError("messenger buffer must be rewound");
        if (child.size() > kMaxSignedLength) throw CError("messenger buffer size overflow");
        childHeaders_.push_back(child.size() | kMessageMoreFlag);
        // With 8 header bytes, a child of 100 bytes adds 108 to remaining_. piece and gather point
        // into childHeaders_, which does not grow after construction.
        remaining_ += kMessageHeaderBytes + child.size();
    }
    if (main_.size() - kMessageHeaderBytes > kMaxSignedLength)
        throw CError("messenger message size overflow");
    // The word counts only what follows it: a main buffer of 50 bytes gets 42, yet remaining_
    // takes all 50.
    const uint64_t header = main_.size() - kMessageHeaderBytes;
    std::memcpy(main_.data(), &header, sizeof header);
    remaining_ += main_.size();
}

uint64_t OutgoingMessage::sourceBytes_(size_t index) const {
    return index == main_.childCount() ? main_.size()
                                       : kMessageHeaderBytes + main_.child(uint32_t(index)).size();
}

std::span<const uint8_t> OutgoingMessage::piece() {
    const size_t children = main_.childCount();
    if (source_ > children) return {};
    if (source_ == children) return {main_.data() + sent_, size_t(main_.size() - sent_)};
    if (sent_ < kMessageHeaderBytes)
        return {reinterpret_cast<const uint8_t*>(&childHeaders_[source_]) + sent_,
                size_t(kMessageHeaderBytes - sent_)};
    // An empty child never gets this far, as advance leaves it once its 8 header bytes are
    // counted.
    const CBuffer& child = main_.child(uint32_t(source_));
    const uint64_t offset = sent_ - kMessageHeaderBytes;
    return {child.data() + offset, size_t(child.size() - offset)};
}

bool OutgoingMessage::advance(uint64_t count) {
    const size_t children = main_.childCount();
    count = std::min(count, remaining_);
    remaining_ -= count;
    while (count > 0 && source_ <= children) {
        const uint64_t left = sourceBytes_(source_) - sent_;
        // A source of 108 bytes with 4 sent has 104 left: a count of 110 finishes it and carries 6
        // into the next, while exactly 104 moves on with sent_ at 0.
        if (count < left) {
            sent_ += count;
            return false;
        }
        count -= left;
        sent_ = 0;
        ++source_;
    }
    return complete();
}

uint64_t OutgoingMessage::gather(std::vector<iovec>& out, size_t capacity, uint64_t bytes) {
    const size_t children = main_.childCount();
    uint64_t described = 0;
    const auto add = [&](const uint8_t* data, uint64_t length) {
        length = std::min(length, bytes - described);
        if (length == 0) return;
        out.push_back({const_cast<uint8_t*>(data), size_t(length)});
        described += length;
    };
    uint64_t offset = sent_;
    for (size_t source = source_; source <= children && described < bytes; ++source, offset = 0) {
        if (source == children) {
            if (out.size() >= capacity) break;
            add(main_.data() + offset, main_.size() - offset);
            break;
        }
        const CBuffer& child = main_.child(uint32_t(source));
        if (offset < kMessageHeaderBytes) {
            if (out.size() >= capacity) break;
            add(reinterpret_cast<const uint8_t*>(&childHeaders_[source]) + offset,
                kMessageHeaderBytes - offset);
            // With sent_ at 20 the header is skipped and the body starts at its byte 12; after a
            // header added here it starts at 0.
            offset = kMessageHeaderBytes;
        }
        if (child.size() > 0 && described < bytes) {
            if (out.size() >= capacity) break;
            const uint64_t within = offset - kMessageHeaderBytes;
            add(child.data() + within, child.size() - within);
        }
    }
    return described;
}

} // namespace wire

} // namespace vx::rk
