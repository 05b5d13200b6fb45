#pragma once
// A guild template as owned data: the one form the guild set-up engine builds from. Lists keep their
// order, which is the creation order. The interface sends and receives it as JSON with these keys in
// this order; reading checks the JSON types only (an unknown `channel_type`, `purpose` or
// `role_ref` is the engine's to handle), ignores other keys, and takes `purpose` and the topics as
// absent when missing or null.
#include "core/json.hpp"
#include "core/record_fields.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace qbh::discord_bot {

struct CustomTemplatePermission {
  std::string role_ref;  // a role's `ref_id`, or "everyone"
  std::uint64_t allow = 0;
  std::uint64_t deny = 0;

  static auto fields() {
    using R = CustomTemplatePermission;
    return std::tuple{field("role_ref", &R::role_ref), field("allow", &R::allow), field("deny", &R::deny)};
  }
  static Result<CustomTemplatePermission> from_json(const Json& value);
};

struct CustomTemplateChannel {
  std::string name_ar;
  std::string name_en;
  std::string channel_type;  // "voice", "announcement", anything else a text channel
  std::optional<std::string> purpose;
  std::optional<std::string> topic_ar;
  std::optional<std::string> topic_en;
  std::vector<CustomTemplatePermission> permissions;

  static auto fields() {
    using R = CustomTemplateChannel;
    return std::tuple{field("name_ar", &R::name_ar),         field("name_en", &R::name_en),
                      field("channel_type", &R::channel_type), field("purpose", &R::purpose),
                      field("topic_ar", &R::topic_ar),       field("topic_en", &R::topic_en),
                      field("permissions", &R::permissions)};
  }
  static Result<CustomTemplateChannel> from_json(const Json& value);
};

struct CustomTemplateCategory {
  std::string name_ar;
  std::string name_en;
  std::vector<CustomTemplateChannel> channels;
  std::vector<CustomTemplatePermission> permissions;

  static auto fields() {
    using R = CustomTemplateCategory;
    return std::tuple{field("name_ar", &R::name_ar), field("name_en", &R::name_en), field("channels", &R::channels),
                      field("permissions", &R::permissions)};
  }
  static Result<CustomTemplateCategory> from_json(const Json& value);
};

struct CustomTemplateRole {
  std::string ref_id;
  std::string name_ar;
  std::string name_en;
  std::uint32_t color = 0;  // 0xRRGGBB

  static auto fields() {
    using R = CustomTemplateRole;
    return std::tuple{field("ref_id", &R::ref_id), field("name_ar", &R::name_ar), field("name_en", &R::name_en),
                      field("color", &R::color)};
  }
  static Result<CustomTemplateRole> from_json(const Json& value);
};

struct CustomTemplateData {
  std::vector<CustomTemplateRole> roles;
  std::vector<CustomTemplateCategory> categories;

  static auto fields() {
    using R = CustomTemplateData;
    return std::tuple{field("roles", &R::roles), field("categories", &R::categories)};
  }
  static Result<CustomTemplateData> from_json(const Json& value);
};

// Every key, in declaration order; absent values as null.
Json custom_template_json(const CustomTemplateData& data);

// A template as JSON text from outside: the bounded parse, a key named twice in any object refused,
// then the record read as above.
Result<CustomTemplateData> read_custom_template(std::string_view text);

}  // namespace qbh::discord_bot
