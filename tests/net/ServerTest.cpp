// Servers on 127.0.0.1: listening, admitting or rejecting each peer by its first message, the hand-over
// of the messenger, stopping, the time limit for a first message, and peers in other processes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/MessengerLimits.h"
#include "net/NetTestSupport.h"
#include "net/OutgoingMessage.h"
#include "support/ErrorOf.h"
#include "support/Loopback.h"
#include "vx/CServer.h"

namespace vx {
namespace {

using ServerPool = CServer::Pool;
using test::kPatience;
using test::kWait;
using test::wire;

// The exact reply an admitted client must receive first; admittedClient and the admission tests
// compare against it.
cvar authenticated() {
    return cvar(cvar::map_t{{cstr("#"), cvar("authenticated")}});
}

// The usual first message of a test's client. The name comes back in Admitter::firsts, which shows
// which peer was judged.
cvar named(const char* name) {
    cvar m;
    m["name"] = cvar(name);
    return m;
}

// Waits until `done` holds; false when kPatience passed first.
template <class F> bool eventually(F&& done) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    // The condition is tested before the clock, so one that came true during the last sleep still
    // counts even when the deadline has passed by then.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Returns a connected socket that the caller must close, or -1 with errno as connect left it.
int connectRaw(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        // close may overwrite errno, and the test of the moved server reads it afterwards to tell
        // a refused connection from other failures.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// What a raw client reads until the server ends the connection: "" for nothing, "<open>" when the
// connection stayed open past the patience.
std::string readUntilEnd(int fd) {
    std::string got;
    char buffer[256];
    for (;;) {
        // The patience starts anew for each read, so a server that keeps sending is never reported
        // as open.
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, int(std::chrono::milliseconds(kPatience).count())) != 1) return "<open>";
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // A reset counts as an end just like an orderly close. A server that closes with bytes
        // still unread can cause a reset, which happens to peers refused part way through a
        // message.
        if (n <= 0) return got;
        got.append(buffer, size_t(n));
    }
}

// The owner of one admitted messenger: it takes the messenger when the server reports the outcome,
// echoes what arrives when asked to, and counts its didClose calls.
class ServerOwner : public CMessengerDelegate {
public:
    bool handle(CMessenger* messenger, cvar& message) override {
        // The echo goes out before the next step moves the message into the list. The mutex is
        // taken only afterwards, so count() does not wait for a send.
        if (echo) messenger->send(message);
        std::lock_guard lock(mutex);
        messages.push_back(std::move(message));
        return true;
    }
    void didClose(CMessenger*) override { ++closes; }
    // The context is the ServerOwner that admit registered. It becomes the messenger's owner only
    // when the peer was accepted; after a rejection it must not touch `pending` again, because the
    // server deletes that messenger.
    static void observe(void* context, bool accepted) noexcept {
        auto& owner = *static_cast<ServerOwner*>(context);
        if (accepted) owner.messenger.reset(owner.pending);
        // Stored last: a thread that reads 1 from this atomic also sees the messenger that was set
        // just before it.
        owner.outcome = accepted ? 1 : -1;
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return messages.size();
    }

