#pragma once
// Keys of the application's databases: derived at every start from an application text and the
// machine's identifier, never stored.
#include <string>
#include <string_view>

namespace qbh::sqlcipher {

// The `key` pragma value "'<64 lower-case hex digits>'": the SHA-256 digest of `application_text`
// immediately followed by `identifier`, used as a passphrase (SQLCipher applies its own key derivation).
std::string digest_key_pragma(std::string_view application_text, std::string_view identifier);

}  // namespace qbh::sqlcipher
