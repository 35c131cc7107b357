// Messengers on 127.0.0.1: queued, immediate and blocking sends, delivery to a delegate or the receive
// queue, closing and failing, the refusals inside callbacks, and the budget of one work turn.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/AdoptedSocket.h"
#include "net/MessengerLimits.h"
#include "net/NetTestSupport.h"
#include "net/OutgoingMessage.h"
#include "support/ErrorOf.h"
#include "support/Loopback.h"
#include "vx/CMessenger.h"
#include "vx/CSocket.h"

namespace vx {
namespace {

using Pool = CMessenger::Pool;
using test::adopt;
using test::kPatience;
using test::kWait;
using test::numbered;
using test::wire;

// A gtest ASSERT returns only from the function it stands in, so a failed send ends this helper
// and marks the test failed, yet the caller carries on with its next line.
void writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
        // would kill the whole test process.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        ASSERT_GT(n, 0) << std::strerror(errno);
        // send may take fewer bytes than offered, so the next round starts at the first byte not
        // yet accepted.
        done += size_t(n);
    }
}

// Records what a messenger's delegate sees; optionally runs an action inside handle.
class Recorder : public CMessengerDelegate {
public:
    bool handle(CMessenger* messenger, cvar& message) override {
        // The entry is logged before onMessage runs, because an action may move the value out of
        // the message.
        log.add("message " + std::string(message.toString().data(), message.toString().size()));
        if (onMessage) return onMessage(messenger, message);
        return true;
    }
    void didClose(CMessenger*) override { log.add("didClose"); }

    test::EventLog log;
    // Pool threads read this without a lock, so assign it before the peer sends its first message.
    // It often captures locals of the test body by reference, so the body must have seen its last
    // message before it returns.
    std::function<bool(CMessenger*, cvar&)> onMessage;
};

// Two messengers on one loopback connection: `client` connected, `server` adopted from the listener.
class MessengerPair : public ::testing::Test {
protected:
    void SetUp() override {
        pool.start(4);
        client = std::make_unique<CMessenger>(pool, nullptr);
        // The kernel completes the handshake through the listener's backlog, which is why one
        // thread can connect here and accept afterwards. If this fails, gtest skips the test body
        // but still runs TearDown.
        ASSERT_TRUE(client->connect("127.0.0.1", listener.port()));
        server = std::make_unique<CMessenger>(pool, adopt(listener.accept()));
    }
    void TearDown() override {
        // A server that still has its delegate may notice the client's end at this point and log
        // didClose, so the recorders must still be alive.
        client.reset();
        server.reset();
    }

    // Declared first, destroyed last: the delegates outlive the messengers, the pool outlives both.
    Recorder clientRecorder, serverRecorder;
    Pool pool;
    test::LoopbackListener listener;
    std::unique_ptr<CMessenger> client, server;
};

// The pool is never started, so the refusals have to come from the calling thread itself.
TEST(MessengerTest, WithoutASocketNothingCanBeSent) {
    Pool pool;
    CMessenger messenger(pool, nullptr);
    EXPECT_FALSE(messenger.connected());
    const std::function<void()> sends[] = {
        [&] { messenger.send(cvar(1)); },
        [&] { messenger.sendNow(cvar(1)); },
        [&] { messenger.call(cvar()); },
        [&] { messenger.reply(cvar()); },
    };
    for (const auto& send : sends)
        EXPECT_EQ(errorOf(send), "messenger is not connected");
    EXPECT_EQ(errorOf([&] { messenger.start_(); }), "messenger requires a connected socket");
}

TEST(MessengerTest, AClosedMessengerNeverConnectsAgain) {
    Pool pool;
    CMessenger messenger(pool, nullptr);
    messenger.close();
    test::LoopbackListener listener;
    // The listener is accepting, so a failure here comes from the earlier close and not from an
    // unreachable port.
    EXPECT_EQ(errorOf([&] { messenger.connect("127.0.0.1", listener.port()); }),
              "messenger socket exists or is closed");
}

