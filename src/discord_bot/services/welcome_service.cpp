/*
 * Greets a member who joins by posting an embed to the configured channel. send_welcome copies the
 * settings out first, then takes the server's name from the cache and the member count from the
 * cache or REST, fills the template and posts the result. Without a channel id that parses, it
 * returns before doing any of that.
 */
#include "discord_bot/services/welcome_service.hpp"

#include "core/log.hpp"
#include "discord_bot/discord_id.hpp"

#include <charconv>

namespace qbh::discord_bot {

namespace {

using log::targets::kDiscordBot;

constexpr std::string_view kUserPlaceholder = "{{user}}";
constexpr std::string_view kServerPlaceholder = "{{server}}";
constexpr std::string_view kMemberCountPlaceholder = "{{memberCount}}";
constexpr std::string_view kAnimatedPrefix = "a_";
constexpr unsigned kTimestampShift = 22;
constexpr std::uint64_t kDefaultAvatarsNew = 6;
constexpr std::uint64_t kDefaultAvatarsLegacy = 5;

// Works left to right on its own copy. `from` must not be empty, because an empty search text
// matches at every position and the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Steps over the inserted text, so a replacement that itself contains `from` is not expanded
    // again.
    at += to.size();
  }
  return text;
}

// Empty text, a non-digit anywhere or a number too large for 64 bits all give 0, the same as a
// real "0". avatar_url takes 0 to mean an account without a discriminator.
std::uint64_t discriminator_number(const std::string& text) {
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return number;
}

// The gateway's count (kept by joins and leaves), else Discord's approximate one.
std::string member_count(const discord::Context& context, discord::Snowflake guild) {
  if (auto cached = context.cache->guild(guild); cached && cached->member_count) return std::to_string(*cached->member_count);
  if (auto fetched = context.rest->get_guild_with_counts(guild); fetched && fetched->approximate_member_count) {
    return std::to_string(*fetched->approximate_member_count);
  }
  return kUnknownMemberCount;
}

}  // namespace

std::string fill_welcome_template(std::string_view text, std::string_view mention, std::string_view server,
                                  std::string_view member_count) {
  std::string filled = replace_all(std::string(text), kUserPlaceholder, mention);
  filled = replace_all(std::move(filled), kServerPlaceholder, server);
  return replace_all(std::move(filled), kMemberCountPlaceholder, member_count);
}

std::string avatar_url(const discord::User& user) {
  if (user.avatar && !user.avatar->empty()) {
    // A hash that starts with "a_" marks an animated avatar, which only the gif form shows moving.
    const char* extension = user.avatar->starts_with(kAnimatedPrefix) ? "gif" : "webp";
    return fmt::format("{}/avatars/{}/{}.{}?size=1024", kCdnBase, user.id.str(), *user.avatar, extension);
  }
  const std::uint64_t discriminator = discriminator_number(user.discriminator);
  // With discriminator 1234 the index is 1234 % 5 = 4. With 0 it comes from the id: 41943040 >> 22
  // is 10, and 10 % 6 = 4.
  const std::uint64_t index = discriminator != 0 ? discriminator % kDefaultAvatarsLegacy
                                                 : (user.id.value() >> kTimestampShift) % kDefaultAvatarsNew;
  return fmt::format("{}/embed/avatars/{}.png", kCdnBase, index);
}

discord::Embed welcome_embed(const discord::User& user, const std::string& description) {
  discord::Embed embed;
  embed.with_title(kWelcomeTitle)
      .with_description(description)
      .with_color(kWelcomeColour)
      .with_thumbnail(avatar_url(user))
      .with_current_timestamp();
  return embed;
}

void send_welcome(const discord::Context& context, const BotData& data, const discord::GuildMemberAddEvent& added) {
  // Copied out, so the configuration is not held while Discord answers.
  struct Fields {
    std::optional<discord::Snowflake> channel;
    std::string text;
  };
  const Fields fields = data.config->with([](const BotConfig& config) {
    // Only an unset message takes the default template; a message set to empty text stays empty.
    return Fields{parse_discord_id(config.welcome_channel_id), config.welcome_message.value_or(kDefaultWelcomeTemplate)};
  });
  if (!fields.channel) return;
  const discord::User& user = *added.member.user;

  const auto guild = context.cache->guild(added.guild_id);
  const std::string server = guild ? guild->name : kUncachedServerName;
  // The count is looked up only when the template shows it, which spares a possible REST request
  // on each join.
  const std::string count =
      fields.text.find(kMemberCountPlaceholder) != std::string::npos ? member_count(context, added.guild_id) : "";
  const std::string description = fill_welcome_template(fields.text, fmt::format("<@{}>", user.id.str()), server, count);

  auto posted = context.rest->create_message(*fields.channel, discord::MessageBody::embed(welcome_embed(user, description)));
  // The send failure is formatted first and then becomes the argument of the general welcome
  // error, so the log line carries both texts.
  if (!posted) log::error(kDiscordBot, kWelcomeError, fmt::format(fmt::runtime(kSendWelcomeFailed), posted.error()));
}

}  // namespace qbh::discord_bot
