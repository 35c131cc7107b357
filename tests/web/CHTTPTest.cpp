// The HTTP client against real peers on 127.0.0.1: requests as sent, answers as text, value or
// bytes, failures, the started form on its own thread and destruction while a request runs.
#include "vx/CHTTP.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/File.h"
#include "support/ErrorOf.h"
#include "support/Loopback.h"
#include "support/TempDir.h"
#include "support/ValueBuilders.h"
#include "web/HTTPClientLimits.h"
#include "web/HTTPPeer.h"

namespace vx {
namespace {

using test::Gate;
using test::HTTPPeer;
using test::PeerReply;
using test::PeerRequest;

// Takes the wording from the libcurl the test is linked with, so an expected message follows that
// library and is not spelled out here.
std::string failure(CURLcode code) {
    return std::string("request failed: ") + curl_easy_strerror(code);
}

// The result is a copy, so it can be taken straight from the temporary that `run` or `await`
// returns. The length is kept too, which the tests with zero bytes in the body rely on.
std::string text(const cvar& value) {
    return static_cast<const cstr&>(value);
}

// Answers every request with its method and target, so that tests see what arrived.
PeerReply echo(const PeerRequest& request) {
    // The third member lists extra header lines of the answer; the redirect tests below put their
    // Location there.
    return {200, request.method + " " + request.target, {}};
}

TEST(CHTTPTest, GetReturnsTheBodyAsTextAndTheStatus) {
    HTTPPeer peer(echo);
    CHTTP http(CHTTP::Text);
    // Status 0 stands for "no answer yet". It is also what a failed transfer leaves behind, so
    // later tests compare with 0 after errors.
    EXPECT_EQ(http.status(), 0);
    http.setURL(peer.url("/hello?x=1"));
    EXPECT_EQ(text(http.run()), "GET /hello?x=1");
    EXPECT_EQ(http.status(), 200);
}

TEST(CHTTPTest, MethodsAreSentAsGiven) {
    HTTPPeer peer(echo);
    for (const char* method : {"DELETE", "PUT", "PATCH", "OPTIONS", "POST"}) {
        // A new client for each method, so that no type set in an earlier round can carry over.
        CHTTP http(CHTTP::Text);
        http.setURL(peer.url("/m"));
        http.setType(cstr(method));
        EXPECT_EQ(text(http.run()), std::string(method) + " /m");
    }
}

TEST(CHTTPTest, HeadersAccumulateOverRequests) {
    HTTPPeer peer(echo);
    CHTTP http(CHTTP::Text);
    http.setURL(peer.url("/h"));
    http.addHeader(cstr("X-First: one"));
    http.run();
    http.addHeader(cstr("X-Second: two words"));
    http.run();
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("x-first"), "one");
    // A field that did not arrive reads as an empty string. This shows that the second header went
    // out with the second request and not before; the first one was kept and sent again.
    EXPECT_EQ(requests[0].header("x-second"), "");
    EXPECT_EQ(requests[1].header("x-first"), "one");
    EXPECT_EQ(requests[1].header("x-second"), "two words");
}

TEST(CHTTPTest, TextBodyIsPostedWithEveryByte) {
    HTTPPeer peer(echo);
    CHTTP http(CHTTP::Text);
    http.setURL(peer.url("/post"));
    // The length is given because the literal holds a zero byte: a, 0, b, CR, LF and 0xFF make 6.
    const cstr body("a\0b\r\n\xff", 6);
    http.setPost(body);
    // No type was set: giving the client a body is enough to turn the request into a POST.
    EXPECT_EQ(text(http.run()), "POST /post");
    // A standard string is taken the same way, and replaces the earlier body.
    http.setPost(std::string("second"));
    http.run();
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, body);
    EXPECT_EQ(requests[0].header("content-length"), "6");
    EXPECT_EQ(requests[1].body, "second");
}

TEST(CHTTPTest, ValueBodyIsSentAsItsJSONText) {
    HTTPPeer peer(echo);
    CHTTP http(CHTTP::Text);
    http.setURL(peer.url("/json"));
    http.addHeader(cstr("Content-Type: application/json"));
    http.setPost(test::mapOf({{"list", cvar{1, 2.5, cstr("x")}}}));
    http.run();
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    // The map is laid out over lines with an indent of two spaces while the list inside it stays
    // on one line, so the body is compared with the exact text, layout included.
    EXPECT_EQ(requests[0].body, "{\n  \"list\": [1,2.5,\"x\"]\n}");
}

TEST(CHTTPTest, RefusedValueKeepsTheEarlierBody) {
    HTTPPeer peer(echo);
    CHTTP http(CHTTP::Text);
    http.setURL(peer.url("/keep"));
    http.setPost(cstr("earlier"));
    // The list starts with an element that has a JSON form and then meets a buffer, which has
    // none. The refusal therefore comes in the middle of the value, and a body replaced piece by
    // piece would be damaged by then.
    EXPECT_EQ(errorOf([&] {
                  http.setPost(cvar{1, cvar(CBuffer(1))});
              }),
              "invalid type: " + cvar(CBuffer(1)).toString());
    http.run();
    ASSERT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(peer.requests()[0].body, "earlier");
}

