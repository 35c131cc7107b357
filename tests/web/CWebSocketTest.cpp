// The WebSocket client against real TLS WebSocket peers on 127.0.0.1 (Python, with certificates of a
// test CA made for this run): connecting and its refusals, values both ways, faulty peer messages,
// the delegate, the timers and destruction while other threads wait.
#include "vx/CWebSocket.h"

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/Child.h"
#include "support/ErrorOf.h"
#include "support/Loopback.h"
#include "support/TempDir.h"
#include "support/ValueBuilders.h"
#include "web/UTF8.h"

namespace vx {
namespace {

using test::ChildProgram;
using test::EventLog;
using test::kPatience;
using test::mapOf;

// ---- certificates and peers

// A test CA and the server certificates the peers use; the client trusts the CA through
// SSL_CERT_FILE, set once before the first socket of the run exists.
struct Certificates {
    // Declared as a member, so the files last as long as the Certificates object; peers are given
    // paths into this directory.
    test::TempDir dir;
    std::string file(const std::string& name) const { return dir.file(name); }

    Certificates() {
        // The directory path is spliced between two raw literals and sits inside double quotes for
        // the shell, so a path with spaces still works. With set -e the first failing openssl call
        // ends the script with a non-zero status.
        const std::string script = R"(set -e
exec >/dev/null 2>&1
cd ")" + dir.path().string() + R"("
key() { openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "$@"; }
key -x509 -keyout ca.key -out ca.pem -days 1 -subj "/CN=Tessarin Test CA" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign
leaf() { # name, subjectAltName, signing CA
  key -keyout "$1.key" -out "$1.csr" -subj "/CN=$1"
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\n' "$2" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" -CAcreateserial -days 1 \
      -extfile "$1.ext" -out "$1.pem"
}
leaf good "DNS:localhost,IP:127.0.0.1,IP:::1" ca
leaf other "DNS:other.invalid" ca
key -x509 -keyout stranger.key -out stranger.pem -days 1 -subj "/CN=Stranger CA" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign
leaf untrusted "DNS:localhost,IP:127.0.0.1" stranger
)";
        ChildProgram maker("/bin/sh", {"-c", script});
        const int status = maker.wait();
        // A shell killed by a signal has no exit status, so that case is tested first. Throwing
        // here leaves the static in certificates() unconstructed, and the next call tries again.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error("making certificates failed");
        ::setenv("SSL_CERT_FILE", file("ca.pem").c_str(), 1);
    }
};

// The function-local static is built by the first call, which also sets SSL_CERT_FILE. The Peer
// constructor calls this while assembling its arguments, so a test that makes its Peer first has
// the trusted CA in place before it connects.
const Certificates& certificates() {
    static const Certificates made;
    return made;
}

// One ws_peer.py process in the given mode with the named certificate; its port is read first.
class Peer {
public:
    explicit Peer(const std::string& mode, const std::string& certificate = "good",
                  const std::string& host = "127.0.0.1")
        : program_("/usr/bin/python3", {TESSARIN_WS_PEER, certificates().file(certificate + ".pem"),
                                        certificates().file(certificate + ".key"), mode, host}) {
        // Blocks until the peer prints its port. That line is consumed here, so line() and
        // waitForLine() see what the peer reports afterwards, such as "upgraded" or "closed 1000".
        const std::optional<std::string> line = program_.readLine();
        if (!line) throw std::runtime_error("WebSocket peer did not start");
        port_ = std::stoi(*line);
    }

