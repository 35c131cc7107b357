// Test support: TCP listeners on 127.0.0.1, socket pairs, and a thread-safe log of callbacks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vx::test {

// Long enough for a loaded machine; only there so that a fault ends a test instead of hanging it.
inline constexpr std::chrono::seconds kPatience{20};

// A listening TCP socket on 127.0.0.1 with a free port.
class LoopbackListener {
public:
    explicit LoopbackListener(int backlog = 16);
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    ~LoopbackListener();

    int port() const { return port_; }
    int fd() const { return fd_; }
    // Waits (up to kPatience) for a connection and returns its blocking descriptor.
    int accept();

private:
    int fd_ = -1;
    int port_ = 0;
};

// A port on 127.0.0.1 held bound and never listening, without SO_REUSEADDR: a connection to it is
// refused, and no other socket can take the port while this lives (a released port can).
class RefusedPort {
public:
    RefusedPort();
    RefusedPort(const RefusedPort&) = delete;
    RefusedPort& operator=(const RefusedPort&) = delete;
    ~RefusedPort();

    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A connected pair of Unix stream sockets: {ours, the peer's}, both blocking and close-on-exec.
std::pair<int, int> streamPair();
// A port on 127.0.0.1 where nothing listens (bound once, then released).
int unusedPort();
// A blocking, close-on-exec TCP socket connected to `port` on 127.0.0.1.
int connectToLoopback(int port);
// Number of open descriptors of the process.
size_t openDescriptorCount();

// What callbacks saw, in order, for threads to write and tests to wait on.
class EventLog {
public:
    void add(std::string entry);
    std::vector<std::string> entries();
    size_t count(const std::string& entry);
    // Waits until `done` holds over the entries; false when kPatience passed first.
    bool waitFor(const std::function<bool(const std::vector<std::string>&)>& done);
    // Waits until `entry` was added at least `times` times.
    bool waitForCount(const std::string& entry, size_t times = 1);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> entries_;
};

} // namespace vx::test
