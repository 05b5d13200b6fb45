#pragma once
// One statement run of the MariaDB client against the private server, logged in as root with the
// configured password through the server's private socket.
#include "core/result.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace qbh::app {
class AppHandle;
}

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

// The client's standard output (invalid UTF-8 replaced). Errors: the folder lookup's text, no
// configuration, "Failed to execute MySQL command: {}", or the failure prefix with the client's error output.
Result<std::string> run_mysql_client(const app::AppHandle& app, const MysqlCall& call);

}  // namespace qbh::database