    int port() const { return port_; }
    // A missing line becomes a placeholder text instead of an exception, so a failing EXPECT_EQ
    // shows it beside the expected line.
    std::string line() { return program_.readLine().value_or("<no line>"); }
    bool waitForLine(const std::string& line) { return program_.waitForLine(line); }

private:
    ChildProgram program_;
    int port_ = 0;
};

// ---- helpers

cvar command(const char* kind) {
    // In "serve" mode the tests count on ordinary values being echoed, while a map with the key
    // "@peer" is an instruction: "close" ends the connection, "request" returns the upgrade
    // request.
    return mapOf({{"@peer", kind}});
}

// A peer command that sends the given frames, each a kind and its data.
cvar sendFrames(std::initializer_list<std::pair<const char*, cvar>> frames) {
    // Starts as an explicit empty array. Each frame is appended as a pair, so {"text", "10"} gives
    // {"@peer": "send", "frames": [["text", "10"]]}.
    cvar list = cvar(cvar::vector_t());
    for (const auto& [kind, data] : frames)
        list.push(cvar{cvar(kind), data});
    return mapOf({{"@peer", "send"}, {"frames", list}});
}

// Wraps `inner` in one-element arrays from the inside out: 2 levels around 9 give [[9]], and 0
// levels return `inner` unchanged. Moving the value at each level avoids copying the whole tree
// built so far.
cvar socketNested(int levels, cvar inner) {
    for (int i = 0; i < levels; ++i) {
        cvar::vector_t one;
        one.push_back(std::move(inner));
        inner = cvar(std::move(one));
    }
    return inner;
}

// Comparisons in these tests put both sides through this function, so whatever form toString gives
// a string, quoted or not, is the same on both sides.
std::string textOf(const cvar& value) {
    return std::string(value.toString());
}

// The next value within kPatience; fails the test when none arrives.
cvar next(CWebSocket& socket) {
    cvar value;
    // This passes the bare count, so the unit of kPatience has to match the one receive expects. A
    // timeout records a failure but the test goes on with a default value; an error thrown by
    // receive passes through to the caller.
    EXPECT_TRUE(socket.receive(value, double(kPatience.count()))) << "no value arrived";
    return value;
}

// The kernel lists one directory per thread of the process, so this counts all threads, not just
// the socket's. Tests therefore compare it with a count taken earlier.
size_t socketThreadCount() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// Whether the thread is asleep in the kernel (blocked on a lock or condition).
bool isSleeping(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The line reads "id (name) state ...", and the name may itself contain spaces or parentheses,
    // so the last ')' marks its end and the state letter is two characters further on. For a
    // thread that has ended the file cannot be read, the text is empty and the result is false.
    const size_t close = all.rfind(')');
    return close != std::string::npos && close + 2 < all.size() && all[close + 2] == 'S';
}

bool waitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // The condition is tested before the deadline, so one that already holds succeeds without
    // sleeping. It runs on the calling thread, and whatever it throws reaches the caller.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs `body` on a thread and waits for it at most kPatience; false when it is still running then.
bool finishesInTime(std::function<void()> body) {
    // Shared between this function and the thread, because after a timeout the detached thread is
    // still running the task when this function has returned.
    auto task = std::make_shared<std::packaged_task<void()>>(std::move(body));
    // A future from a packaged_task does not block in its destructor, unlike one from std::async.
    // Without that, the timeout branch would hang on the very body it has given up on.
    std::future<void> done = task->get_future();
    std::thread runner([task] { (*task)(); });
    const bool finished = done.wait_for(kPatience) == std::future_status::ready;
    if (finished) {
        // Joined before get(), which rethrows an exception from `body`: unwinding past a thread
        // that is still joinable would call std::terminate.
        runner.join();
        done.get();
    } else {
        // Destroying a joinable thread ends the process, so a body that is still running has to be
        // let go before returning.
        runner.detach();
    }
    return finished;
}

// ---- well-formed UTF-8

TEST(WebSocketUTF8Test, AcceptsExactlyTheWellFormedSequences) {
    struct Case {
        std::string text;
        bool wellFormed;
    };
    // The cases sit on both sides of each limit. E0 9F BF would decode to U+07FF, which fits in
    // two bytes, and F0 8F BF BF to U+FFFF, which fits in three; F4 90 80 80 would be U+110000,
    // one past the last code point. The text with a zero byte needs an explicit length, since
    // construction from a plain literal would stop at the zero.
    const Case cases[] = {
        {"", true},
        {"plain ASCII \x7f", true},
        {"\xC3\xA9", true},             // U+00E9
        {"\xE2\x82\xAC", true},         // U+20AC
        {"\xED\x9F\xBF", true},         // U+D7FF, below the surrogates
        {"\xEE\x80\x80", true},         // U+E000, above them
        {"\xF0\x9F\x98\x80", true},     // U+1F600
        {"\xF4\x8F\xBF\xBF", true},     // U+10FFFF
        {"\xC3\x28", false},            // bad continuation
        {"\x80", false},                // continuation without a lead
        {"\xC0\xAF", false},            // overlong, refused lead
        {"\xC1\xBF", false},            // overlong, refused lead
        {"\xE0\x9F\xBF", false},        // overlong three-byte form
        {"\xF0\x8F\xBF\xBF", false},    // overlong four-byte form
        {"\xED\xA0\x80", false},        // U+D800
        {"\xED\xBF\xBF", false},        // U+DFFF
        {"\xF4\x90\x80\x80", false},    // above U+10FFFF
        {"\xF5\x80\x80\x80", false},    // refused lead
        {"\xFF", false},                // refused lead
        {"ok\xE2\x82", false},          // cut off at the end
        {"\xF0\x9F\x98", false},        // cut off at the end
        {std::string("a\0b", 3), true}, // a zero byte is a character of its own here
    };
    for (const Case& c : cases)
        EXPECT_EQ(detail::isWellFormedUTF8(c.text), c.wellFormed) << testing::PrintToString(c.text);
}

// ---- a handle without a connection

TEST(CWebSocketTest, NewHandleHasNoConnectionAndStartsNoThread) {
    const size_t threadsBefore = socketThreadCount();
    {
        CWebSocket socket;
        // A recognisable value, so the check after the two calls shows that a receive returning
        // false leaves its argument alone.
        cvar value = 7;
        // Without a timeout receive waits for as long as a connection lives; with no connection
        // there is nothing to wait for, and it returns false at once.
        EXPECT_FALSE(socket.receive(value));
        EXPECT_FALSE(socket.receive(value, 0.0));
        EXPECT_EQ(int(value), 7);
        EXPECT_EQ(errorOf([&] { socket.send(cvar(1)); }), "WebSocket is not connected");

        CWebSocketDelegate* byDefault = socket.delegate();
        ASSERT_NE(byDefault, nullptr);
        // Returning false declines the value, which is what sends it on to the receive queue when
        // no delegate has been set.
        EXPECT_FALSE(byDefault->handle(&socket, value));
        CWebSocketDelegate mine;
        socket.setDelegate(&mine);
        EXPECT_EQ(socket.delegate(), &mine);
        // Null does not leave the handle without a delegate; it brings back the same default
        // object that was there at first.
        socket.setDelegate(nullptr);
        EXPECT_EQ(socket.delegate(), byDefault);
        // Counted while the handle is still alive; the check after the scope covers what its
        // destruction might leave behind.
        EXPECT_EQ(socketThreadCount(), threadsBefore);
    }
    EXPECT_EQ(socketThreadCount(), threadsBefore);
}

TEST(CWebSocketTest, ConnectRefusesBadArgumentsAtOnce) {
    struct Case {
        std::string host, path;
        int port;
    };
    // Hosts are refused when empty or when they hold a space, a control character or a character
    // with a meaning of its own in a URL. Paths must start with '/' and may not carry a fragment.
    // The ports lie just outside 1 to 65535, plus -1.
    const Case cases[] = {
        {"", "/", 443},
        {"a host", "/", 443},
        {"a/b", "/", 443},
        {"user@host", "/", 443},
        {"host#x", "/", 443},
        {"host?x", "/", 443},
        {"host\\x", "/", 443},
        {"ho\tst", "/", 443},
        {"ho\nst", "/", 443},
        {"ho\rst", "/", 443},
        {std::string("ho\0st", 5), "/", 443},
        {"localhost", "", 443},
        {"localhost", "chat", 443},
        {"localhost", "/a b", 443},
        {"localhost", "/a\tb", 443},
        {"localhost", "/a#b", 443},
        {"localhost", "/a\x7f", 443},
        {"localhost", "/", 0},
        {"localhost", "/", -1},
        {"localhost", "/", 65536},
    };
    const size_t threadsBefore = socketThreadCount();
    CWebSocket socket;
    for (const Case& c : cases)
        EXPECT_FALSE(socket.connect(cstr(c.host), cstr(c.path), c.port))
            << testing::PrintToString(c.host) << " " << testing::PrintToString(c.path) << " " << c.port;
    // Refused before the I/O thread is ever needed.
    EXPECT_EQ(socketThreadCount(), threadsBefore);
}

TEST(CWebSocketTest, ReceiveTimeoutMustBeZeroOrAFiniteDuration) {
    CWebSocket socket;
    cvar value;
    // Being finite is not enough: 1e300 and 9.3e9 are refused as well, so there is an upper bound.
    // NaN compares false with everything, so a plain "less than zero" test would let it through.
    for (const double bad : {-1.0, -1e-9, std::nan(""), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), 1e300, 9.3e9})
        EXPECT_EQ(errorOf([&] { socket.receive(value, bad); }), "invalid WebSocket receive timeout") << bad;
    // Negative zero equals zero in comparisons, so it counts as a poll and not as a negative
    // timeout.
    EXPECT_FALSE(socket.receive(value, -0.0));
    EXPECT_FALSE(socket.receive(value, 0.01));
}

