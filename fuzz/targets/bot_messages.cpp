// What members send the bot: a message's text for the FAQ matcher (question test, Arabic
// normaliser, matching against triggers), and a component's custom id and select value for the
// quiz. The input is a message, then optionally `--` lines with triggers, the last one also read
// as a custom id and a select value.
#include "core/text_match.hpp"
#include "discord_bot/services/faq_service.hpp"
#include "discord_bot/services/quiz_service.hpp"
#include "support/fuzz_support.hpp"

namespace qbh::fuzz {

void target_bot_messages(Input input) {
  const auto parts = split_all(as_text(input), kPartSeparator);
  if (parts.empty()) return;
  const std::string_view message = parts.front();
  static_cast<void>(discord_bot::is_question(message));
  const std::string normalised = discord_bot::normalize_arabic(message);
  require(discord_bot::normalize_arabic(normalised) == normalised || normalised.find("ال") != std::string::npos,
          "the normaliser is settled after one pass, but for a second article");
  require(text::trim_white_space(normalised) == normalised, "normalised text has no outer white space");

  std::vector<discord_bot::FaqCandidate> candidates;
  for (std::size_t i = 1; i < parts.size(); ++i) candidates.push_back({i, {std::string(parts[i])}});
  if (const auto match = discord_bot::find_faq_match(message, candidates)) {
    require(match->position >= 1 && match->position < parts.size(), "the match is a candidate");
    require(match->score > 0 && match->score <= 1.5, "scores stay within containment's range");
  }

  const std::string_view last = parts.back();
  if (const auto id = discord_bot::parse_quiz_component_id(last)) {
    require(last.starts_with("quiz_"), "a quiz id starts with quiz_");
    if (id->position) {
      require(discord_bot::parse_quiz_component_id(discord_bot::quiz_component_id(id->kind, *id->position, id->owner))
                  .has_value(),
              "a quiz id made again reads again");
    }
  }
  static_cast<void>(discord_bot::parse_quiz_option_value(last));
  static_cast<void>(text::clip(last, 256));
}

}  // namespace qbh::fuzz
