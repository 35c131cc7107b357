// The messenger wire format's encoding and decoding, and 64-byte round trips on loopback through the
// descriptor manager, beside plain blocking sockets (the floor) and a ZeroMQ PAIR socket.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zmq.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/IncomingMessage.h"
#include "net/OutgoingMessage.h"
#include "vx/CSocket.h"
#include "vx/cvar.h"

using vx::cvar;

namespace {

constexpr size_t kRoundTripBytes = 64;
constexpr size_t kBufferBytes = 4096;

[[noreturn]] void die(const char* what) {
    std::perror(what);
    std::abort();
}

cvar plainMessage() {
    cvar m;
    m["#"] = cvar("run");
    m["task"] = cvar(int64_t(12345));
    m["ratio"] = cvar(0.75);
    m["args"] = cvar({cvar("alpha"), cvar("beta"), cvar(int64_t(3))});
    return m;
}

cvar messageWithBuffers() {
    cvar m = plainMessage();
    for (const char* key : {"left", "right"}) {
        vx::CBuffer b(kBufferBytes);
        std::memset(b.data(), 'x', kBufferBytes);
        m[vx::cstr(key)] = cvar(std::move(b));
    }
    return m;
}

std::vector<uint8_t> encode(const cvar& value) {
    vx::rk::OutgoingMessage message(value, 1);
    std::vector<uint8_t> wire;
    while (!message.complete()) {
        const auto piece = message.piece();
        wire.insert(wire.end(), piece.begin(), piece.end());
        message.advance(piece.size());
    }
    return wire;
}

void encodeBench(benchmark::State& state, const cvar& value) {
    uint64_t bytes = 0;
    for (auto _ : state) {
        vx::rk::OutgoingMessage message(value, 1);
        while (!message.complete()) {
            const auto piece = message.piece();
            benchmark::DoNotOptimize(piece.data());
            bytes += piece.size();
            message.advance(piece.size());
        }
    }
    state.SetBytesProcessed(int64_t(bytes));
}

void decodeBench(benchmark::State& state, const cvar& value) {
    const std::vector<uint8_t> wire = encode(value);
    vx::rk::IncomingMessage in;
    for (auto _ : state) {
        size_t at = 0;
        cvar out;
        while (!in.takeMessage(out))
            at += in.feed(wire.data() + at, wire.size() - at);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(wire.size() * state.iterations()));
}

void BM_Encode_Plain(benchmark::State& state) {
    encodeBench(state, plainMessage());
}
void BM_Encode_WithBuffers(benchmark::State& state) {
    encodeBench(state, messageWithBuffers());
}
void BM_Decode_Plain(benchmark::State& state) {
    decodeBench(state, plainMessage());
}
void BM_Decode_WithBuffers(benchmark::State& state) {
    decodeBench(state, messageWithBuffers());
}

// ---------------------------------------------------------------- round trips

int tcpListener(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 || ::listen(fd, 4) < 0)
        die("listen");
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    return fd;
}

// Reads exactly `count` bytes from a blocking descriptor.
bool readAll(int fd, char* data, size_t count) {
    while (count) {
        const ssize_t n = ::recv(fd, data, count, 0);
        if (n <= 0) return false;
        data += n;
        count -= size_t(n);
    }
    return true;
}

// Sends back every message of kRoundTripBytes until the peer closes.
void echoBlocking(int fd) {
    char message[kRoundTripBytes];
    while (readAll(fd, message, sizeof message))
        if (::send(fd, message, sizeof message, MSG_NOSIGNAL) != ssize_t(sizeof message)) break;
}

void blockingRoundTrips(benchmark::State& state, int ours, int theirs) {
    std::thread echo(echoBlocking, theirs);
    char message[kRoundTripBytes] = {};
    for (auto _ : state) {
        if (::send(ours, message, sizeof message, MSG_NOSIGNAL) != ssize_t(sizeof message)) die("send");
        if (!readAll(ours, message, sizeof message)) die("recv");
    }
    ::shutdown(ours, SHUT_RDWR);
    echo.join();
    ::close(ours);
    ::close(theirs);
}

void BM_RoundTrip_BlockingSocketpair(benchmark::State& state) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) < 0) die("socketpair");
    blockingRoundTrips(state, fds[0], fds[1]);
}

