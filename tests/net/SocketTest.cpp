// Non-blocking TCP sockets on 127.0.0.1: connecting with and without a deadline, reading and writing
// through the descriptor manager, partial writes, and closing.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/NetTestSupport.h"
#include "support/Loopback.h"
#include "vx/CError.h"
#include "vx/CSocket.h"

namespace vx {
namespace {

using test::EventLog;
using test::LoopbackListener;
using test::systemText;
using test::thrownMessage;

// Logs callbacks and runs optional actions inside them.
class SocketRecorder : public CSocketDelegate {
public:
    explicit SocketRecorder(EventLog& log) : log_(log) {}
    void readable(CSocket*) override {
        log_.add("readable");
        if (onReadable) onReadable();
    }
    void writable(CSocket*) override {
        log_.add("writable");
        if (onWritable) onWritable();
    }
    // The text is copied by length, not up to a terminator, so the log entry holds the full
    // message.
    void failed(CSocket*, const CError& error) override {
        log_.add("failed: " + std::string(error.message().data(), error.message().size()));
    }
    // Either action may be empty, in which case the callback is just logged. The log entry comes
    // first, so a test can see the event before the action has finished.
    std::function<void()> onReadable, onWritable;

private:
    EventLog& log_;
};

// A socket connected to a loopback listener, with the accepted end as a plain blocking descriptor.
class Connected : public ::testing::Test {
protected:
    void SetUp() override {
        // The kernel completes the handshake from the listener's queue, so connecting before
        // accepting works on one thread. A failed assertion leaves peer at -1, and TearDown then
        // has nothing to close there.
        ASSERT_TRUE(socket.connect("127.0.0.1", listener.port()));
        peer = listener.accept();
    }
    void TearDown() override {
        socket.close();
        // A test that closes the peer itself must set it to -1. Otherwise this would close the
        // same number again, which may by then belong to another descriptor.
        if (peer >= 0) ::close(peer);
    }
    // Reads from our socket until `count` bytes came or the peer closed.
    std::string readSome(size_t count) {
        std::string got;
        char chunk[4096];
        const auto until = std::chrono::steady_clock::now() + test::kPatience;
        while (got.size() < count && std::chrono::steady_clock::now() < until) {
            // Asks for no more than is still wanted, so bytes beyond the count stay in the socket
            // for the next read. With a count of 5 and 2 bytes already here, the request is for 3.
            const int64_t n = socket.read(chunk, int64_t(std::min(sizeof chunk, count - got.size())));
            // Zero is the end of the stream, while -1 means nothing is pending yet and leads to a
            // short sleep. When patience runs out, the result is simply shorter than asked for.
            if (n == 0) break;
            if (n > 0)
                got.append(chunk, size_t(n));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return got;
    }

    // Declared before the socket, so they outlive its callbacks.
    EventLog log;
    SocketRecorder recorder{log};
    LoopbackListener listener;
    CSocket socket;
    int peer = -1;
};

TEST(SocketTest, InvalidAddressesFailBeforeAnyLookup) {
    const struct {
        std::string host;
        // An int lets 65536 and -1 reach the check as they are; in 16 bits they would turn into 0
        // and 65535.
        int port;
    } cases[] = {{"127.0.0.1", 0},
                 {"127.0.0.1", 65536},
                 {"127.0.0.1", -1},
                 {"", 80},
                 {std::string("127.0.0.1\0x", 11), 80}};
    for (const auto& c : cases) {
        CSocket socket;
        // The host is passed with its length so that the embedded NUL gets through. The last case
        // is 9 address characters, the NUL and an x, 11 in all; a check that stopped at the NUL
        // would take it for a valid address.
        EXPECT_EQ(thrownMessage([&] { socket.connect(cstr(c.host.data(), c.host.size()), c.port); }),
                  systemText("invalid socket address", EINVAL))
            << c.host << ":" << c.port;
        EXPECT_EQ(socket.descriptor(), -1);
    }
}

TEST(SocketTest, InvalidTimeouts) {
    LoopbackListener listener;
    const struct {
        double timeout;
        const char* operation;
    } cases[] = {{-1.0, "invalid timeout"},
                 {-1e-9, "invalid timeout"},
                 {std::numeric_limits<double>::infinity(), "invalid timeout"},
                 {std::nan(""), "invalid timeout"},
                 {1e300, "timeout exceeds clock range"}};
    // The tiny negative value must not be rounded to zero and accepted. 1e300 is finite and
    // positive, so it gets past the first check and fails later, when it has to become a point on
    // the clock.
    for (const auto& c : cases) {
        CSocket socket;
        EXPECT_EQ(thrownMessage([&] { socket.connect("127.0.0.1", listener.port(), c.timeout, true); }),
                  systemText(c.operation, EINVAL))
            << c.timeout;
        EXPECT_EQ(socket.descriptor(), -1);
    }
}

TEST(SocketTest, ZeroTimeoutConnectsAtOnceOrTimesOut) {
    LoopbackListener listener;
    CSocket socket;
    try {
        // Negative zero compares equal to zero, so it counts as a valid timeout and not as a
        // negative one. Whether the handshake is finished by the time it is checked is up to the
        // kernel, so both outcomes pass, as long as a timeout leaves no descriptor behind.
        EXPECT_TRUE(socket.connect("127.0.0.1", listener.port(), -0.0, true));
        EXPECT_GE(socket.descriptor(), 0);
    } catch (const CTimeoutError& e) {
        EXPECT_EQ(e.code(), ETIMEDOUT);
        EXPECT_EQ(socket.descriptor(), -1);
    }
}

TEST(SocketTest, RefusedConnectLeavesNothingOpen) {
    // Counted before the attempt, so a descriptor left behind by the failed connect shows up as
    // one more at the end.
    const size_t before = test::openDescriptorCount();
    CSocket socket;
    try {
        socket.connect("127.0.0.1", test::unusedPort());
        FAIL() << "connected to a port nobody listens on";
    } catch (const CSocketError& e) {
        EXPECT_EQ(std::string(e.what()), systemText("connect", ECONNREFUSED));
        EXPECT_EQ(e.code(), ECONNREFUSED);
        // The address is numeric and the failure comes from connect itself, so the error must not
        // be marked as a lookup error.
        EXPECT_FALSE(e.lookup());
    }
    EXPECT_EQ(socket.descriptor(), -1);
    EXPECT_EQ(test::openDescriptorCount(), before);
}

// With the listener's queue full, the handshake is never answered, and the deadline ends the wait.
TEST(SocketTest, ConnectDeadlinePassesWhileTheBacklogIsFull) {
    LoopbackListener listener(0);
    std::vector<int> fillers;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(listener.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connect until one connection is no longer completed by the kernel.
    bool full = false;
    // Nothing is accepted from this listener, so finished connections pile up in its queue. The
    // bound of 64 ends the loop on a kernel that keeps completing them, and the test is then
    // skipped.
    for (int i = 0; i < 64 && !full; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        fillers.push_back(fd);
        // Immediate success means there was still room, so the next filler is tried. Otherwise the
        // nonblocking connect has to be in progress.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) continue;
        ASSERT_EQ(errno, EINPROGRESS);
        pollfd entry{fd, POLLOUT, 0};
        // A poll result of 0 means 200 ms went by without an answer, which is the sign of a full
        // queue. A positive result means this handshake ended too, and the loop goes on.
        full = ::poll(&entry, 1, 200) == 0;
    }
    if (!full) {
        for (int fd : fillers)
            ::close(fd);
        GTEST_SKIP() << "this kernel completes every loopback handshake";
    }
    // The fillers are open at this point and stay open until after the second count, so they
    // cancel out. Closing them earlier would also make room in the queue.
    const size_t before = test::openDescriptorCount();
    CSocket socket;
    try {
        socket.connect("127.0.0.1", listener.port(), 0.3, true);
        FAIL() << "connected past a full backlog";
    } catch (const CTimeoutError& e) {
        EXPECT_EQ(std::string(e.what()), systemText("connect", ETIMEDOUT));
        EXPECT_EQ(e.code(), ETIMEDOUT);
    }
    EXPECT_EQ(socket.descriptor(), -1);
    EXPECT_EQ(test::openDescriptorCount(), before);
    for (int fd : fillers)
        ::close(fd);
}

TEST(SocketTest, PrepareRefusesNonStreamSockets) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    // The refusal leaves the descriptor open and in the caller's hands, which is why the test
    // closes it itself.
    EXPECT_EQ(thrownMessage([&] { CSocket::prepare_(fd); }), systemText("stream socket required", EINVAL));
    ::close(fd);
    // The number is closed by now, so asking for its type fails with EBADF, and the error names
    // that step instead of the wrong type.
    EXPECT_EQ(thrownMessage([&] { CSocket::prepare_(fd); }), systemText("socket type", EBADF));
}

TEST(SocketTest, ClosedSocketRefusesUse) {
    CSocket socket;
    char byte = 0;
    const std::string closed = systemText("socket is closed", EBADF);
    EXPECT_EQ(thrownMessage([&] { socket.read(&byte, 1); }), closed);
    EXPECT_EQ(thrownMessage([&] { socket.write(&byte, 1); }), closed);
    EXPECT_EQ(thrownMessage([&] { socket.setNagle(false); }), closed);
    EXPECT_EQ(thrownMessage([&] { socket.handle_(); }), closed);
    // Buffer arguments are checked before the state of the socket: a bad length or a null pointer
    // gives EINVAL even though the socket is closed.
    EXPECT_EQ(thrownMessage([&] { socket.read(&byte, -1); }), systemText("invalid socket buffer", EINVAL));
    EXPECT_EQ(thrownMessage([&] { socket.write(nullptr, 1); }), systemText("invalid socket buffer", EINVAL));
    // Closing is allowed on a socket that was never opened, and more than once.
    socket.close();
    socket.close();
}

TEST_F(Connected, ReadsWhatThePeerWritesThenTheEnd) {
    char byte;
    EXPECT_EQ(socket.read(&byte, 1), -1); // nothing pending
    // A zero-length read returns 0 on an open connection as well, so 0 means the end of the stream
    // only when at least one byte was asked for.
    EXPECT_EQ(socket.read(&byte, 0), 0);
    EXPECT_EQ(socket.write(&byte, 0), 0);
    socket.setNagle(false);
    socket.setNagle(true);
    socket.setDelegate(&recorder);
    ASSERT_EQ(::write(peer, "hello", 5), 5);
    ASSERT_TRUE(log.waitForCount("readable"));
    EXPECT_EQ(readSome(5), "hello");
    ::close(peer);
    peer = -1;
    // Reading the end of the stream turns read notification off: apart from one delivery that may
    // already be under way, the pending end is not reported again and again.
    EXPECT_EQ(readSome(1), "");
    const size_t seen = log.count("readable");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_LE(log.count("readable"), seen + 1);
    // The end can be read repeatedly: it gives 0 again, not an error.
    EXPECT_EQ(socket.read(&byte, 1), 0);
}

// Without a delegate of its own the socket is not watched for input; setting one switches it on.
TEST_F(Connected, DefaultDelegateMeansNoReadNotification) {
    // The byte is sent before there is a delegate, so the notification has to come for input that
    // may already be waiting, not just for later arrivals.
    ASSERT_EQ(::write(peer, "x", 1), 1);
    socket.setDelegate(&recorder);
    EXPECT_TRUE(log.waitForCount("readable"));
    socket.setDelegate(nullptr);
    // Null is replaced by the shared default delegate, so the stored pointer is not null.
    EXPECT_EQ(socket.delegate_, &_xv_socket_delegate);
}

// Small socket buffers make one large write partial; exactly one writable follows once the peer has
// taken bytes, and everything arrives in order.
TEST_F(Connected, PartialWritesThroughSmallBuffers) {
    const int small = 4096;
    ASSERT_EQ(::setsockopt(socket.descriptor(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    ASSERT_EQ(::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    std::string data(1 << 17, '\0');
    // Multiples of 7 repeat every 256 bytes in a char; adding i / 251 shifts the pattern, so lost
    // or swapped blocks show up. Index 0 gives 0, while index 256 gives 1792 + 1, which is 1 in a
    // byte.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 + i / 251);
    socket.setDelegate(&recorder);
    // The reader has not started, so the 131072 bytes cannot all fit into the two small buffers,
    // and the write has to stop part way.
    int64_t sent = socket.write(data.data(), int64_t(data.size()));
    ASSERT_GT(sent, 0);
    ASSERT_LT(sent, int64_t(data.size()));

    // The reader compares against the first write only; `sent` goes on changing on this thread.
    const int64_t firstWrite = sent;
    std::string received;
    std::thread reader([&] {
        char chunk[8192];
        while (received.size() < data.size()) {
            const ssize_t n = ::recv(peer, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            received.append(chunk, size_t(n));
            if (received.size() == size_t(firstWrite)) log.add("peer caught up");
        }
    });
    size_t writables = 0;
    while (sent < int64_t(data.size())) {
        // Waits for one more notification than has been used so far, so an earlier one cannot
        // satisfy the wait.
        ASSERT_TRUE(log.waitForCount("writable", writables + 1)) << "no writable after a short write";
        ++writables;
        // Continues right after the bytes already taken. A result of -1 means none were taken and
        // adds nothing; the loop then waits for the next notification.
        const int64_t n = socket.write(data.data() + sent, int64_t(data.size()) - sent);
        if (n > 0) sent += n;
    }
    // The reader fills the string without a lock, so it must have ended before the comparison.
    reader.join();
    EXPECT_EQ(received, data);
    // The last write takes the whole rest and must not be followed by a notification, so the count
    // matches the number of waits.
    EXPECT_EQ(log.count("writable"), writables);
}

TEST_F(Connected, WritingToAClosedPeerIsAnErrorNotASignal) {
    const linger abort{1, 0}; // close with a reset
    ASSERT_EQ(::setsockopt(peer, SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    ::close(peer);
    peer = -1;
    const std::string block(65536, 'x');
    std::string error;
    // The first writes may still succeed, because the reset needs time to arrive. Which of the two
    // codes then comes up depends on timing, and without any error the final check fails on an
    // empty string.
    for (int i = 0; i < 100 && error.empty(); ++i) {
        try {
            socket.write(block.data(), int64_t(block.size()));
        } catch (const CSocketError& e) {
            EXPECT_TRUE(e.code() == EPIPE || e.code() == ECONNRESET) << e.what();
            error = e.what();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(error.substr(0, 6), "send: ");
}

TEST_F(Connected, CloseFromInsideTheCallbackAndReconnect) {
    recorder.onReadable = [&] {
        socket.close();
        socket.close();
        // Logged after both closes, so the waiting thread finds the descriptor already gone.
        log.add("closed");
    };
    socket.setDelegate(&recorder);
    ASSERT_EQ(::write(peer, "x", 1), 1);
    ASSERT_TRUE(log.waitForCount("closed"));
    EXPECT_EQ(socket.descriptor(), -1);
    char byte;
    EXPECT_EQ(::recv(peer, &byte, 1, 0), 0); // our side shut down

    recorder.onReadable = nullptr;
    ASSERT_TRUE(socket.connect("127.0.0.1", listener.port(), 5.0, true));
    // Kept apart from peer, which still holds the first connection's descriptor and is closed in
    // TearDown.
    const int second = listener.accept();
    ASSERT_EQ(::write(second, "y", 1), 1);
    // The log counts across both connections: the first readable came before the close, so the new
    // connection has to supply the second. The delegate was not set again, so it must have
    // survived the close.
    ASSERT_TRUE(log.waitForCount("readable", 2));
    EXPECT_EQ(readSome(1), "y");
    ::close(second);
}

// A read racing a close on another thread completes on the old descriptor or finds the socket closed.
TEST_F(Connected, ReadsRacingACloseNeverTouchAReusedDescriptor) {
    std::atomic<bool> stop{false};
    std::atomic<int> closedErrors{0};
    std::thread reader([&] {
        char byte;
        while (!stop) {
            try {
                const int64_t n = socket.read(&byte, 1);
                EXPECT_TRUE(n == -1 || n == 0 || n == 1);
            } catch (const CSocketError& e) {
                EXPECT_EQ(std::string(e.what()), systemText("socket is closed", EBADF));
                ++closedErrors;
            }
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    socket.close();
    // Stopping is held back until the reader has met the closed socket at least once; otherwise it
    // could leave the loop without reaching that path.
    while (closedErrors == 0)
        std::this_thread::yield();
    stop = true;
    reader.join();
}

} // namespace
} // namespace vx
