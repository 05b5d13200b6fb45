#pragma once
// The product as it names itself to the desktop and to the services it talks to.
namespace qbh::product {

inline constexpr const char* kName = "QuillBarrow-Host";
inline constexpr const char* kVersion = "1.1.14";
inline constexpr const char* kWebsite = "https://quillbarrow.host";

}  // namespace qbh::product
