#include "database/query_reply.hpp"

#include "core/json_text.hpp"
#include "core/utf8.hpp"
#include "database/exact_values.hpp"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace qbh::database {

namespace {

constexpr std::string_view kLowerHexDigits = "0123456789abcdef";
constexpr unsigned kNibbleBits = 4;
constexpr unsigned kNibbleMask = 0x0F;
constexpr unsigned char kFirstPrintable = 0x20;

// Counts what a writer would put out, so the text is made once in a buffer of its exact size: a
// growing buffer would hold the old and the new copy at once while it moves.
struct Counter {
  std::size_t size = 0;
  void put(char) { ++size; }
  void put(std::string_view text) { size += text.size(); }
};

struct Writer {
  std::vector<std::uint8_t>& out;
  void put(char c) { out.push_back(static_cast<std::uint8_t>(c)); }
  void put(std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
};

// A JSON string as the library writes it (UTF-8 kept, control characters escaped).
template <typename Out>
void put_string(Out& out, std::string_view text) {
  out.put('"');
  std::size_t plain_from = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c >= kFirstPrintable && c != '"' && c != '\\') continue;
    out.put(text.substr(plain_from, at - plain_from));
    plain_from = at + 1;
    out.put('\\');
    switch (c) {
      case '"': out.put('"'); break;
      case '\\': out.put('\\'); break;
      case '\b': out.put('b'); break;
      case '\f': out.put('f'); break;
      case '\n': out.put('n'); break;
      case '\r': out.put('r'); break;
      case '\t': out.put('t'); break;
      default:
        out.put("u00");
        out.put(kLowerHexDigits[c >> kNibbleBits]);
        out.put(kLowerHexDigits[c & kNibbleMask]);
        break;
    }
  }
  out.put(text.substr(plain_from));
  out.put('"');
}

template <typename Out>
void put_hex_string(Out& out, std::string_view bytes) {
  out.put('"');
  out.put(printed_hex(bytes));
  out.put('"');
}

struct Key {
  std::string name;     // invalid UTF-8 replaced
  std::size_t column;   // the column whose values the rows show under it
};

class ReplyText {
 public:
  explicit ReplyText(const SqlQueryResult& result) : result_(result) {
    const auto& columns = result.rows.columns();
    names_.reserve(columns.size());
    for (const auto& name : columns) names_.push_back(utf8::to_lossy(name));
    // The key order is the same for every row: names in byte order, each with its last column.
    std::vector<Key> keys;
    for (std::size_t index = 0; index < names_.size(); ++index) keys.push_back({names_[index], index});
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.name < b.name; });
    for (auto& key : keys) {
      if (!keys_.empty() && keys_.back().name == key.name) {
        keys_.back().column = key.column;
      } else {
        keys_.push_back(std::move(key));
      }
    }
  }

  template <typename Out>
  void write(Out& out) const {
    const auto& rows = result_.rows;
    out.put("{\"columns\":[");
    for (std::size_t index = 0; index < names_.size(); ++index) {
      if (index > 0) out.put(',');
      put_string(out, names_[index]);
    }
    out.put("],\"rows\":[");
    for (std::size_t row = 0; row < rows.row_count(); ++row) {
      if (row > 0) out.put(',');
      out.put('{');
      for (std::size_t index = 0; index < keys_.size(); ++index) {
        if (index > 0) out.put(',');
        put_string(out, keys_[index].name);
        out.put(':');
        const std::size_t column = keys_[index].column;
        const auto value = rows.value(row, column);
        if (!value) {
          out.put("null");
        } else if (rows.showable(column)) {
          put_string(out, *value);
        } else {
          put_hex_string(out, *value);
        }
      }
      out.put('}');
    }
    out.put("],\"affected_rows\":");
    out.put(result_.affected_rows ? Json(*result_.affected_rows).dump() : std::string("null"));
    out.put(",\"execution_time\":");
    out.put(Json(result_.execution_time).dump());
    out.put(",\"binary_columns\":[");
    // Named by the column whose values the rows show (the later of two with one name), in column order.
    bool first = true;
    std::vector<std::string_view> named;
    for (const auto& name : names_) {
      const auto key = std::lower_bound(keys_.begin(), keys_.end(), name,
                                        [](const Key& entry, const std::string& wanted) { return entry.name < wanted; });
      if (rows.showable(key->column) || std::find(named.begin(), named.end(), name) != named.end()) continue;
      named.push_back(name);
      if (!first) out.put(',');
      first = false;
      put_string(out, name);
    }
    out.put("],\"values_as_printed\":");
    out.put(result_.values_as_printed ? "true" : "false");
    out.put('}');
  }

 private:
  const SqlQueryResult& result_;
  std::vector<std::string> names_;
  std::vector<Key> keys_;
};

std::vector<std::uint8_t> reply_bytes(const SqlQueryResult& result) {
  const ReplyText reply(result);
  Counter counter;
  reply.write(counter);
  std::vector<std::uint8_t> text;
  text.reserve(counter.size);
  Writer writer{text};
  reply.write(writer);
  return text;
}

}  // namespace

Json SqlQueryResult::to_json() const { return json_text::prewritten(reply_bytes(*this)); }

std::string SqlQueryResult::json_text() const {
  const auto bytes = reply_bytes(*this);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace qbh::database
