/*
 * Connects the SQL console to the command table: the handler runs the query through
 * own_server_access and answers with the result as JSON or the error. The database is optional,
 * and a missing one is passed on as nullopt.
 */
#include "commands/database/console_commands.hpp"

#include "commands/database/own_server.hpp"
#include "database/sql_console.hpp"

#include <optional>
#include <string>

namespace qbh::database {

void register_console_commands(app::CommandTable& table) {
  using app::Arg;
  using app::OptArg;
  table.add("execute_sql_query", app::Mode::task, app::args(OptArg<std::string>{"database"}, Arg<std::string>{"query"}),
            [](const app::AppHandle& app, const std::optional<std::string>& database, const std::string& query) {
              auto result = execute_sql_query(own_server_access(app), database, query);
              if (!result) return app::CommandResult(std::move(result).take_error());
              return app::CommandResult(result->to_json());
            });
}

}  // namespace qbh::database
