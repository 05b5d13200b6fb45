/*
 * Answers questions in chat from the stored FAQ entries. A message first passes the channel,
 * author and question checks; only then are the entries fetched, from the cache or the database,
 * and their triggers compared with the text. Message and triggers go through the same normaliser
 * and lower-casing, so spelling variants meet in one form. The best match is posted as an embed,
 * and its use count is raised only after the post has succeeded.
 */
#include "discord_bot/services/faq_service.hpp"

#include "core/log.hpp"
#include "core/text_match.hpp"
#include "discord_bot/db/faq_queries.hpp"
#include "discord_bot/discord_id.hpp"

#include <algorithm>
#include <array>

namespace qbh::discord_bot {

namespace {

using log::targets::kDiscordBot;

// Compared with the message as typed, not with its normalised form, so the words keep their own
// letters, such as the hamza in "أين".
constexpr std::array<std::string_view, 10> kQuestionWords = {"كيف", "متى", "أين", "ما", "من",
                                                             "لماذا", "هل", "شنو", "وين", "ليش"};
// Two letters but four bytes in UTF-8: the length test counts code points, the cut uses the byte
// size.
constexpr std::string_view kDefiniteArticle = "ال";
constexpr std::size_t kArticleLength = 2;  // code points

// The character pass of the normaliser: nothing for a removed character.
std::optional<char32_t> fold_arabic(char32_t c) {
  if ((c >= 0x0610 && c <= 0x061A) || (c >= 0x064B && c <= 0x065F) || c == 0x0640 || c == 0x0670) return std::nullopt;
  // Letters often typed for one another fall together: alef with madda or hamza becomes bare alef,
  // waw with hamza becomes waw, yeh with hamza and alef maksura become yeh, teh marbuta becomes
  // heh.
  switch (c) {
    case 0x0622:
    case 0x0623:
    case 0x0625:
      return char32_t{0x0627};
    case 0x0624:
      return char32_t{0x0648};
    case 0x0626:
    case 0x0649:
      return char32_t{0x064A};
    case 0x0629:
      return char32_t{0x0647};
    default:
      return c;
  }
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool word_found(const std::string& text, const std::vector<std::string>& text_words, const std::string& word) {
  if (contains(text, word)) return true;
  for (const auto& candidate : text_words) {
    if (candidate == word) return true;
    const double longest = static_cast<double>(std::max(candidate.size(), word.size()));
    const double distance = static_cast<double>(text::levenshtein(word, candidate));
    // For "ticket" against "tickets" the distance is 1 and the longest 7, so 1 - 1/7 = 0.86
    // passes; one changed letter in a four-letter ASCII word gives 0.75 and fails.
    if (longest > 0 && 1.0 - distance / longest >= kWordSimilarityNeeded) return true;
  }
  return false;
}

// Share of the trigger's words found in the text; none for a trigger without words.
std::optional<double> word_fraction(const std::string& normalised_text, const std::string& trigger) {
  const auto words = text::split_white_space(trigger);
  if (words.empty()) return std::nullopt;
  // Text and trigger words both get this second pass. It can strip another "ال" that the first
  // pass exposed, so running it on one side only would make equal words differ.
  const std::string text = normalize_arabic(normalised_text);
  const auto text_words = text::split_white_space(text);
  std::size_t found = 0;
  for (const auto& word : words) {
    if (word_found(text, text_words, normalize_arabic(word))) ++found;
  }
  return static_cast<double>(found) / static_cast<double>(words.size());
}

// Returns a copy, so matching and posting run without the lock. `failed` is only ever set to true,
// so the caller must start it as false; it tells a failed load from an empty FAQ.
std::vector<FaqEntry> cached_entries(const BotData& data, bool& failed) {
  FaqCache& cache = *data.faq_cache;
  // Held during the query as well: callers that arrive meanwhile wait and then use the fresh list
  // instead of each loading it.
  const std::lock_guard held(cache.mutex);
  const auto now = std::chrono::steady_clock::now();
  if (cache.entries && now - cache.loaded_at < cache.ttl) return *cache.entries;
  auto loaded = get_active_faq_entries(*data.pool);
  if (!loaded) {
    // The old entries and their time stay as they were, so the next question tries the load again.
    log::error(kDiscordBot, kFaqHandlerError, loaded.error());
    failed = true;
    return {};
  }
  cache.entries = std::move(*loaded);
  cache.loaded_at = now;
  return *cache.entries;
}

std::string reply_text(const FaqEntry& entry) {
  if (!entry.response_en) return entry.response_ar;
  return entry.response_ar + "\n\n---\n\n" + *entry.response_en;
}

}  // namespace

std::string normalize_arabic(std::string_view text) {
  std::u32string folded;
  for (const char32_t c : text::code_points(text)) {
    if (auto kept = fold_arabic(c)) folded.push_back(*kept);
  }
  std::string out;
  for (const auto& word : text::split_white_space(text::to_utf8(folded))) {
    if (!out.empty()) out.push_back(' ');
    // Folding ran first, so removed marks cannot hide the article. "السيرفر" becomes "سيرفر",
    // while "ال" alone is kept and the word does not vanish.
    if (word.starts_with(kDefiniteArticle) && text::code_point_count(word) > kArticleLength) {
      out.append(word, kDefiniteArticle.size());
    } else {
      out.append(word);
    }
  }
  return out;
}

bool is_question(std::string_view content) {
  if (contains(content, "?") || contains(content, "؟")) return true;
  const std::string trimmed = text::trim_white_space(content);
  return std::any_of(kQuestionWords.begin(), kQuestionWords.end(),
                     [&trimmed](std::string_view word) { return trimmed.starts_with(word); });
}

std::optional<FaqMatch> find_faq_match(std::string_view message, const std::vector<FaqCandidate>& candidates) {
  const std::string normalised = text::lower_case(normalize_arabic(message));
  std::optional<FaqMatch> best;
  double best_score = 0;
  for (const auto& candidate : candidates) {
    for (const auto& trigger : candidate.triggers) {
      const std::string wanted = text::lower_case(normalize_arabic(trigger));
      if (wanted.empty()) continue;
      if (contains(normalised, wanted)) {
        // A 5-byte trigger in a 20-byte message scores 0.25 + 0.5 = 0.75. Longer triggers score
        // higher, up to 1.5, whereas word matching ends at 1.0.
        const double score =
            static_cast<double>(wanted.size()) / static_cast<double>(std::max<std::size_t>(normalised.size(), 1)) + 0.5;
        if (score > best_score) {
          best = FaqMatch{candidate.position, score};
          best_score = score;
        }
        continue;
      }
      const auto fraction = word_fraction(normalised, wanted);
      // Two of three words give 0.67 and fail; three of four give 0.75 and pass. The strict
      // comparison with the best score keeps the earlier candidate on a tie.
      if (fraction && *fraction >= kWordFractionNeeded && *fraction > best_score) {
        best = FaqMatch{candidate.position, *fraction};
        best_score = *fraction;
      }
    }
  }
  return best;
}

discord::Embed faq_reply_embed(const FaqEntry& entry) {
  // Counts the reply being built, because the stored count is raised only after posting.
  const std::int64_t uses = static_cast<std::int64_t>(entry.hit_count) + 1;
  discord::Embed embed;
  embed.with_title(kFaqTitle).with_description(reply_text(entry)).with_color(kFaqColour).with_footer(
      fmt::format(fmt::runtime(kFaqFooter), uses, uses));
  return embed;
}

void answer_faq_question(const discord::Context& context, const BotData& data, const discord::Message& message) {
  const auto faq_channel = parse_discord_id(data.config->with([](const BotConfig& config) { return config.faq_channel_id; }));
  // Without a valid configured channel id, questions are answered in every channel.
  if (faq_channel && message.channel_id != *faq_channel) return;
  // Skipping bots keeps the bot from answering itself or another bot in a loop.
  if (!message.author || message.author->bot) return;
  if (!is_question(message.content)) return;

  bool failed = false;
  const std::vector<FaqEntry> entries = cached_entries(data, failed);
  if (failed || entries.empty()) return;
  std::vector<FaqCandidate> candidates;
  candidates.reserve(entries.size());
  // The position is an index into this local copy, so it still fits below even if the cache is
  // reloaded meanwhile.
  for (std::size_t i = 0; i < entries.size(); ++i) candidates.push_back({i, entries[i].triggers});
  const auto match = find_faq_match(message.content, candidates);
  if (!match) return;

  const FaqEntry& entry = entries[match->position];
  discord::MessageBody body = discord::MessageBody::embed(faq_reply_embed(entry));
  // An answer is member-written text posted as the bot's own: it pings nobody.
  body.allowed_mentions = discord::AllowedMentions{};
  auto posted = context.rest->create_message(message.channel_id, body);
  if (!posted) {
    log::error(kDiscordBot, kFaqHandlerError, fmt::format(fmt::runtime(kSendFaqReplyFailed), posted.error()));
    return;
  }
  // The answer is already posted, so a failed count update is deliberately ignored.
  static_cast<void>(increment_faq_hit(*data.pool, entry.id));
}

}  // namespace qbh::discord_bot
