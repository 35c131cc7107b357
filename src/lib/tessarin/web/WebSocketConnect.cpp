// The connection sequence on the I/O thread: TLS set-up, name resolution, TCP connect and the TLS
// handshake.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>

#include <string>

#include "vx/CError.h"
#include "web/WebSocketLimits.h"
#include "web/WebSocketSteps.h"

namespace vx {

namespace asio = boost::asio;
using boost::system::error_code;

namespace rk {

// Runs on the I/O thread, posted by connect. Whatever it throws is caught by the posted handler,
// which calls abort_ so that the waiting caller is released.
void WebSocketState::open_(const cstr& host, const cstr& path, int port) {
    // The previous connection's end leaves these flags set. Resetting them is sound because
    // connect waits for settled_ before posting this step.
    aborted_ = false;
    closing_ = false;
    readBuffer_.clear();

    // OpenSSL keeps its error queue per thread, so an entry left by an earlier attempt could be
    // taken for a failure of this one.
    ERR_clear_error();
    tls_->set_default_verify_paths();
    *stream_ = std::make_unique<WebSocketStream>(*io_, *tls_);
    auto& tls = (*stream_)->next_layer();
    tls.set_verify_mode(asio::ssl::verify_peer);
    tls.set_verify_callback(asio::ssl::host_name_verification(host));
    SSL* connection = tls.native_handle();
    if (SSL_set_min_proto_version(connection, TLS1_2_VERSION) != 1)
        throw CError("could not configure WebSocket TLS");

    // SNI carries host names only, so the server name is set just when the host does not parse as
    // an address.
    error_code notAddress;
    const asio::ip::address address = asio::ip::make_address(host, notAddress);
    if (notAddress && SSL_set_tlsext_host_name(connection, host.c_str()) != 1)
        throw CError("could not set WebSocket TLS server name");

    // An IPv6 literal needs brackets to keep its colons apart from the port's: "::1" with port
    // 8443 gives "[::1]:8443", while port 443 is left out.
    std::string hostHeader = !notAddress && address.is_v6() ? "[" + host + "]" : std::string(host);
    if (port != 443) hostHeader += ":" + std::to_string(port);

    // One deadline covers every step up to the WebSocket handshake, whose completion cancels it.
    timeout_(*connectTimer_, cWebSocketConnectSeconds);
    PendingGuard guard(*this);
    resolver_->async_resolve(
        std::string(host), std::to_string(port),
        makeStep(shared_from_this(), [this, hostHeader, path = std::string(path)](
                                         const asio::ip::tcp::resolver::results_type& endpoints) {
            tcp_(endpoints, hostHeader, path);
        }));
}

void WebSocketState::tcp_(const asio::ip::tcp::resolver::results_type& endpoints,
                          const std::string& hostHeader, const std::string& path) {
    PendingGuard guard(*this);
    asio::async_connect(
        boost::beast::get_lowest_layer(**stream_), endpoints,
        makeStep(shared_from_this(), [this, hostHeader, path](const asio::ip::tcp::endpoint&) {
            tlsHandshake_(hostHeader, path);
        }));
}

void WebSocketState::tlsHandshake_(const std::string& hostHeader, const std::string& path) {
    PendingGuard guard(*this);
    (*stream_)->next_layer().async_handshake(
        asio::ssl::stream_base::client,
        makeStep(shared_from_this(), [this, hostHeader, path] { handshake_(hostHeader, path); }));
}

} // namespace rk
} // namespace vx
