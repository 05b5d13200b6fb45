#pragma once
// What the local FXServer says about itself over its HTTP port: the installed build (with the
// artifact folders as fall-back) and the players online out of the slots. The reply readers are
// shared with the tunnel statistics loop and the Discord bot's status display.
#include "core/json.hpp"
#include "core/result.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qbh::fxserver {

// The fields of "/info.json" that are read. All optional; other keys are ignored; a read key given
// twice makes the reply invalid.
struct InfoResponse {
  std::optional<std::int32_t> clients;
  std::optional<std::string> sv_maxclients;
  std::optional<std::string> hostname;

  static Result<InfoResponse> from_json(const Json& value);
  // The reply body as received; the error text is the parser's.
  static Result<InfoResponse> parse(std::string_view body);
};

// "/dynamic.json": only the players online are read.
struct DynamicResponse {
  std::optional<std::int32_t> clients;

  static Result<DynamicResponse> from_json(const Json& value);
  static Result<DynamicResponse> parse(std::string_view body);
};

// "/players.json": the list of the players online, each as FXServer describes it; the error text is
// the parser's, or that the reply is no list.
Result<Json> read_players_list(std::string_view body);

// The slots of "sv_maxclients": an optional sign, then decimal digits only, within 32 bits.
std::optional<std::int32_t> parse_max_clients(std::string_view text);

// The build number that follows the first "v1.0.0." of FXServer's version banner, digits as written.
std::optional<std::string> build_from_banner(std::string_view banner);

// The running build from an "/info.json" body: its "server" banner read by build_from_banner; none
// for a body that is not such a reply.
std::optional<std::string> build_from_info(std::string_view body);

struct StatusQueryOptions {
  // A stopped FXServer delays the version look-up by at most this before the folders are asked.
  std::chrono::milliseconds request_timeout{2000};
  // FXServer's replies are a few kilobytes; a peer that sends far more is cut off.
  std::size_t max_reply_bytes = std::size_t{1024} * 1024;
  // Another port on 127.0.0.1 than FXServer's configured one.
  std::optional<std::uint16_t> port;
  // Redirects followed at most; 0 keeps every request on the address it was made to.
  long max_redirects = 10;
};

// Where a query of FXServer failed, so each caller can word it its own way.
enum class FetchStage { connect, status, body };
struct FetchFailure {
  FetchStage stage;
  std::string cause;  // for `status`, the status with its reason phrase ("404 Not Found")
};

struct Fetched {
  std::optional<std::string> body;
  std::optional<FetchFailure> failure;
};

// One GET of FXServer's local endpoint on a fresh client: the body of a 2xx reply, or where it failed.
Fetched fetch_fxserver(std::string_view path, const StatusQueryOptions& options = {});

// "http://127.0.0.1:{port}{path}" with FXServer's port.
std::string fxserver_url(std::string_view path);
// The same on the given port.
std::string fxserver_url(std::string_view path, std::uint16_t port);

// InstalledArtifactVersion: {"version", "source"}.
Result<Json> get_installed_artifact_version(const std::string& server_path, const StatusQueryOptions& options = {});
// PlayerCountInfo: {"players", "maxPlayers", "serverName"}.
Result<Json> get_fxserver_player_count(const StatusQueryOptions& options = {});

}  // namespace qbh::fxserver
