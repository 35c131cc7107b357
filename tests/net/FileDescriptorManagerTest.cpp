// The descriptor manager on real socket pairs: delivery by token, one writable per request, failing
// owners, removal from callbacks, stopping, and a worker that fails and is started again.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "net/DescriptorManagerState.h"
#include "net/NetTestSupport.h"
#include "support/Loopback.h"
#include "vx/CError.h"
#include "vx/CFileDescriptorManager.h"

namespace vx {
namespace {

using test::EventLog;
using test::systemText;
using test::thrownMessage;

// An owner that logs "<name> readable" etc. and runs an optional action inside each callback.
class Owner : public CFileDescriptor {
public:
    Owner(EventLog& log, std::string name) : log_(log), name_(std::move(name)) {}
    void readable() override {
        log_.add(name_ + " readable");
        if (onReadable) onReadable();
    }
    void writable() override {
        log_.add(name_ + " writable");
        if (onWritable) onWritable();
    }
    void failed(const CError& error) override {
        log_.add(name_ + " failed: " + std::string(error.message().data(), error.message().size()));
    }
    std::function<void()> onReadable, onWritable;

private:
    EventLog& log_;
    std::string name_;
};

class Pair {
public:
    Pair() { std::tie(ours, peer) = test::streamPair(); }
    ~Pair() {
        ::close(ours);
        ::close(peer);
    }
    void send() const { ASSERT_EQ(::write(peer, "x", 1), 1); }
    void drain() const {
        char c;
        ASSERT_EQ(::recv(ours, &c, 1, MSG_DONTWAIT), 1);
    }
    int ours, peer;
};

class FileDescriptorManagerTest : public ::testing::Test {
protected:
    CFileDescriptorManager manager;
    EventLog log;
};

TEST_F(FileDescriptorManagerTest, ReadableOnlyWhileWanted) {
    Pair a, b;
    Owner ownerA(log, "a"), ownerB(log, "b");
    ownerA.onReadable = [&] { a.drain(); };
    ownerB.onReadable = [&] { b.drain(); };
    manager.add(a.ours, &ownerA, false);
    manager.add(b.ours, &ownerB, true);
    a.send();
    b.send(); // b's callback shows that the worker has looked at both
    ASSERT_TRUE(log.waitForCount("b readable"));
    EXPECT_EQ(log.count("a readable"), 0u);
    manager.watch(a.ours, true, false);
    ASSERT_TRUE(log.waitForCount("a readable"));
    manager.remove(a.ours);
    manager.remove(b.ours);
}

TEST_F(FileDescriptorManagerTest, OneWritablePerRequest) {
    Pair a, b;
    Owner ownerA(log, "a"), ownerB(log, "b");
    ownerB.onReadable = [&] { b.drain(); };
    manager.add(a.ours, &ownerA, false);
    manager.add(b.ours, &ownerB, true);
    manager.watch(a.ours, true, true);
    ASSERT_TRUE(log.waitForCount("a writable"));
    b.send();
    ASSERT_TRUE(log.waitForCount("b readable"));
    EXPECT_EQ(log.count("a writable"), 1u); // the socket stays writable, but nobody asked again
    manager.watch(a.ours, true, true);
    ASSERT_TRUE(log.waitForCount("a writable", 2));
    manager.remove(a.ours);
    manager.remove(b.ours);
}

TEST_F(FileDescriptorManagerTest, RegistrationErrors) {
    Pair a;
    Owner owner(log, "a");
    EXPECT_EQ(thrownMessage([&] { manager.add(-1, &owner, true); }),
              systemText("register descriptor", EINVAL));
    EXPECT_EQ(thrownMessage([&] { manager.add(a.ours, nullptr, true); }),
              systemText("register descriptor", EINVAL));
    EXPECT_EQ(thrownMessage([&] { manager.watch(a.ours, true, false); }),
              systemText("watch descriptor", EBADF));
    manager.add(a.ours, &owner, true); // starts the worker, whose descriptors are then in place
    const int closed = ::dup(a.peer);
    ::close(closed);
    EXPECT_EQ(thrownMessage([&] { manager.add(closed, &owner, true); }),
              systemText("watch descriptor", EBADF));
    EXPECT_EQ(thrownMessage([&] { manager.add(a.ours, &owner, true); }),
              systemText("descriptor already registered", EEXIST));
    manager.remove(a.ours);
    manager.remove(a.ours); // unknown now: nothing happens
    manager.add(a.ours, &owner, true);
    a.send();
    EXPECT_TRUE(log.waitForCount("a readable"));
    manager.remove(a.ours);
}

// A token outlives its registration: an event queued for the old one never reaches the new owner of
// the same descriptor number.
TEST_F(FileDescriptorManagerTest, StaleTokenReachesNobody) {
    Pair a;
    Owner first(log, "first"), second(log, "second");
    const auto state = manager.state_();
    manager.add(a.ours, &first, true);
    const uint64_t oldToken = state->byDescriptor.at(a.ours)->token;
    manager.remove(a.ours);
    manager.add(a.ours, &second, false);
    const uint64_t newToken = state->byDescriptor.at(a.ours)->token;
    EXPECT_NE(newToken, oldToken);
    CFileDescriptorManager::dispatch_(*state, oldToken, false);
    CFileDescriptorManager::dispatch_(*state, oldToken, true);
    manager.watch(a.ours, true, false);
    a.send();
    ASSERT_TRUE(log.waitForCount("second readable"));
    EXPECT_EQ(log.count("first readable"), 0u);
    manager.remove(a.ours);
}

TEST_F(FileDescriptorManagerTest, FailingCallbackEndsOnlyItsRegistration) {
    Pair a, b;
    Owner bad(log, "a"), good(log, "b");
    bad.onReadable = [] { throw std::runtime_error("owner broke"); };
    good.onReadable = [&] { b.drain(); };
    manager.add(a.ours, &bad, true);
    manager.add(b.ours, &good, true);
    a.send();
    ASSERT_TRUE(log.waitForCount("a failed: owner broke"));
    // Its input is still pending, but it is no longer watched.
    EXPECT_EQ(thrownMessage([&] { manager.watch(a.ours, true, false); }),
              systemText("watch descriptor", EBADF));
    b.send();
    ASSERT_TRUE(log.waitForCount("b readable"));
    b.send();
    ASSERT_TRUE(log.waitForCount("b readable", 2));
    EXPECT_EQ(log.count("a readable"), 1u);
    EXPECT_EQ(log.count("a failed: owner broke"), 1u);
    manager.remove(a.ours);
    manager.remove(b.ours);
}

TEST_F(FileDescriptorManagerTest, CallbackMayRemoveItsOwnRegistration) {
    Pair a;
    Owner owner(log, "a");
    owner.onReadable = [&] {
        manager.remove(a.ours);
        log.add("removed");
    };
    manager.add(a.ours, &owner, true);
    a.send();
    ASSERT_TRUE(log.waitForCount("removed"));
    // Gone for good: the pending byte is never reported again, and the number is free.
    manager.add(a.ours, &owner, false);
    manager.remove(a.ours);
    EXPECT_EQ(log.count("a readable"), 1u);
}

// remove waits for a delivery under way on the worker.
TEST_F(FileDescriptorManagerTest, RemoveWaitsForARunningCallback) {
    Pair a;
    Owner owner(log, "a");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    owner.onReadable = [&] {
        released.wait();
        log.add("callback ends");
    };
    manager.add(a.ours, &owner, true);
    a.send();
    ASSERT_TRUE(log.waitForCount("a readable"));
    std::thread remover([&] {
        manager.remove(a.ours);
        log.add("remove returned");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release.set_value();
    remover.join();
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1], "callback ends");
    EXPECT_EQ(entries[2], "remove returned");
}

TEST_F(FileDescriptorManagerTest, StopFromACallbackReturnsAtOnce) {
    Pair a;
    Owner owner(log, "a");
    owner.onReadable = [&] {
        manager.stop();
        log.add("stop returned");
    };
    manager.add(a.ours, &owner, true);
    a.send();
    ASSERT_TRUE(log.waitForCount("stop returned"));
    EXPECT_EQ(thrownMessage([&] { manager.add(a.peer, &owner, true); }),
              systemText("register descriptor", ECANCELED));
    EXPECT_EQ(thrownMessage([&] { manager.watch(a.ours, true, false); }),
              systemText("watch descriptor", EBADF));
    manager.stop(); // joins the worker, which has ended
    manager.remove(a.ours);
    EXPECT_EQ(log.count("a readable"), 1u);
}

// The descriptors of the process that are epoll sets.
std::vector<int> epollDescriptors() {
    std::vector<int> found;
    DIR* dir = ::opendir("/proc/self/fd");
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        char target[64] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (::readlink(link.c_str(), target, sizeof target - 1) > 0 && std::strstr(target, "eventpoll"))
            found.push_back(std::stoi(entry->d_name));
    }
    ::closedir(dir);
    return found;
}

// A worker whose wait fails tells every watched owner and leaves the manager ready for the next
// registration, which starts a new worker.
TEST_F(FileDescriptorManagerTest, FailedWorkerTellsEveryOwnerAndRestarts) {
    Pair a, b, c;
    Owner ownerA(log, "a"), ownerB(log, "b"), ownerC(log, "c");
    ownerA.onReadable = [&] { a.drain(); };
    ownerC.onReadable = [&] { c.drain(); };
    const std::vector<int> before = epollDescriptors();
    manager.add(a.ours, &ownerA, true);
    manager.add(b.ours, &ownerB, false);
    std::vector<int> ours;
    for (int fd : epollDescriptors())
        if (std::find(before.begin(), before.end(), fd) == before.end()) ours.push_back(fd);
    ASSERT_EQ(ours.size(), 1u);
    // Put something that is no epoll set under the worker's descriptor number: its next wait fails.
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    ASSERT_EQ(::dup2(pipeFds[0], ours[0]), ours[0]);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    a.send(); // wakes the worker from the wait it is in
    const std::string failure = systemText("wait for descriptors", EINVAL);
    ASSERT_TRUE(log.waitForCount("a failed: " + failure));
    ASSERT_TRUE(log.waitForCount("b failed: " + failure));

    manager.add(c.ours, &ownerC, true);
    c.send();
    EXPECT_TRUE(log.waitForCount("c readable"));
    for (const Pair* p : {&a, &b, &c})
        manager.remove(p->ours);
}

} // namespace
} // namespace vx
