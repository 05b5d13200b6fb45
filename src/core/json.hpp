#pragma once
// The JSON value exchanged with the interface. Insertion order is kept, so records answer their
// members in the order they are built; objects that must be sorted are built sorted.
#include <nlohmann/json.hpp>

namespace qbh {
using Json = nlohmann::ordered_json;
}
