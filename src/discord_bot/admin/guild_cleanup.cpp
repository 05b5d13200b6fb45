/*
 * Empties a guild over one REST client: makes a temporary channel, points the special channels at
 * it, deletes the listed channels in two passes, then deletes the roles below the bot. The
 * temporary channel has to exist before the others go, and its id, kept in the result the steps
 * share, is what exempts it from both passes. The bot's own roles and position have to be known
 * before roles are picked. List reads and deletions go through two retry helpers that wait by the
 * given timings. The temporary channel outlives the run and is removed by a separate call.
 */
#include "discord_bot/admin/guild_cleanup.hpp"

#include "core/download_guard.hpp"
#include "core/log.hpp"
#include "discord_bot/admin/discord_rest.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace qbh::discord_bot {

using log::targets::kDiscordBotCommands;

namespace {

// Format text for `parse_discord_reply`: the placeholder takes the reader's error with no words
// around it.
constexpr const char* kUnreadableJson = "{}";

// Only log lines use this text; the request itself is sent from the route.
std::string shown_url(const Result<discord::Route>& route) {
  return route ? "/api/v10" + route->target() : std::string("/api/v10/<invalid>");
}

// Rounds to the nearest millisecond, so 1.2346 gives 1235 ms. Callers pass values `header_seconds`
// has already capped, which keeps the conversion in range.
std::chrono::milliseconds to_wait(double seconds) {
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(seconds * 1000.0)));
}

double in_seconds(std::chrono::milliseconds wait) { return static_cast<double>(wait.count()) / 1000.0; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// x-ratelimit-remaining: an unsigned 32-bit decimal, "+" allowed in front.
std::optional<std::uint32_t> header_count(const std::optional<std::string>& value) {
  if (!value || !download::is_printable_header(*value)) return std::nullopt;
  // `std::from_chars` accepts neither leading blanks nor a "+", so both are removed before it
  // runs.
  std::string_view text = trimmed(*value);
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint32_t count = 0;
  const auto* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, count);
  // The whole text has to be consumed: "12" gives 12, while "12a" stops early and "4294967296" is
  // out of range, so both give nothing.
  if (text.empty() || error != std::errc() || at != end) return std::nullopt;
  return count;
}

// Waits as long as the reply asks, up to `max_header_wait`; a missing or unreadable header falls
// back to `default_retry_after`.
std::chrono::milliseconds retry_after_wait(const discord::RawReply& reply, const GuildSetupTimings& timings) {
  const auto seconds = header_seconds(reply.header("retry-after"), timings.max_header_wait);
  return seconds ? to_wait(*seconds) : timings.default_retry_after;
}

Result<Json> json_of(const discord::RawReply& reply) { return parse_discord_reply(reply.body, kUnreadableJson); }

// Ids from Discord's replies reach paths only as digits; anything else is no id.
std::optional<discord::Snowflake> reply_id(const std::string& text) { return discord::Snowflake::parse(text); }

