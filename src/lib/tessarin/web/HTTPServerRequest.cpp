// One request per connection: reading and parsing the head, dispatch by method, and the response
// primitives (head, error page, escaping, dates, the log line).
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>
#include <iostream>
#include <limits>
#include <locale>
#include <sstream>

#include "web/HTTPServer.h"

namespace vx::rk {

namespace {

using namespace httpLimits;

bool isTokenChar(unsigned char c) {
    return detail::asciiIsAlnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string::npos;
}

bool isToken(const std::string& text) {
    for (unsigned char c : text)
        if (!isTokenChar(c)) return false;
    return true;
}

bool isControl(unsigned char c) {
    return (c < 0x20 && c != '\t') || c == 0x7f;
}

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool fitsUnsigned64(const std::string& digits) {
    if (digits.empty()) return false;
    uint64_t n = 0;
    for (char c : digits) {
        if (!detail::asciiIsDigit((unsigned char)c)) return false;
        const unsigned d = unsigned(c - '0');
        if (n > (std::numeric_limits<uint64_t>::max() - d) / 10) return false;
        n = n * 10 + d;
    }
    return true;
}

bool fail(unsigned& status, std::string& message, unsigned code, const char* text) {
    status = code;
    message = text;
    return false;
}

const HTTPServer::HeaderList kAllow{{"Allow", "GET, HEAD, OPTIONS"}};

} // namespace

void HTTPServer::serveConnection(State& state, int fd) {
    Request request;
    unsigned status = 400;
    std::string message;
    if (readRequest(fd, state, request, status, message))
        handleRequest(fd, state, request);
    else
        sendError(fd, state, &request, status, statusText(status), message, {});
}

bool HTTPServer::readRequest(int fd, State& state, Request& request, unsigned& status, std::string& message) {
    const Config& config = state.config;
    std::string buffer;
    const auto started = std::chrono::steady_clock::now();
    char chunk[kReadChunk];
    for (;;) {
        const size_t end = buffer.find("\r\n\r\n");
        if (end != std::string::npos) return parseRequest(buffer.substr(0, end), request, status, message);
        if (buffer.size() >= config.maxRequestBytes)
            return fail(status, message, 431, "request headers are too large");
        const size_t want = std::min<uint64_t>(config.maxRequestBytes - buffer.size(), kReadChunk);
        // Bytes that have already arrived are taken without a wait.
        const ssize_t early = ::recv(fd, chunk, want, MSG_DONTWAIT);
        if (early > 0) {
            buffer.append(chunk, size_t(early));
            continue;
        }
        if (early == 0) return fail(status, message, 400, "connection closed before complete headers");
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return fail(status, message, 400, "failed to read request");
        const double remaining =
            config.readTimeoutSecs -
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (remaining <= 0) return fail(status, message, 408, "request timed out");
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, int(std::ceil(remaining * 1000)));
        if (ready == 0) continue;
        if (ready < 0) {
            if (errno == EINTR) continue;
            return fail(status, message, 400, "failed to wait for request");
        }
        const ssize_t got = ::recv(fd, chunk, want, 0);
        if (got == 0) return fail(status, message, 400, "connection closed before complete headers");
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return fail(status, message, 408, "request timed out");
            return fail(status, message, 400, "failed to read request");
        }
        buffer.append(chunk, size_t(got));
    }
}

bool HTTPServer::parseRequest(const std::string& head, Request& request, unsigned& status,
                              std::string& message) {
    const size_t lineEnd = head.find("\r\n");
    const std::string line = head.substr(0, lineEnd);
    std::istringstream words(line);
    words.imbue(std::locale::classic());
    std::string extra;
    if (!(words >> request.method >> request.target >> request.version) || (words >> extra) ||
        request.method.empty())
        return fail(status, message, 400, "invalid request line");
    if (!isToken(request.method)) return fail(status, message, 400, "invalid request line");
    for (unsigned char c : line)
        if (isControl(c)) return fail(status, message, 400, "invalid request line");
    if (request.version != "HTTP/1.0" && request.version != "HTTP/1.1")
        return fail(status, message, 505, "unsupported HTTP version");

    size_t position = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (position < head.size()) {
        size_t next = head.find("\r\n", position);
        if (next == std::string::npos) next = head.size();
        const std::string field = head.substr(position, next - position);
        position = next + 2;
        if (field.empty()) continue;
        if (field[0] == ' ' || field[0] == '\t')
            return fail(status, message, 400, "folded headers are not supported");
        const size_t colon = field.find(':');
        if (colon == std::string::npos) return fail(status, message, 400, "invalid header");
        const std::string rawName = field.substr(0, colon);
        if (rawName.empty() || !isToken(rawName)) return fail(status, message, 400, "invalid header name");
        const std::string value = trimmed(field.substr(colon + 1));
        for (unsigned char c : value)
            if (isControl(c)) return fail(status, message, 400, "invalid header value");
        const std::string name = lowerCase(rawName);
        if ((name == "host" || name == "content-length" || name == "transfer-encoding") &&
            request.headers.count(name))
            return fail(status, message, 400, "duplicate request framing header");
        request.headers[name] = value;
    }

    const auto host = request.headers.find("host");
    if (request.version == "HTTP/1.1" && host == request.headers.end())
        return fail(status, message, 400, "HTTP/1.1 requires a Host header");
    if (host != request.headers.end() && host->second.find_first_of(" \t/?#@,") != std::string::npos)
        return fail(status, message, 400, "invalid Host header");
    const auto length = request.headers.find("content-length");
    if (length != request.headers.end() && !fitsUnsigned64(length->second))
        return fail(status, message, 400, "invalid Content-Length");
    if (request.headers.count("transfer-encoding"))
        return fail(status, message, length != request.headers.end() ? 400 : 501,
                    "request transfer encodings are not supported");
    return true;
}

