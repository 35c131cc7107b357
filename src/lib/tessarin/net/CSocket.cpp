// Connecting, adopting, reading, writing and closing a non-blocking TCP socket.
#include "vx/CSocket.h"
#include "net/SteadyClock.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <string>

#include "vx/CError.h"
#include "vx/CFileDescriptorManager.h"

namespace vx {

// Keeps a TCP descriptor in a reference-counted handle, so that a read or write holding its own
// reference cannot see the number closed and reused under it. Each socket's state sits in a
// process-wide registry under the object's address, and its mutex guards the handle and the
// delegate. Connecting attaches a handle and registers it with the descriptor manager, whose
// events reach the delegate through readable, writable and failed. Closing detaches the handle,
// shuts the connection down and unregisters it; the descriptor itself goes with the last
// reference.
struct CSocket::State {
    std::mutex mutex;
    std::shared_ptr<Handle> current;
    std::shared_ptr<Handle> closing; // set while a close is under way
};

namespace {

constexpr int kMaxPort = 65535;
constexpr int64_t kNanosPerSecond = 1000000000;
constexpr int64_t kNanosPerMilli = 1000000;
constexpr int64_t kMaxPollMillis = std::numeric_limits<int>::max();

[[noreturn]] void fail(const char* operation, int error) {
    throw CSocketError(operation, error, false);
}

void checkBuffer(const void* buffer, int64_t length) {
    if (length < 0 || (!buffer && length != 0)) fail("invalid socket buffer", EINVAL);
}

// The present flags are read first and written back with the new one added, so the others stay
// set.
void setFlag(int descriptor, int get, int set, int flag, const char* operation) {
    const int flags = ::fcntl(descriptor, get);
    if (flags < 0 || ::fcntl(descriptor, set, flags | flag) < 0) fail(operation, errno);
}

// Frees the resolved list however connect ends, by a return or by an exception.
struct AddressList {
    ~AddressList() {
        if (head) ::freeaddrinfo(head);
    }
    addrinfo* head = nullptr;
};

} // namespace

void CSocketDelegate::readable(CSocket*) {}
void CSocketDelegate::writable(CSocket*) {}
void CSocketDelegate::failed(CSocket*, const CError&) {}

CSocket::Handle::~Handle() {
    ::close(descriptor);
}

CSocket::Registry& CSocket::registry_() {
    // Never destroyed: threads of runtimes still running while the process exits keep using it.
    static Registry* const registry = new Registry;
    return *registry;
}

CSocket::CSocket() {
    delegate_ = &_xv_socket_delegate;
    auto state = std::make_shared<State>();
    Registry& registry = registry_();
    std::lock_guard lock(registry.mutex);
    registry.states.emplace(this, std::move(state));
}

// The close must come before the erase, since it finds the state through the registry entry.
CSocket::~CSocket() {
    try {
        close();
    } catch (...) {
    }
    Registry& registry = registry_();
    std::lock_guard lock(registry.mutex);
    registry.states.erase(this);
}

// Returns a shared copy, so the registry lock is held just for the lookup and the state stays
// alive for the caller after it.
std::shared_ptr<CSocket::State> CSocket::state_() const {
    Registry& registry = registry_();
    std::lock_guard lock(registry.mutex);
    const auto it = registry.states.find(this);
    if (it == registry.states.end()) throw COutOfRangeError("unordered_map::at: key not found", nullptr);
    return it->second;
}

int64_t CSocket::deadline_(double timeout) {
    // The negated test catches NaN as well as negative values.
    if (!(timeout >= 0) || std::isinf(timeout)) fail("invalid timeout", EINVAL);
    const int64_t now = rk::steadyNanos();
    // Computed in floating point so that a huge timeout cannot overflow on the way.
    const double deadline = double(now) + timeout * double(kNanosPerSecond);
    // The largest int64_t becomes 2^63 as a double, so the strict comparison keeps the cast below
    // in range. A timeout of 1e10 seconds comes to 1e19 nanoseconds, above about 9.22e18, and is
    // refused.
    if (!(deadline < double(std::numeric_limits<int64_t>::max())))
        fail("timeout exceeds clock range", EINVAL);
    return int64_t(deadline);
}

// Returns on any reported event except an invalid descriptor, errors and hang-ups included, so the
// caller must still find out how the operation ended. The deadline is ignored unless deadlineGiven
// is set.
void CSocket::waitReady_(int descriptor, short events, int64_t deadline, bool deadlineGiven,
                         const char* operation) {
    pollfd entry{descriptor, events, 0};
    for (;;) {
        int timeout = -1;
        if (deadlineGiven) {
            // Worked out again on each pass, so an interrupted poll does not lengthen the wait.
            // With 1,500,000 ns left, 2,499,999 / 1,000,000 gives 2 ms.
            const int64_t left = deadline - rk::steadyNanos();
            // A fraction of a millisecond counts as a whole one, so the wait never ends early.
            const int64_t millis = left <= 0 ? 0 : (left + kNanosPerMilli - 1) / kNanosPerMilli;
            timeout = int(std::min(millis, kMaxPollMillis));
        }
        const int n = ::poll(&entry, 1, timeout);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(operation, errno);
        }
        // A wait longer than poll's int can hold is done in slices, so running out of one is a
        // timeout only once the deadline itself has passed.
        if (n == 0) {
            if (deadlineGiven && rk::steadyNanos() >= deadline) throw CTimeoutError(operation);
            continue;
        }
        if (entry.revents & POLLNVAL) fail(operation, EBADF);
        return;
    }
}

