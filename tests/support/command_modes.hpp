#pragma once
// Checks that commands are in a table and run in the mode the interface expects of them.
#include "command_layer/command_table.hpp"

#include <string>
#include <utility>
#include <vector>

namespace qbh::testing {

using ExpectedModes = std::vector<std::pair<std::string, app::Mode>>;

void expect_command_modes(const app::CommandTable& table, const ExpectedModes& expected);

}  // namespace qbh::testing
