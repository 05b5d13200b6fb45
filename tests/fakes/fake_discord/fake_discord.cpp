/*
 * Scripts the fake's answers, injects interactions and reads back what was recorded, all on the
 * one Impl it shares with the servers. The scripting, injecting and reading methods hold
 * impl_->mutex while they touch that state, and the readers return copies, so a result stays as it
 * was while recording goes on. An injected interaction is first recorded under the lock and then
 * handed to dispatch, which takes the same lock itself, so the locked scope has to end before that
 * call. The two waiting methods sleep on impl_->condition until the recorded state satisfies the
 * test.
 */
#include "fakes/fake_discord/fake_discord.hpp"

#include "fakes/fake_discord/fake_discord_impl.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace qbh::testing {

namespace {

// Comparing the sizes first keeps std::equal inside b, as it gets no end for the second range. The
// casts matter because std::tolower is undefined for a negative char.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// An empty method matches every method, and an empty prefix every route. The prefix is compared as
// plain text, not by segment: one that ends in "channels/1" also matches "channels/10".
bool matches(const FakeDiscordRequest& request, const std::string& method, const std::string& prefix) {
  return (method.empty() || request.method == method) && request.route.starts_with(prefix);
}

}  // namespace

// HTTP header names ignore case, so "x-audit" finds "X-Audit". When a name was sent twice the
// first value wins; nullopt means absent, which differs from a header sent with an empty value.
std::optional<std::string> FakeDiscordRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

// impl_ is declared before token_ and so is initialized first: Impl gets the token while it is
// still whole, and the move into token_ comes after. Swapping the two members would hand Impl a
// moved-from string.
FakeDiscord::FakeDiscord(FakeGatewayOptions gateway, std::string token)
    : impl_(std::make_unique<Impl>(*this, std::move(gateway), token)), token_(std::move(token)) {}

FakeDiscord::~FakeDiscord() = default;

std::string FakeDiscord::api_url() const { return impl_->http.url("/api/v10"); }

std::string FakeDiscord::gateway_url() const {
  return gateway_url_for_host(impl_->gateway_options.tls ? "localhost" : "127.0.0.1");
}

std::string FakeDiscord::gateway_url_for_host(const std::string& host) const {
  return fmt::format("{}://{}:{}", impl_->gateway_options.tls ? "wss" : "ws", host, impl_->gateway_port());
}

// Entries are appended, so a second script for the same route stands beside the first and does not
// replace it.
void FakeDiscord::script(const std::string& method, const std::string& route, FakeDiscordReply reply, std::size_t times) {
  const std::lock_guard lock(impl_->mutex);
  impl_->scripts.push_back({method, route, std::move(reply), times});
}

void FakeDiscord::rate_limit(const std::string& method, const std::string& route_prefix, int limit,
                             std::chrono::milliseconds reset_after, const std::string& bucket) {
  const std::lock_guard lock(impl_->mutex);
  impl_->buckets.push_back({method, route_prefix, limit, reset_after, bucket, 0, {}});
}

// Overwrites what is left of an earlier call instead of adding to it: a call with times 3 followed
// by one with times 1 leaves a single forced 429.
void FakeDiscord::rate_limit_next(std::chrono::milliseconds retry_after, bool global, std::size_t times) {
  const std::lock_guard lock(impl_->mutex);
  impl_->forced = {retry_after, global, times};
}

void FakeDiscord::set_interaction_window(std::chrono::milliseconds window) {
  const std::lock_guard lock(impl_->mutex);
  impl_->interaction_window = window;
}

std::vector<FakeDiscordRequest> FakeDiscord::requests() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::vector<FakeDiscordRequest> FakeDiscord::requests_to(const std::string& method, const std::string& route_prefix) const {
  const std::lock_guard lock(impl_->mutex);
  std::vector<FakeDiscordRequest> out;
  for (const auto& request : impl_->requests) {
    if (matches(request, method, route_prefix)) out.push_back(request);
  }
  return out;
}