TEST(CHTTPTest, FormFieldsAndFilesAreSentAsMultipartParts) {
    HTTPPeer peer(echo);
    test::TempDir dir;
    const std::string path = dir.file("upload.txt");
    test::writeFile(path, "file content\n");
    CHTTP http(CHTTP::Text);
    http.setURL(peer.url("/form"));
    http.addPost(cstr("field"), cstr("value one"));
    const char bytes[] = {'b', '\0', 'c'};
    // This overload takes a length, so the zero byte in the middle is sent and the part has 3
    // bytes rather than 1.
    http.addPost(cstr("binary"), bytes, sizeof bytes);
    http.postFile(cstr("upload"), cstr(path));
    EXPECT_EQ(text(http.run()), "POST /form");

    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    const PeerRequest& request = requests[0];
    // `rfind` with position 0 can match at the start only, so this is a prefix test. The boundary
    // after it differs from request to request and is left out of the comparison.
    EXPECT_EQ(request.header("content-type").rfind("multipart/form-data; boundary=", 0), 0u);
    const std::string& body = request.body;
    EXPECT_NE(body.find("name=\"field\"\r\n\r\nvalue one\r\n"), std::string::npos) << body;
    EXPECT_NE(body.find("name=\"binary\"\r\n\r\n" + std::string(bytes, 3) + "\r\n"), std::string::npos);
    // The part carries the base name of the file, not the path of the temporary directory.
    EXPECT_NE(body.find("name=\"upload\"; filename=\"upload.txt\""), std::string::npos);
    EXPECT_NE(body.find("file content\n"), std::string::npos);
}

TEST(CHTTPTest, PostFileRefusesWhatIsNoRegularFile) {
    test::TempDir dir;
    CHTTP http(CHTTP::Text);
    const cstr directory(dir.path().string());
    // The refusal comes from `postFile` itself: no URL is set and no request is run. A directory
    // exists but is no regular file, and the missing path further down fails with the same
    // message.
    EXPECT_EQ(errorOf([&] { http.postFile(cstr("f"), directory); }), "invalid file: " + directory);
    const cstr missing(dir.file("missing"));
    EXPECT_EQ(errorOf([&] { http.postFile(cstr("f"), missing); }), "invalid file: " + missing);
    EXPECT_FALSE(detail::isRegularFile(directory));
    test::writeFile(dir.file("plain"), "x");
    EXPECT_TRUE(detail::isRegularFile(cstr(dir.file("plain"))));
}

// Bytes 0, 1, ... 250, 0, ...: a piece sent twice or left out shows.
std::string patterned(size_t size) {
    // The period 251 does not divide a power of two, so pieces of such a size start at different
    // values. At offset 65536, for example, the byte is 65536 % 251 = 25 and not 0, and a lost or
    // repeated piece shifts what follows.
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = char(i % 251);
    return bytes;
}

// The file part of a form as libcurl's own file data sent it: name, base name, type, every byte.
std::string filePart(const std::string& name, const std::string& file, const std::string& bytes) {
    // The closing "--" begins the boundary line after the part. Finding it right behind the bytes
    // shows that nothing was added after the end of the file.
    return "Content-Disposition: form-data; name=\"" + name + "\"; filename=\"" + file +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--";
}

TEST(CHTTPTest, UploadedFileIsSentWholeAlsoAgainAndAfterARedirect) {
    HTTPPeer peer([](const PeerRequest& request) -> PeerReply {
        // 307 keeps the method and the body: the form is read again from its start.
        if (request.target == "/moved") return {307, "", {"Location: /form"}};
        return echo(request);
    });
    test::TempDir dir;
    const std::string path = dir.file("big.bin");
    const std::string bytes = patterned(300202);
    test::writeFile(path, bytes);
    CHTTP http(CHTTP::Text);
    // Ends the test if the client sends less than it announced; otherwise the peer would go on
    // waiting for the rest of the body.
    http.setTimeout(60);
    http.setURL(peer.url("/form"));
    http.postFile(cstr("upload"), cstr(path));
    EXPECT_EQ(text(http.run()), "POST /form");
    http.setURL(peer.url("/moved"));
    EXPECT_EQ(text(http.run()), "POST /form");
    const auto requests = peer.requests();
    // One request from the first run and two from the second: /moved, then /form again after the
    // 307. The loop below expects the complete file in all three.
    ASSERT_EQ(requests.size(), 3u);
    for (const PeerRequest& request : requests) {
        SCOPED_TRACE(request.target);
        // The size of the form is announced ahead, so it must be known before the file is read.
        // The upload tests with a changed file below depend on this.
        EXPECT_EQ(request.header("content-length"), std::to_string(request.body.size()));
        EXPECT_NE(request.body.find(filePart("upload", "big.bin", bytes)), std::string::npos);
    }
}

// Fails the `call`-th read of the file layer with EIO.
std::atomic<int> uploadReadsSeen{0};
// Number of the read that shall fail, counted from 1. The counter is raised before it is compared,
// so 0 matches no read. Both values are atomic because a started request reads the file on its own
// thread.
std::atomic<int> uploadFailingRead{0};
// Returns the errno value to inject, or 0 to let the step go ahead. Steps other than reads are not
// counted. As the counter moves on past the chosen number, one read fails and later ones work
// again.
int failUploadRead(rk::FileStep step) {
    if (step != rk::FileStep::read) return 0;
    return ++uploadReadsSeen == uploadFailingRead.load() ? EIO : 0;
}

// Installs the hook for one scope. The counter and the target are set before the hook, so its
// first call already sees a fresh count. Hook and counters are shared by the process, so two of
// these must not be alive at once.
struct FailingUploadRead {
    explicit FailingUploadRead(int call) {
        uploadReadsSeen = 0;
        uploadFailingRead = call;
        rk::fileFailureHook = failUploadRead;
    }
    // Must run before the next request that is expected to succeed; the blocks in the test below
    // exist for that.
    ~FailingUploadRead() { rk::fileFailureHook = nullptr; }
};

