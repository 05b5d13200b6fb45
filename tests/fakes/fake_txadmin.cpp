/*
 * Plays a web panel with a password login, cookie sessions, a CSRF token and a settings store.
 * Each GET or POST is logged and checked against the scripted faults; unless a fault brings its
 * own reply, handle() picks one from the login, the settings, the scripted routes or the built-in
 * answers. Script, sessions, settings and log are shared between test and server threads under
 * mutex_. The request handler takes that lock twice, for logging and for handling, so a scripted
 * delay in between blocks nobody; the functions below handle() rely on it being held.
 */
#include "fakes/fake_txadmin.hpp"

#include <fmt/format.h>
#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace qbh::testing {

namespace {

using namespace std::chrono_literals;

constexpr int kOk = 200;
constexpr int kBadRequest = 400;
constexpr int kNotFound = 404;
constexpr int kInternalServerError = 500;
constexpr int kServiceUnavailable = 503;
constexpr int kHexBase = 16;
constexpr std::size_t kPercentEscapeLength = 3;
constexpr std::int64_t kNumericCsrfToken = 123456;

constexpr const char* kLoginPath = "/auth/password";
constexpr const char* kSettingsPath = "/settings/configs";
constexpr std::string_view kSettingsCardPrefix = "/settings/configs/";
constexpr const char* kCsrfHeader = "x-txadmin-csrftoken";
constexpr std::string_view kFormContentType = "application/x-www-form-urlencoded";

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Once a first character is found, the search for the last one cannot fail, so the length is at
// least 1.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Turns plus signs into spaces and decodes percent escapes; a percent sign without two hex digits
// after it stays as it is. "a+b%21%zz" becomes "a b!%zz".
std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + kPercentEscapeLength <= text.size()) {
      const std::string hex(text.substr(i + 1, 2));
      if (std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
        out += static_cast<char>(std::stoi(hex, nullptr, kHexBase));
        // Skips the two digits; the loop's own increment steps past the percent sign.
        i += 2;
      } else {
        out += '%';
      }
    } else {
      out += text[i];
    }
  }
  return out;
}

// Empty pairs are skipped, a name without an equals sign gets an empty value and the first of
// repeated names wins: "a=1&&b&a=2" gives a as "1" and b as "".
std::map<std::string, std::string> parse_form(std::string_view body) {
  std::map<std::string, std::string> fields;
  while (!body.empty()) {
    const auto amp = body.find('&');
    const std::string_view pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view{} : body.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    // Decoding comes after splitting, so an escaped separator stays part of its value:
    // "password=x%26y" gives "x&y".
    fields.emplace(form_decode(pair.substr(0, eq)),
                   eq == std::string_view::npos ? std::string{} : form_decode(pair.substr(eq + 1)));
  }
  return fields;
}

// Shared by the session check and the logout fault, so a client cannot tell a scripted logout from
// a real one by the shape of the body.
TxAdminReply logout_reply(std::string reason) {
  return TxAdminReply::json(Json{{"logout", true}, {"reason", std::move(reason)}});
}

// The stored configs as an object, whatever a test put there.
Json& object_member(Json& parent, const std::string& key) {
  // Indexing inserts null for a missing key, which the next line turns into an object. A stored
  // value of another type is replaced, and its content lost.
  Json& member = parent[key];
  if (!member.is_object()) member = Json::object();
  return member;
}

}  // namespace

TxAdminReply TxAdminReply::json(const Json& value, int status) {
  TxAdminReply reply;
  reply.status = status;
  reply.body = value.dump();
  return reply;
}

TxAdminReply TxAdminReply::text(int status, std::string body, std::string content_type) {
  TxAdminReply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.content_type = std::move(content_type);
  return reply;
}

TxAdminFault TxAdminFault::answer(TxAdminReply reply) { return TxAdminFault{0ms, std::move(reply)}; }

