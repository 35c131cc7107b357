// The epoll event layer: registrations by token, independent directions, one-shot write readiness,
// hang-up and error reaching the owner, and wake-ups.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/EventLoop.h"
#include "support/Loopback.h"

namespace vx::detail {
namespace {

using test::streamPair;

// Enough for the kernel to report what is already pending; the tests never depend on its length.
constexpr int kBriefMillis = 50;
constexpr int kPatienceMillis = 20000;

struct Waited {
    std::vector<ReadyEvent> events;
    size_t count(uint64_t token, bool write) const {
        size_t n = 0;
        for (const ReadyEvent& e : events)
            if (e.token == token && (write ? e.writable : e.readable)) ++n;
        return n;
    }
};

Waited waitOnce(EventLoop& loop, int millis) {
    std::vector<ReadyEvent> out(EventLoop::kMaxEvents);
    out.resize(loop.wait(out, millis));
    return {out};
}

class Pair {
public:
    Pair() { std::tie(ours, peer) = streamPair(); }
    ~Pair() {
        if (ours >= 0) ::close(ours);
        if (peer >= 0) ::close(peer);
    }
    void closePeer() {
        ::close(peer);
        peer = -1;
    }
    int ours = -1, peer = -1;
};

TEST(EventLoopTest, DirectionsSwitchIndependently) {
    EventLoop loop;
    Pair pair;
    ASSERT_EQ(loop.add(pair.ours, 7, false, false), 0);
    ASSERT_EQ(::write(pair.peer, "x", 1), 1);
    EXPECT_EQ(waitOnce(loop, kBriefMillis).count(7, false), 0u); // read not wanted

    ASSERT_EQ(loop.enable(7, Direction::Read, true), 0);
    Waited w = waitOnce(loop, kPatienceMillis);
    EXPECT_EQ(w.count(7, false), 1u);
    EXPECT_EQ(w.count(7, true), 0u);
    // Level-triggered: pending input is reported again until it is read.
    EXPECT_EQ(waitOnce(loop, kPatienceMillis).count(7, false), 1u);

    ASSERT_EQ(loop.enable(7, Direction::Read, false), 0);
    ASSERT_EQ(loop.enable(7, Direction::Write, true), 0);
    w = waitOnce(loop, kPatienceMillis);
    EXPECT_EQ(w.count(7, true), 1u);
    EXPECT_EQ(w.count(7, false), 0u);
    // Write readiness is one-shot: it needs a new request.
    EXPECT_EQ(waitOnce(loop, kBriefMillis).count(7, true), 0u);
    ASSERT_EQ(loop.enable(7, Direction::Write, true), 0);
    EXPECT_EQ(waitOnce(loop, kPatienceMillis).count(7, true), 1u);
    EXPECT_EQ(loop.remove(7), 0);
}

TEST(EventLoopTest, PeerCloseReachesTheOwnerAsWhatItWants) {
    EventLoop loop;
    Pair pair;
    ASSERT_EQ(loop.add(pair.ours, 1, true, false), 0);
    pair.closePeer();
    EXPECT_EQ(waitOnce(loop, kPatienceMillis).count(1, false), 1u);

    // Hang-up is pending for good, yet with neither direction wanted the owner hears nothing, and the
    // fd leaves the set, so the wait does not spin on it.
    ASSERT_EQ(loop.enable(1, Direction::Read, false), 0);
    EXPECT_TRUE(waitOnce(loop, kBriefMillis).events.empty());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(waitOnce(loop, kBriefMillis).events.empty());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kBriefMillis)); // slept

    // Wanting only write, the hang-up arrives as writable, once.
    ASSERT_EQ(loop.enable(1, Direction::Write, true), 0);
    EXPECT_EQ(waitOnce(loop, kPatienceMillis).count(1, true), 1u);
    EXPECT_TRUE(waitOnce(loop, kBriefMillis).events.empty());
    // Wanted again after it left the set, read hears the hang-up too.
    ASSERT_EQ(loop.enable(1, Direction::Read, true), 0);
    EXPECT_EQ(waitOnce(loop, kPatienceMillis).count(1, false), 1u);
    EXPECT_EQ(loop.remove(1), 0);
}

// Interest switched off and on around each read, as a reader that drains on another thread does: no
// input is lost or reported while off, and an idle registration whose descriptor closed goes cleanly.
TEST(EventLoopTest, ReadSwitchedOffAndOnAroundEachBurst) {
    EventLoop loop;
    Pair pair;
    ASSERT_EQ(loop.add(pair.ours, 4, true, false), 0);
    for (int burst = 0; burst < 3; ++burst) {
        SCOPED_TRACE(burst);
        ASSERT_EQ(::write(pair.peer, "xy", 2), 2);
        EXPECT_EQ(waitOnce(loop, kPatienceMillis).count(4, false), 1u);
        ASSERT_EQ(loop.enable(4, Direction::Read, false), 0);
        EXPECT_TRUE(waitOnce(loop, kBriefMillis).events.empty()); // input pending, nothing wanted
        char got[2];
        ASSERT_EQ(::read(pair.ours, got, 1), 1);
        ASSERT_EQ(loop.enable(4, Direction::Read, true), 0);
        EXPECT_EQ(waitOnce(loop, kPatienceMillis).count(4, false), 1u); // the byte left unread
        ASSERT_EQ(::read(pair.ours, got, 1), 1);
        EXPECT_TRUE(waitOnce(loop, kBriefMillis).events.empty());
    }
    // Idle and closed: the token is forgotten without an error, and a new descriptor under the same
    // number is watched afresh.
    ASSERT_EQ(loop.enable(4, Direction::Read, false), 0);
    Pair other;
    const int number = pair.ours;
    ::close(pair.ours);
    pair.ours = -1;
    EXPECT_EQ(loop.remove(4), 0);
    ASSERT_EQ(::dup2(other.ours, number), number);
    ASSERT_EQ(loop.add(number, 5, true, false), 0);
    ::close(other.ours);
    other.ours = number;
    ASSERT_EQ(::write(other.peer, "z", 1), 1);
    const Waited w = waitOnce(loop, kPatienceMillis);
    EXPECT_EQ(w.count(5, false), 1u);
    EXPECT_EQ(w.count(4, false), 0u);
    EXPECT_EQ(loop.remove(5), 0);
}

