#pragma once
// The JSON value exchanged with the interface. Insertion order is kept, so records answer their
// members in the order they are built; objects that must be sorted are built sorted.
#include <nlohmann/json.hpp>

namespace qbh {
using Json = nlohmann::ordered_json;
// Objects that keep their members in ascending byte order of the names, whatever order they are built in.
using SortedJson = nlohmann::json;
}
