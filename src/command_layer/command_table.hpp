#pragma once
// The interface's named commands: each declared with its ordered arguments, its mode and its body.
// Arguments are decoded in declaration order; the first failure answers the call and the body does
// not run.
#include "command_layer/app_handle.hpp"
#include "core/json.hpp"
#include "core/json_decode.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace qbh::app {

using CommandResult = Result<Json>;

// A call's arguments: a JSON object, or raw bytes when the page sent a binary payload.
using Payload = std::variant<Json, std::vector<std::uint8_t>>;

enum class Mode { once, task };

inline constexpr const char* kInvalidArgs = "invalid args `{}` for command `{}`: {}";
inline constexpr const char* kMissingKey = "command {} missing required key {}";
inline constexpr const char* kBytesPayload = "command {} expected a value for key {} but the IPC call used a bytes payload";

// A required argument of type T under its camelCase key.
template <typename T>
struct Arg {
  using Decoded = T;
  static constexpr bool kRequired = true;
  const char* key;
};

// An optional argument: absent or null is empty.
template <typename T>
struct OptArg {
  using Decoded = std::optional<T>;
  static constexpr bool kRequired = false;
  const char* key;
};

// An argument as a listing of the commands shows it.
struct ArgumentName {
  std::string key;
  bool required = true;
};

namespace detail {

const Json* find_member(const Payload& payload, const char* key);
bool is_bytes(const Payload& payload);
Error invalid_args(std::string_view command, const char* key, const std::string& reason);

template <typename T>
T decode_arg(std::string_view command, const Payload& payload, const Arg<T>& arg, std::optional<Error>& failure) {
  if (failure) return T{};
  const Json* member = find_member(payload, arg.key);
  if (member == nullptr) {
    failure = invalid_args(command, arg.key,
                           is_bytes(payload) ? fmt::format(kBytesPayload, command, arg.key)
                                             : fmt::format(kMissingKey, command, arg.key));
    return T{};
  }
  auto decoded = json_decode::decode<T>(*member);
  if (!decoded) {
    failure = invalid_args(command, arg.key, decoded.error());
    return T{};
  }
  return std::move(*decoded);
}

template <typename T>
std::optional<T> decode_arg(std::string_view command, const Payload& payload, const OptArg<T>& arg,
                            std::optional<Error>& failure) {
  if (failure) return std::nullopt;
  const Json* member = find_member(payload, arg.key);
  if (member == nullptr) return std::nullopt;
  auto decoded = json_decode::decode<std::optional<T>>(*member);
  if (!decoded) {
    failure = invalid_args(command, arg.key, decoded.error());
    return std::nullopt;
  }
  return std::move(*decoded);
}

template <typename R>
CommandResult to_command_result(R&& result) {
  using Plain = std::decay_t<R>;
  if constexpr (std::is_same_v<Plain, CommandResult>) {
    return std::forward<R>(result);
  } else if constexpr (std::is_same_v<Plain, Result<void>>) {
    if (!result) return std::move(result).take_error();
    return Json(nullptr);
  } else {
    if (!result) return std::move(result).take_error();
    return Json(std::move(*result));
  }
}

// Decodes every argument in declaration order; the first failure stops the decoding and is kept.
template <typename... Specs>
std::tuple<typename Specs::Decoded...> decode_args(std::string_view command, const std::tuple<Specs...>& specs,
                                                   const Payload& payload, std::optional<Error>& failure) {
  // Braced initialisation runs the decoders left to right: declaration order.
  return std::apply(
      [&](const auto&... spec) {
        return std::tuple<typename Specs::Decoded...>{decode_arg(command, payload, spec, failure)...};
      },
      specs);
}

}  // namespace detail

using CommandBody = std::function<CommandResult(const AppHandle&, const Payload&)>;
using ArgsCheck = std::function<Result<void>(const Payload&)>;

struct CommandDeclaration {
  std::string name;
  Mode mode;
  CommandBody body;  // decodes the arguments, then runs the command
  // The body's decoding alone, answering its first failure; nothing runs. For the decoding's fuzz
  // target, which must not start servers or touch files.
  ArgsCheck check_args;
  std::vector<ArgumentName> arguments;  // in declaration order
};

class CommandTable {
 public:
  // `body` receives the application handle, then the decoded arguments in declaration order, and
  // answers a Result of JSON, of void (null), or of a value convertible to JSON.
  template <typename... Specs, typename Body>
  void add(std::string name, Mode mode, std::tuple<Specs...> specs, Body body) {
    std::string command = name;
    CommandBody decoded_body = [command, specs, body](const AppHandle& app, const Payload& payload) -> CommandResult {
      std::optional<Error> failure;
      auto values = detail::decode_args(command, specs, payload, failure);
      if (failure) return std::move(*failure);
      return detail::to_command_result(
          std::apply([&](auto&&... value) { return body(app, std::move(value)...); }, std::move(values)));
    };
    ArgsCheck check = [command, specs](const Payload& payload) -> Result<void> {
      std::optional<Error> failure;
      static_cast<void>(detail::decode_args(command, specs, payload, failure));
      if (failure) return std::move(*failure);
      return success();
    };
    std::vector<ArgumentName> arguments = std::apply(
        [](const auto&... spec) { return std::vector<ArgumentName>{ArgumentName{spec.key, spec.kRequired}...}; },
        specs);
    insert(CommandDeclaration{std::move(name), mode, std::move(decoded_body), std::move(check), std::move(arguments)});
  }

  // A command without arguments.
  template <typename Body>
  void add(std::string name, Mode mode, Body body) {
    add(std::move(name), mode, std::tuple<>{}, std::move(body));
  }

  // A command whose body reads the call's payload itself, for a family of commands declared as data
  // and run by one shared body; `check` is that body's decoding alone, `arguments` what it reads.
  void add_raw(std::string name, Mode mode, CommandBody body, ArgsCheck check, std::vector<ArgumentName> arguments) {
    insert(CommandDeclaration{std::move(name), mode, std::move(body), std::move(check), std::move(arguments)});
  }

  const CommandDeclaration* find(std::string_view name) const;
  std::vector<std::string> names() const;
  // Every command, by name.
  std::vector<const CommandDeclaration*> declarations() const;
  std::size_t size() const { return commands_.size(); }

 private:
  void insert(CommandDeclaration declaration);
  std::unordered_map<std::string, CommandDeclaration> commands_;
};

template <typename... Specs>
std::tuple<Specs...> args(Specs... specs) {
  return std::tuple<Specs...>{specs...};
}

}  // namespace qbh::app
