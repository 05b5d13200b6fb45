// Requests to the bridge server as its HTTP server hands them on once read: the screen on the head
// (Host, Origin, the health check), then the route table with every route over a real bot database
// in a scratch folder, as the server runs them. The input is the whitelist mode, the method, the
// target, the Host value and the Content-Type (a line "-" for none), then the body, one per line,
// the body taking the rest. Discord is never called: the state has no client, as for a token that
// cannot be sent, so member lookups answer as a refused token does.
#include "discord_bot/bridge/bridge_service.hpp"
#include "discord_bot/db/connect.hpp"
#include "discord_bot/db/db_key.hpp"
#include "discord_bot/db/schema.hpp"
#include "http_server/url_text.hpp"
#include "support/fuzz_support.hpp"

#include <atomic>
#include <memory>
#include <string>

namespace qbh::fuzz {

namespace {

namespace bot = qbh::discord_bot;

constexpr std::uint16_t kPort = 9870;

struct Bridge {
  Scratch scratch{"bridge_request"};
  std::shared_ptr<bot::LocalServerState> state;
  http_server::Service service;

  Bridge() {
    auto pool = bot::connect_bot_database(scratch.path() / "discord_bot.db", bot::derive_bot_db_key("fuzzing"));
    require(pool.ok(), "the bot database opens");
    require(bot::create_bot_tables(**pool).ok(), "the bot tables are made");
    state = std::make_shared<bot::LocalServerState>(bot::LocalServerState{
        *pool, std::make_shared<bot::WhitelistModeCell>("approved"), std::make_shared<bot::TextCell>("token"),
        std::make_shared<bot::TextCell>("900000000000000001"), std::make_shared<bot::WhitelistRoleCell>("1"), nullptr,
        std::make_shared<bot::OwnRoleChanges>(std::chrono::seconds(30))});
    auto port = std::make_shared<std::atomic<std::uint16_t>>(kPort);
    service = bot::bridge_service([held = state] { return held; }, port);
  }
};

void add_field(http_server::Request& request, const char* name, std::string_view line) {
  if (line != "-") request.fields.push_back(http_server::Field{name, std::string(line)});
}

}  // namespace

void target_bridge_request(Input input) {
  static const Bridge bridge;
  const auto parts = split_parts(as_text(input), 6, "\n");
  if (parts.size() < 5) return;
  bridge.state->whitelist_mode->write(std::string(parts[0]));
  http_server::Request request;
  request.method = parts[1];
  request.target = parts[2];
  add_field(request, "Host", parts[3]);
  add_field(request, "Content-Type", parts[4]);
  if (parts.size() == 6) request.body = parts[5];
  if (auto screened = bridge.service.screen(request)) {
    require(screened->status == 403 || http_server::path_of(request.target) == "/health",
            "the screen answers only refusals and the health check");
    return;
  }
  require(request.header("host").has_value(), "no request without a Host gets past the screen");
  if (request.body.size() > bridge.service.max_body_bytes) return;
  const auto reply = bridge.service.handle(request);
  require(reply.status >= 200 && reply.status < 600, "every request gets a status");
  require(reply.status != 500 || http_server::path_of(request.target).ends_with("/complete"),
          "only a refused completion answers 500");
}

}  // namespace qbh::fuzz
