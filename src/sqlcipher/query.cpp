/*
 * Prepares, binds and steps a statement in one loop, rows, which the row-reading functions share
 * with different settings. The loop shows each row to the reader in place and then moves on, so a
 * reader must take what it needs before it returns. The statement is a local of the loop and is
 * released on every way out, including an early stop after the first row.
 */
#include "sqlcipher/query.hpp"

namespace qbh::sqlcipher {

namespace {

Result<void> rows(Connection& db, std::string_view sql, std::span<const Value> values, const RowReader& on_row,
                  const ErrorWrapper& wrap, bool first_only, bool& any) {
  auto statement = db.prepare(sql);
  if (!statement) return wrap(statement.error());
  if (auto bound = statement->bind(values); !bound) return wrap(bound.error());
  for (;;) {
    auto row = statement->step();
    if (!row) return wrap(row.error());
    if (!*row) return success();
    any = true;
    // Returned without wrap, so a reader's own failure keeps its text; it also ends the loop.
    if (auto read = on_row(*statement); !read) return read;
    if (first_only) return success();
  }
}

}  // namespace

Result<void> for_each_row(Connection& db, std::string_view sql, std::span<const Value> values, const RowReader& on_row,
                          const ErrorWrapper& wrap) {
  bool any = false;
  return rows(db, sql, values, on_row, wrap, false, any);
}

Result<bool> first_row(Connection& db, std::string_view sql, std::span<const Value> values, const RowReader& on_row,
                       const ErrorWrapper& wrap) {
  bool any = false;
  if (auto read = rows(db, sql, values, on_row, wrap, true, any); !read) return std::move(read).take_error();
  return any;
}

Result<std::vector<Row>> fetch_rows(Connection& db, std::string_view sql, std::span<const Value> values,
                                    const ErrorWrapper& wrap) {
  std::vector<Row> rows;
  std::shared_ptr<const std::vector<std::string>> names;
  auto done = for_each_row(
      db, sql, values,
      [&](const Statement& row) -> Result<void> {
        // Read once, at the first row, so an empty result builds no name list and all rows share
        // one.
        if (!names) names = column_names(row);
        rows.push_back(Row::copy_of(row, names));
        return success();
      },
      wrap);
  if (!done) return std::move(done).take_error();
  return rows;
}

Result<std::int64_t> execute_wrapped(Connection& db, std::string_view sql, std::span<const Value> values,
                                     const ErrorWrapper& wrap) {
  auto changed = db.execute(sql, values);
  if (!changed) return wrap(changed.error());
  return *changed;
}

}  // namespace qbh::sqlcipher
