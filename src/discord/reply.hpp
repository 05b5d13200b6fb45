#pragma once
// The answers to one interaction. Its first answer is an interaction callback (4 a message, 5 a
// deferred message, 6 a deferred update, 7 an update of the component's message, 9 a modal); after a deferral
// the answer edits the original response, and later messages are follow-ups. Discord drops an
// interaction not answered within 3 seconds, so a body that is still working when the framework's
// defer time has passed gets a deferral sent for it; its answer then edits that deferral. Safe to
// use from several threads; the first answer is sent exactly once.
#include "core/result.hpp"
#include "core/task_runtime.hpp"
#include "discord/interaction.hpp"
#include "discord/limits.hpp"
#include "discord/message_body.hpp"
#include "discord/rest_api.hpp"

#include <memory>
#include <mutex>
#include <optional>

namespace qbh::discord {

class Reply : public std::enable_shared_from_this<Reply> {
 public:
  // `defer_ephemeral` is how a slow command's deferral is sent (component clicks defer an update).
  Reply(std::shared_ptr<Rest> rest, const Interaction& interaction, bool defer_ephemeral);
  ~Reply();
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  // Starts the clock that defers for a slow body; `stop()` or the first answer ends it.
  void start_defer_timer(tasks::TaskRuntime& runtime, const FrameworkLimits& limits);
  void stop();

  // A message: the first answer (callback 4, or the edit of a deferral), then follow-ups.
  Result<void> send(const MessageBody& body);
  // The message the clicked component sits on (callback 7, or an edit after a deferred update).
  Result<void> update_message(const MessageBody& body);
  // A form over the client (callback 9); only as the first answer, Discord allows no deferral before it.
  Result<void> show_modal(const Modal& modal);
  // Callback 5 now (a command that knows it is slow, as a template build).
  Result<void> defer(bool ephemeral);
  // Callback 6 now (a component answer that will take a while).
  Result<void> defer_update();
  Result<void> edit_original(const MessageBody& body);
  Result<void> follow_up(const MessageBody& body);

  bool answered() const;

 private:
  enum class State { fresh, deferred_message, deferred_update, answered };

  Result<void> callback(CallbackType type, const std::optional<MessageBody>& body);
  void defer_if_fresh();

  std::shared_ptr<Rest> rest_;
  Snowflake interaction_id_;
  Snowflake application_id_;
  std::string token_;
  bool component_ = false;
  std::optional<Snowflake> message_channel_;
  std::optional<Snowflake> message_id_;
  bool defer_ephemeral_ = false;

  mutable std::mutex mutex_;
  State state_ = State::fresh;
  bool original_edited_ = false;
  tasks::TaskHandle timer_;
};

}  // namespace qbh::discord
