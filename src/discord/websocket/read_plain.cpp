// Reading a message over plain TCP, in a unit of its own (see ops.hpp).
#include "discord/websocket/ops_impl.hpp"

namespace qbh::net {
template void async_read_message<PlainWs>(PlainWs&, beast::flat_buffer&, Transferred);
}  // namespace qbh::net
