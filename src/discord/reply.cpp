/*
 * Turns the calls an interaction handler makes into the Discord request that fits how far the
 * answer has got. state_ leaves fresh once, after a first callback that Discord accepted, and from
 * then on it decides between editing the original response, editing the component's message and
 * sending a follow-up. The methods that read state_ hold mutex_ across the request itself, so the
 * defer timer and a handler cannot both send the first answer. edit_original and follow_up go to
 * Rest without reading state_. The object must be owned by a shared_ptr before start_defer_timer
 * runs, because the timer reaches it through weak_from_this.
 */
#include "discord/reply.hpp"

#include "core/log.hpp"

namespace qbh::discord {

namespace {
constexpr std::string_view kLogTarget = "quillbarrow_host_lib::discord::framework";
}

Reply::Reply(std::shared_ptr<Rest> rest, const Interaction& interaction, bool defer_ephemeral)
    : rest_(std::move(rest)),
      interaction_id_(interaction.id),
      application_id_(interaction.application_id),
      token_(interaction.token),
      // A form opened from a component answers like the component: it may update that message.
      component_(interaction.type == InteractionType::message_component ||
                 (interaction.type == InteractionType::modal_submit && interaction.message)),
      defer_ephemeral_(defer_ephemeral) {
  // These ids let update_message edit the message directly once the interaction has been answered.
  // For an interaction without a message both stay empty, and that path returns an error.
  if (interaction.message) {
    message_channel_ = interaction.message->channel_id;
    message_id_ = interaction.message->id;
  }
}

Reply::~Reply() { stop(); }

void Reply::start_defer_timer(tasks::TaskRuntime& runtime, const FrameworkLimits& limits) {
  // The task holds only a weak pointer, so a pending timer does not keep the Reply alive. If the
  // Reply is gone when the delay ends, lock() gives null and nothing is sent.
  std::weak_ptr<Reply> weak = weak_from_this();
  const auto after = limits.defer_after;
  auto handle = runtime.spawn([weak, after](std::stop_token stop) {
    // A false result ends the task without a deferral. An answer sent in the meantime does not
    // cancel the sleep; the task then wakes, and defer_if_fresh finds the state changed.
    if (!tasks::sleep_for(stop, after)) return;
    if (auto self = weak.lock()) self->defer_if_fresh();
  });
  const std::lock_guard lock(mutex_);
  timer_ = std::move(handle);
}

void Reply::stop() {
  // The handle is moved out under the lock but stopped and destroyed after it is released, since
  // the timer task takes the same mutex in defer_if_fresh. A second stop() finds an empty handle
  // and does nothing.
  tasks::TaskHandle timer;
  {
    const std::lock_guard lock(mutex_);
    timer = std::exchange(timer_, {});
  }
  if (timer.valid()) timer.request_stop();
}

bool Reply::answered() const {
  const std::lock_guard lock(mutex_);
  return state_ != State::fresh;
}

// Callers already hold mutex_, which is not recursive, so this must not lock it. It leaves state_
// alone; each caller advances it after a success.
Result<void> Reply::callback(CallbackType type, const std::optional<MessageBody>& body) {
  return rest_->create_interaction_response(interaction_id_, token_, interaction_callback(type, body));
}

// Runs on the timer task. A failed deferral is only logged and state_ stays fresh, so the
// handler's own answer can still go out as the first callback.
void Reply::defer_if_fresh() {
  const std::lock_guard lock(mutex_);
  if (state_ != State::fresh) return;
  if (component_) {
    if (auto sent = callback(CallbackType::deferred_update_message, std::nullopt); !sent) {
      log::warn(kLogTarget, "Could not defer a slow interaction answer: {}", sent.error());
      return;
    }
    state_ = State::deferred_update;
  } else {
    std::optional<MessageBody> flags;
    // Without the ephemeral flag no body is passed at all, and the callback carries just its type.
    if (defer_ephemeral_) flags = MessageBody{}.ephemeral();
    if (auto sent = callback(CallbackType::deferred_channel_message, flags); !sent) {
      log::warn(kLogTarget, "Could not defer a slow interaction answer: {}", sent.error());
      return;
    }
    state_ = State::deferred_message;
  }
}

// After a deferred message, the first send fills in that placeholder and the next ones become
// follow-ups: defer, send A, send B gives an edit with A, then a new message B. After a deferred
// update it goes straight to a follow-up, because the original response is then the component's
// own message.
Result<void> Reply::send(const MessageBody& body) {
  const std::lock_guard lock(mutex_);
  switch (state_) {
    case State::fresh:
      if (auto sent = callback(CallbackType::channel_message, body); !sent) return sent;
      state_ = State::answered;
      return success();
    case State::deferred_message:
      if (!original_edited_) {
        auto edited = rest_->edit_original_interaction_response(application_id_, token_, body);
        if (!edited) return std::move(edited).take_error();
        // Set only after a successful edit, so a send that failed here tries the same edit again
        // next time.
        original_edited_ = true;
        return success();
      }
      break;
    case State::deferred_update:
    case State::answered:
      break;
  }
  auto sent = rest_->create_followup_message(application_id_, token_, body);
  if (!sent) return std::move(sent).take_error();
  return success();
}

Result<void> Reply::update_message(const MessageBody& body) {
  const std::lock_guard lock(mutex_);
  switch (state_) {
    case State::fresh:
      // A plain command has no message to update yet, so its first update is sent as a new message
      // instead.
      if (auto sent = callback(component_ ? CallbackType::update_message : CallbackType::channel_message, body); !sent) {
        return sent;
      }
      state_ = State::answered;
      return success();
    case State::deferred_update:
    case State::deferred_message: {
      auto edited = rest_->edit_original_interaction_response(application_id_, token_, body);
      if (!edited) return std::move(edited).take_error();
      // Also makes a later send() after a deferred message go out as a follow-up rather than
      // overwrite this text.
      original_edited_ = true;
      return success();
    }
    case State::answered:
      break;
  }
  // Once answered, the edit goes by channel and message id instead of the interaction token.
  if (!message_channel_ || !message_id_) return make_error("this interaction has no message to update");
  auto edited = rest_->edit_message(*message_channel_, *message_id_, body);
  if (!edited) return std::move(edited).take_error();
  return success();
}

Result<void> Reply::show_modal(const Modal& modal) {
  const std::lock_guard lock(mutex_);
  if (state_ != State::fresh) return make_error("a modal must be the first answer to an interaction");
  if (auto sent = rest_->create_interaction_response(interaction_id_, token_,
                                                     Json{{"type", static_cast<int>(CallbackType::modal)},
                                                          {"data", modal.to_json()}});
      !sent) {
    return sent;
  }
  state_ = State::answered;
  return success();
}

Result<void> Reply::defer(bool ephemeral) {
  const std::lock_guard lock(mutex_);
  // An interaction that is already deferred or answered counts as success without a request, so
  // `ephemeral` has no effect when the timer came first.
  if (state_ != State::fresh) return success();
  std::optional<MessageBody> flags;
  if (ephemeral) flags = MessageBody{}.ephemeral();
  if (auto sent = callback(CallbackType::deferred_channel_message, flags); !sent) return sent;
  state_ = State::deferred_message;
  return success();
}

Result<void> Reply::defer_update() {
  const std::lock_guard lock(mutex_);
  if (state_ != State::fresh) return success();
  if (auto sent = callback(CallbackType::deferred_update_message, std::nullopt); !sent) return sent;
  state_ = State::deferred_update;
  return success();
}

Result<void> Reply::edit_original(const MessageBody& body) {
  auto edited = rest_->edit_original_interaction_response(application_id_, token_, body);
  if (!edited) return std::move(edited).take_error();
  // The lock covers just the flag; the request has finished by then. With the flag set, the next
  // send() after a deferred message becomes a follow-up.
  const std::lock_guard lock(mutex_);
  original_edited_ = true;
  return success();
}

Result<void> Reply::follow_up(const MessageBody& body) {
  auto sent = rest_->create_followup_message(application_id_, token_, body);
  if (!sent) return std::move(sent).take_error();
  return success();
}

}  // namespace qbh::discord
