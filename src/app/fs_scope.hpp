#pragma once
// The interface's own file access ("plugin:fs|..." calls), limited to the context's scope:
// "$APPLOCALDATA/**" (the application data folder) and "$LOCALAPPDATA/**" (the per-user data folder
// it lives in). Paths are resolved with their links before the check, so neither ".." nor a link can
// lead outside.
#include "core/json.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace qbh::app {

inline constexpr const char* kFsCallPrefix = "plugin:fs|";

class FsScope {
 public:
  // `patterns` as the context declares them; `app_local_data` and `local_app_data` fill the variables.
  FsScope(const std::vector<std::string>& patterns, const std::filesystem::path& app_local_data,
          const std::filesystem::path& local_app_data);

  // The path made absolute and resolved, when it lies inside a root of the scope.
  Result<std::filesystem::path> allowed(const std::string& path) const;

  // "plugin:fs|exists" {path} -> bool, "read_text_file" {path} -> text, "write_text_file"
  // {path, contents} -> null (written atomically), "mkdir" {path} -> null (with parents).
  Result<Json> call(const std::string& name, const Json& args) const;

 private:
  std::vector<std::filesystem::path> roots_;
};

}  // namespace qbh::app
