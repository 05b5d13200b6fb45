#pragma once
// A guild template as owned data: the one form the guild set-up engine builds from. Lists keep their
// order, which is the creation order.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qbh::discord_bot {

struct CustomTemplatePermission {
  std::string role_ref;  // a role's `ref_id`, or "everyone"
  std::uint64_t allow = 0;
  std::uint64_t deny = 0;
};

struct CustomTemplateChannel {
  std::string name_ar;
  std::string name_en;
  std::string channel_type;  // "voice", "announcement", anything else a text channel
  std::optional<std::string> purpose;
  std::optional<std::string> topic_ar;
  std::optional<std::string> topic_en;
  std::vector<CustomTemplatePermission> permissions;
};

struct CustomTemplateCategory {
  std::string name_ar;
  std::string name_en;
  std::vector<CustomTemplateChannel> channels;
  std::vector<CustomTemplatePermission> permissions;
};

struct CustomTemplateRole {
  std::string ref_id;
  std::string name_ar;
  std::string name_en;
  std::uint32_t color = 0;  // 0xRRGGBB
};

struct CustomTemplateData {
  std::vector<CustomTemplateRole> roles;
  std::vector<CustomTemplateCategory> categories;
};

}  // namespace qbh::discord_bot
