// The epoll set and the wake-up eventfd behind the descriptor manager.
#include "platform/EventLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>

namespace vx::detail {

namespace {

constexpr uint32_t kReadEvents = EPOLLIN | EPOLLRDHUP;
constexpr uint32_t kWriteEvents = EPOLLOUT;
constexpr uint32_t kTroubleEvents = EPOLLERR | EPOLLHUP;

int control(int epoll, int op, int fd, uint32_t events, uint64_t token) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = token;
    return ::epoll_ctl(epoll, op, fd, &ev) == 0 ? 0 : errno;
}

} // namespace

EventLoop::EventLoop() {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) throw EventLoopError("kqueue", errno);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int error = wake_ < 0 ? errno : control(epoll_, EPOLL_CTL_ADD, wake_, EPOLLIN, kWakeToken);
    if (error) {
        if (wake_ >= 0) ::close(wake_);
        ::close(epoll_);
        throw EventLoopError("kqueue wake event", error);
    }
}

EventLoop::~EventLoop() {
    ::close(wake_);
    ::close(epoll_);
}

uint32_t EventLoop::interest_(const Entry& entry) noexcept {
    return (entry.read ? kReadEvents : 0) | (entry.write ? kWriteEvents : 0);
}

int EventLoop::apply_(uint64_t token, Entry& entry, bool leave) {
    const uint32_t events = interest_(entry);
    if (leave) {
        if (!entry.inSet) return 0;
        entry.inSet = false;
        const int error = control(epoll_, EPOLL_CTL_DEL, entry.fd, 0, token);
        // A closed descriptor has left the set by itself.
        return error == ENOENT || error == EBADF ? 0 : error;
    }
    // A descriptor that wants nothing stays in the set with an empty mask: turning interest off and on
    // again is two modifications rather than a removal and an insertion.
    const int error = control(epoll_, entry.inSet ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, entry.fd, events, token);
    if (error == 0) entry.inSet = true;
    if (events == 0 && (error == ENOENT || error == EBADF)) {
        entry.inSet = false;
        return 0;
    }
    return error;
}

int EventLoop::add(int fd, uint64_t token, bool read, bool write) {
    if (token == kWakeToken) return EINVAL;
    // An idle registration never reaches epoll, so the descriptor is checked here.
    if (::fcntl(fd, F_GETFD) < 0) return errno;
    std::lock_guard lock(mutex_);
    if (entries_.count(token)) return EEXIST;
    Entry entry{fd, read, write, false};
    if (const int error = apply_(token, entry, !read && !write)) return error;
    entries_.emplace(token, entry);
    return 0;
}

int EventLoop::enable(uint64_t token, Direction direction, bool on) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(token);
    if (it == entries_.end()) return ENOENT;
    Entry changed = it->second;
    bool& wanted = direction == Direction::Read ? changed.read : changed.write;
    if (wanted == on) return 0;
    wanted = on;
    if (const int error = apply_(token, changed)) return error;
    it->second = changed;
    return 0;
}

int EventLoop::remove(uint64_t token) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(token);
    if (it == entries_.end()) return 0;
    Entry entry = it->second;
    entries_.erase(it);
    return apply_(token, entry, true);
}

void EventLoop::wake() noexcept {
    const uint64_t one = 1;
    // A full counter (EAGAIN) still wakes the waiter.
    while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

size_t EventLoop::wait(std::span<ReadyEvent> out, int timeoutMs) {
    epoll_event raw[kMaxEvents];
    const int capacity = int(std::min(out.size(), kMaxEvents));
    if (capacity == 0) return 0;
    int n;
    while ((n = ::epoll_wait(epoll_, raw, capacity, timeoutMs)) < 0) {
        if (errno != EINTR) throw EventLoopError("wait for descriptors", errno);
    }
    size_t count = 0;
    std::lock_guard lock(mutex_);
    for (int i = 0; i < n; ++i) {
        const uint64_t token = raw[i].data.u64;
        const uint32_t events = raw[i].events;
        if (token == kWakeToken) {
            uint64_t drained;
            while (::read(wake_, &drained, sizeof drained) < 0 && errno == EINTR) {
            }
            out[count++] = ReadyEvent{kWakeToken, false, false};
            continue;
        }
        // A registration removed or switched off since the kernel queued the event hears nothing.
        const auto it = entries_.find(token);
        if (it == entries_.end()) continue;
        Entry& entry = it->second;
        const bool trouble = events & kTroubleEvents;
        ReadyEvent ready{token, entry.read && (trouble || (events & kReadEvents)),
                         entry.write && (trouble || (events & kWriteEvents))};
        if (!ready.readable && !ready.writable) {
            // Hang-up and error come even with an empty mask; an idle descriptor leaves the set, so
            // that they do not wake every wait.
            if (!entry.read && !entry.write && (events & kTroubleEvents)) (void)apply_(token, entry, true);
            continue;
        }
        if (ready.writable) {
            Entry changed = entry;
            changed.write = false;
            if (const int error = apply_(token, changed))
                throw EventLoopError("disable writable notification", error);
            entry = changed;
        }
        out[count++] = ready;
    }
    return count;
}

} // namespace vx::detail
