#pragma once
// One statement run of the MariaDB client against a server, as the caller logs in on it (the
// application: as root with the configured password through its private server's own socket).
#include "core/result.hpp"
#include "database/client_runner.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qbh::database {

inline constexpr const char* kNoConfiguration = "لم يتم العثور على إعدادات MariaDB";
inline constexpr std::string_view kQueryFailed = "Query failed: ";

// The client options of a run whose values must come back byte for byte: the server sends every
// string value unconverted and the client prints it in hexadecimal ("0x" and upper-case digits), so
// neither a NUL byte (a space in the XML output) nor bytes that are no UTF-8 are changed on the way.
// Values of other types (numbers, dates) are printed as they are.
inline constexpr const char* kBinaryAsHex = "--binary-as-hex";
inline constexpr const char* kUnconvertedResults = "--init-command=SET character_set_results = binary";

struct MysqlCall {
  std::vector<std::string> arguments{};  // after the login arguments: output options, a default database
  std::string statements{};              // on standard input, never on the command line
  std::string_view failure_prefix = kQueryFailed;  // put before the client's error output
};

// The server a run talks to. Each part is looked up only when a run needs it, the program first, so a
// failed look-up answers with its own text (the folder's, no configuration) where it always did.
struct ServerAccess {
  std::function<Result<std::filesystem::path>()> client_program;
  std::function<Result<ClientLogin>()> login;
};

// The client's standard output (invalid UTF-8 replaced). Errors: the look-ups' texts, "Failed to
// execute MySQL command: {}", or the failure prefix with the client's error output.
Result<std::string> run_mysql_client(const ServerAccess& server, const MysqlCall& call);

}  // namespace qbh::database
