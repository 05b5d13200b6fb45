#pragma once
// Boost.Beast for the gateway's WebSocket, over Asio (core/asio.hpp, included first).
#include "core/asio.hpp"

#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace qbh::net {
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
}  // namespace qbh::net
