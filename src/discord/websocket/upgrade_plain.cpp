// The client's upgrade over plain TCP, in a unit of its own (see ops.hpp).
#include "discord/websocket/ops_impl.hpp"

namespace qbh::net {
template void async_upgrade<PlainWs>(PlainWs&, std::string_view, std::string_view, Completion);
}  // namespace qbh::net
