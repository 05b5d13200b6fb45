// minisign public keys and signatures as the updater reads them: the key file text, the signature
// file text and the signed data, separated by "\n--\n". The updater is given both files as base64
// (the key from its configuration, the signature from the update description), so each is tried as
// given and base64-encoded.
#include "app/updater/minisign.hpp"
#include "app/updater/updater.hpp"
#include "core/encoding.hpp"
#include "support/fuzz_support.hpp"

namespace qbh::fuzz {

void target_minisign(Input input) {
  const auto parts = split_parts(as_text(input), 3);
  const std::string_view key_file = parts[0];
  const std::string_view signature_file = parts.size() > 1 ? parts[1] : std::string_view();
  const std::string_view data = parts.size() > 2 ? parts[2] : std::string_view();

  static_cast<void>(updater::minisign::parse_public_key(key_file));
  static_cast<void>(updater::minisign::parse_signature(key_file));
  const std::string key = encoding::base64_encode(encoding::as_bytes(key_file));
  const std::string signature = encoding::base64_encode(encoding::as_bytes(signature_file));
  static_cast<void>(updater::verify_minisign(encoding::as_bytes(data), signature, key));
}

}  // namespace qbh::fuzz
