#pragma once
// Values read back byte for byte. The client's XML output turns a NUL byte into a space and our
// reading of it would replace bytes that are no UTF-8, so reads that must be exact run with the
// client options of mysql_client.hpp (kBinaryAsHex, kUnconvertedResults): every string value then
// arrives as "0x" and upper-case hexadecimal digits, which is undone here. Values that can't be shown
// as text (a NUL byte, or bytes that are no UTF-8) go to the interface in the same hexadecimal form,
// and the reply names their columns, so nothing is changed silently.
#include "database/xml_result.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace qbh::database {

// "0x" followed by pairs of upper-case hexadecimal digits (none for an empty value).
bool is_printed_hex(std::string_view value);
// The bytes of a value for which is_printed_hex holds.
std::string bytes_of_printed_hex(std::string_view value);
// Every value of the sets for which is_printed_hex holds becomes its bytes; other values (numbers,
// dates) and NULL stay.
void decode_printed_hex(std::vector<XmlResultSet>& sets);

// Valid UTF-8 without a NUL byte.
bool is_showable_text(std::string_view bytes);
// "0x" and two upper-case hexadecimal digits per byte.
std::string printed_hex(std::string_view bytes);

}  // namespace qbh::database