    bool echo = false;
    // Not owned. It only carries the messenger from admit to observe.
    CMessenger* pending = nullptr;
    std::unique_ptr<CMessenger> messenger;
    std::atomic<int> outcome{0}; // 1 admitted, -1 rejected
    std::atomic<int> closes{0};
    std::mutex mutex;
    // Guarded by `mutex`. The tests index it directly only after count() has shown that the
    // messages they expect are there.
    std::vector<cvar> messages;
};

// Admits every peer unless `decide` says otherwise; every peer gets an Owner.
class Admitter : public CServerDelegate {
public:
    // Runs once for each first message. The owner is filled in completely before it is registered
    // as delegate and observer, because both callbacks use its fields.
    bool admit(CServer*, CMessenger* messenger, cvar& first) override {
        auto owner = std::make_unique<ServerOwner>();
        owner->echo = echo;
        owner->pending = messenger;
        messenger->setDelegate(owner.get());
        messenger->observeAdmission_(owner.get(), &ServerOwner::observe);
        // The plain pointer is taken here because the unique_ptr is moved away below, while
        // `decide` still needs the owner.
        ServerOwner* added = owner.get();
        {
            // The lock ends before `decide` runs, so a decision that blocks holds up neither other
            // admissions nor a test calling ownerCount().
            std::lock_guard lock(mutex);
            firsts.push_back(first);
            // Stored before the decision is known, so rejected peers count in ownerCount() too,
            // and their owner is still alive when the observer reports false.
            owners.push_back(std::move(owner));
        }
        return decide ? decide(messenger, first, *added) : true;
    }
    size_t ownerCount() {
        std::lock_guard lock(mutex);
        return owners.size();
    }
    // The reference stays valid while further peers are admitted: a growing vector moves the
    // unique_ptrs, not the owners they point to.
    ServerOwner& owner(size_t i) {
        std::lock_guard lock(mutex);
        return *owners.at(i);
    }

    bool echo = false;
    // Empty means admit. It is read without the mutex, so a test sets it before it connects the
    // peer it is meant for.
    std::function<bool(CMessenger*, cvar&, ServerOwner&)> decide;
    std::mutex mutex;
    // Filled under the same lock as `owners`, so firsts[i] is the message that created owners[i].
    std::vector<cvar> firsts;
    std::vector<std::unique_ptr<ServerOwner>> owners;
};

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        pool.start(4);
        server = std::make_unique<CServer>(&admitter, pool);
        port = test::unusedPort();
        server->listen(port);
    }
    // Also right for a test that has already destroyed its server, since resetting an empty
    // pointer does nothing.
    void TearDown() override { server.reset(); }

    // A client messenger that sent its first message and was admitted.
    std::unique_ptr<CMessenger> admittedClient(const char* name) {
        // The client has no delegate, so the tests fetch its messages themselves with receive.
        auto client = std::make_unique<CMessenger>(pool, nullptr);
        client->connect("127.0.0.1", port);
        client->send(named(name));
        cvar reply;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns one. Once the reply is read, the next message the client
        // receives comes from the server's callback or the owner.
        EXPECT_TRUE(client->receive(reply, kWait));
        EXPECT_EQ(reply, authenticated());
        return client;
    }

    // Destroyed in reverse: the server first, then the owners with their messengers, then the pool.
    ServerPool pool;
    Admitter admitter;
    std::unique_ptr<CServer> server;
    int port = 0;
};

// ---------------------------------------------------------------- a peer in another process

struct Peer {
    // -1 when there is no process to end: the spawn failed or wait() has already collected it.
    pid_t pid = -1;
    int output = -1; // the peer's standard output

    // Ends and collects a process that is still running, so a test that returns early at a failed
    // ASSERT leaves neither a process nor a zombie.
    ~Peer() {
        if (output >= 0) ::close(output);
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // Waits for the peer to print "ready".
    bool ready() {
        // Reads one byte at a time up to the first newline. The result is false when the line
        // differs, when the output ends first, or when a single byte takes longer than the
        // patience.
        std::string line;
        char c;
        while (line.find('\n') == std::string::npos) {
            pollfd entry{output, POLLIN, 0};
            if (::poll(&entry, 1, int(std::chrono::milliseconds(kPatience).count())) != 1) return false;
            if (::read(output, &c, 1) != 1) return false;
            line += c;
        }
        return line == "ready\n";
    }
    // The peer's wait status.
    int wait() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The system may give a collected process number to another process, so the destructor
        // must not send a signal to it.
        pid = -1;
        return status;
    }
};

