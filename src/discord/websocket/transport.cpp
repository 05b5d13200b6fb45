// What runs under the WebSocket of a link: the TCP connect and the TLS handshake.
#include "discord/websocket/ops.hpp"

#include <utility>

namespace qbh::net {

void async_connect_tcp(beast::tcp_stream& stream, const tcp::resolver::results_type& endpoints, Connected done) {
  stream.async_connect(endpoints, std::move(done));
}

void async_tls_handshake(beast::ssl_stream<beast::tcp_stream>& stream, asio::ssl::stream_base::handshake_type type,
                         Completion done) {
  stream.async_handshake(type, std::move(done));
}

}  // namespace qbh::net
