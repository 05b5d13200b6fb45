#pragma once
// What our local APIs share about JSON request bodies: which content types count as JSON, and the
// texts of the refusals their clients already know.
#include <string_view>

namespace qbh::http_server {

inline constexpr const char* kNotJsonContentType = "Expected request with `Content-Type: application/json`";
inline constexpr const char* kBodyTooLarge = "Failed to buffer the request body: length limit exceeded";
inline constexpr const char* kBodyNotJson = "Failed to parse the request body as JSON: {}";
inline constexpr const char* kBodyWrongShape = "Failed to deserialize the JSON body into the target type: {}";

// application/json or a type with the +json suffix, parameters allowed, letter case ignored.
bool is_json_content_type(std::string_view content_type);

}  // namespace qbh::http_server
