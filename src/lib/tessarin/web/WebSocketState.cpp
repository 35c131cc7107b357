// The WebSocket state: the record, the registry, the delegate, connect and close on the callers' threads,
// the I/O thread's run loop and the destruction path. The connection sequence, the timers, the abort and
// the closing handshake, sending and receiving are in files of their own.
#include "web/WebSocketState.h"

#include <boost/asio/post.hpp>

#include <chrono>
#include <exception>

#include "vx/CError.h"
#include "web/WebSocketSteps.h"

namespace vx {

namespace asio = boost::asio;

bool CWebSocketDelegate::handle(CWebSocket*, cvar&) {
    return false;
}

// A stream exists from the start because abort_ and closeStep_ dereference it without a check.
CWebSocket_::CWebSocket_(CWebSocket* owner)
    : owner_(owner), delegate_(rk::WebSocketState::defaultDelegate()), tls_(asio::ssl::context::tls_client),
      stream_(std::make_unique<rk::WebSocketStream>(io_, tls_)) {}

namespace rk {

namespace {

// Bytes a host may not hold: they would change what the name means in a URL or a request line.
bool refusedHostByte(char c) noexcept {
    switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case '?':
    case '@':
    case '\\': return true;
    default: return false;
    }
}

bool acceptableHost(const cstr& host) noexcept {
    if (host.empty()) return false;
    for (const char c : host)
        if (refusedHostByte(c)) return false;
    return true;
}

// A request target: "/" first, nothing below 0x21, no "#" and no DEL.
bool acceptablePath(const cstr& path) noexcept {
    if (path.empty() || path.front() != '/') return false;
    for (const char c : path) {
        // Without the cast, a byte from 0x80 up would be negative where char is signed and fail
        // the test below 0x21.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x21 || byte == '#' || byte == 0x7F) return false;
    }
    return true;
}

} // namespace

// Now plus `seconds` on the steady clock, held at the clock's limits.
asio::steady_timer::time_point deadlineAfter(double seconds) {
    using Clock = asio::steady_timer::clock_type;
    const Clock::time_point now = Clock::now();
    const double limit = double((Clock::time_point::max() - now).count()) / 1e9;
    // The negated comparison also catches NaN, and infinity or a huge value takes the same way out
    // before the cast could overflow. A negative value gives a deadline already past.
    if (!(seconds < limit)) return Clock::time_point::max();
    return now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// An ended connection is settled only when its last handler has finished. abort_ settles it if
// none is pending; otherwise the last handler does so here, and connect may then reuse the state.
void WebSocketState::lowerPending_() {
    if (--pending_ == 0 && aborted_) {
        std::lock_guard lock(stateMutex_);
        settled_ = true;
        changed_.notify_all();
    }
}

// ---- registry

CWebSocketDelegate* WebSocketState::defaultDelegate() {
    static CWebSocketDelegate instance;
    return &instance;
}

std::unordered_map<CWebSocket*, std::shared_ptr<WebSocketState>>& WebSocketState::registry_() {
    static std::unordered_map<CWebSocket*, std::shared_ptr<WebSocketState>> registry;
    return registry;
}

std::mutex& WebSocketState::registryMutex_() {
    static std::mutex mutex;
    return mutex;
}

// Returns shared ownership, so the state stays alive for the caller after the registry lock is
// released.
std::shared_ptr<WebSocketState> WebSocketState::find(CWebSocket* owner) {
    std::lock_guard lock(registryMutex_());
    try {
        return registry_().at(owner);
    } catch (...) {
        translateCurrentException();
    }
}

// The state points into the record, and its resolver and timers are built on the record's I/O
// context. They must therefore be gone before the record is destroyed, which releaseIO_ sees to.
WebSocketState::WebSocketState(CWebSocket* owner, CWebSocket_& record)
    : owner_(owner), delegate_(&record.delegate_), io_(&record.io_), tls_(&record.tls_),
      stream_(&record.stream_), thread_(&record.thread_), writer_(&record.writer_), parser_(&record.parser_),
      received_(&record.received_), resolver_(std::in_place, record.io_),
      connectTimer_(std::in_place, record.io_), writeTimer_(std::in_place, record.io_) {}

bool WebSocketState::onIOThread() const {
    return io_->get_executor().running_in_this_thread();
}

// Must be called from a catch block: translateCurrentException throws in its turn, and the inner
// catch keeps that exception for receive to rethrow.
void WebSocketState::storeCurrentError_() {
    std::exception_ptr error;
    try {
        translateCurrentException();
    } catch (...) {
        error = std::current_exception();
    }
    std::lock_guard lock(stateMutex_);
    storedError_ = error;
}

// ---- delegate

void WebSocketState::setDelegate(CWebSocketDelegate* delegate) {
    std::lock_guard lock(delegateMutex_);
    *delegate_ = delegate ? delegate : defaultDelegate();
}

CWebSocketDelegate* WebSocketState::delegate() {
    std::lock_guard lock(delegateMutex_);
    return *delegate_;
}

// ---- connection sequence

bool WebSocketState::connect(const cstr& host, const cstr& path, int port) {
    // The I/O thread performs the connection steps, so waiting for them on it would never end.
    if (onIOThread()) return false;
    if (!acceptableHost(host) || !acceptablePath(path) || port < 1 || port > 65535) return false;

    // Taken before the state mutex, as in close, and held throughout, so that attempts and the
    // shutdown run one after another.
    std::lock_guard connectLock(connectMutex_);
    std::unique_lock lock(stateMutex_);
    if (isOpen_ || shuttingDown_) return false;
    // Handlers of the previous connection may still use the stream and the buffer that open_
    // replaces or clears.
    changed_.wait(lock, [this] { return settled_; });
    cvar dropped;
    while (received_->tryPop(dropped)) {
    }
    // Marks everything tied to the earlier connection as stale; the notification below wakes its
    // receivers, which see the new number and return false.
    ++generation_;
    closed_ = false;
    settled_ = false;
    storedError_ = nullptr;
    changed_.notify_all();
    lock.unlock();

    try {
        // The thread and its work guard are made once and serve later connections too. The guard
        // keeps run from returning while nothing is pending.
        if (!*thread_) {
            workGuard_.emplace(asio::make_work_guard(*io_));
            auto self = shared_from_this();
            *thread_ = std::make_unique<std::thread>([self] { self->runIO_(); });
        }
        asio::post(*io_, [self = shared_from_this(), host, path, port] {
            try {
                self->open_(host, path, port);
            } catch (...) {
                self->abort_();
            }
        });
    } catch (...) {
        // No step was posted, so no handler will settle this attempt and it has to be done here.
        lock.lock();
        closed_ = true;
        settled_ = true;
        changed_.notify_all();
        return false;
    }

    lock.lock();
    // Settled either by the completed handshake, with isOpen_ set, or by an abort once its
    // handlers have finished.
    changed_.wait(lock, [this] { return settled_; });
    return isOpen_;
}

// An exception from a handler leaves run, so it is stored, the connection is aborted and the loop
// enters run again. run returns normally once closeStep_ has dropped the work guard and no work
// remains.
void WebSocketState::runIO_() {
    for (;;) {
        try {
            io_->run();
            break;
        } catch (...) {
            storeCurrentError_();
            try {
                abort_();
            } catch (...) {
            }
        }
    }
    std::unique_ptr<CWebSocket_> record;
    {
        std::unique_lock lock(stateMutex_);
        // Without an orphaned record, close joins this thread and the record stays with its owner.
        if (!orphanedRecord_) return;
        // Calls still in progress on other threads reach into the record through the state's
        // pointers.
        changed_.wait(lock, [this] { return activeCalls_ == 0; });
        record = std::move(orphanedRecord_);
    }
    releaseIO_();
    // The record owns the std::thread of this very thread, which cannot join itself; destroying it
    // while joinable would terminate the program.
    record->thread_->detach();
}

void WebSocketState::close() {
    std::lock_guard connectLock(connectMutex_);
    {
        std::lock_guard lock(stateMutex_);
        // Set first, so that new connects and sends are refused and waiting receivers wake.
        shuttingDown_ = true;
        changed_.notify_all();
    }
    if (*thread_) {
        if (onIOThread()) throw CError("a WebSocket must not be destroyed inside its delegate callback");
        try {
            shutdown_();
        } catch (...) {
            // If the closing step cannot be posted, stopping the context still lets run return,
            // and the join below can finish.
            io_->stop();
        }
        (*thread_)->join();
        thread_->reset();
    }
    std::unique_lock lock(stateMutex_);
    changed_.wait(lock, [this] { return activeCalls_ == 0; });
}

void WebSocketState::orphan_(std::unique_ptr<CWebSocket_> record) {
    {
        std::lock_guard lock(stateMutex_);
        // Stored before the shutdown is posted; otherwise the run loop could end, find no record
        // and return without releasing it.
        orphanedRecord_ = std::move(record);
    }
    shutdown_();
}

void WebSocketState::releaseIO_() {
    workGuard_.reset();
    resolver_.reset();
    connectTimer_.reset();
    writeTimer_.reset();
}

} // namespace rk
} // namespace vx