void BM_RoundTrip_BlockingTCP(benchmark::State& state) {
    int port;
    const int listener = tcpListener(port);
    const int ours = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(ours, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) die("connect");
    const int theirs = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    const int on = 1;
    ::setsockopt(ours, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(theirs, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    blockingRoundTrips(state, ours, theirs);
}

// Echoes what arrives, on the descriptor manager's worker.
class EchoDelegate : public vx::CSocketDelegate {
public:
    void readable(vx::CSocket* socket) override {
        char chunk[kRoundTripBytes * 4];
        int64_t n;
        while ((n = socket->read(chunk, sizeof chunk)) > 0)
            socket->write(chunk, n); // loopback takes 64 bytes at once
    }
};

// Counts the bytes that come back and wakes the benchmark thread when a whole message is there.
class ReplyDelegate : public vx::CSocketDelegate {
public:
    void readable(vx::CSocket* socket) override {
        char chunk[kRoundTripBytes * 4];
        int64_t n;
        while ((n = socket->read(chunk, sizeof chunk)) > 0)
            received += uint64_t(n);
        received.notify_one();
    }
    std::atomic<uint64_t> received{0};
};

void BM_RoundTrip_DescriptorManager(benchmark::State& state) {
    int port;
    const int listener = tcpListener(port);
    vx::CSocket client, server;
    EchoDelegate echo;
    ReplyDelegate replies;
    client.setDelegate(&replies);
    server.setDelegate(&echo);
    client.connect("127.0.0.1", port);
    const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    vx::CSocket::prepare_(accepted);
    server.attach_(std::make_shared<vx::CSocket::Handle>(accepted));
    client.setNagle(false);
    server.setNagle(false);
    char message[kRoundTripBytes] = {};
    uint64_t expected = 0;
    for (auto _ : state) {
        if (client.write(message, sizeof message) != int64_t(sizeof message)) die("write");
        expected += sizeof message;
        for (uint64_t got; (got = replies.received.load()) < expected;)
            replies.received.wait(got);
    }
    client.close();
    server.close();
}

void BM_RoundTrip_ZeroMQ(benchmark::State& state) {
    void* context = zmq_ctx_new();
    void* ours = zmq_socket(context, ZMQ_PAIR);
    void* theirs = zmq_socket(context, ZMQ_PAIR);
    if (zmq_bind(theirs, "tcp://127.0.0.1:*") != 0) die("zmq_bind");
    char endpoint[256];
    size_t size = sizeof endpoint;
    zmq_getsockopt(theirs, ZMQ_LAST_ENDPOINT, endpoint, &size);
    if (zmq_connect(ours, endpoint) != 0) die("zmq_connect");
    std::thread echo([theirs] {
        char message[kRoundTripBytes];
        for (;;) {
            const int n = zmq_recv(theirs, message, sizeof message, 0);
            if (n == 0) break; // the empty message ends the echo
            if (n < 0 || zmq_send(theirs, message, size_t(n), 0) < 0) break;
        }
    });
    char message[kRoundTripBytes] = {};
    for (auto _ : state) {
        if (zmq_send(ours, message, sizeof message, 0) < 0) die("zmq_send");
        if (zmq_recv(ours, message, sizeof message, 0) < 0) die("zmq_recv");
    }
    zmq_send(ours, "", 0, 0);
    echo.join();
    const int linger = 0;
    zmq_setsockopt(ours, ZMQ_LINGER, &linger, sizeof linger);
    zmq_setsockopt(theirs, ZMQ_LINGER, &linger, sizeof linger);
    zmq_close(ours);
    zmq_close(theirs);
    zmq_ctx_term(context);
}

} // namespace

BENCHMARK(BM_Encode_Plain);
BENCHMARK(BM_Encode_WithBuffers);
BENCHMARK(BM_Decode_Plain);
BENCHMARK(BM_Decode_WithBuffers);
BENCHMARK(BM_RoundTrip_BlockingSocketpair)->UseRealTime();
BENCHMARK(BM_RoundTrip_BlockingTCP)->UseRealTime();
BENCHMARK(BM_RoundTrip_DescriptorManager)->UseRealTime();
BENCHMARK(BM_RoundTrip_ZeroMQ)->UseRealTime();

BENCHMARK_MAIN();