TEST(CHTTPTest, UploadWhoseFileReadFailsFailsTheRequest) {
    HTTPPeer peer(echo);
    test::TempDir dir;
    const std::string path = dir.file("big.bin");
    const std::string bytes = patterned(300202);
    test::writeFile(path, bytes);
    const std::string failed = "failed to read file: " + path;
    CHTTP http(CHTTP::Text);
    // Against a client that sends a short body: the peer would wait for the rest this long.
    http.setTimeout(60);
    http.setURL(peer.url("/form"));
    http.postFile(cstr("upload"), cstr(path));
    {
        // The first read gives a piece that is sent; the second fails.
        const FailingUploadRead failing(2);
        // The error names the file and not a general libcurl failure, so the cause has to be
        // carried out of the transfer. The status stays 0 since no answer came.
        EXPECT_EQ(errorOf([&] { http.run(); }), failed);
        EXPECT_EQ(http.status(), 0);
    }
    {
        // A new guard starts the count again at 0. Here the read fails on the request thread, and
        // the error has to reach the caller through `await`.
        const FailingUploadRead failing(2);
        http.start();
        EXPECT_EQ(errorOf([&] { http.await(); }), failed);
    }
    {
        // Now the very first read fails, before a single byte of the file is available.
        const FailingUploadRead failing(1);
        EXPECT_EQ(errorOf([&] { http.run(); }), failed);
    }
    // No body was taken for a whole one and nothing answered.
    EXPECT_EQ(peer.requests().size(), 0u);
    // Counts answers given by the peer, so a truncated body that was accepted would show here even
    // if the client reported a failure.
    EXPECT_EQ(peer.answered(), 0u);
    // The object stays usable, and the file is read again from its start.
    EXPECT_EQ(text(http.run()), "POST /form");
    ASSERT_EQ(peer.requests().size(), 1u);
    EXPECT_NE(peer.requests()[0].body.find(filePart("upload", "big.bin", bytes)), std::string::npos);
    // A file that no longer holds the size announced when it was added is no body either.
    for (const size_t size : {size_t(1000), size_t(300203)}) {
        // The file was added with 300202 bytes. With 1000 it ends too early; with 300203 it holds
        // one byte more, which must fail as well and not be cut to the announced size.
        SCOPED_TRACE(size);
        test::writeFile(path, patterned(size));
        EXPECT_EQ(errorOf([&] { http.run(); }), failed);
    }
    // Still the one successful request from above: neither changed file reached the peer as a
    // complete body.
    EXPECT_EQ(peer.requests().size(), 1u);
}

TEST(CHTTPTest, JSONAnswersAreParsedAsValues) {
    HTTPPeer peer([](const PeerRequest& request) -> PeerReply {
        if (request.target == "/missing") return {404, "{\"error\": \"not here\"}", {}};
        return {200, "{\"a\": [1, 2], \"b\": \"text\"}", {}};
    });
    CHTTP http(CHTTP::JSON);
    http.setURL(peer.url("/value"));
    const cvar value = http.run();
    ASSERT_TRUE(value.isMap());
    EXPECT_EQ(value.at("b").toString(), "text");
    EXPECT_EQ(value.at("a").size(), 2);
    // An error status is no failure: the body is the result, the status tells the code.
    http.setURL(peer.url("/missing"));
    EXPECT_EQ(http.run().at("error").toString(), "not here");
    EXPECT_EQ(http.status(), 404);
}

TEST(CHTTPTest, UnreadableJSONAnswersFailWithTheBodyCut) {
    const std::string longBody = "not json " + std::string(500, 'x');
    HTTPPeer peer([&](const PeerRequest& request) -> PeerReply {
        // The length 9 covers 8 characters of valid JSON and the zero byte. A parser that stops at
        // the zero would accept this text, so the byte has to be looked for separately.
        if (request.target == "/zero") return {200, std::string("{\"a\": 1}\0", 9), {}};
        if (request.target == "/long") return {500, longBody, {}};
        if (request.target == "/empty") return {200, "", {}};
        return {200, "[1, ", {}};
    });
    CHTTP http(CHTTP::JSON);
    http.setURL(peer.url("/zero"));
    EXPECT_EQ(errorOf([&] { http.run(); }), "zero byte in JSON response");
    // The transfer itself succeeded and set the status; the failure belongs to building the result
    // afterwards.
    EXPECT_EQ(http.status(), 200);
    http.setURL(peer.url("/short"));
    EXPECT_EQ(errorOf([&] { http.run(); }), "failed to parse response: [1, ");
    http.setURL(peer.url("/long"));
    // The body has 9 + 500 characters, of which the message keeps the first 200: "not json " and
    // 191 times x.
    EXPECT_EQ(errorOf([&] { http.run(); }), "failed to parse response: " + longBody.substr(0, 200));
    EXPECT_EQ(http.status(), 500);
    http.setURL(peer.url("/empty"));
    // An empty body is a parse failure in JSON mode, not a null or empty value. The message then
    // ends after the colon and space.
    EXPECT_EQ(errorOf([&] { http.run(); }), "failed to parse response: ");
}

