// Messenger handles on 127.0.0.1: values both ways, calls, timed receive, message and close callbacks,
// callback errors, replacing callbacks, releases inside a callback and from other threads, and the
// argument checks.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "CApiPeers.h"
#include "capi/Handles.h"
#include "capi/Messenger.h"

namespace vx {
namespace {

using test::bind;
using test::Host;
using test::kPatience;
using test::Messenger;
using test::outcome;
using test::receive;
using test::send;
using test::unbind;
using test::Var;

// Runs messenger handles over real connections and compares each call's result as text, where "ok"
// stands for the null error. The fixture's admission callback keeps the server's end, so a test
// holds both ends and can send from one and receive at the other. Callbacks belong to Host objects
// that count their releases, which shows when a handle has let go of a callback set. Callbacks run
// on other threads, so tests pass results out through promises and bound their waits. When the
// last reference to a messenger goes, it is destroyed on the cleanup thread, so those tests drain
// before checking the release count.
constexpr const char* refusal = "CError: pointer, object and reference values need an explicit binding";

// A client connected to a server whose admission keeps the server's end as `peer`.
class MessengerPair : public ::testing::Test {
protected:
    // The admission callback has to be in place before the server listens. A failed ASSERT here
    // makes gtest skip the test body, so the tests may use both ends without checking them again.
    void SetUp() override {
        runtime = test::makeRuntime();
        admission.onValue = [this](CMessengerHandle* pending, CVarHandle*, int* accept) {
            // This extra reference becomes the one that `peer` owns. Without it the accepted
            // messenger would be deleted after the callback and the connection would end.
            cMessengerRetain(pending);
            *accept = 1;
            // A promise can be set only once, so the fixture is good for a single admitted
            // connection.
            admitted.set_value(pending);
            return nullptr;
        };
        listening = test::listen(runtime.get(), &admission);
        client = test::connectClient(runtime.get(), listening.port, test::named("client"));
        auto admittedPeer = admitted.get_future();
        ASSERT_EQ(admittedPeer.wait_for(kPatience), std::future_status::ready);
        peer.reset(admittedPeer.get());
        // Takes the admission reply off the client's queue. If it stayed there, the first receive
        // in a test would return it in place of the test's own message.
        const Var reply = receive(client.get());
        ASSERT_TRUE(reply);
        EXPECT_EQ(unbind(reply), test::authenticated());
    }
    // Both ends go first, then the server, then the runtime they were made with. The drain comes
    // last because releases hand work to the cleanup thread, and the Host members must still be
    // alive while it finishes.
    void TearDown() override {
        client.reset();
        peer.reset();
        listening.server.reset();
        runtime.reset();
        EXPECT_EQ(outcome(cTessarinDrain()), "ok");
    }