std::unique_ptr<Peer> startPeer(std::vector<std::string> args) {
    // The program's path is both argv[0] and the file to run; posix_spawn does not search PATH.
    args.insert(args.begin(), TESSARIN_MESSENGER_PEER);
    // These pointers refer to the strings in `args`, which must not change or move until the spawn
    // is done.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the new process. The copy that dup2 makes as its
    // standard output does not inherit the flag and stays open.
    if (::pipe2(pipeFds, O_CLOEXEC) < 0) return nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    auto peer = std::make_unique<Peer>();
    const int spawned = ::posix_spawn(&peer->pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    peer->output = pipeFds[0];
    // After a failed spawn the number in `pid` means nothing, and the destructor must not act on
    // it. The pipe then has no writer left, so ready() reads the end of the output and returns
    // false.
    if (spawned != 0) peer->pid = -1;
    return peer;
}

// ---------------------------------------------------------------- listening

TEST(ServerListenTest, RefusalsBeforeAnythingListens) {
    // The pool is never started in this test; the refusals and the listen calls need no
    // pool.start().
    ServerPool pool;
    Admitter admitter;
    EXPECT_EQ(errorOf([&] { CServer server(nullptr, pool); }), "server requires a delegate");
    CServer server(&admitter, pool);
    EXPECT_EQ(errorOf([&] { server.setDelegate(nullptr); }), "server requires a delegate");
    // The refused null left the earlier delegate in place.
    EXPECT_EQ(server.delegate(), &admitter);
    // 65536 is one past the largest 16-bit port. Port 0, used further down, is valid and asks the
    // system for a free port.
    for (const int port : {65536, -1, 100000})
        EXPECT_EQ(errorOf([&] { server.listen(port); }), "invalid server port") << port;
    EXPECT_EQ(errorOf([&] { server.setAdmissionTimeLimit(-1); }), "invalid admission time limit");
    EXPECT_EQ(errorOf([&] { server.listen(0); }), "<no error>");
    server.stop_(true);
    // A second stop has no effect, and after it listen is refused for good.
    server.stop_(true);
    EXPECT_EQ(errorOf([&] { server.listen(0); }), "server is closed");
}

TEST(ServerListenTest, APortInUseFailsAndTheServerStaysUsable) {
    ServerPool pool;
    Admitter admitter;
    CServer server(&admitter, pool);
    // Holds its port for the whole test, so binding the server to it must fail with EADDRINUSE.
    test::LoopbackListener taken;
    EXPECT_EQ(errorOf<CSocketError>([&] { server.listen(taken.port()); }),
              std::string("server bind: ") + std::strerror(EADDRINUSE));
    EXPECT_EQ(errorOf([&] { server.listen(0); }), "<no error>");
}

TEST_F(ServerTest, ListeningAgainMovesTheServerToTheNewPort) {
    const int second = test::unusedPort();
    server->listen(second);
    // A refused connection shows that the old listening socket is closed, not merely left
    // unserved.
    EXPECT_LT(connectRaw(port), 0);
    EXPECT_EQ(errno, ECONNREFUSED);
    // admittedClient connects to the fixture's `port`.
    port = second;
    auto client = admittedClient("moved");
    EXPECT_EQ(admitter.firsts.at(0), named("moved"));
}

// With no descriptor number free, accept fails with EMFILE; the listener stays open and takes the
// connection once numbers are free again.
TEST_F(ServerTest, RunningOutOfDescriptorsDoesNotCloseTheListener) {
    // The client's socket is made first; connecting needs no new number.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup returns the lowest free number. The limit is one above the highest number allowed, so
    // setting it to this value leaves none: with 0 to 11 in use, dup gives 12, and a limit of 12
    // allows only 0 to 11.
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    // Only the soft limit is lowered; the hard limit stays, so the process may raise the soft one
    // again.
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // This succeeds although the server cannot accept yet: the kernel completes the connection and
    // keeps it in the listener's queue.
    const int connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Long enough for several accept turns to meet EMFILE.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Restored before the result of connect is checked, because a failed ASSERT leaves the test
    // and would pass the tight limit on to the tests after it.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_EQ(connected, 0) << std::strerror(errno);
    const std::string first = wire(named("late"));
    ASSERT_EQ(::send(fd, first.data(), first.size(), MSG_NOSIGNAL), ssize_t(first.size()));
    pollfd entry{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&entry, 1, int(std::chrono::milliseconds(kPatience).count())), 1);
    char reply[64];
    EXPECT_GT(::recv(fd, reply, sizeof reply, 0), 0) << "no reply to the first message";
    ASSERT_EQ(admitter.ownerCount(), 1u);
    EXPECT_EQ(admitter.firsts.at(0), named("late"));
    ::close(fd);
}

