// The client's upgrade over TLS, in a unit of its own (see ops.hpp).
#include "discord/websocket/ops_impl.hpp"

namespace qbh::net {
template void async_upgrade<TlsWs>(TlsWs&, std::string_view, std::string_view, Completion);
}  // namespace qbh::net
