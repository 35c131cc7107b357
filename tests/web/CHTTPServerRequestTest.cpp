// Request heads over raw sockets: parsing rules, limits, timeouts, the connection cap, and the
// response primitives.
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>
#include <mutex>
#include <sstream>

#include "support/Loopback.h"
#include "support/SharedLog.h"
#include "support/TempDir.h"
#include "support/ValueBuilders.h"
#include "web/HTTPServer.h"
#include "web/ServerClient.h"

namespace vx::test {
namespace {

using rk::HTTPServer;

// Gives each test its own server with two small files, a half-second read timeout and a 1024-byte
// limit on request heads. Requests that are malformed, split or unfinished are sent as raw bytes,
// and ordinary ones go through `get`. The tests for the connection cap and the log start their own
// servers, because they need other settings. The last test calls the text helpers directly,
// without a server.
class ServerRequests : public ::testing::Test {
protected:
    void SetUp() override {
        // Served for "/", so the accepted requests in the table below expect this text as their
        // body.
        writeFile(dir.file("index.html"), "home page");
        writeFile(dir.file("a.txt"), "hello");
        server = startServer(dir.path().string(),
                             mapOf({{"readTimeoutSecs", 0.5}, {"maxRequestBytes", 1024}}), port);
    }
    TempDir dir;
    int port = 0;
    // Declared after `dir` and so destroyed before it: the server goes first, then the directory
    // it serves.
    std::unique_ptr<CHTTPServer> server;
};

TEST_F(ServerRequests, HeadsAreJudgedByTheStrictRules) {
    struct Case {
        // A request ends at its first NUL, so no row can contain that byte. A hex escape takes in
        // every hex digit that follows it; "\x01z" works because z is not one.
        const char* request;
        int status;
        const char* message; // empty for an accepted request
    };
    // Neighbouring rows mark the edges of a rule. An empty Host passes where a missing one fails,
    // and bytes above 0x7f pass in a header value where a control byte fails. "get" is a
    // well-formed but unsupported method and gets 405, while "G(T" is not a method name at all and
    // gets 400. The length 18446744073709551616 is 2 to the power 64, one more than 64 bits can
    // hold, and must be refused instead of wrapping to 0. Transfer-Encoding alone gives 501, but
    // together with Content-Length it gives 400.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", 200, ""},
        {"GET / HTTP/1.0\r\n\r\n", 200, ""},
        {"GET /\tHTTP/1.1\r\nHost: x\r\n\r\n", 200, ""},
        {"GET   /   HTTP/1.1\r\nHost: x\r\n\r\n", 200, ""},
        {"GET / HTTP/1.1\r\n\r\n", 400, "HTTP/1.1 requires a Host header"},
        {"GET / HTTP/2.0\r\nHost: x\r\n\r\n", 505, "unsupported HTTP version"},
        {"GET / HTTP/1.1 extra\r\nHost: x\r\n\r\n", 400, "invalid request line"},
        {"GET /\r\nHost: x\r\n\r\n", 400, "invalid request line"},
        {"G(T / HTTP/1.1\r\nHost: x\r\n\r\n", 400, "invalid request line"},
        {"GET /\x01 HTTP/1.1\r\nHost: x\r\n\r\n", 400, "invalid request line"},
        {"GET /\x7f HTTP/1.1\r\nHost: x\r\n\r\n", 400, "invalid request line"},
        {"\r\n\r\n", 400, "invalid request line"},
        {"GET / HTTP/1.1\r\nHost : x\r\n\r\n", 400, "invalid header name"},
        {"GET / HTTP/1.1\r\n: x\r\nHost: x\r\n\r\n", 400, "invalid header name"},
        {"GET / HTTP/1.1\r\nHost: x\r\n folded\r\n\r\n", 400, "folded headers are not supported"},
        {"GET / HTTP/1.1\r\nHost: x\r\nnocolon\r\n\r\n", 400, "invalid header"},
        {"GET / HTTP/1.1\r\nHost: x\r\nX: a\x01z\r\n\r\n", 400, "invalid header value"},
        {"GET / HTTP/1.1\r\nHost: x\r\nX: caf\xc3\xa9\r\n\r\n", 200, ""},
        {"GET / HTTP/1.1\r\nHost: x\r\nhost: y\r\n\r\n", 400, "duplicate request framing header"},
        {"GET / HTTP/1.1\r\nHost: a b\r\n\r\n", 400, "invalid Host header"},
        {"GET / HTTP/1.1\r\nHost: a@b\r\n\r\n", 400, "invalid Host header"},
        {"GET / HTTP/1.1\r\nHost:\r\n\r\n", 200, ""},
        {"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 12abc\r\n\r\n", 400, "invalid Content-Length"},
        {"GET / HTTP/1.1\r\nHost: x\r\nContent-Length:\r\n\r\n", 400, "invalid Content-Length"},
        {"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 18446744073709551616\r\n\r\n", 400,
         "invalid Content-Length"},
        {"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 007\r\n\r\n", 200, ""},
        {"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\ncontent-length: 1\r\n\r\n", 400,
         "duplicate request framing header"},
        {"GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", 501,
         "request transfer encodings are not supported"},
        {"GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", 400,
         "request transfer encodings are not supported"},
        {"get / HTTP/1.1\r\nHost: x\r\n\r\n", 405, "supported methods are GET, HEAD, and OPTIONS"},
        {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", 405,
         "supported methods are GET, HEAD, and OPTIONS"},
    };
    for (const Case& c : cases) {
        const Response r = roundTrip(port, c.request);
        EXPECT_EQ(r.status, c.status) << c.request;
        EXPECT_EQ(r.message(), c.message) << c.request;
        // Accepted and refused requests alike end the connection, so each row needs a new one.
        EXPECT_EQ(r.header("connection"), "close") << c.request;
        if (c.status == 405) {
            EXPECT_EQ(r.header("allow"), "GET, HEAD, OPTIONS");
        }
        if (c.status == 200) {
            EXPECT_EQ(r.body, "home page");
        }
    }
}

TEST_F(ServerRequests, ErrorHeadAndPageFormat) {
    const Response r = get(port, "/missing");
    EXPECT_EQ(r.headText.substr(0, r.headText.find("\r\n")), "HTTP/1.1 404 Not Found");
    // Standard fields in their order.
    const std::string head = r.headText;
    // Each pattern starts with a line break, so it matches a field only at the start of a line.
    EXPECT_LT(head.find("\r\nDate: "), head.find("\r\nServer: tessarin-http-server"));
    EXPECT_LT(head.find("\r\nServer: "), head.find("\r\nConnection: close"));
    EXPECT_LT(head.find("\r\nConnection: "), head.find("\r\nContent-Length: "));
    EXPECT_LT(head.find("\r\nContent-Length: "), head.find("\r\nContent-Type: text/html; charset=utf-8"));
    EXPECT_EQ(r.body, "<!doctype html><html><head><meta charset=\"utf-8\"><title>404 Not Found</title></head>"
                      "<body><h1>404 Not Found</h1><p>resource was not found</p></body></html>");
    EXPECT_EQ(r.header("content-length"), std::to_string(r.body.size()));
    // This fixture leaves `cors` unset. The connection cap test sets it and expects the header.
    EXPECT_FALSE(r.has("access-control-allow-origin"));
}

TEST_F(ServerRequests, HeadAndOptionsSendNoBody) {
    const Response head = get(port, "/missing", "HEAD");
    EXPECT_EQ(head.status, 404);
    EXPECT_EQ(head.body, "");
    // HEAD must announce the length that GET would send, so the expected value is measured from a
    // real GET.
    EXPECT_EQ(head.header("content-length"), std::to_string(get(port, "/missing").body.size()));
    const Response file = get(port, "/a.txt", "HEAD");
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.header("content-length"), "5");
    EXPECT_EQ(file.body, "");
    // The target names no file, yet the answer is not 404: OPTIONS does not depend on the resource
    // existing.
    const Response options = get(port, "/anything/at/all", "OPTIONS");
    EXPECT_EQ(options.status, 204);
    EXPECT_EQ(options.reason, "No Content");
    EXPECT_EQ(options.header("allow"), "GET, HEAD, OPTIONS");
    EXPECT_EQ(options.header("content-type"), "text/plain");
    // HTTP does not allow a Content-Length in a 204 answer.
    EXPECT_FALSE(options.has("content-length"));
    EXPECT_EQ(options.body, "");
}