// ---- values both ways

TEST(CWebSocketTest, ValuesTravelAsJSONTextAndComeBack) {
    Peer peer("serve");
    CWebSocket socket;
    ASSERT_TRUE(socket.connect("127.0.0.1", "/echo", peer.port()));
    // The nested entry has 255 levels, the deepest value that send takes; 256 levels are refused
    // in the test of unsendable values below.
    const cvar values[] = {
        cvar(),
        cvar(true),
        cvar(-42),
        cvar(1.5),
        cvar("text with \xC3\xBC, \"quotes\" and a\nline break"),
        cvar{1, 2, 3},
        mapOf({{"a", 1}, {"b", cvar{true, cvar()}}}),
        socketNested(255, cvar(9)),
    };
    for (const cvar& value : values) {
        socket.send(value);
        const cvar echoed = next(socket);
        EXPECT_TRUE(echoed == value) << textOf(value) << " came back as " << textOf(echoed);
    }
    // JSON has no NaN: the writer's marker string travels instead.
    socket.send(cvar(std::nan("")));
    // What comes back is an ordinary string and no longer a number, so this value cannot join the
    // round-trip list above.
    EXPECT_EQ(textOf(next(socket)), textOf(cvar("@nan")));
}

TEST(CWebSocketTest, UpgradeRequestCarriesHostAndTargetAndNoExtension) {
    struct Case {
        std::string listen, host, expectedHost;
    };
    // The expected hosts end in a colon because the port is known only once the peer runs; it is
    // appended in the check. An IPv6 address is bracketed to keep its own colons apart from the
    // one before the port, as in "[::1]:9000".
    std::vector<Case> cases = {{"127.0.0.1", "127.0.0.1", "127.0.0.1:"},
                               {"127.0.0.1", "localhost", "localhost:"},
                               {"::1", "::1", "[::1]:"}};
    for (const Case& c : cases) {
        Peer peer("serve", "good", c.listen);
        CWebSocket socket;
        ASSERT_TRUE(socket.connect(cstr(c.host), "/chat/room?id=1&x=y", peer.port())) << c.host;
        socket.send(command("request"));
        const cvar request = next(socket);
        EXPECT_EQ(textOf(request.at("path")), textOf(cvar("/chat/room?id=1&x=y")));
        const cvar& headers = request.at("headers");
        EXPECT_EQ(textOf(headers.at("host")),
                  textOf(cvar(cstr(c.expectedHost + std::to_string(peer.port())))));
        EXPECT_EQ(textOf(headers.at("sec-websocket-version")), textOf(cvar("13")));
        // A server may only accept what the client offered, so with neither header in the request
        // no extension or subprotocol can be agreed.
        EXPECT_FALSE(headers.has("sec-websocket-extensions"));
        EXPECT_FALSE(headers.has("sec-websocket-protocol"));
    }
}

