/*
 * Builds the JSON for messages, modals, channels and roles. Chained setters fill plain structs,
 * and to_json then walks them from the outside in: a body calls its embeds and action rows, and a
 * row calls its components. Presence decides what is written, and values are not validated on the
 * way. interaction_callback wraps a finished body for an interaction's answer.
 */
#include "discord/message_body.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>

namespace qbh::discord {

// Returns this same embed for chaining; a second call replaces the title. After chaining on a
// temporary, store the result as an Embed, since a reference would dangle.
Embed& Embed::with_title(std::string text) {
  title = std::move(text);
  return *this;
}
Embed& Embed::with_description(std::string text) {
  description = std::move(text);
  return *this;
}
Embed& Embed::with_color(std::uint32_t rgb) {
  color = rgb;
  return *this;
}
// Appends, unlike the other setters: two calls give two fields, in call order.
Embed& Embed::with_field(std::string name, std::string value, bool inline_field) {
  fields.push_back({std::move(name), std::move(value), inline_field});
  return *this;
}
Embed& Embed::with_footer(std::string text) {
  footer = std::move(text);
  return *this;
}
Embed& Embed::with_thumbnail(std::string url) {
  thumbnail_url = std::move(url);
  return *this;
}
Embed& Embed::with_timestamp(std::string iso8601) {
  timestamp = std::move(iso8601);
  return *this;
}
Embed& Embed::with_current_timestamp() { return with_timestamp(now_timestamp()); }

Json Embed::to_json() const {
  Json out = Json::object();
  if (title) out["title"] = *title;
  if (description) out["description"] = *description;
  // Tests whether a color was set, not its value, so 0 (black) is still sent.
  if (color) out["color"] = *color;
  if (!fields.empty()) {
    Json list = Json::array();
    for (const auto& field : fields) list.push_back({{"name", field.name}, {"value", field.value}, {"inline", field.inline_field}});
    out["fields"] = std::move(list);
  }
  if (footer) out["footer"] = {{"text", *footer}};
  if (thumbnail_url) out["thumbnail"] = {{"url", *thumbnail_url}};
  if (timestamp) out["timestamp"] = *timestamp;
  return out;
}

// Both parts come from one clock reading. At 1000123 ms after the epoch the remainder is 123 and
// the result is 1970-01-01T00:16:40.123Z; a remainder of 7 is padded to 007.
std::string now_timestamp() {
  const auto now = std::chrono::system_clock::now();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}Z", fmt::gmtime(std::chrono::system_clock::to_time_t(now)), millis);
}

// custom_id and url are written as set, whatever the style, so the caller must set the one that
// fits.
Json Button::to_json() const {
  Json out = {{"type", 2}, {"style", static_cast<int>(style)}, {"label", label}};
  if (custom_id) out["custom_id"] = *custom_id;
  if (url) out["url"] = *url;
  if (disabled) out["disabled"] = true;
  return out;
}

Json StringSelect::to_json() const {
  Json out = {{"type", 3}, {"custom_id", custom_id}};
  if (placeholder) out["placeholder"] = *placeholder;
  Json list = Json::array();
  for (const auto& option : options) list.push_back({{"label", option.label}, {"value", option.value}});
  out["options"] = std::move(list);
  return out;
}

Json TextInput::to_json() const {
  Json out = {{"type", 4}, {"custom_id", custom_id}, {"style", static_cast<int>(style)}, {"label", label},
              {"required", required}};
  if (max_length) out["max_length"] = *max_length;
  return out;
}

// The generic lambda calls to_json of whichever type the variant holds, so a type added to
// Component needs a const to_json as well.
Json ActionRow::to_json() const {
  Json list = Json::array();
  for (const auto& component : components) {
    list.push_back(std::visit([](const auto& item) { return item.to_json(); }, component));
  }
  return {{"type", 1}, {"components", std::move(list)}};
}

Json Modal::to_json() const {
  Json list = Json::array();
  for (const auto& row : rows) list.push_back(row.to_json());
  return {{"custom_id", custom_id}, {"title", title}, {"components", std::move(list)}};
}

// `parse` is written even when empty, because the empty list is what suppresses mentions; leaving
// it out would not say that. Empty user and role lists are dropped.
Json AllowedMentions::to_json() const {
  Json out = {{"parse", parse}};
  if (!users.empty()) out["users"] = ids_to_json(users);
  if (!roles.empty()) out["roles"] = ids_to_json(roles);
  return out;
}

// Sets content alone, so an edit with this body leaves the message's embeds and components as they
// are.
MessageBody MessageBody::text(std::string content) {
  MessageBody body;
  body.content = std::move(content);
  return body;
}

MessageBody MessageBody::embed(Embed embed) {
  MessageBody body;
  body.embeds = std::vector<Embed>{std::move(embed)};
  return body;
}

MessageBody& MessageBody::ephemeral() {
  // Adds the bit and keeps flags already set: 4 becomes 68, and unset becomes 64.
  flags = flags.value_or(0) | kEphemeralFlag;
  return *this;
}

MessageBody& MessageBody::with_components(std::vector<ActionRow> rows) {
  components = std::move(rows);
  return *this;
}

Json MessageBody::to_json() const {
  Json out = Json::object();
  if (content) out["content"] = *content;
  if (embeds) {
    Json list = Json::array();
    for (const auto& embed : *embeds) list.push_back(embed.to_json());
    out["embeds"] = std::move(list);
  }
  if (components) {
    Json list = Json::array();
    for (const auto& row : *components) list.push_back(row.to_json());
    out["components"] = std::move(list);
  }
  if (flags) out["flags"] = *flags;
  if (allowed_mentions) out["allowed_mentions"] = allowed_mentions->to_json();
  return out;
}

// The permission masks go out as decimal strings, since a 64-bit number above 2^53 can lose digits
// in JSON readers that use doubles.
Json PermissionOverwrite::to_json() const {
  return {{"id", id.str()}, {"type", type}, {"allow", std::to_string(allow)}, {"deny", std::to_string(deny)}};
}

Json CreateChannel::to_json() const {
  Json out = {{"name", name}, {"type", type}};
  if (parent_id) out["parent_id"] = parent_id->str();
  if (topic) out["topic"] = *topic;
  // A plain vector has no unset state, so empty means left out here, unlike the optional lists of
  // MessageBody.
  if (!permission_overwrites.empty()) {
    Json list = Json::array();
    for (const auto& overwrite : permission_overwrites) list.push_back(overwrite.to_json());
    out["permission_overwrites"] = std::move(list);
  }
  return out;
}

Json CreateRole::to_json() const {
  Json out = {{"name", name}};
  if (color) out["color"] = *color;
  return out;
}

// Without a body `data` is omitted, so a plain deferral is just {"type": 5}. To defer ephemerally,
// pass a body with only the flag set, which adds {"flags": 64} as data.
Json interaction_callback(CallbackType type, const std::optional<MessageBody>& body) {
  Json out = {{"type", static_cast<int>(type)}};
  if (body) out["data"] = body->to_json();
  return out;
}

}  // namespace qbh::discord
