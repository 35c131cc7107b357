// "Messenger_drv" against a server of the C interface on 127.0.0.1: values both ways, timed and blocking
// receives, binding refusals, connection errors, message and close callbacks, and callback failures.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <stdexcept>
#include <string>

#include "ScriptSupport.h"
#include "capi/CApiPeers.h"

namespace vx::test {
namespace {

// A server whose admission keeps the server's end of the first client as `peer`.
class ScriptMessenger : public ::testing::Test {
protected:
    // Runs before each test. The admission callback has to be in place before listen, which gets
    // the address of admission and may then serve a client.
    void SetUp() override {
        admission.onValue = [this](CMessengerHandle* pending, CVarHandle*, int* accept) {
            // The fixture keeps the handle after the callback has returned, so it takes a
            // reference of its own here; connectScript hands that reference to peer, which gives
            // it back on reset.
            cMessengerRetain(pending);
            *accept = 1;
            // A promise takes one value only: a second admitted client would make set_value throw,
            // so a test lets just one messenger get as far as admission.
            admitted.set_value(pending);
            return nullptr;
        };
        listening = listen(runtime.get(), &admission);
    }
    // Everything is let go here rather than in the destructors, because the drain at the end has
    // to come after the last release. The script's messenger goes first, then the server's end,
    // the server and the runtime.
    void TearDown() override {
        script = cvar();
        peer.reset();
        listening.server.reset();
        runtime.reset();
        // The drain's outcome is part of every test of this fixture: an error it reports fails a
        // test whose own checks all passed.
        EXPECT_EQ(outcome(cTessarinDrain()), "ok");
    }

    // Connects the script's messenger, sends the first message and takes the server's answer to it.
    void connectScript() {
        ASSERT_TRUE(bool(script.call(cfunc("connect", "127.0.0.1", listening.port))));
        // The server sees this first message in onValue, so without it admitted would stay unset
        // and the wait below would run out.
        script.call(cfunc("send", named("script")));
        // get_future may be called once per promise, which limits connectScript to one call per
        // test.
        auto admittedPeer = admitted.get_future();
        ASSERT_EQ(admittedPeer.wait_for(kPatience), std::future_status::ready);
        // Adopts the reference taken in SetUp; no second retain is needed.
        peer.reset(admittedPeer.get());
    }
    // Bounded by a timeout, so a value that does not come shows up as a failed comparison instead
    // of a test that hangs.
    cvar receiveScript() { return script.call(cfunc("receive", kWaitSeconds)); }

    // A callback that fails on integers: checkCallbacks reports the failure once, and the messenger,
    // closed by it, reports it to receive.
    void expectCallbackFailure(std::function<cvar(const cvar&)> fail, const char* message) {
        // Returning true takes the value, so the server's answer at connection is logged and
        // consumed. An integer goes to fail, which throws.
        script.call(cfunc("onMessage", oneArgument([this, fail](const cvar& value) {
                              log.add(text(value.deref()));
                              return value.isInteger() ? fail(value) : cvar(true);
                          })));
        // The callback is set before the connection exists, so that it also gets the very first
        // answer.
        connectScript();
        // Waiting for the log entry proves that the callback has already run once with success;
        // the check that follows then means "no failure" and not "not called yet".
        ASSERT_TRUE(log.waitForCount(text(authenticated())));
        EXPECT_TRUE(script.call(cfunc("checkCallbacks")).isNone());
        EXPECT_EQ(send(peer.get(), cvar(1)), "ok");
        std::string reported;
        // The value 1 travels to the script's side on its own time, so the call is polled. The
        // poll that meets the failure also uses it up, which is why its text is kept in reported.
        ASSERT_TRUE(eventually([&] {
            reported = errorOf([&] { script.call(cfunc("checkCallbacks")); });
            return reported != "<no error>";
        }));
        EXPECT_EQ(reported, message);
        // The second half of "once": the report was consumed by the successful poll above.
        EXPECT_TRUE(script.call(cfunc("checkCallbacks")).isNone());
        EXPECT_EQ(errorOf([&] { script.call(cfunc("receive")); }), message);
    }