// A connect refused on loopback leaves a socket in error: epoll reports EPOLLERR whatever is asked.
TEST(EventLoopTest, SocketErrorReachesTheOwner) {
    for (const bool wantWrite : {false, true}) {
        SCOPED_TRACE(wantWrite ? "write wanted" : "read wanted");
        EventLoop loop;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(test::unusedPort()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ASSERT_TRUE(rc == 0 || errno == EINPROGRESS || errno == ECONNREFUSED);
        ASSERT_EQ(loop.add(fd, 3, !wantWrite, wantWrite), 0);
        const Waited w = waitOnce(loop, kPatienceMillis);
        EXPECT_EQ(w.count(3, wantWrite), 1u);
        EXPECT_EQ(w.count(3, !wantWrite), 0u);
        int error = 0;
        socklen_t size = sizeof error;
        ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size), 0);
        EXPECT_EQ(error, ECONNREFUSED);
        EXPECT_EQ(loop.remove(3), 0);
        ::close(fd);
    }
}

// Events are looked up by token: a removed token hears nothing more, and the same descriptor under a
// new token hears only under that one.
TEST(EventLoopTest, RemovedTokenHearsNothing) {
    EventLoop loop;
    Pair pair;
    ASSERT_EQ(::write(pair.peer, "x", 1), 1);
    ASSERT_EQ(loop.add(pair.ours, 10, true, false), 0);
    EXPECT_EQ(loop.add(pair.ours, 10, true, false), EEXIST);
    EXPECT_EQ(loop.remove(10), 0);
    EXPECT_EQ(loop.remove(10), 0); // unknown tokens are no error
    EXPECT_EQ(loop.enable(10, Direction::Read, true), ENOENT);
    EXPECT_TRUE(waitOnce(loop, kBriefMillis).events.empty());

    ASSERT_EQ(loop.add(pair.ours, 11, true, false), 0);
    const Waited w = waitOnce(loop, kPatienceMillis);
    EXPECT_EQ(w.count(11, false), 1u);
    EXPECT_EQ(w.count(10, false), 0u);
    EXPECT_EQ(loop.remove(11), 0);
}

TEST(EventLoopTest, BadDescriptorsAreRefused) {
    EventLoop loop;
    Pair pair;
    const int closed = ::dup(pair.ours);
    ::close(closed);
    EXPECT_EQ(loop.add(closed, 1, false, false), EBADF);
    EXPECT_EQ(loop.add(closed, 1, true, false), EBADF);
    EXPECT_EQ(loop.add(pair.ours, EventLoop::kWakeToken, true, false), EINVAL);
    // A descriptor closed while registered is forgotten without an error.
    const int fd = ::dup(pair.ours);
    ASSERT_EQ(loop.add(fd, 2, true, false), 0);
    ::close(fd);
    EXPECT_EQ(loop.remove(2), 0);
}

TEST(EventLoopTest, BurstOfWakeUps) {
    EventLoop loop;
    constexpr int kWakers = 4, kWakesEach = 2500;
    std::atomic<bool> done{false};
    std::atomic<size_t> wakeEvents{0};
    // The waiter waits at least once, so a waiter that starts after the wakers ended still sees the
    // wake-ups pending.
    std::thread waiter([&] {
        do {
            for (const ReadyEvent& e : waitOnce(loop, kPatienceMillis).events)
                if (e.token == EventLoop::kWakeToken) ++wakeEvents;
        } while (!done);
    });
    std::vector<std::thread> wakers;
    for (int i = 0; i < kWakers; ++i)
        wakers.emplace_back([&] {
            for (int n = 0; n < kWakesEach; ++n)
                loop.wake();
        });
    for (auto& t : wakers)
        t.join();
    done = true;
    loop.wake(); // ends the waiter's last wait
    waiter.join();
    EXPECT_GE(wakeEvents.load(), 1u);
    EXPECT_LE(wakeEvents.load(), size_t(kWakers * kWakesEach + 1));
    // The waiter may have seen `done` before the last wake-up arrived: one wait takes whatever is
    // pending, however many wake-ups it stands for, and leaves nothing to report.
    waitOnce(loop, 0);
    EXPECT_TRUE(waitOnce(loop, 0).events.empty());
    loop.wake();
    const Waited w = waitOnce(loop, kPatienceMillis);
    ASSERT_EQ(w.events.size(), 1u);
    EXPECT_EQ(w.events[0].token, EventLoop::kWakeToken);
}

} // namespace
} // namespace vx::detail
