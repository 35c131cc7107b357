// The public HTTP server handle and the start and shutdown of its listener.
#include "vx/CHTTPServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include "vx/CError.h"
#include "web/HTTPServer.h"

namespace vx {

namespace rk {

std::mutex& HTTPServer::descriptorMutex() {
    static std::mutex mutex;
    return mutex;
}

HTTPServer::HTTPServer(CHTTPServer* owner, const cvar& config)
    : owner_(owner), config_(config), state_(std::make_shared<State>(parseConfig(config_))) {
    if (state_->config.autoStart) start(state_);
}

HTTPServer::~HTTPServer() {
    try {
        shutdown(*state_);
    } catch (...) {
        // Shutdown reports nothing; a destructor never throws.
    }
}

void HTTPServer::start(const std::shared_ptr<State>& state) {
    try {
        std::lock_guard lock(state->mutex);
        if (state->running) return;
        if (state->listenerThread.joinable()) state->listenerThread.join();
        const int old = state->listenFd.exchange(-1);
        if (old >= 0) closeSocket(old);
        state->listenFd = openListener(*state);
        state->running = true;
        try {
            state->listenerThread = std::thread(&HTTPServer::acceptLoop, state);
        } catch (...) {
            state->running = false;
            closeSocket(state->listenFd.exchange(-1));
            throw;
        }
    } catch (...) {
        translateCurrentException();
    }
}

void HTTPServer::shutdown(State& state) {
    std::lock_guard lock(state.mutex);
    state.running = false;
    const int fd = state.listenFd.load();
    // Wakes the listener's poll at once.
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    if (state.listenerThread.joinable()) state.listenerThread.join();
    const int old = state.listenFd.exchange(-1);
    if (old >= 0) closeSocket(old);
    releaseParked(state);
}

} // namespace rk

CHTTPServer::CHTTPServer(const cvar& config) : impl_(new rk::HTTPServer(this, config)) {}

CHTTPServer::~CHTTPServer() {
    delete impl_;
}

void CHTTPServer::start() {
    rk::HTTPServer::start(impl_->state_);
}

void CHTTPServer::shutdown() {
    rk::HTTPServer::shutdown(*impl_->state_);
}

} // namespace vx
