// The upgrade of a ws connection, in a unit of its own (see fake_websocket_accept.hpp).
#include "fakes/fake_discord/fake_websocket_accept.hpp"

#include <utility>

namespace qbh::testing {

void async_accept_upgrade(net::PlainWs& ws, net::Completion done) { ws.async_accept(std::move(done)); }

}  // namespace qbh::testing
