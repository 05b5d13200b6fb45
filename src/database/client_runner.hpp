#pragma once
// Runs the MariaDB command-line programs (client, admin) against the private server. The password
// travels in a private option file and the statements on standard input, so neither ever shows on a
// command line.
#include "core/result.hpp"
#include "platform/process.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qbh::database {

// Every client run talks utf8mb4, whatever the locale: the programs otherwise pick their character
// set from it (latin1 under C), and Arabic or emoji would be refused or stored garbled.
inline constexpr const char* kClientCharacterSet = "--default-character-set=utf8mb4";

struct ClientLogin {
  std::string user;
  std::string password;
  // TCP to 127.0.0.1 at this port; with no port, the server's private socket. The application's own
  // logins always take the socket: whoever listens on a TCP port may not be our server.
  std::optional<std::uint16_t> port{};
  std::optional<std::filesystem::path> socket{};
  // The private folder the option file with the password is made in.
  std::filesystem::path option_dir{};
};

struct ClientRequest {
  std::vector<std::string> arguments{};  // after the login arguments
  // Written to standard input, which is then closed. Only the client reads statements: requests for the
  // admin program leave this empty (it gets no client-only options).
  std::string statements{};
  // Statements that hold a password must not come back in an error text.
  bool echo_failed_statement = true;
};

// The command line after the program: option file first, then the connection and login.
std::vector<std::string> client_arguments(const std::string& option_file_argument, const ClientLogin& login,
                                          const ClientRequest& request);

// A program's output as text for messages: invalid UTF-8 replaced, final line breaks dropped.
std::string client_output_text(std::string_view raw);

// Error: why the option file could not be written or the program could not be started. A missing
// program is reported before any option file is made.
Result<platform::CapturedRun> run_client_program(const std::filesystem::path& program, const ClientLogin& login,
                                                 const ClientRequest& request);

}  // namespace qbh::database
