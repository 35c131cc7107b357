// The cluster master with workers on plain messengers: admission, the worker set, the "worker"
// entry, broadcasting and shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

#include "cluster/ClusterSupport.h"
#include "vx/CError.h"
#include "vx/CMaster.h"

namespace vx::test {
namespace {

class RecordingMaster : public CMaster {
public:
    using CMaster::CMaster;
    using CMaster::handle;
    ~RecordingMaster() override { shutdown(); }

    void didAdmit(CMessenger* worker) override {
        log.add("admitted");
        if (shutdownInsideDidAdmit) {
            std::lock_guard lock(mutex);
            refusal = errorOf([&] { shutdown(); });
        }
        (void)worker;
    }
    // "echo" goes back to the sender through the "worker" entry; everything else is refused.
    bool handle(cvar& value) override {
        if (value.isMap() && value.has("#") && value.at("#").asText() == "echo") {
            auto* worker = static_cast<CMessenger*>(value.at("worker").asPointer());
            cvar answer = tagged("echoed");
            answer["from"] = cvar(int64_t(reinterpret_cast<intptr_t>(worker)));
            worker->send(std::move(answer));
            return true;
        }
        return CMaster::handle(value);
    }
    size_t workers() {
        std::lock_guard lock(mutex_);
        return workers_.size();
    }

    EventLog log;
    std::atomic<bool> shutdownInsideDidAdmit{false};
    std::mutex mutex;
    std::string refusal;
};

class MasterTest : public ::testing::Test {
protected:
    MasterTest() : port(unusedPort()), master(pool, port) { master.listen(); }

    std::unique_ptr<RawPeer> admittedPeer(const cvar& first = cvar(true)) {
        auto peer = std::make_unique<RawPeer>(pool, port, first);
        EXPECT_EQ(peer->next(), tagged("authenticated"));
        return peer;
    }

    StartedPool pool;
    int port;
    RecordingMaster master;
};

TEST_F(MasterTest, AnyFirstMessageAdmitsAWorker) {
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (const cvar& first : {cvar(true), cvar("anything"), cvar(cvar::map_t{})})
        peers.push_back(admittedPeer(first));
    EXPECT_TRUE(master.log.waitForCount("admitted", 3));
    EXPECT_EQ(master.workers(), 3u);
}

TEST_F(MasterTest, MessagesCarryTheSendingWorker) {
    auto first = admittedPeer();
    auto second = admittedPeer();
    ASSERT_TRUE(master.log.waitForCount("admitted", 2));
    first->messenger->send(tagged("echo"));
    second->messenger->send(tagged("echo"));
    const cvar a = first->next(), b = second->next();
    ASSERT_EQ(a.at("#").asText(), "echoed");
    ASSERT_EQ(b.at("#").asText(), "echoed");
    EXPECT_NE(int64_t(a.at("from")), int64_t(b.at("from")));
}

TEST_F(MasterTest, AnUnrecognisedMessageClosesThatWorkerOnly) {
    auto bad = admittedPeer();
    auto good = admittedPeer();
    ASSERT_TRUE(eventually([&] { return master.workers() == 2; }));
    bad->messenger->send(tagged("nonsense"));
    EXPECT_TRUE(bad->closesWithoutMessage());
    EXPECT_TRUE(eventually([&] { return master.workers() == 1; }));
    good->messenger->send(tagged("echo"));
    EXPECT_EQ(good->next().at("#").asText(), "echoed");
}

TEST_F(MasterTest, BroadcastReachesEveryWorkerButTheExceptedOne) {
    master.broadcast(CMaster::Map{}); // no workers: nothing happens
    auto first = admittedPeer();
    auto second = admittedPeer();
    ASSERT_TRUE(eventually([&] { return master.workers() == 2; }));
    // Which messenger is which peer: each learns its own address through an echo.
    first->messenger->send(tagged("echo"));
    const int64_t firstAddress = int64_t(first->next().at("from"));
    CMaster::Map news;
    news["#"] = cvar("news");
    master.broadcastExcept(reinterpret_cast<CMessenger*>(intptr_t(firstAddress)), news);
    master.broadcastNow(news);
    EXPECT_EQ(second->next().at("#").asText(), "news");
    EXPECT_EQ(second->next().at("#").asText(), "news");
    EXPECT_EQ(first->next().at("#").asText(), "news");
    EXPECT_TRUE(first->next(0.2).isNull());
}

TEST_F(MasterTest, AfterShutdownPeersAreRejectedAndCallsRefused) {
    auto peer = admittedPeer();
    EXPECT_TRUE(master.shutdown());
    EXPECT_TRUE(peer->closesWithoutMessage());
    EXPECT_FALSE(master.shutdown());
    EXPECT_EQ(errorOf([&] { master.listen(); }), "master is shut down");
    EXPECT_EQ(errorOf([&] { master.broadcast(CMaster::Map{}); }), "master is shut down");
    EXPECT_EQ(master.workers(), 0u);
}

TEST_F(MasterTest, ShutdownInsideDidAdmitIsRefused) {
    master.shutdownInsideDidAdmit = true;
    auto peer = admittedPeer();
    ASSERT_TRUE(master.log.waitForCount("admitted"));
    {
        std::lock_guard lock(master.mutex);
        EXPECT_EQ(master.refusal, "master shutdown must run outside its callbacks");
    }
    EXPECT_TRUE(master.shutdown());
}

TEST_F(MasterTest, ConcurrentShutdownsReturnTrueOnce) {
    auto peer = admittedPeer();
    auto one = std::async(std::launch::async, [&] { return master.shutdown(); });
    auto two = std::async(std::launch::async, [&] { return master.shutdown(); });
    const bool a = one.get(), b = two.get();
    EXPECT_NE(a, b);
}

TEST(MasterSecretTest, WithASecretOnlyPeersThatProveItAreAdmitted) {
    SecretSetting secret(std::string("s3cret"));
    StartedPool pool;
    const int port = unusedPort();
    RecordingMaster master(pool, port);
    master.listen();
    cvar wrong, right;
    wrong["secret"] = cvar("guess");
    right["secret"] = cvar("s3cret");
    for (const cvar& first : {cvar(true), wrong}) {
        RawPeer peer(pool, port, first);
        EXPECT_TRUE(peer.closesWithoutMessage()) << first.toString();
    }
    // Every interface listens with a secret, so a loopback address other than 127.0.0.1 reaches it.
    RawPeer peer(pool, port, right, "127.0.0.2");
    EXPECT_EQ(peer.next(), tagged("authenticated"));
    // The reply is queued before the admission hook runs, so the peer may read it first.
    EXPECT_TRUE(master.log.waitForCount("admitted"));
    EXPECT_EQ(master.log.count("admitted"), 1u);
}

TEST(MasterSecretTest, WithoutASecretOnlyTheLoopbackInterfaceListens) {
    SecretSetting secret(std::nullopt);
    StartedPool pool;
    const int port = unusedPort();
    RecordingMaster master(pool, port);
    master.listen();
    CMessenger elsewhere(pool, nullptr);
    EXPECT_NE(errorOf([&] { elsewhere.connect("127.0.0.2", port); }), "<no error>");
    RawPeer peer(pool, port, cvar(true));
    EXPECT_EQ(peer.next(), tagged("authenticated"));
}

} // namespace
} // namespace vx::test
