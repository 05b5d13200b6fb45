/*
 * Takes queued gateway events one at a time on a dispatcher task and turns them into work for the
 * bot's set-up step, event hook and command bodies. The first READY runs set-up, whose result is
 * the shared data that handlers need; until it exists, interactions are refused and other events
 * are dropped. Hooks, command bodies and refusals run in tasks of their own, so a slow one does
 * not hold up the queue. mutex_ guards the queue, the context, the shared data and the stop and
 * set-up flags.
 */
#include "discord/framework.hpp"

#include "core/log.hpp"

#include <fmt/format.h>

#include <cstdio>

namespace qbh::discord {

namespace {

constexpr std::string_view kLogTarget = "quillbarrow_host_lib::discord::framework";

// Every required bit must be held, unless the member is an administrator. With 0b0110 required and
// 0b0010 held, the overlap is 0b0010 and the check fails. A missing member or permission set
// passes only when nothing is required.
bool has_permissions(const std::optional<Member>& member, std::uint64_t required) {
  if (required == 0) return true;
  if (!member || !member->permissions) return false;
  const std::uint64_t held = *member->permissions;
  return (held & permissions::kAdministrator) != 0 || (held & required) == required;
}

}  // namespace

CommandContext::CommandContext(Context discord, const Interaction& interaction, Arguments arguments,
                               std::shared_ptr<Reply> reply, std::string command_path, std::shared_ptr<std::any> data)
    : discord_(std::move(discord)),
      interaction_(interaction),
      arguments_(std::move(arguments)),
      reply_(std::move(reply)),
      command_path_(std::move(command_path)),
      data_(std::move(data)) {}

void default_error_hook(const CommandError& error) {
  std::fprintf(stderr, "%s\n", fmt::format(fmt::runtime(kCommandErrorLine), error.error).c_str());
  // A failed set-up step has no command behind it, so its error goes to stderr only.
  if (error.command == nullptr) return;
  MessageBody body = MessageBody::text(error.error);
  body.allowed_mentions = AllowedMentions{};
  // The result is dropped because this hook is already the last place an error is reported.
  static_cast<void>(error.command->reply().send(body));
}

Framework::Framework(FrameworkOptions options, tasks::TaskRuntime& runtime)
    : options_(std::move(options)), runtime_(runtime) {
  // The hook has to be in place before the dispatcher starts, since the loop can call it without
  // testing for an empty function.
  if (!options_.on_error) options_.on_error = default_error_hook;
  dispatcher_ = runtime_.spawn([this](std::stop_token stop) { dispatch_loop(stop); });
}

Framework::~Framework() {
  stop();
  // The dispatcher task uses `this`, so the members must stay alive until it has returned.
  dispatcher_.wait();
}

void Framework::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    // Events still waiting are discarded. Handlers already started are not interrupted here.
    queue_.clear();
  }
  queued_.notify_all();
}

bool Framework::ready() const {
  const std::lock_guard lock(mutex_);
  // This turns true only after set-up has succeeded; a failed set-up leaves it false.
  return data_ != nullptr;
}

void Framework::enqueue(Event event) {
  {
    const std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(event));
  }
  queued_.notify_one();
}

void Framework::set_context_base(Context base) {
  const std::lock_guard lock(mutex_);
  context_ = std::move(base);
}

