#include "fxserver/server_status.hpp"

#include "core/http_client.hpp"
#include "core/json_decode.hpp"
#include "core/json_parse.hpp"
#include "fxserver/executable.hpp"
#include "platform/peers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

namespace qbh::fxserver {

namespace stdfs = std::filesystem;

namespace {

constexpr const char* kInfoPath = "/info.json";
constexpr const char* kUrlTemplate = "http://127.0.0.1:{}{}";
constexpr std::string_view kBannerMarker = "v1.0.0.";
constexpr std::int32_t kDefaultMaxPlayers = 32;
// Both ends count as success: 299 passes and 300 is refused.
constexpr int kFirstSuccessStatus = 200;
constexpr int kLastSuccessStatus = 299;

constexpr const char* kSourceRunning = "running";
constexpr const char* kSourceDirectory = "directory";
constexpr const char* kVersionNotDetected = "Could not detect installed FXServer artifact version";
constexpr const char* kConnectFailed = "Failed to connect to FXServer: {}";
constexpr const char* kServerError = "FXServer returned error: {}";
constexpr const char* kParseFailed = "Failed to parse FXServer response: {}";
constexpr const char* kReplyTooLarge = "the reply is larger than {} bytes";

}  // namespace

// Sets exactly one member of the result. The two callbacks note why they stopped the transfer, and
// these notes are turned into the failure afterwards.
Fetched fetch_fxserver(std::string_view path, const StatusQueryOptions& options) {
  http::ClientOptions client_options;
  // With the same value for both limits, a slow connect uses up time meant for the reply instead
  // of adding to it.
  client_options.connect_timeout = options.request_timeout;
  client_options.total_timeout = options.request_timeout;
  client_options.max_redirects = options.max_redirects;
  http::Client client(client_options);

  http::Request request;
  request.url = fxserver_url(path, options.port.value_or(platform::peers::fxserver_port()));
  std::optional<int> refused_status;
  bool got_head = false;
  bool too_large = false;
  std::string body;
  auto sent = client.send_streaming(
      request,
      [&](const http::Response& head) {
        got_head = true;
        if (head.status < kFirstSuccessStatus || head.status > kLastSuccessStatus) {
          // Kept as a number so that the failure can carry the status with its reason phrase; the
          // body of such a reply is not collected.
          refused_status = head.status;
          return false;
        }
        return true;
      },
      [&](std::string_view chunk) {
        // Tested before the append, so the body never outgrows the limit. With 1048576 allowed and
        // 1048570 held, a chunk of 6 bytes still fits and one of 10 ends the transfer.
        if (body.size() + chunk.size() > options.max_reply_bytes) {
          too_large = true;
          return false;
        }
        body.append(chunk);
        return true;
      });
  // The notes of the callbacks come before `sent`: a stop made on purpose would otherwise be
  // reported as a transport failure.
  if (refused_status) return {std::nullopt, FetchFailure{FetchStage::status, http::status_text(*refused_status)}};
  if (too_large) {
    return {std::nullopt, FetchFailure{FetchStage::body, fmt::format(kReplyTooLarge, options.max_reply_bytes)}};
  }
  if (!sent) {
    // Once the head has arrived, a failure belongs to reading the body.
    return {std::nullopt, FetchFailure{got_head ? FetchStage::body : FetchStage::connect, sent.error()}};
  }
  return {std::move(body), std::nullopt};
}

namespace {

// Parses a reply object, refusing a repeated key among those the record reads.
Result<Json> parse_reply(std::string_view body, std::initializer_list<std::string_view> read_keys) {
  json_parse::Options options;
  options.duplicates = json_parse::DuplicateMembers::refuse_top_level;
  // Must name the same keys as the from_json that follows; a field read there but not listed here
  // would escape the check for repeats.
  options.checked_members.assign(read_keys.begin(), read_keys.end());
  return json_parse::parse(body, options);
}

// The one field of "/info.json" that names the build.
struct VersionReply {
  std::optional<std::string> server;

