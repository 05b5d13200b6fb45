// Writing a text message over TLS, in a unit of its own (see ops.hpp).
#include "discord/websocket/ops_impl.hpp"

namespace qbh::net {
template void async_write_text<TlsWs>(TlsWs&, asio::const_buffer, Transferred);
}  // namespace qbh::net
