#pragma once
// Boost.Asio for our networking (the Discord gateway, our HTTP servers, the fake gateway of the tests). g++ 12's
// -Wnull-dereference reports paths inside Asio's scheduler that cannot happen; it is silenced for
// these headers only, so they must be included through here before anything else includes them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#pragma GCC diagnostic pop

namespace qbh::net {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
}  // namespace qbh::net
