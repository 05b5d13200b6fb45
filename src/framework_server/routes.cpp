#include "framework_server/routes.hpp"

#include "framework_server/config_routes.hpp"

namespace qbh::framework_server {

Router framework_routes() {
  namespace config = config_routes;
  Router router;
  router.add("GET", "/api/health", BodyKind::none, config::health);
  router.add("GET", "/api/config/all", BodyKind::none, config::all);
  router.add("GET", "/api/config/jobs", BodyKind::none, config::jobs);
  router.add("GET", "/api/config/gangs", BodyKind::none, config::gangs);
  router.add("GET", "/api/config/economy", BodyKind::none, config::economy);
  router.add("GET", "/api/config/server", BodyKind::none, config::server);
  router.add("GET", "/api/config/features", BodyKind::none, config::features);
  router.add("POST", "/api/config/features/sync", BodyKind::json_array, config::sync_features);
  router.add("PUT", "/api/config/features/{name}", BodyKind::any_json, config::set_feature);
  router.add("GET", "/api/config/inventory", BodyKind::none, config::empty_list);
  router.add("GET", "/api/config/vehicles", BodyKind::none, config::empty_list);
  router.add("PUT", "/api/config/{category}", BodyKind::any_json, config::set_category);
  return router;
}

}  // namespace qbh::framework_server