TxAdminFault TxAdminFault::server_error() {
  return answer(TxAdminReply::text(kInternalServerError, "Internal Server Error"));
}

TxAdminFault TxAdminFault::malformed_json() {
  TxAdminReply reply;
  // Breaks off where a value should follow, so a parser runs into the end of the input.
  reply.body = R"({"storedConfigs": {"whitelist": )";
  return answer(std::move(reply));
}

TxAdminFault TxAdminFault::logout(std::string reason) { return answer(logout_reply(std::move(reason))); }

// Without a reply the request is handled as usual once the delay has passed, so its effects still
// happen.
TxAdminFault TxAdminFault::slow(std::chrono::milliseconds delay) { return TxAdminFault{delay, std::nullopt}; }

std::optional<std::string> TxAdminRecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

FakeTxAdmin::FakeTxAdmin(std::string username, std::string password)
    : username_(std::move(username)),
      password_(std::move(password)),
      stored_configs_(Json::object()),
      default_configs_(Json{{"whitelist", {{"mode", "disabled"}, {"rejectionMessage", ""}, {"discordRoles", Json::array()}}}}),
      save_answer_(TxAdminReply::json(Json{{"type", "success"}, {"msg", "Settings saved."}})) {
  const auto serve = [this](const httplib::Request& request, httplib::Response& response) {
    // httplib has already removed the query from request.path, which faults and routes are matched
    // against; request.target still carries it.
    TxAdminRecordedRequest recorded{request.method, request.path,         request.target, {},
                                    request.body,   std::chrono::steady_clock::now()};
    // Appended as pairs, so a repeated header such as a second Cookie is kept.
    for (const auto& [name, value] : request.headers) recorded.headers.emplace_back(name, value);
    const std::string content_type = request.get_header_value("Content-Type");
    // A prefix test, so a content type followed by "; charset=UTF-8" still counts as a form.
    const auto form = content_type.starts_with(kFormContentType) ? parse_form(request.body)
                                                                 : std::map<std::string, std::string>{};

    std::optional<TxAdminFault> fault;
    {
      const std::lock_guard lock(mutex_);
      // Logged before the fault is applied, so requests that are delayed or failed on purpose show
      // up too.
      requests_.push_back(recorded);
      if (const auto found = faults_.find(request.path); found != faults_.end()) {
        // Copied out first, because the erase below destroys the entry.
        fault = found->second.fault;
        // Counts the uses left. With 2, the first request leaves 1, the second removes the entry
        // and the third is handled normally. A count of 0 matches neither branch, so that fault
        // stays until it is replaced or cleared.
        if (found->second.remaining == 1) {
          faults_.erase(found);
        } else if (found->second.remaining > 1) {
          --found->second.remaining;
        }
      }
    }
    // Waits without the lock, so other requests and the test's calls go on. False means the server
    // is stopping.
    if (fault && fault->delay > 0ms && !pause(fault->delay)) {
      response.status = kServiceUnavailable;
      return;
    }
    TxAdminReply reply;
    // A scripted reply bypasses handle(): a login answered this way opens no session and a save
    // stores nothing.
    if (fault && fault->reply) {
      reply = *fault->reply;
    } else {
      // Held for the whole of handle(), so a request sees one consistent state and a login or save
      // takes effect as a unit.
      const std::lock_guard lock(mutex_);
      reply = handle(recorded, content_type, form);
    }
    response.status = reply.status;
    // The response headers are a multimap, so several Set-Cookie headers all go out.
    for (const auto& [name, value] : reply.headers) response.headers.emplace(name, value);
    if (!reply.body.empty()) response.set_content(reply.body, reply.content_type.c_str());
  };
  http_.routes().Get(".*", serve);
  http_.routes().Post(".*", serve);

  // Comes after the routes and the initial state are in place, since requests may arrive from here
  // on.
  http_.start("fake txAdmin");
}

FakeTxAdmin::~FakeTxAdmin() = default;

