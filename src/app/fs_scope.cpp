/*
 * Checks file calls from the interface against a list of root folders and carries out those that
 * pass. The constructor turns the scope patterns into resolved roots, allowed() resolves a
 * requested path the same way and compares the two, and call() works on the path that allowed()
 * returned. A refused path comes back as an error before any action runs.
 */
#include "app/fs_scope.hpp"

#include "commands/system/system_commands.hpp"
#include "core/fs.hpp"
#include "core/os_error.hpp"
#include "core/system_text.hpp"
#include "core/utf8.hpp"

#include <system_error>

namespace qbh::app {

namespace stdfs = std::filesystem;

namespace {

constexpr const char* kAnyBelow = "/**";

// Resolves what exists of the path and keeps the rest as written, so a file about to be created
// is checked by the folder it would go in.
stdfs::path resolved(const stdfs::path& path) {
  std::error_code error;
  stdfs::path absolute = stdfs::absolute(path, error);
  if (error) return {};
  return stdfs::weakly_canonical(absolute, error);
}

// Compares whole path components, so root "/data/app" holds "/data/app/x" and "/data/app" itself
// but not "/data/app2".
bool inside(const stdfs::path& path, const stdfs::path& root) {
  auto mismatch = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return mismatch.first == root.end();
}

std::string text_arg(const Json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return {};
  return args[key].get<std::string>();
}

}  // namespace

FsScope::FsScope(const std::vector<std::string>& patterns, const stdfs::path& app_local_data,
                 const stdfs::path& local_app_data) {
  for (std::string pattern : patterns) {
    if (pattern.size() < 3 || pattern.compare(pattern.size() - 3, 3, kAnyBelow) != 0) continue;
    pattern.resize(pattern.size() - 3);
    stdfs::path root;
    if (pattern == "$APPLOCALDATA") root = app_local_data;
    if (pattern == "$LOCALAPPDATA") root = local_app_data;
    // An unknown variable leaves root empty and adds nothing to the scope.
    if (!root.empty()) roots_.push_back(resolved(root));
  }
}

Result<stdfs::path> FsScope::allowed(const std::string& path) const {
  if (path.empty()) return make_error("a path is required");
  if (auto clean = refuse_nul(path); !clean) return std::move(clean).take_error();
  const stdfs::path target = resolved(path);
  for (const auto& root : roots_) {
    // Empty means that resolving failed. An empty root has no component that could differ, so
    // inside() would accept any path under it.
    if (!root.empty() && !target.empty() && inside(target, root)) return target;
  }
  return make_error("forbidden path: {}", path);
}

Result<Json> FsScope::call(const std::string& name, const Json& args) const {
  // The name must be at least as long as the prefix, since substr() throws std::out_of_range on a
  // shorter one.
  const std::string action = name.substr(std::string_view(kFsCallPrefix).size());
  auto target = allowed(text_arg(args, "path"));
  if (!target) return std::move(target).take_error();
  std::error_code error;
  // An error while looking also reads as false.
  if (action == "exists") return Json(stdfs::exists(*target, error));
  if (action == "mkdir") {
    stdfs::create_directories(*target, error);
    if (error) return make_error(os_error_text(error));
    return Json(nullptr);
  }
  if (action == "read_text_file") {
    auto content = fs::read_regular_file(*target, system_commands::FileLimits{}.max_read_bytes);
    if (!content) return std::move(content).take_error();
    if (!utf8::is_valid(*content)) return make_error(system_commands::kNotUtf8);
    return Json(std::move(*content));
  }
  if (action == "write_text_file") {
    if (auto written = fs::write_atomic(*target, text_arg(args, "contents")); !written) {
      return std::move(written).take_error();
    }
    return Json(nullptr);
  }
  return make_error("Command {} not found", name);
}

}  // namespace qbh::app
