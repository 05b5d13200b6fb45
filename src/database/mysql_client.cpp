#include "database/mysql_client.hpp"

#include "core/utf8.hpp"
#include "database/client_runner.hpp"

namespace qbh::database {

Result<std::string> run_mysql_client(const ServerAccess& server, const MysqlCall& call) {
  std::string output;
  auto ran = run_mysql_client_streamed(server, call, [&output](std::string_view chunk) { output.append(chunk); });
  if (!ran) return std::move(ran).take_error();
  return utf8::to_lossy(output);
}

Result<void> run_mysql_client_streamed(const ServerAccess& server, const MysqlCall& call,
                                       const std::function<void(std::string_view)>& on_stdout) {
  auto program = server.client_program();
  if (!program) return std::move(program).take_error();
  auto login = server.login();
  if (!login) return std::move(login).take_error();
  auto run = run_client_program_streamed(*program, *login, {.arguments = call.arguments, .statements = call.statements},
                                         on_stdout);
  if (!run) return make_error("Failed to execute MySQL command: {}", run.error());
  if (!run->status.success()) {
    return make_error("{}{}", call.failure_prefix, client_output_text(run->stderr_text));
  }
  return success();
}

}  // namespace qbh::database