// ---------------------------------------------------------------- admission

TEST_F(ServerTest, AnAdmittedPeerHearsAuthenticatedFirstAndThenItsOwner) {
    struct Seen {
        std::atomic<int> calls{0};
    };
    // The callback captures nothing and reaches its counter through this static, which is set to
    // zero below in case the test is repeated in one process.
    static Seen seen;
    seen.calls = 0;
    server->onAdmitted_([](CServerDelegate*, CMessenger* messenger) {
        ++seen.calls;
        messenger->send(cvar("welcome"));
    });
    auto client = admittedClient("first");
    cvar out;
    ASSERT_TRUE(client->receive(out, kWait));
    EXPECT_EQ(out, cvar("welcome"));
    EXPECT_EQ(seen.calls, 1);
    for (int i = 0; i < 3; ++i)
        client->send(cvar(i));
    ServerOwner& owner = admitter.owner(0);
    ASSERT_TRUE(eventually([&] { return owner.count() == 3; }));
    EXPECT_EQ(owner.outcome, 1);
    ASSERT_TRUE(owner.messenger);
    const cvar& session = owner.messenger->session();
    EXPECT_EQ(session.at("ipAddress"), cvar("127.0.0.1"));
    // The name depends on the machine, so only its type is checked.
    EXPECT_TRUE(session.at("hostname").isString());
    owner.messenger->send(cvar("from the owner"));
    ASSERT_TRUE(client->receive(out, kWait));
    EXPECT_EQ(out, cvar("from the owner"));
}

TEST_F(ServerTest, RejectedOrFailedAdmissionsCloseWithoutAWord) {
    // Returning false and throwing must look the same from outside: no reply, a closed connection
    // and outcome -1.
    const std::function<bool(CMessenger*, cvar&, ServerOwner&)> decisions[] = {
        [](CMessenger*, cvar&, ServerOwner&) { return false; },
        [](CMessenger*, cvar&, ServerOwner&) -> bool { throw CError("judge failed"); },
    };
    for (const auto& decision : decisions) {
        // The owner count before the round is the index of this round's owner: 0 in the first
        // round, 1 in the second.
        const size_t before = admitter.ownerCount();
        admitter.decide = decision;
        cvar first = named("rejected");
        CMessenger::Pool clientPool;
        clientPool.start(1);
        {
            CMessenger client(clientPool, nullptr);
            client.connect("127.0.0.1", port);
            client.send(first);
            cvar out;
            EXPECT_FALSE(client.receive(out)) << "a rejected peer receives nothing";
        }
        ASSERT_EQ(admitter.ownerCount(), before + 1);
        // The server deletes the messenger, and the observer hears false.
        ServerOwner& owner = admitter.owner(before);
        // The client can see its connection end before the observer has been called, so the
        // outcome is waited for.
        ASSERT_TRUE(eventually([&] { return owner.outcome != 0; }));
        EXPECT_EQ(owner.outcome, -1);
    }
    admitter.decide = nullptr;
    auto client = admittedClient("after the rejections");
}