TEST_F(ServerRequests, HeadSizeLimit) {
    // Exactly maxRequestBytes with the terminator is accepted; one byte more without it is not.
    std::string head = "GET /a.txt HTTP/1.1\r\nHost: x\r\nX: ";
    // The 4 leaves room for the closing blank line. The head so far is 33 bytes, so 987 bytes of
    // filler bring it to 1024.
    head += std::string(1024 - head.size() - 4, 'y') + "\r\n\r\n";
    ASSERT_EQ(head.size(), 1024u);
    EXPECT_EQ(roundTrip(port, head).status, 200);
    // Keeps the head up to the first byte of its terminator, 1021 bytes, and adds 4 more. That
    // makes 1025 bytes without a blank line, so the limit is passed before the head is complete.
    const Response big = roundTrip(port, head.substr(0, 1021) + "yyyy");
    EXPECT_EQ(big.status, 431);
    EXPECT_EQ(big.reason, "Request Header Fields Too Large");
    EXPECT_EQ(big.message(), "request headers are too large");
}

TEST_F(ServerRequests, HeadInPiecesAndHeadNeverFinished) {
    const int fd = connectTo(port);
    ASSERT_GE(fd, 0);
    // The cuts fall inside the target, the version, a header name and the terminator, so the
    // server has to join the pieces before it parses. Yielding makes separate arrival more likely
    // but does not guarantee it.
    for (const char* piece : {"GET /a", ".txt HT", "TP/1.1\r\nHo", "st: x\r\n", "\r\n"}) {
        ASSERT_TRUE(sendText(fd, piece));
        std::this_thread::yield();
    }
    EXPECT_EQ(parseResponse(readAll(fd)).body, "hello");
    ::close(fd);

    // One client sends nothing and the other lacks only the final blank line. Both must get an
    // answer after the half second, not a silent close.
    for (const char* partial : {"", "GET / HTTP/1.1\r\nHost: x\r\n"}) {
        const int slow = connectTo(port);
        ASSERT_GE(slow, 0);
        sendText(slow, partial);
        const Response r = parseResponse(readAll(slow));
        ::close(slow);
        EXPECT_EQ(r.status, 408) << partial;
        EXPECT_EQ(r.message(), "request timed out");
    }

    // Shutting down only the sending side tells the server that nothing more will come, while the
    // answer can still be read. The result is 400 at the end of input, not the 408 of a client
    // that merely stalls.
    const int closing = connectTo(port);
    sendText(closing, "GET / HTTP/1.1\r\n");
    ::shutdown(closing, SHUT_WR);
    const Response r = parseResponse(readAll(closing));
    ::close(closing);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.message(), "connection closed before complete headers");
}

