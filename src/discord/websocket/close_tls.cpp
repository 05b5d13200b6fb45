// The closing handshake over TLS, in a unit of its own (see ops.hpp).
#include "discord/websocket/ops_impl.hpp"

namespace qbh::net {
template void async_close_websocket<TlsWs>(TlsWs&, std::uint16_t, Completion);
}  // namespace qbh::net