TEST_F(MessengerPair, MessagesArriveInOrderWithTheirBuffers) {
    server->setDelegate(&serverRecorder);
    std::vector<cvar> got;
    std::promise<void> all;
    serverRecorder.onMessage = [&](CMessenger*, cvar& m) {
        // The vector needs no lock: the test thread reads it only after the promise is set, and
        // the third message sets it once. A second set_value would throw.
        got.push_back(std::move(m));
        if (got.size() == 3) all.set_value();
        return true;
    };
    CBuffer bytes(1 << 20);
    // The factor 7 is odd, so the pattern runs through all 256 byte values before it repeats; byte
    // 37, for example, is 259 mod 256 = 3. A shifted or dropped block would therefore show in the
    // comparison.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes.data()[i] = uint8_t(i * 7);
    cvar large;
    // The message gets its own copy of the buffer, as the original is needed for the memcmp below.
    large["data"] = cvar(CBuffer(bytes));
    cvar copied = numbered(1);
    client->send(copied);
    client->send(std::move(large));
    // An immediate send must not overtake the two queued before it, one of which carries 1 MiB.
    client->sendNow(numbered(3));
    ASSERT_EQ(all.get_future().wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(got[0], numbered(1));
    // Sending an lvalue through send leaves the caller's value as it was.
    EXPECT_EQ(copied, numbered(1));
    const CBuffer& arrived = got[1].at("data").asBuffer();
    ASSERT_EQ(arrived.size(), bytes.size());
    EXPECT_EQ(std::memcmp(arrived.data(), bytes.data(), bytes.size()), 0);
    EXPECT_EQ(got[2], numbered(3));
}

TEST_F(MessengerPair, CallReturnsTheReplyWithoutItsMarker) {
    server->setDelegate(&serverRecorder);
    serverRecorder.onMessage = [](CMessenger* m, cvar& message) {
        EXPECT_TRUE(bool(message["#C"]));
        cvar answer;
        // The same handler serves both calls: 2 + 40 gives 42 for the question with operands, and
        // the null message, which has no "a", gets 0.
        answer["sum"] = message.has("a") ? cvar(int64_t(message["a"]) + int64_t(message["b"])) : cvar(0);
        m->reply(std::move(answer));
        return true;
    };
    cvar question;
    question["a"] = cvar(2);
    question["b"] = cvar(40);
    cvar expected;
    expected["sum"] = cvar(42);
    // The comparison covers the whole map, so a marker left in the reply would make it unequal
    // even with the right sum.
    EXPECT_EQ(client->call(question), expected);
    EXPECT_FALSE(question.has("#C")) << "the caller's value is copied";
    // A null message becomes the map holding only the call marker; a non-map is refused.
    EXPECT_EQ(client->call(cvar()), cvar(cvar::map_t{{cstr("sum"), cvar(0)}}));
    // The refusal is thrown to the caller, and the connection stays usable: the next line still
    // gets the type error and not a closed one.
    EXPECT_EQ(errorOf([&] { client->call(cvar(5)); }), "var contains a non-map");
    EXPECT_EQ(errorOf([&] { client->reply(cvar("text")); }), "var contains a non-map");
}

TEST_F(MessengerPair, SendNowPutsTheValueOnTheWireBeforeItReturns) {
    server->setDelegate(&serverRecorder);
    for (int i = 1; i <= 3; ++i)
        client->send(numbered(i));
    cvar last = numbered(4);
    client->sendNow(last);
    // sendNow empties the value it is given even when that is an lvalue, unlike send, which copies
    // one.
    EXPECT_TRUE(last.isNull());
    // A close drops what is still queued; everything up to the synchronous send is out already.
    client->close();
    // didClose is the last entry expected, so once it is there the log can be compared as a whole.
    ASSERT_TRUE(serverRecorder.log.waitForCount("didClose"));
    EXPECT_EQ(serverRecorder.log.entries(),
              (std::vector<std::string>{"message {n: 1}", "message {n: 2}", "message {n: 3}",
                                        "message {n: 4}", "didClose"}));
}

TEST_F(MessengerPair, UntakenValuesWaitInTheReceiveQueueAlsoAfterTheClose) {
    for (int i = 1; i <= 5; ++i)
        client->send(numbered(i));
    // The immediate send carries the five queued values out ahead of it; without it the close
    // could drop some of them.
    client->sendNow(cvar("end"));
    client->close();
    cvar out;
    for (int i = 1; i <= 5; ++i) {
        ASSERT_TRUE(server->receive(out, kWait));
        EXPECT_EQ(out, numbered(i));
    }
    // No timeout is needed here or below: the value or the end of the connection is bound to
    // arrive and ends the wait.
    ASSERT_TRUE(server->receive(out));
    EXPECT_EQ(out, cvar("end"));
    // The peer's orderly end closes without an error.
    EXPECT_FALSE(server->receive(out));
    EXPECT_FALSE(server->connected());
    EXPECT_EQ(errorOf([&] { server->send(cvar(1)); }), "messenger is not connected");
}

TEST_F(MessengerPair, ReceiveTimeouts) {
    cvar out;
    // A timeout of zero is a poll: with nothing queued it returns false at once and is no error.
    EXPECT_FALSE(client->receive(out, 0));
    // Negative zero compares equal to zero, so it must count as a poll and not as a negative
    // timeout.
    EXPECT_FALSE(client->receive(out, -0.0));
    // NaN is false in every ordered comparison, so a plain check for values below zero would let
    // it pass. 1e300 is finite but far beyond what a clock duration can hold, and -1e-9 must not
    // be rounded up to zero.
    for (const double timeout : {-1.0, -1e-9, std::nan(""), std::numeric_limits<double>::infinity(), 1e300})
        EXPECT_EQ(errorOf([&] { client->receive(out, timeout); }), "invalid receive timeout") << timeout;
}

TEST_F(MessengerPair, ExplicitCloseTellsNobodyAndThePeerHearsOnce) {
    client->setDelegate(&clientRecorder);
    server->setDelegate(&serverRecorder);
    client->close();
    ASSERT_TRUE(serverRecorder.log.waitForCount("didClose"));
    // Enough turns for a second notice to show.
    server->close();
    // A notice that must not come cannot be waited for, so the test allows some time and then
    // counts.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(serverRecorder.log.count("didClose"), 1u);
    // The side that calls close itself gets no didClose; the notice is for an end that came from
    // elsewhere.
    EXPECT_EQ(clientRecorder.log.count("didClose"), 0u);
}

// Closing while the turns are in the middle of reading and writing large messages: the close is the
// only word, no error of the socket's end is recorded after it.
TEST(MessengerTest, ACloseDuringReadsAndWritesRecordsNoError) {
    Pool pool;
    pool.start(4);
    test::LoopbackListener listener;
    cvar large;
    // At 256 KiB a message is likely to take several reads and writes, which gives the close a
    // chance to fall in the middle of one.
    large["b"] = cvar(CBuffer(size_t(256) << 10));
    for (int round = 0; round < 20; ++round) {
        CMessenger client(pool, nullptr);
        ASSERT_TRUE(client.connect("127.0.0.1", listener.port()));
        CMessenger server(pool, adopt(listener.accept()));
        std::atomic<bool> stop{false};
        // Each pass sends a fresh copy because sendNow empties its argument. Once the messenger is
        // closed sendNow throws, and the catch ends the loop, since an exception leaving a thread
        // would terminate the process.
        const auto flood = [&](CMessenger& messenger) {
            try {
                while (!stop.load())
                    messenger.sendNow(cvar(large));
            } catch (const CError&) {
            }
        };
        std::thread fromServer(flood, std::ref(server));
        std::thread fromClient(flood, std::ref(client));
        // The delay runs from 1 to 5 ms and starts over, so rounds 0 and 5 wait 1 ms and round 4
        // waits 5 ms, which moves the close to different points of the traffic.
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + round % 5));
        client.close();
        stop.store(true);
        fromServer.join();
        fromClient.join();
        cvar out;
        // Messages that arrived before the close are still handed out, so they are drained first.
        // A recorded error would be thrown by receive here and fail the test.
        while (client.receive(out, 0.0)) {
        }
        EXPECT_EQ(errorOf([&] { client.send(cvar(1)); }), "messenger is not connected") << "round " << round;
    }
}