TEST(CHTTPTest, TextAndBufferAnswersKeepZeroBytes) {
    const std::string body("a\0b\0\xff", 5);
    HTTPPeer peer([&](const PeerRequest& request) -> PeerReply {
        return {request.target == "/err" ? 500 : 200, body, {}};
    });
    CHTTP asText(CHTTP::Text);
    asText.setURL(peer.url("/t"));
    EXPECT_EQ(text(asText.run()), body);
    asText.setURL(peer.url("/err"));
    EXPECT_EQ(text(asText.run()), body);
    EXPECT_EQ(asText.status(), 500);

    CHTTP asBytes(CHTTP::Buffer);
    asBytes.setURL(peer.url("/b"));
    const cvar bytes = asBytes.run();
    ASSERT_TRUE(bytes.isBuffer());
    // The reference points into the buffer held by `bytes`, so that value has to stay alive for
    // the checks below.
    const CBuffer& buffer = *bytes.buf_;
    ASSERT_EQ(buffer.size(), body.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size()), body);
    // The body has been written into the buffer, yet a reader starts at its first byte without
    // rewinding.
    EXPECT_EQ(buffer.position(), 0u);
}

TEST(CHTTPTest, EmptyAnswersGiveEmptyResults) {
    HTTPPeer peer([](const PeerRequest&) -> PeerReply { return {204, "", {}}; });
    CHTTP asText(CHTTP::Text);
    asText.setURL(peer.url("/"));
    EXPECT_EQ(text(asText.run()), "");
    EXPECT_EQ(asText.status(), 204);
    CHTTP asBytes(CHTTP::Buffer);
    asBytes.setURL(peer.url("/"));
    // An answer without a body still gives a buffer, of size 0. Callers can use `buf_` without
    // testing for a missing one first.
    EXPECT_EQ(asBytes.run().buf_->size(), 0u);
}

TEST(CHTTPTest, RedirectsAreFollowedAndTheLastStatusCounts) {
    HTTPPeer peer([](const PeerRequest& request) -> PeerReply {
        if (request.target == "/old") return {302, "", {"Location: /new"}};
        return {201, "arrived at " + request.target, {}};
    });
    CHTTP http(CHTTP::Text);
    http.setURL(peer.url("/old"));
    EXPECT_EQ(text(http.run()), "arrived at /new");
    EXPECT_EQ(http.status(), 201);
}

TEST(CHTTPTest, RedirectLoopEndsAtTheRedirectLimit) {
    // The target of the redirect is the same for each request, /loop included, so following it
    // does not come to an end by itself.
    HTTPPeer peer([](const PeerRequest&) -> PeerReply { return {302, "", {"Location: /loop"}}; });
    CHTTP http(CHTTP::Text);
    // Only against a client that follows for ever: the limit must end the loop long before.
    http.setTimeout(30);
    http.setURL(peer.url("/loop"));
    EXPECT_EQ(errorOf([&] { http.run(); }), failure(CURLE_TOO_MANY_REDIRECTS));
    // The first request plus one for each redirect followed. The redirect that would pass the
    // limit is not requested any more.
    EXPECT_EQ(peer.requests().size(), size_t(cMaxHTTPRedirects) + 1);
}

// Answers every connection with `total` bytes: a body announced by Content-Length, a body ended only
// by the close, or one chunk followed by trailer fields that fill the total. It writes until the
// client hangs up or everything is sent.
class StreamingPeer {
public:
    enum Shape { Announced, CloseDelimited, Trailers };

    // The thread starts inside the initializer list and uses the other members at once, which
    // works because `thread_` is declared last.
    StreamingPeer(uint64_t total, Shape shape) : total_(total), shape_(shape), thread_([this] { serve(); }) {}
    // An idle server sees the flag after at most one poll of 50 ms, a sending one between two
    // sends. The join must come before the listener goes, as `serve` uses it.
    ~StreamingPeer() {
        stop_ = true;
        thread_.join();
    }
    cstr url() const { return cstr("http://127.0.0.1:" + std::to_string(listener_.port()) + "/"); }
    // Bytes of the body or trailer fields handed to the socket, summed over the connections so
    // far. Heads are not counted, and some of the bytes may still lie in socket buffers.
    uint64_t sent() const { return sent_.load(); }

private:
    // Serves one connection after the other on the single thread. A client has to hang up or take
    // everything before the next one is accepted.
    void serve() {
        while (!stop_) {
            pollfd ready{listener_.fd(), POLLIN, 0};
            // The time limit of the poll brings the loop back to `stop_` when nobody connects; a
            // plain accept would block the destructor.
            if (::poll(&ready, 1, 50) <= 0) continue;
            const int fd = listener_.accept();
            if (fd < 0) continue;
            std::string request;
            char chunk[4096];
            // Reads up to the blank line that ends the request head. The requests sent here have
            // no body, so nothing is left unread after it.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0) break;
                request.append(chunk, size_t(n));
            }
            std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
            if (shape_ == Announced) head += "Content-Length: " + std::to_string(total_) + "\r\n";
            // This shape ends the head itself and adds one chunk of 5 bytes. The "0" opens the
            // final chunk, and the line end appended next completes that line; for the other
            // shapes the same line end is the blank line after the head.
            if (shape_ == Trailers) head += "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0";
            head += "\r\n";
            // Clients hang up early on purpose in these tests. Without MSG_NOSIGNAL, a send to a
            // closed connection would raise SIGPIPE and end the test process.
            bool open = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == ssize_t(head.size());
            std::string piece(65536, 'b');
            if (shape_ == Trailers) {
                // Short trailer lines, as many as fit.
                const std::string line = "X-Trailer: " + std::string(51, 't') + "\r\n";
                // A line has 11 + 51 + 2 = 64 bytes, so 1024 of them fill the piece to exactly
                // 65536. A total that is a multiple of 64 therefore ends with a complete line.
                piece.clear();
                while (piece.size() + line.size() <= 65536)
                    piece += line;
            }
            for (uint64_t left = total_; open && left > 0 && !stop_;) {
                // A short send goes on where it stopped, so that trailer lines stay whole.
                const size_t at = size_t((total_ - left) % piece.size());
                // `at` is the place in the piece where the stream stands: after 70000 bytes sent
                // it is 70000 - 65536 = 4464. The length is bounded by the rest of the piece and
                // by the rest of the total.
                const ssize_t n =
                    ::send(fd, piece.data() + at, std::min<uint64_t>(left, piece.size() - at), MSG_NOSIGNAL);
                if (n <= 0) break;
                left -= uint64_t(n);
                sent_ += uint64_t(n);
            }
            // The empty line ends the trailer fields. Without it the chunked answer would be
            // incomplete even for a client that took all of them.
            if (shape_ == Trailers) ::send(fd, "\r\n", 2, MSG_NOSIGNAL);
            ::close(fd);
        }
    }

    test::LoopbackListener listener_;
    const uint64_t total_;
    const Shape shape_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> sent_{0};
    // Declared last, so the listener, the total, the shape and the atomics are built before the
    // thread runs.
    std::thread thread_;
};