TEST(CWebSocketTest, SendRefusesValuesThatHaveNoJSONForm) {
    Peer peer("serve");
    CWebSocket socket;
    ASSERT_TRUE(socket.connect("127.0.0.1", "/", peer.port()));
    int target = 0;
    // Several of the unsendable values are buried in an array or a map, so the check has to walk
    // the whole value and not just its top level.
    const std::pair<cvar, std::string> cases[] = {
        {test::setOf({1, 2}), "value cannot be sent as WebSocket JSON"},
        {cvar::none(), "value cannot be sent as WebSocket JSON"},
        {cvar::pointer(&target), "value cannot be sent as WebSocket JSON"},
        {cvar{1, cvar(CBuffer(4))}, "value cannot be sent as WebSocket JSON"},
        {mapOf({{"deep", socketNested(1, cvar::none())}}), "value cannot be sent as WebSocket JSON"},
        {socketNested(256, cvar(1)), "WebSocket value nesting is too deep"},
        {mapOf({{"s", cvar("\xC3\x28")}}), "WebSocket text must be valid UTF-8"},
    };
    for (const auto& [value, message] : cases)
        EXPECT_EQ(errorOf([&] { socket.send(value); }), message);

    // A chain of references counts one level per reference.
    cvar inner = socketNested(254, cvar(1));
    // One outer array, one reference and 254 inner arrays make 256 levels, one over the limit.
    // Without counting the reference it would be 255 and would be accepted.
    cvar viaReference = socketNested(1, cvar::reference(inner));
    EXPECT_EQ(errorOf([&] { socket.send(viaReference); }), "WebSocket value nesting is too deep");

    // Refusals happen before anything is queued: the connection carries on.
    socket.send(cvar("still here"));
    EXPECT_EQ(textOf(next(socket)), textOf(cvar("still here")));
}

TEST(CWebSocketTest, SendersOnSeveralThreadsAreAllDeliveredInTheirOwnOrder) {
    Peer peer("serve");
    CWebSocket socket;
    ASSERT_TRUE(socket.connect("localhost", "/", peer.port()));
    constexpr int kThreads = 4, kEach = 40;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&socket, t] {
            for (int i = 0; i < kEach; ++i)
                socket.send(cvar{t, i});
        });
    // The next number expected from each thread. Threads may interleave freely: [0,0], [2,0],
    // [0,1] passes, but [0,1] arriving before [0,0] fails.
    std::vector<int> nextOf(kThreads, 0);
    for (int k = 0; k < kThreads * kEach; ++k) {
        const cvar value = next(socket);
        const int t = int(value[0]);
        // Checked before `t` is used as an index, since a wrong value would read outside nextOf.
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(int(value[1]), nextOf[t]++);
    }
    for (std::thread& sender : senders)
        sender.join();
}