TEST_F(ServerTest, MessagesBeforeTheDecisionWaitInTheReceiveQueue) {
    std::promise<cvar> early;
    admitter.decide = [&](CMessenger* messenger, cvar&, ServerOwner&) {
        cvar second;
        // The decision itself takes the second message out of the queue, so it never reaches the
        // owner's handle. That is why the owner ends with one message, the third.
        EXPECT_TRUE(messenger->receive(second, kWait));
        early.set_value(second);
        return true;
    };
    auto client = std::make_unique<CMessenger>(pool, nullptr);
    client->connect("127.0.0.1", port);
    client->send(named("first"));
    client->send(cvar("second"));
    cvar reply;
    ASSERT_TRUE(client->receive(reply, kWait));
    EXPECT_EQ(reply, authenticated());
    auto future = early.get_future();
    ASSERT_EQ(future.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(future.get(), cvar("second"));
    client->send(cvar("third"));
    ServerOwner& owner = admitter.owner(0);
    ASSERT_TRUE(eventually([&] { return owner.count() == 1; }));
    EXPECT_EQ(owner.messages.at(0), cvar("third"));
}

TEST_F(ServerTest, APeerThatLeavesBeforeItsFirstMessageLeavesNothingBehind) {
    // Both ends of a connection live in this process, so an accepted connection adds two
    // descriptors: connectRaw's and the server's.
    const size_t before = test::openDescriptorCount();
    const int fd = connectRaw(port);
    ASSERT_GE(fd, 0);
    // The server's side of the connection is open once it was accepted.
    ASSERT_TRUE(eventually([&] { return test::openDescriptorCount() >= before + 2; }));
    ::close(fd);
    EXPECT_TRUE(eventually([&] { return test::openDescriptorCount() == before; }));
    EXPECT_EQ(admitter.ownerCount(), 0u);
}

TEST_F(ServerTest, StoppingClosesConnectionsThatAwaitTheirFirstMessage) {
    // The lambdas refer to the fixture's `server`, so each one stops the server made in its own
    // round.
    const std::function<void()> stops[] = {[&] { server->stop_(false); }, [&] { server.reset(); }};
    for (const auto& stop : stops) {
        server = std::make_unique<CServer>(&admitter, pool);
        port = test::unusedPort();
        server->listen(port);
        // Counted after listen, so that the listening socket is already included and only the
        // connection can add two more.
        const size_t before = test::openDescriptorCount();
        const int fd = connectRaw(port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(eventually([&] { return test::openDescriptorCount() >= before + 2; }));
        stop();
        EXPECT_EQ(readUntilEnd(fd), "");
        ::close(fd);
    }
}

TEST_F(ServerTest, StopWaitsForRunningDecisionsExceptItsOwn) {
    std::promise<void> inside;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    admitter.decide = [&](CMessenger*, cvar&, ServerOwner&) {
        // A promise can be set only once, so just one peer may reach this decision.
        inside.set_value();
        released.wait();
        return false;
    };
    auto client = std::make_unique<CMessenger>(pool, nullptr);
    client->connect("127.0.0.1", port);
    client->send(named("slow"));
    ASSERT_EQ(inside.get_future().wait_for(kPatience), std::future_status::ready);
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        server->stop_(true);
        stopped = true;
    });
    // Gives a stop that does not wait enough time to return and set the flag.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(stopped) << "stop returned while a decision ran";
    release.set_value();
    stopper.join();
    EXPECT_TRUE(stopped);
    // The rejected messenger is gone too: its observer heard false before stop returned.
    EXPECT_EQ(admitter.owner(0).outcome, -1);

    // From inside its own decision, stop does not wait for itself.
    Admitter selfStopping;
    CServer other(&selfStopping, pool);
    const int otherPort = test::unusedPort();
    other.listen(otherPort);
    std::promise<void> returned;
    selfStopping.decide = [&](CMessenger*, cvar&, ServerOwner&) {
        // This decision is itself running while stop waits for running decisions; waiting for it
        // too would never end.
        other.stop_(true);
        returned.set_value();
        return false;
    };
    CMessenger second(pool, nullptr);
    second.connect("127.0.0.1", otherPort);
    second.send(named("stopper"));
    EXPECT_EQ(returned.get_future().wait_for(kPatience), std::future_status::ready);
}

// ---------------------------------------------------------------- limits and peers in other processes

