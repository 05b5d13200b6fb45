#pragma once
// A private client option file carrying a password, so that no password ever stands on a command
// line: created readable by the user only, removed when the owner goes.
#include "core/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace qbh::database {

class ClientOptionFile {
 public:
  // A new file in `folder` holding one [client] group with the password as a quoted value. The
  // folder is made (0700) when missing and refused unless it is ours and private: a shared temporary
  // folder would let another user see the file's name and race for it.
  static Result<ClientOptionFile> create(const std::filesystem::path& folder, std::string_view password);

  ClientOptionFile(ClientOptionFile&& other) noexcept;
  ClientOptionFile& operator=(ClientOptionFile&& other) noexcept;
  ClientOptionFile(const ClientOptionFile&) = delete;
  ClientOptionFile& operator=(const ClientOptionFile&) = delete;
  ~ClientOptionFile();

  const std::filesystem::path& path() const { return path_; }
  // The client option naming the file; it must be the client's first argument.
  std::string argument() const;

 private:
  explicit ClientOptionFile(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// The option file's text: the value in double quotes with backslash and double quote escaped, so
// "#" (a comment elsewhere in the file) and quotes stay part of the password.
std::string option_file_text(std::string_view password);

}  // namespace qbh::database
