/*
 * Registers reading a page of a table and inserting, updating and deleting a row. The handlers
 * hold no SQL: they fill in defaults, pass the arguments with a fresh own_server_access to the row
 * editing functions, and return the outcome. Reading converts its page to JSON, while the three
 * writes return the function's result unchanged.
 */
#include "commands/database/row_commands.hpp"

#include "commands/database/own_server.hpp"
#include "database/row_editing.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace qbh::database {

void register_row_commands(app::CommandTable& table) {
  using app::Arg;
  using app::OptArg;
  using Text = std::string;
  table.add("get_table_data", app::Mode::task,
            app::args(Arg<Text>{"database"}, Arg<Text>{"table"}, OptArg<std::uint32_t>{"limit"},
                      OptArg<std::uint32_t>{"offset"}),
            [](const app::AppHandle& app, const Text& database, const Text& name, std::optional<std::uint32_t> limit,
               std::optional<std::uint32_t> offset) {
              // Only missing values are replaced: a call with neither argument gets the first
              // kDefaultPageSize rows, while an explicit limit of 0 is passed on as 0.
              auto page = get_table_data(own_server_access(app), database, name, limit.value_or(kDefaultPageSize),
                                         offset.value_or(0));
              if (!page) return app::CommandResult(std::move(page).take_error());
              return app::CommandResult(page->to_json());
            });
  table.add("insert_table_row", app::Mode::task,
            app::args(Arg<Text>{"database"}, Arg<Text>{"table"}, Arg<RowData>{"data"}),
            [](const app::AppHandle& app, const Text& database, const Text& name, const RowData& data) {
              return insert_table_row(own_server_access(app), database, name, data);
            });
  // The key value stays Json, so whether it came as a number, a string or null is still known to
  // the editing function. The first three arguments are all text and bind by position, so a
  // changed order would compile unnoticed.
  table.add("update_table_row", app::Mode::task,
            app::args(Arg<Text>{"database"}, Arg<Text>{"table"}, Arg<Text>{"primaryKeyColumn"},
                      Arg<Json>{"primaryKeyValue"}, Arg<RowData>{"data"}),
            [](const app::AppHandle& app, const Text& database, const Text& name, const Text& key_column,
               const Json& key_value, const RowData& data) {
              return update_table_row(own_server_access(app), database, name, key_column, key_value, data);
            });
  table.add("delete_table_row", app::Mode::task,
            app::args(Arg<Text>{"database"}, Arg<Text>{"table"}, Arg<Text>{"primaryKeyColumn"},
                      Arg<Json>{"primaryKeyValue"}),
            [](const app::AppHandle& app, const Text& database, const Text& name, const Text& key_column,
               const Json& key_value) {
              return delete_table_row(own_server_access(app), database, name, key_column, key_value);
            });
}

}  // namespace qbh::database
