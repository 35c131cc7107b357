// The messenger wire format: the bytes a message becomes, decoding them in any portions, the markers
// of calls and replies, and every limit a receiver enforces.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "net/IncomingMessage.h"
#include "net/MessageMarkers.h"
#include "net/MessengerLimits.h"
#include "net/NetTestSupport.h"
#include "net/OutgoingMessage.h"
#include "support/Loopback.h"
#include "vx/CError.h"
#include "vx/CSocket.h"
#include "vx/cvar.h"

namespace vx::rk {
namespace {

using Bytes = std::vector<uint8_t>;
using vx::test::thrownMessage;

// Everything a message puts on the wire, written in pieces of at most `step` bytes.
Bytes wireBytes(const cvar& value, uint64_t step = std::numeric_limits<uint64_t>::max()) {
    // The message hands out its unsent bytes piece by piece. What advance is told was written
    // decides where the next piece starts, so a smaller step imitates short writes on a socket.
    OutgoingMessage message(value, 1);
    Bytes out;
    while (!message.complete()) {
        const auto piece = message.piece();
        const uint64_t n = std::min<uint64_t>(piece.size(), step);
        out.insert(out.end(), piece.begin(), piece.begin() + n);
        message.advance(n);
    }
    return out;
}

// Writes the word's eight bytes in the machine's own order, the same order in which wordAt reads
// them back.
void putWord(Bytes& out, uint64_t word) {
    const auto* p = reinterpret_cast<const uint8_t*>(&word);
    out.insert(out.end(), p, p + 8);
}

uint64_t wordAt(const Bytes& bytes, size_t offset) {
    uint64_t word;
    // Copied instead of read through a pointer, since headers need not be aligned: after a 3-byte
    // child the next one starts at offset 11.
    std::memcpy(&word, bytes.data() + offset, 8);
    return word;
}

// Feeds `bytes` in portions of at most `step` bytes and collects the messages.
std::vector<cvar> decodeAll(IncomingMessage& in, const Bytes& bytes, uint64_t step = 1 << 20) {
    std::vector<cvar> values;
    size_t at = 0;
    while (at < bytes.size()) {
        // feed may take less than it is offered and stops no later than the end of a message. The
        // loop therefore moves on by the returned count and collects a finished message before
        // feeding more.
        at += in.feed(bytes.data() + at, std::min<uint64_t>(step, bytes.size() - at));
        cvar value;
        if (in.takeMessage(value)) values.push_back(std::move(value));
    }
    return values;
}

CBuffer bufferOf(const std::string& text) {
    CBuffer b;
    b.write(text.data(), text.size());
    // Writing leaves the position at the end, and the sender accepts only rewound buffers.
    b.seek(0);
    return b;
}

cvar messageWithBuffers() {
    cvar m;
    // One buffer sits directly in the map and one inside a list, so the sender has to look for
    // them at different depths. Their lengths, 3 and 5, tell them apart on the wire.
    m["first"] = cvar(bufferOf("abc"));
    m["list"] = cvar({cvar(1), cvar(bufferOf("defgh")), cvar("text")});
    return m;
}

TEST(WireFormatTest, PlainMessageIsOneMainBuffer) {
    cvar value;
    value["n"] = cvar(42);
    value["s"] = cvar("hello");
    CBuffer encoding;
    // The value is encoded directly for comparison: without byte buffers, the payload must match
    // this encoding byte for byte.
    value.store_<0, unsigned long>(encoding, value.h_);
    const Bytes wire = wireBytes(value);
    ASSERT_EQ(wire.size(), 8 + encoding.size());
    EXPECT_EQ(wordAt(wire, 0), encoding.size()); // bit 63 clear: the main buffer
    EXPECT_EQ(std::memcmp(wire.data() + 8, encoding.data(), encoding.size()), 0);
}

TEST(WireFormatTest, ByteBuffersTravelFirstAsChildren) {
    const cvar value = messageWithBuffers();
    const Bytes wire = wireBytes(value);
    // Two children with bit 63 set, then the main buffer.
    size_t at = 0;
    std::vector<std::string> children;
    for (int i = 0; i < 2; ++i) {
        const uint64_t word = wordAt(wire, at);
        ASSERT_TRUE(word & kMessageMoreFlag);
        const uint64_t length = word & kMessageLengthMask;
        children.emplace_back(reinterpret_cast<const char*>(wire.data() + at + 8), length);
        at += 8 + length;
    }
    // The order in which the two children are sent is not part of this check, so they are sorted
    // first.
    std::sort(children.begin(), children.end());
    EXPECT_EQ(children, (std::vector<std::string>{"abc", "defgh"}));
    EXPECT_EQ(wordAt(wire, at) & kMessageMoreFlag, 0u);
    // The children take 8 + 3 and 8 + 5 bytes, so the main header is at offset 24 and its length
    // must cover exactly what follows, with nothing left after it.
    EXPECT_EQ(wordAt(wire, at), wire.size() - at - 8);

    IncomingMessage in;
    const auto values = decodeAll(in, wire);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0], value);
    EXPECT_FALSE(in.partial());
}

