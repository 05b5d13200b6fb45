#pragma once
// The templates of ops.hpp, for the units that instantiate them and for no other.
#include "discord/websocket/ops.hpp"

#include <utility>

namespace qbh::net {

template <typename Ws>
void async_upgrade(Ws& ws, std::string_view host, std::string_view target, Completion done) {
  ws.async_handshake(host, target, std::move(done));
}

template <typename Ws>
void async_read_message(Ws& ws, beast::flat_buffer& buffer, Transferred done) {
  ws.async_read(buffer, std::move(done));
}

template <typename Ws>
void async_write_text(Ws& ws, asio::const_buffer text, Transferred done) {
  ws.text(true);
  ws.async_write(text, std::move(done));
}

template <typename Ws>
void async_close_websocket(Ws& ws, std::uint16_t code, Completion done) {
  ws.async_close(websocket::close_reason(code), std::move(done));
}

}  // namespace qbh::net
