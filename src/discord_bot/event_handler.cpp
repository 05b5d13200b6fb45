/*
 * Sends each gateway event to the service that deals with it. handle_bot_event visits the typed
 * event with EventDispatch, whose overloads check the guild and pass the run's BotData on;
 * interactions go further through handle_component, which routes by custom id, or to handle_form
 * for a submitted form. Every branch ends in success, so a service's outcome does not travel back
 * through the returned Result.
 */
#include "discord_bot/event_handler.hpp"

#include "core/log.hpp"
#include "discord_bot/services/faq_service.hpp"
#include "discord_bot/services/quiz_answers.hpp"
#include "discord_bot/services/quiz_service.hpp"
#include "discord_bot/services/role_job_service.hpp"
#include "discord_bot/services/ticket_service.hpp"
#include "discord_bot/services/welcome_service.hpp"

#include <variant>

namespace qbh::discord_bot {

namespace {

using log::targets::kDiscordBot;

inline constexpr const char* kBotReady = "Bot ready: {} ({})";

// The bot's only form is the quiz's typed answer.
Result<void> handle_form(const discord::Context& context, const discord::InteractionCreateEvent& created,
                         const BotData& data) {
  const discord::Interaction& interaction = created.interaction;
  // These checks come before the dereferences below: modal and reply may be absent, and the quiz
  // code is handed an interaction that has an invoker.
  if (!interaction.modal || !created.reply || interaction.guild_id != data.guild_id || interaction.invoker() == nullptr) {
    return success();
  }
  // Typed answers share the id prefix and the entry point of the quiz buttons.
  if (interaction.modal->custom_id.starts_with(kQuizIdPrefix)) answer_quiz_click(context, data, interaction, *created.reply);
  return success();
}

// The fixed ids are compared whole before the quiz prefix is looked at.
Result<void> handle_component(const discord::Context& context, const discord::InteractionCreateEvent& created,
                              const BotData& data) {
  const discord::Interaction& interaction = created.interaction;
  // Forms have to branch off here, since the next check ends everything that is not a message
  // component.
  if (interaction.type == discord::InteractionType::modal_submit) return handle_form(context, created, data);
  // The bot's commands are global, so it may sit in other guilds: only its own guild is answered.
  if (interaction.type != discord::InteractionType::message_component || !interaction.component || !created.reply ||
      interaction.guild_id != data.guild_id || interaction.invoker() == nullptr) {
    return success();
  }
  const std::string& id = interaction.component->custom_id;
  discord::Reply& reply = *created.reply;
  // An id that matches no branch falls through and gets no reply from here.
  if (id == kStatusConnectId) {
    answer_connect_button(context, data, interaction, reply);
  } else if (id == kTicketOpenId) {
    open_ticket(context, data, interaction, reply);
  } else if (id == kTicketCloseId) {
    close_ticket_button(context, data, interaction, reply);
  } else if (id.starts_with(kQuizIdPrefix)) {
    answer_quiz_click(context, data, interaction, reply);
  }
  return success();
}

// Holds references only and lives for a single visit. A new event kind gets its own overload here.
struct EventDispatch {
  const discord::Context& context;
  BotData& data;

  Result<void> operator()(const discord::ReadyEvent& ready) const {
    log::info(kDiscordBot, kBotReady, ready.user.username, ready.user.id.str());
    return success();
  }
  Result<void> operator()(const discord::GuildMemberAddEvent& added) const {
    // The member's user is optional in the event; without it there is nobody to welcome.
    if (added.guild_id == data.guild_id && added.member.user) send_welcome(context, data, added);
    return success();
  }
  Result<void> operator()(const discord::MessageCreateEvent& created) const {
    if (created.message.guild_id == data.guild_id) answer_faq_question(context, data, created.message);
    return success();
  }
  Result<void> operator()(const discord::GuildMemberUpdateEvent& updated) const {
    if (updated.guild_id != data.guild_id) return success();
    // Tells queue_job_actions which role changes the bridge made itself. The closure holds its own
    // copy of own_role_changes; when that is null it answers false, so no change counts as the
    // bridge's. An added role is looked up as RoleDirection::add, a removed one as
    // RoleDirection::remove.
    const RoleChangeFilter bridges_own = [changes = data.own_role_changes](discord::Snowflake member,
                                                                           discord::Snowflake role, bool added) {
      return changes && changes->take(member, role, added ? RoleDirection::add : RoleDirection::remove);
    };
    queue_job_actions(*data.pool, updated, bridges_own);
    return success();
  }
  Result<void> operator()(const discord::InteractionCreateEvent& created) const {
    return handle_component(context, created, data);
  }
  // Catches the event kinds without an overload above, which std::visit needs in order to compile;
  // an exact non-template overload is preferred to it.
  template <typename Other>
  Result<void> operator()(const Other&) const {
    return success();
  }
};

}  // namespace

Result<void> handle_bot_event(const discord::Context& context, const discord::Event& event, BotData& data) {
  return std::visit(EventDispatch{context, data}, event.typed);
}

}  // namespace qbh::discord_bot