// Counts the matching requests since the fake started, not since this call. With 2 already
// recorded, waiting for one more takes a count of 3; a count of 2 returns true at once, because
// the condition is tested before the first sleep.
bool FakeDiscord::wait_for_requests(const std::string& method, const std::string& route_prefix, std::size_t count,
                                    std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->condition.wait_for(lock, limit, [&] {
    return static_cast<std::size_t>(std::count_if(impl_->requests.begin(), impl_->requests.end(), [&](const auto& request) {
             return matches(request, method, route_prefix);
           })) >= count;
  });
}

Json FakeDiscord::channel(std::uint64_t id) const {
  const std::lock_guard lock(impl_->mutex);
  const auto found = impl_->channels.find(id);
  return found == impl_->channels.end() ? Json() : found->second;
}

Json FakeDiscord::message(std::uint64_t channel, std::uint64_t id) const {
  const std::lock_guard lock(impl_->mutex);
  for (const auto& message : impl_->messages[channel]) {
    // Ids are decimal strings in Discord's JSON, since 64-bit values lose digits in clients that
    // read numbers as doubles; the integer is converted before the comparison.
    if (message["id"] == std::to_string(id)) return message;
  }
  // An unknown message gives a JSON null, like the null that channel and member give for an
  // unknown id.
  return nullptr;
}

std::vector<Json> FakeDiscord::messages(std::uint64_t channel) const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->messages[channel];
}

Json FakeDiscord::member(std::uint64_t user) const {
  const std::lock_guard lock(impl_->mutex);
  const auto found = impl_->members.find(user);
  return found == impl_->members.end() ? Json() : found->second;
}

std::vector<Json> FakeDiscord::roles() const {
  const std::lock_guard lock(impl_->mutex);
  std::vector<Json> out;
  for (const auto& [id, role] : impl_->roles) out.push_back(role);
  return out;
}

Json FakeDiscord::registered_commands() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->commands;
}

// Stores the member in the shape the interactions copy from: a user object beside role ids as
// strings. A known user id is replaced, roles included, and no gateway event goes out for the
// change.
void FakeDiscord::add_member(std::uint64_t user, const std::string& username, std::vector<std::uint64_t> roles) {
  Json role_ids = Json::array();
  for (const auto role : roles) role_ids.push_back(std::to_string(role));
  const std::lock_guard lock(impl_->mutex);
  impl_->members[user] = {{"user", fake_user_json(user, username)}, {"roles", std::move(role_ids)}};
}

namespace {

// Works on a copy, because the permissions belong to one interaction and must not stay in the
// stored member.
Json interaction_member(const Json& member, std::uint64_t permissions) {
  Json out = member;
  out["permissions"] = std::to_string(permissions);
  return out;
}

}  // namespace

std::uint64_t FakeDiscord::inject_command(const std::string& name, Json options, std::uint64_t user,
                                          std::uint64_t permissions, std::optional<std::uint64_t> guild, Json resolved) {
  return inject_command_at(kGeneralChannelId, name, std::move(options), user, permissions, guild, std::move(resolved));
}

std::uint64_t FakeDiscord::inject_command_in(std::uint64_t channel, const std::string& name, Json options,
                                             std::uint64_t user, std::uint64_t permissions, Json resolved) {
  return inject_command_at(channel, name, std::move(options), user, permissions, kGuildId, std::move(resolved));
}