TEST(WireFormatTest, EmptyBufferIsAnEmptyChild) {
    cvar value;
    value["empty"] = cvar(CBuffer());
    const Bytes wire = wireBytes(value);
    // The flag alone means a child of length zero. That is valid for a child, while a main buffer
    // of length zero is refused.
    EXPECT_EQ(wordAt(wire, 0), kMessageMoreFlag);
    IncomingMessage in;
    const auto values = decodeAll(in, wire);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0], value);
}

// However the bytes are cut, on the way out or in, the same values come out in order.
TEST(WireFormatTest, AnyPortionsGiveTheSameMessages) {
    const cvar plain = cvar({cvar(1), cvar("two"), cvar(3.5)});
    const cvar withBuffers = messageWithBuffers();
    cvar blob;
    blob["blob"] = cvar(bufferOf(std::string(200000, 'z')));
    const cvar& big = blob;
    // Steps of 1 and 3 cut through headers, 8 is the size of a header, 4096 splits the large
    // payload into dozens of portions, and the last step offers all four messages at once.
    for (const uint64_t step : {uint64_t(1), uint64_t(3), uint64_t(8), uint64_t(4096), uint64_t(1) << 20}) {
        SCOPED_TRACE(step);
        Bytes wire;
        // The plain message is repeated at the end to show that nothing from the larger ones
        // before it stays behind in the receiver.
        for (const cvar* v : {&plain, &withBuffers, &big, &plain}) {
            const Bytes one = wireBytes(*v, step);
            wire.insert(wire.end(), one.begin(), one.end());
        }
        IncomingMessage in;
        const auto values = decodeAll(in, wire, step);
        ASSERT_EQ(values.size(), 4u);
        EXPECT_EQ(values[0], plain);
        EXPECT_EQ(values[1], withBuffers);
        EXPECT_EQ(values[2], big);
        EXPECT_EQ(values[3], plain);
        EXPECT_NO_THROW(in.endOfStream());
    }
}

TEST(WireFormatTest, DirectPayloadReads) {
    cvar big;
    big["blob"] = cvar(bufferOf(std::string(300000, 'q')));
    const Bytes wire = wireBytes(big);
    IncomingMessage in;
    size_t at = 0;
    cvar value;
    while (!in.takeMessage(value)) {
        // Large remainders are written straight into the message's own storage, while headers and
        // small remainders go through feed. Both ways may alternate within one message.
        if (const uint64_t missing = in.payloadMissing(); missing >= 16384) {
            const auto space = in.payloadSpace();
            const uint64_t n = std::min<uint64_t>(space.size(), 65536);
            std::memcpy(space.data(), wire.data() + at, n);
            // The receiver cannot see the copy, so it must be told the count, and the position in
            // the wire has to move by the same amount. If they differ, later bytes land in the
            // wrong place.
            in.payloadReceived(n);
            at += n;
        } else {
            at += in.feed(wire.data() + at, wire.size() - at);
        }
    }
    EXPECT_EQ(at, wire.size());
    EXPECT_EQ(value, big);
}

TEST(WireFormatTest, EndOfStreamInsideAMessage) {
    const Bytes wire = wireBytes(messageWithBuffers());
    // Header plus payload of whichever child comes first, so 11 or 13.
    const uint64_t firstChild = 8 + (wordAt(wire, 0) & kMessageLengthMask);
    // Cut after: 3 header bytes, a whole header, part of a payload, a whole child.
    for (const uint64_t cut : {uint64_t(3), uint64_t(8), uint64_t(9), firstChild, wire.size() - 1}) {
        IncomingMessage in;
        EXPECT_TRUE(decodeAll(in, Bytes(wire.begin(), wire.begin() + long(cut))).empty());
        // After a whole child no header or payload is half read, yet the message is still open
        // because its main buffer has not come.
        EXPECT_TRUE(in.partial()) << cut;
        EXPECT_EQ(thrownMessage([&] { in.endOfStream(); }), "truncated messenger message") << cut;
    }
}

