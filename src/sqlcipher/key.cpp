#include "sqlcipher/key.hpp"

#include "core/digest.hpp"
#include "core/encoding.hpp"

namespace qbh::sqlcipher {

std::string digest_key_pragma(std::string_view application_text, std::string_view identifier) {
  std::string input;
  input.reserve(application_text.size() + identifier.size());
  input.append(application_text).append(identifier);
  const auto digest = digest::sha256(encoding::as_bytes(input));
  return "'" + encoding::hex_encode(digest) + "'";
}

}  // namespace qbh::sqlcipher
