/*
 * Turns a JSON value into a partial bot configuration change, reading each field by its name and
 * type through one reader that holds any error until the end.
 */
#include "discord_bot/db/records.hpp"

#include "core/json_decode.hpp"

namespace qbh::discord_bot {

// The fields are read one after another without a check in between, as the reader keeps the error.
// A new field needs a line here; without one it stays at its initial value whatever the JSON
// holds.
Result<BotConfigUpdate> BotConfigUpdate::from_json(const Json& value) {
  json_decode::RecordReader reader(value, "BotConfigUpdate");
  BotConfigUpdate update;
  update.bot_name = reader.optional<std::string>("bot_name");
  update.bot_avatar_url = reader.optional<std::string>("bot_avatar_url");
  update.status_channel_id = reader.optional<std::string>("status_channel_id");
  update.quiz_channel_id = reader.optional<std::string>("quiz_channel_id");
  update.faq_channel_id = reader.optional<std::string>("faq_channel_id");
  update.welcome_channel_id = reader.optional<std::string>("welcome_channel_id");
  update.announcement_channel_id = reader.optional<std::string>("announcement_channel_id");
  update.logs_channel_id = reader.optional<std::string>("logs_channel_id");
  update.welcome_message = reader.optional<std::string>("welcome_message");
  update.whitelist_mode = reader.optional<std::string>("whitelist_mode");
  update.whitelist_role_id = reader.optional<std::string>("whitelist_role_id");
  update.ticket_category_id = reader.optional<std::string>("ticket_category_id");
  update.ticket_staff_role_id = reader.optional<std::string>("ticket_staff_role_id");
  update.is_active = reader.optional<bool>("is_active");
  update.txadmin_port = reader.optional<std::int32_t>("txadmin_port");
  update.txadmin_username = reader.optional<std::string>("txadmin_username");
  update.txadmin_password = reader.optional<std::string>("txadmin_password");
  update.status_embed_message_id = reader.optional<std::string>("status_embed_message_id");
  // Must come after the last read: an error in any field rejects the whole change, so a
  // half-filled update is not answered.
  if (reader.error()) return *reader.error();
  return update;
}

}  // namespace qbh::discord_bot
