// The HTTP peer of the client tests.
#include "web/HTTPPeer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace vx::test {

namespace {

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char holds for bytes above 0x7f on many platforms.
std::string lower(std::string text) {
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Strips spaces and tabs at both ends. For " chunked" the first kept index is 1 and the last is 7,
// so 7 - 1 + 1 = 7 characters remain. Text of blanks only has no first index and comes back empty.
std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Reads from a socket into `pending` until it holds `needle`; false at the end of the stream.
bool readUntil(int fd, std::string& pending, const std::string& needle) {
    // One recv may deliver more than the needle. The surplus stays in `pending`, and the next
    // reading step takes it from there before it touches the socket.
    while (pending.find(needle) == std::string::npos) {
        char chunk[4096];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) return false;
        pending.append(chunk, size_t(got));
    }
    return true;
}

// Leaves at least `size` bytes in `pending`, possibly more; the caller cuts off what it needs.
// False when the stream ends, fails or times out first.
bool readAtLeast(int fd, std::string& pending, size_t size) {
    while (pending.size() < size) {
        char chunk[4096];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) return false;
        pending.append(chunk, size_t(got));
    }
    return true;
}

bool readChunked(int fd, std::string& pending, std::string& body) {
    for (;;) {
        if (!readUntil(fd, pending, "\r\n")) return false;
        const size_t end = pending.find("\r\n");
        // The size line is hexadecimal, and stoul stops at the first other character: "1a;x" gives
        // 26. A line without digits throws, which ends this connection in serve().
        const size_t size = std::stoul(pending.substr(0, end), nullptr, 16);
        pending.erase(0, end + 2);
        // The two extra bytes are the line end behind the chunk's data. For the last chunk, of
        // size 0, they are the empty line that closes the body.
        if (!readAtLeast(fd, pending, size + 2)) return false;
        body += pending.substr(0, size);
        pending.erase(0, size + 2);
        if (size == 0) return true;
    }
}

void sendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into an error return; otherwise SIGPIPE would end the test process.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("peer send failed");
        sent += size_t(n);
    }
}

} // namespace

void Gate::open() {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that a waiter between its check and its sleep can't miss the
    // notification. Nothing sets it back, so later waits return at once.
    open_ = true;
    changed_.notify_all();
}

bool Gate::wait() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return open_; });
}

HTTPPeer::HTTPPeer(Handler handler) : handler_(std::move(handler)) {
    // Started in the constructor's body, when the members that serve() uses are already built.
    thread_ = std::thread([this] { serve(); });
}

HTTPPeer::~HTTPPeer() {
    // The order matters: with `stop_` set first, the loop ends once the current handler returns,
    // and opening the gate releases a handler waiting on it. Joining before that would block until
    // the handler's wait ran out.
    stop_ = true;
    gate_.open();
    thread_.join();
}

std::string HTTPPeer::url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(listener_.port()) + target;
}

std::vector<PeerRequest> HTTPPeer::requests() {
    // Returns a copy made under the lock, so a test can inspect it while the serving thread adds
    // more.
    std::lock_guard lock(mutex_);
    return requests_;
}

bool HTTPPeer::waitForRequests(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return requests_.size() >= count; });
}

void HTTPPeer::serve() {
    while (!stop_) {
        pollfd ready{listener_.fd(), POLLIN, 0};
        // A short poll so that the destructor's stop is seen soon.
        if (::poll(&ready, 1, 20) <= 0) continue;
        const int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Bounds each recv on this connection. A client that falls silent makes the reading
        // helpers return false instead of holding the only serving thread.
        timeval patience{long(kPatience.count()), 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        // An exception leaving the thread's function would terminate the process. This also covers
        // malformed sizes from stoul and exceptions derived from std::exception that the handler
        // throws.
        try {
            serveOne(fd);
        } catch (const std::exception&) {
            // A client that went away mid-answer (a timed-out request) ends only its connection.
        }
        ::close(fd);
    }
}

void HTTPPeer::serveOne(int fd) {
    std::string pending;
    if (!readUntil(fd, pending, "\r\n\r\n")) return;
    const size_t headEnd = pending.find("\r\n\r\n");
    const std::string head = pending.substr(0, headEnd);
    // What remains is the start of the body, if it arrived together with the head.
    pending.erase(0, headEnd + 4);

    PeerRequest request;
    size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const size_t space = requestLine.find(' ');
    request.method = requestLine.substr(0, space);
    // The target lies between the first and the last space. In "GET /a HTTP/1.1" these are at 3
    // and 6, so 6 - 3 - 1 = 2 characters give "/a".
    request.target = requestLine.substr(space + 1, requestLine.rfind(' ') - space - 1);
    // `lineEnd` is the line end before the next field, and npos when no field follows.
    while (lineEnd != std::string::npos) {
        const size_t next = head.find("\r\n", lineEnd + 2);
        const std::string line =
            head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
        const size_t colon = line.find(':');
        if (colon != std::string::npos)
            request.headers[lower(line.substr(0, colon))] = trimmed(line.substr(colon + 1));
        lineEnd = next;
    }

    // Must go out before the body is read: a client that sent this field may hold its body back
    // until it sees the interim answer.
    if (lower(request.header("expect")) == "100-continue") sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    if (lower(request.header("transfer-encoding")) == "chunked") {
        if (!readChunked(fd, pending, request.body)) return;
    } else if (!request.header("content-length").empty()) {
        const size_t size = std::stoul(request.header("content-length"));
        if (!readAtLeast(fd, pending, size)) return;
        request.body = pending.substr(0, size);
    }
    {
        // Recorded before the handler runs, so that waitForRequests() can return while the handler
        // still waits at the gate.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        changed_.notify_all();
    }

    // Runs without `mutex_`, so the test can call requests() and waitForRequests() meanwhile.
    const PeerReply reply = handler_(request);
    std::string answer = "HTTP/1.1 " + std::to_string(reply.status) + " Answer\r\n";
    answer += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n";
    for (const std::string& line : reply.headers)
        answer += line + "\r\n";
    answer += "\r\n";
    // A HEAD answer keeps the Content-Length of the body it leaves out.
    if (request.method != "HEAD") answer += reply.body;
    sendAll(fd, answer);
    // Reached only when sendAll() did not throw, so a broken connection is not counted.
    ++answered_;
}

} // namespace vx::test