void CSocket::prepare_(int descriptor) {
    int type = 0;
    socklen_t size = sizeof type;
    // The type is checked before the flags are touched, so a descriptor of another kind is refused
    // unchanged.
    if (::getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &size) < 0) fail("socket type", errno);
    if (type != SOCK_STREAM) fail("stream socket required", EINVAL);
    setFlag(descriptor, F_GETFL, F_SETFL, O_NONBLOCK, "nonblocking socket");
    setFlag(descriptor, F_GETFD, F_SETFD, FD_CLOEXEC, "socket close-on-exec");
    // Writes pass MSG_NOSIGNAL instead of a per-socket option: a closed peer is an error, not a signal.
}

bool CSocket::connect(const cstr& host, int port, double timeout, bool timeoutGiven) {
    // A zero byte inside the host would cut the name short at c_str() and resolve a different one.
    if (host.size() == 0 || std::memchr(host.data(), 0, host.size()) || port < 1 || port > kMaxPort)
        fail("invalid socket address", EINVAL);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    AddressList addresses;
    const std::string name(host.data(), host.size());
    const int resolved = ::getaddrinfo(name.c_str(), std::to_string(port).c_str(), &hints, &addresses.head);
    // EAI_SYSTEM leaves the cause in errno; the other codes are getaddrinfo's own numbers, which
    // the true flag marks.
    if (resolved == EAI_SYSTEM) fail("resolve host", errno);
    if (resolved != 0) throw CSocketError("resolve host", resolved, true);
    // The clock starts after the lookup, and the one deadline is shared by all addresses tried.
    const int64_t deadline = timeoutGiven ? deadline_(timeout) : 0;

    int lastError = EHOSTUNREACH;
    for (const addrinfo* a = addresses.head; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        // From here the handle owns fd, so moving on to the next address or throwing closes it.
        auto handle = std::make_shared<Handle>(fd);
        prepare_(fd);
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            attach_(std::move(handle));
            return true;
        }
        // On Linux EAGAIN means no local port was free: nothing is in progress, so there is nothing to
        // wait for and the address has failed. An interrupted connect goes on in the background.
        if (errno != EINPROGRESS && errno != EINTR) {
            lastError = errno;
            continue;
        }
        // A timeout thrown here ends the whole connect without trying further addresses, as the
        // shared deadline is spent.
        waitReady_(fd, POLLOUT, deadline, timeoutGiven, "connect");
        int error = 0;
        socklen_t size = sizeof error;
        // Writability says only that the attempt is over; SO_ERROR tells whether it succeeded.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0) error = errno;
        if (error == 0) {
            attach_(std::move(handle));
            return true;
        }
        lastError = error;
    }
    fail("connect", lastError);
}

// The old connection is closed first, before the mutex is taken, because close locks it too.
// Registering under the mutex keeps the read interest in step with setDelegate. If registering
// fails, the socket is left closed.
void CSocket::attach_(std::shared_ptr<Handle> handle) {
    if (!handle) fail("socket is closed", EBADF);
    close();
    const auto state = state_();
    std::lock_guard lock(state->mutex);
    state->current = handle;
    descriptor_ = handle->descriptor;
    try {
        _xv_file_descriptor_manager.add(handle->descriptor, this, delegate_ != &_xv_socket_delegate);
    } catch (...) {
        descriptor_ = -1;
        state->current.reset();
        throw;
    }
}

