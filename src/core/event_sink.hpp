#pragma once
// Where a subsystem sends the interface's events: the event's name and its payload. The command layer
// hands in one that reaches the shell; what becomes of a send that fails is the sink's business.
#include "core/json.hpp"

#include <functional>
#include <string_view>

namespace qbh {

using EventSink = std::function<void(std::string_view event, const Json& payload)>;

}  // namespace qbh