void Framework::dispatch_loop(const std::stop_token& stop) {
  for (;;) {
    std::optional<Event> next;
    {
      std::unique_lock lock(mutex_);
      queued_.wait(lock, [&] { return stopping_ || stop.stop_requested() || !queue_.empty(); });
      if (stopping_ || stop.stop_requested()) return;
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    // Called with the lock released, because handle locks mutex_ itself and enqueue must not wait
    // for set-up to finish.
    handle(std::move(*next));
  }
}

void Framework::run_setup(const ReadyEvent& ready) {
  std::optional<Context> context;
  {
    const std::lock_guard lock(mutex_);
    // Marked before set-up runs, so a failure is final: a later READY does not try again, and
    // interactions keep getting kNotReadyRefusal.
    setup_done_ = true;
    context = context_;
  }
  if (!context || !options_.setup) {
    log::error(kLogTarget, "The bot has no set-up step or no context; it will not answer");
    return;
  }
  // Runs without the lock, as the step is given the framework and may call methods such as ready()
  // that take it. It holds up the dispatcher, so events queued meanwhile are handled after it.
  auto data = options_.setup(*context, ready, *this);
  if (!data) {
    options_.on_error(CommandError{data.error(), nullptr});
    return;
  }
  const std::lock_guard lock(mutex_);
  data_ = std::make_shared<std::any>(std::move(*data));
}

void Framework::handle(Event event) {
  if (const auto* ready = event.as<ReadyEvent>()) {
    bool first = false;
    {
      const std::lock_guard lock(mutex_);
      first = !setup_done_;
    }
    if (first) run_setup(*ready);
  }
  std::shared_ptr<std::any> data;
  std::optional<Context> context;
  {
    // Both are copied under one lock, and the rest of the method works on the copies. The shared
    // pointer keeps the data alive for tasks that outlast the framework.
    const std::lock_guard lock(mutex_);
    data = data_;
    context = context_;
  }
  if (!context) return;

  std::shared_ptr<Reply> reply;
  if (auto* created = std::get_if<InteractionCreateEvent>(&event.typed)) {
    const Interaction& interaction = created->interaction;
    // The order decides which refusal the user sees: a direct message first, then a foreign guild,
    // then a bot that is not ready.
    if (!interaction.guild_id) return refuse(*context, interaction, kDirectMessageRefusal);
    if (*interaction.guild_id != options_.guild_id) return refuse(*context, interaction, kOtherGuildRefusal);
    if (!data) return refuse(*context, interaction, kNotReadyRefusal);
    if (interaction.type == InteractionType::application_command) {
      // A slash command does not end here: its event also goes on to the hook below, with an empty
      // reply.
      handle_interaction(*context, interaction);
    } else if (options_.on_event) {
      reply = std::make_shared<Reply>(context->rest, interaction, true);
      created->reply = reply;
    }
  }
  if (!data || !options_.on_event) return;
  // Handlers may outlive the framework: they hold copies of what they use, never the framework.
  if (reply) reply->start_defer_timer(runtime_, options_.limits);
  // `created` and `interaction` point into the event, so neither may be used once it has been
  // moved into the task.
  runtime_.spawn([hook = options_.on_event, context = *context, event = std::move(event), data, reply](std::stop_token) {
    hook(context, event, *data);
    if (reply) reply->stop();
  });
}

// The send happens in its own task with copies of its arguments, so the dispatcher does not wait
// for Discord's answer.
void Framework::refuse(const Context& context, const Interaction& interaction, const std::string& text) {
  runtime_.spawn([context, interaction, text](std::stop_token) {
    Reply reply(context.rest, interaction, true);
    if (auto sent = reply.send(MessageBody::text(text).ephemeral()); !sent) {
      log::warn(kLogTarget, "Could not refuse an interaction: {}", sent.error());
    }
  });
}

void Framework::handle_interaction(const Context& context, const Interaction& interaction) {
  if (!interaction.command) return;
  const CommandData& data = *interaction.command;
  const CommandDefinition* command = nullptr;
  // There is no early exit, so if two commands share a name the last one is used.
  for (const auto& candidate : options_.commands) {
    if (candidate.name == data.name) command = &candidate;
  }
  if (command == nullptr) return refuse(context, interaction, fmt::format(fmt::runtime(kUnknownCommandRefusal), data.name));
  if (command->subcommands.empty()) {
    // A command without sub-commands serves as its own leaf, which lets run_command treat both
    // shapes alike.
    return run_command(context, interaction, *command, *command, data.options, command->name);
  }
  // A group: Discord runs one of its sub-commands; the group's own action does nothing.
  if (data.options.empty() || data.options.front().type != static_cast<int>(OptionType::sub_command)) return;
  const CommandDefinition* leaf = command->subcommand(data.options.front().name);
  if (leaf == nullptr) {
    return refuse(context, interaction,
                  fmt::format(fmt::runtime(kUnknownCommandRefusal), command->name + " " + data.options.front().name));
  }
  // The user's options are nested inside the sub-command's entry, not at the top level. The path
  // becomes the group's name, a space and the leaf's name.
  run_command(context, interaction, *command, *leaf, data.options.front().options, command->name + " " + leaf->name);
}

void Framework::run_command(const Context& context, const Interaction& interaction, const CommandDefinition& command,
                            const CommandDefinition& leaf, std::vector<CommandOptionValue> options, std::string path) {
  // The bits of the group and the leaf add up: if the group needs MANAGE_ROLES and the leaf
  // KICK_MEMBERS, the member must hold both.
  const std::uint64_t required = command.required_permissions | leaf.required_permissions;
  if (!has_permissions(interaction.member, required)) {
    return refuse(context, interaction,
                  fmt::format(fmt::runtime(kMissingPermissionRefusal), permission_names(required), path));
  }
  auto arguments = Arguments::check(leaf.parameters, options, interaction.command->resolved);
  if (!arguments) return refuse(context, interaction, arguments.error());
  if (!leaf.body) return;
  // handle got here only with data present, and set-up stores it just once, so this is not null.
  std::shared_ptr<std::any> data;
  {
    const std::lock_guard lock(mutex_);
    data = data_;
  }
  // The task takes copies of the body, limits and error hook, so it does not depend on options_.
  // Only the runtime is held by reference and has to outlive the task.
  runtime_.spawn([&runtime = runtime_, limits = options_.limits, on_error = options_.on_error, context, interaction,
                  body = leaf.body, ephemeral = leaf.defer_ephemeral, arguments = std::move(*arguments),
                  path = std::move(path), data](std::stop_token) mutable {
    auto reply = std::make_shared<Reply>(context.rest, interaction, ephemeral);
    // Started before the body, so that a slow command still gets its deferred answer in time.
    reply->start_defer_timer(runtime, limits);
    CommandContext command_context(context, interaction, std::move(arguments), reply, path, data);
    auto outcome = body(command_context);
    // The timer is stopped before the error hook runs, as the hook may answer through the same
    // reply. The context it receives lives on this task's stack, so the pointer must not be kept
    // after the call.
    reply->stop();
    if (!outcome) on_error(CommandError{outcome.error(), &command_context});
  });
}

}  // namespace qbh::discord
