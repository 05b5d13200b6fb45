#pragma once
// What the bot sends: message bodies with embeds and components, channels and roles to create.
// Members that are not set are left out of the JSON, so an edit changes only what it names; an
// empty list is sent as [] (an edit that clears the components).
#include "core/json.hpp"
#include "discord/snowflake.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qbh::discord {

inline constexpr std::uint64_t kEphemeralFlag = 64;

struct EmbedField {
  std::string name;
  std::string value;
  bool inline_field = false;
};

struct Embed {
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::uint32_t> color;
  std::vector<EmbedField> fields;
  std::optional<std::string> footer;
  std::optional<std::string> thumbnail_url;
  // ISO 8601; `now_timestamp()` gives the current time in that form.
  std::optional<std::string> timestamp;

  Embed& with_title(std::string text);
  Embed& with_description(std::string text);
  Embed& with_color(std::uint32_t rgb);
  Embed& with_field(std::string name, std::string value, bool inline_field = false);
  Embed& with_footer(std::string text);
  Embed& with_thumbnail(std::string url);
  Embed& with_timestamp(std::string iso8601);
  Embed& with_current_timestamp();

  Json to_json() const;
};

// "2026-12-25T21:46:07.123Z"
std::string now_timestamp();

enum class ButtonStyle { primary = 1, secondary = 2, success = 3, danger = 4, link = 5 };

struct Button {
  ButtonStyle style = ButtonStyle::primary;
  std::string label;
  std::optional<std::string> custom_id;  // every style but link
  std::optional<std::string> url;        // link only
  bool disabled = false;

  Json to_json() const;
};

struct SelectOption {
  std::string label;
  std::string value;
};

struct StringSelect {
  std::string custom_id;
  std::optional<std::string> placeholder;
  std::vector<SelectOption> options;

  Json to_json() const;
};

// A field of a modal (type 4); Discord allows it nowhere else.
enum class TextInputStyle { short_text = 1, paragraph = 2 };

struct TextInput {
  std::string custom_id;
  TextInputStyle style = TextInputStyle::short_text;
  std::string label;
  bool required = true;
  std::optional<std::size_t> max_length;

  Json to_json() const;
};

using Component = std::variant<Button, StringSelect, TextInput>;

struct ActionRow {
  std::vector<Component> components;
  Json to_json() const;
};

// A form Discord shows over the client (callback 9); its submission arrives as MODAL_SUBMIT.
struct Modal {
  std::string custom_id;
  std::string title;
  std::vector<ActionRow> rows;  // each holding one text input

  Json to_json() const;
};

struct AllowedMentions {
  std::vector<std::string> parse;  // "users", "roles", "everyone"; empty mentions nobody
  std::vector<Snowflake> users;
  std::vector<Snowflake> roles;
  Json to_json() const;
};

struct MessageBody {
  std::optional<std::string> content;
  std::optional<std::vector<Embed>> embeds;
  std::optional<std::vector<ActionRow>> components;
  std::optional<std::uint64_t> flags;
  std::optional<AllowedMentions> allowed_mentions;

  static MessageBody text(std::string content);
  static MessageBody embed(Embed embed);
  MessageBody& ephemeral();
  MessageBody& with_components(std::vector<ActionRow> rows);
  bool is_ephemeral() const { return flags && (*flags & kEphemeralFlag) != 0; }

  Json to_json() const;
};

struct PermissionOverwrite {
  Snowflake id;
  int type = 0;  // 0 role, 1 member
  std::uint64_t allow = 0;
  std::uint64_t deny = 0;
  Json to_json() const;
};

struct CreateChannel {
  std::string name;
  int type = 0;
  std::optional<Snowflake> parent_id;
  std::optional<std::string> topic;
  std::vector<PermissionOverwrite> permission_overwrites;
  Json to_json() const;
};

struct CreateRole {
  std::string name;
  std::optional<std::uint32_t> color;
  Json to_json() const;
};

// Interaction callback types the bot answers with.
enum class CallbackType {
  channel_message = 4,
  deferred_channel_message = 5,
  deferred_update_message = 6,
  update_message = 7,
  modal = 9,
};

Json interaction_callback(CallbackType type, const std::optional<MessageBody>& body);

}  // namespace qbh::discord
