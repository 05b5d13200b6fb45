#pragma once
// The slash-command framework. It holds the commands and the bot's hooks, and sees every dispatch
// in gateway order. On the first READY it runs the set-up step; nothing is handed on before the
// step has returned the user data (events meanwhile wait), and when the step fails nothing ever is.
// Then each INTERACTION_CREATE of a command goes to its body after the framework's own checks
// (the bot's guild only, never a DM; the member's permissions; the arguments), every event to the
// event hook, each on a task of its own. A body's error goes to the error hook.
#include "core/result.hpp"
#include "core/task_runtime.hpp"
#include "discord/arguments.hpp"
#include "discord/command_definition.hpp"
#include "discord/context.hpp"
#include "discord/events.hpp"
#include "discord/limits.hpp"
#include "discord/reply.hpp"

#include <any>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qbh::discord {

class Framework;

// The framework's texts, answered ephemerally.
inline constexpr const char* kOtherGuildRefusal = "This bot only answers in its own server.";
inline constexpr const char* kDirectMessageRefusal = "This bot's commands only work in its server.";
inline constexpr const char* kMissingPermissionRefusal = "You need the permissions {} to use `/{}`.";
inline constexpr const char* kNotReadyRefusal = "The bot is not ready yet; try again shortly.";
inline constexpr const char* kUnknownCommandRefusal = "Unknown command `/{}`.";
// The default error hook's line on standard error (the spelling is the one the bot has always used).
inline constexpr const char* kCommandErrorLine = "An error occured in a command: {}";

class CommandContext {
 public:
  CommandContext(Context discord, const Interaction& interaction, Arguments arguments, std::shared_ptr<Reply> reply,
                 std::string command_path, std::shared_ptr<std::any> data);

  const Context& discord() const { return discord_; }
  const Interaction& interaction() const { return interaction_; }
  const Arguments& args() const { return arguments_; }
  Reply& reply() const { return *reply_; }
  // "ticket setup"
  const std::string& command_path() const { return command_path_; }
  const User& author() const { return *interaction_.invoker(); }

  // The set-up step's user data; `Data` must be the type the step returned.
  template <typename Data>
  Data& data() const {
    return *std::any_cast<std::shared_ptr<Data>&>(*data_);
  }

 private:
  Context discord_;
  const Interaction& interaction_;
  Arguments arguments_;
  std::shared_ptr<Reply> reply_;
  std::string command_path_;
  std::shared_ptr<std::any> data_;
};

// The user data travels as std::any holding a std::shared_ptr<Data>.
template <typename Data>
Data& user_data(std::any& data) {
  return *std::any_cast<std::shared_ptr<Data>&>(data);
}

using SetupHook = std::function<Result<std::any>(const Context&, const ReadyEvent&, const Framework&)>;
using EventHook = std::function<void(const Context&, const Event&, std::any& data)>;
struct CommandError {
  std::string error;
  CommandContext* command = nullptr;  // set for errors of a command body
};
using ErrorHook = std::function<void(const CommandError&)>;

struct FrameworkOptions {
  std::vector<CommandDefinition> commands;
  SetupHook setup;
  EventHook on_event;
  // Empty: the default (see `default_error_hook`).
  ErrorHook on_error;
  // Interactions from any other guild, and from DMs, are refused.
  Snowflake guild_id;
  FrameworkLimits limits;
};

// Writes "An error occured in a command: {}" to standard error and answers the error text alone,
// publicly, mentioning nobody; a failure of that answer is dropped.
void default_error_hook(const CommandError& error);

class Framework {
 public:
  Framework(FrameworkOptions options, tasks::TaskRuntime& runtime);
  ~Framework();
  Framework(const Framework&) = delete;
  Framework& operator=(const Framework&) = delete;

  const std::vector<CommandDefinition>& commands() const { return options_.commands; }
  const FrameworkOptions& options() const { return options_; }

  // Gateway order, from the gateway thread; returns at once.
  void enqueue(Event event);
  // The context handlers get once READY has named the bot.
  void set_context_base(Context base);
  // Ends the dispatcher; events not yet handed on are dropped; running handlers finish on their own.
  void stop();

  // Whether the set-up step has returned user data (false before, and after a failed step).
  bool ready() const;

 private:
  void dispatch_loop(const std::stop_token& stop);
  void handle(Event event);
  void run_setup(const ReadyEvent& ready);
  void handle_interaction(const Context& context, const Interaction& interaction);
  void run_command(const Context& context, const Interaction& interaction, const CommandDefinition& command,
                   const CommandDefinition& leaf, std::vector<CommandOptionValue> options, std::string path);
  void refuse(const Context& context, const Interaction& interaction, const std::string& text);

  FrameworkOptions options_;
  tasks::TaskRuntime& runtime_;
  mutable std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<Event> queue_;
  bool stopping_ = false;
  bool setup_done_ = false;  // the step ran (with or without success)
  std::shared_ptr<std::any> data_;
  std::optional<Context> context_;
  tasks::TaskHandle dispatcher_;
};

}  // namespace qbh::discord
