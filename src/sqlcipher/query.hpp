#pragma once
// Running a statement and reading its rows, with the two kinds of failure kept apart: a failure of
// the statement itself (prepare, bind, step) goes through the caller's wrapper, which names the
// operation; a failure to read a row's columns is passed on as the row reader gave it.
#include "core/result.hpp"
#include "sqlcipher/connection.hpp"
#include "sqlcipher/row.hpp"

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qbh::sqlcipher {

using RowReader = std::function<Result<void>(const Statement& row)>;
using ErrorWrapper = std::function<Error(const std::string& cause)>;

// Every row of `sql` run with `values`, in the order the database gives them.
Result<void> for_each_row(Connection& db, std::string_view sql, std::span<const Value> values, const RowReader& on_row,
                          const ErrorWrapper& wrap);

// At most the first row; true when there was one.
Result<bool> first_row(Connection& db, std::string_view sql, std::span<const Value> values, const RowReader& on_row,
                       const ErrorWrapper& wrap);

// Every row copied out, so the caller can give the connection back before it reads them.
Result<std::vector<Row>> fetch_rows(Connection& db, std::string_view sql, std::span<const Value> values,
                                    const ErrorWrapper& wrap);

// The number of rows `sql` changed, its failure wrapped.
Result<std::int64_t> execute_wrapped(Connection& db, std::string_view sql, std::span<const Value> values,
                                     const ErrorWrapper& wrap);

}  // namespace qbh::sqlcipher
