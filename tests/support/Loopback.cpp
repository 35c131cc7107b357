// Test support: loopback listeners, socket pairs and the callback log.
#include "support/Loopback.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vx::test {

namespace {

// Reads errno at the moment it runs, so a caller must do nothing in between that could change it;
// connectToLoopback saves errno around its close for this reason.
[[noreturn]] void failSystem(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// With port 0 the kernel picks a free port, which portOf then reads back. SO_REUSEADDR only
// affects a later bind, so it has to be set before that call.
int boundSocket(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) failSystem("socket");
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = loopback(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) failSystem("bind");
    return fd;
}

int portOf(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) < 0) failSystem("getsockname");
    // The kernel stores the port in network byte order; ntohs undoes what htons did in loopback().
    return ntohs(address.sin_port);
}

} // namespace

LoopbackListener::LoopbackListener(int backlog) {
    fd_ = boundSocket(0);
    if (::listen(fd_, backlog) < 0) failSystem("listen");
    port_ = portOf(fd_);
}

LoopbackListener::~LoopbackListener() {
    ::close(fd_);
}

int LoopbackListener::accept() {
    pollfd entry{fd_, POLLIN, 0};
    // poll takes milliseconds, so the 20 seconds of kPatience become 20000.
    const int millis = int(std::chrono::duration_cast<std::chrono::milliseconds>(kPatience).count());
    // poll gives 0 on a timeout and -1 on an error; both end in this exception, so accept4 below
    // runs only once the listener has reported an event.
    if (::poll(&entry, 1, millis) != 1) throw std::runtime_error("no connection came to the listener");
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) failSystem("accept");
    return fd;
}

std::pair<int, int> streamPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) < 0) failSystem("socketpair");
    return {fds[0], fds[1]};
}

// Opens its own socket because boundSocket would set SO_REUSEADDR. As listen is never called on
// it, the kernel refuses connections to the port.
RefusedPort::RefusedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) failSystem("socket");
    sockaddr_in address = loopback(0);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) failSystem("bind");
    port_ = portOf(fd_);
}

RefusedPort::~RefusedPort() {
    ::close(fd_);
}

// The number is free only at the moment of the close; a test that needs the port to stay refused
// holds a RefusedPort instead.
int unusedPort() {
    const int fd = boundSocket(0);
    const int port = portOf(fd);
    ::close(fd);
    return port;
}

int connectToLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) failSystem("socket");
    const sockaddr_in address = loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
        // close may overwrite errno, and the error reported has to be the one from connect.
        const int error = errno;
        ::close(fd);
        errno = error;
        failSystem("connect");
    }
    return fd;
}

size_t openDescriptorCount() {
    size_t count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) failSystem("opendir");
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
    // With descriptors 0, 1 and 2 open, opendir adds a fourth, the loop counts 4 and the result is
    // 3.
    return count - 1; // the directory's own descriptor
}

void EventLog::add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
    // Wakes every waiter, since each may be waiting for a different condition over the entries.
    changed_.notify_all();
}

std::vector<std::string> EventLog::entries() {
    std::lock_guard lock(mutex_);
    // The copy is made while the lock is held, so the caller can read it while other threads go on
    // adding.
    return entries_;
}

size_t EventLog::count(const std::string& entry) {
    std::lock_guard lock(mutex_);
    return size_t(std::count(entries_.begin(), entries_.end(), entry));
}

bool EventLog::waitFor(const std::function<bool(const std::vector<std::string>&)>& done) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before the first wait, so entries added earlier count. It runs with
    // mutex_ held, so `done` must look only at the vector it is given: calling a method of this
    // log from it would lock the mutex twice.
    return changed_.wait_for(lock, kPatience, [&] { return done(entries_); });
}

bool EventLog::waitForCount(const std::string& entry, size_t times) {
    return waitFor([&](const std::vector<std::string>& entries) {
        return size_t(std::count(entries.begin(), entries.end(), entry)) >= times;
    });
}

} // namespace vx::test