  static Result<VersionReply> from_json(const Json& value) {
    json_decode::RecordReader reader(value, "InfoJson");
    VersionReply reply;
    reply.server = reader.optional<std::string>("server");
    if (reader.error()) return *reader.error();
    return reply;
  }
};

// Every failure, from a refused connection to a banner without a build, becomes an empty result,
// which sends the caller on to the folders.
std::optional<std::string> running_build(const StatusQueryOptions& options) {
  const Fetched fetched = fetch_fxserver(kInfoPath, options);
  if (!fetched.body) return std::nullopt;
  return build_from_info(*fetched.body);
}

bool path_exists(const stdfs::path& path) {
  // The error_code form does not throw on a file system error; a path that cannot be examined
  // counts as absent.
  std::error_code error;
  return stdfs::exists(path, error);
}

// The last name of the path, ignoring trailing separators and "." components; none for "/" or "..".
std::optional<std::string> last_component(stdfs::path path) {
  // "artifacts/7290/" has an empty last name, so one step up gives "artifacts/7290" and then
  // "7290". The test for a relative part ends the loop at "/", whose parent is itself.
  while (path.has_relative_path() && (path.filename().empty() || path.filename() == ".")) {
    path = path.parent_path();
  }
  const stdfs::path name = path.filename();
  if (name.empty() || name == "..") return std::nullopt;
  return name.string();
}

std::optional<std::uint32_t> build_from_folders(const stdfs::path& server) {
  // The given folder wins over its sub-folders, even over one with a greater number, provided it
  // holds the program and its name gives a build number. Failing either, the scan below decides.
  if (path_exists(top_level_program(server))) {
    if (const auto name = last_component(server)) {
      if (const auto build = parse_build_number(*name)) return build;
    }
  }
  // The artifact sub-folder with the greatest build number; on a tie the first listed stays.
  std::uint32_t best = 0;
  std::error_code error;
  stdfs::directory_iterator it(server, error);
  // A folder that cannot be opened sets the error and the loop is not entered; a failing step ends
  // the scan but keeps the best build found so far.
  for (const stdfs::directory_iterator end{}; !error && it != end; it.increment(error)) {
    // Separate from the loop's error, so one unreadable entry is skipped without ending the scan.
    std::error_code entry_error;
    if (!it->is_directory(entry_error) || entry_error) continue;
    // A sub-folder without the program is passed over however high its number: an empty 9000 loses
    // to a complete 7290.
    if (!path_exists(top_level_program(it->path()))) continue;
    const auto build = parse_build_number(it->path().filename().string());
    if (build && *build > best) best = *build;
  }
  // Zero stands for "none found", so a sub-folder numbered 0 is not reported.
  if (best == 0) return std::nullopt;
  return best;
}

Json installed_version(std::string version, const char* source) {
  Json result = Json::object();
  result["version"] = std::move(version);
  result["source"] = source;
  return result;
}

}  // namespace

Result<InfoResponse> InfoResponse::from_json(const Json& value) {
  json_decode::RecordReader reader(value, "InfoResponse");
  InfoResponse info;
  info.clients = reader.optional<std::int32_t>("clients");
  info.sv_maxclients = reader.optional<std::string>("sv_maxclients");
  info.hostname = reader.optional<std::string>("hostname");
  // One check after the last read covers all the fields; a record with any field in error is not
  // returned in part.
  if (reader.error()) return *reader.error();
  return info;
}

Result<InfoResponse> InfoResponse::parse(std::string_view body) {
  auto value = parse_reply(body, {"clients", "sv_maxclients", "hostname"});
  if (!value) return std::move(value).take_error();
  return from_json(*value);
}

Result<DynamicResponse> DynamicResponse::from_json(const Json& value) {
  json_decode::RecordReader reader(value, "DynamicResponse");
  DynamicResponse dynamic;
  dynamic.clients = reader.optional<std::int32_t>("clients");
  if (reader.error()) return *reader.error();
  return dynamic;
}

Result<DynamicResponse> DynamicResponse::parse(std::string_view body) {
  auto value = parse_reply(body, {"clients"});
  if (!value) return std::move(value).take_error();
  return from_json(*value);
}

Result<Json> read_players_list(std::string_view body) {
  auto players = json_parse::parse(body);
  if (!players) return std::move(players).take_error();
  // Only the outer shape is checked. An empty array is a valid answer, and the entries are handed
  // on unread.
  if (!players->is_array()) return json_decode::invalid_type(*players, "a sequence");
  return std::move(*players);
}

std::optional<std::int32_t> parse_max_clients(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  // The sign is taken off by hand because from_chars accepts none for an unsigned type.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // Nothing is trimmed: "", "+", " 32" and "32a" are all refused here.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t magnitude = 0;
  const auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // With digits assured above, this catches numbers too long for 64 bits.
  if (failure != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  // A negative number may be one larger: "-2147483648" passes and "2147483648" does not. The
  // 64-bit step below keeps the negation from overflowing.
  if (magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
  const auto signed_magnitude = static_cast<std::int64_t>(magnitude);
  return static_cast<std::int32_t>(negative ? -signed_magnitude : signed_magnitude);
}

std::optional<std::string> build_from_banner(std::string_view banner) {
  const std::size_t marker = banner.find(kBannerMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  const std::string_view rest = banner.substr(marker + kBannerMarker.size());
  const auto end = std::find_if(rest.begin(), rest.end(), [](char c) { return c < '0' || c > '9'; });
  // "v1.0.0.7290 linux" gives "7290". If no digit follows the first marker the result is empty,
  // and a later marker is not tried.
  if (end == rest.begin()) return std::nullopt;
  return std::string(rest.begin(), end);
}

std::optional<std::string> build_from_info(std::string_view body) {
  auto parsed = parse_reply(body, {"server"});
  if (!parsed) return std::nullopt;
  auto reply = VersionReply::from_json(*parsed);
  if (!reply || !reply->server) return std::nullopt;
  return build_from_banner(*reply->server);
}

std::string fxserver_url(std::string_view path) { return fxserver_url(path, platform::peers::fxserver_port()); }

std::string fxserver_url(std::string_view path, std::uint16_t port) { return fmt::format(kUrlTemplate, port, path); }

Result<Json> get_installed_artifact_version(const std::string& server_path, const StatusQueryOptions& options) {
  // Why the running server did not answer is of no interest: the folders are the fall-back.
  if (auto build = running_build(options)) return installed_version(std::move(*build), kSourceRunning);
  const auto build = build_from_folders(stdfs::path(server_path));
  if (!build) return make_error(kVersionNotDetected);
  // The folder build is a number and becomes text here, so "version" is a string from either
  // source.
  return installed_version(std::to_string(*build), kSourceDirectory);
}

Result<Json> get_fxserver_player_count(const StatusQueryOptions& options) {
  const Fetched fetched = fetch_fxserver(kInfoPath, options);
  if (fetched.failure) {
    switch (fetched.failure->stage) {
      case FetchStage::connect:
        return make_error(kConnectFailed, fetched.failure->cause);
      case FetchStage::status:
        return make_error(kServerError, fetched.failure->cause);
      case FetchStage::body:
        return make_error(kParseFailed, fetched.failure->cause);
    }
  }
  // A fetch without a failure has a body, so the empty default only satisfies the type.
  auto info = InfoResponse::parse(fetched.body.value_or(""));
  if (!info) return make_error(kParseFailed, info.error());

  Json count = Json::object();
  count["players"] = info->clients.value_or(0);
  const auto slots = info->sv_maxclients ? parse_max_clients(*info->sv_maxclients) : std::nullopt;
  // Slots that are missing or unreadable do not fail the query: "48" gives 48, "abc" gives the
  // default 32. A missing player number likewise counts as 0 above.
  count["maxPlayers"] = slots.value_or(kDefaultMaxPlayers);
  // Written as null when absent, so the key is present in every result.
  count["serverName"] = info->hostname ? Json(*info->hostname) : Json(nullptr);
  return count;
}

}  // namespace qbh::fxserver
