/*
 * Clips a message's texts so that they fit Discord's length limits. fit_embed first cuts each text
 * to its own limit, then measures the embed with embed_text_length and takes what is still over
 * the total from its texts through give_up. Lengths are counted in code points throughout, so the
 * sum and the cuts agree.
 */
#include "discord/message_limits.hpp"

#include "core/text_match.hpp"

#include <algorithm>

namespace qbh::discord {

namespace {

namespace limits = message_limits;

std::size_t length(const std::optional<std::string>& text) { return text ? text::code_point_count(*text) : 0; }

// Shortens `text` by up to `excess` characters, keeping at least one; returns what it took off.
std::size_t give_up(std::string& text, std::size_t excess) {
  const std::size_t had = text::code_point_count(text);
  if (had <= 1 || excess == 0) return 0;
  // When the excess covers the whole text, one character stays: 10 characters with an excess of 30
  // keep 1 and return 9. The result is never more than the excess, so callers can subtract it from
  // an unsigned count.
  const std::size_t keep = had > excess ? std::max<std::size_t>(had - excess, 1) : 1;
  text = text::clip(text, keep);
  return had - keep;
}

}  // namespace

std::string fit_content(std::string_view text) { return text::clip(text, limits::kContent); }

std::size_t embed_text_length(const Embed& embed) {
  std::size_t total = length(embed.title) + length(embed.description) + length(embed.footer);
  for (const EmbedField& field : embed.fields) {
    total += text::code_point_count(field.name) + text::code_point_count(field.value);
  }
  return total;
}

Embed fit_embed(Embed embed) {
  if (embed.title) embed.title = text::clip(*embed.title, limits::kEmbedTitle);
  if (embed.description) embed.description = text::clip(*embed.description, limits::kEmbedDescription);
  if (embed.footer) embed.footer = text::clip(*embed.footer, limits::kFooterText);
  for (EmbedField& field : embed.fields) {
    field.name = text::clip(field.name, limits::kFieldName);
    field.value = text::clip(field.value, limits::kFieldValue);
  }
  const std::size_t total = embed_text_length(embed);
  if (total <= limits::kEmbedTotal) return embed;
  std::size_t excess = total - limits::kEmbedTotal;
  // A title of 256, a description of 4096 and a footer of 2048 make 6400, so the excess is 400 and
  // the description keeps 3696.
  if (embed.description) excess -= give_up(*embed.description, excess);
  for (auto field = embed.fields.rbegin(); field != embed.fields.rend() && excess > 0; ++field) {
    excess -= give_up(field->value, excess);
  }
  if (embed.title && excess > 0) give_up(*embed.title, excess);
  return embed;
}

}  // namespace qbh::discord
