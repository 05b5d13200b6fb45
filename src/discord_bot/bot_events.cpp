/*
 * Sends the bot's status and log lines to the interface as JSON strings; an empty sink drops them,
 * but report_bot_error writes its line to the application log either way.
 */
#include "discord_bot/bot_events.hpp"

#include "core/log.hpp"

namespace qbh::discord_bot {

void emit_status(const EventSink& events, std::string_view status) {
  if (events) events(kStatusEvent, Json(std::string(status)));
}

void emit_log(const EventSink& events, std::string_view line) {
  if (events) events(kLogEvent, Json(std::string(line)));
}

void report_bot_error(const EventSink& events, std::string_view text) {
  log::error(log::targets::kDiscordBot, kBotErrorLine, text);
  emit_status(events, kStatusError);
  emit_log(events, fmt::format(fmt::runtime(kLogBotError), text));
}

}  // namespace qbh::discord_bot