// Lowers the answer limit of the process for one test.
class ResponseLimit {
public:
    explicit ResponseLimit(uint64_t bytes) { detail::setHTTPResponseLimit(bytes); }
    // Sets the default again and not the value found before, so objects of this class must not be
    // nested. As a destructor it also runs when an ASSERT leaves the test early.
    ~ResponseLimit() { detail::setHTTPResponseLimit(cMaxHTTPResponse); }
    // A copy would set the default again when it goes, while the first object is still meant to
    // hold the lower limit.
    ResponseLimit(const ResponseLimit&) = delete;
    ResponseLimit& operator=(const ResponseLimit&) = delete;
};

TEST(CHTTPTest, AnswersPastTheLimitFailAndTheObjectStaysUsable) {
    constexpr uint64_t limit = 1 << 20;
    const ResponseLimit lowered(limit);
    // 1073741824 is 1 << 30, the default limit of 1 GiB. The message follows its argument, so the
    // lowered limit gives its own number below.
    EXPECT_EQ(httpResponseTooLargeMessage(cMaxHTTPResponse), "HTTP response exceeds 1073741824 bytes");
    const std::string tooLarge = httpResponseTooLargeMessage(limit);
    struct Case {
        const char* name;
        uint64_t total;
        StreamingPeer::Shape shape;
        bool fits;
    };
    // A close-delimited body far beyond the limit: without a bound the client would hold all of it.
    const uint64_t endless = uint64_t(256) << 20;
    for (const Case& c :
         {Case{"exactly the limit, announced", limit, StreamingPeer::Announced, true},
          Case{"exactly the limit, close-delimited", limit, StreamingPeer::CloseDelimited, true},
          Case{"one byte more, announced", limit + 1, StreamingPeer::Announced, false},
          Case{"one byte more, close-delimited", limit + 1, StreamingPeer::CloseDelimited, false},
          Case{"streaming without end", endless, StreamingPeer::CloseDelimited, false}}) {
        SCOPED_TRACE(c.name);
        // One peer serves both result types of a case, so its count of sent bytes covers two
        // requests.
        StreamingPeer peer(c.total, c.shape);
        for (CHTTP::Type type : {CHTTP::Text, CHTTP::Buffer}) {
            CHTTP http(type);
            http.setTimeout(60);
            http.setURL(peer.url());
            if (c.fits) {
                const cvar answer = http.run();
                EXPECT_EQ(type == CHTTP::Text ? text(answer).size() : answer.buf_->size(), limit);
                EXPECT_EQ(http.status(), 200);
                continue;
            }
            EXPECT_EQ(errorOf([&] { http.run(); }), tooLarge);
            // The peer did send 200, but an answer cut off at the limit does not count as
            // received, and the status says so.
            EXPECT_EQ(http.status(), 0);
            // The same object reads an answer within the limit afterwards.
            HTTPPeer small(echo);
            http.setURL(small.url("/after"));
            const cvar after = http.run();
            EXPECT_EQ(type == CHTTP::Text ? text(after).size() : after.buf_->size(), strlen("GET /after"));
            EXPECT_EQ(http.status(), 200);
        }
        // The client stopped reading soon after the limit; the peer did not send the endless body.
        EXPECT_LT(peer.sent(), endless / 2);
    }
}

TEST(CHTTPTest, BoundedAnswerGrowsToItsBoundAndNoFurther) {
    // Not a power of two, and the first piece of the body is not one either: doubling from either
    // would end far beyond the bound.
    constexpr uint64_t limit = (uint64_t(5) << 20) + 12345;
    const ResponseLimit lowered(limit);
    // One body fills the bound exactly. The other stops 70000 bytes before it, so the room must
    // also fit when the last growth is not used up.
    for (const uint64_t total : {limit, limit - 70000}) {
        SCOPED_TRACE(total);
        // Without a Content-Length the client cannot reserve the room at once and has to grow it
        // while receiving.
        StreamingPeer peer(total, StreamingPeer::CloseDelimited);
        CHTTP http(CHTTP::Buffer);
        http.setTimeout(60);
        http.setURL(peer.url());
        const cvar answer = http.run();
        ASSERT_EQ(answer.buf_->size(), total);
        EXPECT_EQ(answer.buf_->position(), 0u);
        // The answer is the buffer the body was received into; its room is the peak of the request.
        EXPECT_LE(answer.buf_->capacity(), limit + limit / 4);
    }
}

