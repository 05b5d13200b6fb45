/*
 * Answers Discord's REST calls from in-memory state, so a client can talk real HTTP to a loopback
 * server. The HTTP handler turns a raw request into segments, a route and JSON; answer then takes
 * the mutex and lets the first taker reply: the token check, the rate limits, the scripted replies
 * and the role refusal, and last route_request, which reads and changes the guild's maps.
 * Interaction callbacks and webhook calls share one record per interaction, and a webhook call
 * works only once a callback has acknowledged it. Message bodies are checked against Discord's
 * limits before they are stored.
 */
#include "fakes/fake_discord/fake_discord_impl.hpp"

#include "core/text_match.hpp"

#include <httplib.h>

#include <fmt/format.h>

#include <algorithm>
#include <thread>

namespace qbh::testing {

namespace {

constexpr std::string_view kApiPrefix = "/api/v10";

// A null errors argument leaves that key out, so plain failures carry just message and code while
// form errors add the tree of fields. The headers stay empty here because answer appends the
// rate-limit ones at the end.
FakeDiscordReply error_reply(int status, std::int64_t code, const std::string& message, Json errors = nullptr) {
  Json body = {{"message", message}, {"code", code}};
  if (!errors.is_null()) body["errors"] = std::move(errors);
  return {status, std::move(body), {}};
}

FakeDiscordReply unknown(std::int64_t code, const std::string& what) { return error_reply(404, code, "Unknown " + what); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Works on a segment already cut at the slashes, so an encoded slash stays inside its segment
// instead of splitting it. For example, "%40me" gives "@me".
std::string decode_segment(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text. For "%4" at the very end i + 2 equals the size, so the
    // percent sign is copied as it stands, as it is before anything that is not hexadecimal.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::optional<std::uint64_t> id_of(const std::string& text) {
  // The largest 64-bit value has 20 digits, so longer texts are refused at once. A 20-digit number
  // above that value still makes stoull throw and ends as nullopt.
  if (text.empty() || text.size() > 20 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  try {
    return std::stoull(text);
  } catch (...) {
    return std::nullopt;
  }
}

// Both are defined near the end in a second unnamed namespace. Within one source file the two
// blocks are the same namespace, so these declarations name those functions.
std::optional<FakeDiscordReply> check_component_limits(const Json& component);
std::optional<FakeDiscordReply> check_modal_limits(const Json& modal);

// Discord's limits on a message body; the first breach answers 50035 with the field's path.
std::optional<FakeDiscordReply> check_message_limits(const Json& body) {
  const auto refuse = [](Json errors) {
    return error_reply(400, 50035, "Invalid Form Body", std::move(errors));
  };
  const auto max_length = [](std::size_t limit) {
    return Json{{"_errors", Json::array({{{"code", "BASE_TYPE_MAX_LENGTH"},
                                           {"message", fmt::format("Must be {} or fewer in length.", limit)}}})}};
  };
  // Discord counts characters, not bytes: an Arabic text of 2000 letters is within the limit.
  const auto length_of = [](const Json& value) {
    // A value that is not a string counts as 0, so a null title or content passes the limits.
    return value.is_string() ? text::code_point_count(value.get_ref<const std::string&>()) : 0;
  };
  // Later steps rely on this check: new_message and the edit loops read the body as an object. A
  // body that did not parse arrives here as null and gets a 400.
  if (!body.is_object()) return refuse(Json::object());
  if (body.contains("content") && length_of(body["content"]) > 2000) return refuse({{"content", max_length(2000)}});
  if (body.contains("embeds") && body["embeds"].is_array()) {
    const Json& embeds = body["embeds"];
    if (embeds.size() > 10) return refuse({{"embeds", max_length(10)}});
    // The sum runs over all embeds of the message. Two embeds with descriptions of 3500 letters
    // each pass the 4096 limit one by one, but together they make 7000 and the message is refused.
    std::size_t total = 0;
    for (std::size_t i = 0; i < embeds.size(); ++i) {
      const Json& embed = embeds[i];
      const std::string index = std::to_string(i);
      // The embed's position becomes an object key, so a title that is too long in the second
      // embed is reported under embeds, then "1", then title.
      const auto field_error = [&](const std::string& name, std::size_t limit) {
        return refuse({{"embeds", {{index, {{name, max_length(limit)}}}}}});
      };
      if (!embed.is_object()) return refuse({{"embeds", {{index, max_length(0)}}}});
      if (embed.contains("title")) {
        if (length_of(embed["title"]) > 256) return field_error("title", 256);
        total += length_of(embed["title"]);
      }
      if (embed.contains("description")) {
        if (length_of(embed["description"]) > 4096) return field_error("description", 4096);
        total += length_of(embed["description"]);
      }
      if (embed.contains("footer") && embed["footer"].is_object() && embed["footer"].contains("text")) {
        if (length_of(embed["footer"]["text"]) > 2048) return field_error("footer", 2048);
        total += length_of(embed["footer"]["text"]);
      }
      if (embed.contains("fields") && embed["fields"].is_array()) {
        if (embed["fields"].size() > 25) return field_error("fields", 25);
        for (const auto& field : embed["fields"]) {
          if (!field.is_object()) continue;
          // A missing name or value counts as empty here and is not refused.
          if (length_of(field.value("name", Json(""))) > 256) return field_error("fields", 256);
          if (length_of(field.value("value", Json(""))) > 1024) return field_error("fields", 1024);
          total += length_of(field.value("name", Json(""))) + length_of(field.value("value", Json("")));
        }
      }
    }
    if (total > 6000) return refuse({{"embeds", max_length(6000)}});
  }
  if (body.contains("components") && body["components"].is_array()) {
    const Json& rows = body["components"];
    if (rows.size() > 5) return refuse({{"components", max_length(5)}});
    for (const auto& row : rows) {
      if (!row.is_object() || !row.contains("components") || !row["components"].is_array()) continue;
      if (row["components"].size() > 5) return refuse({{"components", max_length(5)}});
      for (const auto& component : row["components"]) {
        if (!component.is_object()) continue;
        if (component.contains("custom_id") && length_of(component["custom_id"]) > 100) {
          return refuse({{"components", max_length(100)}});
        }
        // Too many options are caught here under the plain path "components". A select menu with
        // no options passes this line and is refused by check_component_limits, which also knows
        // the lower bound.
        if (component.contains("options") && component["options"].is_array() && component["options"].size() > 25) {
          return refuse({{"components", max_length(25)}});
        }
        if (auto refused = check_component_limits(component)) return refused;
      }
    }
  }
  return std::nullopt;
}

// Ids go out as strings, as Discord sends them, because large 64-bit values lose precision in many
// JSON readers. A channel without a parent still has the parent_id key, with an explicit null.
Json channel_json(std::uint64_t id, const std::string& name, int type, std::optional<std::uint64_t> parent) {
  return {{"id", std::to_string(id)},
          {"type", type},
          {"name", name},
          {"guild_id", std::to_string(FakeDiscord::kGuildId)},
          {"parent_id", parent ? Json(std::to_string(*parent)) : Json()}};
}

Json role_json(std::uint64_t id, const std::string& name, int position, bool managed = false) {
  return {{"id", std::to_string(id)}, {"name", name}, {"color", 0}, {"position", position},
          {"managed", managed},       {"permissions", "0"}};
}

}  // namespace

// Ordinary users get no bot key at all, rather than one set to false.
Json fake_user_json(std::uint64_t id, const std::string& username, bool bot) {
  Json user = {{"id", std::to_string(id)}, {"username", username}, {"discriminator", "0"}, {"avatar", nullptr}};
  if (bot) user["bot"] = true;
  return user;
}

// Takes no lock, so once the servers run the caller must hold the mutex. The maps are ordered by
// id, so a member limit keeps the lowest ids, while member_count still gives the full number: 3
// members with a limit of 1 give one entry and a count of 3.
Json fake_guild_json(const FakeDiscord::Impl& impl) {
  Json channels = Json::array();
  for (const auto& [id, channel] : impl.channels) channels.push_back(channel);
  Json roles = Json::array();
  for (const auto& [id, role] : impl.roles) roles.push_back(role);
  Json members = Json::array();
  for (const auto& [id, member] : impl.members) {
    if (impl.guild_create_members && members.size() >= *impl.guild_create_members) break;
    members.push_back(member);
  }
  return {{"id", std::to_string(FakeDiscord::kGuildId)},
          {"name", FakeDiscord::kGuildName},
          {"member_count", impl.members.size()},
          {"channels", std::move(channels)},
          {"roles", std::move(roles)},
          {"members", std::move(members)}};
}

// The guild is filled and the routes are installed before either server starts, since a request
// may arrive as soon as HTTP is listening. Until then no handler can see the state, so no lock is
// taken.
FakeDiscord::Impl::Impl(FakeDiscord& fake, FakeGatewayOptions options, std::string bot_token)
    : owner(fake), gateway_options(std::move(options)), token(std::move(bot_token)) {
  channels[kGeneralChannelId] = channel_json(kGeneralChannelId, "general", 0, std::nullopt);
  channels[kStatusChannelId] = channel_json(kStatusChannelId, "status", 0, kCategoryId);
  channels[kCategoryId] = channel_json(kCategoryId, "Support", 4, std::nullopt);
  // The everyone role shares the guild's id, as on Discord. The bot's role at 3 stands above
  // Member at 1 and Staff at 2, so with the role hierarchy on the bot can delete those two but not
  // its own.
  roles[kGuildId] = role_json(kGuildId, "@everyone", 0);
  roles[kMemberRoleId] = role_json(kMemberRoleId, "Member", 1);
  roles[kStaffRoleId] = role_json(kStaffRoleId, "Staff", 2);
  roles[kBotRoleId] = role_json(kBotRoleId, kBotName, 3, true);
  members[kOwnerUserId] = {{"user", fake_user_json(kOwnerUserId, "owner")}, {"roles", {std::to_string(kStaffRoleId)}}};
  members[kMemberUserId] = {{"user", fake_user_json(kMemberUserId, "member")}, {"roles", Json::array()}};
  members[kBotUserId] = {{"user", fake_user_json(kBotUserId, kBotName, true)}, {"roles", {std::to_string(kBotRoleId)}}};
  install_routes();
  http.start("fake Discord");
  start_gateway();
}

void FakeDiscord::Impl::install_routes() {
  // Runs on the HTTP server's threads. The shared state is touched inside answer, and the steps
  // around it work on this request's own data, so they need no lock.
  const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    FakeDiscordRequest request;
    request.method = req.method;
    request.target = req.target;
    std::string_view path(req.target);
    // The query is cut off before the split, so code that needs it must search target. With
    // "/api/v10/channels/12?limit=5" the segments become channels and 12, and the route becomes
    // "/channels/12".
    path = path.substr(0, path.find('?'));
    if (path.starts_with(kApiPrefix)) path.remove_prefix(kApiPrefix.size());
    std::string route;
    while (!path.empty()) {
      path.remove_prefix(1);
      const auto end = path.find('/');
      request.segments.push_back(decode_segment(path.substr(0, end)));
      route += "/" + request.segments.back();
      path = end == std::string_view::npos ? std::string_view{} : path.substr(end);
    }
    request.route = route;
    for (const auto& [name, value] : req.headers) request.headers.emplace_back(name, value);
    request.body = req.body;
    // With exceptions turned off, bad JSON comes back as a discarded value. Turning that into null
    // lets the later is_object and is_array checks refuse it like any other body of the wrong
    // type.
    if (!req.body.empty()) request.json = Json::parse(req.body, nullptr, false);
    if (request.json.is_discarded()) request.json = nullptr;

    const FakeDiscordReply reply = answer(request);
    // The wait comes after answer has released the mutex, so one slow reply does not hold up other
    // requests or a test that reads the state.
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    res.status = reply.status;
    // A raw body goes out unchanged, so a reply can carry text that is not valid JSON. A null body
    // sends no content, which the 204 replies need.
    if (reply.raw_body) {
      res.set_content(*reply.raw_body, "application/json");
    } else if (!reply.body.is_null()) {
      res.set_content(reply.body.dump(), "application/json");
    }
  };
  auto& routes = http.routes();
  // The pattern does not filter by path, so a call to an unknown route also reaches answer, where
  // it is recorded and gets its 404.
  routes.Get(".*", handler);
  routes.Post(".*", handler);
  routes.Put(".*", handler);
  routes.Patch(".*", handler);
  routes.Delete(".*", handler);
}

// Holds the mutex for the whole decision, and std::mutex is not recursive, so the helpers called
// from here must not lock it again. The order of the branches is the precedence: a bad token uses
// up no rate limit, and a rate-limited request leaves the scripted replies for the retry.
FakeDiscordReply FakeDiscord::Impl::answer(FakeDiscordRequest& request) {
  const std::lock_guard lock(mutex);
  FakeDiscordReply reply;
  std::vector<std::pair<std::string, std::string>> limit_headers;
  if (request.header("Authorization") != "Bot " + token) {
    reply = error_reply(401, 0, "401: Unauthorized");
  } else if (auto limited = check_rate_limits(request, limit_headers)) {
    reply = std::move(*limited);
  } else if (auto matched = matching_reply(request)) {
    reply = std::move(*matched);
  } else if (auto refused = role_hierarchy_refusal(request)) {
    // Stands before the plain scripts, so a scripted reply for deleting a role is reached just
    // when the hierarchy lets the request through. A matching script still wins over the refusal.
    reply = std::move(*refused);
  } else {
    const auto scripted = std::find_if(scripts.begin(), scripts.end(), [&](const Scripted& entry) {
      return entry.method == request.method && entry.route == request.route;
    });
    if (scripted != scripts.end()) {
      reply = scripted->reply;
      // An entry that starts at 0 stays for good; one that starts at 2 replies twice and is then
      // removed. The reply is copied first because erase destroys the entry that holds it.
      if (scripted->remaining > 0 && --scripted->remaining == 0) scripts.erase(scripted);
    } else {
      reply = route_request(request);
    }
  }
  // Added whichever branch replied, so scripted replies show the bucket's use as well. Recording
  // comes after this point so that the stored request has its final status, and changed then wakes
  // whoever waits on the condition.
  reply.headers.insert(reply.headers.end(), limit_headers.begin(), limit_headers.end());
  request.status = reply.status;
  requests.push_back(request);
  changed();
  return reply;
}

std::optional<FakeDiscordReply> FakeDiscord::Impl::check_rate_limits(
    const FakeDiscordRequest& request, std::vector<std::pair<std::string, std::string>>& headers) {
  const auto seconds = [](std::chrono::milliseconds wait) { return fmt::format("{:.3f}", wait.count() / 1000.0); };
  // Forced refusals come before the buckets and use none of their allowance. Each takes one from
  // remaining, whatever the method or route, and normal counting resumes at 0.
  if (forced.remaining > 0) {
    --forced.remaining;
    FakeDiscordReply reply = error_reply(429, 0, "You are being rate limited.");
    reply.body["retry_after"] = forced.retry_after.count() / 1000.0;
    reply.body["global"] = forced.global;
    // Removes the code that error_reply put in, so this body has the same keys as the bucket's 429
    // further down.
    reply.body.erase("code");
    headers.emplace_back("Retry-After", seconds(forced.retry_after));
    if (forced.global) {
      headers.emplace_back("X-RateLimit-Global", "true");
      headers.emplace_back("X-RateLimit-Scope", "global");
    } else {
      headers.emplace_back("X-RateLimit-Scope", "shared");
    }
    return reply;
  }
  const auto now = Clock::now();
  for (auto& bucket : buckets) {
    if (bucket.method != request.method || !request.route.starts_with(bucket.prefix)) continue;
    // The window is fixed, not sliding, and opens with the first request after the previous one
    // has run out. With a limit of 2 per 1000 ms, requests at 0 and 900 ms use it up, one at 950
    // ms is refused with 50 ms left, and one at 1000 ms opens a new window.
    if (now - bucket.window_start >= bucket.reset_after) {
      bucket.window_start = now;
      bucket.used = 0;
    }
    // Rounded up, because rounding down would send a client back before the window has ended: 0.4
    // ms left is reported as 0.001 seconds, not 0.000.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(bucket.window_start + bucket.reset_after - now);
    headers.emplace_back("X-RateLimit-Limit", std::to_string(bucket.limit));
    headers.emplace_back("X-RateLimit-Bucket", bucket.name);
    headers.emplace_back("X-RateLimit-Reset-After", seconds(left));
    if (bucket.used >= bucket.limit) {
      headers.emplace_back("X-RateLimit-Remaining", "0");
      headers.emplace_back("X-RateLimit-Scope", "user");
      headers.emplace_back("Retry-After", seconds(left));
      FakeDiscordReply reply{429, {{"message", "You are being rate limited."}, {"retry_after", left.count() / 1000.0}, {"global", false}}, {}};
      return reply;
    }
    // A refused request has already returned, so retrying during a refusal does not add to the
    // count. The header below tells what is left after this request: 1 and then 0 for a limit of
    // 2.
    ++bucket.used;
    headers.emplace_back("X-RateLimit-Remaining", std::to_string(bucket.limit - bucket.used));
  }
  return std::nullopt;
}

// The body must be an object, since value throws on other types; callers check the limits first or
// build the body themselves. The returned message is a copy of the stored one, so whoever keeps it
// must refresh it after an edit, as the interaction code does with original.
Json FakeDiscord::Impl::new_message(std::uint64_t channel, const Json& body) {
  Json message = {{"id", std::to_string(next_id())},
                  {"channel_id", std::to_string(channel)},
                  {"guild_id", std::to_string(kGuildId)},
                  {"author", fake_user_json(kBotUserId, kBotName, true)},
                  {"content", body.value("content", Json(""))},
                  {"embeds", body.value("embeds", Json::array())},
                  {"components", body.value("components", Json::array())}};
  if (body.contains("flags")) message["flags"] = body["flags"];
  messages[channel].push_back(message);
  return message;
}

FakeDiscordReply FakeDiscord::Impl::route_request(FakeDiscordRequest& request) {
  const auto& s = request.segments;
  const std::string& m = request.method;
  const auto n = s.size();
  // The size is tested before the comparison, so a pattern may ask for a segment the request does
  // not have.
  const auto is = [&](std::size_t i, const char* word) { return n > i && s[i] == word; };

  if (n == 2 && is(0, "gateway") && is(1, "bot")) {
    return {200,
            {{"url", owner.gateway_url()},
             {"shards", 1},
             {"session_start_limit",
              {{"total", gateway_options.session_start_total},
               {"remaining", gateway_options.session_start_remaining},
               {"reset_after", gateway_options.session_start_reset_after.count()},
               {"max_concurrency", 1}}}},
            {}};
  }
  if (n == 2 && is(0, "users") && is(1, "@me") && m == "GET") return {200, fake_user_json(kBotUserId, kBotName, true), {}};
  if (n == 3 && is(0, "applications") && is(2, "commands") && m == "PUT") {
    if (s[1] != std::to_string(kApplicationId)) return unknown(10002, "Application");
    if (!request.json.is_array()) return error_reply(400, 50035, "Invalid Form Body");
    // A PUT replaces the whole command set instead of merging into it. The stored list is the body
    // as sent; the ids go just into the answer and are new on each call.
    commands = request.json;
    Json answered = Json::array();
    for (auto command : commands) {
      command["id"] = std::to_string(next_id());
      command["application_id"] = std::to_string(kApplicationId);
      answered.push_back(std::move(command));
    }
    return {200, std::move(answered), {}};
  }
  if (n == 4 && is(0, "interactions") && is(3, "callback") && m == "POST") return interaction_callback(request);
  if (n >= 3 && is(0, "webhooks")) return webhook(request);

  if (n >= 2 && is(0, "channels")) {
    const auto channel_id = id_of(s[1]);
    // This must come before the subscript below, which would create an empty channel for an
    // unknown id.
    if (!channel_id || channels.count(*channel_id) == 0) return unknown(10003, "Channel");
    Json& channel = channels[*channel_id];
    if (n == 2 && m == "PATCH") {
      if (request.json.is_object() && request.json.contains("name")) channel["name"] = request.json["name"];
      return {200, channel, {}};
    }
    if (n == 2 && m == "DELETE") {
      // Copied before the erase, which leaves the channel reference dangling.
      Json gone = channel;
      channels.erase(*channel_id);
      return {200, gone, {}};
    }
    if (n == 3 && is(2, "messages") && m == "POST") {
      if (auto refused = check_message_limits(request.json)) return *refused;
      return {200, new_message(*channel_id, request.json), {}};
    }
    if (n == 4 && is(2, "messages") && m == "PATCH") {
      const auto message_id = id_of(s[3]);
      for (auto& message : messages[*channel_id]) {
        if (message_id && message["id"] == std::to_string(*message_id)) {
          if (auto refused = check_message_limits(request.json)) return *refused;
          // The merge is shallow: a key in the body replaces the old value whole, and keys it
          // lacks stay. An edit with an empty embeds array clears the embeds and keeps the
          // content.
          for (const auto& [key, value] : request.json.items()) message[key] = value;
          return {200, message, {}};
        }
      }
      return unknown(10008, "Message");
    }
  }
  if (n >= 2 && is(0, "guilds")) {
    const auto guild_id = id_of(s[1]);
    if (!guild_id || *guild_id != kGuildId) return unknown(10004, "Guild");
    if (n == 2 && m == "GET") {
      Json guild = {{"id", std::to_string(kGuildId)}, {"name", kGuildName}};
      // Searches target because segments and route no longer hold the query.
      if (request.target.find("with_counts=true") != std::string::npos) guild["approximate_member_count"] = members.size();
      return {200, std::move(guild), {}};
    }
    if (n == 2 && m == "PATCH") return {200, {{"id", std::to_string(kGuildId)}, {"name", kGuildName}}, {}};
    if (n == 3 && is(2, "channels")) {
      if (m == "GET") {
        Json list = Json::array();
        for (const auto& [id, channel] : channels) list.push_back(channel);
        return {200, std::move(list), {}};
      }
      if (m == "POST") {
        if (!request.json.is_object() || !request.json.contains("name") || !request.json["name"].is_string()) {
          return error_reply(400, 50035, "Invalid Form Body", {{"name", {{"_errors", {{{"code", "BASE_TYPE_REQUIRED"}, {"message", "This field is required"}}}}}}});
        }
        const auto id = next_id();
        std::optional<std::uint64_t> parent;
        // A parent_id that is absent, null or not a decimal string leaves the channel without a
        // parent.
        if (request.json.contains("parent_id") && request.json["parent_id"].is_string()) parent = id_of(request.json["parent_id"]);
        Json channel = channel_json(id, request.json["name"], request.json.value("type", 0), parent);
        if (request.json.contains("topic")) channel["topic"] = request.json["topic"];
        if (request.json.contains("permission_overwrites")) channel["permission_overwrites"] = request.json["permission_overwrites"];
        channels[id] = channel;
        return {201, std::move(channel), {}};
      }
    }
    if (n == 3 && is(2, "roles")) {
      if (m == "GET") {
        Json list = Json::array();
        for (const auto& [id, role] : roles) list.push_back(role);
        return {200, std::move(list), {}};
      }
      if (m == "POST") {
        const auto id = next_id();
        // A body with no name, or one that is not an object, gives a role called "new role". The
        // position is the number of roles before the insertion, so with the four starting roles
        // the first new one gets 4.
        Json role = role_json(id, request.json.is_object() ? request.json.value("name", std::string("new role")) : "new role",
                              static_cast<int>(roles.size()));
        if (request.json.is_object() && request.json.contains("color")) role["color"] = request.json["color"];
        roles[id] = role;
        return {200, std::move(role), {}};
      }
    }
    if (n == 4 && is(2, "roles") && m == "DELETE") {
      const auto role = id_of(s[3]);
      // erase returns how many entries it removed, so one call both deletes the role and detects
      // an unknown one. Deleting the same id twice gives 204 and then 404.
      if (!role || roles.erase(*role) == 0) return unknown(10011, "Role");
      return {204, nullptr, {}};
    }
    if (n >= 4 && is(2, "members")) {
      const auto user = id_of(s[3]);
      if (!user || members.count(*user) == 0) return unknown(10007, "Member");
      Json& member = members[*user];
      if (n == 4 && m == "GET") return {200, member, {}};
      if (n == 6 && is(4, "roles")) {
        const auto role = id_of(s[5]);
        if (!role || roles.count(*role) == 0) return unknown(10011, "Role");
        Json& held = member["roles"];
        const Json role_text = std::to_string(*role);
        const auto found = std::find(held.begin(), held.end(), role_text);
        // Both methods can be repeated: a role already held is not added again, removing one not
        // held changes nothing, and the answer is 204 either way.
        if (m == "PUT" && found == held.end()) held.push_back(role_text);
        if (m == "DELETE" && found != held.end()) held.erase(found);
        if (m == "PUT" || m == "DELETE") return {204, nullptr, {}};
      }
    }
  }
  // Also reached for a known channel or guild when no method and path above fits, such as a GET on
  // a single channel.
  return error_reply(404, 0, "404: Not Found");
}

// route_request admits four segments here, so the id and the token can be read without a size
// check. The order of the checks picks the error: an acknowledged interaction answers 40060 even
// after its window has passed, while a late first callback gets 10062.
FakeDiscordReply FakeDiscord::Impl::interaction_callback(const FakeDiscordRequest& request) {
  const auto id = id_of(request.segments[1]);
  const auto found = id ? interactions.find(*id) : interactions.end();
  if (found == interactions.end() || found->second.token != request.segments[2]) {
    return unknown(10062, "interaction");
  }
  InteractionRecord& interaction = found->second;
  if (interaction.acknowledged) return error_reply(400, 40060, "Interaction has already been acknowledged.");
  if (Clock::now() - interaction.created > interaction_window) return unknown(10062, "interaction");
  if (!request.json.is_object() || !request.json.contains("type") || !request.json["type"].is_number_integer()) {
    return error_reply(400, 50035, "Invalid Form Body");
  }
  const int type = request.json["type"];
  const Json data = request.json.value("data", Json::object());
  if (type == 4 || type == 7) {
    if (auto refused = check_message_limits(data)) return *refused;
  }
  if (type == 9) {
    if (auto refused = check_modal_limits(data)) return *refused;
  }
  // Set once the window, the type and the limits have passed, so a callback refused for its body
  // can be corrected and sent again within the window.
  interaction.acknowledged = true;
  interaction.callbacks.push_back(type);
  if (type == 4 || type == 7 || type == 9) interaction.answers.push_back(data);
  // Type 4 stores the full message, and type 5 an empty one with the given flags for a later
  // @original edit to fill. Types 6 and 7 make the component's own message the original, and just
  // 7 changes it now. Type 9 sets no original, so an @original edit after it gets 10008.
  if (type == 4) {
    interaction.original = new_message(kGeneralChannelId, data);
  } else if (type == 5) {
    interaction.original = new_message(kGeneralChannelId, Json{{"content", ""}, {"flags", data.value("flags", 0)}});
  } else if (type == 6 || type == 7) {
    for (auto& message : messages[kGeneralChannelId]) {
      if (message["id"] == std::to_string(interaction.component_message)) {
        if (type == 7) {
          for (const auto& [key, value] : data.items()) message[key] = value;
        }
        // Copied after the merge, so original holds the new values.
        interaction.original = message;
      }
    }
  }
  return {204, nullptr, {}};
}

// These calls name the interaction by its token, not its id, so the records are searched one by
// one. An unacknowledged or expired interaction gets the same 10015 as an unknown token; the
// default lifetime is 15 minutes.
FakeDiscordReply FakeDiscord::Impl::webhook(const FakeDiscordRequest& request) {
  const auto& s = request.segments;
  if (s[1] != std::to_string(kApplicationId)) return unknown(10015, "Webhook");
  InteractionRecord* interaction = nullptr;
  for (auto& [id, record] : interactions) {
    if (record.token == s[2]) interaction = &record;
  }
  if (interaction == nullptr || !interaction->acknowledged || Clock::now() - interaction->created > token_lifetime) {
    return unknown(10015, "Webhook");
  }
  if (auto refused = check_message_limits(request.json)) return *refused;
  if (s.size() == 3 && request.method == "POST") {
    interaction->answers.push_back(request.json);
    // A follow-up is a new message in the general channel and leaves original as it was, so
    // @original still means the first response.
    return {200, new_message(kGeneralChannelId, request.json), {}};
  }
  if (s.size() == 5 && s[3] == "messages" && s[4] == "@original" && request.method == "PATCH") {
    interaction->answers.push_back(request.json);
    for (auto& message : messages[kGeneralChannelId]) {
      // The null test must come first: a subscript on a null original would turn it into an
      // object. After the edit the copy in original is renewed to match the stored message.
      if (!interaction->original.is_null() && message["id"] == interaction->original["id"]) {
        for (const auto& [key, value] : request.json.items()) message[key] = value;
        interaction->original = message;
        return {200, message, {}};
      }
    }
    return unknown(10008, "Message");
  }
  return error_reply(405, 0, "405: Method Not Allowed");
}

// Entries are tried in the order they were added and are not used up. The predicate runs while
// answer holds the mutex, so one that locks it again would deadlock.
std::optional<FakeDiscordReply> FakeDiscord::Impl::matching_reply(const FakeDiscordRequest& request) const {
  for (const auto& entry : matching_scripts) {
    if (entry.method == request.method && entry.route == request.route && entry.matches(request.json)) return entry.reply;
  }
  return std::nullopt;
}

namespace {

std::size_t characters(const Json& value) {
  return value.is_string() ? text::code_point_count(value.get_ref<const std::string&>()) : 0;
}

// The field is used as a single key, so "components.options.label" appears in the error as one
// dotted name and not as nested objects, unlike the embed errors of check_message_limits.
FakeDiscordReply too_long(const std::string& field, std::size_t limit) {
  return error_reply(400, 50035, "Invalid Form Body",
                     {{field, {{"_errors", Json::array({{{"code", "BASE_TYPE_MAX_LENGTH"},
                                                         {"message", fmt::format("Must be {} or fewer in length.", limit)}}})}}}});
}

FakeDiscordReply out_of_bounds(const std::string& field, std::size_t low, std::size_t high) {
  return error_reply(400, 50035, "Invalid Form Body",
                     {{field, {{"_errors", Json::array({{{"code", "BASE_TYPE_BAD_LENGTH"},
                                                         {"message", fmt::format("Must be between {} and {} in length.", low, high)}}})}}}});
}

// A component's own bounds, in characters: button labels 80, a select menu's 1 to 25 options with
// labels and values of 100 and a placeholder of 150, a text input's label of 45.
std::optional<FakeDiscordReply> check_component_limits(const Json& component) {
  // A component without a type counts as 0, which none of the checks below match, so it passes.
  const int type = component.value("type", 0);
  if (type == 2 && characters(component.value("label", Json(""))) > 80) return too_long("components.label", 80);
  if (type == 3) {
    const Json options = component.value("options", Json::array());
    if (!options.is_array() || options.empty() || options.size() > 25) return out_of_bounds("components.options", 1, 25);
    for (const auto& option : options) {
      if (!option.is_object()) return out_of_bounds("components.options", 1, 25);
      if (characters(option.value("label", Json(""))) > 100) return too_long("components.options.label", 100);
      if (characters(option.value("value", Json(""))) > 100) return too_long("components.options.value", 100);
    }
    if (characters(component.value("placeholder", Json(""))) > 150) return too_long("components.placeholder", 150);
  }
  if (type == 4 && characters(component.value("label", Json(""))) > 45) return too_long("components.label", 45);
  return std::nullopt;
}

// A modal: a custom id of 100, a title of 45, 1 to 5 rows of text inputs.
std::optional<FakeDiscordReply> check_modal_limits(const Json& modal) {
  // Both keys must be present, but a value that is not a string counts as length 0 and passes the
  // limits that follow.
  if (!modal.is_object() || !modal.contains("custom_id") || !modal.contains("title")) {
    return error_reply(400, 50035, "Invalid Form Body");
  }
  if (characters(modal["custom_id"]) > 100) return too_long("custom_id", 100);
  if (characters(modal["title"]) > 45) return too_long("title", 45);
  const Json rows = modal.value("components", Json::array());
  if (!rows.is_array() || rows.empty() || rows.size() > 5) return out_of_bounds("components", 1, 5);
  for (const auto& row : rows) {
    if (!row.is_object() || !row.contains("components") || !row["components"].is_array()) return out_of_bounds("components", 1, 5);
    for (const auto& field : row["components"]) {
      // Other component types are refused inside a modal, even those a message would take, so the
      // call below has just the label of 45 left to check.
      if (!field.is_object() || field.value("type", 0) != 4) return error_reply(400, 50035, "Invalid Form Body");
      if (auto refused = check_component_limits(field)) return refused;
    }
  }
  return std::nullopt;
}

}  // namespace

}  // namespace qbh::testing
