#pragma once
// The Asio names our HTTP servers use, from core/asio.hpp.
#include "core/asio.hpp"

namespace qbh::http_server {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
}  // namespace qbh::http_server
