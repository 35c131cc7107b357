// The engine: one client at a time, answers by "#callId", the log of refused requests, pushes and
// the client's departure.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <mutex>

#include "cluster/ClusterSupport.h"
#include "vx/CEngine.h"
#include "vx/CError.h"

namespace vx::test {
namespace {

// Takes requests with "take" set, writing "handled" into them.
class RecordingEngine : public CEngine {
public:
    using CEngine::CEngine;
    using CEngine::handle;
    // Shutting down must happen here, while `log` and the overrides still exist. By the time the
    // base destructor runs, this part of the object is gone.
    ~RecordingEngine() { shutdown(); }

    // The request is changed in place, and that same value goes back as the answer. Returning
    // false leaves it untouched and marks it as refused.
    bool handle(cvar& value) override {
        if (!value.isMap() || !value.has("take")) return false;
        value["handled"] = cvar(true);
        return true;
    }
    cstr name() const override { return "recording"; }
    void didDisconnect() override { log.add("disconnected"); }

    EventLog log;
};

cvar configurationFor(int port) {
    cvar configuration;
    configuration["port"] = cvar(int64_t(port));
    return configuration;
}

// A callId of 0 leaves the key out altogether; a test that wants an explicit 0 has to set it
// itself.
cvar request(int64_t callId, bool take) {
    cvar r;
    if (callId) r["#callId"] = cvar(callId);
    if (take) r["take"] = cvar(true);
    return r;
}

// Standard output goes to a pipe while it lives.
class CapturedOutput {
public:
    CapturedOutput() {
        // Text still buffered from before must reach the real output, not the pipe.
        std::cout.flush();
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        read_ = fds[0];
        // The duplicate remembers the real output for the destructor. Once descriptor 1 points at
        // the pipe, the original write end is a spare and is closed.
        saved_ = ::dup(STDOUT_FILENO);
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[1]);
    }
    ~CapturedOutput() {
        // Flushing comes before the switch back, so that captured text doesn't spill into the real
        // output.
        std::cout.flush();
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        ::close(read_);
    }
    // Reads until a newline arrives; the text so far when kPatience passes first.
    std::string line() {
        std::string text;
        char c;
        while (text.empty() || text.back() != '\n') {
            pollfd entry{read_, POLLIN, 0};
            // A timeout gives 0 and a failure -1, and both end the line. The wait starts anew for
            // each byte. Reading single bytes leaves whatever follows the newline for the next
            // call.
            if (::poll(&entry, 1, int(std::chrono::milliseconds(kPatience).count())) != 1) break;
            if (::read(read_, &c, 1) != 1) break;
            text += c;
        }
        return text;
    }

private:
    int read_ = -1;
    int saved_ = -1;
};

class EngineTest : public ::testing::Test {
protected:
    EngineTest() : engine(pool, configurationFor(port)) {}

    // Returns only after reading the engine's reply to the first message, so a test can send
    // requests straight away.
    std::unique_ptr<RawPeer> client() {
        auto peer = std::make_unique<RawPeer>(pool, port, cvar(true));
        EXPECT_EQ(peer->next(), tagged("authenticated"));
        return peer;
    }

