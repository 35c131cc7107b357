// A small HTTP/1.1 server on 127.0.0.1 for the client tests: one thread, one request per
// connection, answers made by the test's handler, every request kept for inspection.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/Loopback.h"

namespace vx::test {

struct PeerRequest {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;                           // chunked bodies decoded

    std::string header(const std::string& name) const {
        const auto hit = headers.find(name);
        return hit == headers.end() ? std::string() : hit->second;
    }
};

struct PeerReply {
    int status = 200;
    std::string body;
    std::vector<std::string> headers; // complete lines without the line end
};

// A gate that handlers wait on; opened by the test, or by the peer when it stops.
class Gate {
public:
    void open();
    // Waits until open or until kPatience passed; returns whether it opened.
    bool wait();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

class HTTPPeer {
public:
    using Handler = std::function<PeerReply(const PeerRequest&)>;

    explicit HTTPPeer(Handler handler);
    // Opens the gate, so that a waiting handler returns, and stops the thread.
    ~HTTPPeer();
    HTTPPeer(const HTTPPeer&) = delete;
    HTTPPeer& operator=(const HTTPPeer&) = delete;

    std::string url(const std::string& target) const;
    Gate& gate() { return gate_; }
    std::vector<PeerRequest> requests();
    // Waits until `count` requests have arrived (their handlers may still run).
    bool waitForRequests(size_t count);
    // Answers written completely.
    size_t answered() const { return answered_.load(); }

private:
    void serve();
    void serveOne(int fd);

    LoopbackListener listener_;
    Handler handler_;
    Gate gate_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> answered_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<PeerRequest> requests_;
    std::thread thread_;
};

} // namespace vx::test
