#pragma once
// Boost.Beast for the gateway's WebSocket, over Asio (core/asio.hpp, included first).
#include "core/asio.hpp"

#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <string_view>
#include <type_traits>

namespace qbh::net {
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Beast's string_view is boost::core::string_view, which converts both ways by itself in C++17 and
// later (Boost's configuration leaves BOOST_NO_CXX17_HDR_STRING_VIEW undefined there).
static_assert(std::is_convertible_v<beast::string_view, std::string_view> &&
              std::is_convertible_v<std::string_view, beast::string_view>);
}  // namespace qbh::net
