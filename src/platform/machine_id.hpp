#pragma once
// The machine's identifier, standing in for the Windows machine GUID: systemd's /etc/machine-id,
// else D-Bus's copy, trimmed. None when neither file can be read or holds anything.
#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace qbh::platform {

inline const std::array<std::filesystem::path, 2> kMachineIdFiles = {"/etc/machine-id", "/var/lib/dbus/machine-id"};

// The first of `files` that reads as a non-empty text after trimming white space.
std::optional<std::string> machine_id(std::span<const std::filesystem::path> files = kMachineIdFiles);

}  // namespace qbh::platform
