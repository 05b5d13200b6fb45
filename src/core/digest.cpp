#include "core/digest.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace qbh::digest {

Sha256 sha256(std::span<const std::uint8_t> data) {
  // An empty span may carry a null pointer; give OpenSSL a real address either way.
  static constexpr std::uint8_t kNothing = 0;
  const std::uint8_t* input = data.empty() ? &kNothing : data.data();

  Sha256 out{};
  unsigned int written = 0;
  // SHA-256 in the default provider only fails when libcrypto itself is broken; no caller could recover.
  if (EVP_Digest(input, data.size(), out.data(), &written, EVP_sha256(), nullptr) != 1 || written != out.size()) {
    std::fputs("qbh::digest: EVP_Digest(SHA-256) failed\n", stderr);
    std::abort();
  }
  return out;
}

}  // namespace qbh::digest