TEST(CHTTPTest, EndlessTrailerFieldsFailAtTheHeadLimit) {
    EXPECT_EQ(httpHeadTooLargeMessage(cMaxHTTPHead),
              "HTTP response header and trailer fields exceed 1048576 bytes");
    // Ends after 64 MiB of trailer lines, so that a client without a bound takes them all and succeeds.
    const uint64_t many = uint64_t(64) << 20;
    // The body of this answer is only the 5 bytes of the one chunk, so the limit for bodies cannot
    // stop it. The trailer fields need the bound of their own.
    StreamingPeer peer(many, StreamingPeer::Trailers);
    for (CHTTP::Type type : {CHTTP::Text, CHTTP::Buffer}) {
        CHTTP http(type);
        http.setTimeout(60);
        http.setURL(peer.url());
        EXPECT_EQ(errorOf([&] { http.run(); }), httpHeadTooLargeMessage(cMaxHTTPHead));
        EXPECT_EQ(http.status(), 0);
        // The same object reads an ordinary answer afterwards.
        HTTPPeer small(echo);
        http.setURL(small.url("/after"));
        const cvar after = http.run();
        EXPECT_EQ(type == CHTTP::Text ? text(after).size() : after.buf_->size(), strlen("GET /after"));
    }
    // Both requests together must stay below 32 MiB; a client that took all the trailer fields
    // would reach 64 MiB in one.
    EXPECT_LT(peer.sent(), many / 2);
}

TEST(CHTTPTest, InvalidResponseTypeFailsAfterTheTransfer) {
    HTTPPeer peer(echo);
    CHTTP http(static_cast<CHTTP::Type>(7));
    http.setURL(peer.url("/"));
    EXPECT_EQ(errorOf([&] { http.run(); }), "invalid HTTP response type");
    // The status is already set, which shows that the type is examined when the result is built
    // and not in the constructor or before sending.
    EXPECT_EQ(http.status(), 200);
}

TEST(CHTTPTest, UnreachablePeerIsARequestFailure) {
    CHTTP http(CHTTP::Text);
    http.setURL(cstr("http://127.0.0.1:" + std::to_string(test::unusedPort()) + "/"));
    EXPECT_EQ(errorOf([&] { http.run(); }), failure(CURLE_COULDNT_CONNECT));
    EXPECT_EQ(http.status(), 0);
    // A scheme libcurl does not know fails before a connection is tried. The same object is used
    // again after the refused connection.
    http.setURL(cstr("nonsense://x"));
    EXPECT_EQ(errorOf([&] { http.run(); }), failure(CURLE_UNSUPPORTED_PROTOCOL));
}

TEST(CHTTPTest, TimeoutEndsASlowRequest) {
    HTTPPeer peer([](const PeerRequest& request) -> PeerReply { return {200, request.target, {}}; });
    // The answer function refers to the peer that is being constructed. It is called when a
    // request arrives, by which time the construction is over.
    HTTPPeer silent([&](const PeerRequest&) -> PeerReply {
        // Held until the peer stops: only the client's time limit ends the request.
        silent.gate().wait();
        return {200, "late", {}};
    });
    CHTTP http(CHTTP::Text);
    http.setURL(silent.url("/slow"));
    http.setTimeout(0.0015);
    EXPECT_EQ(errorOf([&] { http.run(); }), failure(CURLE_OPERATION_TIMEDOUT));
    EXPECT_EQ(http.status(), 0);
    // The object stays usable.
    http.setURL(peer.url("/fast"));
    // The limit belongs to the object and stays set between requests, so it has to be raised
    // before the next one.
    http.setTimeout(10);
    EXPECT_EQ(text(http.run()), "/fast");
}

TEST(CHTTPTest, ZeroTimeoutMeansNoLimit) {
    HTTPPeer peer([](const PeerRequest&) -> PeerReply {
        // An answer that takes far longer than the earlier limit of 2 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return {200, "slow but there", {}};
    });
    CHTTP http(CHTTP::Text);
    http.setURL(peer.url("/"));
    http.setTimeout(0.0015);
    http.setTimeout(0);
    EXPECT_EQ(text(http.run()), "slow but there");
    // Negative zero compares equal to zero, so it means "no limit" as well and is not refused as a
    // negative number.
    http.setTimeout(-0.0);
    EXPECT_EQ(text(http.run()), "slow but there");
}

TEST(CHTTPTest, InvalidTimeoutsAreRefused) {
    CHTTP http(CHTTP::Text);
    const double inf = std::numeric_limits<double>::infinity();
    // -1e-9 is much less than a millisecond but must be refused and not rounded to 0, which would
    // switch the limit off. 9.3e15 seconds are 9.3e18 ms, more than the 9223372036854775807 a
    // signed 64-bit number holds.
    for (double seconds : {-1.0, -1e-9, inf, -inf, std::nan(""), 9.3e15})
        EXPECT_EQ(errorOf([&] { http.setTimeout(seconds); }), "invalid HTTP timeout") << seconds;
    // 9.2e15 seconds are 9.2e18 ms and still fit. `errorOf` gives this text when the call returns
    // without throwing.
    for (double seconds : {0.0, 0.001, 9.2e15})
        EXPECT_EQ(errorOf([&] { http.setTimeout(seconds); }), "<no error>") << seconds;
}

