#pragma once
// The shell's key-value store: JSON object files in the application data folder (for example
// "settings.json"). Opening a store reads its file once; later opens of the same file share the one
// open store, so values set but not yet saved are seen by every holder.
#include "core/json.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qbh::shell {

class KeyValueStore {
 public:
  // A missing file is an empty store; a file that can't be read or is not a JSON object is an error,
  // so a later save can never replace what it holds.
  static Result<std::shared_ptr<KeyValueStore>> load(std::filesystem::path file);

  std::optional<Json> get(std::string_view key) const;
  void set(std::string_view key, Json value);
  bool remove(std::string_view key);
  // Writes the whole object to a temporary file and renames it into place (mode 0600).
  Result<void> save() const;
  const std::filesystem::path& path() const { return file_; }

 private:
  explicit KeyValueStore(std::filesystem::path file, Json values);
  std::filesystem::path file_;
  mutable std::mutex mutex_;
  Json values_;
};

class StoreCollection {
 public:
  // `name` is resolved in `data_dir` unless it is absolute.
  Result<std::shared_ptr<KeyValueStore>> open(const std::filesystem::path& data_dir, std::string_view name);

 private:
  std::mutex mutex_;
  std::map<std::filesystem::path, std::shared_ptr<KeyValueStore>> open_;
};

}  // namespace qbh::shell
