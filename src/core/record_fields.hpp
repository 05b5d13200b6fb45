#pragma once
// A record is declared once, as an ordered list of (JSON name, member) pairs; reading it strictly,
// writing it back in that order and naming the members whose repeats a document may not carry all
// follow from that one list. The relay service's replies and the bot database's rows are declared so.
//
// A member of type std::optional<T> is optional (absent or null: none, written back as null); every
// other member is required. Other members of a document are ignored.
#include "core/json.hpp"
#include "core/json_decode.hpp"
#include "core/result.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace qbh {

template <typename Record, typename T>
struct Field {
  const char* name;
  T Record::*member;
};

template <typename Record, typename T>
constexpr Field<Record, T> field(const char* name, T Record::*member) {
  return {name, member};
}

namespace detail {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

template <typename T>
struct IsTextMap : std::false_type {};
template <typename T>
struct IsTextMap<std::map<std::string, T>> : std::true_type {};

template <typename T, typename = void>
struct IsRecord : std::false_type {};
template <typename T>
struct IsRecord<T, std::void_t<decltype(T::fields())>> : std::true_type {};

template <typename Record, typename T>
void read_field(json_decode::RecordReader& reader, Record& record, const Field<Record, T>& field) {
  if constexpr (IsOptional<T>::value) {
    record.*field.member = reader.optional<typename T::value_type>(field.name);
  } else {
    record.*field.member = reader.required<T>(field.name);
  }
}

template <typename T>
Json to_json_value(const T& value);

template <typename T>
void add_member_names(std::vector<std::string_view>& names);

}  // namespace detail

// Reads every listed member in order; the first failure is the record's.
template <typename Record>
Result<Record> decode_record(const Json& value, std::string_view record_name) {
  json_decode::RecordReader reader(value, record_name);
  Record record{};
  std::apply([&](const auto&... fields) { (detail::read_field(reader, record, fields), ...); }, Record::fields());
  if (reader.error()) return *reader.error();
  return record;
}

// Exactly the listed members, in the listed order.
template <typename Record>
Json encode_record(const Record& record) {
  Json out = Json::object();
  std::apply([&](const auto&... fields) { ((out[fields.name] = detail::to_json_value(record.*fields.member)), ...); },
             Record::fields());
  return out;
}

// The JSON names of the record's members and of the records nested in it, each once.
template <typename Record>
std::vector<std::string_view> record_member_names() {
  std::vector<std::string_view> names;
  detail::add_member_names<Record>(names);
  return names;
}

namespace detail {

template <typename T>
Json to_json_value(const T& value) {
  if constexpr (IsOptional<T>::value) {
    return value ? to_json_value(*value) : Json(nullptr);
  } else if constexpr (IsRecord<T>::value) {
    return encode_record(value);
  } else if constexpr (IsVector<T>::value) {
    Json out = Json::array();
    for (const auto& element : value) out.push_back(to_json_value(element));
    return out;
  } else if constexpr (IsTextMap<T>::value) {
    Json out = Json::object();
    for (const auto& [key, element] : value) out[key] = to_json_value(element);
    return out;
  } else {
    return Json(value);
  }
}

template <typename T>
void add_member_names(std::vector<std::string_view>& names) {
  if constexpr (IsOptional<T>::value) {
    add_member_names<typename T::value_type>(names);
  } else if constexpr (IsRecord<T>::value) {
    std::apply(
        [&](const auto&... fields) {
          const auto add = [&](const char* name) {
            if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
          };
          (add(fields.name), ...);
          (add_member_names<std::decay_t<decltype(std::declval<T>().*fields.member)>>(names), ...);
        },
        T::fields());
  } else if constexpr (IsTextMap<T>::value) {
    add_member_names<typename T::mapped_type>(names);
  } else if constexpr (IsVector<T>::value) {
    add_member_names<typename T::value_type>(names);
  }
}

}  // namespace detail

}  // namespace qbh
