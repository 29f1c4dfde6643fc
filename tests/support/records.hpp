#pragma once
// Records as tests write them, made from the service's own field list (store/records.hpp), so
// that a change of the record's shape changes the tests with it:
//
//   const Row row = {"a", "b", "c", "d", "e", "f", "g"};   // the texts in record order
//   post("POST", "/api/user", "application/json", jsonObject(namedBy(row)));
//   EXPECT_EQ(list(), listAnswer({listMember(row)}));
//   post("DELETE", "/api/user?" + keyQuery(row), ...);
//   sql(db, createInfoTable());                            // the table, no declared types
//
// Texts are written as they are given: a value that needs escaping in a body is given escaped.
// Header-only: the end-to-end tests link no module of the service.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/records.hpp"

namespace quorvane::testing {

// The texts of one record, in record order.
using Row = std::array<std::string, store::kInfoFieldCount>;
// Names and values, in the order they are written.
using Named = std::vector<std::pair<std::string, std::string>>;

inline std::string fieldName(std::size_t i) {
  return std::string(store::kInfoFields[i].name.key());
}

// The fields of `row` under their JSON keys (the column names), in record order.
inline Named namedBy(const Row& row) {
  Named named;
  for (std::size_t i = 0; i < row.size(); ++i) named.emplace_back(fieldName(i), row[i]);
  return named;
}
// The same under their declared names (Basic_tool_type, ...), as form, multipart and XML bodies
// name them; with `suffix` after each name ("_old").
inline Named declaredBy(const Row& row, std::string_view suffix = "") {
  Named named;
  for (std::size_t i = 0; i < row.size(); ++i) {
    named.emplace_back(std::string(store::kInfoFields[i].name.declared()) + std::string(suffix),
                       row[i]);
  }
  return named;
}
// The fields of the record key of `row` alone, under their JSON keys with `suffix`, in key order.
inline Named keyOf(const Row& row, std::string_view suffix = "") {
  Named named;
  for (const std::size_t k : store::kKeyFields)
    named.emplace_back(fieldName(k) + std::string(suffix), row[k]);
  return named;
}
// The same under their declared names.
inline Named declaredKeyOf(const Row& row, std::string_view suffix = "") {
  Named named;
  for (const std::size_t k : store::kKeyFields) {
    named.emplace_back(std::string(store::kInfoFields[k].name.declared()) + std::string(suffix),
                       row[k]);
  }
  return named;
}
// `first`, then `second`.
inline Named joined(Named first, const Named& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// {"name":"value",...} in the order given.
inline std::string jsonObject(const Named& named) {
  std::string out = "{";
  for (const auto& [name, value] : named) {
    if (out.size() > 1) out += ',';
    out += '"' + name + "\":\"" + value + '"';
  }
  return out + "}";
}
// name=value&... in the order given.
inline std::string formBody(const Named& named) {
  std::string out;
  for (const auto& [name, value] : named) {
    if (!out.empty()) out += '&';
    out += name + "=" + value;
  }
  return out;
}
// The record key of `row` as a query string: basic_tool_type=..&... in key order.
inline std::string keyQuery(const Row& row) {
  return formBody(keyOf(row));
}

// A row object of a list answer: the members in ascending order of their keys, as the service
// writes them.
inline std::string listMember(const Row& row) {
  Named named = namedBy(row);
  std::sort(named.begin(), named.end());
  return jsonObject(named);
}
// The whole answer of a list of these row objects.
inline std::string listAnswer(const std::vector<std::string>& members) {
  std::string out = R"({"data":[)";
  for (std::size_t i = 0; i < members.size(); ++i) out += (i ? "," : "") + members[i];
  return out + R"(],"stats":"OK"})";
}

// "create table info(c1 T1, c2 T2, ...)": the columns in record order, each with its declared
// type from `types` (none where that is empty).
inline std::string createInfoTable(
    const std::array<std::string_view, store::kInfoFieldCount>& types = {}) {
  std::string out = "create table info(";
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (i > 0) out += ", ";
    out += fieldName(i);
    if (!types[i].empty()) out += " " + std::string(types[i]);
  }
  return out + ")";
}
// An SQL expression of a row's columns in record order, each one as `each` with "%" standing for
// the column's name, joined by `separator` ("||'|'||").
inline std::string eachColumn(std::string_view each, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < store::kInfoFieldCount; ++i) {
    if (i > 0) out += separator;
    for (const char c : each) out += c == '%' ? fieldName(i) : std::string(1, c);
  }
  return out;
}

}  // namespace quorvane::testing
