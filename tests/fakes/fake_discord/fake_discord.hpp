#pragma once
// A loopback stand-in for Discord: the REST API (under /api/v10) over http, and the gateway over
// ws, or wss with a certificate of a test CA. It holds one small guild (channels, roles, members),
// records every request and every frame it receives, enforces the bot token ("401: Unauthorized"),
// Discord's body limits (50035 Invalid Form Body), rate limits scripted per route or globally, and
// the life of interaction tokens (10062 Unknown interaction when late or wrong, 40060 when answered
// twice), and lets a test inject gateway events, op 7, op 9, close codes and lost acknowledgements,
// and name another resume address.
#include "core/json.hpp"
#include "support/loopback_http_server.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qbh::testing {

class TestCa;

struct FakeDiscordRequest {
  std::string method;
  std::string target;  // as sent, relative to the host ("/api/v10/channels/1/messages")
  std::string route;   // the path below /api/v10 with every segment decoded
  std::vector<std::string> segments;  // decoded
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  Json json;  // the body when it parsed, else null
  int status = 0;  // what the fake answered

  std::optional<std::string> header(std::string_view name) const;
};

struct FakeDiscordReply {
  int status = 200;
  Json body;  // null: empty body (204)
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent in place of `body` as it stands (text that is no JSON).
  std::optional<std::string> raw_body{};
  // How long the fake waits before it answers (a slow or hanging Discord).
  std::chrono::milliseconds delay{0};
};

struct GatewayFrameRecord {
  int connection = 0;  // 1 for the first connection, then counted up
  int op = -1;
  Json d;
};

struct FakeGatewayOptions {
  bool tls = false;
  const TestCa* ca = nullptr;  // for tls
  std::chrono::milliseconds heartbeat_interval{45'000};
  bool acknowledge_heartbeats = true;
  // Identify is refused with this close code instead of READY (4004 for a wrong token is automatic).
  std::optional<std::uint16_t> close_on_identify;
  std::uint64_t required_intents = 33283;
  // The resume address READY names; the fake's own when unset.
  std::optional<std::string> resume_gateway_url;
  int session_start_total = 1000;
  int session_start_remaining = 1000;
  std::chrono::milliseconds session_start_reset_after{0};
};

class FakeDiscord {
 public:
  static constexpr const char* kDefaultToken = "fake.bot-token_123";
  static constexpr std::uint64_t kGuildId = 900000000000000001ULL;
  static constexpr std::uint64_t kApplicationId = 800000000000000001ULL;
  static constexpr std::uint64_t kBotUserId = 800000000000000001ULL;
  static constexpr std::uint64_t kGeneralChannelId = 900000000000000010ULL;
  static constexpr std::uint64_t kStatusChannelId = 900000000000000011ULL;
  static constexpr std::uint64_t kCategoryId = 900000000000000012ULL;
  static constexpr std::uint64_t kStaffRoleId = 900000000000000020ULL;
  static constexpr std::uint64_t kMemberRoleId = 900000000000000021ULL;
  static constexpr std::uint64_t kBotRoleId = 900000000000000022ULL;
  static constexpr std::uint64_t kOwnerUserId = 700000000000000001ULL;
  static constexpr std::uint64_t kMemberUserId = 700000000000000002ULL;
  static constexpr const char* kGuildName = "Fake Roleplay";
  static constexpr const char* kBotName = "QuillBot";

  explicit FakeDiscord(FakeGatewayOptions gateway = {}, std::string token = kDefaultToken);
  ~FakeDiscord();
  FakeDiscord(const FakeDiscord&) = delete;
  FakeDiscord& operator=(const FakeDiscord&) = delete;

  // "http://127.0.0.1:<port>/api/v10"
  std::string api_url() const;
  // "ws://127.0.0.1:<port>" or "wss://localhost:<port>"
  std::string gateway_url() const;
  // The gateway address for another host name (a TLS name check).
  std::string gateway_url_for_host(const std::string& host) const;
  const std::string& token() const { return token_; }

  // ---- REST script ----
  // Answers the next `times` requests of `method` and route (decoded, below /api/v10; 0: all).
  void script(const std::string& method, const std::string& route, FakeDiscordReply reply, std::size_t times = 1);
  // A bucket over every route whose decoded path starts with `route_prefix`: `limit` requests per
  // `reset_after`, announced in the X-RateLimit-* headers under `bucket`; beyond it 429.
  void rate_limit(const std::string& method, const std::string& route_prefix, int limit,
                  std::chrono::milliseconds reset_after, const std::string& bucket);
  // The next `times` requests (any route) are answered 429 with this retry_after: global, or of
  // scope "shared" when `global` is false.
  void rate_limit_next(std::chrono::milliseconds retry_after, bool global, std::size_t times = 1);
  // How long after its creation an interaction may get its first answer (Discord: 3 s).
  void set_interaction_window(std::chrono::milliseconds window);
  // Answers every request of `method` and route whose JSON body `matches` with `reply`: one item
  // among many refused by what it asks for (a role's name, a channel's type).
  void script_matching(const std::string& method, const std::string& route, std::function<bool(const Json&)> matches,
                       FakeDiscordReply reply);