// Every error of a receiver, from crafted header words and payloads.
TEST(WireFormatTest, ReceiverErrors) {
    CBuffer encoding;
    const cvar text("hello");
    text.store_<0, unsigned long>(encoding, text.h_);
    // A string has no child buffers, so this encoding is a complete main payload that the cases
    // below can lengthen or shorten.
    const Bytes valid(encoding.data(), encoding.data() + encoding.size());

    struct Case {
        const char* name;
        Bytes bytes;
        uint64_t limit;
        const char* error;
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, uint64_t limit, const char* error, auto&& build) {
        Bytes b;
        build(b);
        cases.push_back({name, std::move(b), limit, error});
    };
    add("zero main header", kMessengerMessageLimit, "empty messenger main buffer",
        [](Bytes& b) { putWord(b, 0); });
    // The header's own 8 bytes count toward the limit, so the longest main buffer allowed is the
    // limit less 8, and this is one more. No payload follows: the header alone must be enough for
    // the refusal.
    add("main buffer past the limit", kMessengerMessageLimit, "messenger message too large",
        [](Bytes& b) { putWord(b, kMessengerMessageLimit - 8 + 1); });
    // The largest length a header can express. Adding it to the running size must not wrap around
    // to something small.
    add("child past the limit", kMessengerMessageLimit, "messenger message too large",
        [](Bytes& b) { putWord(b, kMessageMoreFlag | kMessageLengthMask); });
    // Either buffer would fit on its own. The child brings the size to 108, and the main header
    // with its 100 bytes would make it 216, over the limit of 200.
    add("children count toward the limit", 200, "messenger message too large", [](Bytes& b) {
        putWord(b, kMessageMoreFlag | 100);
        b.insert(b.end(), 100, 0);
        putWord(b, 100);
    });
    // The loop includes the limit itself, so it sends one child more than allowed. They are empty,
    // so their number is what fails, not their size.
    add("too many children", kMessengerMessageLimit, "too many messenger buffers", [](Bytes& b) {
        for (uint64_t i = 0; i <= kMessengerChildLimit; ++i)
            putWord(b, kMessageMoreFlag);
    });
    // The header counts the extra byte, so the message arrives whole, and the error comes from
    // decoding, which ends with one byte left over.
    add("trailing bytes", kMessengerMessageLimit, "trailing messenger message bytes", [&](Bytes& b) {
        putWord(b, valid.size() + 1);
        b.insert(b.end(), valid.begin(), valid.end());
        b.push_back(0);
    });
    // The header agrees with the shortened payload, so the receiver gets what it was promised, and
    // it is the decoder that runs out of bytes.
    add("encoding cut short", kMessengerMessageLimit, "truncated buffer", [&](Bytes& b) {
        putWord(b, valid.size() - 1);
        b.insert(b.end(), valid.begin(), valid.end() - 1);
    });
    add("child index out of range", kMessengerMessageLimit, "invalid child buffer id", [&](Bytes& b) {
        const Bytes wire = wireBytes(messageWithBuffers());
        // Drop the first child: the main buffer refers to one that is not there.
        const uint64_t first = 8 + (wordAt(wire, 0) & kMessageLengthMask);
        b.assign(wire.begin() + long(first), wire.end());
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One byte at a time and everything at once must end in the same error.
        for (const uint64_t step : {uint64_t(1), uint64_t(1) << 20}) {
            IncomingMessage in(c.limit);
            EXPECT_EQ(thrownMessage([&] { decodeAll(in, c.bytes, step); }), c.error);
        }
    }
    // The limit is on the running size: exactly at it is fine.
    IncomingMessage in(8 + valid.size());
    Bytes exact;
    putWord(exact, valid.size());
    exact.insert(exact.end(), valid.begin(), valid.end());
    EXPECT_EQ(decodeAll(in, exact).size(), 1u);
    // Exactly the most children is fine too.
    Bytes children;
    // These empty children have bare headers for contents, and the string that follows refers to
    // none of them; unused children are accepted.
    for (uint64_t i = 0; i < kMessengerChildLimit; ++i)
        putWord(children, kMessageMoreFlag);
    putWord(children, valid.size());
    children.insert(children.end(), valid.begin(), valid.end());
    IncomingMessage many;
    const auto values = decodeAll(many, children);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0], text);
}

TEST(WireFormatTest, SenderNeedsRewoundBuffers) {
    CBuffer source = bufferOf("0123456789");
    CBuffer view(source, 0);
    view.seek(4);
    cvar value;
    value["view"] = cvar(view);
    // The position is 4, so the buffer is refused instead of being sent from there. The
    // constructor throws, so no part of such a message can reach the wire.
    EXPECT_EQ(thrownMessage([&] { OutgoingMessage message(value, 1); }), "messenger buffer must be rewound");
}

