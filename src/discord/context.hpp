#pragma once
// What every handler of the bot is given: the REST client, the gateway cache, presence updates on
// the gateway, and who the bot is.
#include "discord/cache.hpp"
#include "discord/gateway_frame.hpp"
#include "discord/model.hpp"
#include "discord/rest_api.hpp"

#include <functional>
#include <memory>

namespace qbh::discord {

struct Context {
  std::shared_ptr<Rest> rest;
  std::shared_ptr<const Cache> cache;
  // Sends a presence update (op 3) on the gateway; empty in tests without a gateway.
  std::function<void(const Presence&)> set_presence;
  Snowflake application_id;
  User bot_user;
};

}  // namespace qbh::discord
