#include "core/json_parse.hpp"

#include "core/keyed_hash.hpp"
#include "core/utf8.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qbh::json_parse {
namespace {

template <typename Map>
struct IsOrderedMap : std::false_type {};
template <typename Key, typename Value, typename Less, typename Allocator>
struct IsOrderedMap<nlohmann::ordered_map<Key, Value, Less, Allocator>> : std::true_type {};

// Builds the value as the events arrive, refusing too deep a value and repeated members on the way,
// so nothing is built past the first fault. The library's own builder looks each member name up in
// its object, and the ordered object's lookup is linear: an object of n names took time in n².
// Here an ordered object's names are indexed by a keyed hash as they come and each member is
// appended, so a parse takes time in proportion to its text whatever names the sender picks.
template <typename BasicJson>
class BoundedBuilder {
 public:
  using number_integer_t = typename BasicJson::number_integer_t;
  using number_unsigned_t = typename BasicJson::number_unsigned_t;
  using number_float_t = typename BasicJson::number_float_t;
  using string_t = typename BasicJson::string_t;
  using binary_t = typename BasicJson::binary_t;
  using object_t = typename BasicJson::object_t;
  using array_t = typename BasicJson::array_t;

  BoundedBuilder(BasicJson& result, const Options& options) : root_(result), options_(options) {}

  bool null() { return placed(nullptr); }
  bool boolean(bool value) { return placed(value); }
  bool number_integer(number_integer_t value) { return placed(value); }
  bool number_unsigned(number_unsigned_t value) { return placed(value); }
  bool number_float(number_float_t value, const string_t& /*text*/) { return placed(value); }
  bool string(string_t& value) { return placed(std::move(value)); }
  bool binary(binary_t& value) { return placed(BasicJson::binary(std::move(value))); }

  bool start_object(std::size_t /*elements*/) {
    if (!enter()) return false;
    open_.push_back(Open{put(BasicJson::value_t::object), {}});
    return true;
  }
  bool key(string_t& name) {
    Open& object = open_.back();
    auto& members = object.value->template get_ref<object_t&>();
    const bool checked = checks_open_object() && is_checked(name);
    if constexpr (kOrdered) {
      const auto [found, added] = object.names.try_emplace(name, members.size());
      if (!added) {
        if (checked) return refuse_duplicate(name);
        member_ = &members.Container::operator[](found->second).second;  // the last value wins, in the first one's place
        return true;
      }
      members.Container::emplace_back(std::move(name), nullptr);
      member_ = &members.back().second;
    } else {
      const auto [found, added] = members.try_emplace(name);
      if (!added && checked) return refuse_duplicate(name);
      member_ = &found->second;
    }
    return true;
  }
  bool end_object() {
    open_.pop_back();
    leave();
    return true;
  }
  bool start_array(std::size_t /*elements*/) {
    if (!enter()) return false;
    open_.push_back(Open{put(BasicJson::value_t::array), {}});
    return true;
  }
  bool end_array() {
    open_.pop_back();
    leave();
    return true;
  }
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/, const nlohmann::detail::exception& failure) {
    // The library's text may quote the offending bytes, which need not be UTF-8.
    error_ = utf8::to_lossy(failure.what());
    return false;
  }

  const std::optional<std::string>& error() const { return error_; }

 private:
  static constexpr bool kOrdered = IsOrderedMap<object_t>::value;

  // Where a value goes: the whole value, the next item of the open array, or the member whose name
  // came last.
  template <typename Value>
  BasicJson* put(Value&& value) {
    if (open_.empty()) {
      root_ = BasicJson(std::forward<Value>(value));
      return &root_;
    }
    BasicJson& container = *open_.back().value;
    if (container.is_array()) {
      auto& items = container.template get_ref<array_t&>();
      items.emplace_back(std::forward<Value>(value));
      return &items.back();
    }
    *member_ = BasicJson(std::forward<Value>(value));
    return member_;
  }

  template <typename Value>
  bool placed(Value&& value) {
    put(std::forward<Value>(value));
    return true;
  }

  bool enter() {
    if (depth_ >= options_.max_depth) {
      error_ = "nested deeper than " + std::to_string(options_.max_depth) + " levels";
      return false;
    }
    ++depth_;
    return true;
  }
  void leave() { --depth_; }
  bool refuse_duplicate(const string_t& name) {
    error_ = "duplicate field `" + utf8::to_lossy(name) + "`";
    return false;
  }
  bool is_checked(const string_t& name) const {
    return options_.checked_members.empty() ||
           std::find(options_.checked_members.begin(), options_.checked_members.end(), name) !=
               options_.checked_members.end();
  }
  // Whether the member names of the innermost open object are checked.
  bool checks_open_object() const {
    switch (options_.duplicates) {
      case DuplicateMembers::last_wins:
        return false;
      case DuplicateMembers::refuse_top_level:
        return depth_ == 1;
      case DuplicateMembers::refuse_anywhere:
        return true;
    }
    return false;
  }

  // An open array or object; an ordered object's member names lead to their places. A member's value,
  // once open itself, stays where it is: nothing is added to its parent until it is closed.
  struct Open {
    BasicJson* value;
    std::unordered_map<std::string, std::size_t, keyed_hash::TextHash, std::equal_to<>> names;
  };

  BasicJson& root_;
  const Options& options_;
  std::size_t depth_ = 0;
  std::vector<Open> open_;
  BasicJson* member_ = nullptr;
  std::optional<std::string> error_;
};

template <typename BasicJson>
Result<BasicJson> parse_bounded(std::string_view text, const Options& options) {
  BasicJson result;
  BoundedBuilder<BasicJson> builder(result, options);
  const bool parsed = BasicJson::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                                           /*strict=*/true, /*ignore_comments=*/false);
  if (!parsed) {
    // The partly built value may already be deep; it is released by the library's iterative destroy.
    return make_error(builder.error().value_or("invalid JSON"));
  }
  return result;
}

}  // namespace

Result<Json> parse(std::string_view text, const Options& options) { return parse_bounded<Json>(text, options); }

Result<nlohmann::json> parse_sorted(std::string_view text, const Options& options) {
  return parse_bounded<nlohmann::json>(text, options);
}

}  // namespace qbh::json_parse