TEST_F(ServerTest, ASilentPeerIsClosedWhenItsTimeForAFirstMessageRunsOut) {
    server->setAdmissionTimeLimit(0.3);
    // Admitted before the silent peer connects, so by the time that peer is cut off this client
    // has been connected for longer than the limit.
    auto idle = admittedClient("admitted, then idle");
    auto peer = startPeer({"silent", std::to_string(port)});
    ASSERT_TRUE(peer->ready());
    // The process exits with 0 only if it saw the server end its connection.
    const int status = peer->wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the peer did not see its connection end";
    // The limit is for first messages only.
    idle->send(cvar("still here"));
    ServerOwner& owner = admitter.owner(0);
    EXPECT_TRUE(eventually([&] { return owner.count() == 1; }));
}

// A string value whose message takes exactly `bytes` on the wire.
cvar messageOfWireSize(uint64_t bytes) {
    // Builds a text that is somewhat too short, measures its message and adds what is missing. If
    // the message takes 12 bytes more than its text, 1000 gives 936 characters, 948 bytes on the
    // wire, 52 more characters and so exactly 1000. It needs `bytes` of at least 64 and an
    // overhead of at most 64 that does not change as the text grows.
    std::string text(bytes - 64, 'f');
    text.resize(text.size() + (bytes - wire(cvar(cstr(text))).size()), 'f');
    return cvar(cstr(text));
}

TEST_F(ServerTest, AFirstMessagePastItsLimitIsRefusedAsItArrivesWhileOthersAreServed) {
    // No time limit: only the size bound can end these connections.
    server->setAdmissionTimeLimit(0);
    admitter.echo = true;
    auto served = admittedClient("well-behaved");

    const uint64_t limit = rk::kMessengerFirstMessageLimit;
    const std::string oneMore = wire(messageOfWireSize(limit + 1));
    ASSERT_EQ(oneMore.size(), limit + 1);
    // A header word that announces 2 MiB, and a part of that payload; the rest never comes.
    std::string announced(8, '\0');
    // 2 << 20 is 2097152, while only 65536 bytes of payload follow. A server that waited for the
    // whole message before refusing it would never end this connection.
    const uint64_t word = uint64_t(2) << 20;
    std::memcpy(announced.data(), &word, sizeof word);
    announced += std::string(65536, 'p');
    const std::string* const firstMessages[] = {&announced, &oneMore};
    for (const std::string* bytes : firstMessages) {
        const int fd = connectRaw(port);
        ASSERT_GE(fd, 0);
        // The server may close while the bytes are still being sent.
        for (size_t sent = 0; sent < bytes->size();) {
            const ssize_t n = ::send(fd, bytes->data() + sent, bytes->size() - sent, MSG_NOSIGNAL);
            // A failed send is an expected outcome here; what counts is what the peer reads next.
            if (n <= 0) break;
            sent += size_t(n);
        }
        EXPECT_EQ(readUntilEnd(fd), "");
        ::close(fd);
        // The admitted client is served meanwhile, and keeps the general limit.
        const cvar large = messageOfWireSize(uint64_t(4) << 20);
        // At 4 MiB this message is twice the length just refused as a first message, and it
        // travels both ways.
        served->send(large);
        cvar echoed;
        ASSERT_TRUE(served->receive(echoed, kWait));
        EXPECT_EQ(echoed, large);
    }
    // No refused peer reached the delegate.
    EXPECT_EQ(admitter.ownerCount(), 1u);

    // A first message of exactly the limit is judged and admitted.
    auto client = std::make_unique<CMessenger>(pool, nullptr);
    client->connect("127.0.0.1", port);
    client->send(messageOfWireSize(limit));
    cvar reply;
    ASSERT_TRUE(client->receive(reply, kWait));
    EXPECT_EQ(reply, authenticated());
    ASSERT_EQ(admitter.ownerCount(), 2u);
    // ownerCount() takes this same mutex, which is not recursive, so it has to be called before
    // the lock.
    std::lock_guard lock(admitter.mutex);
    EXPECT_EQ(admitter.firsts.at(1), messageOfWireSize(limit));
}

