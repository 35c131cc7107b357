// A server's state: listening, stopping, the admissions map, the host-name cache and the time limit
// for first messages.
#include "net/ServerState.h"
#include "net/SteadyClock.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "net/Admission.h"
#include "net/AdmissionTimer.h"
#include "net/Listener.h"
#include "vx/CError.h"

namespace vx::rk {

// Runs a server's life from listening to shutdown. listen replaces the listener, offer enters an
// accepted connection in admissions and queues its task, and forget or stop takes it out again.
// What has to be closed is taken or copied out under mutex and closed after its release, because
// forget locks it again. The listener, the timer and the admissions get only weak references to
// the state, so a shared_ptr must own it before listen or offer runs. callbackChain_ lets stop
// recognise callbacks of its own thread.
thread_local ServerState::CallbackFrame* ServerState::callbackChain_ = nullptr;

namespace {

constexpr unsigned kPortCount = 65536;
constexpr size_t kHostNameBytes = 1025;

// errno is read here, so a caller must come straight from the failing call.
[[noreturn]] void fail(const char* operation) {
    throw CSocketError(operation, errno, false);
}

// A non-blocking IPv4 listening socket on every interface, or on 127.0.0.1 only.
Descriptor listeningSocket(int port, bool loopbackOnly) {
    Descriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) fail("server socket");
    const int flags = ::fcntl(socket.get(), F_GETFL);
    if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK) < 0) fail("configure listener");
    const int on = 1;
    // Set before bind, so that a restart can take the port while old connections are still in
    // TIME_WAIT.
    if (::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0)
        fail("listener SO_REUSEADDR");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0)
        fail("server bind");
    if (::listen(socket.get(), kServerBacklog) < 0) fail("server listen");
    return socket;
}

} // namespace

ServerState::ServerState(CServer* s, CServerDelegate* d, Pool& p) : server(s), delegate(d), pool(p) {}

ServerState::~ServerState() = default;

void ServerState::listen(int port, bool loopbackOnly) {
    // The cast turns a negative port into a large number, so -1 fails as 4294967295; port 0 passes
    // and lets the system choose.
    if (unsigned(port) >= kPortCount) throw CError("invalid server port");
    std::lock_guard listening(listenMutex);
    std::shared_ptr<Listener> old;
    {
        std::lock_guard lock(mutex);
        if (closed) throw CError("server is closed");
        // A stored failure is thrown once and cleared, with the present listener left in place;
        // the next call goes on.
        if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
        old = std::move(listener);
    }
    // Connections waiting in the old backlog are lost.
    if (old) old->close();
    if (!timer) {
        auto made = std::make_unique<AdmissionTimer>(weak_from_this(), pool);
        std::lock_guard lock(mutex);
        timer = std::move(made);
    }
    auto fresh = std::make_shared<Listener>(weak_from_this(), pool);
    // A throw here leaves listener empty: the old one is gone and fresh is not entered yet.
    Descriptor socket = listeningSocket(port, loopbackOnly);
    {
        std::lock_guard lock(mutex);
        listener = fresh;
    }
    try {
        fresh->open(socket.release());
    } catch (...) {
        {
            std::lock_guard lock(mutex);
            if (listener == fresh) listener.reset();
        }
        // An error from close is dropped, so that the throw below passes on the one from open.
        try {
            fresh->close();
        } catch (...) {
        }
        throw;
    }
}

void ServerState::stop(bool wait) {
    std::shared_ptr<Listener> closing;
    {
        // Waits for a listen in progress; a later one finds closed set and throws, so listener and
        // timer are not set again.
        std::lock_guard listening(listenMutex);
        std::lock_guard lock(mutex);
        closed = true;
        server = nullptr;
        closing = std::move(listener);
    }
    if (closing) {
        try {
            closing->close();
        } catch (...) {
        }
    }
    if (timer) timer->close();
    for (;;) {
        std::shared_ptr<Admission> admission;
        {
            std::lock_guard lock(mutex);
            // offer adds nothing once closed is set, so the map runs empty.
            if (admissions.empty()) break;
            const auto it = admissions.begin();
            admission = std::move(it->second);
            admissions.erase(it);
        }
        admission->close();
    }
    if (!wait) return;
    // A delegate that stops its own server from inside admit does not wait for itself.
    uint64_t own = 0;
    // With two frames of this state on the thread and activeCallbacks at 3, own is 2 and the wait
    // ends when the count falls to 2.
    for (const CallbackFrame* frame = callbackChain_; frame; frame = frame->next)
        if (frame->state == this) ++own;
    std::unique_lock lock(mutex);
    callbacksDone.wait(lock, [&] { return activeCallbacks <= own; });
}

