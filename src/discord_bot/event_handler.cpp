#include "discord_bot/event_handler.hpp"

#include <variant>

namespace qbh::discord_bot {

namespace {

// A button, a select menu or a modal: routed by custom id (the server address and ticket buttons,
// the quiz answers) once their handlers exist.
Result<void> handle_component(const discord::Context&, const discord::InteractionCreateEvent&, BotData&) {
  return success();
}

struct EventDispatch {
  const discord::Context& context;
  BotData& data;

  Result<void> operator()(const discord::InteractionCreateEvent& created) const {
    switch (created.interaction.type) {
      case discord::InteractionType::message_component:
      case discord::InteractionType::modal_submit:
        return handle_component(context, created, data);
      default:
        return success();
    }
  }
  // Welcome messages (members joining), FAQ answers (messages) and role changes (member updates)
  // take their kinds from here.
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
