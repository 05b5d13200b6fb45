#pragma once
// What an engine error text says about the file behind it. Only a file whose bytes are not a database
// under the key given (a wrong key, a plain SQLite file, another kind of file, a damaged first page)
// may be moved out of the way; a locked, unreadable or merely malformed database must be left as it is.
#include <string_view>

namespace qbh::sqlcipher {

// True for the engine's own text of that failure, exactly as a failed open or statement answers it.
bool is_not_a_database(std::string_view engine_error);

}  // namespace qbh::sqlcipher