    // Declared first, so that they outlive every handle whose callbacks they are.
    Host admission, peerHost, clientHost, otherHost;
    std::promise<CMessengerHandle*> admitted;
    test::Runtime runtime;
    test::Listening listening{};
    Messenger client, peer;
};

TEST_F(MessengerPair, ValuesCrossBothWaysAndSessionsAreKept) {
    cvar value;
    value["n"] = cvar(42);
    value["list"] = cvar({cvar(1), cvar("two"), cvar(3.5)});
    CBuffer bytes(3);
    bytes.data()[1] = 7;
    value["bytes"] = cvar(std::move(bytes));
    // The receiver must see the same value whichever of the two send modes carried it.
    for (const int mode : {cSendQueued, cSendNow}) {
        EXPECT_EQ(send(client.get(), value, mode), "ok");
        const Var there = receive(peer.get());
        ASSERT_TRUE(there);
        EXPECT_EQ(unbind(there), value);
        // In the first round 42 goes to the peer and 43 comes back, so a client that got its own
        // message again would fail the comparison. The second round carries 43 both ways.
        value["n"] = cvar(43);
        EXPECT_EQ(send(peer.get(), value, mode), "ok");
        const Var back = receive(client.get());
        ASSERT_TRUE(back);
        EXPECT_EQ(unbind(back), value);
    }

    // Nothing in the test sets this session: the server's end already holds the address of its
    // client.
    auto [session, made] = test::made([&](CVarHandle** out) { return cMessengerSession(peer.get(), out); });
    EXPECT_EQ(made, "ok");
    EXPECT_EQ(unbind(session)["ipAddress"], cvar("127.0.0.1"));
    // The client's session reads back exactly as it was set, with no further keys mixed in.
    EXPECT_EQ(outcome(cMessengerSetSession(client.get(), bind(test::named("mine")).get())), "ok");
    auto [mine, read] = test::made([&](CVarHandle** out) { return cMessengerSession(client.get(), out); });
    EXPECT_EQ(unbind(mine), test::named("mine"));
}

TEST_F(MessengerPair, ACallGetsTheReplyThatAMessageCallbackSends) {
    // Answers from inside the callback with the reply mode, which is what ends the client's
    // waiting call. The result of the send is also the callback's result, so a reply that fails to
    // go out would show up as the callback error checked at the end of the test.
    peerHost.onValue = [](CMessengerHandle* messenger, CVarHandle* message, int* handled) {
        cvar request = cUnbindValue(message);
        cvar answer;
        answer["double"] = cvar(int64_t(request["a"]) * 2);
        *handled = 1;
        return cMessengerSend(messenger, bind(answer).get(), cSendReply);
    };
    ASSERT_EQ(outcome(peerHost.install(peer.get())), "ok");
    // Two calls in a row show that each gets its own answer: 21 gives 42, then -4 gives -8. A
    // reply left over from the first call would fail the second round.
    for (const int64_t a : {21, -4}) {
        cvar request;
        request["a"] = cvar(a);
        auto [reply, result] = test::made(
            [&](CVarHandle** out) { return cMessengerCall(client.get(), bind(request).get(), out); });
        ASSERT_EQ(result, "ok");
        EXPECT_EQ(unbind(reply)["double"], cvar(a * 2));
    }
    EXPECT_EQ(outcome(cMessengerCallbackError(peer.get())), "ok");
}

TEST_F(MessengerPair, ReceiveWaitsAtMostItsTimeoutAndWithoutLimitWhenNegative) {
    const double inf = std::numeric_limits<double>::infinity();
    // Negative infinity is refused as well, although a finite negative timeout means no limit. The
    // check for finite values therefore comes before the sign is looked at.
    for (const double timeout : {inf, -inf, std::nan("")}) {
        auto [got, result] =
            test::made([&](CVarHandle** out) { return cMessengerReceive(peer.get(), out, timeout); });
        EXPECT_EQ(result, "CError: receive timeout must be finite") << timeout;
        EXPECT_FALSE(got);
    }
    // Nothing has been sent, so each receive comes back empty. Negative zero is not less than zero
    // and must count as zero; taken for a negative timeout, it would wait forever and hang the
    // test.
    for (const double timeout : {0.5, -0.0, 0.0})
        EXPECT_FALSE(receive(peer.get(), timeout)) << timeout;

    // The receive may begin before or after the send below, and it must return the value in both
    // cases. It runs on its own thread so that the test can limit how long it waits for a call
    // that has no limit itself.
    auto waiting = std::async(std::launch::async, [&] { return receive(peer.get(), -1); });
    EXPECT_EQ(send(client.get(), cvar(7)), "ok");
    ASSERT_EQ(waiting.wait_for(kPatience), std::future_status::ready);
    const Var got = waiting.get();
    ASSERT_TRUE(got);
    EXPECT_EQ(unbind(got), cvar(7));
}

TEST_F(MessengerPair, AnUnhandledMessageStaysForReceiveInTheFormTheCallbackLeft) {
    // The return type is spelled out because one branch returns nullptr and the other a cError*,
    // from which a lambda cannot deduce a single type.
    peerHost.onValue = [](CMessengerHandle*, CVarHandle* message, int* handled) -> cError* {
        cvar value = cUnbindValue(message);
        if (value.has("consume")) {
            *handled = 1;
            return nullptr;
        }
        value["seen"] = cvar(true);
        // Writes the changed value back into the message handle and leaves `handled` alone. The
        // queue then gets the message with "seen" added, not the form that was sent.
        return cVarAssign(message, bind(value).get());
    };
    ASSERT_EQ(outcome(peerHost.install(peer.get())), "ok");
    cvar consumed;
    consumed["consume"] = cvar(1);
    EXPECT_EQ(send(client.get(), consumed), "ok");
    EXPECT_EQ(send(client.get(), test::named("kept")), "ok");
    const Var got = receive(peer.get());
    ASSERT_TRUE(got);
    cvar expected = test::named("kept");
    expected["seen"] = cvar(true);
    EXPECT_EQ(unbind(got), expected); // the consumed one, sent first, never reached the queue
    // With a timeout of zero this only looks at the queue, which shows that the single kept
    // message was all it held.
    EXPECT_FALSE(receive(peer.get(), 0));
}

TEST_F(MessengerPair, CallbackErrorsAreKeptUntilTakenAndTakenOnce) {
    std::promise<void> peerClosed;
    // Fails on any message, so the one value sent below is enough to make the peer close.
    peerHost.onValue = [](CMessengerHandle*, CVarHandle*, int*) { return cErrorCreate("refused", 7); };
    peerHost.onClose = [&](CMessengerHandle*) {
        peerClosed.set_value();
        return nullptr;
    };
    clientHost.onClose = [](CMessengerHandle*) { return cErrorCreate("close failed", 12); };
    // Both sets must be installed before the send, since that message sets off the peer's failure,
    // its close and then the client's close callback.
    ASSERT_EQ(outcome(peerHost.install(peer.get())), "ok");
    ASSERT_EQ(outcome(clientHost.install(client.get())), "ok");
    EXPECT_EQ(send(client.get(), cvar(1)), "ok");
    // Waits for the peer's close callback, so that the reads below find the failure already
    // recorded.
    ASSERT_EQ(peerClosed.get_future().wait_for(kPatience), std::future_status::ready);

    // The failure went on to the messenger, which closed with it.
    auto [nothing, received] =
        test::made([&](CVarHandle** out) { return cMessengerReceive(peer.get(), out, 0); });
    // The same failure is reported in two places: receive returns it because the messenger closed
    // with it, and the callback error holds it until it is taken.
    EXPECT_EQ(received, "CError: refused");
    EXPECT_EQ(outcome(cMessengerCallbackError(peer.get())), "CError: refused");
    // The first read emptied the slot, so the second finds no error.
    EXPECT_EQ(outcome(cMessengerCallbackError(peer.get())), "ok");

    // A failing close callback is stored, not passed on.
    ASSERT_TRUE(test::endsEventually(client.get()));
    std::string stored;
    // The close callback runs on another thread and may still be busy when the connection is seen
    // to end, hence the polling. Reading takes the error away, so the lambda has to save the text
    // in `stored` as it tests it; reading again afterwards would give "ok".
    ASSERT_TRUE(
        test::eventually([&] { return (stored = outcome(cMessengerCallbackError(client.get()))) != "ok"; }));
    EXPECT_EQ(stored, "CError: close failed");
}

TEST_F(MessengerPair, ReplacedCallbacksAreReleasedOnceTheirLastCallbackReturns) {
    std::promise<void> entered, proceed, secondSaw;
    // Holds the first callback open until the test sets `proceed`, so that the replacement happens
    // while the old set is certainly in use. A second call would throw from `entered`, which may
    // be set only once.
    peerHost.onValue = [&](CMessengerHandle*, CVarHandle*, int* handled) {
        entered.set_value();
        proceed.get_future().wait();
        *handled = 1;
        return nullptr;
    };
    otherHost.onValue = [&](CMessengerHandle*, CVarHandle*, int* handled) {
        secondSaw.set_value();
        *handled = 1;
        return nullptr;
    };
    ASSERT_EQ(outcome(peerHost.install(peer.get())), "ok");
    EXPECT_EQ(send(client.get(), cvar(1)), "ok");
    ASSERT_EQ(entered.get_future().wait_for(kPatience), std::future_status::ready);
    // Installing returns while the old callback is still blocked. If it waited for that callback,
    // the test would deadlock, because `proceed` is set only further down.
    ASSERT_EQ(outcome(otherHost.install(peer.get())), "ok");
    EXPECT_EQ(peerHost.releases, 0) << "a callback still uses the old set";
    proceed.set_value();
    // The old set is released on the callback's side some time after `proceed` is set, so the
    // count has to be polled.
    EXPECT_TRUE(test::eventually([&] { return peerHost.releases == 1; }));

    // The second message must reach the new set alone.
    EXPECT_EQ(send(client.get(), cvar(2)), "ok");
    ASSERT_EQ(secondSaw.get_future().wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(outcome(cMessengerClose(peer.get())), "ok");
    // `secondSaw` is set before the callback returns, so the close may overlap with its last steps
    // and the release may follow a little later.
    EXPECT_TRUE(test::eventually([&] { return otherHost.releases == 1; }));
    // Closing released the new set only; the old one keeps its single release.
    EXPECT_EQ(peerHost.releases, 1);
}

TEST_F(MessengerPair, CloseDropsTheCallbacksAndEndsTheConnection) {
    ASSERT_EQ(outcome(peerHost.install(peer.get())), "ok");
    EXPECT_EQ(outcome(cMessengerClose(peer.get())), "ok");
    // No callback is running, so the set is already released when the close returns and neither
    // polling nor a drain is needed.
    EXPECT_EQ(peerHost.releases, 1);
    EXPECT_EQ(outcome(cMessengerClose(peer.get())), "ok");
    // Starts at 1 so that the 0 below can only have been written by the call.
    int connected = 1;
    EXPECT_EQ(outcome(cMessengerConnected(peer.get(), &connected)), "ok");
    EXPECT_EQ(connected, 0);
    EXPECT_EQ(send(peer.get(), cvar(1)), "CError: messenger is not connected");
    EXPECT_FALSE(receive(client.get())); // the peer's end closed
}

TEST_F(MessengerPair, DrainAndBlockingCallsAreRefusedInsideACallback) {
    std::promise<std::vector<std::string>> seen;
    peerHost.onValue = [&](CMessengerHandle* messenger, CVarHandle* message, int* handled) {
        CVarHandle* out = nullptr;
        // The elements of a braced list are evaluated from left to right, so the texts arrive in
        // the order drain, receive, call. The receive has no time limit: if it were not refused,
        // it would block the callback for good.
        seen.set_value({outcome(cTessarinDrain()), outcome(cMessengerReceive(messenger, &out, -1)),
                        outcome(cMessengerCall(messenger, message, &out))});
        *handled = 1;
        return nullptr;
    };
    ASSERT_EQ(outcome(peerHost.install(peer.get())), "ok");
    EXPECT_EQ(send(client.get(), cvar(cvar::map_t{})), "ok");
    auto results = seen.get_future();
    ASSERT_EQ(results.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(results.get(),
              (std::vector<std::string>{"CError: cannot drain from a callback or cleanup thread",
                                        "CError: call cannot block in its messenger callback",
                                        "CError: call cannot block in its messenger callback"}));
}

TEST_F(MessengerPair, TheLastReleaseInsideItsOwnCallbackDestroysItAfterwards) {
    std::promise<std::string> usedAfterRelease;
    peerHost.onValue = [&](CMessengerHandle* messenger, CVarHandle*, int* handled) {
        // Taking the handle out of `peer` first keeps the fixture's teardown from releasing it a
        // second time. The callback's own argument stays usable until the callback returns, which
        // the next call shows.
        cMessengerRelease(peer.release()); // the host's only reference
        int connected = 0;
        usedAfterRelease.set_value(outcome(cMessengerConnected(messenger, &connected)));
        *handled = 1;
        return nullptr;
    };
    ASSERT_EQ(outcome(peerHost.install(peer.get())), "ok");
    EXPECT_EQ(send(client.get(), cvar(1)), "ok");
    auto used = usedAfterRelease.get_future();
    ASSERT_EQ(used.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(used.get(), "ok");
    // Destroyed on the cleanup thread once the callback returned: the connection ends.
    EXPECT_FALSE(receive(client.get()));
    // The release count is final only after the cleanup thread has destroyed the messenger, so the
    // drain has to come before it is read.
    EXPECT_EQ(outcome(cTessarinDrain()), "ok");
    EXPECT_EQ(peerHost.releases, 1);
}

TEST_F(MessengerPair, ReleaseFromAnotherThreadWhileCallbacksRun) {
    // Atomic because callbacks add to it while the test thread reads it.
    std::atomic<int> delivered{0};
    peerHost.onValue = [&](CMessengerHandle*, CVarHandle*, int* handled) {
        ++delivered;
        *handled = 1;
        return nullptr;
    };
    ASSERT_EQ(outcome(peerHost.install(peer.get())), "ok");
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(send(client.get(), cvar(i)), "ok");
    // One delivery is enough to go on; the rest of the 200 messages may still be waiting or
    // running when the handle is released.
    ASSERT_TRUE(test::eventually([&] { return delivered > 0; }));
    // The join shows only that the release call returned. The messenger itself is destroyed later,
    // which the drain below waits for.
    std::thread([handle = peer.release()] { cMessengerRelease(handle); }).join();
    // The client may still be sending: its end sees either the close or a failed write.
    EXPECT_TRUE(test::endsEventually(client.get()));
    EXPECT_EQ(outcome(cTessarinDrain()), "ok");
    EXPECT_EQ(peerHost.releases, 1);
}

TEST(MessengersTest, AMessageThatFailsTheBindingCheckNeverReachesTheHost) {
    // Declared outside the inner block so that it outlives the messenger and the runtime, and its
    // release count can be read after the drain.
    Host host;
    int calls = 0;
    host.onValue = [&](CMessengerHandle*, CVarHandle*, int*) {
        ++calls;
        return nullptr;
    };
    {
        test::Runtime runtime = test::makeRuntime();
        Messenger messenger = test::makeMessenger(runtime.get());
        ASSERT_EQ(outcome(host.install(messenger.get())), "ok");
        int target = 0;
        cvar message;
        // The pointer sits inside a map, so the check has to look into nested values and not just
        // at the outermost one.
        message["p"] = cvar::pointer(&target);
        // Sending such a value through the C call is refused at the sender, so the test calls the
        // receiving side directly through the handle's delegate.
        CMessengerDelegate& delegate = *messenger;
        // The refusal leaves the handler as an exception, which guarded turns into an error
        // handle, and it is also stored as the callback error read below.
        EXPECT_EQ(test::outcome(capi::guarded([&] { delegate.handle(nullptr, message); })), refusal);
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(outcome(cMessengerCallbackError(messenger.get())), refusal);
    }
    EXPECT_EQ(outcome(cTessarinDrain()), "ok");
    EXPECT_EQ(host.releases, 1);
}

TEST(MessengersTest, EveryArgumentErrorIsAnErrorHandle) {
    test::Runtime runtime = test::makeRuntime();
    Messenger m = test::makeMessenger(runtime.get());
    const test::Var v = bind(cvar(1));
    int target = 0;
    // Built directly as a handle, so that the calls themselves are given a pointer value and have
    // to refuse it.
    const test::Var pointer(capi::newValueHandle(cvar::pointer(&target)));
    int flag = 0;
    CMessengerHandle* made = nullptr;
    CVarHandle* out = nullptr;
    const double nan = std::nan("");
    // The calls are stored as functions and run one by one in the loop. Several cases pass two bad
    // arguments to pin down which is reported first. Creating with a null runtime and a null
    // output names the output, connecting a null handle to "a\0b" with length 3 names the NUL in
    // the host, and receiving on a null handle with a NaN timeout names the timeout.
    const struct {
        const char* call;
        std::function<cError*()> run;
        std::string expected;
    } cases[] = {
        {"create", [&] { return cMessengerCreate(nullptr, &made); }, "CError: null runtime handle"},
        {"create", [&] { return cMessengerCreate(nullptr, nullptr); }, "CError: null messenger output"},
        {"callbacks", [&] { return cMessengerCallbacks(nullptr, nullptr, nullptr, nullptr, nullptr); },
         "CError: null messenger handle"},
        {"connect", [&] { return cMessengerConnect(m.get(), "h", 1, 1, nullptr); },
         "CError: null connect output"},
        {"connect", [&] { return cMessengerConnect(m.get(), nullptr, 3, 1, &flag); },
         "CError: null text pointer"},
        {"connect", [&] { return cMessengerConnect(nullptr, "a\0b", 3, 1, &flag); },
         "CError: host contains NUL"},
        {"connect", [&] { return cMessengerConnect(nullptr, "h", 1, 1, &flag); },
         "CError: null messenger handle"},
        {"connected", [&] { return cMessengerConnected(m.get(), nullptr); }, "CError: null connected output"},
        {"connected", [&] { return cMessengerConnected(nullptr, &flag); }, "CError: null messenger handle"},
        {"close", [&] { return cMessengerClose(nullptr); }, "CError: null messenger handle"},
        {"send", [&] { return cMessengerSend(m.get(), nullptr, 0); }, "CError: null value handle"},
        {"send", [&] { return cMessengerSend(m.get(), pointer.get(), 0); }, refusal},
        {"send", [&] { return cMessengerSend(nullptr, v.get(), 0); }, "CError: null messenger handle"},
        {"send", [&] { return cMessengerSend(m.get(), v.get(), 3); }, "CError: invalid send mode"},
        {"send", [&] { return cMessengerSend(m.get(), v.get(), 0); }, "CError: messenger is not connected"},
        {"call", [&] { return cMessengerCall(m.get(), v.get(), nullptr); }, "CError: null output pointer"},
        {"call", [&] { return cMessengerCall(m.get(), nullptr, &out); }, "CError: null value handle"},
        {"call", [&] { return cMessengerCall(m.get(), pointer.get(), &out); }, refusal},
        {"call", [&] { return cMessengerCall(nullptr, v.get(), &out); }, "CError: null messenger handle"},
        {"receive", [&] { return cMessengerReceive(m.get(), nullptr, 0); }, "CError: null receive output"},
        {"receive", [&] { return cMessengerReceive(nullptr, &out, nan); },
         "CError: receive timeout must be finite"},
        {"receive", [&] { return cMessengerReceive(nullptr, &out, 0); }, "CError: null messenger handle"},
        {"session", [&] { return cMessengerSession(m.get(), nullptr); }, "CError: null output pointer"},
        {"session", [&] { return cMessengerSession(nullptr, &out); }, "CError: null messenger handle"},
        {"set session", [&] { return cMessengerSetSession(m.get(), nullptr); }, "CError: null value handle"},
        {"set session", [&] { return cMessengerSetSession(nullptr, v.get()); },
         "CError: null messenger handle"},
        {"callback error", [&] { return cMessengerCallbackError(nullptr); }, "CError: null messenger handle"},
    };
    for (const auto& c : cases) {
        // Gives both outputs a non-null value before each case, so no case starts from a pointer
        // that an earlier one cleared. The values are mere markers and are not dereferenced here.
        made = reinterpret_cast<CMessengerHandle*>(&made);
        out = reinterpret_cast<CVarHandle*>(&out);
        EXPECT_EQ(outcome(c.run()), c.expected) << c.call;
    }
    // The output of a failing call is cleared.
    made = reinterpret_cast<CMessengerHandle*>(&made);
    EXPECT_EQ(outcome(cMessengerCreate(nullptr, &made)), "CError: null runtime handle");
    EXPECT_EQ(made, nullptr);
    out = reinterpret_cast<CVarHandle*>(&out);
    EXPECT_EQ(outcome(cMessengerCall(nullptr, v.get(), &out)), "CError: null messenger handle");
    EXPECT_EQ(out, nullptr);
    // Retain and release accept null and have no result to compare; coming back from them is the
    // whole check.
    cMessengerRetain(nullptr);
    cMessengerRelease(nullptr);
}

} // namespace
} // namespace vx