// The descriptor worker posts a turn for arriving data after its callback has returned; a messenger
// destroyed meanwhile must leave nothing that reaches its pool, which its owner destroys right after.
TEST(MessengerTest, AMessengerDestroyedAmidArrivingDataLeavesItsPoolFreeToGo) {
    test::LoopbackListener listener;
    const std::string bytes = wire(numbered(7));
    size_t received = 0;
    for (int round = 0; round < 40; ++round) {
        // The pool is on the heap so that it can be destroyed right after the messenger, while the
        // peer is still sending.
        auto pool = std::make_unique<Pool>();
        pool->start(2);
        auto messenger = std::make_unique<CMessenger>(*pool, nullptr);
        ASSERT_TRUE(messenger->connect("127.0.0.1", listener.port()));
        const int peer = listener.accept();
        std::atomic<bool> stop{false};
        std::thread flood([&] {
            // One message at a time, each read up before the next comes, so that every one arrives as
            // new readiness and its turn is posted from the descriptor worker.
            while (!stop.load() && ::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL) > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(20));
        });
        // The guard also covers a failing ASSERT, which returns early: destroying a std::thread
        // that is still joinable would terminate the process. Being declared last, it runs before
        // the messenger and the pool are destroyed.
        struct Ending {
            std::atomic<bool>& stop;
            std::thread& flood;
            int peer;
            ~Ending() {
                // The order matters: the flag and the shutdown make the flood stop, even from a
                // blocked send, and the descriptor is closed only after the join, so its number
                // cannot be reused while the thread still sends on it.
                stop.store(true);
                ::shutdown(peer, SHUT_RDWR);
                flood.join();
                ::close(peer);
            }
        } ending{stop, flood, peer};
        cvar out;
        ASSERT_TRUE(messenger->receive(out, kWait)) << "round " << round;
        EXPECT_EQ(out, numbered(7));
        ++received;
        // Waits of 0 to 600 microseconds, in steps of 100, spread the destruction over different
        // moments of a turn being posted.
        std::this_thread::sleep_for(std::chrono::microseconds(100 * (round % 7)));
        messenger.reset();
        pool.reset();
    }
    EXPECT_EQ(received, 40u);
}

