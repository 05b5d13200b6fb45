/*
 * Each call to update_server_status runs one tick of the bot's status display. It copies the
 * settings it needs, probes the game server once, then feeds that single ServerInfo to the status
 * message, the change announcement and the presence, so all three agree. StatusLoopState carries
 * the message id and last seen status from tick to tick, so the caller must pass the same object
 * each time. Discord and database failures are logged here and not returned, so a failure in one
 * output does not hold back the others.
 */
#include "discord_bot/services/status_service.hpp"

#include "core/log.hpp"
#include "core/text_match.hpp"
#include "discord_bot/db/config_queries.hpp"
#include "discord_bot/discord_id.hpp"
#include "discord_bot/services/percent.hpp"

#include <cmath>
#include <algorithm>
#include <utility>

namespace qbh::discord_bot {

namespace {

using log::targets::kDiscordBot;

constexpr const char* kInfoPath = "/info.json";
constexpr std::uint32_t kOnlineColour = 0x2ECC71;
constexpr std::uint32_t kOfflineColour = 0xE74C3C;
constexpr std::uint32_t kStartingColour = 0xF1C40F;
constexpr std::uint32_t kNeutralColour = 0x979C9F;
constexpr std::uint64_t kSecondsPerDay = 86400;
constexpr std::uint64_t kSecondsPerHour = 3600;
constexpr std::uint64_t kSecondsPerMinute = 60;
// At this scale 100 percent comes to ten cells, so kCapacityCells has to agree with it for a full
// server to fill the bar exactly.
constexpr double kPercentPerCell = 10.0;

struct AnnouncementStyle {
  const char* emoji;
  const char* title_ar;
  const char* title_en;
  std::uint32_t colour;
};

// Matching is exact and case-sensitive; a status not listed here gets the neutral style, so an
// announcement can still be built for it.
AnnouncementStyle style_for(const std::string& status) {
  if (status == "running") return {"🟢", "السيرفر أونلاين", "Server Online", kOnlineColour};
  if (status == "stopped" || status == "closed") return {"🔴", "السيرفر أوفلاين", "Server Offline", kOfflineColour};
  if (status == "starting") return {"🟡", "السيرفر يبدأ التشغيل", "Server Starting", kStartingColour};
  return {"⚪", "تغيير حالة السيرفر", "Server Status Changed", kNeutralColour};
}

// The cell is a string because the block glyphs take several bytes in UTF-8, which a repeated
// single char could not hold. A count of zero or less gives an empty string.
std::string repeat(std::string_view cell, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out.append(cell);
  return out;
}

// A status message that is gone (deleted by hand, or its channel) is posted anew; any other failure
// (an outage, a rate limit) keeps the message and tries it again at the next tick.
bool message_is_gone(const std::string& error) {
  // The two codes are matched anywhere in the error text, while the plain 404 counts only at its
  // start.
  return error.find("(code 10008)") != std::string::npos || error.find("(code 10003)") != std::string::npos ||
         error.starts_with("HTTP 404");
}

// Holds copies, so the network calls of the tick do not depend on the shared configuration row. A
// missing channel id switches off the output that posts there.
struct TickConfig {
  std::optional<discord::Snowflake> status_channel;
  std::optional<discord::Snowflake> announcement_channel;
  std::string name;
};

// Edits the known message in place and posts a new one only when there is no id or Discord says
// the message is gone.
void keep_status_message(const StatusLoopInputs& inputs, StatusLoopState& state, discord::Snowflake channel,
                         const ServerInfo& info) {
  const discord::Rest& rest = *inputs.discord.rest;
  const discord::MessageBody body = discord::MessageBody::embed(build_status_embed(info));
  bool post = !state.status_message_id;
  if (state.status_message_id) {
    auto edited = rest.edit_message(channel, *state.status_message_id, body);
    if (!edited) {
      if (!message_is_gone(edited.error())) {
        log::error(kDiscordBot, kUpdateStatusEmbedFailed, edited.error());
        return;
      }
      // Forgetting the id first means that if the new post fails as well, the next tick goes
      // straight to posting instead of editing a dead message.
      state.status_message_id.reset();
      post = true;
    }
  }
  if (post) {
    auto posted = rest.create_message(channel, body);
    if (posted) {
      state.status_message_id = posted->id;
    } else {
      log::error(kDiscordBot, kUpdateStatusEmbedFailed, fmt::format(fmt::runtime(kSendStatusEmbedFailed), posted.error()));
    }
  }
  // Ticks that merely edit leave both ids equal and skip the database. When the message is gone
  // and reposting failed, the ids differ too, and an empty string is written in place of the old
  // id.
  if (state.status_message_id != state.persisted_message_id) {
    state.persisted_message_id = state.status_message_id;
    BotConfigUpdate update;
    update.status_embed_message_id = state.status_message_id ? state.status_message_id->str() : std::string();
    if (auto saved = update_bot_config(*inputs.pool, update); !saved) {
      log::error(kDiscordBot, kPersistStatusMessageFailed, saved.error());
    }
  }
}

void announce_change(const StatusLoopInputs& inputs, StatusLoopState& state, const TickConfig& config,
                     const ServerInfo& info) {
  const std::string now = info.online ? kStatusRunning : kStatusStopped;
  if (!state.last_status) {
    // The first tick has nothing to compare with, so it records a baseline; otherwise every bot
    // start without a remembered status would be announced as a change.
    state.last_status = now;
    return;
  }
  if (*state.last_status == now) return;
  // The new status is stored before the channel check and the post. A change is therefore
  // announced at most once, and one seen while no channel was set does not surface later when a
  // channel is configured.
  const std::string old = std::exchange(*state.last_status, now);
  if (!config.announcement_channel) return;
  auto posted = inputs.discord.rest->create_message(*config.announcement_channel,
                                                    discord::MessageBody::embed(build_announcement_embed(info.name, old, now)));
  if (!posted) log::error(kDiscordBot, kSendAnnouncementFailed, posted.error());
}

void show_presence(const StatusLoopInputs& inputs, const ServerInfo& info) {
  if (!inputs.discord.set_presence) return;
  discord::Presence presence;
  if (info.online) {
    presence.status = "online";
    presence.activity = discord::Activity{fmt::format("{}/{} players", info.players, info.max_players), 0};
  } else {
    presence.status = "idle";
    presence.activity = discord::Activity{"Server Offline", 0};
  }
  inputs.discord.set_presence(presence);
}

}  // namespace

// A reply that parses proves the server is online and supplies the counts. Without one, only the
// online flag is decided, and the name stays default_name.
ServerInfo fetch_server_info(const BotEnvironment& environment, const std::string& default_name) {
  ServerInfo info;
  info.name = default_name;
  const fxserver::Fetched fetched = fxserver::fetch_fxserver(kInfoPath, environment.server_query);
  auto reply = fetched.body ? fxserver::InfoResponse::parse(*fetched.body) : Result<fxserver::InfoResponse>(make_error("unreachable"));
  if (!reply) {
    // An unreachable endpoint and an unparsable body both land here. A live process still counts
    // as online, though players, address and uptime then keep ServerInfo's defaults; with no
    // callback set the server counts as offline.
    info.online = environment.game_server_alive && environment.game_server_alive();
    return info;
  }
  info.online = true;
  info.players = reply->clients.value_or(0);
  info.max_players = kDefaultMaxPlayers;
  // A missing or unparsable slot count leaves kDefaultMaxPlayers in place.
  if (reply->sv_maxclients) {
    if (auto slots = fxserver::parse_max_clients(*reply->sv_maxclients)) info.max_players = *slots;
  }
  if (reply->hostname && !reply->hostname->empty()) info.name = *reply->hostname;
  if (environment.read_tunnel) {
    if (auto tunnel = environment.read_tunnel()) {
      info.connect_address = std::move(tunnel->connect_address);
      info.uptime_secs = tunnel->uptime_secs;
    }
  }
  return info;
}

// Leading zero units are dropped and spare seconds are cut off: 90061 gives "1d 1h 1m", 3600 gives
// "1h 0m" and 59 gives "0m".
std::string format_uptime(std::uint64_t seconds) {
  const std::uint64_t days = seconds / kSecondsPerDay;
  const std::uint64_t hours = (seconds % kSecondsPerDay) / kSecondsPerHour;
  const std::uint64_t minutes = (seconds % kSecondsPerHour) / kSecondsPerMinute;
  if (seconds >= kSecondsPerDay) return fmt::format("{}d {}h {}m", days, hours, minutes);
  if (seconds >= kSecondsPerHour) return fmt::format("{}h {}m", hours, minutes);
  return fmt::format("{}m", minutes);
}

std::int32_t capacity_percent(std::int32_t players, std::int32_t max_players) {
  return whole_percent(players, max_players);
}

std::string capacity_bar(std::int32_t percent) {
  const double cells = std::round(static_cast<double>(percent) / kPercentPerCell);
  // Halves round away from zero, so 45 percent is 4.5 cells and becomes 5. The clamp keeps the bar
  // at a fixed length when the percentage is above 100 or negative.
  const int filled = static_cast<int>(std::clamp(cells, 0.0, static_cast<double>(kCapacityCells)));
  return repeat("█", filled) + repeat("░", kCapacityCells - filled);
}

discord::Embed build_status_embed(const ServerInfo& info) {
  discord::Embed embed;
  // The name can come from the server's own hostname, of any length, so the title is clipped after
  // the emoji is added.
  embed.with_title(text::clip(fmt::format("{} {}", info.online ? "🟢" : "🔴", info.name), kEmbedTitleLimit))
      .with_color(info.online ? kOnlineColour : kOfflineColour)
      .with_current_timestamp()
      .with_field("الحالة / Status", info.online ? "أونلاين / Online" : "أوفلاين / Offline", true);
  // Player, uptime, capacity and connect fields would mean nothing for a server that is down.
  if (!info.online) return embed;
  const std::int32_t percent = capacity_percent(info.players, info.max_players);
  embed.with_field("اللاعبين / Players", fmt::format("{}/{}", info.players, info.max_players), true)
      .with_field("وقت التشغيل / Uptime", format_uptime(info.uptime_secs), true)
      .with_field("السعة / Capacity", fmt::format("{} {}%", capacity_bar(percent), percent), false)
      .with_field("الاتصال / Connect", fmt::format("`connect {}`", info.connect_address), false);
  return embed;
}

discord::Embed build_announcement_embed(const std::string& name, const std::string& old_status,
                                        const std::string& new_status) {
  const AnnouncementStyle style = style_for(new_status);
  discord::Embed embed;
  embed.with_title(fmt::format("{} {} / {}", style.emoji, style.title_ar, style.title_en))
      .with_description(fmt::format("**{}**\n`{}` → `{}`", name, old_status, new_status))
      .with_color(style.colour)
      .with_current_timestamp();
  return embed;
}

void update_server_status(const StatusLoopInputs& inputs, StatusLoopState& state) {
  // Everything needed is copied out inside the callback, so the slow HTTP work below runs after
  // the configuration access has ended.
  const TickConfig config = inputs.config->with([](const BotConfig& row) {
    return TickConfig{parse_discord_id(row.status_channel_id), parse_discord_id(row.announcement_channel_id),
                      row.bot_name.value_or(kDefaultServerName)};
  });
  const ServerInfo info = fetch_server_info(*inputs.environment, config.name);
  log::debug(kDiscordBot, "Server status: online={} players={}/{}", info.online, info.players, info.max_players);
  if (config.status_channel) keep_status_message(inputs, state, *config.status_channel, info);
  announce_change(inputs, state, config, info);
  show_presence(inputs, info);
}

}  // namespace qbh::discord_bot
