// The messenger wire format's encoding and decoding, and 64-byte round trips on loopback through the
// descriptor manager, beside plain blocking sockets (the floor) and a ZeroMQ PAIR socket.
// Messengers between two processes: calls with their replies and one-way streams of 100-byte, 1 MiB
// and 16 MiB messages, beside ZeroMQ REQ/REP and PUSH/PULL over tcp://127.0.0.1 with the same
// payloads; the resident sizes of both processes over 10^4 one-way 1 MiB messages; 100 clients calling
// one server at once, beside 100 REQ sockets and one ROUTER; the parallel task pool beside a PUSH/PULL
// ventilator. The 1 MiB and 16 MiB streams go through the copying send and through sendNow. Every
// ZeroMQ context has two I/O threads, except in the bulk PUSH/PULL pair left as ZeroMQ sets a context
// up. The peer is this program started again with "--peer".
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zmq.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/IncomingMessage.h"
#include "net/OutgoingMessage.h"
#include "vx/CMessenger.h"
#include "vx/CPXMaster.h"
#include "vx/CPXWorker.h"
#include "vx/CServer.h"
#include "vx/CSocket.h"
#include "vx/cvar.h"

using vx::cvar;

namespace {

// Both ends of the in-process round trips rely on this size: the blocking echo waits for exactly
// 64 bytes before it answers, so a sender using a smaller message would wait for a reply that
// never comes.
constexpr size_t kRoundTripBytes = 64;
// Size of each of the two buffers in messageWithBuffers, so that message carries 8192 buffer bytes
// on top of the plain fields.
constexpr size_t kBufferBytes = 4096;

// Prints `what` with the text for the current errno, then aborts. No destructors run on this path,
// so it is meant for failures after which a measurement has no meaning.
[[noreturn]] void die(const char* what) {
    std::perror(what);
    std::abort();
}

// Mixes a string, an integer, a floating-point number and a nested array, so the encoder and
// decoder go through several kinds of value in one small message.
cvar plainMessage() {
    cvar m;
    m["#"] = cvar("run");
    m["task"] = cvar(int64_t(12345));
    m["ratio"] = cvar(0.75);
    m["args"] = cvar({cvar("alpha"), cvar("beta"), cvar(int64_t(3))});
    return m;
}

// The plain message plus two filled buffers under "left" and "right". Comparing its figures with
// the plain ones shows what the buffers add.
cvar messageWithBuffers() {
    cvar m = plainMessage();
    for (const char* key : {"left", "right"}) {
        vx::CBuffer b(kBufferBytes);
        // Fills the buffer before it is moved into the map; after the move `b` must not be used
        // again.
        std::memset(b.data(), 'x', kBufferBytes);
        m[vx::cstr(key)] = cvar(std::move(b));
    }
    return m;
}

// Joins the outgoing pieces into one contiguous byte vector. The protocol is to take the current
// piece, use it, then advance by the number of bytes used, until the message says it is complete.
// decodeBench needs the result as its input.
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

// Walks the pieces as encode does but doesn't join them, so no gathering copy is counted. The
// message is constructed inside the loop, which makes its construction part of the measured time.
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
    // `bytes` has been summed over the iterations already, so it isn't multiplied by the iteration
    // count as in the other benchmarks.
    state.SetBytesProcessed(int64_t(bytes));
}