std::string FakeTxAdmin::base_url() const { return http_.url(); }

void FakeTxAdmin::set_credentials(std::string username, std::string password) {
  const std::lock_guard lock(mutex_);
  username_ = std::move(username);
  password_ = std::move(password);
}

void FakeTxAdmin::set_login(TxAdminLoginScript script) {
  const std::lock_guard lock(mutex_);
  login_script_ = std::move(script);
}

// last_session_ is left alone, so the cookie and token getters still return the expired values,
// which now lead to the logout reply.
void FakeTxAdmin::expire_sessions() {
  const std::lock_guard lock(mutex_);
  sessions_.clear();
}

std::size_t FakeTxAdmin::successful_logins() const {
  const std::lock_guard lock(mutex_);
  return logins_;
}

std::optional<std::string> FakeTxAdmin::last_session_cookie() const {
  const std::lock_guard lock(mutex_);
  if (!last_session_) return std::nullopt;
  // Built with the cookie name the script holds now, as authenticated() does. A new login script
  // with another name therefore also changes what existing sessions must send.
  return login_script_.cookie_name + "=" + last_session_->id;
}

std::optional<std::string> FakeTxAdmin::last_csrf_token() const {
  const std::lock_guard lock(mutex_);
  if (!last_session_) return std::nullopt;
  return last_session_->csrf_token;
}

// With nullopt, settings() leaves the member out altogether, until a save creates the object
// again.
void FakeTxAdmin::set_stored_configs(std::optional<Json> configs) {
  const std::lock_guard lock(mutex_);
  stored_configs_ = std::move(configs);
}

void FakeTxAdmin::set_default_configs(std::optional<Json> configs) {
  const std::lock_guard lock(mutex_);
  default_configs_ = std::move(configs);
}

std::optional<Json> FakeTxAdmin::stored_configs() const {
  const std::lock_guard lock(mutex_);
  return stored_configs_;
}

void FakeTxAdmin::set_save_answer(TxAdminReply reply) {
  const std::lock_guard lock(mutex_);
  save_answer_ = std::move(reply);
}

// Looked up after the login, the session check and the settings paths, so a route cannot replace
// those and needs a logged-in client. A fault on the path can.
void FakeTxAdmin::route(const std::string& method, const std::string& path, TxAdminReply reply) {
  const std::lock_guard lock(mutex_);
  routes_[{method, path}] = std::move(reply);
}

// Keyed by path alone, so it hits GET and POST alike, and a new fault replaces the one already
// waiting on that path.
void FakeTxAdmin::fault(const std::string& path, TxAdminFault fault, std::size_t times) {
  const std::lock_guard lock(mutex_);
  faults_[path] = ScriptedFault{std::move(fault), times};
}

void FakeTxAdmin::clear_faults() {
  const std::lock_guard lock(mutex_);
  faults_.clear();
}

std::vector<TxAdminRecordedRequest> FakeTxAdmin::requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<TxAdminRecordedRequest> FakeTxAdmin::requests_to(std::string_view path) const {
  const std::lock_guard lock(mutex_);
  std::vector<TxAdminRecordedRequest> matching;
  std::copy_if(requests_.begin(), requests_.end(), std::back_inserter(matching),
               [path](const TxAdminRecordedRequest& request) { return request.path == path; });
  return matching;
}

bool FakeTxAdmin::pause(std::chrono::milliseconds limit) { return http_.pause(limit); }