    // The order of these members matters: the engine is built from the pool and the port, so it
    // comes last, and it is destroyed before the pool it uses.
    StartedPool pool;
    const int port = unusedPort();
    RecordingEngine engine;
};

TEST_F(EngineTest, TakenRequestsWithACallIdComeBackAsTheHandlerLeftThem) {
    auto peer = client();
    peer->messenger->send(request(7, true));
    const cvar answer = peer->next();
    EXPECT_EQ(int64_t(answer.at("#callId")), 7);
    EXPECT_TRUE(bool(answer.at("handled")));
    // No call id, or 0: handled without an answer.
    peer->messenger->send(request(0, true));
    cvar zero = request(0, true);
    zero["#callId"] = cvar(int64_t(0));
    peer->messenger->send(zero);
    peer->messenger->send(request(8, true));
    // An answer to either request without a usable id would be read here in place of the one for
    // 8.
    EXPECT_EQ(int64_t(peer->next().at("#callId")), 8);
}

TEST_F(EngineTest, ARefusedRequestIsLoggedCutShortAndGetsNoAnswer) {
    auto peer = client();
    CapturedOutput output;
    cvar small = request(3, false);
    peer->messenger->send(small);
    EXPECT_EQ(output.line(), "failed to handle: " + small.toString() + "\n");
    cvar large = request(4, false);
    // The 1000 characters push the printed request past 200, so the log keeps the first 200 and
    // adds "...". The small request above is logged whole.
    large["payload"] = cvar(cstr(1000, 'x'));
    peer->messenger->send(large);
    const std::string logged = output.line();
    EXPECT_EQ(logged, "failed to handle: " + large.toString().substr(0, 200) + "...\n");
    // Silence is the expected outcome, so the wait is kept short instead of using the full
    // patience.
    EXPECT_TRUE(peer->next(0.2).isNull());
}

TEST_F(EngineTest, ARequestThatIsNotAMapClosesTheClient) {
    auto peer = client();
    peer->messenger->send(cvar("just text"));
    EXPECT_TRUE(engine.log.waitForCount("disconnected"));
    EXPECT_TRUE(peer->closesWithoutMessage());
}

TEST_F(EngineTest, OneClientAtATimeAndTheNextAfterItLeaves) {
    auto first = client();
    // Built directly because `client()` expects to be admitted, and this peer must be turned away.
    RawPeer second(pool, port, cvar(true));
    EXPECT_TRUE(second.closesWithoutMessage());
    first.reset();
    ASSERT_TRUE(engine.log.waitForCount("disconnected"));
    // The place is free once didDisconnect has returned: a peer that comes while it still runs is
    // refused as the second was, and the next one is admitted.
    std::unique_ptr<RawPeer> third;
    // Each refused peer is dropped at the end of its round and a new one tries, until one is
    // admitted or the deadline fails the test.
    for (const auto until = std::chrono::steady_clock::now() + kPatience; !third;) {
        auto peer = std::make_unique<RawPeer>(pool, port, cvar(true));
        if (peer->next() == tagged("authenticated"))
            third = std::move(peer);
        else
            ASSERT_LT(std::chrono::steady_clock::now(), until);
    }
    third->messenger->send(request(5, true));
    EXPECT_EQ(int64_t(third->next().at("#callId")), 5);
    // Refused peers never became clients, so only the first one's departure is logged.
    EXPECT_EQ(engine.log.count("disconnected"), 1u);
}

TEST_F(EngineTest, SendPushesToTheClientOnceOneIsAdmitted) {
    cvar push = tagged("push");
    // With no client the push fails at once with an error.
    EXPECT_EQ(errorOf([&] { engine.send(push); }), "engine has no connected client");
    auto peer = client();
    engine.send(push);
    EXPECT_EQ(peer->next(), push);
}

TEST(EngineConfigurationTest, PortMissingOrInUseFailsTheConstructor) {
    StartedPool pool;
    // An empty map fails on the missing port, while a value that isn't a map fails earlier, on the
    // lookup itself, with another message.
    EXPECT_EQ(errorOf<COutOfRangeError>([&] { RecordingEngine engine(pool, cvar(cvar::map_t{})); }),
              "unordered_map::at: key not found");
    EXPECT_EQ(errorOf([&] { RecordingEngine engine(pool, cvar("not a map")); }), "var contains a non-map");
    // The listener holds its port for the rest of the test, so the engine's bind to the same port
    // must fail.
    LoopbackListener taken;
    SecretSetting secret(std::nullopt);
    EXPECT_EQ(errorOf<CSocketError>([&] {
                  RecordingEngine engine(pool, configurationFor(taken.port()));
              }).rfind("server bind", 0),
              0u);
}

} // namespace
} // namespace vx::test