TEST(CHTTPTest, EscapePercentEncodesAllButUnreservedBytes) {
    CHTTP http(CHTTP::Text);
    // A space becomes %20, not the plus sign used in form data; a real plus sign is encoded as %2B
    // below.
    EXPECT_EQ(http.escape(cstr("a b&c")), "a%20b%26c");
    EXPECT_EQ(http.escape(cstr("AZaz09-._~")), "AZaz09-._~");
    EXPECT_EQ(http.escape(cstr("/?=%+")), "%2F%3F%3D%25%2B");
    EXPECT_EQ(http.escape(cstr("\0\xff", 2)), "%00%FF");
    EXPECT_EQ(http.escape(cstr()), "");
}

TEST(CHTTPTest, StartedRequestRunsOnItsOwnThread) {
    HTTPPeer peer([&](const PeerRequest& request) -> PeerReply {
        peer.gate().wait();
        return {202, "done " + request.target, {}};
    });
    CHTTP http(CHTTP::Text);
    http.setURL(peer.url("/async"));
    http.start();
    // From here on the request is known to be at the peer, so the status read next belongs to a
    // running request and not to one that has yet to begin.
    ASSERT_TRUE(peer.waitForRequests(1));
    // The answer is held back, so the request is still running here.
    EXPECT_EQ(http.status(), 0);
    // Has to come before `await`: no time limit is set, so both sides would wait for each other.
    peer.gate().open();
    EXPECT_EQ(text(http.await()), "done /async");
    EXPECT_EQ(http.status(), 202);
}

TEST(CHTTPTest, SettersRefuseBetweenStartAndAwait) {
    HTTPPeer peer(echo);
    test::TempDir dir;
    // The file exists, so that the refusal of `postFile` below comes from the started state and
    // not from the check of the file.
    test::writeFile(dir.file("f"), "x");
    CHTTP http(CHTTP::Text);
    http.setURL(peer.url("/first"));
    http.start();
    // Also once the answer has arrived: only `await` ends the started state.
    const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
    // `status` may be read while a request is started, and it is the sign used here that the
    // answer is in, because `await` would end the state under test.
    while (http.status() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(http.status(), 200);
    // Lists the overloads one by one, since each has to make the check itself. `escape` is
    // included although it changes no setting of the request.
    const std::function<void()> refused[] = {
        [&] { http.unsafeSSL(); },
        [&] { http.setURL(cstr("http://x/")); },
        [&] { http.setType(cstr("PUT")); },
        [&] { http.setTimeout(1); },
        [&] { http.addHeader(cstr("X: y")); },
        [&] { http.addPost(cstr("a"), cstr("b")); },
        [&] { http.addPost(cstr("a"), "b", 1); },
        [&] { http.postFile(cstr("a"), cstr(dir.file("f"))); },
        [&] { http.setPost(cstr("b")); },
        [&] { http.setPost(std::string("b")); },
        [&] { http.setPost(cvar(1)); },
        [&] { http.run(); },
        [&] { http.start(); },
        [&] { http.escape(cstr("x")); },
    };
    for (const auto& call : refused)
        EXPECT_EQ(errorOf(call), "request already in progress");
    EXPECT_EQ(text(http.await()), "GET /first");
    // One `await` belongs to one `start`: the first call took the result and ended the started
    // state.
    EXPECT_EQ(errorOf([&] { http.await(); }), "no request in progress");
    http.setURL(peer.url("/second"));
    EXPECT_EQ(text(http.run()), "GET /second");
    ASSERT_EQ(peer.requests().size(), 2u);
    // The refused calls left nothing behind: the header is absent here, and the GET of the second
    // request shows that neither the PUT nor a body was kept.
    EXPECT_EQ(peer.requests()[1].header("x"), "");
}

TEST(CHTTPTest, AwaitWithoutStartIsRefused) {
    CHTTP http(CHTTP::Text);
    EXPECT_EQ(errorOf([&] { http.await(); }), "no request in progress");
}

TEST(CHTTPTest, FailedStartedRequestIsThrownByAwait) {
    HTTPPeer peer([](const PeerRequest&) -> PeerReply { return {200, "[1, ", {}}; });
    CHTTP http(CHTTP::JSON);
    http.setURL(cstr("http://127.0.0.1:" + std::to_string(test::unusedPort()) + "/"));
    http.start();
    // The connection fails on the request thread; the error is kept there and thrown in the thread
    // that waits, with the same text `run` would give.
    EXPECT_EQ(errorOf([&] { http.await(); }), failure(CURLE_COULDNT_CONNECT));
    EXPECT_EQ(http.status(), 0);
    // A result that fails to build is thrown by await as well.
    http.setURL(peer.url("/x"));
    http.start();
    EXPECT_EQ(errorOf([&] { http.await(); }), "failed to parse response: [1, ");
    // As with `run`, the status tells that the transfer succeeded although no value could be built
    // from its body.
    EXPECT_EQ(http.status(), 200);
}

TEST(CHTTPTest, DestructionWaitsForTheRequestAndWakesAwaiters) {
    HTTPPeer peer([&](const PeerRequest&) -> PeerReply {
        peer.gate().wait();
        return {200, "answered", {}};
    });
    // A plain pointer, because one thread deletes the object while another one calls `await` on
    // it.
    auto* http = new CHTTP(CHTTP::Text);
    http->setURL(peer.url("/held"));
    http->start();
    ASSERT_TRUE(peer.waitForRequests(1));

    test::EventLog log;
    std::thread awaiter([&] { log.add(errorOf([&] { http->await(); })); });
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        // Whether the awaiter waits before the destruction begins or arrives after it, it is
        // refused: the destructor cannot free anything before the held answer is released.
        delete http;
        destroyed = true;
    });
    // The gate stays closed until the refusal is logged. Opened earlier, the awaiter could receive
    // the answer instead and the test would prove nothing.
    ASSERT_TRUE(log.waitFor([](const auto& entries) { return !entries.empty(); }));
    EXPECT_EQ(log.entries()[0], "HTTP client is shutting down");
    // The request thread still runs: the destructor waits for it.
    EXPECT_FALSE(destroyed);
    // The peer still holds its answer, so the request cannot have ended and the destructor has to
    // be waiting.
    EXPECT_EQ(peer.answered(), 0u);
    peer.gate().open();
    destroyer.join();
    awaiter.join();
    EXPECT_TRUE(destroyed);
}

