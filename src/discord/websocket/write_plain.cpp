// Writing a text message over plain TCP, in a unit of its own (see ops.hpp).
#include "discord/websocket/ops_impl.hpp"

namespace qbh::net {
template void async_write_text<PlainWs>(PlainWs&, asio::const_buffer, Transferred);
}  // namespace qbh::net