TEST(WireFormatTest, MarkingCallsAndReplies) {
    cvar null;
    // A null becomes a map that holds just the marker.
    markMessage(null, kCallMarker);
    cvar expected;
    expected["#C"] = cvar(true);
    EXPECT_EQ(null, expected);

    cvar number(5);
    EXPECT_EQ(thrownMessage([&] { markMessage(number, kCallMarker); }), "var contains a non-map");
    // The failed marking must leave the value as it was.
    EXPECT_EQ(number, cvar(5));

    cvar target;
    target["#R"] = cvar(false);
    target["x"] = cvar(1);
    cvar reference = cvar::reference(target);
    // Marking goes through the reference into the target and replaces the false already stored
    // there.
    markMessage(reference, kReplyMarker);
    EXPECT_TRUE(bool(target.at("#R")));

    // Taking the marker: out of maps, through references; other kinds have none.
    EXPECT_TRUE(takeReplyMarker(reference));
    EXPECT_FALSE(target.has("#R"));
    // The call before this one removed the marker, so a second attempt finds none.
    EXPECT_FALSE(takeReplyMarker(target));
    cvar text("#R");
    EXPECT_FALSE(takeReplyMarker(text));
    cvar bad;
    bad["#R"] = cvar("yes");
    // A marker of the wrong kind is an error, not the same as a missing one.
    EXPECT_EQ(thrownMessage([&] { takeReplyMarker(bad); }), "var holds a non-boolean");
}

// A peer on a real connection writes crafted header words one byte at a time; the socket's reader
// assembles them.
class SocketReader : public CSocketDelegate {
public:
    explicit SocketReader(test::EventLog& log) : log_(log) {}
    void readable(CSocket* socket) override {
        try {
            uint8_t chunk[512];
            // Reads until nothing is pending. An unfinished message stays in in_ and goes on with
            // the next callback.
            for (;;) {
                const int64_t n = socket->read(chunk, sizeof chunk);
                if (n < 0) return;
                if (n == 0) {
                    // Throws if the stream ends inside a message, so "end" is logged only when the
                    // last message was complete.
                    in_.endOfStream();
                    log_.add("end");
                    return;
                }
                // One chunk can hold the end of one message and the start of another, so feeding
                // repeats until the chunk is used up.
                for (int64_t at = 0; at < n;) {
                    at += int64_t(in_.feed(chunk + at, uint64_t(n - at)));
                    cvar value;
                    if (in_.takeMessage(value))
                        log_.add("message " + std::string(value.toString().data(), value.toString().size()));
                }
            }
        } catch (const CError& e) {
            // Errors from the read, the decoder and a truncated end all arrive here. The entry is
            // made before the close, so the test may wake up and close the socket as well, which
            // is allowed.
            log_.add("error: " + std::string(e.message().data(), e.message().size()));
            socket->close();
        }
    }

private:
    test::EventLog& log_;
    IncomingMessage in_;
};

TEST(WireFormatTest, CraftedHeadersByteByByteOverASocket) {
    const cvar value = messageWithBuffers();
    Bytes good = wireBytes(value);
    Bytes zero;
    putWord(zero, 0);
    const struct {
        Bytes bytes;
        std::string last;
    } cases[] = {{good, "end"},
                 {Bytes(good.begin(), good.begin() + 3), "error: truncated messenger message"},
                 {zero, "error: empty messenger main buffer"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.last);
        test::LoopbackListener listener;
        test::EventLog log;
        SocketReader reader(log);
        CSocket socket;
        // The delegate is in place before connecting, so it is there for the first byte.
        socket.setDelegate(&reader);
        ASSERT_TRUE(socket.connect("127.0.0.1", listener.port()));
        const int peer = listener.accept();
        for (const uint8_t byte : c.bytes) {
            ASSERT_EQ(::write(peer, &byte, 1), 1);
            // The pause makes it likely that bytes arrive one by one, though the kernel may still
            // join some; the result must be the same either way.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ::shutdown(peer, SHUT_WR);
        // In the zero case the error comes with the eighth and last byte, so the peer is not still
        // writing when the reader closes. The three-byte case needs the shutdown above to show
        // that nothing more will come.
        ASSERT_TRUE(log.waitForCount(c.last));
        const auto entries = log.entries();
        if (c.last == "end") {
            // Exactly one message and then the end: no duplicate and no error in between.
            ASSERT_EQ(entries.size(), 2u);
            EXPECT_EQ(entries[0], "message " + std::string(value.toString().data(), value.toString().size()));
        }
        socket.close();
        ::close(peer);
    }
}

} // namespace
} // namespace vx::rk
