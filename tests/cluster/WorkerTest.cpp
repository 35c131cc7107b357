// The cluster worker: retries while no master listens, the admission reply, refused messages, the
// end of the master connection and shutdown.
#include <gtest/gtest.h>

#include <netdb.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>

#include "cluster/ClusterSupport.h"
#include "vx/CError.h"
#include "vx/CMaster.h"
#include "vx/CWorker.h"

namespace vx::test {
namespace {

// Sends `greeting` (when it is not null) to every worker it admits.
class GreetingMaster : public CMaster {
public:
    using CMaster::CMaster;
    // Shutting down here comes before `greeting` is destroyed and while `didAdmit` still resolves
    // to this class; in the base destructor both would be over.
    ~GreetingMaster() override { shutdown(); }
    void didAdmit(CMessenger* worker) override {
        if (!greeting.isNull()) worker->send(greeting);
    }
    // Set it before `listen()`, since `didAdmit` reads it as soon as a worker is admitted.
    cvar greeting;
};

class RecordingWorker : public CWorker {
public:
    using CWorker::CWorker;
    using CWorker::handle;
    ~RecordingWorker() override { shutdown(); }

    // A "poke" message makes the worker call its own `shutdown()` from inside the callback and
    // logs the text of the resulting error. Everything else takes the normal path through
    // `CWorker`.
    bool handle(cvar& value) override {
        if (value.isMap() && value.has("#") && value.at("#").asText() == "poke") {
            log.add(errorOf([&] { shutdown(); }));
            return true;
        }
        return CWorker::handle(value);
    }
    void didAuthenticate(cvar&) override { log.add("authenticated"); }
    void didDisconnect() override { log.add("disconnected"); }
    // The error the connection failed with.
    std::string failure() {
        // Meant for after "disconnected" was logged: a receive on the closed messenger throws the
        // error that ended the connection.
        cvar out;
        return errorOf([&] { messenger_->receive(out, 0.0); });
    }

    EventLog log;
};

class WorkerTest : public ::testing::Test {
protected:
    // The fixture owns the pool, while masters and workers are locals of the tests, so they are
    // shut down before the pool goes.
    StartedPool pool;
    const int port = unusedPort();
};

TEST_F(WorkerTest, WithoutAMasterTenAttemptsEndInTheConnectError) {
    RecordingWorker worker(pool, "127.0.0.1", port);
    // The pauses add up to 4.5 seconds; the lower bound of 4.4 leaves a little room for timing.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(errorOf<CSocketError>([&] { worker.connect(cvar(true)); }),
              std::string("connect: ") + std::strerror(ECONNREFUSED));
    // Nine pauses of half a second lie between the ten attempts.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4400));
}

TEST_F(WorkerTest, AHostThatCannotBeResolvedFailsAtOnce) {
    // The top-level domain "invalid" is reserved and never resolves, so a working resolver gives a
    // lasting failure.
    RecordingWorker worker(pool, "no-such-host.invalid", port);
    const auto start = std::chrono::steady_clock::now();
    const std::string error = errorOf<CSocketError>([&] { worker.connect(cvar(true)); });
    // A temporary failure says nothing about how the worker treats a host that does not exist, so
    // the test cannot judge it.
    if (error.find(::gai_strerror(EAI_AGAIN)) != std::string::npos)
        GTEST_SKIP() << "the resolver reports a temporary failure here";
    EXPECT_EQ(error.rfind("resolve host: ", 0), 0u) << error;
    // The limit lies below a single half-second pause, which shows that no second attempt was
    // made.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
}

TEST_F(WorkerTest, ShutdownCancelsAConnectThatWaitsBetweenAttempts) {
    RecordingWorker worker(pool, "127.0.0.1", port);
    const std::string busy = "worker already connected or connecting";
    // Connects again whenever its connect ends in refusal, until shutdown stops it.
    auto connecting = std::async(std::launch::async, [&] {
        std::string error;
        // The busy error can come up here when the probing connect of the main thread gets in
        // first. A refusal means that all attempts were used up. Both lead to another round, and
        // any other text ends the loop.
        do
            error = errorOf([&] { worker.connect(cvar(true)); });
        while (error == busy || error.rfind("connect: ", 0) == 0);
        return error;
    });
    // A second connect is refused while the first one runs.
    ASSERT_TRUE(eventually([&] { return errorOf([&] { worker.connect(cvar(true)); }) == busy; }));
    const auto start = std::chrono::steady_clock::now();
    // The call that does the shutdown returns true; the repeated one further down returns false.
    EXPECT_TRUE(worker.shutdown());
    EXPECT_EQ(connecting.get(), "worker connection cancelled by shutdown");
    // A connect that ran on through its remaining pauses could take up to 4.5 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_FALSE(worker.shutdown());
    EXPECT_EQ(errorOf([&] { worker.connect(cvar(true)); }), "worker is shut down");
}

TEST_F(WorkerTest, AuthenticatedArrivesOnceAndOtherMessagesCloseTheConnection) {
    GreetingMaster master(pool, port);
    master.greeting = tagged("hello");
    master.listen();
    RecordingWorker worker(pool, "127.0.0.1", port);
    worker.connect(cvar(true));
    ASSERT_TRUE(worker.log.waitForCount("disconnected"));
    // Counted only after the disconnect, when no further message can arrive on this connection.
    EXPECT_EQ(worker.log.count("authenticated"), 1u);
    EXPECT_EQ(worker.failure(), "unrecognized message: " + tagged("hello").toString());
    // The closed messenger stays until shutdown.
    EXPECT_EQ(errorOf([&] { worker.connect(cvar(true)); }), "worker already connected or connecting");
}

TEST_F(WorkerTest, ShutdownInsideTheHandlerIsRefused) {
    GreetingMaster master(pool, port);
    master.greeting = tagged("poke");
    master.listen();
    RecordingWorker worker(pool, "127.0.0.1", port);
    worker.connect(cvar(true));
    // Waiting for the log entry makes sure the handler has run before the shutdown from outside,
    // which could otherwise overtake the message.
    EXPECT_TRUE(worker.log.waitForCount("worker shutdown must run outside its callbacks"));
    EXPECT_TRUE(worker.shutdown());
    // The refused shutdown left the connection open, and a shutdown by the worker itself is not
    // reported as a disconnect.
    EXPECT_EQ(worker.log.count("disconnected"), 0u);
}

TEST_F(WorkerTest, AWorkerLearnsThatItsMasterWentAway) {
    // Held by pointer so that the master can be destroyed while the worker is still alive.
    auto master = std::make_unique<GreetingMaster>(pool, port);
    master->listen();
    RecordingWorker worker(pool, "127.0.0.1", port);
    worker.connect(cvar(true));
    // Without this wait the master could go before it had admitted the worker, which would be a
    // different case.
    ASSERT_TRUE(worker.log.waitForCount("authenticated"));
    master.reset();
    EXPECT_TRUE(worker.log.waitForCount("disconnected"));
}

TEST_F(WorkerTest, ARefusedWorkerLearnsIt) {
    // The master starts listening under one secret and the worker connects under another. The
    // connect itself returns without an error; the refusal arrives afterwards as a disconnect
    // without an authentication.
    SecretSetting secret(std::string("right"));
    GreetingMaster master(pool, port);
    master.listen();
    RecordingWorker worker(pool, "127.0.0.1", port);
    {
        SecretSetting wrong(std::string("wrong"));
        worker.connect(cvar(true));
    }
    EXPECT_TRUE(worker.log.waitForCount("disconnected"));
    EXPECT_EQ(worker.log.count("authenticated"), 0u);
}

} // namespace
} // namespace vx::test