TEST_F(ServerTest, TenThousandMessagesFromAnotherProcessArriveInOrderBeforeOneDidClose) {
    constexpr int64_t kCount = 10000;
    auto peer = startPeer({"flood", std::to_string(port), std::to_string(kCount)});
    // The peer has exited before anything is counted, so messages still on their way must survive
    // the end of their sender.
    const int status = peer->wait();
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(eventually([&] { return admitter.ownerCount() == 1; }));
    ServerOwner& owner = admitter.owner(0);
    ASSERT_TRUE(eventually([&] { return owner.closes > 0; }));
    // Checked right after the first didClose without further waiting: a close reported ahead of
    // the last messages would show as a lower count.
    ASSERT_EQ(owner.count(), size_t(kCount));
    for (int64_t i = 0; i < kCount; ++i)
        ASSERT_EQ(int64_t(owner.messages[size_t(i)]["n"]), i);
    // Time for a wrong second didClose to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(owner.closes, 1);
}

TEST_F(ServerTest, APeerKilledInsideAMessageEndsOnlyItsOwnConnection) {
    auto peer = startPeer({"partial", std::to_string(port)});
    ASSERT_TRUE(peer->ready());
    ASSERT_EQ(::kill(peer->pid, SIGKILL), 0);
    peer->wait();
    // Not waited for: the test relies on the peer printing its line only after it was admitted.
    ASSERT_EQ(admitter.ownerCount(), 1u);
    ServerOwner& owner = admitter.owner(0);
    ASSERT_TRUE(eventually([&] { return owner.closes > 0; }));
    // The unfinished message never reaches handle; receive reports it as the reason for the close.
    EXPECT_EQ(owner.count(), 0u);
    cvar out;
    EXPECT_EQ(errorOf([&] { owner.messenger->receive(out); }), "truncated messenger message");
    auto client = admittedClient("after the kill");
    EXPECT_EQ(owner.closes, 1);
}

TEST_F(ServerTest, TwoHundredClientsExchangeAHundredMessagesEach) {
    constexpr int kClients = 200;
    constexpr int kMessages = 100;
    admitter.echo = true;
    std::vector<std::unique_ptr<CMessenger>> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.push_back(std::make_unique<CMessenger>(pool, nullptr));
        clients.back()->connect("127.0.0.1", port);
        clients.back()->send(named(std::to_string(c).c_str()));
    }
    // Sent before any client has read its reply, so some of these can reach the server while the
    // first message is still being judged.
    for (int c = 0; c < kClients; ++c)
        for (int i = 0; i < kMessages; ++i) {
            cvar m;
            m["client"] = cvar(c);
            m["i"] = cvar(i);
            clients[size_t(c)]->send(std::move(m));
        }
    for (int c = 0; c < kClients; ++c) {
        cvar out;
        ASSERT_TRUE(clients[size_t(c)]->receive(out, kWait));
        ASSERT_EQ(out, authenticated());
        for (int i = 0; i < kMessages; ++i) {
            ASSERT_TRUE(clients[size_t(c)]->receive(out, kWait)) << c << " " << i;
            // The client number shows that an echo came back on its own connection, and `i` that
            // the order was kept.
            ASSERT_EQ(int64_t(out["client"]), c);
            ASSERT_EQ(int64_t(out["i"]), i);
        }
    }
    // Each client has read its reply, so all admissions are already recorded and no waiting is
    // needed.
    ASSERT_EQ(admitter.ownerCount(), size_t(kClients));
    clients.clear();
    for (size_t o = 0; o < size_t(kClients); ++o) {
        ServerOwner& owner = admitter.owner(o);
        ASSERT_TRUE(eventually([&] { return owner.closes > 0; })) << o;
        // 100 and not 101: the first message went to admit and is kept in `firsts`. Owners are in
        // the order of admission, which need not be the order of the clients, so only counts are
        // compared.
        EXPECT_EQ(owner.count(), size_t(kMessages));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (size_t o = 0; o < size_t(kClients); ++o)
        EXPECT_EQ(admitter.owner(o).closes, 1) << o;
}

} // namespace
} // namespace vx
