/*
 * Manages the FAQ entries kept in the database through four sub-commands, which `faq_command`
 * binds to their handlers. Each handler takes the shared BotData from the context, runs its query
 * on the pool and replies; a database error is returned to the framework instead of being answered
 * here. The two handlers that write also clear the entry cache shared with the auto-reply, after
 * the write has succeeded. The listing and the statistics read the database directly, not that
 * cache.
 */
#include "discord_bot/commands/faq.hpp"

#include "core/text_match.hpp"
#include "discord/framework.hpp"
#include "discord/message_limits.hpp"
#include "discord/model.hpp"
#include "discord_bot/bot_data.hpp"
#include "discord_bot/commands/command_parts.hpp"
#include "discord_bot/commands/list_tail.hpp"
#include "discord_bot/db/faq_queries.hpp"
#include "discord_bot/services/palette.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>

namespace qbh::discord_bot {

namespace {

using discord::CommandContext;
using discord::CommandDefinition;
using discord::OptionType;
using discord::Parameter;

// The Arabic comma is another character and does not split: two words joined by it stay one
// trigger.
constexpr char kTriggerSeparator = ',';
constexpr const char* kPreviewCut = "{}...";

// The embed is fitted to Discord's limits before it is sent, since its description is built from
// stored text of varying length.
discord::MessageBody ephemeral_embed(discord::Embed embed) {
  return discord::MessageBody::embed(discord::fit_embed(std::move(embed))).ephemeral();
}

std::string joined(const std::vector<std::string>& triggers) {
  std::string out;
  for (const auto& trigger : triggers) {
    if (!out.empty()) out += ", ";
    out += trigger;
  }
  return out;
}

// The auto-reply loads the entries again on its next question.
void forget_cached_entries(FaqCache& cache) {
  // The entries are shared with the auto-reply, so they are dropped only under the cache's own
  // mutex.
  const std::lock_guard held(cache.mutex);
  cache.entries.reset();
}

Result<void> list_entries(CommandContext& command) {
  const BotData& data = command.data<BotData>();
  auto entries = get_active_faq_entries(*data.pool);
  if (!entries) return std::move(entries).take_error();
  if (entries->empty()) return command.reply().send(ephemeral_text(kNoFaqEntries));

  std::string description;
  // The blocks stop at ten while the title counts every entry: 13 entries give 10 blocks and a
  // tail that says 3 more.
  for (std::size_t i = 0; i < entries->size() && i < kFaqEntriesListed; ++i) {
    const FaqEntry& entry = (*entries)[i];
    // The first number is only the place in this list; the one in brackets is the database ID,
    // which `/faq remove` expects.
    description += fmt::format(fmt::runtime(kFaqListBlock), i + 1, entry.id, joined(entry.triggers),
                               faq_response_preview(entry.response_ar));
  }
  if (entries->size() > kFaqEntriesListed) description += more_items_tail(entries->size() - kFaqEntriesListed);

  discord::Embed embed;
  embed.with_title(fmt::format(fmt::runtime(kFaqListTitle), entries->size()))
      .with_description(std::move(description))
      .with_color(palette::kInformation);
  return command.reply().send(ephemeral_embed(std::move(embed)));
}

Result<void> add_entry(CommandContext& command) {
  const BotData& data = command.data<BotData>();
  const auto triggers = split_faq_triggers(command.args().string("triggers").value_or(""));
  // The option is required, yet a text such as " , " still yields no trigger. It is turned away
  // before the database is touched.
  if (triggers.empty()) return command.reply().send(ephemeral_text(kNoFaqTrigger));
  // The English response is passed on as an optional, so leaving it out stays distinct from giving
  // a text. The Arabic one is a required option.
  auto id = add_faq_entry(*data.pool, triggers, command.args().string("response_ar").value_or(""),
                          command.args().string("response_en"));
  if (!id) return std::move(id).take_error();
  // This follows the write on purpose: if the cache were cleared first, a question arriving in
  // between could load the old entries again and keep them.
  forget_cached_entries(*data.faq_cache);
  return command.reply().send(ephemeral_text(fmt::format(fmt::runtime(kFaqEntryAdded), *id, *id)));
}

Result<void> remove_entry(CommandContext& command) {
  const BotData& data = command.data<BotData>();
  // The framework has held the value to the parameter's 32-bit range.
  const auto id = static_cast<std::int32_t>(command.args().integer("id").value_or(0));
  // On failure the cache is left as it was, and the error goes to the framework in place of a
  // reply.
  if (auto deleted = delete_faq_entry(*data.pool, id); !deleted) return deleted;
  forget_cached_entries(*data.faq_cache);
  return command.reply().send(ephemeral_text(fmt::format(fmt::runtime(kFaqEntryDeleted), id, id)));
}

Result<void> show_stats(CommandContext& command) {
  const BotData& data = command.data<BotData>();
  auto entries = get_active_faq_entries(*data.pool);
  if (!entries) return std::move(entries).take_error();

  // Many 32-bit counts add up past the 32-bit range.
  std::int64_t hits = 0;
  for (const auto& entry : *entries) hits += entry.hit_count;
  std::string description = fmt::format(fmt::runtime(kFaqStatsHead), entries->size(), hits);
  // Nothing is sorted here: the ranking is the order in which `get_active_faq_entries` returns the
  // entries.
  for (std::size_t i = 0; i < entries->size() && i < kFaqEntriesRanked; ++i) {
    const FaqEntry& entry = (*entries)[i];
    // Calling `front()` on an empty vector is undefined, so an entry without triggers shows an
    // empty name.
    const std::string first = entry.triggers.empty() ? std::string() : entry.triggers.front();
    description += fmt::format(fmt::runtime(kFaqStatsLine), i + 1, first, entry.hit_count);
  }

  discord::Embed embed;
  embed.with_title(kFaqStatsTitle).with_description(std::move(description)).with_color(palette::kInformation);
  return command.reply().send(ephemeral_embed(std::move(embed)));
}

}  // namespace

std::vector<std::string> split_faq_triggers(std::string_view text) {
  std::vector<std::string> triggers;
  std::size_t start = 0;
  // "a, b," has size 5: the rounds start at 0, 2 and 5 and yield "a", "b" and an empty piece that
  // is dropped, then start is 6 and the loop ends. A start equal to the size is valid for
  // `substr`. With no comma left, `find` returns npos and `min` turns it into the size.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(kTriggerSeparator, start), text.size());
    std::string trigger = text::trim_white_space(text.substr(start, end - start));
    if (!trigger.empty()) triggers.push_back(std::move(trigger));
    start = end + 1;
  }
  return triggers;
}

