#pragma once
// The application's managed state: exactly one object of each placed type for the whole run,
// reached by its type. All objects are placed during start-up, before any command is served, so
// look-ups afterwards need no lock.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

namespace qbh::app {

class ManagedState {
 public:
  // Placing a second object of a type is a programming error and ends the process.
  template <typename T>
  T& place(std::unique_ptr<T> object) {
    const std::type_index key(typeid(T));
    if (objects_.count(key) != 0) fatal("state for type is already managed", typeid(T).name());
    T& placed = *object;
    objects_.emplace(key, std::shared_ptr<void>(std::move(object)));
    placement_order_.push_back(key);
    return placed;
  }

  // Looking up a type that was never placed is a programming error and ends the process.
  template <typename T>
  T& get() const {
    const auto it = objects_.find(std::type_index(typeid(T)));
    if (it == objects_.end()) fatal("state not managed for type", typeid(T).name());
    return *static_cast<T*>(it->second.get());
  }

  // The types in the order they were placed.
  const std::vector<std::type_index>& placement_order() const { return placement_order_; }

  template <typename T>
  bool contains() const {
    return objects_.count(std::type_index(typeid(T))) != 0;
  }

 private:
  [[noreturn]] static void fatal(const char* what, const char* type_name) {
    std::fprintf(stderr, "fatal: %s: %s\n", what, type_name);
    std::abort();
  }

  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
  std::vector<std::type_index> placement_order_;
};

}  // namespace qbh::app
