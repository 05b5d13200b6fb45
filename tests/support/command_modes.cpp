/*
 * Looks up each expected command and compares its mode; a missing command ends the check, a wrong
 * mode does not.
 */
#include "support/command_modes.hpp"

#include <gtest/gtest.h>

namespace qbh::testing {

void expect_command_modes(const app::CommandTable& table, const ExpectedModes& expected) {
  for (const auto& [name, mode] : expected) {
    SCOPED_TRACE(name);
    const auto* command = table.find(name);
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->mode, mode);
  }
}

}  // namespace qbh::testing