std::string faq_response_preview(std::string_view response) {
  if (response.size() <= kFaqPreviewBytes) return std::string(response);
  // Index 50 exists because the response is longer than 50 bytes. With one ASCII letter followed
  // by two-byte Arabic letters, byte 50 is the second half of a letter, so the cut moves back to
  // 49 and that letter is left out whole. The dots are added after the cut.
  std::size_t cut = kFaqPreviewBytes;
  // Back off continuation bytes so the prefix ends on a whole character.
  while (cut > 0 && (static_cast<unsigned char>(response[cut]) & 0xC0U) == 0x80U) --cut;
  return fmt::format(fmt::runtime(kPreviewCut), response.substr(0, cut));
}

CommandDefinition faq_command() {
  // Only add and remove receive this; the ephemeral default of SubCommandOptions stays in force
  // for them.
  constexpr SubCommandOptions staff{.required_permissions = discord::permissions::kManageMessages};
  Parameter id = parameter(OptionType::integer, "id", "FAQ entry ID / رقم السؤال", true);
  // These bounds keep the narrowing cast in `remove_entry` lossless. Without them 4294967297 would
  // wrap to 1 and name another entry.
  id.min_value = std::numeric_limits<std::int32_t>::min();
  id.max_value = std::numeric_limits<std::int32_t>::max();
  return command_group(
      "faq", "FAQ management / إدارة الأسئلة الشائعة",
      {sub_command("list", "List all FAQ entries / عرض الأسئلة الشائعة", {}, list_entries),
       sub_command("add", "Add a FAQ entry / إضافة سؤال شائع",
                   {parameter(OptionType::string, "triggers", "Triggers (comma-separated) / الكلمات المفتاحية", true),
                    parameter(OptionType::string, "response_ar", "Arabic response / الرد بالعربي", true),
                    parameter(OptionType::string, "response_en", "English response / الرد بالإنجليزي", false)},
                   add_entry, staff),
       sub_command("remove", "Remove a FAQ entry / حذف سؤال شائع", {std::move(id)}, remove_entry, staff),
       sub_command("stats", "Show FAQ statistics / عرض إحصائيات الأسئلة الشائعة", {}, show_stats)});
}

}  // namespace qbh::discord_bot