// Runs with mutex_ held. The login must come before the session check, since a client has no
// session yet at that point.
TxAdminReply FakeTxAdmin::handle(const TxAdminRecordedRequest& request, const std::string& content_type,
                                 const std::map<std::string, std::string>& form) {
  if (request.method == "POST" && request.path == kLoginPath) return login(request, content_type, form);
  if (!authenticated(request)) return logout_reply("session expired or CSRF token wrong");
  if (request.method == "GET" && request.path == kSettingsPath) return settings();
  if (request.method == "POST" && request.path.starts_with(kSettingsCardPrefix)) return save_settings(request.body);
  // Asked before the built-in answers, so a test can script its own reply for a path such as
  // "/player/kick".
  if (const auto found = routes_.find({request.method, request.path}); found != routes_.end()) return found->second;
  if (auto answer = recorded_answer(request)) return *answer;
  return TxAdminReply::json(Json{{"error", "not found"}}, kNotFound);
}

// Takes the credentials from a form or, for other content types, from a JSON body. Missing fields
// get a 400, while a wrong name or password gets the status the script sets.
TxAdminReply FakeTxAdmin::login(const TxAdminRecordedRequest& request, const std::string& content_type,
                                const std::map<std::string, std::string>& form) {
  std::optional<std::string> user;
  std::optional<std::string> pass;
  if (content_type.starts_with(kFormContentType)) {
    if (const auto found = form.find("username"); found != form.end()) user = found->second;
    if (const auto found = form.find("password"); found != form.end()) pass = found->second;
  } else {
    // Parsed without exceptions: broken JSON gives a value that is not an object and ends in the
    // 400 below.
    const Json body = Json::parse(request.body, nullptr, false);
    // contains() has to come before the index, because indexing a const object with a missing key
    // is undefined.
    if (body.is_object() && body.contains("username") && body["username"].is_string() && body.contains("password") &&
        body["password"].is_string()) {
      user = body["username"].get<std::string>();
      pass = body["password"].get<std::string>();
    }
  }
  if (!user || !pass) return TxAdminReply::json(Json{{"error", "Invalid request"}}, kBadRequest);
  if (*user != username_ || *pass != password_) {
    return TxAdminReply::json(Json{{"error", "Wrong username or password!"}}, login_script_.refused_status);
  }

  // Raised before the ids are made, so they start at 1: on port 40123 the first login gets
  // "session-40123-1" and "csrf-40123-1".
  ++logins_;
  Session session{fmt::format("session-{}-{}", http_.port(), logins_), fmt::format("csrf-{}-{}", http_.port(), logins_)};
  // Added to the list, not put in place of the last one, so earlier logins stay valid until
  // expire_sessions().
  sessions_.push_back(session);
  last_session_ = session;

  Json body = Json{{"success", true}};
  switch (login_script_.csrf) {
    case TxAdminLoginScript::Csrf::string:
      body["csrfToken"] = session.csrf_token;
      break;
    case TxAdminLoginScript::Csrf::number:
      // Changes only what the reply shows. The session still expects its own string token, so
      // sending this number back leads to the logout reply.
      body["csrfToken"] = kNumericCsrfToken;
      break;
    case TxAdminLoginScript::Csrf::missing:
      break;
  }
  TxAdminReply reply = TxAdminReply::json(body, kOk);
  // These go out ahead of the session cookie, so a client has to find its cookie by name and not
  // by position.
  for (const auto& cookie : login_script_.extra_cookies) reply.headers.emplace_back("Set-Cookie", cookie);
  if (login_script_.set_session_cookie) {
    reply.headers.emplace_back("Set-Cookie",
                               fmt::format("{}={}; Path=/; HttpOnly; SameSite=Lax", login_script_.cookie_name, session.id));
  }
  return reply;
}

