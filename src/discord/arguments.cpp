/*
 * Matches the given options to the declared parameters and sorts the checked values into one map
 * per type. Arguments::check is the step that fills the maps; the accessors then look up copies by
 * name. The first parameter that does not fit ends the check with an error, so a caller gets a
 * complete set of arguments or none. Ids of users, channels and roles are replaced by the objects
 * found for them in the resolved data.
 */
#include "discord/arguments.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace qbh::discord {

namespace {

Error invalid(const std::string& name) { return make_error(fmt::runtime(kInvalidArgument), name); }

// Drops the parser's own error, so that callers can answer with the message that names the
// argument.
std::optional<Snowflake> id_value(const Json& value) {
  auto id = Snowflake::from_json(value);
  if (!id) return std::nullopt;
  return *id;
}

// An empty choice list means that the parameter is unrestricted.
bool among_choices(const Parameter& parameter, const Json& value) {
  if (parameter.choices.empty()) return true;
  for (const auto& choice : parameter.choices) {
    if (choice.value == value) return true;
  }
  return false;
}

}  // namespace

// The parameters drive the loop, so an option that no parameter names is ignored rather than
// refused.
Result<Arguments> Arguments::check(const std::vector<Parameter>& parameters,
                                   const std::vector<CommandOptionValue>& options, const ResolvedData& resolved) {
  Arguments out;
  for (const auto& parameter : parameters) {
    const CommandOptionValue* given = nullptr;
    // The loop runs on after a match, so the last of several options with the same name counts.
    for (const auto& option : options) {
      if (option.name == parameter.name) given = &option;
    }
    // A null value is treated like a missing option. An optional parameter is then left out of the
    // maps, and its accessor returns nullopt.
    if (given == nullptr || given->value.is_null()) {
      if (parameter.required) return make_error(kMissingArgument);
      continue;
    }
    if (given->type != static_cast<int>(parameter.type)) return invalid(parameter.name);
    const Json& value = given->value;
    if (!among_choices(parameter, value)) return invalid(parameter.name);
    // The declared type matched above, but that says nothing about the JSON value itself, so each
    // case checks its form before reading it.
    switch (parameter.type) {
      case OptionType::string:
        if (!value.is_string()) return invalid(parameter.name);
        out.strings_.emplace(parameter.name, value.get<std::string>());
        break;
      case OptionType::integer: {
        if (!value.is_number_integer()) return invalid(parameter.name);
        // Must precede the signed read: 9223372036854775808 is one above INT64_MAX and would turn
        // into a negative number that might pass the range test.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
          return invalid(parameter.name);
        }
        const auto number = value.get<std::int64_t>();
        // Both bounds are inclusive and each may be absent: with 1 and 10, the values 1 and 10
        // pass while 0 and 11 are refused.
        if ((parameter.min_value && number < *parameter.min_value) || (parameter.max_value && number > *parameter.max_value)) {
          return invalid(parameter.name);
        }
        out.integers_.emplace(parameter.name, number);
        break;
      }
      case OptionType::user: {
        const auto id = id_value(value);
        if (!id) return invalid(parameter.name);
        const auto user = resolved.users.find(*id);
        if (user == resolved.users.end()) return invalid(parameter.name);
        ResolvedUser entry{user->second, std::nullopt};
        // A missing member is no error. When there is one, it gets the resolved user, so
        // entry.user and entry.member->user agree.
        if (const auto member = resolved.members.find(*id); member != resolved.members.end()) {
          entry.member = member->second;
          entry.member->user = user->second;
        }
        out.users_.emplace(parameter.name, std::move(entry));
        break;
      }
      case OptionType::channel: {
        const auto id = id_value(value);
        // An unreadable id is mapped to end(), so it shares the refusal of an id that was not
        // resolved.
        const auto channel = id ? resolved.channels.find(*id) : resolved.channels.end();
        if (channel == resolved.channels.end()) return invalid(parameter.name);
        // An empty list of types admits every channel.
        if (!parameter.channel_types.empty() &&
            std::find(parameter.channel_types.begin(), parameter.channel_types.end(), channel->second.type) ==
                parameter.channel_types.end()) {
          return invalid(parameter.name);
        }
        out.channels_.emplace(parameter.name, channel->second);
        break;
      }
      case OptionType::role: {
        const auto id = id_value(value);
        const auto role = id ? resolved.roles.find(*id) : resolved.roles.end();
        if (role == resolved.roles.end()) return invalid(parameter.name);
        out.roles_.emplace(parameter.name, role->second);
        break;
      }
      // A subcommand holds no value to store; its options have to be passed in at their own level.
      case OptionType::sub_command:
        return invalid(parameter.name);
    }
  }
  return out;
}

namespace {
// Returns a copy, or nullopt when the name is not in this map. A value checked as another type is
// therefore not found: integer() gives nothing for a string argument.
template <typename Map>
auto find_in(const Map& map, const std::string& name) -> std::optional<typename Map::mapped_type> {
  const auto found = map.find(name);
  if (found == map.end()) return std::nullopt;
  return found->second;
}
}  // namespace

std::optional<std::string> Arguments::string(const std::string& name) const { return find_in(strings_, name); }
std::optional<std::int64_t> Arguments::integer(const std::string& name) const { return find_in(integers_, name); }
std::optional<ResolvedUser> Arguments::user(const std::string& name) const { return find_in(users_, name); }
std::optional<Channel> Arguments::channel(const std::string& name) const { return find_in(channels_, name); }
std::optional<Role> Arguments::role(const std::string& name) const { return find_in(roles_, name); }

}  // namespace qbh::discord
