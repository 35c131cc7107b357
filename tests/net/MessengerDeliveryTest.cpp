// Runs of deliveries: the values that one read brings go to the delegate and the receive queue in the
// order they arrived; a close, a delegate change or an immediate send from inside such a run takes
// effect at the next value.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/DeliveryRun.h"
#include "net/IncomingMessage.h"
#include "net/NetTestSupport.h"
#include "net/OutgoingMessage.h"
#include "support/Loopback.h"
#include "vx/CMessenger.h"

namespace vx {
namespace {

using Pool = CMessenger::Pool;
using test::kPatience;
using test::kWait;
using test::numbered;
using test::wire;

// Reads whole values from a blocking descriptor, keeping the bytes past each one for the next.
class Reader {
public:
    explicit Reader(int fd) : fd_(fd) {}
    // The next value; null when the stream ends or kPatience passes.
    cvar next() {
        cvar out;
        for (;;) {
            while (at_ < bytes_.size() && !incoming_.takeMessage(out))
                at_ += incoming_.feed(reinterpret_cast<const uint8_t*>(bytes_.data()) + at_,
                                      bytes_.size() - at_);
            if (!out.isNull() || incoming_.takeMessage(out)) return out;
            pollfd watched{fd_, POLLIN, 0};
            if (::poll(&watched, 1, int(kPatience.count() * 1000)) != 1) return cvar();
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return cvar();
            bytes_.assign(chunk, size_t(n));
            at_ = 0;
        }
    }

private:
    int fd_;
    rk::IncomingMessage incoming_;
    std::string bytes_;
    size_t at_ = 0;
};

// Hands every value to `onValue` and records the numbers it saw, in order.
class Delegate : public CMessengerDelegate {
public:
    bool handle(CMessenger* messenger, cvar& message) override {
        const int64_t n = int64_t(message["n"]);
        {
            std::lock_guard lock(mutex);
            seen.push_back(n);
        }
        return onValue ? onValue(messenger, n) : true;
    }
    void didClose(CMessenger*) override { closes.fetch_add(1); }
    std::vector<int64_t> numbers() {
        std::lock_guard lock(mutex);
        return seen;
    }

    std::function<bool(CMessenger*, int64_t)> onValue;
    std::atomic<int> closes{0};

private:
    std::mutex mutex;
    std::vector<int64_t> seen;
};

std::vector<int64_t> upTo(int64_t count) {
    std::vector<int64_t> numbers;
    for (int64_t n = 0; n < count; ++n)
        numbers.push_back(n);
    return numbers;
}

// A messenger and a raw peer socket. The peer's burst is on the wire before the pool starts, so the
// first turn finds all of it at once and hands it out in runs.
struct Link {
    Link() {
        messenger = std::make_unique<CMessenger>(pool, nullptr);
        EXPECT_TRUE(messenger->connect("127.0.0.1", listener.port()));
        peer = listener.accept();
    }
    ~Link() {
        messenger.reset();
        if (peer >= 0) ::close(peer);
    }
    void sendBurst(int64_t count) {
        std::string burst;
        for (int64_t n = 0; n < count; ++n)
            burst += wire(numbered(n));
        for (size_t done = 0; done < burst.size();) {
            const ssize_t n = ::send(peer, burst.data() + done, burst.size() - done, MSG_NOSIGNAL);
            ASSERT_GT(n, 0) << std::strerror(errno);
            done += size_t(n);
        }
    }
    void start(int threads = 2) {
        messenger->setDelegate(&delegate);
        pool.start(size_t(threads));
    }