// ---- faulty peer messages

TEST(CWebSocketTest, AFaultyPeerMessageEndsTheConnectionAfterTheValuesBeforeIt) {
    struct Case {
        const char* what;
        cvar frame;        // kind and data
        std::string error; // what receive throws once the queue is empty; empty when it returns false
    };
    // The big frame has the length 16777217, one more than 16 MiB. It ends the connection without
    // storing an error, hence the empty text. "<parse error>" is a marker for the branch below,
    // not a message to compare.
    const Case cases[] = {
        {"zero byte", cvar{"hex", "22610062"}, "zero byte in WebSocket message"},
        {"invalid UTF-8", cvar{"hex", "22c32822"}, "WebSocket text must be valid UTF-8"},
        {"unparsable", cvar{"text", "{\"open\": "}, "<parse error>"},
        {"over 16 MiB", cvar{"big", int64_t(16 << 20) + 1}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Peer peer("serve");
        CWebSocket socket;
        ASSERT_TRUE(socket.connect("127.0.0.1", "/", peer.port()));
        cvar frames = cvar(cvar::vector_t());
        frames.push(cvar{"text", "1"});
        frames.push(cvar{"text", "2"});
        frames.push(c.frame);
        // One command carries all three frames, so the two good values are sent ahead of the
        // faulty one and must still be delivered.
        socket.send(mapOf({{"@peer", "send"}, {"frames", frames}}));
        EXPECT_EQ(int(next(socket)), 1);
        EXPECT_EQ(int(next(socket)), 2);
        cvar value = 5;
        if (c.error.empty()) {
            EXPECT_FALSE(socket.receive(value));
        } else if (c.error == "<parse error>") {
            // Any CParseError passes here; the wording is left open, so the parser's messages can
            // change without breaking this test.
            EXPECT_NE(errorOf<CParseError>([&] { socket.receive(value); }), "<no error>");
            // The error stays stored: every later receive throws it again.
            EXPECT_NE(errorOf<CParseError>([&] { socket.receive(value, 0.0); }), "<no error>");
        } else {
            EXPECT_EQ(errorOf([&] { socket.receive(value); }), c.error);
            EXPECT_EQ(errorOf([&] { socket.receive(value, 0.0); }), c.error);
        }
        EXPECT_EQ(int(value), 5);
        // The stored error belongs to receive. A send after the failure reports the missing
        // connection instead, whatever ended it.
        EXPECT_EQ(errorOf([&] { socket.send(cvar(3)); }), "WebSocket is not connected");
    }
}

// ---- connections ending and beginning again

TEST(CWebSocketTest, ValuesOutliveTheConnectionUntilTheNextConnect) {
    Peer peer("serve");
    CWebSocket socket;
    ASSERT_TRUE(socket.connect("127.0.0.1", "/", peer.port()));
    // A live connection is never replaced.
    EXPECT_FALSE(socket.connect("127.0.0.1", "/", peer.port()));
    socket.send(cvar(1));
    EXPECT_EQ(int(next(socket)), 1);

    // Three values are sent but only two are read below, so 12 is still queued when the next
    // connect has to discard it.
    socket.send(sendFrames({{"text", "10"}, {"text", "11"}, {"text", "12"}}));
    socket.send(command("close"));
    EXPECT_TRUE(peer.waitForLine("closed 1000"));
    // The peer's line proves only that its own side has finished; the client may notice a little
    // later. Sending until it is refused waits for the client's side.
    ASSERT_TRUE(
        waitUntil([&] { return errorOf([&] { socket.send(cvar(0)); }) == "WebSocket is not connected"; }));
    // Values that arrived before the end are still handed out; then the end shows.
    EXPECT_EQ(int(next(socket)), 10);
    EXPECT_EQ(int(next(socket)), 11);

    cvar value;
    ASSERT_TRUE(socket.connect("127.0.0.1", "/", peer.port()));
    EXPECT_FALSE(socket.receive(value, 0.0)) << "the earlier connection's value was kept: " << textOf(value);
    socket.send(cvar(2));
    EXPECT_EQ(int(next(socket)), 2);
}

TEST(CWebSocketTest, ReconnectingClearsTheStoredError) {
    Peer peer("serve");
    CWebSocket socket;
    ASSERT_TRUE(socket.connect("127.0.0.1", "/", peer.port()));
    socket.send(sendFrames({{"hex", "00"}}));
    cvar value;
    EXPECT_EQ(errorOf([&] { socket.receive(value); }), "zero byte in WebSocket message");
    ASSERT_TRUE(socket.connect("127.0.0.1", "/", peer.port()));
    // Polling with a stored error would throw it again, so a plain false shows that connect has
    // cleared it.
    EXPECT_FALSE(socket.receive(value, 0.0));
    socket.send(cvar("again"));
    EXPECT_EQ(textOf(next(socket)), textOf(cvar("again")));
}

// ---- TLS

TEST(CWebSocketTest, PeersThatFailVerificationOrOfferOnlyOldTLSAreRefused) {
    // The two certificates fail for different reasons: "other" is signed by the trusted CA but
    // names another host, while "untrusted" names the right hosts but comes from a CA the client
    // does not know.
    for (const char* certificate : {"other", "untrusted"}) {
        Peer peer("serve", certificate);
        CWebSocket socket;
        EXPECT_FALSE(socket.connect("127.0.0.1", "/", peer.port())) << certificate;
        EXPECT_FALSE(socket.connect("localhost", "/", peer.port())) << certificate;
    }
    Peer old("tls11");
    // The peer itself completes a TLS 1.1 handshake, so the refusal below is the client's.
    EXPECT_EQ(old.line(), "TLSv1.1");
    CWebSocket socket;
    EXPECT_FALSE(socket.connect("127.0.0.1", "/", old.port()));
}

TEST(CWebSocketTest, ConnectGivesUpOnAPeerThatNeverSpeaksTLS) {
    // The TCP connection succeeds but no TLS answer follows, so connect has to give up by itself.
    // The unused port below is the other case, where there is nothing to connect to.
    test::LoopbackListener silentTCP;
    CWebSocket socket;
    EXPECT_FALSE(socket.connect("127.0.0.1", "/", silentTCP.port()));
    EXPECT_FALSE(socket.connect("127.0.0.1", "/", test::unusedPort()));
}

// ---- the delegate

// Records values by their text; takes them unless told otherwise, and runs an action on each.
struct RecordingDelegate : CWebSocketDelegate {
    EventLog log;
    // Atomic because a test changes it while the I/O thread may be reading it. `action` has no
    // such protection, so it is set before connect.
    std::atomic<bool> take{true};
    std::function<void(CWebSocket*, cvar&)> action;

    bool handle(CWebSocket* socket, cvar& value) override {
        // The action runs before the value is logged. A test that has seen the log entry therefore
        // knows the action is finished and may read what it wrote; an action that throws leaves no
        // entry.
        if (action) action(socket, value);
        log.add(textOf(value));
        return take;
    }
};

TEST(CWebSocketTest, ADelegateThatTakesEveryValueLeavesNothingToReceive) {
    Peer peer("serve");
    // Declared before the socket and so destroyed after it: the I/O thread can call the delegate
    // until the socket's destructor is done.
    RecordingDelegate delegate;
    CWebSocket socket;
    socket.setDelegate(&delegate);
    ASSERT_TRUE(socket.connect("127.0.0.1", "/", peer.port()));
    socket.send(cvar(1));
    socket.send(cvar(2));
    EXPECT_TRUE(delegate.log.waitForCount(textOf(cvar(2))));
    cvar value;
    // The short wait gives a value that was queued by mistake time to show up.
    EXPECT_FALSE(socket.receive(value, 0.05));
    EXPECT_EQ(delegate.log.entries(), (std::vector<std::string>{textOf(cvar(1)), textOf(cvar(2))}));

    // Values it declines go to the queue.
    delegate.take = false;
    socket.send(cvar(3));
    EXPECT_EQ(int(next(socket)), 3);
}

TEST(CWebSocketTest, InsideTheDelegateOnlyNonBlockingCallsAreAllowed) {
    Peer peer("serve");
    RecordingDelegate first, second;
    CWebSocket socket;
    std::vector<std::string> seen; // written on the I/O thread, read after the log shows it is done
    // Declined values are queued, which gives the poll inside the callback something to find.
    first.take = false;
    first.action = [&](CWebSocket* self, cvar& value) {
        EXPECT_EQ(self, &socket);
        if (textOf(value) != textOf(cvar("go"))) return;
        cvar polled;
        // Finds "queued" and not "go": the value being handled has not reached the queue yet,
        // because the delegate has not answered for it.
        seen.push_back(self->receive(polled, 0.0) ? "polled " + textOf(polled) : "polled nothing");
        // Values are delivered by the I/O thread, which is the one running this callback. Waiting
        // here would wait for itself, so both the unlimited and the timed form throw.
        seen.push_back(errorOf([&] { self->receive(polled); }));
        seen.push_back(errorOf([&] { self->receive(polled, 1.0); }));
        seen.push_back(self->connect("127.0.0.1", "/", peer.port()) ? "connected" : "no connect");
        // Queued without waiting; written once the delegate has returned.
        self->send(cvar("from the delegate"));
        // Takes effect from the next value. "go" is still decided by `first`, which declines it,
        // while the echo of the value sent above goes to `second`.
        self->setDelegate(&second);
    };
    socket.setDelegate(&first);
    ASSERT_TRUE(socket.connect("127.0.0.1", "/", peer.port()));
    socket.send(cvar("queued"));
    // The entry is logged just before the value is queued, but the same thread handles "go" later,
    // so "queued" is in place by then.
    EXPECT_TRUE(first.log.waitForCount(textOf(cvar("queued"))));
    socket.send(cvar("go"));
    EXPECT_TRUE(second.log.waitForCount(textOf(cvar("from the delegate"))));
    EXPECT_EQ(seen,
              (std::vector<std::string>{
                  "polled " + textOf(cvar("queued")),
                  "blocking WebSocket receive is not allowed inside a delegate callback",
                  "blocking WebSocket receive is not allowed inside a delegate callback", "no connect"}));
    EXPECT_EQ(second.log.entries(), std::vector<std::string>{textOf(cvar("from the delegate"))});
    cvar value;
    // `second` took its value, and the poll removed "queued", so "go" is what remains.
    EXPECT_EQ(textOf(next(socket)), textOf(cvar("go")));
}

TEST(CWebSocketTest, AnErrorThrownByTheDelegateEndsTheConnection) {
    Peer peer("serve");
    RecordingDelegate delegate;
    delegate.take = false;
    delegate.action = [](CWebSocket*, cvar& value) {
        if (int(value) == 2) throw CError("delegate refused 2");
    };
    CWebSocket socket;
    socket.setDelegate(&delegate);
    ASSERT_TRUE(socket.connect("127.0.0.1", "/", peer.port()));
    socket.send(cvar(1));
    socket.send(cvar(2));
    EXPECT_EQ(int(next(socket)), 1);
    cvar value;
    // The delegate's exception is stored like a faulty message: the value queued before it comes
    // out first, then receive throws the same text.
    EXPECT_EQ(errorOf([&] { socket.receive(value); }), "delegate refused 2");
    // Aborted without a close frame.
    EXPECT_EQ(peer.line(), "closed 1006");
}

// ---- timers and destruction

TEST(CWebSocketTest, DestructionSendsACloseFrameAndCutsOffAPeerThatNeverAnswers) {
    Peer peer("silent");
    // Held by pointer so that the destructor can run on another thread under a time limit, and a
    // hang fails the test instead of blocking it.
    auto socket = std::make_unique<CWebSocket>();
    ASSERT_TRUE(socket->connect("127.0.0.1", "/", peer.port()));
    const size_t threadsConnected = socketThreadCount();
    EXPECT_TRUE(finishesInTime([&] { socket.reset(); }));
    // This mode reports "close 1000", the frame it received; the "closed 1000" of a serving peer
    // marks a connection that has ended.
    EXPECT_EQ(peer.line(), "close 1000");
    EXPECT_LT(socketThreadCount(), threadsConnected);
}

TEST(CWebSocketTest, DestructionClosesNormallyWithAPeerThatAnswers) {
    Peer peer("serve");
    {
        CWebSocket socket;
        ASSERT_TRUE(socket.connect("127.0.0.1", "/", peer.port()));
        socket.send(cvar(1));
        EXPECT_EQ(int(next(socket)), 1);
    }
    EXPECT_EQ(peer.line(), "closed 1000");
}

TEST(CWebSocketTest, AWriteThatCannotCompleteFailsAfterItsTimeout) {
    Peer peer("stuck");
    CWebSocket socket;
    ASSERT_TRUE(socket.connect("127.0.0.1", "/", peer.port()));
    EXPECT_EQ(peer.line(), "upgraded");
    const cvar chunk(cstr(size_t(1) << 20, 'x'));
    std::string failure;
    // The first sends succeed by filling the socket buffers. The bound of 200 chunks of 1 MiB ends
    // the loop even if no send ever fails.
    for (int i = 0; i < 200 && failure.empty(); ++i)
        try {
            socket.send(chunk);
        } catch (const CError& e) {
            failure = e.message();
        }
    EXPECT_EQ(failure, "WebSocket send failed");
    // The failed write has ended the connection. Its error went to the sender alone, so receive
    // below returns false and does not throw.
    EXPECT_EQ(errorOf([&] { socket.send(cvar(1)); }), "WebSocket is not connected");
    cvar value;
    EXPECT_FALSE(socket.receive(value));
}

TEST(CWebSocketTest, DestructionWakesAReceiverOnAnotherThread) {
    Peer peer("serve");
    auto socket = std::make_unique<CWebSocket>();
    ASSERT_TRUE(socket->connect("127.0.0.1", "/", peer.port()));
    std::atomic<pid_t> receiverTid{0};
    std::promise<std::string> outcome;
    // The raw pointer is copied here, because reset() changes the unique_ptr itself from another
    // thread and reading it inside the lambda would be a race.
    std::thread receiver([&, raw = socket.get()] {
        // The kernel's thread id names the directory under /proc/self/task; std::thread::id does
        // not give it.
        receiverTid = pid_t(::syscall(SYS_gettid));
        cvar value;
        outcome.set_value(raw->receive(value) ? "value " + textOf(value) : "false");
    });
    // Waits for the receiver to start and fall asleep, so that the destructor meets a blocked
    // receive and not one still to be called.
    ASSERT_TRUE(waitUntil([&] { return receiverTid != 0 && isSleeping(receiverTid); }));
    EXPECT_TRUE(finishesInTime([&] { socket.reset(); }));
    EXPECT_EQ(outcome.get_future().get(), "false");
    receiver.join();
}

TEST(CWebSocketTest, DestructionWakesASenderBlockedOnAPeerThatStoppedReading) {
    Peer peer("stuck");
    auto socket = std::make_unique<CWebSocket>();
    ASSERT_TRUE(socket->connect("127.0.0.1", "/", peer.port()));
    EXPECT_EQ(peer.line(), "upgraded");
    std::atomic<pid_t> senderTid{0};
    std::atomic<int> sent{0};
    std::promise<std::string> outcome;
    std::thread sender([&, raw = socket.get()] {
        senderTid = pid_t(::syscall(SYS_gettid));
        const cvar chunk(cstr(size_t(1) << 20, 'y'));
        try {
            // Runs until send throws; that exception is the only way out and supplies the outcome.
            for (;;) {
                raw->send(chunk);
                ++sent;
            }
        } catch (const CError& e) {
            outcome.set_value(e.message());
        }
    });
    // Blocked once the socket buffers are full: no send completes for a second (well inside the write
    // timeout, and a send that fails by that timeout fails the same way) and the thread sleeps.
    int lastCount = -1;
    auto lastChange = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitUntil([&] {
        const auto now = std::chrono::steady_clock::now();
        if (sent != lastCount) {
            lastCount = sent;
            lastChange = now;
        }
        return now - lastChange > std::chrono::seconds(1) && isSleeping(senderTid);
    }));
    EXPECT_TRUE(finishesInTime([&] { socket.reset(); }));
    EXPECT_EQ(outcome.get_future().get(), "WebSocket send failed");
    sender.join();
}

