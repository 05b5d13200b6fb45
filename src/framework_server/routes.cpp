/*
 * Builds the table that ties each method and path of the API to its handler and to the kind of
 * body read beforehand. The body kind decides what a handler may rely on: with none the body is
 * neither parsed nor checked, while the JSON kinds guarantee a parsed value. Parameters reach the
 * handler by position, so the order of the braces in a pattern is part of the contract with it.
 */
#include "framework_server/routes.hpp"

#include "framework_server/config_routes.hpp"
#include "framework_server/player_routes.hpp"
#include "framework_server/record_routes.hpp"
#include "framework_server/society_routes.hpp"

namespace qbh::framework_server {

Router framework_routes() {
  namespace config = config_routes;
  namespace players = player_routes;
  namespace records = record_routes;
  namespace society = society_routes;
  Router router;
  router.add("GET", "/api/health", BodyKind::none, config::health);
  router.add("GET", "/api/config/all", BodyKind::none, config::all);
  router.add("GET", "/api/config/jobs", BodyKind::none, config::jobs);
  router.add("GET", "/api/config/gangs", BodyKind::none, config::gangs);
  router.add("GET", "/api/config/economy", BodyKind::none, config::economy);
  router.add("GET", "/api/config/server", BodyKind::none, config::server);
  router.add("GET", "/api/config/features", BodyKind::none, config::features);
  // The one route that insists on an array. A valid JSON object sent here is refused with 422
  // before the handler runs.
  router.add("POST", "/api/config/features/sync", BodyKind::json_array, config::sync_features);
  // any_json admits every JSON value, so a bare true or a number gets as far as the handler, which
  // has to check the shape itself.
  router.add("PUT", "/api/config/features/{name}", BodyKind::any_json, config::set_feature);
  // Inventory and vehicles share one handler, so a change to it shows on both paths.
  router.add("GET", "/api/config/inventory", BodyKind::none, config::empty_list);
  router.add("GET", "/api/config/vehicles", BodyKind::none, config::empty_list);
  router.add("PUT", "/api/config/{category}", BodyKind::any_json, config::set_category);
  router.add("POST", "/api/players", BodyKind::any_json, players::create_player);
  router.add("GET", "/api/players/{license}", BodyKind::none, players::get_player);
  router.add("PUT", "/api/players/{license}", BodyKind::any_json, players::update_player);
  router.add("DELETE", "/api/players/{license}", BodyKind::none, players::delete_player);
  // "/api/characters/by-license/exists" fits this pattern and the next one. Static segments go
  // before parameters, so it is read here as a license.
  router.add("GET", "/api/characters/by-license/{license}", BodyKind::none, players::characters_by_license);
  router.add("GET", "/api/characters/{citizenid}/exists", BodyKind::none, players::character_exists);
  router.add("POST", "/api/characters", BodyKind::any_json, players::create_character);
  router.add("GET", "/api/characters/{citizenid}", BodyKind::none, players::get_character);
  router.add("PUT", "/api/characters/{citizenid}", BodyKind::any_json, players::update_character);
  router.add("DELETE", "/api/characters/{citizenid}", BodyKind::none, players::delete_character);
  router.add("GET", "/api/groups", BodyKind::none, records::list_groups);
  router.add("POST", "/api/groups", BodyKind::any_json, records::add_group);
  // The license arrives as params.at(0) and the group as params.at(1); swapping the braces would
  // swap them in the handler.
  router.add("DELETE", "/api/groups/{license}/{group}", BodyKind::none, records::remove_group);
  router.add("POST", "/api/logs/event", BodyKind::any_json, records::log_event);
  router.add("POST", "/api/logs/transaction", BodyKind::any_json, records::log_transaction);
  router.add("GET", "/api/transactions/{citizenid}", BodyKind::none, records::list_transactions);
  router.add("GET", "/api/society", BodyKind::none, society::list_accounts);
  router.add("POST", "/api/society", BodyKind::any_json, society::upsert_account);
  router.add("GET", "/api/society/{name}/transactions", BodyKind::none, society::list_transactions);
  router.add("GET", "/api/society/{name}", BodyKind::none, society::get_account);
  router.add("PUT", "/api/society/{name}", BodyKind::any_json, society::change_balance);
  return router;
}

}  // namespace qbh::framework_server
