// Clients for the HTTP server tests: raw sockets on 127.0.0.1 for exact bytes, the curl program for
// a real client, a parsed response, and a server over a temporary tree on a free port.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>

#include "support/TempDir.h"
#include "vx/CHTTPServer.h"
#include "vx/cvar.h"

namespace vx::test {

struct Response {
    int status = 0;
    std::string reason;
    std::multimap<std::string, std::string> headers; // names in lower case, in arrival order per name
    std::string headText;                            // the head as received, without its empty line
    std::string body;

    std::string header(const std::string& name) const {
        const auto hit = headers.find(name);
        return hit == headers.end() ? std::string() : hit->second;
    }
    bool has(const std::string& name) const { return headers.count(name) > 0; }
    // The text of the error page's paragraph, empty when there is none.
    std::string message() const;
};

// Parses a whole answer; status 0 when it is not one.
Response parseResponse(const std::string& bytes);

// A connected blocking socket to 127.0.0.1:port; -1 when the connection failed.
int connectTo(int port);
// Sends `bytes` and reads until the server closes (at most kPatience).
std::string readAll(int fd);
bool sendText(int fd, const std::string& bytes);
// One exchange on a fresh connection: the request bytes, then everything until the close.
Response roundTrip(int port, const std::string& request);
// A GET with a Host field.
Response get(int port, const std::string& target, const std::string& method = "GET");

// The curl program: "-s -i" plus `arguments`, its whole output parsed.
Response curl(const std::string& arguments);

// A process that no longer runs (gone or a zombie).
bool processGone(pid_t pid);

// A server over `root`, configured from `settings` plus "port" (free) and "root"; started.
std::unique_ptr<CHTTPServer> startServer(const std::string& root, cvar settings, int& port);

} // namespace vx::test