// Builds and records a slash command, then sends it. The record goes into the map before the event
// leaves, so a client that answers at once already finds its id and token known.
std::uint64_t FakeDiscord::inject_command_at(std::uint64_t channel, const std::string& name, Json options,
                                             std::uint64_t user, std::uint64_t permissions,
                                             std::optional<std::uint64_t> guild, Json resolved) {
  Json interaction;
  {
    const std::lock_guard lock(impl_->mutex);
    Impl::InteractionRecord record;
    record.id = impl_->next_id();
    // The slash makes the token fit into one path segment only when the client percent-encodes it;
    // a client that pastes it in raw produces a different route.
    record.token = fmt::format("interaction-token.{}/x", record.id);
    record.type = 2;
    // The time for a first answer is measured from here, so a test that sets a short window should
    // do so before injecting.
    record.created = Impl::Clock::now();
    interaction = {{"id", std::to_string(record.id)},
                   {"application_id", std::to_string(kApplicationId)},
                   {"type", 2},
                   {"token", record.token},
                   {"version", 1},
                   {"channel_id", std::to_string(channel)},
                   {"data", {{"id", std::to_string(impl_->next_id())}, {"name", name}, {"type", 1}, {"options", std::move(options)}}}};
    // empty() holds for null and for {}, so a command without resolved objects carries no
    // "resolved" key at all.
    if (!resolved.empty()) interaction["data"]["resolved"] = std::move(resolved);
    const auto member = impl_->members.find(user);
    // A guild command carries "member" with its permissions, a direct message just "user". Without
    // a guild the permissions argument therefore has no effect. A user id nobody added is sent as
    // "stranger" without roles.
    if (guild) {
      interaction["guild_id"] = std::to_string(*guild);
      interaction["member"] = interaction_member(member != impl_->members.end() ? member->second
                                                                                 : Json{{"user", fake_user_json(user, "stranger")}, {"roles", Json::array()}},
                                                 permissions);
    } else {
      interaction["user"] = member != impl_->members.end() ? member->second["user"] : fake_user_json(user, "stranger");
    }
    impl_->interactions[record.id] = std::move(record);
  }
  // Read before the next line moves the interaction away; the record itself is gone with the scope
  // above.
  const auto id = std::stoull(interaction["id"].get<std::string>());
  dispatch("INTERACTION_CREATE", std::move(interaction));
  return id;
}

namespace {

// An interaction on a message the bot posted earlier in the general channel (a component's click,
// or the submission of a form opened from one), from `user`; recorded, and answered by its id.
Json message_interaction(FakeDiscord::Impl& impl, int type, Json data, std::uint64_t user,
                         std::optional<std::uint64_t> guild) {
  // Needs impl.mutex held by the caller, as it draws ids and changes messages and interactions.
  // Each call posts a fresh "panel" message, so two clicks injected in a row belong to two
  // different messages.
  const Json message = impl.new_message(FakeDiscord::kGeneralChannelId, {{"content", "panel"}});
  FakeDiscord::Impl::InteractionRecord record;
  record.id = impl.next_id();
  record.token = fmt::format("interaction-token.{}", record.id);
  record.type = type;
  record.created = FakeDiscord::Impl::Clock::now();
  // Ties the record to its message, so an answer that concerns the clicked message can be traced
  // to it.
  record.component_message = std::stoull(message["id"].get<std::string>());
  Json interaction = {{"id", std::to_string(record.id)},
                      {"application_id", std::to_string(FakeDiscord::kApplicationId)},
                      {"type", type},
                      {"token", record.token},
                      {"version", 1},
                      {"channel_id", std::to_string(FakeDiscord::kGeneralChannelId)},
                      {"message", message},
                      {"data", std::move(data)}};
  const auto member = impl.members.find(user);
  const Json known = member != impl.members.end() ? member->second : Json{{"user", fake_user_json(user, "stranger")}, {"roles", Json::array()}};
  if (guild) {
    interaction["guild_id"] = std::to_string(*guild);
    // The component and modal injectors take no permissions, so the member has none here:
    // "permissions" is "0".
    interaction["member"] = interaction_member(known, 0);
  } else {
    interaction["user"] = known["user"];
  }
  impl.interactions[record.id] = std::move(record);
  return interaction;
}

}  // namespace

std::uint64_t FakeDiscord::inject_component(const std::string& custom_id, int component_type, std::vector<std::string> values,
                                            std::uint64_t user, std::optional<std::uint64_t> guild) {
  Json data = {{"custom_id", custom_id}, {"component_type", component_type}};
  // A button click has no "values"; the key appears when a select menu's choices are given.
  if (!values.empty()) data["values"] = values;
  Json interaction;
  {
    const std::lock_guard lock(impl_->mutex);
    // Type 3 is Discord's message component interaction.
    interaction = message_interaction(*impl_, 3, std::move(data), user, guild);
  }
  const auto id = std::stoull(interaction["id"].get<std::string>());
  dispatch("INTERACTION_CREATE", std::move(interaction));
  return id;
}

void FakeDiscord::set_acknowledge_heartbeats(bool acknowledge) {
  const std::lock_guard lock(impl_->mutex);
  impl_->gateway_options.acknowledge_heartbeats = acknowledge;
}

// A code makes later Identify frames fail; nullopt lifts the refusal again.
void FakeDiscord::set_close_on_identify(std::optional<std::uint16_t> code) {
  const std::lock_guard lock(impl_->mutex);
  impl_->gateway_options.close_on_identify = code;
}