// Encodes once outside the timed loop, then decodes the same bytes again and again. One
// IncomingMessage serves all iterations, so whatever it keeps between messages is reused and its
// construction isn't measured.
void decodeBench(benchmark::State& state, const cvar& value) {
    const std::vector<uint8_t> wire = encode(value);
    vx::rk::IncomingMessage in;
    for (auto _ : state) {
        size_t at = 0;
        cvar out;
        // takeMessage is tried first and fails until enough bytes have been fed. feed returns how
        // many bytes it took, which may be fewer than offered, so `at` moves by that amount. The
        // loop ends because `wire` holds one whole message.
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
    // SOCK_CLOEXEC keeps the listener out of the peer processes that are spawned while it may be
    // open. The caller owns the returned descriptor and must close it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Value initialisation leaves sin_port at 0, which asks the kernel to pick a free port.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 || ::listen(fd, 4) < 0)
        die("listen");
    // After the bind, the address is read back to learn the port the kernel chose. It arrives in
    // network byte order, so ntohs converts it for the caller.
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    return fd;
}

// Reads exactly `count` bytes from a blocking descriptor.
bool readAll(int fd, char* data, size_t count) {
    // A stream socket may deliver a message in parts: with 64 bytes wanted and 40 received, the
    // next turn asks for the remaining 24. A closed connection (0) and an error (negative) both
    // give false, even when part of the data has arrived.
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
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE, which
    // would end the whole process.
    char message[kRoundTripBytes];
    while (readAll(fd, message, sizeof message))
        if (::send(fd, message, sizeof message, MSG_NOSIGNAL) != ssize_t(sizeof message)) break;
}

// Takes over both descriptors and closes them at the end. A second thread echoes on `theirs` while
// this one sends and waits on `ours`, so exactly one message is under way at a time.
void blockingRoundTrips(benchmark::State& state, int ours, int theirs) {
    std::thread echo(echoBlocking, theirs);
    char message[kRoundTripBytes] = {};
    for (auto _ : state) {
        if (::send(ours, message, sizeof message, MSG_NOSIGNAL) != ssize_t(sizeof message)) die("send");
        if (!readAll(ours, message, sizeof message)) die("recv");
    }
    ::shutdown(ours, SHUT_RDWR);
    // The echo thread is normally blocked in recv; the shutdown makes that call return 0 and the
    // thread ends. The descriptors are closed after the join, because the thread uses `theirs`
    // until then.
    echo.join();
    ::close(ours);
    ::close(theirs);
}

// A local socket pair carries the same exchange without the TCP stack, so the difference from the
// TCP variant is the cost of loopback TCP.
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
    // One thread can connect first and accept afterwards: the kernel completes the handshake for a
    // listening socket and queues the connection until accept4 takes it.
    if (::connect(ours, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) die("connect");
    const int theirs = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    // Nagle's algorithm may hold back a small segment while earlier data is unacknowledged. It is
    // switched off on both ends so that the 64-byte messages go out at once.
    const int on = 1;
    ::setsockopt(ours, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(theirs, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    blockingRoundTrips(state, ours, theirs);
}

// Echoes what arrives, on the descriptor manager's worker.
class EchoDelegate : public vx::CSocketDelegate {
public:
    // Reads until the socket has nothing more to give, echoing each chunk as it comes. Chunk
    // borders don't have to match message borders, since the other side counts bytes.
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
    // Runs apart from the benchmark thread. It adds up what it can read, then notifies once, after
    // the socket is drained.
    void readable(vx::CSocket* socket) override {
        char chunk[kRoundTripBytes * 4];
        int64_t n;
        while ((n = socket->read(chunk, sizeof chunk)) > 0)
            received += uint64_t(n);
        received.notify_one();
    }
    // Running total over the whole benchmark, never reset. The benchmark thread compares it with
    // its own total of bytes sent, so a reply that arrives in parts needs no further bookkeeping.
    std::atomic<uint64_t> received{0};
};

void BM_RoundTrip_DescriptorManager(benchmark::State& state) {
    int port;
    const int listener = tcpListener(port);
    vx::CSocket client, server;
    EchoDelegate echo;
    ReplyDelegate replies;
    // The delegates are in place before the sockets get a connection, so there is a receiver by
    // the time the first bytes arrive.
    client.setDelegate(&replies);
    server.setDelegate(&echo);
    client.connect("127.0.0.1", port);
    const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    // The accepted descriptor is a plain one: it is prepared first and then handed to the CSocket
    // in a shared Handle. MessengerLink follows the same order.
    vx::CSocket::prepare_(accepted);
    server.attach_(std::make_shared<vx::CSocket::Handle>(accepted));
    client.setNagle(false);
    server.setNagle(false);
    char message[kRoundTripBytes] = {};
    uint64_t expected = 0;
    for (auto _ : state) {
        if (client.write(message, sizeof message) != int64_t(sizeof message)) die("write");
        expected += sizeof message;
        // wait(got) sleeps while the counter still equals `got`, so a notification between the
        // load and the wait isn't lost. In the third round `expected` is 192: with 128 received
        // the thread sleeps, and with 160 it wakes, finds too little and sleeps again.
        for (uint64_t got; (got = replies.received.load()) < expected;)
            replies.received.wait(got);
    }
    // The delegates were declared after the sockets and are therefore destroyed before them.
    // Closing explicitly here comes ahead of both.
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
    // The bind used a wildcard port, so the endpoint actually bound has to be asked for before the
    // other socket can connect.
    zmq_getsockopt(theirs, ZMQ_LAST_ENDPOINT, endpoint, &size);
    if (zmq_connect(ours, endpoint) != 0) die("zmq_connect");
    // A ZeroMQ socket may not be used by two threads at once. `theirs` belongs to this thread from
    // here until the join, after which the main thread may touch it again.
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
    // The echo thread leaves its loop on a message of length 0. This must be sent before the join,
    // or the join would wait for a thread blocked in zmq_recv.
    zmq_send(ours, "", 0, 0);
    echo.join();
    // With a linger of 0, unsent messages are dropped when the sockets close. zmq_ctx_term blocks
    // until the context's sockets are closed and their lingering is over, so it comes last.
    const int linger = 0;
    zmq_setsockopt(ours, ZMQ_LINGER, &linger, sizeof linger);
    zmq_setsockopt(theirs, ZMQ_LINGER, &linger, sizeof linger);
    zmq_close(ours);
    zmq_close(theirs);
    zmq_ctx_term(context);
}

// ---------------------------------------------------------------- two processes

constexpr size_t kSmallBytes = 100;
// 1,048,576 bytes.
constexpr size_t kLargeBytes = size_t(1) << 20;
// 16,777,216 bytes. The ZeroMQ peer sizes its receive buffer from this constant, so a larger
// message would need it raised.
constexpr size_t kHugeBytes = size_t(16) << 20;
// Messages per one-way batch; each batch ends when the peer has taken all of it.
constexpr int kSmallBatch = 1000;
// 16 MiB of payload per batch. The resident-size run of 10,000 messages divides evenly into 625
// such batches.
constexpr int kLargeBatch = 16;
// Four messages of 16 MiB make 64 MiB per batch, so even a few iterations move a lot of data.
constexpr int kHugeBatch = 4;
// The resident-size runs: this many 1 MiB messages one way, in batches of kLargeBatch.
constexpr int kResidentMessages = 10000;

// Path of this program, set by main before a benchmark runs. PeerProcess passes it to posix_spawn,
// which takes it as a path and doesn't search PATH.
const char* self = nullptr;

cvar smallMessage() {
    return cvar(std::string(kSmallBytes, 's').c_str());
}

// Fills the whole buffer and moves it into the value, so the returned cvar carries the bytes
// without a copy made here.
cvar bufferMessage(size_t size) {
    vx::CBuffer bytes(size);
    std::memset(bytes.data(), 'l', size);
    return cvar(std::move(bytes));
}

cvar largeMessage() {
    return bufferMessage(kLargeBytes);
}

// The peer process: this program with "--peer" and its arguments.
class PeerProcess {
public:
    // Builds the command line from `args`, taken by value because it is changed here. For
    // {"server", "4000"} the child sees the program path, "--peer", "server" and "4000", and main
    // sends it to runPeer.
    explicit PeerProcess(std::vector<std::string> args) {
        args.insert(args.begin(), {self, "--peer"});
        // These pointers refer to the strings inside `args`, so both entries must be inserted
        // before this point, and `args` must stay unchanged until the spawn has returned.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        // The argument array must end with a null pointer.
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, self, nullptr, nullptr, argv.data(), environ) != 0) die("posix_spawn");
    }
    // Ends the child and waits until it is gone. Several peers loop without an end of their own
    // and depend on this signal; the waitpid also keeps the child from staying behind as a zombie.
    ~PeerProcess() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const noexcept { return pid_; }

private:
    pid_t pid_ = -1;
};

// Answers every call with the value it carried; tells the call's barrier apart by its "#C" alone.
class EchoPeer : public vx::CMessengerDelegate {
public:
    // Moves the value out of the request into the answer, so a large payload isn't copied here. A
    // call without "v" gets an empty value back, which messengerBatch uses as its barrier.
    // Messages without "#C" are taken and get no reply.
    bool handle(vx::CMessenger* messenger, cvar& message) override {
        if (message.isMap() && message.has("#C")) {
            cvar reply = message.has("v") ? std::move(message.at("v")) : cvar();
            cvar answer;
            answer["v"] = std::move(reply);
            messenger->reply(std::move(answer));
        }
        return true;
    }
    // Notifies while still holding the mutex: the waiting thread can't go on, and destroy this
    // object on its way out, until the lock has been released.
    void didClose(vx::CMessenger*) override {
        std::lock_guard lock(mutex);
        closed = true;
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
};

// The work happens on the pool's threads; this thread just keeps the objects alive until the
// connection closes. The locals are destroyed in reverse order, so the messenger goes before its
// delegate and its pool.
int runMessengerPeer(int port) {
    vx::CMessenger::Pool pool;
    pool.start(2);
    EchoPeer echo;
    vx::CMessenger messenger(pool, nullptr);
    // Set before connecting, so no message can arrive while there is nobody to handle it.
    messenger.setDelegate(&echo);
    messenger.connect("127.0.0.1", port);
    std::unique_lock lock(echo.mutex);
    // The predicate covers a connection that closed before this thread began to wait, and spurious
    // wakeups as well.
    echo.changed.wait(lock, [&] { return echo.closed; });
    return 0;
}

// `ioThreads` 0 leaves the context as ZeroMQ sets it up.
int runZeroMQPeer(const std::string& kind, const std::string& endpoint, const std::string& ackEndpoint,
                  int batch, int ioThreads) {
    void* context = zmq_ctx_new();
    if (ioThreads) zmq_ctx_set(context, ZMQ_IO_THREADS, ioThreads);
    // One byte more than the largest message. zmq_recv cuts a longer message to the buffer but
    // returns its full length, and the echo below sends that many bytes from the buffer.
    std::vector<char> message(kHugeBytes + 1);
    if (kind == "rep") {
        void* rep = zmq_socket(context, ZMQ_REP);
        if (zmq_connect(rep, endpoint.c_str()) != 0) die("zmq_connect");
        for (;;) {
            // A REP socket must receive and send in strict turn, so each request is answered
            // before the next one is read.
            const int n = zmq_recv(rep, message.data(), message.size(), 0);
            if (n < 0 || zmq_send(rep, message.data(), size_t(n), 0) < 0) break;
        }
    } else {
        void* pull = zmq_socket(context, ZMQ_PULL);
        void* ack = zmq_socket(context, ZMQ_PUSH);
        if (zmq_connect(pull, endpoint.c_str()) != 0 || zmq_connect(ack, ackEndpoint.c_str()) != 0)
            die("zmq_connect");
        // `got` counts over the life of the process. With a batch of 16, an empty acknowledgement
        // goes out after messages 16, 32, 48 and so on. The sender must use the same batch size,
        // or it would wait for an acknowledgement that isn't due yet.
        for (int got = 0;;) {
            if (zmq_recv(pull, message.data(), message.size(), 0) < 0) break;
            if (++got % batch == 0 && zmq_send(ack, "", 0, 0) < 0) break;
        }
    }
    return 0;
}

// ---------------------------------------------------------------- parallel task pool

constexpr int kPoolWorkers = 4;
// 65,536 bytes.
constexpr size_t kTaskBytes = size_t(64) << 10;
// Tasks in flight per iteration, spread over the workers.
constexpr int kTaskBatch = 256;

// Answers every task with a small result, whatever it carried.
class SmallResult : public vx::CHandler {
public:
    // The result is returned through the same variable that brought the task, so the assignment
    // replaces the payload with a small integer.
    bool handle(cvar& task) override {
        task = cvar(int64_t(0));
        return true;
    }
};

// Joins the master at the given port as one worker. The handler is declared before the worker and
// so outlives it.
int runPoolWorkerPeer(int port) {
    vx::CMessenger::Pool pool;
    pool.start(2);
    SmallResult handler;
    cvar configuration;
    configuration["host"] = cvar("127.0.0.1");
    configuration["port"] = cvar(int64_t(port));
    vx::CPXWorker worker(&handler, pool, configuration);
    worker.start();
    // One very long wait, repeated as long as it returns without a disconnection. The process then
    // ends by itself, or earlier through the signal from PeerProcess.
    while (!worker.waitDisconnected(int64_t(1) << 40)) {
    }
    return 0;
}

// The ventilator's worker: takes tasks from PULL and pushes a small result to the sink.
int runZeroMQWorkerPeer(const std::string& tasks, const std::string& results) {
    void* context = zmq_ctx_new();
    zmq_ctx_set(context, ZMQ_IO_THREADS, 2);
    void* pull = zmq_socket(context, ZMQ_PULL);
    void* push = zmq_socket(context, ZMQ_PUSH);
    if (zmq_connect(pull, tasks.c_str()) != 0 || zmq_connect(push, results.c_str()) != 0) die("zmq_connect");
    // Large enough for both task sizes in use, 0 and 65,536 bytes; the content isn't looked at.
    std::vector<char> message(kTaskBytes + 1);
    // Eight bytes per result, the same size the sink reads into.
    const int64_t result = 0;
    for (;;) {
        if (zmq_recv(pull, message.data(), message.size(), 0) < 0) break;
        if (zmq_send(push, &result, sizeof result, 0) < 0) break;
    }
    return 0;
}

// ---------------------------------------------------------------- many clients of one server

constexpr int kClients = 100;
// Calls of each client per iteration.
constexpr int kCallsPerClient = 10;

// The owner of one admitted connection: answers every call with the value it carried.
class CallEcho : public vx::CMessengerDelegate {
public:
    bool handle(vx::CMessenger* messenger, cvar& message) override {
        if (message.isMap() && message.has("#C")) {
            cvar answer;
            answer["v"] = message.has("v") ? std::move(message.at("v")) : cvar();
            messenger->reply(std::move(answer));
        }
        return true;
    }
    // A static function, since it is registered as a plain callback with the echo as its context.
    // On acceptance the echo takes ownership of the messenger it answers for; on refusal it leaves
    // the pointer alone.
    static void observe(void* context, bool accepted) noexcept {
        auto& echo = *static_cast<CallEcho*>(context);
        if (accepted) echo.messenger.reset(echo.pending);
    }
    // Not owned. It remembers the messenger between admit and the admission callback, which hands
    // it to the owning pointer below.
    vx::CMessenger* pending = nullptr;
    std::unique_ptr<vx::CMessenger> messenger;
};

// Admits every client and gives it an echo of its own.
class EchoAdmitter : public vx::CServerDelegate {
public:
    // Each echo lives on the heap, so the addresses given to the messenger as delegate and as
    // callback context stay valid when the vector grows. `pending` is set before the callback is
    // registered, because the callback reads it. The client's first message is ignored.
    bool admit(vx::CServer*, vx::CMessenger* messenger, cvar&) override {
        auto echo = std::make_unique<CallEcho>();
        echo->pending = messenger;
        messenger->setDelegate(echo.get());
        messenger->observeAdmission_(echo.get(), &CallEcho::observe);
        std::lock_guard lock(mutex);
        echoes.push_back(std::move(echo));
        return true;
    }
    // Guards the vector while admissions add to it. The echoes stay there for the life of the
    // server process, even after their clients have left.
    std::mutex mutex;
    std::vector<std::unique_ptr<CallEcho>> echoes;
};

// The parent chooses the port and passes it on. The main thread then sleeps in pause, while the
// pool's four threads do the work, until the parent's signal ends the process.
int runServerPeer(int port) {
    vx::CMessenger::Pool pool;
    pool.start(4);
    EchoAdmitter admitter;
    vx::CServer server(&admitter, pool);
    server.listen(port, true);
    for (;;)
        ::pause();
}

// The server side of the ZeroMQ clients: one ROUTER socket bound, on a context with two I/O threads,
// sending every request's frames (the client's identity, the delimiter, the bytes) straight back.
int runZeroMQServerPeer(const std::string& endpoint) {
    void* context = zmq_ctx_new();
    zmq_ctx_set(context, ZMQ_IO_THREADS, 2);
    void* router = zmq_socket(context, ZMQ_ROUTER);
    if (zmq_bind(router, endpoint.c_str()) != 0) die("zmq_bind");
    zmq_msg_t frame;
    zmq_msg_init(&frame);
    for (;;) {
        if (zmq_msg_recv(&frame, router, 0) < 0) break;
        // Read before the send, because a successful zmq_msg_send leaves the frame empty. For a
        // request of three frames the flags are ZMQ_SNDMORE, ZMQ_SNDMORE and 0, so the reply keeps
        // the same frame borders. The leading identity frame is what routes it back to its client.
        const int more = zmq_msg_more(&frame);
        if (zmq_msg_send(&frame, router, more ? ZMQ_SNDMORE : 0) < 0) break;
    }
    zmq_msg_close(&frame);
    return 0;
}

// Client threads that make their calls together, one round per iteration.
class ClientRounds {
public:
    // Starts the threads once, so the rounds don't pay for creating threads. `round` is called at
    // the same time from many threads, each with its own index, and must be able to bear that.
    explicit ClientRounds(std::function<void(int)> round) : round_(std::move(round)) {
        for (int c = 0; c < kClients; ++c)
            threads_.emplace_back([this, c] {
                for (;;) {
                    // The first barrier releases the clients together; the second holds them until
                    // the slowest is done, so no client can run ahead into the next round.
                    start_.arrive_and_wait();
                    if (stop_) return;
                    round_(c);
                    done_.arrive_and_wait();
                }
            });
    }
    ~ClientRounds() {
        // The flag must be set before arriving: the threads are parked at this barrier and look at
        // the flag as soon as they are released. They return without touching the second barrier,
        // so this side doesn't wait there either. No round may be running at this point.
        stop_ = true;
        start_.arrive_and_wait();
        for (auto& t : threads_)
            t.join();
    }
    // Returns when all clients have finished their round, so one benchmark iteration covers the
    // slowest client.
    void run() {
        start_.arrive_and_wait();
        done_.arrive_and_wait();
    }

private:
    std::function<void(int)> round_;
    // 101 parties: the 100 client threads and the thread that calls run or the destructor.
    std::barrier<> start_{kClients + 1}, done_{kClients + 1};
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

void BM_Messenger_ConcurrentClients(benchmark::State& state) {
    // Opens a listener just to learn a free port and closes it at once, since the peer process has
    // to bind that port itself.
    int port;
    ::close(tcpListener(port));
    PeerProcess peer({"server", std::to_string(port)});
    vx::CMessenger::Pool pool;
    pool.start(4);
    std::vector<std::unique_ptr<vx::CMessenger>> clients;
    for (int c = 0; c < kClients; ++c) {
        auto client = std::make_unique<vx::CMessenger>(pool, nullptr);
        // The server process needs a moment before it listens, so a failed connect is repeated
        // after 10 ms, with a fresh messenger each time. Attempts 0 to 500 may fail, about five
        // seconds of waiting in all; a failure after that is passed on.
        for (int attempt = 0;; ++attempt) {
            try {
                client->connect("127.0.0.1", port);
                break;
            } catch (const std::exception&) {
                if (attempt > 500) throw;
                client = std::make_unique<vx::CMessenger>(pool, nullptr);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        // The first message asks for admission, and the client waits for the answer before it
        // joins the others. No admission is therefore still pending when measuring starts.
        cvar hello;
        hello["hello"] = cvar(int64_t(c));
        client->send(std::move(hello));
        cvar admitted;
        if (!client->receive(admitted, 30)) die("admission");
        clients.push_back(std::move(client));
    }
    cvar message;
    message["v"] = smallMessage();
    {
        // The block makes the client threads end before the messengers they use are cleared below.
        // Thread `c` uses messenger `c` alone, while the message is shared by all of them.
        ClientRounds rounds([&](int c) {
            for (int i = 0; i < kCallsPerClient; ++i)
                benchmark::DoNotOptimize(clients[size_t(c)]->call(message));
        });
        for (auto _ : state)
            rounds.run();
    }
    clients.clear();
    // 100 clients with 10 calls each make 1000 calls per iteration.
    state.SetItemsProcessed(int64_t(kClients) * kCallsPerClient * state.iterations());
}

void BM_ZeroMQ_ConcurrentClients(benchmark::State& state) {
    int port;
    ::close(tcpListener(port));
    const std::string endpoint = "tcp://127.0.0.1:" + std::to_string(port);
    PeerProcess peer({"zmqserver", endpoint});
    void* context = zmq_ctx_new();
    zmq_ctx_set(context, ZMQ_IO_THREADS, 2);
    std::vector<void*> clients;
    for (int c = 0; c < kClients; ++c) {
        void* req = zmq_socket(context, ZMQ_REQ);
        // Needs no retry loop like the messenger's: ZeroMQ accepts the connect at once and keeps
        // trying in the background until the server has bound.
        if (zmq_connect(req, endpoint.c_str()) != 0) die("zmq_connect");
        clients.push_back(req);
    }
    {
        // The sockets were created on the main thread, but during the rounds each is used by one
        // client thread. The block joins those threads before the main thread closes the sockets.
        ClientRounds rounds([&](int c) {
            std::vector<char> message(kSmallBytes, 'z'), reply(kSmallBytes + 1);
            for (int i = 0; i < kCallsPerClient; ++i) {
                if (zmq_send(clients[size_t(c)], message.data(), message.size(), 0) < 0) die("zmq_send");
                if (zmq_recv(clients[size_t(c)], reply.data(), reply.size(), 0) < 0) die("zmq_recv");
            }
        });
        for (auto _ : state)
            rounds.run();
    }
    const int linger = 0;
    for (void* s : clients) {
        zmq_setsockopt(s, ZMQ_LINGER, &linger, sizeof linger);
        zmq_close(s);
    }
    zmq_ctx_term(context);
    state.SetItemsProcessed(int64_t(kClients) * kCallsPerClient * state.iterations());
}

// Gets the arguments after "--peer": the kind of peer, then its parameters. An unknown kind or a
// wrong number of arguments gives exit status 2.
int runPeer(int argc, char** argv) {
    if (argc == 2 && std::string(argv[0]) == "messenger") return runMessengerPeer(std::atoi(argv[1]));
    if (argc == 2 && std::string(argv[0]) == "server") return runServerPeer(std::atoi(argv[1]));
    if (argc == 2 && std::string(argv[0]) == "zmqserver") return runZeroMQServerPeer(argv[1]);
    if (argc == 2 && std::string(argv[0]) == "pxworker") return runPoolWorkerPeer(std::atoi(argv[1]));
    if (argc == 3 && std::string(argv[0]) == "zmqworker") return runZeroMQWorkerPeer(argv[1], argv[2]);
    // The five values after "zmq" are the kind, the endpoint, the acknowledgement endpoint, the
    // batch size and the number of I/O threads, in the order ZeroMQLink writes them.
    if (argc == 6 && std::string(argv[0]) == "zmq")
        return runZeroMQPeer(argv[1], argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
    return 2;
}

// A messenger connected to a peer process that echoes calls.
struct MessengerLink {
    // Here the benchmark process listens and the peer connects. The listener is open before the
    // peer starts, so the peer needs no retries and accept4 simply blocks until it arrives.
    MessengerLink() {
        pool.start(2);
        int port;
        const int listener = tcpListener(port);
        peer = std::make_unique<PeerProcess>(std::vector<std::string>{"messenger", std::to_string(port)});
        const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ::close(listener);
        if (accepted < 0) die("accept");
        auto socket = std::make_unique<vx::CSocket>();
        vx::CSocket::prepare_(accepted);
        socket->attach_(std::make_shared<vx::CSocket::Handle>(accepted));
        // release gives up the socket here, and the messenger receives it as a raw pointer.
        messenger = std::make_unique<vx::CMessenger>(pool, socket.release());
    }
    // The messenger goes first, while the peer is still there, and then the peer is stopped and
    // reaped. The pool, declared before both, is destroyed last.
    ~MessengerLink() {
        messenger.reset();
        peer.reset();
    }
    vx::CMessenger::Pool pool;
    std::unique_ptr<PeerProcess> peer;
    std::unique_ptr<vx::CMessenger> messenger;
};

// The payload is placed in the message once, before timing. Each call carries it to the peer and
// back, hence the factor 2 in the byte count.
void messengerRoundTrips(benchmark::State& state, const cvar& payload, size_t bytes) {
    MessengerLink link;
    cvar message;
    message["v"] = payload;
    for (auto _ : state) {
        cvar reply = link.messenger->call(message);
        benchmark::DoNotOptimize(reply);
    }
    state.SetBytesProcessed(int64_t(2 * bytes * state.iterations()));
}

// How the sender hands each message over: the copying send, or a copy of its own given to sendNow,
// which returns once the message is written.
enum class Sending { queued, now };

// Sends `batch` copies of `payload` and returns once the peer has taken them all.
void messengerBatch(MessengerLink& link, const cvar& payload, int batch, Sending sending = Sending::queued) {
    for (int i = 0; i < batch; ++i)
        if (sending == Sending::queued) {
            link.messenger->send(payload);
        } else {
            // sendNow is given an rvalue, so the payload has to be copied for each message to
            // remain usable for the next. That copy is part of the measured time.
            cvar copy = payload;
            link.messenger->sendNow(std::move(copy));
        }
    // Answered only after the peer took every message before it.
    link.messenger->call(cvar());
}

void messengerOneWay(benchmark::State& state, const cvar& payload, size_t bytes, int batch,
                     Sending sending = Sending::queued) {
    // Starting the peer and connecting happen once, before the timed loop. Each iteration is then
    // one batch with its closing call.
    MessengerLink link;
    for (auto _ : state)
        messengerBatch(link, payload, batch, sending);
    state.SetItemsProcessed(int64_t(batch) * state.iterations());
    state.SetBytesProcessed(int64_t(bytes) * batch * state.iterations());
}

// A ZeroMQ socket bound on 127.0.0.1 and a peer process connected to it.
struct ZeroMQLink {
    // Both sides with two I/O threads, or with `ioThreads` 0 as ZeroMQ sets a context up.
    ZeroMQLink(int type, const std::string& kind, int batch, int ioThreads = 2) {
        context = zmq_ctx_new();
        if (ioThreads) zmq_ctx_set(context, ZMQ_IO_THREADS, ioThreads);
        ours = zmq_socket(context, type);
        if (zmq_bind(ours, "tcp://127.0.0.1:*") != 0) die("zmq_bind");
        // The echoing peer has no use for this argument, but runPeer checks for an exact number of
        // them, so a placeholder fills the position.
        std::string ackEndpoint = "-";
        // A PUSH socket can't receive, so the one-way runs need a second socket for the peer's
        // acknowledgements.
        if (type == ZMQ_PUSH) {
            ack = zmq_socket(context, ZMQ_PULL);
            if (zmq_bind(ack, "tcp://127.0.0.1:*") != 0) die("zmq_bind");
            ackEndpoint = endpointOf(ack);
        }
        // The peer starts after the binds, because its command line contains the ports they
        // produced. The batch size and thread count are passed on so that both sides agree.
        peer = std::make_unique<PeerProcess>(std::vector<std::string>{
            "zmq", kind, endpointOf(ours), ackEndpoint, std::to_string(batch), std::to_string(ioThreads)});
    }
    ~ZeroMQLink() {
        const int linger = 0;
        // `ack` is null in the request-reply case and is skipped. The sockets must be closed
        // before zmq_ctx_term, which would otherwise block.
        for (void* s : {ours, ack})
            if (s) {
                zmq_setsockopt(s, ZMQ_LINGER, &linger, sizeof linger);
                zmq_close(s);
            }
        peer.reset();
        zmq_ctx_term(context);
    }
    // Static, because the ventilator benchmark needs it for sockets that don't belong to a link.
    static std::string endpointOf(void* socket) {
        char endpoint[256];
        size_t size = sizeof endpoint;
        zmq_getsockopt(socket, ZMQ_LAST_ENDPOINT, endpoint, &size);
        return endpoint;
    }
    void* context = nullptr;
    void* ours = nullptr;
    void* ack = nullptr;
    std::unique_ptr<PeerProcess> peer;
};

// REQ sends and receives in strict turn, so one request is under way at a time, as with the
// messenger's call.
void zeroMQRoundTrips(benchmark::State& state, size_t bytes) {
    ZeroMQLink link(ZMQ_REQ, "rep", 1);
    std::vector<char> message(bytes, 'z');
    std::vector<char> reply(bytes + 1);
    for (auto _ : state) {
        if (zmq_send(link.ours, message.data(), message.size(), 0) < 0) die("zmq_send");
        if (zmq_recv(link.ours, reply.data(), reply.size(), 0) < 0) die("zmq_recv");
    }
    state.SetBytesProcessed(int64_t(2 * bytes * state.iterations()));
}

// Pushes `batch` copies of `message` and returns once the peer has acknowledged them.
void zeroMQBatch(ZeroMQLink& link, const std::vector<char>& message, int batch) {
    for (int i = 0; i < batch; ++i)
        if (zmq_send(link.ours, message.data(), message.size(), 0) < 0) die("zmq_send");
    // The acknowledgement is an empty message, so zmq_recv returns 0 and writes nothing to `ack`;
    // just a negative result is a failure.
    char ack;
    if (zmq_recv(link.ack, &ack, 1, 0) < 0) die("zmq_recv");
}

// The same batch size goes to the peer, which acknowledges after that many messages, and to the
// sending loop. If they differed, the sender could wait for ever.
void zeroMQOneWay(benchmark::State& state, size_t bytes, int batch, int ioThreads = 2) {
    ZeroMQLink link(ZMQ_PUSH, "pull", batch, ioThreads);
    const std::vector<char> message(bytes, 'z');
    for (auto _ : state)
        zeroMQBatch(link, message, batch);
    state.SetItemsProcessed(int64_t(batch) * state.iterations());
    state.SetBytesProcessed(int64_t(bytes) * batch * state.iterations());
}

// The resident size of process `pid`, in MiB.
double residentMiB(pid_t pid) {
    // The first two numbers in statm are the total and the resident size in pages. With 4096-byte
    // pages, 25,600 resident pages give 100 MiB. If the file can't be opened or read as expected,
    // the result is 0.
    const std::string path = "/proc/" + std::to_string(pid) + "/statm";
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen(path.c_str(), "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / double(1 << 20);
}

// One run of kResidentMessages 1 MiB messages, `batch` sending kLargeBatch of them at a time: the
// resident sizes of this process and of the peer after the first second, at their largest after it,
// and the growth between.
void residentRun(benchmark::State& state, pid_t peer, const std::function<void()>& batch) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // -1 marks the first-second sample as not taken yet. It is taken once, after the first
        // batch that ends a second or more after the start.
        double first = -1, firstPeer = -1, most = 0, mostPeer = 0;
        // 625 batches of 16. The sizes are read after each batch, when the peer has confirmed it,
        // so the readings come from between batches and not from the middle of one.
        for (int sent = 0; sent < kResidentMessages; sent += kLargeBatch) {
            batch();
            const double own = residentMiB(::getpid()), theirs = residentMiB(peer);
            if (first < 0 && std::chrono::steady_clock::now() - start >= std::chrono::seconds(1)) {
                first = own;
                firstPeer = theirs;
            }
            most = std::max(most, own);
            mostPeer = std::max(mostPeer, theirs);
        }
        state.counters["rss_1s_MiB"] = first;
        state.counters["rss_max_MiB"] = most;
        state.counters["growth_MiB"] = most - first;
        state.counters["peer_rss_1s_MiB"] = firstPeer;
        state.counters["peer_rss_max_MiB"] = mostPeer;
        state.counters["peer_growth_MiB"] = mostPeer - firstPeer;
    }
    state.SetBytesProcessed(int64_t(kLargeBytes) * kResidentMessages * state.iterations());
}

void BM_Messenger_OneWay_Large_Resident(benchmark::State& state) {
    MessengerLink link;
    const cvar payload = largeMessage();
    // The batch ends with an answered call, so unsent messages can't pile up from one batch to the
    // next.
    residentRun(state, link.peer->pid(), [&] { messengerBatch(link, payload, kLargeBatch); });
}

void BM_ZeroMQ_PushPull_Large_Resident(benchmark::State& state) {
    ZeroMQLink link(ZMQ_PUSH, "pull", kLargeBatch);
    const std::vector<char> message(kLargeBytes, 'z');
    residentRun(state, link.peer->pid(), [&] { zeroMQBatch(link, message, kLargeBatch); });
}

cvar taskPayload(size_t bytes) {
    // An empty task is an empty value, not a buffer of length 0.
    if (!bytes) return cvar();
    vx::CBuffer buffer(bytes);
    std::memset(buffer.data(), 't', bytes);
    return cvar(std::move(buffer));
}

void parallelPoolTasks(benchmark::State& state, size_t bytes) {
    vx::CMessenger::Pool pool;
    pool.start(kPoolWorkers);
    int port;
    ::close(tcpListener(port));
    cvar configuration;
    configuration["port"] = cvar(int64_t(port));
    vx::CPXMaster master(pool, configuration);
    // The master starts before the workers are spawned, so that they find something to connect to.
    master.start();
    std::vector<std::unique_ptr<PeerProcess>> peers;
    for (int i = 0; i < kPoolWorkers; ++i)
        peers.push_back(
            std::make_unique<PeerProcess>(std::vector<std::string>{"pxworker", std::to_string(port)}));
    // Polls until all four workers have been counted; otherwise the first tasks would be shared by
    // fewer of them.
    while (master.workerCount() < size_t(kPoolWorkers))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const cvar payload = taskPayload(bytes);
    // Before measuring, as for the ventilator: 100 tasks one at a time, then time for every worker's
    // readiness to arrive (admitted workers get tasks only once they have answered "init").
    for (int round = 0; round < 100; ++round)
        benchmark::DoNotOptimize(master.run(cvar(payload)).await());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Declared outside the loop so that clear keeps the storage, and later iterations don't
    // allocate it again.
    std::vector<vx::CPXFuture> futures;
    for (auto _ : state) {
        // The 256 tasks are handed out before the first await, so the workers have them in
        // parallel. The futures are awaited in the order of submission, and the iteration ends
        // when the slowest task is done.
        futures.clear();
        for (int i = 0; i < kTaskBatch; ++i)
            futures.push_back(master.run(cvar(payload)));
        for (auto& future : futures)
            benchmark::DoNotOptimize(future.await());
    }
    // The futures are dropped and the master shut down while the worker processes still run; those
    // are stopped when `peers` leaves scope.
    futures.clear();
    master.shutdown();
    state.SetItemsProcessed(int64_t(kTaskBatch) * state.iterations());
    state.SetBytesProcessed(int64_t(bytes) * kTaskBatch * state.iterations());
}

void zeroMQVentilatorTasks(benchmark::State& state, size_t bytes) {
    void* context = zmq_ctx_new();
    zmq_ctx_set(context, ZMQ_IO_THREADS, 2);
    void* ventilator = zmq_socket(context, ZMQ_PUSH);
    void* sink = zmq_socket(context, ZMQ_PULL);
    if (zmq_bind(ventilator, "tcp://127.0.0.1:*") != 0 || zmq_bind(sink, "tcp://127.0.0.1:*") != 0)
        die("zmq_bind");
    const std::string tasks = ZeroMQLink::endpointOf(ventilator), results = ZeroMQLink::endpointOf(sink);
    std::vector<std::unique_ptr<PeerProcess>> peers;
    for (int i = 0; i < kPoolWorkers; ++i)
        peers.push_back(std::make_unique<PeerProcess>(std::vector<std::string>{"zmqworker", tasks, results}));
    // PUSH spreads only over connected peers: one round trip per worker before measuring.
    std::vector<char> message(std::max<size_t>(bytes, 1), 't');
    // The vector above holds at least one byte, so data() points to real storage even for empty
    // tasks. The sends pass `bytes`, so an empty task still has length 0.
    int64_t result;
    // Strictly one task and one result at a time, which leaves no result behind in the sink that
    // could be counted for the first measured batch.
    for (int round = 0; round < 100; ++round) {
        if (zmq_send(ventilator, message.data(), bytes, 0) < 0) die("zmq_send");
        if (zmq_recv(sink, &result, sizeof result, 0) < 0) die("zmq_recv");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (auto _ : state) {
        for (int i = 0; i < kTaskBatch; ++i)
            if (zmq_send(ventilator, message.data(), bytes, 0) < 0) die("zmq_send");
        // Results are counted, not matched to tasks: they may arrive in any order, and 256 of them
        // mean the batch is done.
        for (int i = 0; i < kTaskBatch; ++i)
            if (zmq_recv(sink, &result, sizeof result, 0) < 0) die("zmq_recv");
    }
    const int linger = 0;
    for (void* s : {ventilator, sink}) {
        zmq_setsockopt(s, ZMQ_LINGER, &linger, sizeof linger);
        zmq_close(s);
    }
    // Stops and reaps the workers after this side's sockets are closed and before the context
    // ends.
    peers.clear();
    zmq_ctx_term(context);
    state.SetItemsProcessed(int64_t(kTaskBatch) * state.iterations());
    state.SetBytesProcessed(int64_t(bytes) * kTaskBatch * state.iterations());
}

// The size is 0, so the byte rate is reported as 0 and the item rate is the figure to read. What
// remains is the cost of dispatching a task and returning its result.
void BM_ParallelPool_EmptyTasks(benchmark::State& state) {
    parallelPoolTasks(state, 0);
}
void BM_ZeroMQ_Ventilator_EmptyTasks(benchmark::State& state) {
    zeroMQVentilatorTasks(state, 0);
}
// 256 tasks of 64 KiB move 16 MiB of payload per iteration.
void BM_ParallelPool_64KiBTasks(benchmark::State& state) {
    parallelPoolTasks(state, kTaskBytes);
}
void BM_ZeroMQ_Ventilator_64KiBTasks(benchmark::State& state) {
    zeroMQVentilatorTasks(state, kTaskBytes);
}

void BM_Messenger_RoundTrip_Small(benchmark::State& state) {
    messengerRoundTrips(state, smallMessage(), kSmallBytes);
}
void BM_ZeroMQ_ReqRep_Small(benchmark::State& state) {
    zeroMQRoundTrips(state, kSmallBytes);
}
void BM_Messenger_RoundTrip_Large(benchmark::State& state) {
    messengerRoundTrips(state, largeMessage(), kLargeBytes);
}
void BM_ZeroMQ_ReqRep_Large(benchmark::State& state) {
    zeroMQRoundTrips(state, kLargeBytes);
}
void BM_Messenger_OneWay_Small(benchmark::State& state) {
    messengerOneWay(state, smallMessage(), kSmallBytes, kSmallBatch);
}
void BM_ZeroMQ_PushPull_Small(benchmark::State& state) {
    zeroMQOneWay(state, kSmallBytes, kSmallBatch);
}
void BM_Messenger_OneWay_Large(benchmark::State& state) {
    messengerOneWay(state, largeMessage(), kLargeBytes, kLargeBatch);
}
void BM_ZeroMQ_PushPull_Large(benchmark::State& state) {
    zeroMQOneWay(state, kLargeBytes, kLargeBatch);
}
void BM_Messenger_OneWay_Huge(benchmark::State& state) {
    messengerOneWay(state, bufferMessage(kHugeBytes), kHugeBytes, kHugeBatch);
}
void BM_ZeroMQ_PushPull_Huge(benchmark::State& state) {
    zeroMQOneWay(state, kHugeBytes, kHugeBatch);
}
// The 0 reaches both processes, so neither context has its thread count changed. The counterpart
// without the suffix uses two I/O threads on each side.
void BM_ZeroMQ_PushPull_Large_DefaultContext(benchmark::State& state) {
    zeroMQOneWay(state, kLargeBytes, kLargeBatch, 0);
}
void BM_ZeroMQ_PushPull_Huge_DefaultContext(benchmark::State& state) {
    zeroMQOneWay(state, kHugeBytes, kHugeBatch, 0);
}
// Same payload and batch as the queued variant, so the difference between the two is the way of
// sending.
void BM_Messenger_OneWayNow_Large(benchmark::State& state) {
    messengerOneWay(state, largeMessage(), kLargeBytes, kLargeBatch, Sending::now);
}
void BM_Messenger_OneWayNow_Huge(benchmark::State& state) {
    messengerOneWay(state, bufferMessage(kHugeBytes), kHugeBytes, kHugeBatch, Sending::now);
}

} // namespace

BENCHMARK(BM_Encode_Plain);
BENCHMARK(BM_Encode_WithBuffers);
BENCHMARK(BM_Decode_Plain);
BENCHMARK(BM_Decode_WithBuffers);
// Real time is used from here on because much of the work happens in other threads or processes.
// The CPU time of the benchmark thread leaves out its waiting for them.
BENCHMARK(BM_RoundTrip_BlockingSocketpair)->UseRealTime();
BENCHMARK(BM_RoundTrip_BlockingTCP)->UseRealTime();
BENCHMARK(BM_RoundTrip_DescriptorManager)->UseRealTime();
BENCHMARK(BM_RoundTrip_ZeroMQ)->UseRealTime();

// ---------------------------------------------------------------- between two processes

BENCHMARK(BM_Messenger_RoundTrip_Small)->UseRealTime();
BENCHMARK(BM_ZeroMQ_ReqRep_Small)->UseRealTime();
BENCHMARK(BM_Messenger_RoundTrip_Large)->UseRealTime();
BENCHMARK(BM_ZeroMQ_ReqRep_Large)->UseRealTime();
BENCHMARK(BM_Messenger_OneWay_Small)->UseRealTime();
BENCHMARK(BM_ZeroMQ_PushPull_Small)->UseRealTime();
BENCHMARK(BM_Messenger_OneWay_Large)->UseRealTime();
BENCHMARK(BM_ZeroMQ_PushPull_Large)->UseRealTime();
BENCHMARK(BM_Messenger_OneWay_Huge)->UseRealTime();
BENCHMARK(BM_ZeroMQ_PushPull_Huge)->UseRealTime();
BENCHMARK(BM_Messenger_OneWayNow_Large)->UseRealTime();
BENCHMARK(BM_Messenger_OneWayNow_Huge)->UseRealTime();
BENCHMARK(BM_ZeroMQ_PushPull_Large_DefaultContext)->UseRealTime();
BENCHMARK(BM_ZeroMQ_PushPull_Huge_DefaultContext)->UseRealTime();
// residentRun does a complete run of 10,000 messages per iteration, so the iteration count is
// fixed at one instead of being chosen by the library.
BENCHMARK(BM_Messenger_OneWay_Large_Resident)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ZeroMQ_PushPull_Large_Resident)->UseRealTime()->Iterations(1);

// ---------------------------------------------------------------- 100 clients, calls of 100 bytes

BENCHMARK(BM_Messenger_ConcurrentClients)->UseRealTime();
BENCHMARK(BM_ZeroMQ_ConcurrentClients)->UseRealTime();

// ---------------------------------------------------------------- tasks over four worker processes

BENCHMARK(BM_ParallelPool_EmptyTasks)->UseRealTime();
BENCHMARK(BM_ZeroMQ_Ventilator_EmptyTasks)->UseRealTime();
BENCHMARK(BM_ParallelPool_64KiBTasks)->UseRealTime();
BENCHMARK(BM_ZeroMQ_Ventilator_64KiBTasks)->UseRealTime();

int main(int argc, char** argv) {
    // Peer mode is decided before the benchmark library sees the arguments, so a child process
    // never runs benchmarks. The program path and "--peer" are cut off for runPeer.
    if (argc >= 2 && std::string(argv[1]) == "--peer") return runPeer(argc - 2, argv + 2);
    // Must be set before the benchmarks run, since each PeerProcess they create starts from this
    // path.
    self = argv[0];
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
