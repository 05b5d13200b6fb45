#pragma once
// The game-server resources the relay service hands out by name: a whole bundle of files, and the
// current version alone. The bot's installer of the bridge resource reads these records too.
#include "core/record_fields.hpp"

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace qbh::api {

struct FivemResourceFile {
  std::string content;
  // The content holds placeholders that the installer fills before writing the file.
  bool is_template = false;
  // Carried along unchanged.
  std::optional<std::vector<std::string>> variables;

  static constexpr auto fields() {
    return std::make_tuple(field("content", &FivemResourceFile::content),
                           field("template", &FivemResourceFile::is_template),
                           field("variables", &FivemResourceFile::variables));
  }
  static Result<FivemResourceFile> from_json(const Json& value) {
    return decode_record<FivemResourceFile>(value, "FivemResourceFile");
  }
};

struct FivemResourceBundle {
  std::string name;
  std::string version;
  // Keyed by the path inside the resource's folder; a path given twice keeps its last entry.
  std::map<std::string, FivemResourceFile> files;

  static constexpr auto fields() {
    return std::make_tuple(field("name", &FivemResourceBundle::name), field("version", &FivemResourceBundle::version),
                           field("files", &FivemResourceBundle::files));
  }
  static Result<FivemResourceBundle> from_json(const Json& value) {
    return decode_record<FivemResourceBundle>(value, "FivemResourceBundle");
  }
};

struct FivemResourceVersionInfo {
  std::string name;
  std::string version;

  static constexpr auto fields() {
    return std::make_tuple(field("name", &FivemResourceVersionInfo::name),
                           field("version", &FivemResourceVersionInfo::version));
  }
  static Result<FivemResourceVersionInfo> from_json(const Json& value) {
    return decode_record<FivemResourceVersionInfo>(value, "FivemResourceVersionInfo");
  }
};

}  // namespace qbh::api