// An id counts only when it is JSON text. A result also tells the caller that the item is an
// object, which the look-ups of other fields after it rely on.
std::optional<std::string> text_id(const Json& item) {
  if (!item.is_object()) return std::nullopt;
  const auto found = item.find("id");
  if (found == item.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<std::int64_t> integer_position(const Json& role) {
  const auto found = role.find("position");
  if (found == role.end()) return std::nullopt;
  // Unsigned first: the JSON reader counts an unsigned number as an integer too, and 2^63 would wrap.
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  // Negative integers arrive here; a fraction such as 2.5 or a text gives no position.
  if (found->is_number_integer()) return found->get<std::int64_t>();
  return std::nullopt;
}

bool is_held(const std::string& id, const std::vector<std::string>& bot_role_ids) {
  return std::find(bot_role_ids.begin(), bot_role_ids.end(), id) != bot_role_ids.end();
}

// Takes the result of the member request as it is: a failed request gives an empty list, which
// later reads as the bot holding no role.
std::vector<std::string> text_elements(const std::optional<Json>& member) {
  std::vector<std::string> ids;
  if (!member || !member->is_object()) return ids;
  const auto roles = member->find("roles");
  if (roles == member->end() || !roles->is_array()) return ids;
  for (const auto& role : *roles) {
    if (role.is_string()) ids.push_back(role.get<std::string>());
  }
  return ids;
}

// Deletes a channel by the id Discord listed; an id that is no number is skipped and not counted.
void delete_listed_channel(discord::RestClient& client, const std::string& id, const GuildSetupTimings& timings,
                           GuildCleanupResult& result) {
  const auto channel = reply_id(id);
  if (!channel) return;
  // A channel that was already gone (404) counts as deleted too, so its id is still reported to
  // the caller.
  if (discord_delete_with_retry(client, discord::routes::delete_channel(*channel), timings)) {
    ++result.deleted_channels;
    result.deleted_channel_ids.push_back(id);
  }
}

// Makes a single attempt, without the retry helpers. When nothing comes back the caller skips the
// reassignment but goes on with the deletions.
std::optional<std::string> create_temp_channel(discord::RestClient& client, discord::Snowflake guild) {
  auto route = discord::routes::create_guild_channel(guild);
  if (!route) return std::nullopt;
  auto reply = client.send_raw({std::move(*route), Json{{"name", kTempChannelName}, {"type", 0}}, std::nullopt});
  if (!reply) {
    log::error(kDiscordBotCommands, kLogTempNetworkError, reply.error());
    return std::nullopt;
  }
  if (reply->status < 200 || reply->status > 299) {
    log::error(kDiscordBotCommands, kLogTempFailed, reply->status, loggable_body(reply->body));
    return std::nullopt;
  }
  auto body = json_of(*reply);
  std::optional<std::string> id = body ? text_id(*body) : std::nullopt;
  // An id that is not a number could not go into a later path, so it is dropped; the log line then
  // shows an empty id.
  if (id && !reply_id(*id)) id.reset();
  log::info(kDiscordBotCommands, kLogTempCreated, id.value_or(""));
  return id;
}

// Tries all three settings in one request. If that is refused or cannot be sent, a second request
// sets the system channel alone, because one unacceptable field makes the whole first request
// fail. The outcome of the second is ignored.
void reassign_special_channels(discord::RestClient& client, discord::Snowflake guild, const std::string& temp) {
  const auto patch = [&](Json body) { return client.send_raw({*discord::routes::edit_guild(guild), std::move(body), std::nullopt}); };
  auto full = patch(Json{{"system_channel_id", temp}, {"rules_channel_id", temp}, {"public_updates_channel_id", temp}});
  if (full && full->status >= 200 && full->status <= 299) {
    log::info(kDiscordBotCommands, kLogReassigned);
    return;
  }
  if (!full) {
    log::warn(kDiscordBotCommands, kLogReassignNetworkError, full.error());
  } else {
    log::info(kDiscordBotCommands, kLogReassignPartial, full->status);
  }
  (void)patch(Json{{"system_channel_id", temp}});
}

// Deletes what a first listing shows, then lists again and gives whatever is still there one more
// round. The temporary channel is left out of both rounds by its id in `result`.
void delete_all_channels(discord::RestClient& client, discord::Snowflake guild, const GuildSetupTimings& timings,
                         GuildCleanupResult& result) {
  const auto listed = discord_get_with_retry(client, discord::routes::get_guild_channels(guild), timings);
  if (!listed) log::error(kDiscordBotCommands, kLogChannelsUnreadable);
  std::vector<std::string> categories;
  std::vector<std::string> channels;
  if (listed && listed->is_array()) {
    for (const auto& item : *listed) {
      const auto id = text_id(item);
      // Without a temporary channel the optional is empty and equals no id, so nothing is
      // exempted.
      if (!id || id == result.temp_channel_id) continue;
      const auto type_field = item.find("type");
      // A missing or non-numeric type counts as 0 and lands among the channels. The split affects
      // only the order and the log, since both lists are deleted in the same way.
      const std::uint64_t type =
          type_field != item.end() && type_field->is_number_unsigned() ? type_field->get<std::uint64_t>() : 0;
      const auto name_field = item.find("name");
      const std::string name = name_field != item.end() && name_field->is_string() ? name_field->get<std::string>() : "?";
      if (type == 4) {
        log::info(kDiscordBotCommands, kLogCategoryToDelete, name, *id);
        categories.push_back(*id);
      } else {
        log::info(kDiscordBotCommands, kLogChannelToDelete, name, *id, type);
        channels.push_back(*id);
      }
    }
  }
  log::info(kDiscordBotCommands, kLogTotal, categories.size(), channels.size());
  // Both lists were complete before the first deletion, so the channels inside a category are
  // still known once it is gone; Discord does not delete them along with it.
  for (const auto& id : categories) delete_listed_channel(client, id, timings, result);
  for (const auto& id : channels) delete_listed_channel(client, id, timings, result);

  // This listing does not depend on the first: when that one failed, both lists were empty and the
  // channels found here get their only round. There is no third listing.
  const auto again = discord_get_with_retry(client, discord::routes::get_guild_channels(guild), timings);
  if (!again) return;
  const auto survivors = collect_ids_except(*again, result.temp_channel_id);
  if (survivors.empty()) return;
  log::warn(kDiscordBotCommands, kLogSurvivors, survivors.size());
  for (const auto& id : survivors) delete_listed_channel(client, id, timings, result);
}

// The two limits on role deletion. The defaults, no roles and position 0, are also what a failed
// look-up leaves behind.
struct BotStanding {
  std::vector<std::string> role_ids;
  std::int64_t highest_position = 0;
};

// Chains three reads: the current user gives the bot's id, the id gives its member entry with the
// role ids, and the guild's role list gives their positions. If one of them fails the position
// stays 0, and `collect_cleanup_roles` then skips every role at position 0 or higher, so an
// unknown standing deletes less, not more.
BotStanding bot_standing(discord::RestClient& client, discord::Snowflake guild, const GuildSetupTimings& timings) {
  BotStanding standing;
  const auto me = discord_get_with_retry(client, discord::routes::get_current_user(), timings);
  const auto user_text = me ? text_id(*me) : std::nullopt;
  const auto user = user_text ? reply_id(*user_text) : std::nullopt;
  if (!user) {
    log::warn(kDiscordBotCommands, kLogNoBotUser);
    return standing;
  }
  standing.role_ids = text_elements(discord_get_with_retry(client, discord::routes::get_guild_member(guild, *user), timings));
  const auto roles = discord_get_with_retry(client, discord::routes::get_guild_roles(guild), timings);
  if (roles && roles->is_array()) {
    for (const auto& role : *roles) {
      if (const auto position = held_role_position(role, standing.role_ids)) {
        // Holding roles at positions 3 and 7 gives 7; a held role without a usable position is
        // left out.
        standing.highest_position = std::max(standing.highest_position, *position);
      }
    }
  }
  log::info(kDiscordBotCommands, kLogBotPosition, standing.highest_position);
  return standing;
}

void delete_roles(discord::RestClient& client, discord::Snowflake guild, const BotStanding& bot,
                  const GuildSetupTimings& timings, GuildCleanupResult& result) {
  const auto listed = discord_get_with_retry(client, discord::routes::get_guild_roles(guild), timings);
  if (!listed) {
    log::error(kDiscordBotCommands, kLogRolesUnreadable);
    return;
  }
  // A reply that is JSON but no array is treated as an empty list, so no role is picked.
  auto doomed = collect_cleanup_roles(listed->is_array() ? *listed : Json::array(), bot.role_ids, bot.highest_position);
  // Lowest roles go first, and equal positions keep Discord's order: positions 5, 2, 5 are deleted
  // as 2, then the two 5s as listed.
  std::stable_sort(doomed.begin(), doomed.end(),
                   [](const CleanupRole& a, const CleanupRole& b) { return a.position < b.position; });
  log::info(kDiscordBotCommands, kLogRolesToDelete, doomed.size());
  std::uint32_t deleted = 0;
  for (const auto& role : doomed) {
    log::info(kDiscordBotCommands, kLogDeletingRole, role.name, role.position, role.id);
    const auto id = reply_id(role.id);
    // A role skipped here still counts in `doomed.size()`, so the closing warning covers it as
    // well as refused deletions.
    if (!id) continue;
    if (discord_delete_with_retry(client, discord::routes::delete_guild_role(guild, *id), timings)) {
      ++deleted;
      result.deleted_role_ids.push_back(role.id);
    }
  }
  result.deleted_roles += deleted;
  if (deleted < doomed.size()) log::warn(kDiscordBotCommands, kLogSomeRolesLeft);
}

}  // namespace

std::optional<double> header_seconds(const std::optional<std::string>& value, std::chrono::milliseconds cap) {
  if (!value || !download::is_printable_header(*value)) return std::nullopt;
  const std::string_view text = trimmed(*value);
  double seconds = 0;
  const auto* end = text.data() + text.size();
  // Plain decimals such as "1.5" are read whole here. On "1e9" the fixed format stops at the "e",
  // which leaves text over and leads to the second reading.
  const auto [at, error] = std::from_chars(text.data(), end, seconds, std::chars_format::fixed);
  if (text.empty() || error != std::errc() || at != end) {
    // "1e9" and the like: a number all the same, cut to the cap below.
    const auto [at_general, error_general] = std::from_chars(text.data(), end, seconds);
    if (text.empty() || error_general != std::errc() || at_general != end) return std::nullopt;
  }
  // `std::from_chars` also reads "inf" and "nan" as numbers; neither may reach the rounding in
  // `to_wait`.
  if (!std::isfinite(seconds) || seconds < 0) return std::nullopt;
  // With a cap of 60000 ms, "90" gives 60.0 and "1.5" stays 1.5.
  return std::min(seconds, in_seconds(cap));
}

std::optional<Json> discord_get_with_retry(discord::RestClient& client, const Result<discord::Route>& route,
                                           const GuildSetupTimings& timings) {
  if (!route) return std::nullopt;
  const std::string url = shown_url(route);
  for (int attempt = 1; attempt <= timings.get_attempts; ++attempt) {
    const bool last = attempt == timings.get_attempts;
    auto reply = client.send_raw({*route, std::nullopt, std::nullopt});
    if (!reply) {
      log::warn(kDiscordBotCommands, kLogGetNetworkError, url, reply.error());
      if (!last) timings.sleep(timings.retry_wait);
      continue;
    }
    // A 429 uses up an attempt like any failure. The pad on top of the requested time keeps the
    // next try from landing right on the edge of the limit.
    if (reply->status == 429) {
      timings.sleep(retry_after_wait(*reply, timings) + timings.pad);
      continue;
    }
    if (reply->status < 200 || reply->status > 299) {
      // Other statuses are retried whatever they are, 403 and 404 included; only the deletions
      // tell passing failures from final ones.
      log::warn(kDiscordBotCommands, kLogGetFailed, url, reply->status);
      if (!last) timings.sleep(timings.retry_wait);
      continue;
    }
    auto body = json_of(*reply);
    if (!body) return std::nullopt;
    return std::move(*body);
  }
  return std::nullopt;
}

// Sorts each answer into three outcomes: done (2xx or 404), worth another try (no answer, 429,
// 5xx), or final (everything else). Running out of attempts gives false, the same as a final
// refusal.
bool discord_delete_with_retry(discord::RestClient& client, const Result<discord::Route>& route,
                               const GuildSetupTimings& timings) {
  if (!route) return false;
  const std::string url = shown_url(route);
  for (int attempt = 1; attempt <= timings.delete_attempts; ++attempt) {
    auto reply = client.send_raw({*route, std::nullopt, std::nullopt});
    if (!reply) {
      log::warn(kDiscordBotCommands, kLogDeleteNetworkError, url, reply.error());
      if (attempt < timings.delete_attempts) timings.sleep(timings.retry_wait);
      continue;
    }
    const int status = reply->status;
    if (status == 429) {
      const auto wait = retry_after_wait(*reply, timings);
      log::info(kDiscordBotCommands, kLogRateLimited, url, in_seconds(wait));
      timings.sleep(wait + timings.pad);
      continue;
    }
    if ((status >= 200 && status <= 299) || status == 404) {
      const auto remaining = header_count(reply->header("x-ratelimit-remaining"));
      // Only a reported 0 leads to a wait; a missing or unreadable count compares unequal to it.
      // Waiting here, after a success, spares the next deletion on the same limit a 429.
      if (remaining == 0U) {
        if (const auto reset = header_seconds(reply->header("x-ratelimit-reset-after"), timings.max_header_wait)) {
          log::info(kDiscordBotCommands, kLogBucketExhausted, *reset);
          timings.sleep(to_wait(*reset) + timings.pad);
        }
      }
      return true;
    }
    if (status >= 500) {
      log::warn(kDiscordBotCommands, kLogDeleteRetrying, url, status);
      // The wait grows with the attempt: a step of 2 s gives 2 s after the first, 4 s after the
      // second and 6 s after the third.
      timings.sleep(timings.server_error_step * attempt);
      continue;
    }
    // What is left, such as a 403 for a missing permission, would get the same answer again, so no
    // further attempt is made.
    log::warn(kDiscordBotCommands, kLogDeleteFailed, url, status, loggable_body(reply->body));
    return false;
  }
  return false;
}

std::vector<std::string> collect_ids_except(const Json& channels, const std::optional<std::string>& except) {
  std::vector<std::string> ids;
  if (!channels.is_array()) return ids;
  for (const auto& item : channels) {
    auto id = text_id(item);
    // Items without a text id are dropped silently, and an empty `except` keeps every id.
    if (id && id != except) ids.push_back(std::move(*id));
  }
  return ids;
}

std::optional<std::int64_t> held_role_position(const Json& role, const std::vector<std::string>& bot_role_ids) {
  const auto id = text_id(role);
  // A role the bot does not hold gives nothing, just like a held one without a usable position, so
  // the caller can pass the whole role list through.
  if (!id || !is_held(*id, bot_role_ids)) return std::nullopt;
  return integer_position(role);
}

std::vector<CleanupRole> collect_cleanup_roles(const Json& roles, const std::vector<std::string>& bot_role_ids,
                                               std::int64_t bot_position) {
  std::vector<CleanupRole> doomed;
  if (!roles.is_array()) return doomed;
  for (const auto& role : roles) {
    auto id = text_id(role);
    if (!id) continue;
    const auto name_field = role.find("name");
    std::string name = name_field != role.end() && name_field->is_string() ? name_field->get<std::string>() : "";
    const auto managed_field = role.find("managed");
    const bool managed = managed_field != role.end() && managed_field->is_boolean() && managed_field->get<bool>();
    // Discord deletes neither the @everyone role nor one managed by an integration, so they are
    // left out without a log line.
    if (name == "@everyone" || managed) continue;
    // A role without a usable position is treated as position 0, which keeps it whenever the bot's
    // own position is 0.
    const std::int64_t position = integer_position(role).value_or(0);
    // Equal counts as above: with the bot at 5, a role at 5 is skipped and one at 4 goes on.
    // Discord lets a bot manage only roles below its highest.
    if (position >= bot_position) {
      log::warn(kDiscordBotCommands, kLogSkipRoleAbove, name, position, bot_position);
      continue;
    }
    // Deleting a role the bot holds may take away the very rights every later call needs.
    if (is_held(*id, bot_role_ids)) {
      log::warn(kDiscordBotCommands, kLogSkipRoleHeld, name, position);
      continue;
    }
    doomed.push_back({std::move(*id), std::move(name), position});
  }
  return doomed;
}

std::string loggable_body(std::string_view body) {
  // The cut moves back while the first byte left out continues a character. A three-byte character
  // starting at byte 511 is dropped whole and 511 bytes remain; a body of 512 bytes or fewer is
  // not cut.
  std::size_t size = std::min(body.size(), kLoggedBodyBytes);
  // Not in the middle of a UTF-8 sequence.
  while (size > 0 && size < body.size() && (static_cast<unsigned char>(body[size]) & 0xC0U) == 0x80U) --size;
  std::string shown(body.substr(0, size));
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    // Line breaks become blanks as well, so a body stays on one log line. Bytes from 0x80 up are
    // kept, which leaves UTF-8 text intact.
    if (byte < 0x20U || byte == 0x7FU) c = ' ';
  }
  return shown;
}

