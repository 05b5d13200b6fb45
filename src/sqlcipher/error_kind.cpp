#include "sqlcipher/error_kind.hpp"

#include <sqlite3.h>

namespace qbh::sqlcipher {

bool is_not_a_database(std::string_view engine_error) {
  // The engine answers sqlite3_errmsg, which for this result code is the code's fixed text.
  return engine_error == sqlite3_errstr(SQLITE_NOTADB);
}

}  // namespace qbh::sqlcipher
