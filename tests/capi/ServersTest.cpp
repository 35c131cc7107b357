// Server handles on 127.0.0.1: peers admitted or rejected by the admission callback, the pending
// messenger handle before and after the decision, admission errors, closing, and the argument checks.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "CApiPeers.h"
#include "capi/Server.h"

namespace vx {
namespace {

using test::Host;
using test::kPatience;
using test::Messenger;
using test::outcome;
using test::receive;
using test::unbind;
using test::Var;

// Follows a connection from the client's first message to the server's decision. The message
// reaches the Host's onValue callback together with a pending messenger handle, and the callback
// decides through `accept` or by returning an error. The client then sees either the authenticated
// reply or the end of its connection. A pending handle that is needed later must be retained
// inside the callback, and the tests pass it out through a promise. Servers and clients are locals
// of the test bodies, so they are gone before the fixture releases the runtime and drains.
constexpr const char* rejected = "CError: messenger admission was rejected";

// Whether the client was admitted: its first reply, or the end of the connection.
bool admitted(CMessengerHandle* client) {
    // This takes the reply off the client's queue, so ask only once per client; later receives
    // then return what the test itself sent.
    const Var reply = receive(client);
    if (!reply) return false;
    // A reply with other content fails the test but still counts as an admission.
    EXPECT_EQ(unbind(reply), test::authenticated());
    return true;
}

// Holds the callbacks and the runtime that the tests share; each test sets up `host` before it
// listens.
class ServersTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Released before the drain, so that the drain also covers the end of the runtime.
        runtime.reset();
        EXPECT_EQ(outcome(cTessarinDrain()), "ok");
    }

    // Still alive during teardown, so a callback set that is released as late as the final drain
    // still finds its host.
    Host host;
    test::Runtime runtime = test::makeRuntime();
};

TEST_F(ServersTest, WithoutAnAdmissionCallbackEveryPeerIsRejected) {
    // The null host means that no admission callback is installed.
    test::Listening listening = test::listen(runtime.get(), nullptr);
    const Messenger client = test::connectClient(runtime.get(), listening.port, test::named("any"));
    EXPECT_FALSE(admitted(client.get()));
}

TEST_F(ServersTest, TheAdmissionCallbackDecidesByTheFirstMessage) {
    std::promise<CMessengerHandle*> kept;
    std::vector<std::string> sessions;
    host.onValue = [&](CMessengerHandle* pending, CVarHandle* first, int* accept) {
        CVarHandle* session = nullptr;
        // The session can be read before the decision. One result is recorded per client, so the
        // bad and the good client together give two "ok" entries.
        sessions.push_back(outcome(cMessengerSession(pending, &session)));
        cVarRelease(session);
        *accept = cUnbindValue(first) == test::named("good");
        if (*accept) {
            // Only the accepted handle is retained. `kept` can be set just once, which fits
            // because only "good" gets this far.
            cMessengerRetain(pending);
            kept.set_value(pending);
        }
        return nullptr;
    };
    test::Listening listening = test::listen(runtime.get(), &host);
    const Messenger bad = test::connectClient(runtime.get(), listening.port, test::named("bad"));
    EXPECT_FALSE(admitted(bad.get()));
    const Messenger good = test::connectClient(runtime.get(), listening.port, test::named("good"));
    EXPECT_TRUE(admitted(good.get()));
    EXPECT_EQ(sessions, (std::vector<std::string>{"ok", "ok"}));

    // Decided, the kept handle owns its messenger and works on any thread.
    auto keptPeer = kept.get_future();
    ASSERT_EQ(keptPeer.wait_for(kPatience), std::future_status::ready);
    Messenger peer(keptPeer.get());
    EXPECT_EQ(test::send(peer.get(), cvar(5)), "ok");
    const Var got = receive(good.get());
    ASSERT_TRUE(got);
    EXPECT_EQ(unbind(got), cvar(5));
    // Its last release closes the connection on the cleanup thread.
    peer.reset();
    EXPECT_FALSE(receive(good.get()));
    // The server holds the callback set, so it has to go before the count can reach 1. The drain
    // follows here and not just in teardown, because the count is checked inside the test.
    listening.server.reset();
    EXPECT_EQ(outcome(cTessarinDrain()), "ok");
    EXPECT_EQ(host.releases, 1);
}

