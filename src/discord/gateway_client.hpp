#pragma once
// The gateway connection of one shard (shard 0 of 1) over a WebSocket, TLS with the host name
// checked unless the address is a loopback ws:// one. It identifies (spending one of
// session_start_limit's starts), keeps the heartbeat with its jitter, resumes after a lost link, a
// missed heartbeat acknowledgement (closed with 4000), op 7 and a resumable op 9, starts a new
// session after 4007, 4009 and op 9 false, after a frame too large to read that each resume
// replays, and after resumes that keep failing (then at the base address again), backs off between
// failed connects, and ends its run with a clear text on 4004 and 4010-4014. A stop closes with
// 1000, which ends the session.
#include "core/result.hpp"
#include "discord/gateway_frame.hpp"
#include "discord/gateway_options.hpp"
#include "discord/rest_api.hpp"
#include "discord/snowflake.hpp"

#include <memory>
#include <stop_token>
#include <string>

namespace qbh::discord {

class GatewayClient {
 public:
  GatewayClient(std::shared_ptr<Rest> rest, GatewayOptions options, DispatchHandler on_dispatch);
  ~GatewayClient();
  GatewayClient(const GatewayClient&) = delete;
  GatewayClient& operator=(const GatewayClient&) = delete;

  // Until a stop (success) or a reason to give up for good (the error's text says which).
  Result<void> run(const std::stop_token& stop);
  // Ends the run from any thread: the connection is closed with 1000.
  void shutdown();
  // Ends the run from any thread at once: the socket is closed without waiting for a close answer.
  void abort();

  // Sent now when connected, and with every later Identify.
  void update_presence(const Presence& presence);
  void request_guild_members(Snowflake guild);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qbh::discord
