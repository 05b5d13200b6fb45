/*
 * Works out how to write a key value so that it matches a row by its column's own type.
 * checked_key_literal asks information_schema about the column, parse_key_column reads the answer,
 * and typed_key_literal checks the value's form and writes the literal. A missing column is
 * refused first, then one that doesn't tell rows apart, then an unfit value. Nothing here changes
 * a row: the caller gets a literal to put into its own statement.
 */
#include "database/row_key.hpp"

#include "database/batch_output.hpp"
#include "database/exact_values.hpp"
#include "database/sql_quoting.hpp"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <utility>

namespace qbh::database {

namespace {

// The fields key_column_query selects: type, nullability and number of unique keys. A line with
// fewer is read as no column at all.
constexpr std::size_t kKeyColumnFields = 3;

struct KindOfType {
  std::string_view data_type;
  KeyKind kind;
};
// Types left out, such as date and datetime, become KeyKind::other and are quoted like texts. bit
// stands with the binary types, so a key shown as "0x" digits turns into an X'' literal for it
// too.
constexpr std::array kKindsOfTypes = {
    KindOfType{"tinyint", KeyKind::integer},          KindOfType{"smallint", KeyKind::integer},
    KindOfType{"mediumint", KeyKind::integer},        KindOfType{"int", KeyKind::integer},
    KindOfType{"bigint", KeyKind::integer},           KindOfType{"year", KeyKind::integer},
    KindOfType{"decimal", KeyKind::exact_number},     KindOfType{"float", KeyKind::approximate_number},
    KindOfType{"double", KeyKind::approximate_number}, KindOfType{"char", KeyKind::text},
    KindOfType{"varchar", KeyKind::text},             KindOfType{"tinytext", KeyKind::text},
    KindOfType{"text", KeyKind::text},                KindOfType{"mediumtext", KeyKind::text},
    KindOfType{"longtext", KeyKind::text},            KindOfType{"enum", KeyKind::text},
    KindOfType{"set", KeyKind::text},                 KindOfType{"json", KeyKind::text},
    KindOfType{"binary", KeyKind::binary},            KindOfType{"varbinary", KeyKind::binary},
    KindOfType{"tinyblob", KeyKind::binary},          KindOfType{"blob", KeyKind::binary},
    KindOfType{"mediumblob", KeyKind::binary},        KindOfType{"longblob", KeyKind::binary},
    KindOfType{"bit", KeyKind::binary},
};

// Empty text is refused, and the number checks below rest on that: it is what rules out "-", "5."
// and "1e". The cast is needed because isdigit is undefined for negative char values.
bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

// Takes off one minus at most and no plus, so "--5" and "+5" both fail the digit check.
std::string_view without_sign(std::string_view text) {
  if (text.starts_with('-')) text.remove_prefix(1);
  return text;
}

bool is_whole_number(std::string_view text) { return all_digits(without_sign(text)); }

// Digits with an optional fraction: what a DECIMAL column prints, and an exact literal.
bool is_decimal_number(std::string_view text) {
  text = without_sign(text);
  const auto point = text.find('.');
  if (point == std::string_view::npos) return all_digits(text);
  // Both sides of the point need digits, so ".5" fails; "1.2.3" fails as well, because the second
  // point stays in the fraction.
  return all_digits(text.substr(0, point)) && all_digits(text.substr(point + 1));
}

// A decimal with an optional exponent, as the server prints FLOAT and DOUBLE values ("1e300").
bool is_real_number(std::string_view text) {
  const auto exponent = text.find_first_of("eE");
  if (exponent == std::string_view::npos) return is_decimal_number(text);
  // "1.5e-7" is split into "1.5" and "-7"; the power may have one sign of either kind, and must
  // then be digits only.
  std::string_view power = text.substr(exponent + 1);
  if (power.starts_with('+') || power.starts_with('-')) power.remove_prefix(1);
  return is_decimal_number(text.substr(0, exponent)) && all_digits(power);
}

// The key as text: a number as its JSON text.
std::string key_text(const Json& value) {
  // The number 42 and the text "42" give the same key, so both pass the same checks. A number
  // whose JSON text has a fraction or an exponent is no whole number here.
  return value.is_string() ? value.get_ref<const std::string&>() : value.dump();
}

Error not_a(std::string_view what, const Json& value, std::string_view column, std::string_view failure_prefix) {
  return make_error("{}the key value {} is not {}, as the column {} holds", failure_prefix, value.dump(), what,
                    quote_identifier(column));
}

// Call only after is_printed_hex has accepted the text: the first two characters are cut off
// unseen. "0x4A6F" becomes X'4A6F'.
std::string binary_literal(std::string_view printed) {
  // The digits as the client printed them; X'' is the empty value.
  return fmt::format("X'{}'", printed.substr(2));
}

}  // namespace

// Compares the exact spelling, so the name must be in lower case, as in the table above.
KeyKind key_kind_of(std::string_view data_type) {
  for (const auto& entry : kKindsOfTypes) {
    if (entry.data_type == data_type) return entry.kind;
  }
  return KeyKind::other;
}

// The inner count takes unique indexes that hold this column and no other. With PRIMARY KEY (id)
// and UNIQUE (a, b), id counts 1, but a counts 0, because b has another SEQ_IN_INDEX in the same
// index.
std::string key_column_query(std::string_view database, std::string_view table, std::string_view column) {
  // Quoted as texts, not as identifiers, since information_schema holds the names as values to
  // compare with.
  const auto schema = quote_string_literal(database);
  const auto name = quote_string_literal(table);
  // Names are compared as bytes too: the server tells tables apart by letter case, information_schema's
  // collation does not. A column name is matched as the server matches it in a statement, without case.
  return fmt::format(
      "SELECT c.DATA_TYPE, c.IS_NULLABLE, (SELECT COUNT(*) FROM information_schema.STATISTICS s"
      " WHERE s.TABLE_SCHEMA = c.TABLE_SCHEMA AND s.TABLE_NAME = c.TABLE_NAME AND s.COLUMN_NAME = c.COLUMN_NAME"
      " AND s.NON_UNIQUE = 0 AND NOT EXISTS (SELECT 1 FROM information_schema.STATISTICS o"
      " WHERE o.TABLE_SCHEMA = s.TABLE_SCHEMA AND o.TABLE_NAME = s.TABLE_NAME AND o.INDEX_NAME = s.INDEX_NAME"
      " AND o.SEQ_IN_INDEX <> s.SEQ_IN_INDEX))"
      " FROM information_schema.COLUMNS c WHERE c.TABLE_SCHEMA = {0} AND c.TABLE_NAME = {1}"
      " AND CAST(c.TABLE_SCHEMA AS BINARY) = CAST({0} AS BINARY) AND CAST(c.TABLE_NAME AS BINARY) = CAST({1} AS BINARY)"
      " AND c.COLUMN_NAME = {2}",
      schema, name, quote_string_literal(column));
}

std::optional<KeyColumn> parse_key_column(std::string_view output) {
  const auto lines = split_lines(output);
  if (lines.empty()) return std::nullopt;
  // The query runs with -N, so there is no heading line and the first line is already the row.
  const auto fields = split_fields(lines.front());
  if (fields.size() < kKeyColumnFields) return std::nullopt;
  KeyColumn key;
  key.data_type = std::string(fields[0]);
  key.kind = key_kind_of(key.data_type);
  // "int", "NO", "1" names one row; a nullable column or a count of 0 does not. The digit check
  // keeps any other text in the third field from passing as a count.
  key.names_one_row = fields[1] == "NO" && fields[2] != "0" && all_digits(fields[2]);
  return key;
}

Result<std::string> typed_key_literal(const Json& value, const KeyColumn& key, std::string_view column,
                                      std::string_view failure_prefix) {
  // Refused before key_text, which would turn null or true into ordinary text that a text column
  // accepts.
  if (!value.is_number() && !value.is_string()) {
    return make_error("{}the primary key value must be a number or a text, not {}", failure_prefix, value.dump());
  }
  const std::string text = key_text(value);
  switch (key.kind) {
    case KeyKind::integer:
      // Compared as a whole number, exactly; a text compared with a BIGINT would go through a double.
      if (!is_whole_number(text)) return not_a("a whole number", value, column, failure_prefix);
      // The digits go in unquoted and unchanged, so 9007199254740993, which a double can't hold,
      // still names its own row.
      return text;
    case KeyKind::exact_number:
      if (!is_decimal_number(text)) return not_a("a decimal number", value, column, failure_prefix);
      return text;
    case KeyKind::approximate_number:
      // The printed value read back at the column's precision: FLOAT 1.1 equals CAST(1.1 AS FLOAT) only.
      if (!is_real_number(text)) return not_a("a number", value, column, failure_prefix);
      // The cast keeps the column's precision; any approximate type but "float" is read as DOUBLE.
      return fmt::format("CAST({} AS {})", text, key.data_type == "float" ? "FLOAT" : "DOUBLE");
    case KeyKind::binary:
      // A text that isn't in the printed "0x" form is not refused, but compared as a quoted text.
      if (value.is_string() && is_printed_hex(text)) return binary_literal(text);
      return quote_string_literal(text);
    case KeyKind::text:
    case KeyKind::other:
      return quote_string_literal(text);
  }
  // Each KeyKind returns inside the switch; this line gives the function a result for a value
  // outside the enum.
  return quote_string_literal(text);
}

Result<std::string> checked_key_literal(const ServerAccess& server, std::string_view database,
                                        std::string_view table, std::string_view column, const Json& value,
                                        std::string_view failure_prefix) {
  // The lookup is a client run of its own, and its failure carries the caller's prefix, so the
  // user sees which edit was stopped.
  auto output = run_mysql_client(server, {.arguments = {"-N", "-B"},
                                          .statements = key_column_query(database, table, column) + ";\n",
                                          .failure_prefix = failure_prefix});
  if (!output) return std::move(output).take_error();
  const auto qualified = quote_identifier(database) + "." + quote_identifier(table);
  const auto key = parse_key_column(*output);
  // A missing table ends here too, since the query then gives no row either.
  if (!key) return make_error("{}{} has no column {}", failure_prefix, qualified, quote_identifier(column));
  // Tested before the value is looked at: even a well-formed key is no use on a column where
  // several rows can share it.
  if (!key->names_one_row) {
    return make_error(
        "{}the column {} does not name one row of {}: it is neither the table's primary key nor a unique key of"
        " non-null values on its own, so the change could reach several rows",
        failure_prefix, quote_identifier(column), qualified);
  }
  return typed_key_literal(value, *key, column, failure_prefix);
}

}  // namespace qbh::database