TEST_F(ServersTest, AcceptingWithoutKeepingThePendingHandleClosesTheConnection) {
    // Accepts without retaining, so nobody holds the handle once the callback has returned.
    host.onValue = [](CMessengerHandle*, CVarHandle*, int* accept) {
        *accept = 1;
        return nullptr;
    };
    test::Listening listening = test::listen(runtime.get(), &host);
    const Messenger client = test::connectClient(runtime.get(), listening.port, test::named("any"));
    // The reply may or may not go out before the messenger is deleted; then the connection ends.
    while (const Var reply = receive(client.get()))
        EXPECT_EQ(unbind(reply), test::authenticated());
    // Starts at 1, so the 0 expected below must come from the call.
    int connected = 1;
    EXPECT_EQ(outcome(cMessengerConnected(client.get(), &connected)), "ok");
    EXPECT_EQ(connected, 0);
}

TEST_F(ServersTest, APendingHandleIsUsableOnlyInsideItsCallbackAndLosesARejectedMessenger) {
    std::promise<CMessengerHandle*> kept;
    std::vector<std::string> inside;
    host.onValue = [&](CMessengerHandle* pending, CVarHandle*, int* accept) {
        int connected = 0;
        inside.push_back(outcome(cMessengerConnected(pending, &connected)));
        // The same call from a second thread is refused even while the callback is running. The
        // join keeps the two threads from using the vector at the same time and fixes the order of
        // the three results.
        std::thread([&] { inside.push_back(outcome(cMessengerConnected(pending, &connected))); }).join();
        inside.push_back(outcome(cTessarinDrain()));
        // Kept in spite of the rejection, to see how a handle answers once its messenger is gone.
        cMessengerRetain(pending);
        kept.set_value(pending);
        *accept = 0;
        return nullptr;
    };
    test::Listening listening = test::listen(runtime.get(), &host);
    const Messenger client = test::connectClient(runtime.get(), listening.port, test::named("any"));
    EXPECT_FALSE(admitted(client.get()));
    auto keptPeer = kept.get_future();
    ASSERT_EQ(keptPeer.wait_for(kPatience), std::future_status::ready);
    Messenger pending(keptPeer.get());
    EXPECT_EQ(inside, (std::vector<std::string>{
                          "ok", "CError: pending messenger is only usable inside its admission callback",
                          "CError: cannot drain from a callback or cleanup thread"}));

    // The server closes a rejected messenger, then deletes it, which tells the handle.
    int connected = 0;
    CVarHandle* out = nullptr;
    // The messenger is deleted some time after the client sees its connection end, so the handle's
    // answer is polled until it changes to the rejection.
    EXPECT_TRUE(test::eventually(
        [&] { return outcome(cMessengerConnected(pending.get(), &connected)) == rejected; }));
    EXPECT_EQ(test::send(pending.get(), cvar(1)), rejected);
    EXPECT_EQ(outcome(cMessengerReceive(pending.get(), &out, 0)), rejected);
    EXPECT_EQ(outcome(cMessengerClose(pending.get())), rejected);
    EXPECT_EQ(outcome(host.install(pending.get())), rejected);
    // Still answers without the messenger, and no callback error was stored.
    EXPECT_EQ(outcome(cMessengerCallbackError(pending.get())), "ok");
    // A matched pair, so the reference owned by `pending` is left for its destructor.
    cMessengerRetain(pending.get());
    cMessengerRelease(pending.get());
}

TEST_F(ServersTest, AnAdmissionErrorRejectsThePeerAndIsTakenOnce) {
    std::atomic<int> calls{0};
    host.onValue = [&](CMessengerHandle*, CVarHandle*, int* accept) {
        ++calls;
        *accept = 1; // the error wins
        return cErrorCreate("not you", 7);
    };
    test::Listening listening = test::listen(runtime.get(), &host);
    const Messenger client = test::connectClient(runtime.get(), listening.port, test::named("any"));
    EXPECT_FALSE(admitted(client.get()));
    EXPECT_EQ(calls, 1);
    // The error is kept on the server handle, since the rejected messenger does not survive to
    // hold it. The first read takes it and the second finds nothing.
    EXPECT_EQ(outcome(cServerCallbackError(listening.server.get())), "CError: not you");
    EXPECT_EQ(outcome(cServerCallbackError(listening.server.get())), "ok");
}

