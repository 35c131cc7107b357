// The listening socket, the listener thread and one thread per accepted connection; a thread that has
// answered its connection is parked and given the next one.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

#include "vx/CError.h"
#include "web/HTTPServer.h"

namespace vx::rk {

namespace {

using namespace httpLimits;

void pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool addFlag(int fd, int get, int set, int flag) {
    const int flags = fcntl(fd, get);
    return flags >= 0 && fcntl(fd, set, flags | flag) == 0;
}

timeval toTimeval(double seconds) {
    timeval tv{};
    tv.tv_sec = time_t(seconds);
    auto micro = suseconds_t((seconds - std::floor(seconds)) * 1000000);
    if (micro >= 1000000) {
        tv.tv_sec += micro / 1000000;
        micro %= 1000000;
    }
    tv.tv_usec = micro;
    return tv;
}

// The send and receive timeouts of an accepted socket; accept4 gives it blocking mode (a socket
// accepted on Linux does not take O_NONBLOCK from the listener).
bool prepareConnection(int fd, const HTTPServer::Config& config) {
    const timeval readTimeout = toTimeval(config.readTimeoutSecs);
    const timeval writeTimeout = toTimeval(config.writeTimeoutSecs);
    return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &readTimeout, sizeof readTimeout) == 0 &&
           setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &writeTimeout, sizeof writeTimeout) == 0;
}

// Closes the socket and hands it over when the connection may be answered.
void handOver(const std::shared_ptr<HTTPServer::State>& state, int fd) {
    if (!state->running || !prepareConnection(fd, state->config)) {
        HTTPServer::closeSocket(fd);
        return;
    }
    // Sockets here are sent on with MSG_NOSIGNAL; there is no per-socket SIGPIPE switch.
    if (++state->activeConnections > state->config.maxConnections) {
        --state->activeConnections;
        try {
            HTTPServer::rejectBusy(fd, *state);
        } catch (...) {
        }
        HTTPServer::closeSocket(fd);
        return;
    }
    if (HTTPServer::handToParked(*state, fd)) return;
    try {
        std::thread(&HTTPServer::connectionThread, state, fd).detach();
    } catch (...) {
        --state->activeConnections;
        pause(kRetryPauseMs);
        HTTPServer::closeSocket(fd);
    }
}

// One turn of the accept loop; false when the loop must stop.
bool acceptOnce(const std::shared_ptr<HTTPServer::State>& state) {
    pollfd p{state->listenFd.load(), POLLIN, 0};
    const int ready = poll(&p, 1, kAcceptPollMs);
    if (!state->running) return false;
    if (ready < 0) return errno == EINTR;
    if (ready == 0) return true;
    if (!(p.revents & POLLIN)) return false;
    // Close-on-exec from the start: no program can inherit the socket, so no descriptor lock is needed.
    alignas(sockaddr_storage) unsigned char address[128];
    socklen_t length = sizeof address;
    const int fd = ::accept4(p.fd, reinterpret_cast<sockaddr*>(address), &length, SOCK_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (!state->running) return false;
        if (error != EINTR) pause(kRetryPauseMs);
        return true;
    }
    handOver(state, fd);
    return true;
}

} // namespace

void HTTPServer::closeSocket(int fd) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

int HTTPServer::openListener(State& state) {
    const Config& config = state.config;
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    const bool wildcard = config.host.empty() || config.host == "*";
    const std::string service = std::to_string(config.port);
    addrinfo* found = nullptr;
    const int code = getaddrinfo(wildcard ? nullptr : config.host.c_str(), service.c_str(), &hints, &found);
    if (code != 0) throw CError(cstr(std::string("HTTPServer getaddrinfo failed: ") + gai_strerror(code)));
    int lastError = 0;
    for (addrinfo* a = found; a; a = a->ai_next) {
        int fd;
        {
            std::lock_guard lock(descriptorMutex());
            fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
            if (fd < 0) {
                lastError = errno;
                continue;
            }
            if (!addFlag(fd, F_GETFD, F_SETFD, FD_CLOEXEC) || !addFlag(fd, F_GETFL, F_SETFL, O_NONBLOCK)) {
                lastError = errno;
                ::close(fd);
                continue;
            }
        }
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, config.backlog) != 0) {
            lastError = errno;
            ::close(fd);
            continue;
        }
        freeaddrinfo(found);
        return fd;
    }
    freeaddrinfo(found);
    throw CError(cstr(std::string("HTTPServer listen failed: ") + std::strerror(lastError)));
}

void HTTPServer::acceptLoop(std::shared_ptr<State> state) {
    try {
        while (state->running && acceptOnce(state)) {
        }
    } catch (...) {
    }
    state->running = false;
    releaseParked(*state);
}

void HTTPServer::connectionThread(std::shared_ptr<State> state, int fd) {
    while (fd >= 0) {
        try {
            serveConnection(*state, fd);
        } catch (...) {
            // A failure of one connection ends only that connection.
        }
        --state->activeConnections;
        closeSocket(fd);
        fd = awaitConnection(*state);
    }
}

bool HTTPServer::handToParked(State& state, int fd) {
    {
        std::lock_guard lock(state.parkingMutex);
        if (state.parkedThreads == 0) return false;
        --state.parkedThreads;
        state.handedOver.push_back(fd);
    }
    state.parkingWake.notify_one();
    return true;
}

int HTTPServer::awaitConnection(State& state) {
    std::unique_lock lock(state.parkingMutex);
    if (!state.running || state.parkedThreads >= kMaxParkedThreads) return -1;
    ++state.parkedThreads;
    const bool handed = state.parkingWake.wait_for(lock, std::chrono::milliseconds(kParkedThreadIdleMs), [&] {
        return !state.handedOver.empty() || !state.running;
    });
    if (!handed || state.handedOver.empty()) {
        --state.parkedThreads;
        return -1;
    }
    // The thread that handed the connection over has already taken this thread off the count.
    const int fd = state.handedOver.front();
    state.handedOver.pop_front();
    return fd;
}

void HTTPServer::releaseParked(State& state) {
    { std::lock_guard lock(state.parkingMutex); }
    state.parkingWake.notify_all();
}

void HTTPServer::rejectBusy(int fd, State& state) {
    sendError(fd, state, nullptr, 503, "Service Unavailable", "too many active connections", {});
}

} // namespace vx::rk