void CSocket::close() {
    const auto state = state_();
    std::shared_ptr<Handle> closing;
    {
        // Once current is moved away, new reads and writes fail as closed. A second caller
        // meanwhile finds the closing handle and goes through the same steps instead of returning
        // early.
        std::lock_guard lock(state->mutex);
        if (state->current) state->closing = std::move(state->current);
        closing = state->closing;
        descriptor_ = -1;
    }
    if (!closing) return;
    int shutdownError = 0;
    while (::shutdown(closing->descriptor, SHUT_RDWR) != 0) {
        if (errno == EINTR) continue;
        // A socket that is not connected has nothing to shut down, so this is no error.
        if (errno != ENOTCONN) shutdownError = errno;
        break;
    }
    std::exception_ptr unregisterError;
    // The mutex must not be held here: the callback being waited for may need it, for instance in
    // callbackDelegate_ or handle_.
    try {
        // Waits for a callback of this socket that runs on the manager's worker.
        _xv_file_descriptor_manager.remove(closing->descriptor);
    } catch (...) {
        unregisterError = std::current_exception();
    }
    {
        std::lock_guard lock(state->mutex);
        // Cleared only if still the same handle, as another closer may have cleared it and a later
        // close set a new one.
        if (state->closing == closing) state->closing.reset();
    }
    // This reference is dropped before any error is thrown. A failed unregistering takes
    // precedence over a failed shutdown.
    closing.reset();
    if (unregisterError) std::rethrow_exception(unregisterError);
    if (shutdownError) fail("shutdown socket", shutdownError);
}

std::shared_ptr<CSocket::Handle> CSocket::handle_() const {
    const auto state = state_();
    std::lock_guard lock(state->mutex);
    if (!state->current) fail("socket is closed", EBADF);
    return state->current;
}

// Gives the bytes read, 0 at the end of the stream, or -1 when nothing has arrived yet. A zero
// length also gives 0, but only on an open socket.
int64_t CSocket::read(void* buffer, int64_t length) {
    checkBuffer(buffer, length);
    const auto handle = handle_();
    if (length == 0) return 0;
    for (;;) {
        const ssize_t n = ::recv(handle->descriptor, buffer, size_t(length), MSG_DONTWAIT);
        if (n > 0) return n;
        if (n == 0) {
            // A stream at its end stays readable, so read reports are switched off to keep them
            // from repeating.
            watch_(handle, false, false);
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
        fail("receive", errno);
    }
}

int64_t CSocket::write(const void* buffer, int64_t length) {
    checkBuffer(buffer, length);
    iovec piece{const_cast<void*>(buffer), size_t(length)};
    return write(&piece, 1);
}

int64_t CSocket::write(const iovec* pieces, int count) {
    if (count < 0 || (!pieces && count != 0)) fail("invalid socket buffer", EINVAL);
    const auto handle = handle_();
    uint64_t length = 0;
    for (int i = 0; i < count; ++i) {
        if (!pieces[i].iov_base && pieces[i].iov_len != 0) fail("invalid socket buffer", EINVAL);
        length += pieces[i].iov_len;
    }
    if (length == 0) return 0;
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(pieces);
    message.msg_iovlen = size_t(count);
    for (;;) {
        const ssize_t n = ::sendmsg(handle->descriptor, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) {
            // After a short write the caller keeps the rest: if 10 of 30 bytes are taken, 10 is
            // returned, a write report is requested, and the other 20 must be offered again.
            if (uint64_t(n) < length) watch_(handle, true, true);
            return n;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            watch_(handle, true, true);
            return -1;
        }
        fail("send", errno);
    }
}

// Null brings back the default delegate, which also turns read reports off.
void CSocket::setDelegate(CSocketDelegate* delegate) {
    const auto state = state_();
    std::lock_guard lock(state->mutex);
    delegate_ = delegate ? delegate : &_xv_socket_delegate;
    if (state->current)
        _xv_file_descriptor_manager.watch(state->current->descriptor, delegate_ != &_xv_socket_delegate,
                                          false);
}

void CSocket::watch_(const std::shared_ptr<Handle>& handle, bool enable, bool write) {
    const auto state = state_();
    std::lock_guard lock(state->mutex);
    // A read or write may finish after its handle was closed or replaced; the comparison keeps it
    // from changing the interest of a descriptor that is no longer current.
    if (handle && state->current == handle)
        _xv_file_descriptor_manager.watch(handle->descriptor, enable, write);
}

void CSocket::setNagle(bool on) {
    const auto handle = handle_();
    const int noDelay = on ? 0 : 1;
    if (::setsockopt(handle->descriptor, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay) < 0)
        fail("TCP_NODELAY", errno);
}

// The mutex is released before the delegate is called, so the delegate may read, write or close
// from its callback. Null means the event came after a close and is dropped.
CSocketDelegate* CSocket::callbackDelegate_(bool needsHandle) const {
    const auto state = state_();
    std::lock_guard lock(state->mutex);
    return needsHandle && !state->current ? nullptr : delegate_;
}

void CSocket::readable() {
    if (CSocketDelegate* delegate = callbackDelegate_(true)) delegate->readable(this);
}

void CSocket::writable() {
    if (CSocketDelegate* delegate = callbackDelegate_(true)) delegate->writable(this);
}

void CSocket::failed(const CError& error) {
    // Failures are passed on even after a close; the pointer is never null, since a default
    // delegate fills the gap.
    callbackDelegate_(false)->failed(this, error);
}

} // namespace vx
