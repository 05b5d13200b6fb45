/*
 * Keeps command declarations in a map by name and holds the untemplated parts of argument
 * decoding. The header's decoders use find_member to pick an argument and invalid_args to word a
 * failure, while add and add_raw both end in insert. Lookups hand out pointers into the map; they
 * stay valid while the table lives, since entries are not erased and a rehash moves none.
 */
#include "command_layer/command_table.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace qbh::app {

namespace detail {

// Null stands for a bytes payload, JSON that is not an object, and an absent key alike, so
// decode_arg asks is_bytes afterwards to choose the message.
const Json* find_member(const Payload& payload, const char* key) {
  const Json* object = std::get_if<Json>(&payload);
  if (object == nullptr || !object->is_object()) return nullptr;
  const auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

bool is_bytes(const Payload& payload) { return std::holds_alternative<std::vector<std::uint8_t>>(payload); }

Error invalid_args(std::string_view command, const char* key, const std::string& reason) {
  return make_error(fmt::format(kInvalidArgs, key, command, reason));
}

}  // namespace detail

// The name is copied first because the message still needs it after the declaration has been given
// up to emplace.
void CommandTable::insert(CommandDeclaration declaration) {
  const std::string name = declaration.name;
  if (!commands_.emplace(name, std::move(declaration)).second) {
    std::fprintf(stderr, "fatal: command %s declared twice\n", name.c_str());
    std::abort();
  }
}

const CommandDeclaration* CommandTable::find(std::string_view name) const {
  const auto it = commands_.find(std::string(name));
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(commands_.size());
  for (const auto& [name, declaration] : commands_) out.push_back(name);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<const CommandDeclaration*> CommandTable::declarations() const {
  std::vector<const CommandDeclaration*> out;
  out.reserve(commands_.size());
  for (const auto& entry : commands_) out.push_back(&entry.second);
  std::sort(out.begin(), out.end(), [](const auto* a, const auto* b) { return a->name < b->name; });
  return out;
}

}  // namespace qbh::app
