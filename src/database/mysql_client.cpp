/*
 * Looks up the program, then the login, runs the client once and turns the captured run into its
 * output text or an error; the first step that fails ends the call.
 */
#include "database/mysql_client.hpp"

#include "core/utf8.hpp"
#include "database/client_runner.hpp"

namespace qbh::database {

Result<std::string> run_mysql_client(const ServerAccess& server, const MysqlCall& call) {
  auto program = server.client_program();
  if (!program) return std::move(program).take_error();
  auto login = server.login();
  if (!login) return std::move(login).take_error();
  auto run = run_client_program(*program, *login, {.arguments = call.arguments, .statements = call.statements});
  if (!run) return make_error("Failed to execute MySQL command: {}", run.error());
  if (!run->status.success()) {
    // The client ran but reported failure, so its own error output explains why.
    return make_error("{}{}", call.failure_prefix, client_output_text(run->stderr_text));
  }
  return utf8::to_lossy(run->stdout_text);
}

}  // namespace qbh::database