    // Outlive every handle and callback of the test.
    Host admission;
    // Declared ahead of the runtime and the handles, and so destroyed after them, since members go
    // in reverse order.
    std::promise<CMessengerHandle*> admitted;
    EventLog log;
    // Made while the fixture is constructed, because SetUp already needs it for listen.
    Runtime runtime = makeRuntime();
    Listening listening{};
    Messenger peer;
    cvar script = makeObject("Messenger_drv");
};

// Sends a nested value from script to server and a string back, reading each on the other side.
TEST_F(ScriptMessenger, ValuesCrossBothWays) {
    connectScript();
    // Takes the authentication answer out of the way; left in place, it would be what the later
    // receive returns instead of "back".
    EXPECT_EQ(receiveScript(), authenticated());
    cvar value;
    // Mixes an integer, a string, a double and an empty vector inside a map entry, so the
    // comparison covers nesting and element types in one round trip.
    value["list"] = vec({1, "two", 3.5, vec({})});
    EXPECT_TRUE(script.call(cfunc("send", value)).isNone());
    const Var there = receive(peer.get());
    ASSERT_TRUE(there);
    EXPECT_EQ(unbind(there), value);
    EXPECT_EQ(send(peer.get(), cvar("back")), "ok");
    EXPECT_EQ(text(script.call(cfunc("receive"))), "\"back\"");
    // With a timeout of 0 an empty inbox gives null at once, which also shows that "back" was
    // delivered a single time.
    EXPECT_TRUE(script.call(cfunc("receive", 0)).isNull());
}

// Covers timeouts that are refused and values that may not cross a connection.
TEST_F(ScriptMessenger, ReceiveTimeoutsAndBindingRefusals) {
    // No connection has been made yet, and a zero timeout still answers null instead of failing.
    EXPECT_TRUE(script.call(cfunc("receive", 0)).isNull());
    EXPECT_EQ(errorOf([&] { script.call(cfunc("receive", std::numeric_limits<double>::infinity())); }),
              "receive timeout must be finite");
    EXPECT_EQ(errorOf([&] { script.call(cfunc("receive", std::nan(""))); }),
              "receive timeout must be finite");
    // 1e300 is finite, so it passes the first check and is refused by a separate one with a
    // message of its own.
    EXPECT_EQ(errorOf([&] { script.call(cfunc("receive", 1e300)); }), "invalid receive timeout");
    connectScript();
    EXPECT_EQ(receiveScript(), authenticated());
    // Has to outlive the array below, whose entries refer to it by reference and by address.
    cvar target(1);
    // Two of the three offenders sit inside a vector, so looking at the outermost value alone
    // would not be enough to refuse them.
    const cvar refused[] = {vec({oneArgument(nullptr)}), cvar::reference(target),
                            vec({cvar::pointer(&target)})};
    for (const cvar& value : refused)
        EXPECT_EQ(errorOf([&] { script.call(cfunc("send", value)); }),
                  "pointer, object and reference values need an explicit binding");
    script.call(cfunc("send", 2));
    const Var next = receive(peer.get());
    ASSERT_TRUE(next);
    EXPECT_EQ(unbind(next), cvar(2)) << "the refused values were not sent";
}

// Walks through a refused port, bad host arguments and a second connect, first on an open and then
// on a closed messenger.
TEST_F(ScriptMessenger, ConnectionErrors) {
    const cvar other = makeObject("Messenger_drv");
    const std::string refused = errorOf([&] { other.call(cfunc("connect", "127.0.0.1", unusedPort())); });
    // Only the system's text for the error is searched for; the wording around it is left open and
    // printed on failure.
    EXPECT_NE(refused.find(std::strerror(ECONNREFUSED)), std::string::npos) << refused;
    // The length 11 counts nine characters of address, the NUL and the "x". The port is a live
    // one, so a host cut at the NUL would have connected instead of failing.
    EXPECT_EQ(errorOf([&] { other.call(cfunc("connect", cvar(cstr("127.0.0.1\0x", 11)), listening.port)); }),
              "host contains NUL");
    EXPECT_EQ(errorOf([&] { other.call(cfunc("connect", 1, listening.port)); }), "var holds a non-string");
    connectScript();
    // The second connect fails without harm to the first: the answer is still received below.
    EXPECT_EQ(errorOf([&] { script.call(cfunc("connect", "127.0.0.1", listening.port)); }),
              "messenger socket exists or is closed");
    EXPECT_EQ(receiveScript(), authenticated());
    EXPECT_TRUE(script.call(cfunc("close")).isNone());
    // Closing is final. The messenger gives the same refusal as while connected, so a new
    // connection needs a new object.
    EXPECT_EQ(errorOf([&] { script.call(cfunc("connect", "127.0.0.1", listening.port)); }),
              "messenger socket exists or is closed");
    EXPECT_TRUE(script.call(cfunc("receive")).isNull()) << "a closed messenger does not wait";
}

// Uses one callback that takes integers and rewrites whatever else arrives.
TEST_F(ScriptMessenger, MessageCallbacksTakeOrChangeValues) {
    // Taken values never reach receive; a value left by the callback arrives as it was changed.
    script.call(cfunc("onMessage", oneArgument([this](const cvar& message) {
                          const bool isInteger = message.isInteger();
                          // The message comes in as a reference, and writing through ref_ replaces
                          // the value that receive will later hand out. The string "x" becomes
                          // ["x" "seen"].
                          if (!isInteger) *message.ref_ = vec({message.deref(), "seen"});
                          log.add(text(message.deref()));
                          // True means taken, false leaves the value for receive; the flag was
                          // computed before the message could be overwritten.
                          return cvar(isInteger);
                      })));
    connectScript();
    const cvar answer = receiveScript();
    EXPECT_EQ(text(answer), text(vec({authenticated(), "seen"})));
    EXPECT_EQ(send(peer.get(), cvar(7)), "ok");
    EXPECT_EQ(send(peer.get(), cvar("x")), "ok");
    EXPECT_EQ(text(receiveScript()), "[\"x\" \"seen\"]") << "7 was taken by the callback";
    // No wait is needed: 7 was sent before "x", and "x" has already come through.
    EXPECT_EQ(log.count("7"), 1u);
    // Null clears the callback: values wait for receive as they came.
    script.call(cfunc("onMessage", cvar()));
    // 8 is an integer, which the old callback would have taken, so receiving it proves that the
    // callback is gone.
    EXPECT_EQ(send(peer.get(), cvar(8)), "ok");
    EXPECT_EQ(text(receiveScript()), "8");
    EXPECT_TRUE(script.call(cfunc("checkCallbacks")).isNone());
}

// The text of a standard exception is expected to reach the script unchanged.
TEST_F(ScriptMessenger, AStandardFailureOfACallbackIsReportedOnce) {
    expectCallbackFailure([](const cvar&) -> cvar { throw std::runtime_error("boom"); }, "boom");
}

// An int has no message to pass on, so a fixed text stands in for it.
TEST_F(ScriptMessenger, AnyOtherFailureOfACallbackIsReportedOnce) {
    expectCallbackFailure([](const cvar&) -> cvar { throw 42; }, "object callback failed");
}

// Tries wrong callbacks on both setters, then checks that the messenger still works.
TEST_F(ScriptMessenger, CallbackArgumentsAreChecked) {
    struct Case {
        const char* method;
        cvar callback;
        const char* message;
    };
    // Two refusals are told apart: a value that is no object at all, and an object that is not a
    // callable of the right argument count.
    const Case cases[] = {
        {"onMessage", cvar(7), "var holds a non-object"},
        {"onMessage", zeroArgument([] { return cvar(); }), "type mismatch, expected: one-argument callback"},
        {"onMessage", makeObject("drv"), "type mismatch, expected: one-argument callback"},
        {"onClose", oneArgument([](const cvar&) { return cvar(); }),
         "type mismatch, expected: zero-argument callback"},
        {"onClose", "x", "var holds a non-object"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorOf([&] { script.call(cfunc(c.method, c.callback)); }), c.message) << c.method;
    cvar nothing;
    // The reference is looked through, so a null behind it counts as null and not as a callback of
    // the wrong type.
    EXPECT_TRUE(script.call(cfunc("onClose", cvar::reference(nothing))).isNone())
        << "a reference to null clears";
    // A refused callback changes nothing: values still wait for receive.
    connectScript();
    EXPECT_EQ(receiveScript(), authenticated());
}

// Sets both callbacks and then drops the server's end of the connection.
TEST_F(ScriptMessenger, TheCloseCallbackRunsWhenThePeerGoes) {
    script.call(cfunc("onMessage", oneArgument([this](const cvar& message) {
                          log.add("message " + text(message.deref()));
                          return cvar(true);
                      })));
    script.call(cfunc("onClose", zeroArgument([this] {
                          log.add("closed");
                          return cvar(1);
                      })));
    connectScript();
    // Proves that the first callback survived setting the second, and that the connection was up
    // before it is ended.
    ASSERT_TRUE(log.waitForCount("message " + text(authenticated())));
    peer.reset();
    EXPECT_TRUE(log.waitForCount("closed"));
    // Both slots were kept when the second was set.
    EXPECT_EQ(log.count("closed"), 1u);
    // The one message was taken by its callback and the connection is gone, so a receive without a
    // timeout returns null instead of blocking.
    EXPECT_TRUE(script.call(cfunc("receive")).isNull());
}

} // namespace
} // namespace vx::test