GuildCleanupResult cleanup_guild(const std::string& token, discord::Snowflake guild,
                                 const GuildSetupTimings& timings) {
  GuildCleanupResult result;
  auto client = bot_rest_client(token, timings.raw_rest);
  // Without a client no request can be sent, so the run ends with an empty result and still logs
  // its closing line with zero counts.
  if (!client) {
    log::error(kDiscordBotCommands, kLogTempNetworkError, client.error());
    log::info(kDiscordBotCommands, kLogDone, 0, 0);
    return result;
  }
  result.temp_channel_id = create_temp_channel(**client, guild);
  if (result.temp_channel_id) reassign_special_channels(**client, guild, *result.temp_channel_id);
  delete_all_channels(**client, guild, timings, result);
  // Read only after the channels are gone but before any role is, so the position still reflects
  // the full role list.
  const auto bot = bot_standing(**client, guild, timings);
  delete_roles(**client, guild, bot, timings, result);
  log::info(kDiscordBotCommands, kLogDone, result.deleted_channels, result.deleted_roles);
  return result;
}

// `cleanup_guild` leaves this channel standing and reports its id, which is what belongs here.
// Without an id, or with one that is not a number, no client is made and nothing is sent.
void delete_temp_channel(const std::string& token, const std::optional<std::string>& temp_channel_id,
                         const GuildSetupTimings& timings) {
  if (!temp_channel_id) return;
  const auto channel = reply_id(*temp_channel_id);
  if (!channel) return;
  auto client = bot_rest_client(token, timings.raw_rest);
  if (!client) return;
  (void)discord_delete_with_retry(**client, discord::routes::delete_channel(*channel), timings);
}

}  // namespace qbh::discord_bot