TEST_F(ServersTest, AFirstMessageThatFailsTheBindingCheckRejectsThePeer) {
    int calls = 0;
    host.onValue = [&](CMessengerHandle*, CVarHandle*, int* accept) {
        ++calls;
        *accept = 1;
        return nullptr;
    };
    test::Listening listening = test::listen(runtime.get(), &host);
    CServerDelegate& delegate = *listening.server;
    int target = 0;
    cvar first = cvar::pointer(&target);
    // Calls the admission step directly, with null for the other two arguments. Unlike the
    // messenger's handler, which throws the refusal, this returns false and only stores the error.
    // The count of 0 shows that the host was not asked.
    EXPECT_FALSE(delegate.admit(nullptr, nullptr, first));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(outcome(cServerCallbackError(listening.server.get())),
              "CError: pointer, object and reference values need an explicit binding");
}

TEST_F(ServersTest, ClosingTwiceSucceedsAndLeavesOnlyRetainReleaseAndTheCallbackError) {
    test::Listening listening = test::listen(runtime.get(), &host);
    CServerHandle* server = listening.server.get();
    EXPECT_EQ(outcome(cServerClose(server)), "ok");
    // Closing drops the callback set at once, with no drain in between.
    EXPECT_EQ(host.releases, 1);
    EXPECT_EQ(outcome(cServerClose(server)), "ok");
    EXPECT_EQ(outcome(cServerListen(server, 0)), "CError: server is closed");
    Host late;
    EXPECT_EQ(outcome(late.install(server)), "CError: server is closed");
    // A failed install does not take the callbacks over, so they are not released either and stay
    // with the caller.
    EXPECT_EQ(late.releases, 0);
    EXPECT_EQ(outcome(cServerCallbackError(server)), "ok");
    // Nothing listens any more.
    CMessengerHandle* client = nullptr;
    ASSERT_EQ(outcome(cMessengerCreate(runtime.get(), &client)), "ok");
    int connected = 0;
    EXPECT_EQ(outcome(cMessengerConnect(client, "127.0.0.1", 9, listening.port, &connected))
                  .rfind("CSocketError", 0),
              0u);
    cMessengerRelease(client);
    cServerRetain(server);
    cServerRelease(server);
}

TEST_F(ServersTest, EveryArgumentErrorIsAnErrorHandle) {
    // Starts out non-null, so the null below shows that the failing call cleared its output.
    CServerHandle* made = reinterpret_cast<CServerHandle*>(&made);
    EXPECT_EQ(outcome(cServerCreate(nullptr, &made)), "CError: null runtime handle");
    EXPECT_EQ(made, nullptr);
    // Here the calls run while the table is being filled, and the loop only compares the errors
    // they returned.
    const struct {
        const char* call;
        cError* error;
        const char* expected;
    } cases[] = {
        {"create", cServerCreate(runtime.get(), nullptr), "CError: null server output"},
        {"callback", cServerCallback(nullptr, nullptr, nullptr, nullptr), "CError: null server handle"},
        {"listen", cServerListen(nullptr, 0), "CError: null server handle"},
        {"close", cServerClose(nullptr), "CError: null server handle"},
        {"callback error", cServerCallbackError(nullptr), "CError: null server handle"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(c.error), c.expected) << c.call;
    // Errors of the server itself come through unchanged.
    test::Listening listening = test::listen(runtime.get(), nullptr);
    // The server is already listening, yet the bad port is what gets reported.
    EXPECT_EQ(outcome(cServerListen(listening.server.get(), -1)), "CError: invalid server port");
    cServerRetain(nullptr);
    cServerRelease(nullptr);
}

} // namespace
} // namespace vx