TEST_F(MessengerPair, ACallFailsWhenItsMessengerOrItsPeerCloses) {
    std::promise<void> arrived;
    server->setDelegate(&serverRecorder);
    serverRecorder.onMessage = [&](CMessenger*, cvar&) {
        // This may run only once, as a second set_value would throw; the second call below must
        // therefore be refused before it reaches the server.
        arrived.set_value();
        return true;
    };
    auto waiting = std::async(std::launch::async, [&] { return errorOf([&] { client->call(cvar()); }); });
    // Once the request has arrived, the first call is certain to be pending, so the next one meets
    // it without a race.
    ASSERT_EQ(arrived.get_future().wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(errorOf([&] { client->call(cvar()); }), "messenger call already pending");
    server->close();
    ASSERT_EQ(waiting.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(waiting.get(), "messenger is not connected");
}

TEST_F(MessengerPair, CloseWakesAWaitingCall) {
    auto waiting = std::async(std::launch::async, [&] { return errorOf([&] { client->call(cvar()); }); });
    cvar out;
    // Receiving the request proves that the call was sent and is waiting; closing earlier could
    // make it fail before it ever waited.
    ASSERT_TRUE(server->receive(out, kWait));
    client->close();
    ASSERT_EQ(waiting.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(waiting.get(), "messenger is not connected");
}

TEST_F(MessengerPair, BlockingInsideItsOwnCallbackIsRefused) {
    server->setDelegate(&serverRecorder);
    std::promise<std::vector<std::string>> seen;
    serverRecorder.onMessage = [&](CMessenger* m, cvar&) {
        cvar out;
        // A braced list is evaluated from left to right, so the results stand in call order and 1
        // is sent before 2. Receiving with a timeout of 0 is allowed because it cannot block,
        // while the form without a timeout is refused.
        seen.set_value({errorOf([&] { m->call(cvar()); }), errorOf([&] { m->receive(out); }),
                        errorOf([&] { m->receive(out, 0); }), errorOf([&] { m->send(cvar(1)); }),
                        errorOf([&] { m->sendNow(cvar(2)); })});
        return true;
    };
    client->send(cvar("go"));
    auto future = seen.get_future();
    ASSERT_EQ(future.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(future.get(), (std::vector<std::string>{"call cannot block in its messenger callback",
                                                      "call cannot block in its messenger callback",
                                                      "<no error>", "<no error>", "<no error>"}));
    cvar out;
    // The client has no delegate, so the two values sent from inside the callback land in its
    // receive queue.
    ASSERT_TRUE(client->receive(out, kWait));
    EXPECT_EQ(out, cvar(1));
    ASSERT_TRUE(client->receive(out, kWait));
    EXPECT_EQ(out, cvar(2));
}

TEST_F(MessengerPair, AReplyThatNobodyAwaitsClosesTheMessenger) {
    server->setDelegate(&serverRecorder);
    client->reply(cvar());
    ASSERT_TRUE(serverRecorder.log.waitForCount("didClose"));
    // Sending reports the reason for the closing rather than the general "messenger is not
    // connected" that follows an orderly end.
    EXPECT_EQ(errorOf([&] { server->send(cvar(1)); }), "unexpected messenger reply");
    cvar out;
    EXPECT_EQ(errorOf([&] { server->receive(out); }), "unexpected messenger reply");
}

TEST_F(MessengerPair, AMessageAboveTheSizeLimitClosesTheMessenger) {
    server->setMessageSizeLimit(1000);
    client->send(cvar(std::string(900, 'a').c_str()));
    // The limit counts encoded bytes including the header, so 1000 characters are already too
    // many, while 900 leave room for it.
    client->send(cvar(std::string(1000, 'b').c_str()));
    cvar out;
    // The first message is delivered although the next one closes the messenger; the error shows
    // once the queue is empty.
    ASSERT_TRUE(server->receive(out, kWait));
    EXPECT_EQ(out.toString().size(), 900u);
    EXPECT_EQ(errorOf([&] { server->receive(out); }), "messenger message too large");
}

TEST_F(MessengerPair, TheFirstMessageLimitBoundsOnlyTheFirstMessage) {
    // A first message within its bound; a later one may be larger.
    server->setFirstMessageSizeLimit(1000);
    client->send(cvar(std::string(900, 'a').c_str()));
    // At 5000 characters this is well past the first message's bound, which no longer applies.
    client->send(cvar(std::string(5000, 'b').c_str()));
    cvar out;
    ASSERT_TRUE(server->receive(out, kWait));
    EXPECT_EQ(out.toString().size(), 900u);
    ASSERT_TRUE(server->receive(out, kWait));
    EXPECT_EQ(out.toString().size(), 5000u);
}

TEST_F(MessengerPair, AFirstMessageAboveItsLimitClosesTheMessenger) {
    server->setFirstMessageSizeLimit(1000);
    client->send(cvar(std::string(1000, 'b').c_str()));
    cvar out;
    EXPECT_EQ(errorOf([&] { server->receive(out); }), "messenger message too large");
}

TEST_F(MessengerPair, AValueThatCannotBeEncodedClosesTheSender) {
    client->setDelegate(&clientRecorder);
    int target = 0;
    client->send(cvar::pointer(&target));
    // The send itself does not throw; the failure reaches the sender's own delegate as didClose,
    // unlike an explicit close.
    ASSERT_TRUE(clientRecorder.log.waitForCount("didClose"));
    EXPECT_NE(errorOf([&] { client->send(cvar(1)); }), "<no error>");
}

TEST(MessengerTest, DestroyingTellsTheAdmissionObserverFalse) {
    Pool pool;
    struct Seen {
        int calls = 0;
        // It starts as true so that the final check proves the observer wrote false.
        bool accepted = true;
    } seen;
    {
        CMessenger messenger(pool, nullptr);
        // The observer is a plain function with a context pointer, so the lambda captures nothing.
        // It is called from the destructor, which is why the context is declared outside the inner
        // scope.
        messenger.observeAdmission_(&seen, [](void* context, bool accepted) noexcept {
            auto& s = *static_cast<Seen*>(context);
            ++s.calls;
            s.accepted = accepted;
        });
    }
    EXPECT_EQ(seen.calls, 1);
    EXPECT_FALSE(seen.accepted);
}

TEST(MessengerTest, AnEndOfStreamInsideAMessageIsATruncation) {
    Pool pool;
    pool.start(2);
    test::LoopbackListener listener;
    CMessenger client(pool, nullptr);
    client.connect("127.0.0.1", listener.port());
    const int peer = listener.accept();
    // Three bytes do not even complete the header word of the second message, so the stream ends
    // inside it.
    writeAll(peer, wire(cvar("whole")) + wire(cvar("cut")).substr(0, 3));
    ::close(peer);
    cvar out;
    ASSERT_TRUE(client.receive(out, kWait));
    EXPECT_EQ(out, cvar("whole"));
    // An end between messages makes receive return false; one inside a message is an error,
    // reported after the whole message was handed out.
    EXPECT_EQ(errorOf([&] { client.receive(out); }), "truncated messenger message");
}

// With one pool thread, a task pushed during the first turn runs before the turn after it: no more
// than one turn's 64 messages can be delivered before it.
TEST(MessengerTest, OneTurnDeliversAtMostSixtyFourMessages) {
    Recorder recorder;
    Pool pool;
    test::LoopbackListener listener;
    CMessenger client(pool, nullptr);
    client.connect("127.0.0.1", listener.port());
    const int peer = listener.accept();
    std::string burst;
    for (int i = 0; i < 200; ++i)
        burst += wire(numbered(i));
    // The pool has not started yet, so all 200 messages are already written to the socket when the
    // first turn begins and a turn has more at hand than it may deliver.
    writeAll(peer, burst);
    std::atomic<int> delivered{0};
    std::promise<int> atOtherTask;
    std::promise<void> allDone;
    recorder.onMessage = [&](CMessenger* m, cvar& message) {
        const int n = ++delivered;
        EXPECT_EQ(int64_t(message["n"]), n - 1);
        // Pushed from within the first delivery, the task has to wait for the single thread, so
        // the count it reads is what that turn delivered.
        if (n == 1) m->pool().push([&] { atOtherTask.set_value(delivered.load()); });
        if (n == 200) allDone.set_value();
        return true;
    };
    // The delegate is set before the pool starts, so that no message goes to the receive queue
    // instead.
    client.setDelegate(&recorder);
    pool.start(1);
    auto other = atOtherTask.get_future();
    ASSERT_EQ(other.wait_for(kPatience), std::future_status::ready);
    // The bound is an upper one, as a turn may find fewer complete messages and end sooner.
    EXPECT_LE(other.get(), 64);
    ASSERT_EQ(allDone.get_future().wait_for(kPatience), std::future_status::ready);
    client.close();
    ::close(peer);
}

// Several threads mix immediate and queued sends on one messenger: every thread's messages arrive
// complete and in the order that thread sent them, whatever their sizes.
TEST_F(MessengerPair, ImmediateAndQueuedSendsFromSeveralThreadsKeepEachThreadsOrder) {
    constexpr int kThreads = 4;
    constexpr int64_t kPerThread = 25000; // 10^5 messages in all
    constexpr uint64_t kLargest = uint64_t(4) << 20;
    // Mostly small payloads from 1 byte up; every 997th up to 1 MiB, every 5000th 4 MiB.
    const auto sizeOf = [](int64_t i) -> uint64_t {
        // This case is tested first, so an index that matches both rules gets 4 MiB. Each thread
        // meets it five times in 25000 messages.
        if (i % 5000 == 4999) return kLargest;
        // For i = 996 the product is 7887324, which leaves 547292 modulo 1 MiB, so the size is
        // 547293 bytes.
        if (i % 997 == 996) return 1 + uint64_t(i * 7919) % (uint64_t(1) << 20);
        // Sizes run from 1 to 300; i = 10 gives 11. The added 1 rules out an empty payload, which
        // the check of the last byte at size - 1 relies on.
        return 1 + uint64_t(i * 31) % 300;
    };
    // Sender and checker compute the same formula, so no payload has to be kept for comparison.
    // Thread 1, message 2, offset 3 gives 61 + 14 + 3 = 78.
    const auto byteOf = [](int64_t thread, int64_t i, uint64_t at) {
        return uint8_t(thread * 61 + i * 7 + at);
    };

    struct Seen {
        std::mutex mutex;
        // Entry t holds the index expected next from thread t; order between different threads is
        // not checked.
        std::vector<int64_t> next = std::vector<int64_t>(kThreads, 0);
        int64_t total = 0;
        int64_t wrong = 0;
        std::string firstWrong;
        std::promise<void> all;
    } seen;
    // Checks each message as it arrives; keeps none of them.
    class Checker : public CMessengerDelegate {
    public:
        explicit Checker(std::function<void(cvar&)> check) : check_(std::move(check)) {}
        bool handle(CMessenger*, cvar& message) override {
            check_(message);
            return true;
        }

    private:
        std::function<void(cvar&)> check_;
    };
    Checker checker([&](cvar& m) {
        const int64_t thread = int64_t(m["t"]);
        const int64_t i = int64_t(m["i"]);
        const CBuffer& bytes = m.at("b").asBuffer();
        const uint64_t size = sizeOf(i);
        bool intact = bytes.size() == size;
        // Sampling the first, middle and last byte keeps the check cheap for large payloads, and
        // the bound on the offset guards against a buffer that arrived too short.
        for (const uint64_t at : {uint64_t(0), size / 2, size - 1})
            intact = intact && at < bytes.size() && bytes.data()[at] == byteOf(thread, i, at);
        std::lock_guard lock(seen.mutex);
        // The range of the thread number is tested before it is used as an index. After a mismatch
        // the expected index stays put, so later messages of that thread count as wrong too;
        // firstWrong keeps the one that started it.
        if (thread < 0 || thread >= kThreads || seen.next[size_t(thread)] != i || !intact) {
            if (seen.wrong++ == 0)
                seen.firstWrong = "thread " + std::to_string(thread) + " message " + std::to_string(i);
        } else {
            ++seen.next[size_t(thread)];
        }
        // Wrong messages count towards the total as well, so the wait ends even if some are
        // damaged, and the equality holds once, at 100000.
        if (++seen.total == kThreads * kPerThread) seen.all.set_value();
    });
    server->setDelegate(&checker);
    std::vector<std::thread> senders;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&, t] {
            try {
                for (int64_t i = 0; i < kPerThread; ++i) {
                    const uint64_t size = sizeOf(i);
                    CBuffer bytes(size);
                    for (uint64_t at = 0; at < size; ++at)
                        bytes.data()[at] = byteOf(t, i, at);
                    cvar m;
                    m["t"] = cvar(int64_t(t));
                    m["i"] = cvar(i);
                    m["b"] = cvar(std::move(bytes));
                    // Runs of queued sends between immediate ones, and some queued copies.
                    if (i % 3 == 0)
                        client->sendNow(std::move(m));
                    else if (i % 3 == 1)
                        client->send(std::move(m));
                    else
                        client->send(m);
                }
            } catch (...) {
                ++failures;
            }
        });
    for (auto& sender : senders)
        sender.join();
    // If a sender failed, the full count can never be reached, so there is no point in waiting for
    // it.
    const auto patience = failures.load() ? std::chrono::seconds(0) : std::chrono::seconds(120);
    const bool complete = seen.all.get_future().wait_for(patience) == std::future_status::ready;
    // The checker and its state are locals while the server lives until TearDown, so the delegate
    // is removed before any of the ASSERTs below can leave the body.
    server->setDelegate(nullptr);
    ASSERT_EQ(failures.load(), 0);
    ASSERT_TRUE(complete) << seen.total << " messages arrived";
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.wrong, 0) << "first out of order or damaged: " << seen.firstWrong;
    EXPECT_EQ(seen.next, std::vector<int64_t>(kThreads, kPerThread));
}

// The largest resident size of the process so far, in KiB.
long peakResidentKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // This is a high-water mark that never falls, so the difference of two readings shows growth
    // beyond the earlier peak and nothing below it.
    return usage.ru_maxrss;
}