void ServerState::offer(Descriptor&& descriptor, const sockaddr_storage& peer, socklen_t peerLength) {
    std::shared_ptr<Admission> admission;
    {
        std::lock_guard lock(mutex);
        // A connection accepted while the server closes is closed at once.
        if (closed) return;
        // A limit of 2.5 seconds adds 2,500,000,000 ns; a deadline of 0 stands for none.
        const int64_t deadline =
            admissionTimeLimit > 0 ? steadyNanos() + int64_t(admissionTimeLimit * 1e9) : 0;
        admission = std::make_shared<Admission>(weak_from_this(), pool, std::move(descriptor), peer,
                                                peerLength, deadline);
        // The map's reference keeps the admission alive once offer returns, since the queued task
        // has only a weak one.
        admissions.emplace(admission.get(), admission);
        if (deadline && timer) timer->armBy(deadline);
    }
    try {
        pool.push([weak = std::weak_ptr<Admission>(admission)] { Admission::offer(weak); });
    } catch (...) {
        forget(admission.get());
        throw;
    }
}

void ServerState::forget(Admission* admission) {
    // Declared before the lock, so it is destroyed after the unlock.
    std::shared_ptr<Admission> forgotten;
    std::lock_guard lock(mutex);
    const auto it = admissions.find(admission);
    if (it == admissions.end()) return;
    // Released after the mutex: the last reference may delete a messenger.
    forgotten = std::move(it->second);
    admissions.erase(it);
}

std::string ServerState::hostName(const std::string& numeric, const sockaddr_storage& peer,
                                  socklen_t peerLength) {
    {
        std::lock_guard lock(mutex);
        if (closed) return numeric;
        const auto it = hostNames.find(numeric);
        if (it != hostNames.end() && std::chrono::steady_clock::now() < it->second.expiry)
            return it->second.name;
    }
    // May wait on the network: outside every lock.
    char name[kHostNameBytes];
    // Without flags, an address that has no name comes back in numeric form and is cached too; a
    // failure is not cached, so the next call tries again.
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&peer), peerLength, name, sizeof name, nullptr, 0,
                      0) != 0)
        return numeric;
    std::lock_guard lock(mutex);
    if (!closed) {
        // A full cache is emptied, not trimmed.
        if (hostNames.size() >= kHostNameCacheEntries) hostNames.clear();
        hostNames[numeric] = {name,
                              std::chrono::steady_clock::now() + std::chrono::seconds(kHostNameCacheSeconds)};
    }
    return name;
}

void ServerState::expireSilentAdmissions() {
    const int64_t now = steadyNanos();
    std::vector<std::shared_ptr<Admission>> due;
    {
        std::lock_guard lock(mutex);
        if (closed) return;
        for (const auto& [key, admission] : admissions)
            if (admission->deadline != 0 && admission->deadline <= now) due.push_back(admission);
    }
    for (const auto& admission : due)
        if (admission->closeIfSilent()) admission->forget();
    std::lock_guard lock(mutex);
    if (closed || !timer) return;
    // 0 means none found. With now at 100 and deadlines 0, 90, 120 and 140, 90 was due above and
    // next becomes 120.
    int64_t next = 0;
    for (const auto& [key, admission] : admissions)
        if (admission->deadline > now && (next == 0 || admission->deadline < next))
            next = admission->deadline;
    if (next) timer->armBy(next);
}

} // namespace vx::rk