TEST_F(ServerRequests, PipelinedBytesAfterTheRequestAreIgnored) {
    const Response r =
        roundTrip(port, "GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\nGET /index.html HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "hello");
    // Starting at offset 10 skips the version in the status line, so a match would mean a second
    // answer.
    EXPECT_EQ(r.headText.find("HTTP/1.1", 10), std::string::npos);
}

TEST(ServerConnections, OverTheCapAnswers503AtOnce) {
    TempDir dir;
    writeFile(dir.file("a.txt"), "hello");
    int port = 0;
    // The 30-second timeout keeps the unfinished first request from expiring and giving up its
    // slot during the test. With `cors` on, the refusal must carry those headers too.
    auto server = startServer(dir.path().string(),
                              mapOf({{"maxConnections", 1}, {"readTimeoutSecs", 30}, {"cors", true}}), port);
    // The first connection holds the only slot while its head is unfinished.
    const int first = connectTo(port);
    ASSERT_GE(first, 0);
    sendText(first, "GET /a.txt HTTP/1.1\r\n");
    Response busy;
    // Both polling loops share this deadline, and each makes at least one request.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // The listener may not have counted the first connection yet when the second arrives.
    do
        busy = get(port, "/a.txt");
    while (busy.status != 503 && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.reason, "Service Unavailable");
    EXPECT_EQ(busy.message(), "too many active connections");
    EXPECT_EQ(busy.header("access-control-allow-origin"), "*");
    EXPECT_EQ(busy.header("access-control-allow-methods"), "GET, HEAD, OPTIONS");
    // Completing the head shows that the refused clients did not disturb the connection holding
    // the slot.
    sendText(first, "Host: x\r\n\r\n");
    EXPECT_EQ(parseResponse(readAll(first)).body, "hello");
    ::close(first);
    Response again;
    // The slot may be released slightly after the client has its answer, so a few more refusals
    // are tolerated.
    do
        again = get(port, "/a.txt");
    while (again.status == 503 && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(again.status, 200);
}

TEST(ServerLog, OneLinePerAnsweredRequest) {
    TempDir dir;
    writeFile(dir.file("a.txt"), "hello");
    std::filesystem::create_directory(dir.file("docs"));
    // Installed once and never taken back: connection threads read the stream's buffer pointer.
    static SharedLog& log = *[] {
        // Never deleted, so the stream's buffer stays valid for anything that still logs while the
        // process exits.
        auto* shared = new SharedLog;
        std::clog.rdbuf(shared);
        return shared;
    }();
    // The shared log may already hold text from earlier tests, so only what follows this point is
    // judged.
    const size_t start = log.text().size();
    {
        int port = 0;
        auto server = startServer(dir.path().string(), mapOf({{"log", true}}), port);
        get(port, "/a.txt");
        get(port, "/a.txt", "HEAD");
        get(port, "/missing", "HEAD");
        get(port, "/docs?x=1");
        get(port, "/", "OPTIONS");
        // This request has no method and no target, so its log line begins with the two separating
        // spaces, as in "  400 ".
        roundTrip(port, "\r\n\r\n");
        // Measures the error page, whose length the earlier HEAD must have logged even though it
        // sent no body.
        const size_t page = get(port, "/missing").body.size();
        server.reset();
        // Each line is written before its connection closes, so every line is in by now.
        const std::string expected = "GET /a.txt 200 5\nHEAD /a.txt 200 5\nHEAD /missing 404 " +
                                     std::to_string(page) + "\nGET /docs?x=1 301 0\nOPTIONS / 204 0\n";
        const std::string text = log.text().substr(start);
        // Only the beginning is compared, because the malformed request and the last GET add lines
        // after these five.
        EXPECT_EQ(text.substr(0, expected.size()), expected);
        EXPECT_NE(text.find("\n  400 "), std::string::npos) << text;
    }
}

TEST(ServerPrimitives, EscapingDatesAndReasons) {
    // The ampersand of an entity that was just inserted must not be escaped again, and the
    // apostrophe passes unchanged.
    EXPECT_EQ(HTTPServer::htmlEscape("<a href=\"x\">&'</a>"), "&lt;a href=&quot;x&quot;&gt;&amp;'&lt;/a&gt;");
    // The time of day can be checked by hand: 784111777 leaves 31777 seconds after whole days,
    // which is 8 hours, 49 minutes and 37 seconds.
    EXPECT_EQ(HTTPServer::dateText(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(HTTPServer::dateText(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(HTTPServer::statusText(431), "Request Header Fields Too Large");
    // A code without a known reason gets a generic word, so the status line still has one.
    EXPECT_EQ(HTTPServer::statusText(418), "Error");
    // Only ASCII letters are folded. The last two bytes are one UTF-8 capital letter and must stay
    // as they are.
    EXPECT_EQ(HTTPServer::lowerCase("AbC\xc3\x89"), "abc\xc3\x89");
}

} // namespace
} // namespace vx::test
