#pragma once
// The framework API's route table, in the order of registration.
#include "framework_server/router.hpp"

namespace qbh::framework_server {

// Every route of the framework API.
Router framework_routes();

}  // namespace qbh::framework_server
