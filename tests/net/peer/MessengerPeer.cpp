// The peer process of the server tests. Modes:
//   silent PORT        connects, never sends, exits 0 once the server ends the connection
//   flood PORT COUNT   is admitted, sends COUNT numbered messages, closes
//   partial PORT       is admitted, writes part of a message, prints "ready" and waits to be killed
//   receive PORT COUNT BYTES
//                      connects COUNT messengers, from then on holds at most BYTES more heap, prints
//                      "bounded" (or "unbounded" where the bound cannot be kept) and "ready", then a line for
//                      each message ("K message SIZE intact|corrupt room CAPACITY", of {"seed", "data"}
//                      values) and for each close ("K closed ERROR" or "K closed cleanly"); exits 0 once
//                      every messenger closed
// Exit codes other than 0 name what went wrong.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/IncomingMessage.h"
#include "net/MessengerLimits.h"
#include "net/NetTestSupport.h"
#include "net/OutgoingMessage.h"
#include "support/MemoryLimit.h"
#include "vx/CBuffer.h"
#include "vx/CError.h"
#include "vx/CMessenger.h"

#if defined(__SANITIZE_THREAD__)
#define VX_PEER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VX_PEER_TSAN 1
#endif
#endif

namespace {

constexpr int kPatienceMillis = 30000;
constexpr uint64_t kPartialPayload = 1 << 20;

enum Exit { kBadArguments = 2, kNoConnection = 3, kNotAdmitted = 4, kTimedOut = 5 };

vx::cvar firstMessage(const char* mode) {
    vx::cvar m;
    m["peer"] = vx::cvar(mode);
    return m;
}

int connectRaw(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0)
        std::exit(kNoConnection);
    return fd;
}

bool writeAll(int fd, const void* data, size_t length) {
    const char* at = static_cast<const char*>(data);
    while (length) {
        const ssize_t n = ::send(fd, at, length, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += n;
        length -= size_t(n);
    }
    return true;
}

// Waits for input; false when none came in time.
bool waitReadable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, kPatienceMillis) == 1;
}

void announceReady() {
    std::puts("ready");
    std::fflush(stdout);
}

int silent(int port) {
    const int fd = connectRaw(port);
    announceReady();
    char byte;
    if (!waitReadable(fd)) return kTimedOut;
    const ssize_t n = ::recv(fd, &byte, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : kNotAdmitted;
}

int flood(int port, long count) {
    vx::CMessenger::Pool pool;
    pool.start(2);
    vx::CMessenger messenger(pool, nullptr);
    messenger.connect("127.0.0.1", port);
    messenger.send(firstMessage("flood"));
    vx::cvar reply;
    if (!messenger.receive(reply, kPatienceMillis / 1000.0) ||
        reply != vx::cvar(vx::cvar::map_t{{vx::cstr("#"), vx::cvar("authenticated")}}))
        return kNotAdmitted;
    for (long i = 0; i < count; ++i) {
        vx::cvar m;
        m["n"] = vx::cvar(int64_t(i));
        if (i + 1 < count)
            messenger.send(std::move(m));
        else
            messenger.sendNow(std::move(m));
    }
    messenger.close();
    return 0;
}

int partial(int port) {
    const int fd = connectRaw(port);
    vx::rk::OutgoingMessage first(firstMessage("partial"), 1);
    while (!first.complete()) {
        const auto piece = first.piece();
        if (!writeAll(fd, piece.data(), piece.size())) return kNoConnection;
        first.advance(piece.size());
    }
    vx::rk::IncomingMessage incoming;
    vx::cvar reply;
    char buffer[4096];
    while (!incoming.takeMessage(reply)) {
        if (!waitReadable(fd)) return kTimedOut;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return kNotAdmitted;
        for (ssize_t at = 0; at < n;)
            at += ssize_t(incoming.feed(reinterpret_cast<uint8_t*>(buffer) + at, uint64_t(n - at)));
    }
    // A main buffer announced at 1 MiB, of which a little arrives.
    const uint64_t header = kPartialPayload;
    const std::string some(1000, 'x');
    if (!writeAll(fd, &header, sizeof header) || !writeAll(fd, some.data(), some.size()))
        return kNoConnection;
    announceReady();
    for (;;)
        ::pause();
}

// Reports what each of the receiving messengers gets; counts the closes.
class Reporter : public vx::CMessengerDelegate {
public:
    bool handle(vx::CMessenger* messenger, vx::cvar& message) override {
        const vx::CBuffer& data = message.at("data").asBuffer();
        const uint64_t seed = uint64_t(int64_t(message.at("seed")));
        bool intact = true;
        for (uint64_t at = 0; at < data.size() && intact; ++at)
            intact = data.data()[at] == vx::test::patternByte(seed, at);
        char line[160];
        std::snprintf(line, sizeof line, "%d message %llu %s room %llu", indexOf(messenger),
                      static_cast<unsigned long long>(data.size()), intact ? "intact" : "corrupt",
                      static_cast<unsigned long long>(data.capacity()));
        print(line);
        return true;
    }
    void didClose(vx::CMessenger* messenger) override {
        std::string how = "cleanly";
        try {
            vx::cvar out;
            messenger->receive(out, 0);
        } catch (const vx::CError& e) {
            how = e.what();
        }
        print(std::to_string(indexOf(messenger)) + " closed " + how);
        std::lock_guard lock(mutex_);
        ++closes_;
        changed_.notify_all();
    }
    void waitForCloses(size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return closes_ >= count; });
    }
    std::vector<vx::CMessenger*> messengers;

private:
    int indexOf(vx::CMessenger* messenger) const {
        for (size_t k = 0; k < messengers.size(); ++k)
            if (messengers[k] == messenger) return int(k);
        return -1;
    }
    void print(const std::string& line) {
        std::lock_guard lock(mutex_);
        std::fputs((line + "\n").c_str(), stdout);
        std::fflush(stdout);
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t closes_ = 0;
};

int receive(int port, long count, uint64_t bytes) {
    vx::CMessenger::Pool pool;
    pool.start(2);
    Reporter reporter;
    std::vector<std::unique_ptr<vx::CMessenger>> messengers;
    for (long k = 0; k < count; ++k) {
        messengers.push_back(std::make_unique<vx::CMessenger>(pool, nullptr));
        reporter.messengers.push_back(messengers.back().get());
        messengers.back()->setDelegate(&reporter);
        messengers.back()->connect("127.0.0.1", port);
    }
#ifndef VX_PEER_TSAN
    vx::test::limitMemory(bytes);
    std::puts("bounded");
#else
    // ThreadSanitizer's allocator keeps no count that the bound could follow.
    (void)bytes;
    std::puts("unbounded");
#endif
    announceReady();
    reporter.waitForCloses(size_t(count));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return kBadArguments;
    const std::string mode = argv[1];
    const int port = std::atoi(argv[2]);
    if (mode == "silent") return silent(port);
    if (mode == "flood" && argc == 4) return flood(port, std::atol(argv[3]));
    if (mode == "partial") return partial(port);
    if (mode == "receive" && argc == 5)
        return receive(port, std::atol(argv[3]), std::strtoull(argv[4], nullptr, 10));
    return kBadArguments;
}
