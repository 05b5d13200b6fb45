/*
 * Gives the service its blanket 204 first, then puts its address in the environment.
 */
#include "fakes/no_update_endpoint.hpp"

#include "app/app_context.hpp"

namespace qbh::testing {

NoUpdateEndpoint::NoUpdateEndpoint() {
  service_.answer_unscripted(FakeAnswer::no_content());
  api_url_.emplace(app::kApiUrlVariable, service_.base_url());
}

}  // namespace qbh::testing
