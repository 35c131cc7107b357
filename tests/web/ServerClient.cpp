/*
 * Talks to an HTTP server under test and turns its answers into a Response. roundTrip() connects,
 * sends the request, reads until the close and parses the bytes; get() only builds the request for
 * it, while curl() feeds the output of an external program to the same parser. The socket helpers
 * can also be used singly, and then the caller closes the descriptor. Failures of the transport
 * mostly show as return values or as a Response with status 0. startServer() supplies the server
 * and reports the port that the clients need.
 */
#include "web/ServerClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "support/Loopback.h"
#include "vx/CError.h"

namespace vx::test {

// Takes the text between the first "<p>" and the first "</p>". In "<p>No</p>" these are at 0 and
// 5, so 5 - 0 - 3 = 2 characters from index 3 give "No". Tags missing or in reverse order give an
// empty text.
std::string Response::message() const {
    const size_t start = body.find("<p>");
    const size_t end = body.find("</p>");
    if (start == std::string::npos || end == std::string::npos || end < start) return {};
    return body.substr(start + 3, end - start - 3);
}

Response parseResponse(const std::string& bytes) {
    Response r;
    const size_t end = bytes.find("\r\n\r\n");
    // rfind with position 0 tests only the beginning, so this is a prefix check. Bytes without a
    // complete head return the untouched Response, whose status is 0.
    if (end == std::string::npos || bytes.rfind("HTTP/1.1 ", 0) != 0) return r;
    r.headText = bytes.substr(0, end);
    r.body = bytes.substr(end + 4);
    size_t lineEnd = r.headText.find("\r\n");
    const std::string statusLine = r.headText.substr(0, lineEnd);
    // In "HTTP/1.1 404 Not Found" the code fills the indexes 9 to 11 and the reason starts at 13.
    // stoi throws when no number stands there.
    r.status = std::stoi(statusLine.substr(9, 3));
    r.reason = statusLine.size() > 13 ? statusLine.substr(13) : "";
    while (lineEnd != std::string::npos) {
        const size_t start = lineEnd + 2;
        lineEnd = r.headText.find("\r\n", start);
        const std::string line =
            r.headText.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        // A line without ": " is kept as a name with an empty value.
        const size_t colon = line.find(": ");
        std::string name = line.substr(0, colon);
        for (char& c : name)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        // The multimap keeps repeated fields, and emplace puts equal names in the order of their
        // arrival.
        r.headers.emplace(name, colon == std::string::npos ? "" : line.substr(colon + 2));
    }
    return r;
}

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On success the descriptor passes to the caller, who must close it; on failure it is closed
    // here.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendText(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        // An interrupted call sent nothing, so the same bytes are tried again.
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        done += size_t(sent);
    }
    return true;
}

std::string readAll(int fd) {
    std::string out;
    char buffer[65536];
    // One deadline for the whole answer. Each turn polls only for the time left, so a server that
    // sends byte by byte can't extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        // A timeout or an error ends the reading like a close does: the caller gets whatever has
        // arrived, possibly nothing.
        if (ready <= 0) break;
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        out.append(buffer, size_t(got));
    }
    return out;
}

Response roundTrip(int port, const std::string& request) {
    const int fd = connectTo(port);
    if (fd < 0) throw std::runtime_error("could not connect to the server");
    // A failed send does not end the exchange; whatever the server answered is still read and
    // parsed.
    sendText(fd, request);
    const std::string bytes = readAll(fd);
    ::close(fd);
    return parseResponse(bytes);
}

Response get(int port, const std::string& target, const std::string& method) {
    // The request does not ask for the connection to be closed, so the reading ends when the
    // server closes it or when the deadline passes.
    return roundTrip(port, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

Response curl(const std::string& arguments) {
    // The command runs through the shell, so `arguments` must already be quoted for it. "-i" puts
    // the head into the output, which parseResponse() needs. Without any output the result has
    // status 0.
    const std::string command = "curl -s -i --max-time 20 " + arguments;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("could not run curl");
    std::string out;
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, got);
    ::pclose(pipe);
    return parseResponse(out);
}

bool processGone(pid_t pid) {
    // Signal 0 delivers nothing and only checks the pid. A zombie still passes this check until
    // its parent collects it, hence the look at its state below.
    if (::kill(pid, 0) != 0) return true;
    std::ifstream status("/proc/" + std::to_string(pid) + "/stat");
    std::string skip, state;
    // pid (comm) state ...; comm holds no space for the programs the tests run.
    status >> skip >> skip >> state;
    return state == "Z" || state == "X";
}

std::unique_ptr<CHTTPServer> startServer(const std::string& root, cvar settings, int& port) {
    // Another process may take a released port in between: a few tries.
    for (int attempt = 0;; ++attempt) {
        port = unusedPort();
        cvar config = settings;
        config["port"] = port;
        config["root"] = cstr(root);
        auto server = std::make_unique<CHTTPServer>(config);
        try {
            server->start();
            return server;
        } catch (const CError& e) {
            // Only a failure to listen is tried again, with a new port and a new server. The
            // attempts run from 0 to 4, so the fifth failure is passed on, as is any other error
            // at once. `port` holds the port of the last attempt.
            if (attempt == 4 || std::string(e.message()).rfind("HTTPServer listen failed", 0) != 0) throw;
        }
    }
}

} // namespace vx::test
