#include "core/json_parse.hpp"

#include "core/utf8.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace qbh::json_parse {
namespace {

// Builds the value through the library's own DOM builder, refusing too deep a value and repeated
// members as the events arrive, so nothing is built past the first fault.
template <typename BasicJson>
class BoundedBuilder {
 public:
  using number_integer_t = typename BasicJson::number_integer_t;
  using number_unsigned_t = typename BasicJson::number_unsigned_t;
  using number_float_t = typename BasicJson::number_float_t;
  using string_t = typename BasicJson::string_t;
  using binary_t = typename BasicJson::binary_t;

  BoundedBuilder(BasicJson& result, const Options& options) : dom_(result, /*allow_exceptions=*/false), options_(options) {}

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(number_integer_t value) { return dom_.number_integer(value); }
  bool number_unsigned(number_unsigned_t value) { return dom_.number_unsigned(value); }
  bool number_float(number_float_t value, const string_t& text) { return dom_.number_float(value, text); }
  bool string(string_t& value) { return dom_.string(value); }
  bool binary(binary_t& value) { return dom_.binary(value); }

  bool start_object(std::size_t elements) {
    if (!enter()) return false;
    if (options_.duplicates != DuplicateMembers::last_wins) member_names_.emplace_back();
    return dom_.start_object(elements);
  }
  bool key(string_t& name) {
    if (checks_open_object() && is_checked(name) && !member_names_.back().insert(name).second) {
      error_ = "duplicate field `" + utf8::to_lossy(name) + "`";
      return false;
    }
    return dom_.key(name);
  }
  bool end_object() {
    if (options_.duplicates != DuplicateMembers::last_wins) member_names_.pop_back();
    leave();
    return dom_.end_object();
  }
  bool start_array(std::size_t elements) {
    if (!enter()) return false;
    return dom_.start_array(elements);
  }
  bool end_array() {
    leave();
    return dom_.end_array();
  }
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& failure) {
    // The library's text may quote the offending bytes, which need not be UTF-8.
    error_ = utf8::to_lossy(failure.what());
    return dom_.parse_error(position, token, failure);
  }

  const std::optional<std::string>& error() const { return error_; }

 private:
  bool enter() {
    if (depth_ >= options_.max_depth) {
      error_ = "nested deeper than " + std::to_string(options_.max_depth) + " levels";
      return false;
    }
    ++depth_;
    return true;
  }
  void leave() { --depth_; }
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

  nlohmann::detail::json_sax_dom_parser<BasicJson> dom_;
  const Options& options_;
  std::size_t depth_ = 0;
  std::vector<std::unordered_set<std::string>> member_names_;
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
