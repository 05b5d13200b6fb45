#include "database/client_runner.hpp"

#include "core/utf8.hpp"
#include "database/option_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

namespace qbh::database {

namespace {
// The client waits on the server as long as a statement takes; the bound only frees a task whose
// client has wedged.
constexpr std::chrono::hours kClientRunLimit{24};
}  // namespace

std::string client_output_text(std::string_view raw) {
  std::string text = utf8::to_lossy(raw);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::vector<std::string> client_arguments(const std::string& option_file_argument, const ClientLogin& login,
                                          const ClientRequest& request) {
  std::vector<std::string> argv = {option_file_argument};
  if (login.port) {
    // TCP always: a client that fell back to a socket could reach another server on this machine.
    argv.emplace_back("--protocol=TCP");
    argv.emplace_back("--host=127.0.0.1");
    argv.push_back("--port=" + std::to_string(*login.port));
  } else if (login.socket) {
    argv.emplace_back("--protocol=SOCKET");
    argv.push_back("--socket=" + login.socket->string());
  }
  argv.emplace_back("-u");
  argv.push_back(login.user);
  argv.emplace_back(kClientCharacterSet);
  if (!request.echo_failed_statement) argv.emplace_back("--skip-print-query-on-error");
  // Statements on standard input reach the server byte for byte, as they would after -e: without this
  // the client turns CR LF into LF and refuses NUL inside literals.
  if (!request.statements.empty()) argv.emplace_back("--binary-mode");
  argv.insert(argv.end(), request.arguments.begin(), request.arguments.end());
  return argv;
}

Result<platform::CapturedRun> run_client_program(const std::filesystem::path& program, const ClientLogin& login,
                                                 const ClientRequest& request) {
  if (::access(program.c_str(), X_OK) != 0) {
    // Worded as the start itself would fail.
    return make_error("Failed to start {}: {}", program.string(), std::generic_category().message(errno));
  }
  auto option_file = ClientOptionFile::create(login.option_dir, login.password);
  if (!option_file) return std::move(option_file).take_error();
  std::vector<std::string> argv = {program.string()};
  for (auto& argument : client_arguments(option_file->argument(), login, request)) argv.push_back(std::move(argument));
  platform::SpawnOptions options{.argv = std::move(argv)};
  return platform::run_captured(std::move(options), request.statements, kClientRunLimit);
  // The option file goes with `option_file` here, whether or not the program started.
}

}  // namespace qbh::database
