// What members type into the FAQ and ticket commands: a triggers text as `/faq add` splits it, a
// response as `/faq list` previews it, and a ticket subject as `/ticket list` shows it (sixty
// tickets with that subject). The input is the whole text for all three.
#include "core/text_match.hpp"
#include "discord/message_limits.hpp"
#include "discord_bot/commands/faq.hpp"
#include "discord_bot/commands/ticket.hpp"
#include "support/fuzz_support.hpp"

namespace qbh::fuzz {

namespace {
constexpr int kTickets = 60;

// An invalid byte reads as U+FFFD, so only valid text comes back unchanged.
bool valid_utf8(std::string_view text) { return text::to_utf8(text::code_points(text)) == text; }
}  // namespace

void target_slash_command_texts(Input input) {
  const std::string_view text = as_text(input);

  for (const auto& trigger : discord_bot::split_faq_triggers(text)) {
    require(!trigger.empty(), "no empty trigger is kept");
    require(trigger.find(',') == std::string::npos, "a trigger holds no comma");
    require(text::trim_white_space(trigger) == trigger, "a trigger has no outer white space");
  }

  const std::string preview = discord_bot::faq_response_preview(text);
  if (text.size() <= discord_bot::kFaqPreviewBytes) {
    require(preview == text, "a short response is shown whole");
  } else {
    require(preview.ends_with("..."), "a long response ends in three full stops");
    const std::string_view kept = std::string_view(preview).substr(0, preview.size() - 3);
    require(kept.size() <= discord_bot::kFaqPreviewBytes && text.starts_with(kept), "the preview is a short prefix");
    if (valid_utf8(text)) require(valid_utf8(kept), "a whole-character cut of valid text stays valid");
  }

  std::vector<discord_bot::Ticket> tickets(kTickets);
  for (int i = 0; i < kTickets; ++i) {
    tickets[i].id = kTickets - i;
    tickets[i].discord_user_id = "700000000000000001";
    tickets[i].channel_id = "900000000000000001";
    tickets[i].subject = std::string(text);
    tickets[i].created_at = "2026-01-01 00:00:00";
  }
  const std::string lines = discord_bot::open_ticket_lines(tickets);
  require(text::code_point_count(lines) <= discord::message_limits::kEmbedDescription, "the list fits a description");
}

}  // namespace qbh::fuzz
