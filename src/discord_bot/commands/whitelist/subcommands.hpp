#pragma once
// The `/whitelist` sub-commands, each a leaf of the group: the members' list kept by staff (add,
// remove, check, list) and the members' own applications (request, approve, deny).
#include "discord/command_definition.hpp"

namespace qbh::discord_bot::whitelist {

discord::CommandDefinition add_command();
discord::CommandDefinition remove_command();
discord::CommandDefinition check_command();
discord::CommandDefinition list_command();

discord::CommandDefinition request_command();
discord::CommandDefinition approve_command();
discord::CommandDefinition deny_command();

// A leaf that answers only its invoker; `staff` ones need the whitelist's staff permission.
discord::CommandDefinition leaf(std::string name, std::string description, std::vector<discord::Parameter> parameters,
                                bool staff, discord::CommandBody body);
discord::Parameter user_parameter();

}  // namespace qbh::discord_bot::whitelist
