#pragma once
// The server's side of the WebSocket upgrade, the one Beast operation only the fake gateway uses.
// Like the shared ones (discord/websocket/ops.hpp) it is compiled once per stream type, in a unit
// of its own (fake_websocket_accept_<stream>.cpp).
#include "discord/beast.hpp"
#include "discord/websocket/ops.hpp"

namespace qbh::testing {

void async_accept_upgrade(net::PlainWs& ws, net::Completion done);
void async_accept_upgrade(net::TlsWs& ws, net::Completion done);

}  // namespace qbh::testing