TEST(CHTTPTest, DestructionOfAnUnawaitedRequestLetsItFinish) {
    HTTPPeer peer([&](const PeerRequest&) -> PeerReply {
        peer.gate().wait();
        return {200, "answered", {}};
    });
    std::atomic<bool> destroyed{false};
    std::thread destroyer;
    {
        auto http = std::make_unique<CHTTP>(CHTTP::Buffer);
        http->setURL(peer.url("/unawaited"));
        http->start();
        ASSERT_TRUE(peer.waitForRequests(1));
        // The thread takes over the ownership, so the client is destroyed there while the test
        // goes on. The lambda is mutable because `reset` changes the captured pointer.
        destroyer = std::thread([&, owned = std::move(http)]() mutable {
            owned.reset();
            destroyed = true;
        });
    }
    // With the gate closed this holds however far the other thread has come, whether it has
    // entered the destructor or not.
    EXPECT_FALSE(destroyed);
    peer.gate().open();
    destroyer.join();
    EXPECT_TRUE(destroyed);
    // The request was brought to its end, not broken off: the peer got to give its answer although
    // nobody awaited it.
    EXPECT_EQ(peer.answered(), 1u);
}

// ---- HTTPS against a Python peer with a certificate made for this test

struct TLSPeer {
    // Holds the certificate and the key. As a member it is removed after the destructor body, when
    // the server process has ended.
    test::TempDir dir;
    pid_t pid = -1;
    int port = 0;

    TLSPeer();
    ~TLSPeer();
};

// Starts a program and returns its process id, or -1 when the fork fails. A non-negative `outFd`
// becomes the child's standard output. The caller has to wait for the child.
pid_t spawn(const std::vector<std::string>& argv, int outFd) {
    // Built before the fork: the test process may run several threads, and the child must not
    // allocate memory between fork and exec. The pointers lead into `argv`, which lives long
    // enough.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // `execv` finds the end of the arguments by this null pointer.
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The copy made by `dup2` does not carry the close-on-exec flag, so it stays open in the
        // new program while the pipe's own descriptors are closed.
        if (outFd >= 0) ::dup2(outFd, 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

TLSPeer::TLSPeer() {
    const std::string cert = dir.file("cert.pem"), key = dir.file("key.pem");
    const pid_t maker = spawn({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                               key, "-out", cert, "-days", "1", "-subj", "/CN=localhost", "-addext",
                               "subjectAltName=DNS:localhost,IP:127.0.0.1"},
                              -1);
    int status = 0;
    ::waitpid(maker, &status, 0);
    // Also catches a missing program: the child then ends with 127 from the failed exec.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("openssl req failed");
    int out[2];
    // With O_CLOEXEC the server keeps the write end only as its standard output. When it exits,
    // the read below gets end of file.
    if (::pipe2(out, O_CLOEXEC) < 0) throw std::runtime_error("pipe failed");
    pid = spawn({"/usr/bin/python3", TESSARIN_TLS_PEER, cert, key}, out[1]);
    ::close(out[1]);
    std::string line;
    char c;
    // Stops at the first line end, or at end of file if the server dies first. The latter needs
    // the write end closed in this process too, which is why it is closed before reading.
    while (::read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    ::close(out[0]);
    if (line.empty()) throw std::runtime_error("TLS peer did not start");
    // The first line the server prints is its port. Reading it also means waiting until the server
    // has come that far before a client connects.
    port = std::stoi(line);
}

// Runs only if the constructor finished, so `pid` is a child that reported its port. The wait
// collects it and keeps the certificate files in place until it is gone.
TLSPeer::~TLSPeer() {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

TEST(CHTTPTest, HTTPSVerifiesThePeerUnlessSwitchedOff) {
    TLSPeer peer;
    const cstr url("https://127.0.0.1:" + std::to_string(peer.port) + "/");
    CHTTP checked(CHTTP::JSON);
    checked.setURL(url);
    EXPECT_EQ(errorOf([&] { checked.run(); }), failure(CURLE_PEER_FAILED_VERIFICATION));
    // The handshake failed before any HTTP answer, so there is no status.
    EXPECT_EQ(checked.status(), 0);

    CHTTP unchecked(CHTTP::JSON);
    unchecked.setURL(url);
    // Applies to this object alone; `checked` above used the same URL with the verification left
    // on.
    unchecked.unsafeSSL();
    const cvar answer = unchecked.run();
    EXPECT_EQ(unchecked.status(), 200);
    EXPECT_TRUE(bool(answer.at("secure")));
}

} // namespace
} // namespace vx
