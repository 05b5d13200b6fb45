#pragma once
// The Beast operations of a WebSocket link that the gateway client and the tests' fake gateway
// share. Each one is among the heaviest templates we compile (under the sanitizers some take
// minutes and gigabytes in one unit), so each is instantiated once per stream type in a unit of
// its own (`<operation>_<stream>.cpp` beside this header); their users see only these declarations.
#include "discord/beast.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace qbh::net {

using Completion = std::function<void(error_code)>;
using Transferred = std::function<void(error_code, std::size_t)>;
using Connected = std::function<void(error_code, const tcp::endpoint&)>;

// The TCP connect under a link: the first of `endpoints` that answers, within the stream's expiry.
void async_connect_tcp(beast::tcp_stream& stream, const tcp::resolver::results_type& endpoints, Connected done);
// The TLS handshake under a wss link, as its client or its server.
void async_tls_handshake(beast::ssl_stream<beast::tcp_stream>& stream, asio::ssl::stream_base::handshake_type type,
                         Completion done);

// The client's upgrade request for `target` at `host` ("name:port").
template <typename Ws>
void async_upgrade(Ws& ws, std::string_view host, std::string_view target, Completion done);
// One whole message into `buffer`.
template <typename Ws>
void async_read_message(Ws& ws, beast::flat_buffer& buffer, Transferred done);
// One text message; the bytes `text` points to stay valid until `done` runs.
template <typename Ws>
void async_write_text(Ws& ws, asio::const_buffer text, Transferred done);
// The closing handshake with `code`; a read pending meanwhile ends with websocket::error::closed
// once the peer's close frame arrives.
template <typename Ws>
void async_close_websocket(Ws& ws, std::uint16_t code, Completion done);

extern template void async_upgrade<PlainWs>(PlainWs&, std::string_view, std::string_view, Completion);
extern template void async_upgrade<TlsWs>(TlsWs&, std::string_view, std::string_view, Completion);
extern template void async_read_message<PlainWs>(PlainWs&, beast::flat_buffer&, Transferred);
extern template void async_read_message<TlsWs>(TlsWs&, beast::flat_buffer&, Transferred);
extern template void async_write_text<PlainWs>(PlainWs&, asio::const_buffer, Transferred);
extern template void async_write_text<TlsWs>(TlsWs&, asio::const_buffer, Transferred);
extern template void async_close_websocket<PlainWs>(PlainWs&, std::uint16_t, Completion);
extern template void async_close_websocket<TlsWs>(TlsWs&, std::uint16_t, Completion);

}  // namespace qbh::net