// Token and cookie must belong to the same session; a token from one login with the cookie from
// another is refused. Without a token header the cookies are not looked at.
bool FakeTxAdmin::authenticated(const TxAdminRecordedRequest& request) const {
  std::optional<std::string> token;
  std::vector<std::string> cookies;
  for (const auto& [name, value] : request.headers) {
    // The first token header counts; later ones are ignored.
    if (iequals(name, kCsrfHeader) && !token) token = value;
    if (!iequals(name, "Cookie")) continue;
    std::string_view rest = value;
    // Splits the header at semicolons and trims each part: "a=1; b=2" gives "a=1" and "b=2", which
    // are compared whole with name=id below.
    while (!rest.empty()) {
      const auto semicolon = rest.find(';');
      cookies.emplace_back(trim(rest.substr(0, semicolon)));
      rest = semicolon == std::string_view::npos ? std::string_view{} : rest.substr(semicolon + 1);
    }
  }
  if (!token) return false;
  return std::any_of(sessions_.begin(), sessions_.end(), [&](const Session& session) {
    const std::string expected = login_script_.cookie_name + "=" + session.id;
    return session.csrf_token == *token && std::find(cookies.begin(), cookies.end(), expected) != cookies.end();
  });
}

TxAdminReply FakeTxAdmin::settings() const {
  Json body = Json::object();
  if (stored_configs_) body["storedConfigs"] = *stored_configs_;
  if (default_configs_) body["defaultConfigs"] = *default_configs_;
  return TxAdminReply::json(body);
}

// Merges the changes into the stored configs key by key, then applies the resets. The cards come
// from the body; the one named in the request path plays no part.
TxAdminReply FakeTxAdmin::save_settings(const std::string& text) {
  const Json body = Json::parse(text, nullptr, false);
  // The whole shape is checked before anything changes, so a rejected body leaves the store as it
  // was.
  if (!body.is_object() || !body.contains("changes") || !body["changes"].is_object() || !body.contains("resetKeys") ||
      !body["resetKeys"].is_array()) {
    return TxAdminReply::json(Json{{"type", "danger"}, {"message", "Invalid request body"}}, kBadRequest);
  }
  if (!stored_configs_ || !stored_configs_->is_object()) stored_configs_ = Json::object();
  for (const auto& [card, changes] : body["changes"].items()) {
    if (!changes.is_object()) continue;
    Json& stored = object_member(*stored_configs_, card);
    // Keys the request does not name survive: a stored mode "a" and x 1, changed with mode "b",
    // become mode "b" and x 1. A value that is itself an object is replaced whole.
    for (const auto& [key, value] : changes.items()) stored[key] = value;
  }
  // Runs after the changes, so a key that is both changed and reset ends up removed.
  for (const auto& reset : body["resetKeys"]) {
    if (!reset.is_string()) continue;
    const std::string dotted = reset.get<std::string>();
    // Splits at the first dot: "whitelist.mode" removes mode from the whitelist card, and "a.b.c"
    // removes the key "b.c" from card a. Entries without a dot are ignored.
    const auto dot = dotted.find('.');
    if (dot == std::string::npos) continue;
    const std::string card = dotted.substr(0, dot);
    if (stored_configs_->contains(card) && (*stored_configs_)[card].is_object()) {
      (*stored_configs_)[card].erase(dotted.substr(dot + 1));
    }
  }
  // The scripted answer does not undo the changes above; even one that reports a failure comes
  // after the store was updated.
  return save_answer_;
}

void FakeTxAdmin::set_players(Json players) {
  const std::lock_guard lock(mutex_);
  players_ = std::move(players);
}

// Fixed answers for the player and command paths; nullopt sends handle() on to its 404. The search
// returns the whole player list whatever the query asks for, and the posts report success without
// looking at their body.
std::optional<TxAdminReply> FakeTxAdmin::recorded_answer(const TxAdminRecordedRequest& request) const {
  static const std::vector<std::string> kAnsweredPosts = {"/player/kick", "/player/ban", "/player/warn",
                                                          "/fxserver/commands"};
  if (request.method == "GET" && request.path == "/player/search") return TxAdminReply::json(players_);
  if (request.method == "POST" &&
      std::find(kAnsweredPosts.begin(), kAnsweredPosts.end(), request.path) != kAnsweredPosts.end()) {
    return TxAdminReply::json(Json{{"success", true}});
  }
  return std::nullopt;
}

}  // namespace qbh::testing
