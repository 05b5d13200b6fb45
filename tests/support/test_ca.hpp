#pragma once
// A certificate authority made for one test: its certificate (for SSL_CERT_FILE) and a server
// certificate it signed for the given names, as PEM files in a temporary folder.
#include "support/temp_dir.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace qbh::testing {

class TestCa {
 public:
  // `names` become the server certificate's subject alternative names: IP addresses as IP
  // entries, everything else as DNS entries.
  explicit TestCa(const std::vector<std::string>& names = {"localhost", "127.0.0.1"});

  const std::filesystem::path& ca_file() const { return ca_file_; }
  const std::filesystem::path& certificate_file() const { return certificate_file_; }
  const std::filesystem::path& key_file() const { return key_file_; }

 private:
  TempDir dir_;
  std::filesystem::path ca_file_;
  std::filesystem::path certificate_file_;
  std::filesystem::path key_file_;
};

}  // namespace qbh::testing
