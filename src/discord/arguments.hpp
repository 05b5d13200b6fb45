#pragma once
// The options of one slash-command invocation, checked against the command's parameters before the
// body runs: every required one present, each of its declared type, integers in range, choices
// among those offered, users, channels (of the types offered) and roles found in the resolved
// data. A body reads them by name and gets what was checked.
#include "core/result.hpp"
#include "discord/command_definition.hpp"
#include "discord/interaction.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qbh::discord {

// The framework's own refusals, answered to the member (ephemeral) when an invocation does not fit.
inline constexpr const char* kMissingArgument = "a required argument is missing";
inline constexpr const char* kInvalidArgument = "an argument is not valid: `{}`";

struct ResolvedUser {
  User user;
  std::optional<Member> member;  // absent when the user is not in the guild
};

class Arguments {
 public:
  // `options` are the invocation's values at the level of `parameters`.
  static Result<Arguments> check(const std::vector<Parameter>& parameters, const std::vector<CommandOptionValue>& options,
                                 const ResolvedData& resolved);

  std::optional<std::string> string(const std::string& name) const;
  std::optional<std::int64_t> integer(const std::string& name) const;
  std::optional<ResolvedUser> user(const std::string& name) const;
  std::optional<Channel> channel(const std::string& name) const;
  std::optional<Role> role(const std::string& name) const;

 private:
  std::map<std::string, std::string> strings_;
  std::map<std::string, std::int64_t> integers_;
  std::map<std::string, ResolvedUser> users_;
  std::map<std::string, Channel> channels_;
  std::map<std::string, Role> roles_;
};

}  // namespace qbh::discord