TEST(CWebSocketTest, DestructionInsideTheDelegateIsRefusedAndTheIOThreadCleansUp) {
    Peer peer("serve");
    // Static: the detached I/O thread still returns through it after the handle is gone.
    static RecordingDelegate delegate;
    delegate.take = false;
    // Taken before the handle exists, so equality at the end means that the I/O thread has gone
    // too.
    const size_t threadsBefore = socketThreadCount();
    CWebSocket* socket = new CWebSocket;
    // Runs on the I/O thread, which cannot join itself. handle() still reads the value after this,
    // so the value has to outlive the handle.
    delegate.action = [](CWebSocket* self, cvar&) { delete self; };
    socket->setDelegate(&delegate);
    ASSERT_TRUE(socket->connect("127.0.0.1", "/", peer.port()));
    testing::internal::CaptureStderr();
    socket->send(cvar(1));
    // The entry is added after the delete has returned, so the message is already in the captured
    // output when it is read.
    EXPECT_TRUE(delegate.log.waitForCount(textOf(cvar(1))));
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("a WebSocket must not be destroyed inside its delegate callback"),
              std::string::npos)
        << errors;
    // The close still happens, from the I/O thread once the delegate has returned; then the I/O
    // thread deletes the record and ends.
    EXPECT_EQ(peer.line(), "closed 1000");
    // Nothing joins this thread, as the handle is already gone, so its end can only be observed by
    // polling.
    EXPECT_TRUE(waitUntil([&] { return socketThreadCount() == threadsBefore; }));
}

} // namespace
} // namespace vx