    // Declared first, destroyed last: the delegate outlives the messenger, the pool outlives both.
    Delegate delegate;
    Pool pool;
    test::LoopbackListener listener;
    std::unique_ptr<CMessenger> messenger;
    int peer = -1;
};

bool waitUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(MessengerDeliveryTest, EveryValueKeepsItsPlaceInTheDelegateAndTheReceiveQueue) {
    // Which values the delegate declines (they go to the receive queue), over bursts that fit one turn
    // and bursts that take several.
    struct Case {
        const char* name;
        int64_t count;
        std::function<bool(int64_t)> declined;
    };
    const Case cases[] = {
        {"none declined", 60, [](int64_t) { return false; }},
        {"all declined", 60, [](int64_t) { return true; }},
        {"odd declined", 60, [](int64_t n) { return n % 2 == 1; }},
        {"first only", 60, [](int64_t n) { return n == 0; }},
        {"last only", 60, [](int64_t n) { return n == 59; }},
        {"every third over several turns", 300, [](int64_t n) { return n % 3 == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Link link;
        link.sendBurst(c.count);
        link.delegate.onValue = [&](CMessenger*, int64_t n) { return !c.declined(n); };
        link.start(3);
        std::vector<int64_t> queued;
        for (int64_t n = 0; n < c.count; ++n)
            if (c.declined(n)) queued.push_back(n);
        std::vector<int64_t> received;
        cvar out;
        while (received.size() < queued.size() && link.messenger->receive(out, kWait))
            received.push_back(int64_t(out["n"]));
        EXPECT_EQ(received, queued);
        ASSERT_TRUE(waitUntil([&] { return link.delegate.numbers().size() >= size_t(c.count); }));
        EXPECT_EQ(link.delegate.numbers(), upTo(c.count));
        EXPECT_FALSE(link.messenger->receive(out, 0.0)) << "nothing beyond the declined values";
    }
}

TEST(MessengerDeliveryTest, ACloseInsideTheDelegateEndsTheRunAtThatValue) {
    // The value whose handling closes the messenger is the last one the delegate sees, at the start, in
    // the middle and at the end of a run.
    for (const int64_t last : {int64_t(0), int64_t(17), int64_t(39)}) {
        SCOPED_TRACE(last);
        Link link;
        link.sendBurst(40);
        std::promise<void> closed;
        link.delegate.onValue = [&](CMessenger* m, int64_t n) {
            if (n == last) {
                m->close();
                closed.set_value();
            }
            // Declined values before the close stay in the receive queue; the one declined by the
            // closing call has no queue to go to.
            return n % 2 == 0;
        };
        link.start();
        ASSERT_EQ(closed.get_future().wait_for(kPatience), std::future_status::ready);
        // Time for any value after the close to show.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(link.delegate.numbers(), upTo(last + 1));
        std::vector<int64_t> received, expected;
        for (int64_t n = 1; n < last; n += 2)
            expected.push_back(n);
        cvar out;
        while (link.messenger->receive(out, 0.0))
            received.push_back(int64_t(out["n"]));
        EXPECT_EQ(received, expected);
        EXPECT_EQ(link.delegate.closes.load(), 0) << "an explicit close tells nobody";
    }
}

TEST(MessengerDeliveryTest, ACloseFromAnotherThreadDuringTheRunDeliversNothingAfterIt) {
    Link link;
    link.sendBurst(40);
    std::atomic<bool> inside{false}, closed{false}, left{false};
    link.delegate.onValue = [&](CMessenger*, int64_t n) {
        if (n == 10) {
            inside.store(true);
            EXPECT_TRUE(waitUntil([&] { return closed.load(); }));
            left.store(true);
        }
        return true;
    };
    link.start();
    ASSERT_TRUE(waitUntil([&] { return inside.load(); }));
    std::thread closer([&] {
        link.messenger->close();
        closed.store(true);
    });
    closer.join();
    ASSERT_TRUE(waitUntil([&] { return left.load(); }));
    // Time for any value after the close to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(link.delegate.numbers(), upTo(11));
    EXPECT_EQ(link.delegate.closes.load(), 0);
}

TEST(MessengerDeliveryTest, ADelegateSetInsideTheRunTakesItsNextValue) {
    Delegate next; // outlives the messenger that ends with it
    Link link;
    link.sendBurst(30);
    link.delegate.onValue = [&](CMessenger* m, int64_t n) {
        if (n == 12) m->setDelegate(&next);
        return true;
    };
    link.start();
    ASSERT_TRUE(waitUntil([&] { return next.numbers().size() == 17; }));
    EXPECT_EQ(link.delegate.numbers(), upTo(13));
    std::vector<int64_t> rest;
    for (int64_t n = 13; n < 30; ++n)
        rest.push_back(n);
    EXPECT_EQ(next.numbers(), rest);
}

TEST(MessengerDeliveryTest, AnImmediateSendWritesWhileTheRunIsInsideItsDelegate) {
    // While the run waits inside its delegate, another thread's immediate send goes out at once, after
    // the value that the delegate queued before it; the run's later values still come in order.
    Link link;
    link.sendBurst(20);
    std::promise<void> inside, sent;
    auto sentDone = sent.get_future();
    link.delegate.onValue = [&](CMessenger* m, int64_t n) {
        if (n == 3) m->send(cvar("queued inside"));
        if (n == 5) {
            inside.set_value();
            EXPECT_EQ(sentDone.wait_for(kPatience), std::future_status::ready);
        }
        return true;
    };
    link.start();
    ASSERT_EQ(inside.get_future().wait_for(kPatience), std::future_status::ready);
    std::thread sender([&] {
        link.messenger->sendNow(cvar("immediate"));
        sent.set_value();
    });
    sender.join();
    Reader reader(link.peer);
    EXPECT_EQ(reader.next(), cvar("queued inside"));
    EXPECT_EQ(reader.next(), cvar("immediate"));
    ASSERT_TRUE(waitUntil([&] { return link.delegate.numbers().size() == 20; }));
    EXPECT_EQ(link.delegate.numbers(), upTo(20));
    cvar out;
    EXPECT_FALSE(link.messenger->receive(out, 0.0));
    EXPECT_TRUE(link.messenger->connected());
}

// Counts the values of each run of deliveries through the work the delegate puts off to its end.
struct RunCounter {
    static void finish(void* context) noexcept {
        auto& counter = *static_cast<RunCounter*>(context);
        std::lock_guard lock(counter.mutex);
        counter.runs.push_back(std::exchange(counter.sinceLast, 0));
        counter.finished = true;
    }
    void value() {
        std::lock_guard lock(mutex);
        ++sinceLast;
    }
    int64_t total() {
        std::lock_guard lock(mutex);
        int64_t sum = 0;
        for (const int64_t run : runs)
            sum += run;
        return sum;
    }

    std::mutex mutex;
    std::vector<int64_t> runs; // values per run
    int64_t sinceLast = 0;
    bool finished = false;
};

TEST(MessengerDeliveryTest, WorkPutOffToTheEndOfARunIsDoneOnceAfterTheRunsValues) {
    EXPECT_FALSE(rk::DeliveryRun::defer(nullptr, &RunCounter::finish)) << "no run is open here";
    constexpr int64_t kValues = 300; // more than one turn takes
    Link link;
    link.sendBurst(kValues);
    RunCounter counter;
    std::atomic<int> refused{0};
    link.delegate.onValue = [&](CMessenger*, int64_t) {
        counter.value();
        // Asked for at every value, kept once per run.
        for (int i = 0; i < 2; ++i)
            if (!rk::DeliveryRun::defer(&counter, &RunCounter::finish)) refused.fetch_add(1);
        return true;
    };
    link.start();
    ASSERT_TRUE(waitUntil([&] { return counter.total() == kValues; }));
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(link.delegate.numbers(), upTo(kValues));
    std::lock_guard lock(counter.mutex);
    EXPECT_EQ(counter.sinceLast, 0) << "every value's run has ended";
    EXPECT_LT(counter.runs.size(), size_t(kValues)) << "values that one read brought share a run";
    for (const int64_t run : counter.runs)
        EXPECT_GE(run, 1);
}

TEST(MessengerDeliveryTest, ADelegateIsNotDetachedBeforeTheWorkItPutOffIsDone) {
    Link link;
    link.sendBurst(3);
    RunCounter counter;
    std::promise<void> inside;
    link.delegate.onValue = [&](CMessenger*, int64_t n) {
        counter.value();
        rk::DeliveryRun::defer(&counter, &RunCounter::finish);
        if (n == 0) {
            inside.set_value();
            // The detaching thread is on its way meanwhile.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    };
    link.start();
    inside.get_future().wait();
    link.messenger->setDelegate(nullptr);
    std::lock_guard lock(counter.mutex);
    EXPECT_TRUE(counter.finished);
}

} // namespace
} // namespace vx