  std::vector<FakeDiscordRequest> requests() const;
  std::vector<FakeDiscordRequest> requests_to(const std::string& method, const std::string& route_prefix) const;
  // Waits until at least `count` requests match; false on time-out.
  bool wait_for_requests(const std::string& method, const std::string& route_prefix, std::size_t count,
                         std::chrono::milliseconds limit) const;

  // ---- guild state ----
  Json channel(std::uint64_t id) const;  // null when gone
  Json message(std::uint64_t channel, std::uint64_t id) const;
  std::vector<Json> messages(std::uint64_t channel) const;
  Json member(std::uint64_t user) const;
  std::vector<Json> roles() const;
  Json registered_commands() const;
  void add_member(std::uint64_t user, const std::string& username, std::vector<std::uint64_t> roles = {});

  // ---- gateway ----
  // Appends a dispatch to the session's log and sends it when a connection is up; a resume replays
  // what the client missed.
  void dispatch(const std::string& event, Json data);
  // An INTERACTION_CREATE for /name (options as Discord sends them) from the member; answers the
  // interaction's id. `permissions` go into member.permissions.
  std::uint64_t inject_command(const std::string& name, Json options, std::uint64_t user = kMemberUserId,
                               std::uint64_t permissions = 0, std::optional<std::uint64_t> guild = kGuildId,
                               Json resolved = Json::object());
  // The same, used in channel `channel` of the guild.
  std::uint64_t inject_command_in(std::uint64_t channel, const std::string& name, Json options,
                                  std::uint64_t user = kMemberUserId, std::uint64_t permissions = 0,
                                  Json resolved = Json::object());
  // A click on a component of message `message` in the general channel.
  std::uint64_t inject_component(const std::string& custom_id, int component_type = 2,
                                 std::vector<std::string> values = {}, std::uint64_t user = kMemberUserId,
                                 std::optional<std::uint64_t> guild = kGuildId);
  // A submitted modal: the form opened from a component of a message in the general channel, with
  // its text inputs' custom ids and values.
  std::uint64_t inject_modal_submit(const std::string& custom_id, std::vector<std::pair<std::string, std::string>> inputs,
                                    std::uint64_t user = kMemberUserId, std::optional<std::uint64_t> guild = kGuildId);
  void send_reconnect();
  void send_invalid_session(bool resumable);
  void close_connection(std::uint16_t code);
  // Cuts the TCP connection without a close frame.
  void drop_connection();
  // The live connection stops reading: the client's frames, its close among them, are never
  // answered, and the connection stays open until the client closes its socket or the fake goes.
  void stop_reading();
  void set_acknowledge_heartbeats(bool acknowledge);
  void set_close_on_identify(std::optional<std::uint16_t> code);
  void set_session_start(int remaining, std::chrono::milliseconds reset_after);

  std::vector<GatewayFrameRecord> frames() const;
  std::vector<GatewayFrameRecord> frames_with_op(int op) const;
  // GUILD_CREATE lists only the first `count` members (by id) while its member_count stays the
  // guild's, as Discord does for a large guild; the rest come in answer to op 8.
  void list_members_in_guild_create(std::size_t count);

  // Close codes the client sent, in order.
  std::vector<std::uint16_t> client_close_codes() const;
  int connections() const;
  // Waits until `predicate` holds over the recorded state (checked on every change).
  bool wait_until(const std::function<bool()>& predicate, std::chrono::milliseconds limit) const;

  std::string interaction_token(std::uint64_t interaction) const;
  // What the interactions got: callback types in order, for one interaction id.
  std::vector<int> callbacks_of(std::uint64_t interaction) const;
  // The bodies of every answer to the interaction: callbacks' data (a modal's too), edits of
  // @original, follow-ups.
  std::vector<Json> answers_of(std::uint64_t interaction) const;

  // ---- guild layout (set-up tests) ----
  // Replaces the guild's channels and roles (objects as Discord sends them) and the bot member's
  // role ids.
  void replace_guild(std::vector<Json> channels, std::vector<Json> roles, std::vector<std::string> bot_roles);
  // Role deletes at or above the bot's highest role are answered 403 50013, as Discord does.
  void enforce_role_hierarchy();

  // The fake's own halves (REST and gateway) share it.
  struct Impl;

 private:
  std::uint64_t inject_command_at(std::uint64_t channel, const std::string& name, Json options, std::uint64_t user,
                                  std::uint64_t permissions, std::optional<std::uint64_t> guild, Json resolved);

  std::unique_ptr<Impl> impl_;
  std::string token_;
};

}  // namespace qbh::testing