void HTTPServer::handleRequest(int fd, State& state, const Request& request) {
    if (request.method == "GET" || request.method == "HEAD") {
        serveTarget(fd, state, request);
    } else if (request.method == "OPTIONS") {
        sendHead(fd, state, 204, "No Content", "text/plain", 0, kAllow);
        logResponse(state, request, 204, 0);
    } else {
        sendError(fd, state, &request, 405, "Method Not Allowed",
                  "supported methods are GET, HEAD, and OPTIONS", kAllow);
    }
}

bool HTTPServer::sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        size -= size_t(sent);
    }
    return true;
}

void HTTPServer::sendHead(int fd, State& state, unsigned status, const std::string& reason,
                          const std::string& contentType, uint64_t contentLength, const HeaderList& headers) {
    const std::string head = headText(state, status, reason, contentType, contentLength, headers);
    sendAll(fd, head.data(), head.size());
}

std::string HTTPServer::headText(State& state, unsigned status, const std::string& reason,
                                 const std::string& contentType, uint64_t contentLength,
                                 const HeaderList& headers) {
    const Config& config = state.config;
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    head += "Date: " + dateText(int64_t(std::time(nullptr))) + "\r\n";
    head += "Server: " + config.serverName + "\r\n";
    head += "Connection: close\r\n";
    if (status != 204) head += "Content-Length: " + std::to_string(contentLength) + "\r\n";
    if (!contentType.empty()) head += "Content-Type: " + contentType + "\r\n";
    if (config.cors) {
        head += "Access-Control-Allow-Origin: " + config.corsOrigin + "\r\n";
        head += "Access-Control-Allow-Methods: GET, HEAD, OPTIONS\r\n";
    }
    for (const auto& [name, value] : headers)
        head += name + ": " + value + "\r\n";
    head += "\r\n";
    return head;
}

void HTTPServer::sendError(int fd, State& state, const Request* request, unsigned status,
                           const std::string& reason, const std::string& message, const HeaderList& headers) {
    const std::string title = std::to_string(status) + " " + htmlEscape(reason);
    const std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title +
                             "</title></head><body><h1>" + title + "</h1><p>" + htmlEscape(message) +
                             "</p></body></html>";
    const bool head = request && request->method == "HEAD";
    sendHead(fd, state, status, reason, "text/html; charset=utf-8", page.size(), headers);
    if (!head) sendAll(fd, page.data(), page.size());
    if (request) logResponse(state, *request, status, page.size());
}

std::string HTTPServer::statusText(unsigned status) {
    static const std::unordered_map<unsigned, std::string> reasons{
        {200, "OK"},
        {204, "No Content"},
        {301, "Moved Permanently"},
        {400, "Bad Request"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {408, "Request Timeout"},
        {431, "Request Header Fields Too Large"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
    };
    const auto found = reasons.find(status);
    return found == reasons.end() ? "Error" : found->second;
}

std::string HTTPServer::htmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string HTTPServer::dateText(int64_t seconds) {
    // English names whatever the process's locale.
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t t = time_t(seconds);
    std::tm parts{};
    if (!gmtime_r(&t, &parts)) return "Thu, 01 Jan 1970 00:00:00 GMT";
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[parts.tm_wday],
                  parts.tm_mday, kMonths[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min,
                  parts.tm_sec);
    return text;
}

void HTTPServer::logResponse(State& state, const Request& request, unsigned status, uint64_t bytes) {
    if (!state.config.log) return;
    // Straight to the stream's buffer in one call: lines of concurrent connections do not interleave,
    // and no formatting state of the shared stream is touched.
    const std::string line = request.method + " " + request.target + " " + std::to_string(status) + " " +
                             std::to_string(bytes) + "\n";
    if (std::streambuf* out = std::clog.rdbuf()) out->sputn(line.data(), std::streamsize(line.size()));
}

std::string HTTPServer::lowerCase(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        c = detail::asciiToLower((unsigned char)c);
    return out;
}

} // namespace vx::rk
