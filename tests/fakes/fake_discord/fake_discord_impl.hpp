#pragma once
// The fake's state, shared by its REST half (fake_discord_rest.cpp) and its gateway half
// (fake_discord_gateway.cpp). Everything below `mutex` is guarded by it.
#include "fakes/fake_discord/fake_discord.hpp"

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qbh::testing {

class FakeGatewayServer;

struct FakeDiscord::Impl {
  using Clock = std::chrono::steady_clock;

  struct Scripted {
    std::string method;
    std::string route;
    FakeDiscordReply reply;
    std::size_t remaining = 0;  // 0: always
  };
  struct Bucket {
    std::string method;
    std::string prefix;
    int limit = 1;
    std::chrono::milliseconds reset_after{1000};
    std::string name;
    int used = 0;
    Clock::time_point window_start{};
  };
  struct Forced429 {
    std::chrono::milliseconds retry_after{0};
    bool global = true;
    std::size_t remaining = 0;
  };
  struct InteractionRecord {
    std::uint64_t id = 0;
    std::string token;
    int type = 2;
    Clock::time_point created{};
    bool acknowledged = false;
    std::vector<int> callbacks;
    std::vector<Json> answers;
    Json original;  // the original response once there is one
    std::uint64_t component_message = 0;  // the message a component sits on
  };
  struct Session {
    std::string id;
    std::int64_t sequence = 0;
    std::vector<std::pair<std::int64_t, std::string>> log;  // dispatch frames by sequence
    bool ended = false;
  };

  Impl(FakeDiscord& owner, FakeGatewayOptions options, std::string token);
  ~Impl();

  // REST (fake_discord_rest.cpp).
  void install_routes();
  FakeDiscordReply answer(FakeDiscordRequest& request);
  FakeDiscordReply route_request(FakeDiscordRequest& request);
  FakeDiscordReply interaction_callback(const FakeDiscordRequest& request);
  FakeDiscordReply webhook(const FakeDiscordRequest& request);
  std::optional<FakeDiscordReply> check_rate_limits(const FakeDiscordRequest& request,
                                                    std::vector<std::pair<std::string, std::string>>& headers);
  Json new_message(std::uint64_t channel, const Json& body);
  std::uint64_t next_id() { return ++id_counter; }

  // Gateway (fake_discord_gateway.cpp).
  void start_gateway();
  void stop_gateway();
  int gateway_port() const;
  // Called by a connection, under the lock: what to send back for a received frame.
  std::string session_dispatch(Session& session, const std::string& event, const Json& data);
  void send_live(const std::string& frame);
  void changed() { condition.notify_all(); }

  FakeDiscord& owner;
  FakeGatewayOptions gateway_options;
  std::string token;

  mutable std::mutex mutex;
  mutable std::condition_variable condition;
  std::uint64_t id_counter = 1'000'000'000'000'000'000ULL;
  std::map<std::uint64_t, Json> channels;
  std::map<std::uint64_t, Json> roles;
  std::map<std::uint64_t, Json> members;  // by user id: {"user": {...}, "roles": [...]}
  std::map<std::uint64_t, std::vector<Json>> messages;
  Json commands = Json::array();
  std::vector<FakeDiscordRequest> requests;
  std::vector<Scripted> scripts;
  struct MatchingScript {
    std::string method;
    std::string route;
    std::function<bool(const Json&)> matches;
    FakeDiscordReply reply;
  };
  std::vector<MatchingScript> matching_scripts;
  std::optional<FakeDiscordReply> matching_reply(const FakeDiscordRequest& request) const;
  std::vector<Bucket> buckets;
  Forced429 forced;
  std::chrono::milliseconds interaction_window{3000};
  std::chrono::milliseconds token_lifetime{15 * 60 * 1000};
  std::map<std::uint64_t, InteractionRecord> interactions;

  std::map<std::string, Session> sessions;
  std::string current_session;
  std::vector<std::pair<std::string, Json>> pending_dispatches;  // before any session exists
  // GUILD_CREATE lists only this many members, as for a large guild; none: all of them.
  std::optional<std::size_t> guild_create_members;
  std::vector<GatewayFrameRecord> frames;
  std::vector<std::uint16_t> client_closes;
  int connection_count = 0;

  // Guild set-up tests (fake_discord_guild_setup.cpp).
  bool role_hierarchy = false;
  std::optional<FakeDiscordReply> role_hierarchy_refusal(const FakeDiscordRequest& request) const;

  std::shared_ptr<FakeGatewayServer> gateway;  // shared: its type is complete only in the gateway half
  // Last, so it stops before anything its handlers use goes away.
  LoopbackHttpServer http;
};

// The guild's objects as Discord sends them.
Json fake_user_json(std::uint64_t id, const std::string& username, bool bot = false);
Json fake_guild_json(const FakeDiscord::Impl& impl);

}  // namespace qbh::testing
