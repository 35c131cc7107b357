// The room of a received payload follows the bytes that arrived, not the length its header word
// announced: a receiver reading as the messenger does, and messengers in a process with a memory bound
// facing raw peers that announce much and send little.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net/IncomingMessage.h"
#include "net/MessengerLimits.h"
#include "net/NetTestSupport.h"
#include "support/Child.h"
#include "support/Loopback.h"

namespace vx {
namespace {
// A namespace of its own: the tests of this folder are compiled together.
namespace room {

using rk::kPayloadRoomSlack;
using rk::kPayloadStartRoom;

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * kKiB;

void writeAll(int fd, const char* data, uint64_t length) {
    while (length > 0) {
        const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        ASSERT_GT(n, 0);
        data += n;
        length -= uint64_t(n);
    }
}

// Writes `bytes` in pieces of the sizes given, round and round, with a short pause after each.
void writeInPieces(int fd, const std::string& bytes, const std::vector<uint64_t>& pieces) {
    for (uint64_t at = 0, k = 0; at < bytes.size(); ++k) {
        const uint64_t n = std::min<uint64_t>(pieces[k % pieces.size()], bytes.size() - at);
        writeAll(fd, bytes.data() + at, n);
        at += n;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Where each buffer's payload starts on the wire, and its length.
struct Span {
    uint64_t start, length;
};
std::vector<Span> payloadsOf(const std::string& wire) {
    std::vector<Span> spans;
    for (uint64_t at = 0; at < wire.size();) {
        uint64_t word;
        std::memcpy(&word, wire.data() + at, 8);
        const uint64_t length = word & rk::kMessageLengthMask;
        spans.push_back({at + 8, length});
        at += 8 + length;
    }
    return spans;
}

// The most room a payload of `length` may hold with `received` of its bytes there.
uint64_t roomBound(uint64_t length, uint64_t received) {
    return std::min(length, std::max(kPayloadStartRoom, 2 * received)) + kPayloadRoomSlack;
}

// One message through a loopback connection, read as a messenger reads: through a small buffer, and
// straight into the payload while much of it is missing. After every read the payload's room is held
// against the bytes of it that arrived.
TEST(PayloadRoomTest, RoomFollowsTheBytesThatArriveAtEverySize) {
    const uint64_t sizes[] = {0, 1, 64 * kKiB - 1, 64 * kKiB, 64 * kKiB + 1, kMiB, 16 * kMiB + 1};
    const std::vector<uint64_t> pieces = {1, 7, 4096, 65536, kMiB, 4 * kMiB};
    for (const uint64_t size : sizes) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        const cvar expected = test::patterned(size, size % 251);
        const std::string wire = test::wire(expected);
        const std::vector<Span> spans = payloadsOf(wire);
        test::LoopbackListener listener;
        const int fd = test::connectToLoopback(listener.port());
        const int peer = listener.accept();
        std::thread writer([&] { writeInPieces(peer, wire, pieces); });

        rk::IncomingMessage in;
        uint64_t consumed = 0; // bytes of the wire the receiver took
        uint64_t checks = 0;
        const auto checkRoom = [&] {
            for (const Span& span : spans)
                if (consumed >= span.start && consumed < span.start + span.length) {
                    const uint64_t received = consumed - span.start;
                    EXPECT_LE(in.payloadRoom(), roomBound(span.length, received))
                        << received << " of " << span.length << " bytes there";
                    EXPECT_GE(in.payloadRoom(), received);
                    ++checks;
                }
        };
        uint8_t buffer[rk::kMessengerReadBuffer];
        uint64_t position = 0, fill = 0;
        cvar value;
        while (!in.takeMessage(value)) {
            if (position == fill && in.payloadMissing() >= sizeof buffer) {
                const auto space = in.payloadSpace();
                checkRoom();
                const ssize_t n = ::recv(fd, space.data(), space.size(), 0);
                ASSERT_GT(n, 0);
                in.payloadReceived(uint64_t(n));
                consumed += uint64_t(n);
                checkRoom();
                continue;
            }
            if (position == fill) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                ASSERT_GT(n, 0);
                position = 0;
                fill = uint64_t(n);
            }
            const uint64_t taken = in.feed(buffer + position, fill - position);
            position += taken;
            consumed += taken;
            checkRoom();
        }
        writer.join();
        EXPECT_EQ(consumed, wire.size());
        EXPECT_EQ(position, fill);
        EXPECT_EQ(value, expected);
        if (size > 0) {
            EXPECT_GT(checks, 0u);
        }
        const CBuffer& data = value.at("data").asBuffer();
        EXPECT_LE(data.capacity(), size + kPayloadRoomSlack);
        EXPECT_FALSE(in.partial());
        EXPECT_EQ(in.payloadRoom(), 0u);
        ::close(fd);
        ::close(peer);
    }
}

// Messengers in another process, which may hold only a bounded amount of heap more than it held when
// they connected, one per raw peer. Three peers announce messages of the largest size allowed and send
// nothing, a few bytes, a byte at a time; one is cut off part way through a large payload; the last
// sends messages of every size in paused pieces, then one that fits in the bound only once the cut
// payload's room is freed, then one too large for the bound, which ends only its own connection. Each
// line the process prints comes in the order the test makes things
// happen, so an allocation refused or a connection closed early shows as the wrong line.
TEST(PayloadRoomTest, PeersThatAnnounceMuchAndSendLittleHoldLittle) {
    enum Peer { silent, fewBytes, trickle, cut, sender, peerCount };
    // The large message and the cut one: 32 MiB each; the bound leaves room for the large one with the
    // arrays its room grew through, not for the cut payload's 32 MiB besides.
    const uint64_t largeSize = 32 * kMiB;
    const uint64_t bound = 80 * kMiB;
    test::LoopbackListener listener(peerCount);
    test::ChildProgram receiver(
        TESSARIN_MESSENGER_PEER,
        {"receive", std::to_string(listener.port()), std::to_string(int(peerCount)), std::to_string(bound)});
    int peers[peerCount];
    for (int& fd : peers)
        fd = listener.accept();
    // Under ThreadSanitizer the process runs without the bound: what only the bound shows is left out.
    const std::string bounding = receiver.readLine().value_or("no line");
    ASSERT_TRUE(bounding == "bounded" || bounding == "unbounded") << bounding;
    const bool bounded = bounding == "bounded";
    ASSERT_TRUE(receiver.waitForLine("ready"));
    const auto nextLine = [&] { return receiver.readLine().value_or("no line"); };
    // "K message SIZE intact room CAPACITY": the room is checked against the size.
    const auto expectMessage = [&](int peer, uint64_t size) {
        const std::string line = nextLine();
        const std::string head = std::to_string(peer) + " message " + std::to_string(size) + " intact room ";
        ASSERT_EQ(line.substr(0, head.size()), head) << line;
        EXPECT_LE(std::stoull(line.substr(head.size())), size + kPayloadRoomSlack) << line;
    };

    // The largest message allowed: its running size is exactly the limit.
    const uint64_t announced = rk::kMessengerMessageLimit - rk::kMessageHeaderBytes;
    const std::string header(reinterpret_cast<const char*>(&announced), sizeof announced);
    writeAll(peers[silent], header.data(), header.size());
    writeAll(peers[fewBytes], (header + "abcde").data(), header.size() + 5);
    std::atomic<bool> trickling{true};
    std::thread trickler([&] {
        writeAll(peers[trickle], header.data(), header.size());
        while (trickling.load()) {
            writeAll(peers[trickle], "t", 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });

    const std::string large = test::wire(test::patterned(largeSize, 3));
    writeAll(peers[cut], large.data(), large.size() * 3 / 4);
    ::close(peers[cut]);
    EXPECT_EQ(nextLine(), std::to_string(cut) + " closed truncated messenger message");

    const uint64_t sizes[] = {0, 1, 64 * kKiB - 1, 64 * kKiB, 64 * kKiB + 1, kMiB, 16 * kMiB + 1};
    for (const uint64_t size : sizes) {
        writeInPieces(peers[sender], test::wire(test::patterned(size, size % 251)),
                      {1, 4096, 65536, 4 * kMiB});
        expectMessage(sender, size);
    }
    writeAll(peers[sender], large.data(), large.size());
    expectMessage(sender, largeSize);

    // A payload that really comes, and does not fit: an allocation fails, for this connection alone.
    if (bounded) {
        const uint64_t tooLarge = rk::kMessageMoreFlag | (bound + 16 * kMiB);
        writeAll(peers[sender], reinterpret_cast<const char*>(&tooLarge), sizeof tooLarge);
        const std::string zeros(kMiB, '\0');
        for (uint64_t sent = 0; sent < bound + 16 * kMiB; sent += zeros.size())
            if (::send(peers[sender], zeros.data(), zeros.size(), MSG_NOSIGNAL) < 0) break;
        EXPECT_EQ(nextLine(), std::to_string(sender) + " closed allocation failed");
    }

    trickling = false;
    trickler.join();
    std::vector<std::string> closes;
    for (const int peer : {silent, fewBytes, trickle}) {
        ::close(peers[peer]);
        closes.push_back(nextLine());
    }
    std::sort(closes.begin(), closes.end());
    for (const int peer : {silent, fewBytes, trickle})
        EXPECT_EQ(closes[size_t(peer)], std::to_string(peer) + " closed truncated messenger message");
    ::close(peers[sender]);
    if (!bounded) {
        EXPECT_EQ(nextLine(), std::to_string(sender) + " closed cleanly");
    }
    EXPECT_EQ(receiver.wait(), 0);
}

} // namespace room
} // namespace
} // namespace vx
