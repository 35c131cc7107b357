// The server's configuration map and its lifecycle: start, shutdown, restart.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include "support/ErrorOf.h"
#include "support/Loopback.h"
#include "support/TempDir.h"
#include "support/ValueBuilders.h"
#include "vx/CHTTPServer.h"
#include "web/HTTPServer.h"
#include "web/ServerClient.h"

namespace vx::test {
namespace {

using rk::HTTPServer;

// Checks how a configuration map becomes a Config, without starting a server. Each test takes a
// valid map from with(), changes what it is about and passes it to parseConfig(), then looks
// either at the resulting fields or at the message caught by errorOf(). The lifecycle tests
// further down use real servers and sockets instead.
class ServerConfig : public ::testing::Test {
protected:
    // The root has to exist while parseConfig() runs, so the directory belongs to the fixture and
    // lasts for the whole test.
    TempDir dir;
    // A valid map with `key` set to `value` (or removed when value is none).
    cvar with(const char* key, const cvar& value) {
        cvar config = mapOf({{"port", 8080}, {"root", cstr(dir.path().string())}});
        // A none value stands for a missing key, which is how the table of refusals gets a map
        // without "root".
        if (value.isNone())
            config.erase(cstr(key));
        else
            config[cstr(key)] = value;
        return config;
    }
};

TEST_F(ServerConfig, OnlyPortAndRootGiveTheDefaults) {
    // Setting the port to the value it already has leaves a map with just the two required keys.
    const HTTPServer::Config c = HTTPServer::parseConfig(with("port", 8080));
    EXPECT_EQ(c.port, 8080);
    // The temporary directory may itself be reached through a link, so the expected path is
    // resolved as well.
    EXPECT_EQ(c.canonicalRoot, std::filesystem::canonical(dir.path()));
    EXPECT_EQ(c.host, "127.0.0.1");
    EXPECT_EQ(c.backlog, 1024);
    EXPECT_EQ(c.maxConnections, 1024u);
    EXPECT_EQ(c.maxRequestBytes, 65536u);
    EXPECT_EQ(c.sendBufferBytes, 65536u);
    EXPECT_EQ(c.maxProgramOutputBytes, 1048576u);
    EXPECT_EQ(c.readTimeoutSecs, 5.0);
    EXPECT_EQ(c.writeTimeoutSecs, 5.0);
    EXPECT_EQ(c.programTimeoutSecs, 10.0);
    EXPECT_EQ(c.index, (std::vector<std::string>{"index.html", "index.htm"}));
    EXPECT_FALSE(c.directoryListing);
    // Safe defaults: nothing hidden is served and nothing is run unless the map asks for it.
    EXPECT_FALSE(c.allowHidden);
    EXPECT_FALSE(c.runExecutables);
    EXPECT_FALSE(c.followSymlinks);
    EXPECT_FALSE(c.cors);
    EXPECT_FALSE(c.log);
    EXPECT_FALSE(c.autoStart);
    EXPECT_EQ(c.cacheSeconds, 0);
    EXPECT_EQ(c.corsOrigin, "*");
    EXPECT_EQ(c.serverName, "tessarin-http-server");
}

TEST_F(ServerConfig, RefusalsNameTheKey) {
    // NaN compares false with both limits, so a test of the form "below low or above high" would
    // let it pass. The row with this value guards against that.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* key;
        cvar value;
        const char* message;
    };
    // Many rows lie one step outside a limit: 65536 for the port, or 4097 for the backlog, where
    // 4096 is accepted further down. Others have the wrong kind, such as 80.0 for an integer key.
    // The string with a zero byte is built with its length, since otherwise it would end after
    // "a".
    const Case cases[] = {
        {"port", 0, "HTTPServer key out of range: port"},
        {"port", 65536, "HTTPServer key out of range: port"},
        {"port", 80.0, "HTTPServer key must be int: port"},
        {"root", cvar::none(), "HTTPServer missing required key: root"},
        {"root", 5, "HTTPServer key must be a string: root"},
        {"root", cstr(std::string("a\0b", 3)), "HTTPServer strings must not contain a zero byte"},
        {"host", true, "HTTPServer key must be a string: host"},
        {"backlog", 4097, "HTTPServer key out of range: backlog"},
        {"backlog", 0, "HTTPServer key out of range: backlog"},
        {"maxConnections", 1000001, "HTTPServer key out of range: maxConnections"},
        {"maxRequestBytes", 1023, "HTTPServer key out of range: maxRequestBytes"},
        {"sendBufferBytes", 16777217, "HTTPServer key out of range: sendBufferBytes"},
        {"maxProgramOutputBytes", 134217729, "HTTPServer key out of range: maxProgramOutputBytes"},
        {"readTimeoutSecs", 0.05, "HTTPServer key out of range: readTimeoutSecs"},
        {"readTimeoutSecs", nan, "HTTPServer key out of range: readTimeoutSecs"},
        {"writeTimeoutSecs", "5", "HTTPServer key must be numeric: writeTimeoutSecs"},
        {"programTimeoutSecs", 3601, "HTTPServer key out of range: programTimeoutSecs"},
        {"log", 1, "HTTPServer key must be bool: log"},
        {"cacheSeconds", -1, "HTTPServer key out of range: cacheSeconds"},
        {"cacheSeconds", int64_t(2147483648), "HTTPServer key out of range: cacheSeconds"},
        {"serverName", "a\nb", "HTTPServer response headers contain control characters"},
        {"corsOrigin", "a\x7f", "HTTPServer response headers contain control characters"},
        {"index", 3, "HTTPServer key must be string or vector: index"},
        {"index", cvar({cvar("a.html"), cvar(2)}), "HTTPServer key must be a string: index"},
        {"index", cvar({cvar("a/b.html")}), "HTTPServer index must include at least one filename"},
        {"index", "", "HTTPServer index must include at least one filename"},
    };
    // Each row starts from a fresh valid map, so one key is wrong at a time and the message can be
    // compared in full.
    for (const Case& c : cases)
        EXPECT_EQ(errorOf([&] { HTTPServer::parseConfig(with(c.key, c.value)); }), c.message) << c.key;
}

TEST_F(ServerConfig, AcceptedValuesAtTheEdges) {
    // The upper limits belong to the range: 4096 here and 2147483647 for cacheSeconds, while one
    // more is refused in the table above.
    cvar config = with("backlog", 4096);
    config["cacheSeconds"] = 2147483647;
    // The timeouts take integers as well as floats; the 1 is stored as 1.0.
    config["readTimeoutSecs"] = 1;
    config["writeTimeoutSecs"] = 0.1;
    // A tab and bytes above 0x7f are allowed in header text, unlike the newline and the 0x7f
    // refused above.
    config["serverName"] = "caf\xc3\xa9\tserver";
    // A symbol is accepted where a string is expected.
    config["host"] = cvar::csym("localhost");
    // Empty names and names with a slash or backslash are dropped one by one, which leaves
    // "home.html". The refusal comes when no name is left, as with "a/b.html" alone.
    config["index"] = cvar({cvar(""), cvar("a/b"), cvar("c\\d"), cvar("home.html")});
    const HTTPServer::Config c = HTTPServer::parseConfig(config);
    EXPECT_EQ(c.backlog, 4096);
    EXPECT_EQ(c.cacheSeconds, 2147483647);
    EXPECT_EQ(c.readTimeoutSecs, 1.0);
    EXPECT_EQ(c.writeTimeoutSecs, 0.1);
    EXPECT_EQ(c.serverName, "caf\xc3\xa9\tserver");
    EXPECT_EQ(c.host, "localhost");
    EXPECT_EQ(c.index, std::vector<std::string>{"home.html"});
    EXPECT_EQ(HTTPServer::parseConfig(with("index", "main.htm")).index, std::vector<std::string>{"main.htm"});
}

TEST_F(ServerConfig, PortIsCheckedFirstAndRootMustBeADirectory) {
    // Both port and root are missing, so the message shows which one is looked at first.
    EXPECT_EQ(errorOf([] {
                  HTTPServer::parseConfig(mapOf({{"host", "x"}}));
              }),
              "HTTPServer missing required key: port");
    EXPECT_EQ(errorOf([] { HTTPServer::parseConfig(cvar({cvar(1)})); }), "HTTPServer args must be a map");
    writeFile(dir.file("plain"), "x");
    EXPECT_EQ(errorOf([&] { HTTPServer::parseConfig(with("root", cstr(dir.file("plain")))); }),
              "HTTPServer root must be an existing directory");
    EXPECT_EQ(errorOf([&] { HTTPServer::parseConfig(with("root", cstr(dir.file("missing")))); }),
              "HTTPServer root must be an existing directory");
    // The stored root is the link's target, "real", and not the name "alias" that was given.
    std::filesystem::create_directory(dir.file("real"));
    std::filesystem::create_directory_symlink(dir.file("real"), dir.file("alias"));
    EXPECT_EQ(HTTPServer::parseConfig(with("root", cstr(dir.file("alias")))).canonicalRoot,
              std::filesystem::canonical(dir.file("real")));
}

TEST(ServerTimeouts, FractionsBecomeMicroseconds) {
    TempDir dir;
    int port = 0;
    // The whole seconds of 0.25 are 0, so the limit depends entirely on the fraction, 250000
    // microseconds.
    auto server = startServer(dir.path().string(), mapOf({{"readTimeoutSecs", 0.25}}), port);
    const int fd = connectTo(port);
    ASSERT_GE(fd, 0);
    // The head never ends: the answer comes after the read timeout.
    sendText(fd, "GET / HTTP/1.1\r\n");
    // The clock starts after sending, when the server may already be waiting. The lower bound of
    // 200 ms leaves 50 ms for that difference.
    const auto started = std::chrono::steady_clock::now();
    const Response r = parseResponse(readAll(fd));
    ::close(fd);
    EXPECT_EQ(r.status, 408);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
}

TEST(ServerLifecycle, StartShutdownAndRestart) {
    TempDir dir;
    writeFile(dir.file("a.txt"), "hello");
    int port = 0;
    // The port goes in as 0 and holds the port in use once startServer() has returned.
    auto server = startServer(dir.path().string(), mapOf({}), port);
    server->start(); // already listening: nothing happens
    EXPECT_EQ(get(port, "/a.txt").body, "hello");
    server->shutdown();
    // A second shutdown must be harmless, just like the second start above.
    server->shutdown();
    EXPECT_EQ(connectTo(port), -1);
    server->start();
    // The port variable has not changed, so the restarted server must listen on the same port as
    // before.
    EXPECT_EQ(get(port, "/a.txt").body, "hello");
}

TEST(ServerLifecycle, ShutdownLetsARunningDownloadFinish) {
    TempDir dir;
    std::string big(16 * 1024 * 1024, 'b');
    writeFile(dir.file("big.bin"), big);
    int port = 0;
    // The client reads nothing while shutdown() runs, so the server's write stalls; 30 seconds
    // keep that pause from ending the download.
    auto server = startServer(dir.path().string(), mapOf({{"writeTimeoutSecs", 30}}), port);
    const int fd = connectTo(port);
    ASSERT_GE(fd, 0);
    sendText(fd, "GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n");
    // The answer has begun; the socket buffers cannot hold all of it.
    char first[1];
    ASSERT_EQ(::recv(fd, first, 1, MSG_WAITALL), 1);
    // This thread is also the one that reads the download, so shutdown() has to return while the
    // transfer is still pending. New connections are refused from then on, but the open one goes
    // on.
    server->shutdown();
    EXPECT_EQ(connectTo(port), -1);
    // The byte received earlier is put back in front so that the status line is complete.
    const Response r = parseResponse(first[0] + readAll(fd));
    ::close(fd);
    EXPECT_EQ(r.status, 200);
    // Comparing inside EXPECT_TRUE prints the size on failure instead of 16 MiB of text.
    EXPECT_TRUE(r.body == big) << r.body.size();
}

TEST(ServerLifecycle, StartFailuresLeaveNothingOpen) {
    TempDir dir;
    // A port held by a socket without address reuse.
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, so the system picks a free one; getsockname() then
    // reads it back in network byte order.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t size = sizeof address;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size);
    const int busyPort = ntohs(address.sin_port);
    // Counted with the holder already open, so both failed starts must come back to exactly this
    // number.
    const size_t before = openDescriptorCount();
    // With autoStart the constructor itself starts listening, so the failure leaves it as an
    // exception. The destructor of an object that was not fully built does not run, so whatever
    // was opened has to be closed on the way out.
    const cvar busy = mapOf({{"port", busyPort}, {"root", cstr(dir.path().string())}, {"autoStart", true}});
    EXPECT_EQ(errorOf([&] { CHTTPServer server(busy); }),
              std::string("HTTPServer listen failed: ") + std::strerror(EADDRINUSE));
    cvar unresolvable = busy;
    // Names under ".invalid" are reserved and do not resolve. The text after the prefix comes from
    // the resolver and differs between systems, so it is not compared.
    unresolvable["host"] = "no-such-host.invalid";
    const std::string message = errorOf([&] { CHTTPServer server(unresolvable); });
    EXPECT_EQ(message.rfind("HTTPServer getaddrinfo failed: ", 0), 0u) << message;
    EXPECT_EQ(openDescriptorCount(), before);
    ::close(holder);
}

TEST(ServerLifecycle, WildcardHostListensOnEveryAddress) {
    TempDir dir;
    writeFile(dir.file("a.txt"), "hello");
    // The empty host and "*" are two spellings of the same wish; each gets its own server, which
    // ends with the loop turn.
    for (const char* host : {"", "*"}) {
        int port = 0;
        auto server = startServer(dir.path().string(), mapOf({{"host", host}}), port);
        EXPECT_EQ(get(port, "/a.txt").body, "hello") << host;
    }
}

} // namespace
} // namespace vx::test
