// The implementation record of a WebSocket handle and the state that its I/O thread shares with the
// callers' threads.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <unordered_map>

#include "vx/CLQueue.h"
#include "vx/CWebSocket.h"
#include "vx/KXParser.h"

namespace vx {

namespace rk {
using WebSocketStream =
    boost::beast::websocket::stream<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>>;
} // namespace rk

// Owned by the handle. Everything here outlives its use by the state, because the handle's
// destruction joins the I/O thread and waits for blocked callers before deleting it.
class CWebSocket_ {
public:
    explicit CWebSocket_(CWebSocket* owner);
    CWebSocket_(const CWebSocket_&) = delete;
    CWebSocket_& operator=(const CWebSocket_&) = delete;

    CWebSocket* owner_;
    CWebSocketDelegate* delegate_;
    boost::asio::io_context io_;
    boost::asio::ssl::context tls_;
    std::unique_ptr<rk::WebSocketStream> stream_;
    std::unique_ptr<std::thread> thread_;
    std::ostream* writer_ = nullptr;
    KVONParser parser_;
    CLQueue<cvar> received_;
};

namespace rk {

// A text on its way out, with the outcome of its write given once.
struct OutgoingMessage {
    std::string text;
    std::promise<bool> outcome;
    bool done = false;

    // Later outcomes are ignored.
    void give(bool written);
    // A message dropped without an outcome counts as not written.
    ~OutgoingMessage();
};

class WebSocketState : public std::enable_shared_from_this<WebSocketState> {
public:
    WebSocketState(CWebSocket* owner, CWebSocket_& record);
    WebSocketState(const WebSocketState&) = delete;
    WebSocketState& operator=(const WebSocketState&) = delete;

    static CWebSocketDelegate* defaultDelegate();
    static std::unordered_map<CWebSocket*, std::shared_ptr<WebSocketState>>& registry_();
    static std::mutex& registryMutex_();
    // The state registered for `owner`; an out-of-range error when there is none.
    static std::shared_ptr<WebSocketState> find(CWebSocket* owner);

    // ---- the callers' side
    bool connect(const cstr& host, const cstr& path, int port);
    void send(const cvar& value);
    bool receive(cvar& value, double seconds, bool timed);
    void setDelegate(CWebSocketDelegate* delegate);
    CWebSocketDelegate* delegate();
    // The destruction path: refuses inside the delegate call before anything is torn down, else
    // closes the connection, joins the I/O thread and waits until no caller is inside `send` or
    // `receive`.
    void close();
    // After `close` refused inside the delegate: takes the record over, so that the I/O thread
    // deletes it once the close has run and the run loop has ended.
    void orphan_(std::unique_ptr<CWebSocket_> record);
    // Frees the I/O objects of the state while the I/O context still exists.
    void releaseIO_();
    bool onIOThread() const;

    // ---- the I/O thread
    void open_(const cstr& host, const cstr& path, int port);
    void tcp_(const boost::asio::ip::tcp::resolver::results_type& endpoints, const std::string& hostHeader,
              const std::string& path);
    void tlsHandshake_(const std::string& hostHeader, const std::string& path);
    void handshake_(const std::string& hostHeader, const std::string& path);
    void read_();
    void write_();
    void enqueue_(const std::shared_ptr<OutgoingMessage>& message, uint64_t generation);
    void timeout_(boost::asio::steady_timer& timer, double seconds);
    void abort_();
    void shutdown_();

private:
    friend struct PendingGuard;
    friend struct PendingLower;
    template <class F> friend class StepHandler;

    void runIO_();
    void closeStep_();
    void lowerPending_();
    void handleMessage_();
    // Stores the exception being handled, as a member of the error family.
    void storeCurrentError_();
    // Counts callers inside `send` and `receive`, for `close` to wait on (web/WebSocketSteps.h).
    class CallScope;

    CWebSocket* owner_;
    CWebSocketDelegate** delegate_;
    boost::asio::io_context* io_;
    boost::asio::ssl::context* tls_;
    std::unique_ptr<WebSocketStream>* stream_;
    std::unique_ptr<std::thread>* thread_;
    std::ostream** writer_;
    KVONParser* parser_;
    CLQueue<cvar>* received_;

    std::mutex connectMutex_;
    std::mutex stateMutex_;
    std::recursive_mutex delegateMutex_;
    std::condition_variable changed_;

    // Under the state mutex.
    bool isOpen_ = false;
    bool closed_ = true;
    bool settled_ = true;
    bool shuttingDown_ = false;
    uint64_t generation_ = 0;
    std::exception_ptr storedError_;
    int activeCalls_ = 0;
    std::unique_ptr<CWebSocket_> orphanedRecord_;

    // I/O objects; reset by releaseIO_.
    std::optional<boost::asio::ip::tcp::resolver> resolver_;
    std::optional<boost::asio::steady_timer> connectTimer_;
    std::optional<boost::asio::steady_timer> writeTimer_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> workGuard_;

    // Only on the I/O thread.
    boost::beast::flat_buffer readBuffer_;
    std::deque<std::shared_ptr<OutgoingMessage>> sendQueue_;
    int64_t pending_ = 0;
    bool aborted_ = true;
    bool closing_ = false;
};

} // namespace rk
} // namespace vx
