// Reading a message over TLS, in a unit of its own (see ops.hpp).
#include "discord/websocket/ops_impl.hpp"

namespace qbh::net {
template void async_read_message<TlsWs>(TlsWs&, beast::flat_buffer&, Transferred);
}  // namespace qbh::net