void FakeDiscord::set_session_start(int remaining, std::chrono::milliseconds reset_after) {
  const std::lock_guard lock(impl_->mutex);
  impl_->gateway_options.session_start_remaining = remaining;
  impl_->gateway_options.session_start_reset_after = reset_after;
}

std::vector<GatewayFrameRecord> FakeDiscord::frames() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->frames;
}

std::vector<GatewayFrameRecord> FakeDiscord::frames_with_op(int op) const {
  const std::lock_guard lock(impl_->mutex);
  std::vector<GatewayFrameRecord> out;
  for (const auto& frame : impl_->frames) {
    if (frame.op == op) out.push_back(frame);
  }
  return out;
}

std::vector<std::uint16_t> FakeDiscord::client_close_codes() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->client_closes;
}

int FakeDiscord::connections() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->connection_count;
}

// The predicate runs without the lock, because it usually calls readers such as frames(), which
// lock the same mutex and would block here for good.
bool FakeDiscord::wait_until(const std::function<bool()>& predicate, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(impl_->mutex);
  for (;;) {
    lock.unlock();
    if (predicate()) return true;
    lock.lock();
    // A change can land between the predicate and this wait, and its notification is then missed,
    // so each sleep is capped at 20 ms. With a limit of 50 ms and no notifications the predicate
    // runs at about 0, 20, 40 and 50 ms.
    if (impl_->condition.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20))) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      lock.unlock();
      // One last look, for a change that arrived during the final sleep.
      return predicate();
    }
  }
}

std::string FakeDiscord::interaction_token(std::uint64_t interaction) const {
  const std::lock_guard lock(impl_->mutex);
  const auto found = impl_->interactions.find(interaction);
  return found == impl_->interactions.end() ? std::string() : found->second.token;
}

// An unknown id and an interaction still unanswered both give an empty list, so a mistyped id
// looks like a missing answer.
std::vector<int> FakeDiscord::callbacks_of(std::uint64_t interaction) const {
  const std::lock_guard lock(impl_->mutex);
  const auto found = impl_->interactions.find(interaction);
  return found == impl_->interactions.end() ? std::vector<int>{} : found->second.callbacks;
}

std::vector<Json> FakeDiscord::answers_of(std::uint64_t interaction) const {
  const std::lock_guard lock(impl_->mutex);
  const auto found = impl_->interactions.find(interaction);
  return found == impl_->interactions.end() ? std::vector<Json>{} : found->second.answers;
}

void FakeDiscord::list_members_in_guild_create(std::size_t count) {
  const std::lock_guard lock(impl_->mutex);
  impl_->guild_create_members = count;
}

// The predicate is kept after this call returns, so whatever it captures by reference must outlive
// its use by the fake.
void FakeDiscord::script_matching(const std::string& method, const std::string& route,
                                  std::function<bool(const Json&)> matches, FakeDiscordReply reply) {
  const std::lock_guard lock(impl_->mutex);
  impl_->matching_scripts.push_back({method, route, std::move(matches), std::move(reply)});
}

std::uint64_t FakeDiscord::inject_modal_submit(const std::string& custom_id,
                                              std::vector<std::pair<std::string, std::string>> inputs, std::uint64_t user,
                                              std::optional<std::uint64_t> guild) {
  Json rows = Json::array();
  for (auto& [id, value] : inputs) {
    // Discord nests each text input (type 4) in an action row of its own (type 1): two inputs
    // become two rows, and no inputs leave "components" as an empty array.
    rows.push_back({{"type", 1}, {"components", Json::array({{{"type", 4}, {"custom_id", id}, {"value", value}}})}});
  }
  Json interaction;
  {
    const std::lock_guard lock(impl_->mutex);
    // Type 5 is a modal submission; its data has the form's custom id and the rows, without a
    // component_type.
    interaction = message_interaction(*impl_, 5, {{"custom_id", custom_id}, {"components", std::move(rows)}}, user, guild);
  }
  const auto id = std::stoull(interaction["id"].get<std::string>());
  dispatch("INTERACTION_CREATE", std::move(interaction));
  return id;
}

}  // namespace qbh::testing
