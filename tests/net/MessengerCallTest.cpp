// Blocking calls that wait on the socket for their reply: callers on several threads of one messenger,
// other values, sends, timed receives and closes arriving while a caller waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/AdoptedSocket.h"
#include "net/NetTestSupport.h"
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

// Runs `answer` for every message the server's messenger gets; the values it does not take queue up.
class Answerer : public CMessengerDelegate {
public:
    bool handle(CMessenger* messenger, cvar& message) override { return answer(messenger, message); }
    void didClose(CMessenger*) override { closes.fetch_add(1); }

    std::function<bool(CMessenger*, cvar&)> answer = [](CMessenger*, cvar&) { return false; };
    std::atomic<int> closes{0};
};

// Keeps what reaches the client's delegate, in arrival order.
class Collector : public CMessengerDelegate {
public:
    bool handle(CMessenger*, cvar& message) override {
        std::lock_guard lock(mutex);
        values.push_back(message);
        return true;
    }
    std::vector<cvar> taken() {
        std::lock_guard lock(mutex);
        return values;
    }

    std::mutex mutex;
    std::vector<cvar> values;
};

class MessengerCall : public ::testing::Test {
protected:
    void SetUp() override {
        pool.start(4);
        client = std::make_unique<CMessenger>(pool, nullptr);
        ASSERT_TRUE(client->connect("127.0.0.1", listener.port()));
        server = std::make_unique<CMessenger>(pool, adopt(listener.accept()));
        server->setDelegate(&answerer);
    }
    void TearDown() override {
        client.reset();
        server.reset();
    }

    Answerer answerer;
    Collector collector;
    Pool pool;
    test::LoopbackListener listener;
    std::unique_ptr<CMessenger> client, server;
};

cvar request(int64_t thread, int64_t i) {
    cvar m;
    m["t"] = cvar(thread);
    m["i"] = cvar(i);
    return m;
}

// Every caller gets the reply to its own request or the refusal of a second pending call; the plain
// values the server sends around each reply reach the delegate complete and in order.
TEST_F(MessengerCall, CallersOnSeveralThreadsGetTheirOwnReplies) {
    constexpr int kThreads = 6;
    constexpr int64_t kCalls = 300;
    std::atomic<int64_t> plainSent{0};
    answerer.answer = [&](CMessenger* m, cvar& message) {
        // Before and after the reply, values the caller's own turn must hold for the delegate.
        const int64_t i = int64_t(message["i"]);
        for (int k = 0; k < int(i % 3); ++k)
            m->send(cvar(plainSent.fetch_add(1)));
        cvar answer;
        answer["t"] = message["t"];
        answer["i"] = message["i"];
        answer["square"] = cvar(i * i);
        m->reply(std::move(answer));
        if (i % 5 == 0) m->send(cvar(plainSent.fetch_add(1)));
        return true;
    };
    client->setDelegate(&collector);

    struct Outcome {
        int64_t replies = 0;
        int64_t refused = 0;
        std::string wrong;
    };
    std::vector<Outcome> outcomes(kThreads);
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t) {
        callers.emplace_back([&, t] {
            Outcome& outcome = outcomes[size_t(t)];
            for (int64_t i = 0; i < kCalls; ++i) {
                cvar reply;
                const std::string error = errorOf([&] { reply = client->call(request(t, i)); });
                if (error == "messenger call already pending") {
                    ++outcome.refused;
                    continue;
                }
                cvar expected = request(t, i);
                expected["square"] = cvar(i * i);
                if (error != "<no error>" || reply != expected) {
                    if (outcome.wrong.empty())
                        outcome.wrong =
                            error + " / " + std::string(reply.toString().data(), reply.toString().size());
                    continue;
                }
                ++outcome.replies;
            }
        });
    }
    for (auto& caller : callers)
        caller.join();
    int64_t replies = 0;
    for (const Outcome& outcome : outcomes) {
        EXPECT_EQ(outcome.wrong, "");
        EXPECT_EQ(outcome.replies + outcome.refused, kCalls);
        replies += outcome.replies;
    }
    EXPECT_GT(replies, 0);

    // A last call behind every plain value: once it returns, they have all arrived.
    cvar last = client->call(request(kThreads, 1));
    EXPECT_EQ(int64_t(last["square"]), 1);
    const int64_t sent = plainSent.load();
    std::vector<cvar> values;
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (int64_t((values = collector.taken()).size()) < sent && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(int64_t(values.size()), sent);
    for (int64_t n = 0; n < sent; ++n)
        ASSERT_EQ(values[size_t(n)], cvar(n)) << "at " << n;
}

// While a call waits for a reply that has not come, the messenger keeps working: another thread's
// send goes out, a timed receive ends at its deadline, a plain value reaches the receive queue, and
// the reply that comes last still reaches the caller.
TEST_F(MessengerCall, AWaitingCallLeavesTheMessengerWorking) {
    std::promise<void> asked;
    std::mutex held;
    CMessenger* answerTo = nullptr;
    answerer.answer = [&](CMessenger* m, cvar& message) {
        if (!message.has("#C")) return false;
        std::lock_guard lock(held);
        answerTo = m;
        asked.set_value();
        return true;
    };
    auto waiting = std::async(std::launch::async, [&] { return client->call(request(0, 7)); });
    ASSERT_EQ(asked.get_future().wait_for(kPatience), std::future_status::ready);

    client->send(cvar("while waiting"));
    cvar out;
    ASSERT_TRUE(server->receive(out, kWait));
    EXPECT_EQ(out, cvar("while waiting"));

    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(client->receive(out, 0.05));
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(50));

    auto receiving = std::async(std::launch::async, [&] {
        cvar value;
        return client->receive(value, kWait) ? value : cvar("nothing");
    });
    server->send(cvar("plain"));
    ASSERT_EQ(receiving.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(receiving.get(), cvar("plain"));
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);

    cvar answer;
    answer["done"] = cvar(true);
    {
        std::lock_guard lock(held);
        answerTo->reply(cvar(answer));
    }
    ASSERT_EQ(waiting.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(waiting.get(), answer);
}

// A caller waiting on the socket wakes with its error when its own messenger closes, when the peer
// closes, and when what arrives breaks a limit; a refused second call leaves the first waiting.
TEST_F(MessengerCall, AWaitingCallerWakesWithItsError) {
    struct Case {
        const char* name;
        std::function<void(CMessenger& client, CMessenger& server)> end;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"own close", [](CMessenger& client, CMessenger&) { client.close(); }, "messenger is not connected"},
        {"peer close", [](CMessenger&, CMessenger& server) { server.close(); }, "messenger is not connected"},
        {"oversized message",
         [](CMessenger& client, CMessenger& server) {
             client.setMessageSizeLimit(1024);
             server.send(cvar(std::string(4096, 'x')));
         },
         "messenger message too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        answerer.answer = [](CMessenger*, cvar&) { return false; };
        SetUp();
        auto waiting = std::async(std::launch::async, [&] { return errorOf([&] { client->call(cvar()); }); });
        cvar out;
        ASSERT_TRUE(server->receive(out, kWait));
        EXPECT_EQ(errorOf([&] { client->call(cvar()); }), "messenger call already pending");
        EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
        c.end(*client, *server);
        ASSERT_EQ(waiting.wait_for(kPatience), std::future_status::ready);
        EXPECT_EQ(waiting.get(), c.error);
    }
}

} // namespace
} // namespace vx
