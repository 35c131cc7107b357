// Byte buffers from empty to the size limit through every way of sending, over sockets with their
// usual send buffers and with send buffers so small that each write takes only part of a message.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/AdoptedSocket.h"
#include "net/MessengerLimits.h"
#include "net/NetTestSupport.h"
#include "support/Loopback.h"
#include "vx/CMessenger.h"
#include "vx/CSocket.h"

namespace vx {
namespace {
// A namespace of its own: the tests of this folder are compiled together.
namespace buffers {

using Pool = CMessenger::Pool;

using test::patterned;

// What the sender does with its value right after the call returns: overwrites its buffer's bytes in
// place, then gives the variable another buffer of the same size and other bytes.
void reuse(cvar& message, uint64_t size) {
    if (message.isMap() && message.has("data")) {
        auto& bytes = const_cast<CBuffer&>(message.at("data").asBuffer());
        if (bytes.size() > 0) std::memset(bytes.data(), 0xEE, bytes.size());
    }
    CBuffer other(size);
    if (size > 0) std::memset(other.data(), 0xDD, size);
    message = cvar();
    message["data"] = cvar(std::move(other));
}

// Whether `message` carries exactly the seed and the bytes of `expected`.
::testing::AssertionResult arrivedWhole(const cvar& message, const cvar& expected) {
    if (!message.isMap() || !message.has("data") || !message.at("data").isBuffer())
        return ::testing::AssertionFailure() << "no buffer in " << message.toString().data();
    if (!message.has("seed") || message.at("seed") != expected.at("seed"))
        return ::testing::AssertionFailure() << "another message arrived";
    const CBuffer& bytes = message.at("data").asBuffer();
    const CBuffer& sent = expected.at("data").asBuffer();
    if (bytes.size() != sent.size()) return ::testing::AssertionFailure() << bytes.size() << " bytes arrived";
    if (sent.size() == 0 || std::memcmp(bytes.data(), sent.data(), sent.size()) == 0)
        return ::testing::AssertionSuccess();
    uint64_t at = 0;
    while (bytes.data()[at] == sent.data()[at])
        ++at;
    return ::testing::AssertionFailure() << "byte " << at << " differs";
}

// The server's side: keeps what is sent to it; answers a call with a copy of the buffer it carried,
// through the copying reply, and then reuses its own value at once.
class Receiver : public CMessengerDelegate {
public:
    bool handle(CMessenger* messenger, cvar& message) override {
        if (message.has("#C")) {
            cvar answer;
            answer["seed"] = message.at("seed");
            answer["data"] = message.at("data");
            messenger->reply(answer);
            reuse(answer, message.at("data").asBuffer().size());
            return true;
        }
        std::lock_guard lock(mutex_);
        got_.push_back(std::move(message));
        changed_.notify_all();
        return true;
    }
    // The next value sent to the server; null when none came in time.
    cvar next() {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, test::kPatience, [&] { return !got_.empty(); })) return cvar();
        cvar message = std::move(got_.front());
        got_.erase(got_.begin());
        return message;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<cvar> got_;
};

// Two messengers on one loopback connection whose descriptors the test made, optionally with small
// send buffers: 64 KiB asked, so the kernel keeps 128 KiB, and a write of a turn's 256 KiB is taken in
// part. (Below 64 KiB the kernel's loopback crawls, at about 2 MB/s.)
class Link {
public:
    explicit Link(bool smallSendBuffers) {
        pool.start(4);
        const int ours = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(listener.port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(ours, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw CError("connect failed");
        const int theirs = listener.accept();
        if (smallSendBuffers)
            for (const int fd : {ours, theirs}) {
                const int bytes = 65536;
                ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
            }
        server = std::make_unique<CMessenger>(pool, test::adopt(theirs));
        server->setDelegate(&receiver);
        client = std::make_unique<CMessenger>(pool, test::adopt(ours));
    }
    ~Link() {
        client.reset();
        server.reset();
    }

    Receiver receiver;
    Pool pool;
    test::LoopbackListener listener;
    std::unique_ptr<CMessenger> client, server;
};

enum class Way { sendCopy, sendMove, sendNow, callAndReply };

const char* nameOf(Way way) {
    switch (way) {
    case Way::sendCopy: return "send (copy)";
    case Way::sendMove: return "send (move)";
    case Way::sendNow: return "sendNow";
    default: return "call and reply";
    }
}

// The message as it goes on the wire, with its marker when it is a call or a reply.
uint64_t wireSize(cvar message, const char* marker) {
    if (marker) message[cstr(marker)] = cvar(true);
    return test::wire(message).size();
}

// Sends one patterned buffer the given way and checks every byte that arrives. `atLimit` bounds each
// receiving messenger's messages to exactly the size of the one it gets.
void transfer(Link& link, Way way, uint64_t size, bool atLimit, uint64_t seed) {
    const cvar expected = patterned(size, seed);
    cvar message = expected;
    if (atLimit) {
        const bool call = way == Way::callAndReply;
        link.server->setMessageSizeLimit(wireSize(message, call ? "#C" : nullptr));
        link.client->setMessageSizeLimit(wireSize(message, "#R"));
    }
    cvar arrived;
    switch (way) {
    case Way::sendCopy:
        link.client->send(message);
        reuse(message, size);
        arrived = link.receiver.next();
        break;
    case Way::sendMove:
        link.client->send(std::move(message));
        reuse(message, size);
        arrived = link.receiver.next();
        break;
    case Way::sendNow:
        link.client->sendNow(message);
        EXPECT_TRUE(message.isNull());
        reuse(message, size);
        arrived = link.receiver.next();
        break;
    case Way::callAndReply:
        arrived = link.client->call(message);
        reuse(message, size);
        break;
    }
    EXPECT_TRUE(arrivedWhole(arrived, expected)) << nameOf(way) << ", " << size << " bytes";
    if (atLimit)
        for (CMessenger* messenger : {link.server.get(), link.client.get()})
            messenger->setMessageSizeLimit(rk::kMessengerMessageLimit);
}

TEST(MessengerBufferTest, BuffersArriveByteForByteEveryWayAlsoThroughSmallSendBuffers) {
    struct Size {
        uint64_t bytes;
        bool atLimit;
    };
    const Size sizes[] = {
        {0, false},
        {1, false},
        {(uint64_t(64) << 10) - 1, false},
        {uint64_t(1) << 20, false},
        {uint64_t(16) << 20, false},
        {(uint64_t(2) << 20) + 3, true},
    };
    uint64_t seed = 0;
    for (const bool smallSendBuffers : {false, true}) {
        Link link(smallSendBuffers);
        for (const Way way : {Way::sendCopy, Way::sendMove, Way::sendNow, Way::callAndReply})
            for (const Size& size : sizes) {
                SCOPED_TRACE(smallSendBuffers ? "small send buffers" : "usual send buffers");
                transfer(link, way, size.bytes, size.atLimit, ++seed);
            }
        EXPECT_TRUE(link.client->connected());
        EXPECT_TRUE(link.server->connected());
    }
}

// A large payload that comes in pieces with pauses, its last piece small, and then a small message on
// its own: the receiver hears of each piece however little of the payload it completes, and of the
// small message as soon as its bytes are there.
TEST(MessengerBufferTest, APayloadInPausedPiecesAndASmallMessageAfterItArrive) {
    Pool pool;
    pool.start(2);
    test::LoopbackListener listener;
    const int ours = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(listener.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(ours, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    CMessenger server(pool, test::adopt(listener.accept()));
    const cvar large = patterned(uint64_t(1) << 20, 7);
    const std::string bytes = test::wire(large);
    const uint64_t pieces[] = {100000, 300000, 1, 400000, 200000};
    uint64_t at = 0;
    const auto write = [&](const char* data, uint64_t length) {
        while (length > 0) {
            const ssize_t n = ::send(ours, data, length, MSG_NOSIGNAL);
            ASSERT_GT(n, 0);
            data += n;
            length -= uint64_t(n);
        }
    };
    for (const uint64_t piece : pieces) {
        write(bytes.data() + at, piece);
        at += piece;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    write(bytes.data() + at, bytes.size() - at);
    cvar out;
    ASSERT_TRUE(server.receive(out, test::kWait));
    EXPECT_TRUE(arrivedWhole(out, large));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string small = test::wire(test::numbered(5));
    write(small.data(), small.size());
    ASSERT_TRUE(server.receive(out, test::kWait));
    EXPECT_EQ(out, test::numbered(5));
    ::close(ours);
}

} // namespace buffers
} // namespace
} // namespace vx