// A header word that claims more than the limit is refused as it arrives: the receiver never makes
// room for the payload it announces.
TEST(MessengerTest, AHeaderPastTheLimitIsRefusedBeforeItsPayloadIsAllocated) {
    Pool pool;
    pool.start(2);
    test::LoopbackListener listener;
    CMessenger client(pool, nullptr);
    client.connect("127.0.0.1", listener.port());
    const int peer = listener.accept();
    const long before = peakResidentKiB();
    // One byte past the default bound of 1 GiB on a message's running size, header word included.
    ASSERT_EQ(rk::kMessengerMessageLimit, uint64_t(1) << 30);
    std::string bytes;
    // Adding the header bytes back gives the limit plus one, 1073741825, the smallest size that
    // must be refused.
    const uint64_t word = rk::kMessengerMessageLimit - rk::kMessageHeaderBytes + 1;
    bytes.append(reinterpret_cast<const char*>(&word), sizeof word);
    // Just 100 payload bytes follow and the peer stays open, so the refusal can come neither from
    // a complete message nor from an end of stream.
    bytes.append(100, 'p');
    writeAll(peer, bytes);
    cvar out;
    EXPECT_EQ(errorOf([&] { client.receive(out, kWait); }), "messenger message too large");
    // The threshold of 256 MiB leaves room for unrelated growth yet lies far below the announced
    // size.
    EXPECT_LT(peakResidentKiB() - before, 256L * 1024) << "the announced GiB was allocated";
    ::close(peer);
}

} // namespace
} // namespace vx
