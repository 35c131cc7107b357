// The HTTP/1.1 server for one directory tree: regular files with their content types and caching
// fields, directory redirects, index files and listings, and executable files run as programs per
// request. One request per connection, one thread per connection.
#pragma once

#include "vx/cvar.h"

namespace vx {

namespace rk {
class HTTPServer;
}

class CHTTPServer {
public:
    // Reads the configuration map (`port` and `root` required; `host` defaults to "127.0.0.1",
    // `allowHidden` and `runExecutables` to false) and starts when `autoStart` is true. Throws
    // "HTTPServer ..." errors and leaves nothing running when the map or the start is refused.
    explicit CHTTPServer(const cvar& config);
    // Stops listening; connections already accepted finish their response. Never throws.
    ~CHTTPServer();
    CHTTPServer(const CHTTPServer&) = delete;
    CHTTPServer& operator=(const CHTTPServer&) = delete;

    // Opens the listening socket and starts the listener thread; nothing when already listening.
    void start();
    // Stops listening and waits for the listener thread; harmless when stopped.
    void shutdown();

private:
    rk::HTTPServer* impl_;
};

} // namespace vx
