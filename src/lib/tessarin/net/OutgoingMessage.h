// The sender's record of one message on its way out: the encoded value and how far it has been written.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <span>
#include <vector>

#include "vx/CBuffer.h"
#include "vx/cvar.h"

namespace vx::rk {

// A name of its own for the linker: the web client has an rk::OutgoingMessage too, and two classes
// of one mangled name in one library would share whichever destructor the linker keeps.
inline namespace wire {

// A message goes out as pieces, each finished before the next: for every child buffer its header word,
// then its bytes; last the main buffer with its header word in its first 8 bytes.
class OutgoingMessage {
public:
    // Encodes `value`, its byte buffers and packed values as child buffers. Fails with
    // "messenger buffer must be rewound", "messenger buffer size overflow" or
    // "messenger message size overflow", and with the encoding's own errors.
    OutgoingMessage(const cvar& value, uint64_t sequence);
    // As above, but the child buffers view the byte buffers of `value` instead of copying them: the
    // message keeps the value, so nothing is copied on the way to the socket. The main buffer takes
    // the storage of `spare`, if given, an owning buffer without children.
    OutgoingMessage(cvar&& value, uint64_t sequence, CBuffer* spare = nullptr);
    OutgoingMessage(const OutgoingMessage&) = delete;
    OutgoingMessage& operator=(const OutgoingMessage&) = delete;

    // The unsent bytes of the current piece; empty once the message is complete.
    std::span<const uint8_t> piece();
    // Counts `count` bytes as sent, at most what is left of the message; it may finish several
    // pieces. Returns true when that completed the message.
    bool advance(uint64_t count);
    // Appends the unsent pieces, from the current one on, to `out` (at most `capacity` entries in all)
    // until `bytes` are covered; returns the bytes described.
    uint64_t gather(std::vector<iovec>& out, size_t capacity, uint64_t bytes);
    // Bytes not yet sent.
    uint64_t remaining() const noexcept { return remaining_; }
    bool complete() const noexcept { return source_ > main_.childCount(); }
    uint64_t sequence() const noexcept { return sequence_; }
    CBuffer& main() noexcept { return main_; }

private:
    // Leaves room for the header word, in a block that holds a small message whole.
    void startMain_();
    void check_();
    // The length of source `index` on the wire, header word included.
    uint64_t sourceBytes_(size_t index) const;

    cvar value_; // kept while child buffers view its bytes
    CBuffer main_;
    uint64_t sequence_;
    // One header word per child, in child order; the main buffer carries its own.
    std::vector<uint64_t> childHeaders_;
    // 0 ... child count - 1: a child; child count: the main buffer; beyond: done.
    size_t source_ = 0;
    // Bytes of the current source already sent; for a child its 8 header bytes count.
    uint64_t sent_ = 0;
    uint64_t remaining_ = 0;
};

} // namespace wire

} // namespace vx::rk
