/*
 * Keeps JSON objects in memory and moves them to and from disk as whole files.
 * StoreCollection::open loads a file at its first use and then hands out that same KeyValueStore;
 * get, set and remove work on the values in memory, and changes reach the disk only through
 * save(). Each store guards its values with a mutex of its own, apart from the collection's.
 */
#include "shell/store.hpp"

#include "core/fs.hpp"
#include "core/json_parse.hpp"
#include "core/os_error.hpp"

#include <cerrno>
#include <fstream>
#include <sstream>

namespace qbh::shell {

namespace stdfs = std::filesystem;

KeyValueStore::KeyValueStore(stdfs::path file, Json values) : file_(std::move(file)), values_(std::move(values)) {}

Result<std::shared_ptr<KeyValueStore>> KeyValueStore::load(stdfs::path file) {
  std::error_code error;
  if (!stdfs::exists(file, error)) {
    // exists() also answers false when the lookup itself fails, for example in a folder without
    // search permission; that is an error here, not an empty store.
    if (error && error != std::errc::no_such_file_or_directory) {
      return make_error("Failed to open store {}: {}", file.string(), os_error_text(error));
    }
    return std::shared_ptr<KeyValueStore>(new KeyValueStore(std::move(file), Json::object()));
  }
  auto content = fs::read_all(file);
  if (!content) return make_error("Failed to open store {}: {}", file.string(), content.error());
  auto parsed = json_parse::parse(*content);
  if (!parsed) return make_error("Failed to open store {}: {}", file.string(), parsed.error());
  Json values = std::move(*parsed);
  if (!values.is_object()) {
    return make_error("Failed to open store {}: the file does not hold a JSON object", file.string());
  }
  return std::shared_ptr<KeyValueStore>(new KeyValueStore(std::move(file), std::move(values)));
}

std::optional<Json> KeyValueStore::get(std::string_view key) const {
  std::lock_guard held(mutex_);
  const auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}

void KeyValueStore::set(std::string_view key, Json value) {
  std::lock_guard held(mutex_);
  values_[std::string(key)] = std::move(value);
}

bool KeyValueStore::remove(std::string_view key) {
  std::lock_guard held(mutex_);
  return values_.erase(std::string(key)) != 0;
}

Result<void> KeyValueStore::save() const {
  std::string text;
  {
    // Only the dump needs the lock. The file is written after its release, so get() and set()
    // don't wait for the disk.
    std::lock_guard held(mutex_);
    text = values_.dump(2);
  }
  if (file_.has_parent_path()) {
    auto made = fs::create_dirs(file_.parent_path());
    if (!made) return make_error("Failed to save store {}: {}", file_.string(), made.error());
  }
  auto written = fs::write_atomic(file_, text);
  if (!written) return make_error("Failed to save store {}: {}", file_.string(), written.error());
  return success();
}

Result<std::shared_ptr<KeyValueStore>> StoreCollection::open(const stdfs::path& data_dir, std::string_view name) {
  const stdfs::path requested(name);
  const stdfs::path file = requested.is_absolute() ? requested : data_dir / requested;
  // Held through the load as well: two threads opening the same new file would otherwise each read
  // it and end up with separate stores.
  std::lock_guard held(mutex_);
  if (const auto it = open_.find(file); it != open_.end()) return it->second;
  auto loaded = KeyValueStore::load(file);
  // A failed load is not remembered, so a later open tries the file again.
  if (!loaded) return loaded;
  open_.emplace(file, *loaded);
  return loaded;
}

}  // namespace qbh::shell
